// The stiff solver: Boost.Odeint's Rosenbrock method of order 4 (rosenbrock4:
// six evaluations per step, an embedded estimate of order 3, a continuous
// output of order 3) with a finite-difference Jacobian, under the
// same rules as Integrate: the same landing on the target, the same event
// check at every accepted step (the crossing located by LocateEventOn on the
// method's own continuous output), the same RunEvents and the same failure
// texts. It is a one-step method: nothing but x, e and the step-size memory
// carries from one call to the next, so a call after fmi2SetFMUstate gives
// what the uninterrupted run gives.
//
// Error test: the root mean square over the states of the error estimate
// divided by tol * (nominal + |state|), with the unit's kStateNominal as the
// absolute part: a small nominal keeps a fast shaft's speed error inside the
// clutch characteristic's linear zone where a purely relative test would not.
//
// Memory: the workspace (stepper, its vectors, the Jacobian) is made once
// per instance; nothing is allocated during integration (the iteration
// matrix is formed in place, engine/ublas_dense.h).
#ifndef RUNTIME_ENGINE_STIFF_H
#define RUNTIME_ENGINE_STIFF_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

// Before the stepper: the specialised dense LU routines it is to use.
#include "engine/ublas_dense.h"

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>

#include "engine/events.h"
#include "engine/integrator.h"
#include "engine/latch.h"
#include "engine/model_contract.h"
#include "engine/powers.h"
#include "engine/variables.h"

namespace engine {

struct StiffWorkspace {
  using Vector = boost::numeric::ublas::vector<double>;
  using Matrix = boost::numeric::ublas::matrix<double>;
  using Stepper = boost::numeric::odeint::rosenbrock4<double>;
  static constexpr int kMaxStates = 64;

  explicit StiffWorkspace(int n);

  // The finite-difference Jacobian's columns in groups that share one
  // evaluation: no derivative reads two states of a group. group[j] is the
  // group of state j (-1: no derivative reads it, its column is zero),
  // rows[j] the derivatives that read it (bit i: derivative i). Made by
  // GroupColumns; as made here, every state is its own group and read by
  // every derivative (the plain one-sided differences).
  int groups;
  int group[kMaxStates];
  std::uint64_t rows[kMaxStates];

