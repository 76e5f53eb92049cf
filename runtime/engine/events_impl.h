// Template definitions of the event machinery; included by engine/events.h.
#ifndef RUNTIME_ENGINE_EVENTS_IMPL_H
#define RUNTIME_ENGINE_EVENTS_IMPL_H

#include <cmath>
#include <limits>

#include "engine/latch.h"
#include "engine/model_contract.h"

namespace engine {

template <class U>
void InterpolateNonStates(double t, double t0, double t1, const double* y0, const double* y1,
                          double* out) {
  const double s = (t - t0) / (t1 - t0);
  // Algebraic variables and inputs: linear. Everything from the first
  // discrete variable on is held at the start of the step.
  constexpr int kHeld = U::kDiscreteFirst - 1;  // block entry of the first held variable
  for (int k = U::nS; k < kHeld; ++k) out[k] = y0[k] + s * (y1[k] - y0[k]);
  for (int k = kHeld; k < U::nY; ++k) out[k] = y0[k];
}

template <class U>
void InterpolateStep(double t, double t0, double t1, const double* y0, const double* y1,
                     const double* dy0, const double* dy1, double* out) {
  const double H = t1 - t0;
  const double u = t - t0;
  const double v = t1 - t;
  const double H2 = H * H;
  const double H3 = H2 * H;
  // States: cubic Hermite from both end values and both end derivatives.
  const double c0 = v * v * (v + 3.0 * u) / H3;
  const double c1 = u * u * (3.0 * v + u) / H3;
  const double d0 = v * v * u / H2;
  const double d1 = u * u * v / H2;
  for (int k = 0; k < U::nS; ++k) {
    out[k] = c0 * y0[k] + c1 * y1[k] + d0 * dy0[k] - d1 * dy1[k];
  }
  InterpolateNonStates<U>(t, t0, t1, y0, y1, out);
}

template <class U, class Dense>
double LocateEventOn(const Dense& dense, double t0, double t1, double g0, double g1, int i,
                     double* work, double* ind, double* deriv) {
  constexpr double kEps = 4.4e-16;
  constexpr int kMaxPasses = 100;
  double a = t0;
  double b = t1;
  double ga = g0;
  double gb = g1;
  double w = 1.0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    double tc = (b * ga - a * gb) / (ga - gb);
    const double widthShift = 1e-6 * (b - a);
    const double roundShift = 1.5 * w * kEps * std::fabs(tc);
    const double delta = widthShift > roundShift ? widthShift : roundShift;
    // Move the trial point away from the nearer end of the bracket.
    if (tc - a > b - tc) {
      tc -= delta;
    } else {
      tc += delta;
    }
    dense(tc, work);
    U::ComputeDerivatives(Regions<U>::nV, tc, work, deriv);
    if (!IsFinite(deriv[0])) {
      ReportSimFailure(t0, 1, "index-1 and derivative evaluation failure");
      return std::numeric_limits<double>::quiet_NaN();
    }
    U::ComputeIndicators(tc, work, work, ind);
    const double gc = ind[i];
    const double product = gc * ga;
    if (product == 0.0) {
      w = 2.0 * w;
    } else if (product > 0.0) {
      a = tc;
      ga = gc;
      w = 1.0;
    } else {
      b = tc;
      gb = gc;
      w = 1.0;
    }
    if (4.00001 * w * kEps * std::fabs(b) > b - a) return b;
  }
  ReportSimFailure(t0, 1, "event detection error");
  return std::numeric_limits<double>::quiet_NaN();
}

template <class U>
double LocateEvent(double t0, double t1, const double* y0, const double* y1, const double* dy0,
                   const double* dy1, double g0, double g1, int i, double* work, double* ind,
                   double* deriv) {
  const auto hermite = [&](double tc, double* out) {
    InterpolateStep<U>(tc, t0, t1, y0, y1, dy0, dy1, out);
  };
  return LocateEventOn<U>(hermite, t0, t1, g0, g1, i, work, ind, deriv);
}

namespace detail {

// An event-iteration message is written only when no error is latched yet;
// true means the caller now owns the latch (level 1) and writes its text.
inline bool ClaimErrorLatch() {
  if (SimErrorLevel >= 1) return false;
  SimErrorLevel = 1;
  return true;
}

// Writes an event-iteration message unless an error is latched already.
template <class... A>
void LatchFirstError(const char* format, A... args) {
  if (ClaimErrorLatch()) PrintMessage(SimErrorMessage, kSimMessageCapacity, format, args...);
}

inline bool AllFinite(const double* v, int n) {
  for (int k = 0; k < n; ++k) {
    if (!IsFinite(v[k])) return false;
  }
  return true;
}

}  // namespace detail

template <class U>
int RunEvents(double* x, int64_t* e, int mode, int termEntry, int maxPasses) {
  constexpr int nI = U::nI;
  constexpr int nV = Regions<U>::nV;
  const double t = x[0];
  double* y = x + 1;
  double* deriv = x + Regions<U>::kDeriv;
  double* pre = x + Regions<U>::kPre;
  double* ind = x + Regions<U>::kInd;
  int64_t* side = e + kSide * nI;
  int64_t* memory = e + kMemory * nI;

  // A handler has set a positive termination code: report it and stop.
  auto terminated = [&](int* code) {
    if (termEntry < 0) return false;
    const double value = y[termEntry];
    if (!(value > 0.0)) return false;
    *code = TruncateCode(value);
    U::ReportTermination(t, y, *code);
    return true;
  };

  if (!detail::AllFinite(y, nV)) {
    detail::LatchFirstError("undefined value encountered on entry into RunEvents at t=%f", t);
    return -3;
  }
  for (int j = 0; j < nI; ++j) memory[j] = side[j];
  // pre block = the variables, indicators on them, then the sides.
  auto refreshSigns = [&]() {
    for (int k = 0; k < nV; ++k) pre[k] = y[k];
    U::ComputeIndicators(t, y, pre, ind);
    return UpdateEventSigns(nI, ind, x, U::nX, e);
  };
  int c = refreshSigns();
  if (c < 0) {
    detail::LatchFirstError("internal error: bad event at t=%f", t);
    return -5;
  }
  if (mode == 0 && c == 0) return 0;

  long pass = 0;
  for (;;) {
    int code = 0;
    for (int j = 0; j < nI; ++j) {
      if (side[j] == memory[j]) continue;
      U::HandleEvent(j + 1, t, y, pre);
      if (terminated(&code)) return code;
      memory[j] = side[j];
    }
    U::HandleEvent(nI + 1, t, y, pre);
    if (terminated(&code)) return code;

    bool fixedPoint = true;
    for (int k = 0; k < nV; ++k) {
      if (!(y[k] == pre[k])) {
        fixedPoint = false;
        break;
      }
    }
    if (fixedPoint) return 0;

    if (pass >= maxPasses) {
      detail::LatchFirstError("maximum number of event iterations reached (%li) at t=%f", pass, t);
      return -1;
    }
    U::ComputeDerivatives(nV, t, y, deriv);
    if (!IsFinite(deriv[0])) {
      detail::LatchFirstError("index-1 and derivative evaluation failure on event at t=%f", t);
      return -2;
    }
    if (!detail::AllFinite(y, nV)) {
      detail::LatchFirstError("undefined value encountered during execution of RunEvents at t=%f", t);
      return -4;
    }
    c = refreshSigns();
    if (c < 0) {
      detail::LatchFirstError("internal error: bad event at t=%f", t);
      return -5;
    }
    ++pass;
  }
}

}  // namespace engine

#endif
