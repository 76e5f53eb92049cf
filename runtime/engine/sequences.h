// Fixed sequences around integration: start values, input-derivative
// estimates, initialization, outputs and recomputation. Templates over a
// unit description U (see model_contract.h); branches for features a unit
// lacks compile away.
#ifndef RUNTIME_ENGINE_SEQUENCES_H
#define RUNTIME_ENGINE_SEQUENCES_H

#include <cstdint>

#include "engine/events.h"
#include "engine/latch.h"
#include "engine/model_contract.h"

namespace engine {

template <class U>
constexpr bool HasIndicators() {
  return U::nI > 0;
}
template <class U>
constexpr bool HasAssertions() {
  return U::kTermEntry >= 0;
}

// Start values of the variable block from the unit's variable table, zero
// derivatives, the constant event rows and the initial indicator sides.
template <class U>
void SetDefaults(double* x, int64_t* e) {
  using R = Regions<U>;
  x[0] = 0.0;
  for (int k = 1; k <= U::nY; ++k) x[k] = 0.0;
  const fmu::VarList vars = U::Variables();
  for (int k = 0; k < vars.count; ++k) {
    const fmu::VarInfo& v = vars.data[k];
    if (v.type == fmu::VarType::Real && v.vr >= 1 && v.vr <= static_cast<unsigned>(U::nY)) {
      x[v.vr] = v.start;
    }
  }
  for (int k = 0; k < U::nS; ++k) x[R::kDeriv + k] = 0.0;
  if constexpr (HasIndicators<U>()) {
    for (int i = 0; i < U::nI; ++i) {
      e[kRisingOnlyRow * U::nI + i] = U::kRisingOnly[i];
      e[kRelationIndexRow * U::nI + i] = U::kRelationIndex[i];
      e[kPlainSignRow * U::nI + i] = U::kPlainSign[i];
    }
    U::ComputeIndicators(x[0], x + 1, x + 1, x + R::kInd);
    InitEventSides(U::nI, x + R::kInd, x, U::nX, e);
  } else {
    (void)e;
  }
}

// Derivative estimate of each differentiated signal from a two-point
// history (t1, u1..., t2, u2...) at the end of x.
template <class U>
void EstimateInputDerivatives(double* x, bool shiftOnly) {
  if constexpr (U::nSignals > 0) {
    constexpr int m = U::nSignals;
    double* hist = x + Regions<U>::kHist;
    double& t1 = hist[0];
    double* u1 = hist + 1;
    double& t2 = hist[1 + m];
    double* u2 = hist + 2 + m;
    const double t = x[0];
    if (!shiftOnly && t - t1 > 0.0) {
      for (int j = 0; j < m; ++j) {
        const double u = x[U::kSignalIndex[j]];
        double d;
        if (t1 - t2 > 0.0) {
          d = (1.0 / (t - t1) + 1.0 / (t - t2)) * u +
              (1.0 / (t2 - t1)) * ((t - t2) / (t - t1) * u1[j] - (t - t1) / (t - t2) * u2[j]);
        } else {
          d = (u - u1[j]) / (t - t1);
        }
        x[U::kEstimateIndex[j]] = d;
      }
    }
    if (shiftOnly || t - t1 > 1e-10) {
      t2 = t1;
      for (int j = 0; j < m; ++j) u2[j] = u1[j];
      t1 = t;
      for (int j = 0; j < m; ++j) u1[j] = x[U::kSignalIndex[j]];
    }
  } else {
    (void)x;
    (void)shiftOnly;
  }
}

template <class U>
void UpdateOutputs(double* x) {
  EstimateInputDerivatives<U>(x, false);
  U::ComputeOutputs(x[0], x + 1, x + Regions<U>::kDeriv);
}

// Brings an instance to a consistent state at its start time. Success or
// failure is read from SimErrorLevel by the caller.
template <class U>
void InitializeModel(double* x, int64_t* e) {
  using R = Regions<U>;
  const double t = x[0];
  double* y = x + 1;
  double* d = x + R::kDeriv;
  if constexpr (HasIndicators<U>()) {
    U::ComputeIndicators(t, y, y, x + R::kInd);
    int r = RunEvents<U>(x, e, 2, U::kTermEntry, 100);
    if (r != 0) {
      ReportSimFailure(t, r > 0 ? 1 : 0, "error running events");
      return;
    }
    (void)U::UpdateRelations(t, y);
    d[0] = 0.0;
    U::ComputeDerivatives(R::nV, t, y, d);
    if (!IsFinite(d[0])) {
      ReportSimFailure(t, 0, "index-1 and derivative evaluation failure");
      return;
    }
    r = RunEvents<U>(x, e, 0, U::kTermEntry, 100);
    if (r != 0) {
      ReportSimFailure(t, r > 0 ? 1 : 0, "error running events");
      return;
    }
    EstimateInputDerivatives<U>(x, true);
    EstimateInputDerivatives<U>(x, true);
    UpdateOutputs<U>(x);
  } else {
    (void)e;
    if constexpr (HasAssertions<U>()) {
      double* pre = x + R::kPre;
      for (int k = 0; k < R::nV; ++k) pre[k] = y[k];
      (void)U::HandleEvent(1, t, y, pre);
      const double code = y[U::kTermEntry];
      if (code > 0.0) U::ReportTermination(t, y, TruncateCode(code));
    }
    d[0] = 0.0;
    U::ComputeDerivatives(R::nV, t, y, d);
    if (!IsFinite(d[0])) {
      ReportSimFailure(t, 0, "index-1 and derivative evaluation failure");
      return;
    }
    EstimateInputDerivatives<U>(x, true);
    EstimateInputDerivatives<U>(x, true);
    UpdateOutputs<U>(x);
  }
}

// Refreshes algebraic and output variables outside a step; runs no events.
template <class U>
void RecomputeOutputs(double* x) {
  using R = Regions<U>;
  double* d = x + R::kDeriv;
  U::ComputeDerivatives(R::nV, x[0], x + 1, d);
  if (!IsFinite(d[0])) {
    ReportSimFailure(x[0], 0, "index-1 and derivative evaluation failure");
    return;
  }
  U::ComputeOutputs(x[0], x + 1, d);
}

// Start-of-step events: the master may have moved an input across an
// indicator's zero since the last step. When any relation flag disagrees
// with its indicator evaluated on the present variables (an indicator
// exactly at zero keeps its flag), the event iteration runs at x[0] before
// the step integrates. Returns 0 when nothing had to be done or the
// iteration succeeded, -1 after latching "event failure".
template <class U>
int StartOfStepEvents(double* x, int64_t* e) {
  if constexpr (HasIndicators<U>()) {
    double g[U::nI];
    U::ComputeIndicators(x[0], x + 1, x + 1, g);
    bool disagree = false;
    for (int i = 0; i < U::nI && !disagree; ++i) {
      const int64_t rel = e[kRelationIndexRow * U::nI + i];
      if (rel <= 0 || rel >= U::nX) continue;
      const bool holds = x[rel] == 1.0;
      disagree = holds ? (g[i] < 0.0) : (g[i] > 0.0);
    }
    if (!disagree) return 0;
    const int r = RunEvents<U>(x, e, 0, U::kTermEntry, 100);
    if (r != 0) {
      ReportSimFailure(x[0], 1, "event failure");
      return -1;
    }
    return 0;
  } else {
    (void)x;
    (void)e;
    return 0;
  }
}

}  // namespace engine

#endif