  Stepper stepper;
  Vector x0;    // states at the start of the trial step
  Vector x1;    // states at its end
  Vector xerr;  // error estimate
  Vector xd;    // states from the continuous output
  Matrix jac;   // finite-difference Jacobian at the start of the step
  Vector fp;    // derivatives at a perturbed point
  Vector xjac;  // states at which jac was formed
  ublas_dense::FactorStructure factors;  // where the iteration matrix's factors are nonzero
};

using AllocateFn = void* (*)(std::size_t, std::size_t);
using ReleaseFn = void (*)(void*);

// The workspace for n states in one block from alloc (its vectors on the
// heap); null if either allocation fails.
StiffWorkspace* CreateStiffWorkspace(int n, AllocateFn alloc, ReleaseFn release);
void DestroyStiffWorkspace(StiffWorkspace* w, ReleaseFn release);

// Every state its own group, read by every derivative.
void UngroupedColumns(StiffWorkspace& w, int n);

// The iteration matrix's structure from the groups' rows: the diagonal and
// wherever a derivative reads a state (the Jacobian is zero elsewhere), for
// the sparse factorization.
void IterationPattern(StiffWorkspace& w, int n);

// The groups from the unit's equation structure (Layout::Equations, the
// one the model description's dependencies come from): the states each
// derivative reads through it, then each state into the first group none
// of whose states shares a derivative with it. A derivative without an
// equation is taken to read every state. Run once, when the workspace is
// made; the differences then come out as the ungrouped ones do, since a
// derivative's value depends only on the states it reads.
template <class U>
void GroupColumns(StiffWorkspace& w) {
  constexpr int nS = U::nS;
  static_assert(nS <= StiffWorkspace::kMaxStates, "a state mask per derivative");
  constexpr int nX = U::nX;
  const fmu::EquationList eq = U::Equations();
  const fmu::VarList vars = U::Variables();
  int record[nX + 1];                 // offset of the equation of each entry, -1: none
  std::uint64_t reads[nX + 1] = {};   // states the entry reads
  signed char done[nX + 1] = {};      // 0: not yet, 1: in progress, 2: done
  for (int v = 0; v <= nX; ++v) record[v] = -1;
  for (int k = 0; k + 1 < eq.size; k += 2 + static_cast<int>(eq.data[k + 1]))
    if (eq.data[k] <= static_cast<unsigned>(nX)) record[eq.data[k]] = k;
  // Depth-first over the equations; an entry met again while in progress
  // (no cycle is expected) adds nothing.
  struct Closure {
    const fmu::EquationList& eq;
    int* record;
    std::uint64_t* reads;
    signed char* done;
    std::uint64_t Of(unsigned v) {
      if (v >= 1 && v <= static_cast<unsigned>(nS)) return std::uint64_t{1} << (v - 1);
      if (v > static_cast<unsigned>(nX) || record[v] < 0 || done[v] == 1) return 0;
      if (done[v] == 2) return reads[v];
      done[v] = 1;
      std::uint64_t m = 0;
      const int k = record[v];
      for (unsigned r = 0; r < eq.data[k + 1]; ++r) m |= Of(eq.data[k + 2 + r]);
      done[v] = 2;
      return reads[v] = m;
    }
  } closure{eq, record, reads, done};
  std::uint64_t rowReads[nS];
  for (int i = 0; i < nS; ++i) rowReads[i] = ~std::uint64_t{0};
  for (int k = 0; k < vars.count; ++k) {
    const fmu::VarInfo& v = vars.data[k];
    if (v.type != fmu::VarType::Real || v.derivativeOf < 1 || v.derivativeOf > nS) continue;
    const int i = v.derivativeOf - 1;
    if (v.vr <= static_cast<unsigned>(nX) && record[v.vr] >= 0) rowReads[i] = closure.Of(v.vr);
  }
  std::uint64_t taken[StiffWorkspace::kMaxStates] = {};  // derivatives each group reads
  w.groups = 0;
  for (int j = 0; j < nS; ++j) {
    std::uint64_t r = 0;
    for (int i = 0; i < nS; ++i)
      if ((rowReads[i] >> j) & 1) r |= std::uint64_t{1} << i;
    w.rows[j] = r;
    w.group[j] = -1;
    if (r == 0) continue;
    int g = 0;
    while (g < w.groups && (taken[g] & r) != 0) ++g;
    if (g == w.groups) ++w.groups;
    taken[g] |= r;
    w.group[j] = g;
  }
  IterationPattern(w, nS);
}

namespace stiff_detail {

constexpr double kSafety = 0.9;
constexpr double kShrinkFloor = 0.2;
constexpr double kGrowthCap = 5.0;
constexpr double kStiffDrop = 0.1;
constexpr double kKeepJacobianGrowth = 1.2;
constexpr double kKeepJacobianDrift = 1e-3;
constexpr double kJacobianIncrement = 1.4901161193847656e-08;  // sqrt of the double epsilon

// Whether no state of x0 lies farther than kKeepJacobianDrift of its size
// (nominal + |x|) from where the Jacobian was formed.
template <int nS, class Nominal>
bool StatesNear(const StiffWorkspace& w, const Nominal& nominal) {
  bool near = true;
  for (int i = 0; i < nS; ++i)
    near &= std::fabs(w.x0[i] - w.xjac[i]) <= kKeepJacobianDrift * (nominal[i] + std::fabs(w.xjac[i]));
  return near;
}

// Root mean square over the states of error / (tol * (nominal + size)),
// with the state's size the larger of its values at both ends of the step.
// An undefined estimate gives an undefined norm, which rejects the step.
template <int nS, class Nominal>
double ErrorNorm(const StiffWorkspace& w, const Nominal& nominal, double tol) {
  double sum = 0.0;
  for (int i = 0; i < nS; ++i) {
    const double size = std::fmax(std::fabs(w.x0[i]), std::fabs(w.x1[i]));
    const double r = w.xerr[i] / (tol * (nominal[i] + size));
    sum += r * r;
  }
  return std::sqrt(sum / nS);
}

template <class U>
struct Context {
  double* ytemp;            // variable block of the evaluations
  const double* k0;         // derivatives at the start of the step
  StiffWorkspace* w;
  bool startPending;        // the stepper's next evaluation is the one at the start
  bool jacobianValid;       // w->jac may serve this step (built in this call)
  bool failed;              // an evaluation gave a non-finite first derivative
};

// A non-finite first derivative at finite states is a failed evaluation, as
// in Integrate. States that are already undefined (the linear solves spread
// one undefined derivative over all of them) only make an undefined error
// estimate, which rejects the step, as an undefined state does in Integrate.
template <class U>
void Evaluate(Context<U>& c, const double* z, double t, double* d) {
  bool defined = true;
  for (int i = 0; i < U::nS; ++i) {
    c.ytemp[i] = z[i];
    defined &= IsFinite(z[i]);
  }
  U::ComputeDerivatives(Regions<U>::nV, t, c.ytemp, d);
  if (defined && !IsFinite(d[0])) c.failed = true;
}

// Whether the explicit pair, stepping from y0 with first stage k0, would
// meet a non-finite first derivative in one of its five further stages.
// Which entries turn undefined there depends only on the structure of the
// equations (each stage sees the union of what its earlier stages spread),
// so forward-Euler stages of the same count find the same answer. It decides
// which failure an undefined error estimate is, so that both solvers report
// the same one.
template <class U>
bool ExplicitStagesFail(Context<U>& c, const double* y0, const double* k0, double t, double h) {
  constexpr int nS = U::nS;
  double sum[nS];
  double z[nS];
  double d[nS];
  for (int i = 0; i < nS; ++i) sum[i] = k0[i];
  for (int stage = 1; stage < 6; ++stage) {
    for (int i = 0; i < nS; ++i) z[i] = y0[i] + h * sum[i];
    for (int i = 0; i < nS; ++i) c.ytemp[i] = z[i];
    U::ComputeDerivatives(Regions<U>::nV, t, c.ytemp, d);
    if (!IsFinite(d[0])) return true;
    for (int i = 0; i < nS; ++i) sum[i] += d[i];
  }
  return false;
}

template <class U>
struct Rhs {
  Context<U>* c;
  void operator()(const StiffWorkspace::Vector& z, StiffWorkspace::Vector& dz, double t) const {
    if (c->startPending) {
      c->startPending = false;
      for (int i = 0; i < U::nS; ++i) dz[i] = c->k0[i];
      return;
    }
    Evaluate(*c, &z[0], t, &dz[0]);
  }
};

// One-sided differences around the start of a step, one evaluation per
// column group (GroupColumns), kept for its retries
// and for the following steps of the call while they grow; the inputs are
// constant within a call, so the derivatives have no explicit time
// dependence. Every call starts with a fresh one.
template <class U>
struct Jacobian {
  Context<U>* c;
  void operator()(const StiffWorkspace::Vector& z, StiffWorkspace::Matrix& J, double t,
                  StiffWorkspace::Vector& dfdt) const {
    constexpr int nS = U::nS;
    StiffWorkspace& w = *c->w;
    for (int i = 0; i < nS; ++i) dfdt[i] = 0.0;
    if (!c->jacobianValid) {
      double zp[nS];
      double step[nS] = {};
      for (int i = 0; i < nS; ++i) zp[i] = z[i];
      for (int j = 0; j < nS; ++j)
        if (w.group[j] < 0)
          for (int i = 0; i < nS; ++i) w.jac(i, j) = 0.0;
      for (int g = 0; g < w.groups; ++g) {
        for (int j = 0; j < nS; ++j) {
          if (w.group[j] != g) continue;
          const double scale = std::fmax(std::fabs(z[j]), U::kStateNominal[j]);
          const double dz = kJacobianIncrement * scale;
          zp[j] = z[j] + dz;
          step[j] = zp[j] - z[j];  // the increment as represented
        }
        Evaluate(*c, zp, t, &w.fp[0]);
        for (int j = 0; j < nS; ++j) {
          if (w.group[j] != g) continue;
          zp[j] = z[j];
          for (int i = 0; i < nS; ++i)
            w.jac(i, j) = (w.rows[j] >> i) & 1 ? (w.fp[i] - c->k0[i]) / step[j] : 0.0;
        }
      }
      for (int i = 0; i < nS; ++i) w.xjac[i] = z[i];
      c->jacobianValid = true;
    }
    J = w.jac;
  }
};

}  // namespace stiff_detail

// Advances x from x[0] to tout like Integrate (same arguments, results and
// failure texts) with the Rosenbrock method on workspace w.
template <class U>
int IntegrateStiff(double* x, int64_t* e, double tout, double tol, double& hmem,
                   StiffWorkspace& w) {
  constexpr int nS = U::nS;
  constexpr int nY = U::nY;
  constexpr int nV = Regions<U>::nV;
  static_assert(U::kStateNominal.size() == static_cast<std::size_t>(nS),
                "one nominal value per state");
  double* y = x + 1;
  double t = x[0];
  double h = hmem;

  if (!EntryValid(t, tout, h)) return -1;
  const int64_t maxSteps = detail::UnlimitedSteps<U>::value ? INT64_MAX : StepLimit(tout - t);
  bool landing = false;

  double ysav[nY];
  double ytemp[nY];
  double k0[nS];
  [[maybe_unused]] detail::StackArray<U::nI> gold, gnew, indbuf;
  [[maybe_unused]] detail::StackArray<(U::nI > 0 ? nS : 0)> kend, dbuf;
  [[maybe_unused]] detail::StackArray<(U::nI > 0 ? nY : 0)> work;

  stiff_detail::Context<U> ctx{ytemp, k0, &w, false, false, false};
  const ublas_dense::ActiveStructure sparse(&w.factors);
  const auto system = std::make_pair(stiff_detail::Rhs<U>{&ctx}, stiff_detail::Jacobian<U>{&ctx});

  // Whether k0 already holds the derivatives at the current (t, y), from the
  // end-of-step evaluation of an accepted step without an event.
  bool startKnown = false;
  double lastGrowth = 0.0;

  for (int64_t pass = 0; pass < maxSteps; ++pass) {
    if (!startKnown) {
      U::ComputeDerivatives(nV, t, y, k0);
      if (!IsFinite(k0[0])) {
        ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
        return -1;
      }
    }
    startKnown = false;
    const double told = t;
    for (int i = 0; i < nY; ++i) ysav[i] = y[i];
    for (int i = nS; i < nY; ++i) ytemp[i] = y[i];

    LandOnTarget(t, tout, h, landing);

    for (int i = 0; i < nS; ++i) w.x0[i] = y[i];
    // The Jacobian of the previous step is kept while the steps grow (the
    // solution settles, as after the input change at a communication
    // point) or while no state has moved by more than kKeepJacobianDrift
    // of its size (nominal + |x|) since it was formed (the first steps
    // after an input change, held small by the transient); otherwise the
    // step gets a fresh one, and a step rejected on a kept one is retried on
    // a fresh one (below).
    if (ctx.jacobianValid && lastGrowth < stiff_detail::kKeepJacobianGrowth &&
        !stiff_detail::StatesNear<nS>(w, U::kStateNominal))
      ctx.jacobianValid = false;
    bool fresh = !ctx.jacobianValid;
    double errPrev = 0.0;
    bool rejected = false;
    double err;
    for (;;) {
      ctx.startPending = true;
      ctx.failed = false;
      w.stepper.do_step(system, w.x0, t, w.x1, h, w.xerr);
      if (ctx.failed) {
        ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
        return -1;
      }
      err = stiff_detail::ErrorNorm<nS>(w, U::kStateNominal, tol);
      if (err != err && stiff_detail::ExplicitStagesFail(ctx, ysav, k0, t, h)) {
        ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
        return -1;
      }
      if constexpr (detail::CountsSteps<U>::value) U::CountStep(err <= 1.0);
      if (err <= 1.0) break;
      if (!fresh) {
        ctx.jacobianValid = false;
        fresh = true;
        continue;
      }
      double fac = stiff_detail::kSafety * PowMinusQuarter(err);
      if (!(fac == fac && fac > stiff_detail::kShrinkFloor)) fac = stiff_detail::kShrinkFloor;
      // An error that did not fall with the step is a stiff transient the
      // step straddles (the estimate peaks where h is near its time
      // constant): drop the step by a decade instead of creeping down.
      if (rejected && !(err < errPrev)) fac = stiff_detail::kStiffDrop;
      rejected = true;
      errPrev = err;
      h *= fac;
      if (t + h == t) {
        ReportSimFailure(t, 1, "stepsize underflow in integrate");
        return -1;
      }
    }

    double fac = err > 0.0 ? stiff_detail::kSafety * PowMinusQuarter(err)
                           : stiff_detail::kGrowthCap;
    if (fac > stiff_detail::kGrowthCap) fac = stiff_detail::kGrowthCap;
    if (rejected && fac > 1.0) fac = 1.0;
    lastGrowth = fac;
    const double hnext = h * fac;
    // The memory keeps the proposal after the first step of the call: the
    // next call starts, like this one, right after a change of the inputs.
    // A first step cut by the error test is not the landing step it was
    // tried as.
    if (pass == 0 && (!landing || rejected)) hmem = hnext;
    for (int i = 0; i < nS; ++i) y[i] = w.x1[i];
    t = t + h;
    x[0] = t;
    // An accepted step that leaves t where it was and cannot grow (a step
    // size of 0) would repeat forever.
    if (t == told && t < tout && !(hnext > h)) {
      ReportSimFailure(t, 1, "too many steps in integrate");
      return -1;
    }

    if constexpr (U::nI > 0) {
      U::ComputeIndicators(told, ysav, ysav, gold.v);
      const double tend = t;
      bool densePrepared = false;
      // The method's continuous output over the accepted step; algebraic
      // and held entries as in InterpolateStep.
      const auto dense = [&](double tc, double* out) {
        if (!densePrepared) {
          w.stepper.prepare_dense_output();
          densePrepared = true;
        }
        w.stepper.calc_state(tc, w.xd, w.x0, told, w.x1, tend);
        for (int k = 0; k < nS; ++k) out[k] = w.xd[k];
        InterpolateNonStates<U>(tc, told, tend, ysav, y, out);
      };
      const int events = CheckStepEvents<U>(x, e, told, gold.v, gnew.v, kend.v, dense, work.v,
                                            indbuf.v, dbuf.v);
      if (events < 0) return -1;
      t = x[0];
      if (events == 0) {
        for (int i = 0; i < nS; ++i) k0[i] = kend.v[i];
        startKnown = true;
      }
    } else {
      (void)e;
    }

    const int done = FinishAtTarget<U>(t, tout, y, startKnown);
    if (done != 0) return done;
    h = hnext;
  }
  ReportSimFailure(t, 1, "too many steps in integrate");
  return -1;
}

}  // namespace engine

#endif
