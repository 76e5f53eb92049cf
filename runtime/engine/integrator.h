// Embedded Runge-Kutta pair of Cash and Karp (order 5 with a 4th-order
// error estimate) under adaptive step-size control, with the event check
// for units that have indicators. All work areas live on the stack, sized by
// the unit's dimensions; nothing is allocated.
#ifndef RUNTIME_ENGINE_INTEGRATOR_H
#define RUNTIME_ENGINE_INTEGRATOR_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/events.h"
#include "engine/latch.h"
#include "engine/model_contract.h"
#include "engine/pair.h"
#include "engine/powers.h"

namespace engine {

struct Tableau {
  double a[6];
  double b[6][5];
  double c[6];
  double dc[6];
};

// Coefficients of the pair; the error weights are formed here from both
// weight sets.
void SetTableau(Tableau& k);

// Limit on accepted steps per call: proportional to the interval to be
// covered (10000 per 0.01 s), never fewer than 10000, so a stuck
// integration fails in work proportional to the communication step.
constexpr int64_t kMinSteps = 10000;
constexpr double kStepsPerSecond = 1e6;

inline int64_t StepLimit(double span) {
  const double n = std::ceil(span * kStepsPerSecond);
  if (!(n > static_cast<double>(kMinSteps))) return kMinSteps;
  return n < 9e18 ? static_cast<int64_t>(n) : INT64_MAX;
}

// The checks every integrator makes on entry: finite times and step size,
// no backward integration. False after latching the termination.
inline bool EntryValid(double t, double tout, double h) {
  // With finite times and step size every later step size stays finite, so
  // a rejected step always shrinks until t + h == t ends the call.
  if (!IsFinite(t) || !IsFinite(tout) || !IsFinite(h) || !IsFinite(tout - t)) {
    ReportSimFailure(t, 1, "time or step size not finite in integrate");
    return false;
  }
  if (tout - t < 0.0 || h < 0.0) {
    ReportSimFailure(t, 1, "backward integration is not supported");
    return false;
  }
  return true;
}

// Step h from t cut to land exactly on tout (raising the landing flag), or
// stretched over a remainder below a thousandth of it.
inline void LandOnTarget(double t, double tout, double& h, bool& landing) {
  if (t + h > tout) {
    landing = true;
    h = tout - t;
    if (t + h < tout) {
      if (h > 0.0) {
        double inc = 1e-16 * h;
        while (t + h < tout) {
          h += inc;
          inc *= 2.0;
        }
      } else {
        h = 4.4e-16 * tout;
      }
    }
  } else {
    // With h >= 0 and a remainder of at least h after the step, h / 1000
    // <= h cannot exceed it: the division is needed only near the target.
    const double rest = (tout - t) - h;
    if (!(rest >= h && h >= 0.0) && h / 1000.0 > rest) h = (tout - t) + 4.4e-16;
  }
}

namespace detail {
// A unit description with a static CountStep(bool accepted) is told of
// every trial step (benchmarks count steps this way); the units themselves
// have none and compile to the plain loop.
template <class U, class = void>
struct CountsSteps : std::false_type {};
template <class U>
struct CountsSteps<U, std::void_t<decltype(U::CountStep(true))>> : std::true_type {};

// A unit description with `static constexpr bool kUnlimitedSteps = true`
// is integrated without the step limit (tests compare long steps with it).
template <class U, class = void>
struct UnlimitedSteps : std::false_type {};
template <class U>
struct UnlimitedSteps<U, std::void_t<decltype(U::kUnlimitedSteps)>>
    : std::bool_constant<U::kUnlimitedSteps> {};

template <int N>
struct StackArray {
  double v[N > 0 ? N : 1];
};

// The sums of the method, for every state i: acc_i = w[0] k[0][i] +
// w[1] k[1][i] + ... + w[S-1] k[S-1][i], accumulated from 0.0 in the order
// of the stages, then out[i] = base[i] + h acc_i (base null: out[i] = acc_i).
// Several states at a time; each state's operations are the scalar ones
// (element-wise arithmetic rounds each element alone, and nothing is fused).
template <int S, int N>
inline void WeightedSumsPairs(const double (&k)[6][N], const double* w, const double* base,
                              double h, double* out) {
  Pair wj[S];
  for (int j = 0; j < S; ++j) wj[j] = Both(w[j]);
  const Pair hh = Both(h);
  int i = 0;
  for (; i + 2 <= N; i += 2) {
    Pair acc = Both(0.0);
    for (int j = 0; j < S; ++j) acc += wj[j] * LoadPair(&k[j][i]);
    StorePair(&out[i], base == nullptr ? acc : LoadPair(&base[i]) + hh * acc);
  }
  if constexpr (N % 2 != 0) {
    double acc = 0.0;
    for (int j = 0; j < S; ++j) acc += w[j] * k[j][N - 1];
    out[N - 1] = base == nullptr ? acc : base[N - 1] + h * acc;
  }
}

// The same four states at a time, for processors with AVX.
template <int S, int N>
__attribute__((target("avx"))) void WeightedSumsQuads(const double (&k)[6][N], const double* w,
                                                      const double* base, double h, double* out) {
  typedef double Quad __attribute__((vector_size(32)));
  Quad wj[S];
  for (int j = 0; j < S; ++j) wj[j] = Quad{w[j], w[j], w[j], w[j]};
  const Quad hh = {h, h, h, h};
  int i = 0;
  for (; i + 4 <= N; i += 4) {
    Quad acc = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < S; ++j) {
      Quad kj;
      std::memcpy(&kj, &k[j][i], sizeof kj);
      acc += wj[j] * kj;
    }
    if (base != nullptr) {
      Quad b;
      std::memcpy(&b, &base[i], sizeof b);
      acc = b + hh * acc;
    }
    std::memcpy(&out[i], &acc, sizeof acc);
  }
  // The last few states two and one at a time, here rather than in
  // WeightedSumsPairs: a call from AVX code into code for older processors
  // costs more than they do.
  for (; i + 2 <= N; i += 2) {
    Pair acc = Both(0.0);
    for (int j = 0; j < S; ++j) acc += Both(w[j]) * LoadPair(&k[j][i]);
    StorePair(&out[i], base == nullptr ? acc : LoadPair(&base[i]) + Both(h) * acc);
  }
  for (; i < N; ++i) {
    double a = 0.0;
    for (int j = 0; j < S; ++j) a += w[j] * k[j][i];
    out[i] = base == nullptr ? a : base[i] + h * a;
  }
}

template <int S, int N>
inline void WeightedSums(const double (&k)[6][N], const double* w, const double* base, double h,
                         double* out) {
  // Below eight states the call costs more than the wider arithmetic saves.
  if (N >= 8 && kHaveAvx) {
    WeightedSumsQuads<S, N>(k, w, base, h, out);
  } else {
    WeightedSumsPairs<S, N>(k, w, base, h, out);
  }
}

// The end of a trial step, for every state i: with the sums of the method
// over all six stages (detail::WeightedSums, accumulated from 0.0 in stage
// order) cy_i = c . k_i and ce_i = dc . k_i, the new state y[i] = ysav[i] +
// h cy_i and the scaled error q_i = |h ce_i / yscal[i]|. Returns the largest
// q_i, or not-a-number when some q_i is not a number: an undefined error (a
// state turned not-a-number) must not pass as a small one, so the step is
// rejected and shrinks until the call fails. Among defined values the
// largest is the same whatever the order, so it is formed several states at
// a time without branches; some q_i is undefined exactly when their sum is
// (a sum of values >= 0 never becomes not-a-number by itself).
// State i alone: its new value, its scaled error added to total and taken
// into the largest m.
template <int N>
inline void StepEndState(const double (&k)[6][N], const double* c, const double* dc,
                         const double* ysav, const double* yscal, double h, double* y, int i,
                         double& total, double& m) {
  double ay = 0.0;
  double ae = 0.0;
  for (int j = 0; j < 6; ++j) {
    ay += c[j] * k[j][i];
    ae += dc[j] * k[j][i];
  }
  y[i] = ysav[i] + h * ay;
  const double r = std::fabs((h * ae) / yscal[i]);
  total += r;
  m = r > m ? r : m;
}

template <int N>
inline double StepEndPairs(const double (&k)[6][N], const double* c, const double* dc,
                           const double* ysav, const double* yscal, double h, double* y) {
  typedef long long Mask __attribute__((vector_size(16)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL};
  Pair cj[6], ej[6];
  for (int j = 0; j < 6; ++j) {
    cj[j] = Both(c[j]);
    ej[j] = Both(dc[j]);
  }
  const Pair hh = Both(h);
  Pair largest = Both(0.0);
  Pair sum = Both(0.0);
  int i = 0;
  for (; i + 2 <= N; i += 2) {
    Pair ay = Both(0.0);
    Pair ae = Both(0.0);
    for (int j = 0; j < 6; ++j) {
      const Pair kj = LoadPair(&k[j][i]);
      ay += cj[j] * kj;
      ae += ej[j] * kj;
    }
    StorePair(&y[i], LoadPair(&ysav[i]) + hh * ay);
    const Pair r = reinterpret_cast<Pair>(reinterpret_cast<Mask>((hh * ae) / LoadPair(&yscal[i])) &
                                          magnitude);
    sum += r;
    largest = r > largest ? r : largest;
  }
  double m = largest[0] > largest[1] ? largest[0] : largest[1];
  double total = sum[0] + sum[1];
  for (; i < N; ++i) StepEndState(k, c, dc, ysav, yscal, h, y, i, total, m);
  return total == total ? m : total;
}

// The same four states at a time, for processors with AVX.
template <int N>
__attribute__((target("avx"))) double StepEndQuads(const double (&k)[6][N], const double* c,
                                                   const double* dc, const double* ysav,
                                                   const double* yscal, double h, double* y) {
  typedef double Quad __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL,
                          0x7FFFFFFFFFFFFFFFLL};
  Quad cj[6], ej[6];
  for (int j = 0; j < 6; ++j) {
    cj[j] = Quad{c[j], c[j], c[j], c[j]};
    ej[j] = Quad{dc[j], dc[j], dc[j], dc[j]};
  }
  const Quad hh = {h, h, h, h};
  Quad largest = {0.0, 0.0, 0.0, 0.0};
  Quad sum = {0.0, 0.0, 0.0, 0.0};
  int i = 0;
  for (; i + 4 <= N; i += 4) {
    Quad ay = {0.0, 0.0, 0.0, 0.0};
    Quad ae = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 6; ++j) {
      Quad kj;
      std::memcpy(&kj, &k[j][i], sizeof kj);
      ay += cj[j] * kj;
      ae += ej[j] * kj;
    }
    Quad b, sc;
    std::memcpy(&b, &ysav[i], sizeof b);
    std::memcpy(&sc, &yscal[i], sizeof sc);
    const Quad yn = b + hh * ay;
    std::memcpy(&y[i], &yn, sizeof yn);
    const Quad r = reinterpret_cast<Quad>(reinterpret_cast<Mask>((hh * ae) / sc) & magnitude);
    sum += r;
    largest = r > largest ? r : largest;
  }
  double m = 0.0;
  double total = 0.0;
  for (int l = 0; l < 4; ++l) {
    m = largest[l] > m ? largest[l] : m;
    total += sum[l];
  }
  if (i + 2 <= N) {
    typedef long long Mask2 __attribute__((vector_size(16)));
    const Mask2 magnitude2 = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL};
    Pair ay = Both(0.0);
    Pair ae = Both(0.0);
    for (int j = 0; j < 6; ++j) {
      const Pair kj = LoadPair(&k[j][i]);
      ay += Both(c[j]) * kj;
      ae += Both(dc[j]) * kj;
    }
    StorePair(&y[i], LoadPair(&ysav[i]) + Both(h) * ay);
    const Pair r = reinterpret_cast<Pair>(
        reinterpret_cast<Mask2>((Both(h) * ae) / LoadPair(&yscal[i])) & magnitude2);
    for (int l = 0; l < 2; ++l) {
      m = r[l] > m ? r[l] : m;
      total += r[l];
    }
    i += 2;
  }
  for (; i < N; ++i) StepEndState(k, c, dc, ysav, yscal, h, y, i, total, m);
  return total == total ? m : total;
}

template <int N>
inline double StepEnd(const double (&k)[6][N], const double* c, const double* dc,
                      const double* ysav, const double* yscal, double h, double* y) {
  if (N >= 8 && kHaveAvx) return StepEndQuads<N>(k, c, dc, ysav, yscal, h, y);
  return StepEndPairs<N>(k, c, dc, ysav, yscal, h, y);
}

// Whether some indicator i has gnew[i] * gold[i] < 0, or gold[i] == 0 with
// gnew[i] != 0 (the crossing test of the event check), two at a time.
template <int N>
inline bool AnyCrossing(const double* gold, const double* gnew) {
  typedef long long Mask __attribute__((vector_size(16)));
  Mask any = {0, 0};
  int i = 0;
  for (; i + 2 <= N; i += 2) {
    const Pair o = LoadPair(&gold[i]);
    const Pair n = LoadPair(&gnew[i]);
    any |= reinterpret_cast<Mask>(n * o < 0.0) |
           (reinterpret_cast<Mask>(o == 0.0) & reinterpret_cast<Mask>(n != 0.0));
  }
  bool crossed = (any[0] | any[1]) != 0;
  for (; i < N; ++i) crossed = crossed || gnew[i] * gold[i] < 0.0 || (gold[i] == 0.0 && gnew[i] != 0.0);
  return crossed;
}

// The error scale of a step: |y| + |h k1| + 1e-4 for every state, two at a
// time (the same doubles as state by state).
template <int N>
inline void ErrorScales(const double* y, const double* k1, double h, double* yscal) {
  typedef long long Mask __attribute__((vector_size(16)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL};
  const Pair hh = Both(h);
  const Pair floor = Both(1e-4);
  int i = 0;
  for (; i + 2 <= N; i += 2) {
    const Pair a = reinterpret_cast<Pair>(reinterpret_cast<Mask>(LoadPair(&y[i])) & magnitude);
    const Pair b = reinterpret_cast<Pair>(reinterpret_cast<Mask>(hh * LoadPair(&k1[i])) & magnitude);
    StorePair(&yscal[i], a + b + floor);
  }
  for (; i < N; ++i) yscal[i] = std::fabs(y[i]) + std::fabs(h * k1[i]) + 1e-4;
}

// to[0, N) = from[0, N), four at a time with AVX (a string move costs more
// for a block this short).
template <int N>
__attribute__((target("avx"))) void CopyQuads(const double* from, double* to) {
  typedef double Quad __attribute__((vector_size(32)));
  int i = 0;
  for (; i + 16 <= N; i += 16) {
    Quad a, b, c, d;
    std::memcpy(&a, from + i, sizeof a);
    std::memcpy(&b, from + i + 4, sizeof b);
    std::memcpy(&c, from + i + 8, sizeof c);
    std::memcpy(&d, from + i + 12, sizeof d);
    std::memcpy(to + i, &a, sizeof a);
    std::memcpy(to + i + 4, &b, sizeof b);
    std::memcpy(to + i + 8, &c, sizeof c);
    std::memcpy(to + i + 12, &d, sizeof d);
  }
  for (; i < N; ++i) to[i] = from[i];
}

template <int N>
inline void CopyBlock(const double* from, double* to) {
  if (N >= 64 && kHaveAvx) {
    CopyQuads<N>(from, to);
  } else {
    std::memcpy(to, from, sizeof(double) * N);
  }
}

// Stage s (1 ... 5): out = base + h (b(s, 0) k0 + ... + b(s, s-1) k(s-1)).
template <int N>
inline void StageState(int s, const double (&k)[6][N], const double* w, const double* base,
                       double h, double* out) {
  switch (s) {
    case 1: WeightedSums<1>(k, w, base, h, out); break;
    case 2: WeightedSums<2>(k, w, base, h, out); break;
    case 3: WeightedSums<3>(k, w, base, h, out); break;
    case 4: WeightedSums<4>(k, w, base, h, out); break;
    default: WeightedSums<5>(k, w, base, h, out); break;
  }
}
}  // namespace detail

// After an accepted step: 1 when t has reached tout, with the algebraic
// variables belonging to the final state (the end-of-step evaluation made
// them so when `evaluated`, else one more evaluation does), 0 to go on, -1
// after latching a failure.
template <class U>
int FinishAtTarget(double t, double tout, double* y, bool evaluated) {
  if (t < tout) return 0;
  if (evaluated) return 1;
  double d[U::nS];
  U::ComputeDerivatives(Regions<U>::nV, t, y, d);
  if (!IsFinite(d[0])) {
    ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
    return -1;
  }
  return 1;
}

// The event check after an accepted step from (told, ysav) to x: the
// derivatives at its end into kend, the indicators there into gnew (gold
// holds those at its start); for the earliest crossing, located by
// LocateEventOn on dense(t, block) (the integrator's interpolant of the
// step), the state is moved there and the event iteration runs. Returns 1
// when an event was handled (x[0] is its time), 0 when nothing crossed, -1
// after latching a failure. work: nY entries, ind: nI, deriv: nS.
template <class U, class Dense>
int CheckStepEvents(double* x, int64_t* e, double told, const double* gold, double* gnew,
                    double* kend, const Dense& dense, double* work, double* ind, double* deriv) {
  constexpr int nV = Regions<U>::nV;
  double* y = x + 1;
  const double t = x[0];
  U::ComputeDerivatives(nV, t, y, kend);
  if (!IsFinite(kend[0])) {
    ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
    return -1;
  }
  U::ComputeIndicators(t, y, y, gnew);
  double tev = t + 0.1;
  int found = -1;
  // Most steps cross nothing: one pass without branches finds out.
  const bool crossed = detail::AnyCrossing<U::nI>(gold, gnew);
  for (int i = 0; crossed && i < U::nI; ++i) {
    if (gnew[i] * gold[i] < 0.0 || (gold[i] == 0.0 && gnew[i] != 0.0)) {
      const double tl = LocateEventOn<U>(dense, told, t, gold[i], gnew[i], i, work, ind, deriv);
      if (!IsFinite(tl)) {
        ReportSimFailure(t, 1, "event point detection failure");
        return -1;
      }
      if (tl < tev) {
        tev = tl;
        found = i;
      }
    }
  }
  if (found < 0) return 0;
  dense(tev, work);
  for (int i = 0; i < U::nY; ++i) y[i] = work[i];
  x[0] = tev;
  U::ComputeDerivatives(nV, tev, y, kend);
  if (!IsFinite(kend[0])) {
    ReportSimFailure(tev, 1, "index-1 and derivative evaluation failure");
    return -1;
  }
  if (RunEvents<U>(x, e, 0, U::kTermEntry, 100) != 0) {
    ReportSimFailure(tev, 1, "event failure");
    return -1;
  }
  return 1;
}

// Advances x from x[0] to tout with relative tolerance tol. h is the
// step-size memory: the first trial step on entry, the proposal for the next
// call on return. Returns 1 when tout was reached, -1 after latching a
// termination.
template <class U>
int Integrate(double* x, int64_t* e, double tout, double tol, double& hmem) {
  constexpr int nS = U::nS;
  constexpr int nY = U::nY;
  constexpr int nV = Regions<U>::nV;
  double* y = x + 1;
  double t = x[0];
  double h = hmem;

  if (!EntryValid(t, tout, h)) return -1;
  const int64_t maxSteps = detail::UnlimitedSteps<U>::value ? INT64_MAX : StepLimit(tout - t);
  Tableau tab;
  SetTableau(tab);
  bool landing = false;

  double ysav[nY];
  double ytemp[nY];
  double k[6][nS];
  double yscal[nS];
  [[maybe_unused]] detail::StackArray<U::nI> gfirst, gsecond, indbuf;
  // The indicators at the start and at the end of the step: two buffers
  // that trade places when a step continues from the previous one's end.
  [[maybe_unused]] double* gold = gfirst.v;
  [[maybe_unused]] double* gnew = gsecond.v;
  [[maybe_unused]] detail::StackArray<(U::nI > 0 ? nS : 0)> kend, dbuf;
  [[maybe_unused]] detail::StackArray<(U::nI > 0 ? nY : 0)> work;

  // Whether the previous pass ended with an accepted step in which no event
  // was located. Then k[0] already holds the derivatives at the current
  // (t, y): the end-of-step evaluation was made at exactly this t and y, so
  // evaluating again would give the same doubles and the same algebraic
  // variables. And nothing but states and algebraic variables has changed
  // in y since the previous pass, because a derivative evaluation writes
  // only algebraic variables and its results do not depend on the algebraic
  // values it is given (the model contract): so the held part of ysav and
  // the non-state part of ytemp are still what copying would give them.
  bool startKnown = false;
  constexpr int kHeld = U::kDiscreteFirst - 1;  // block entry of the first held variable
  static_assert(kHeld >= nS && kHeld <= nY, "held variables must follow the states");

  for (int64_t pass = 0; pass < maxSteps; ++pass) {
    const bool continued = startKnown;
    if (!continued) {
      U::ComputeDerivatives(nV, t, y, k[0]);
      if (!IsFinite(k[0][0])) {
        ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
        return -1;
      }
    }
    startKnown = false;
    const double told = t;
    if (continued) {
      detail::CopyBlock<kHeld>(y, ysav);
    } else if (U::nI == 0 && pass > 0) {
      // Without indicators nothing but the states and the algebraic
      // variables changes in y during a call, and only the states of ysav
      // are read: the rest of ysav and of ytemp is what copying would give.
      std::memcpy(ysav, y, sizeof(double) * nS);
    } else {
      std::memcpy(ysav, y, sizeof ysav);
      std::memcpy(ytemp + nS, y + nS, sizeof(double) * (nY - nS));
    }

    LandOnTarget(t, tout, h, landing);

    detail::ErrorScales<nS>(y, k[0], h, yscal);

    double errmax;
    for (;;) {
      // Every sum runs over the stages in order, state by state, as the
      // method defines it (detail::WeightedSums).
      for (int s = 1; s < 6; ++s) {
        detail::StageState(s, k, tab.b[s], ysav, h, ytemp);
        U::ComputeDerivatives(nV, t + tab.a[s] * h, ytemp, k[s]);
        if (!IsFinite(k[s][0])) {
          ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
          return -1;
        }
      }
      // y = ysav + h (c . k) and the largest scaled error |h (dc . k) /
      // yscal| (not a number when some is undefined).
      errmax = detail::StepEnd<nS>(k, tab.c, tab.dc, ysav, yscal, h, y);
      errmax = errmax / tol;
      if constexpr (detail::CountsSteps<U>::value) U::CountStep(errmax <= 1.0);
      if (errmax <= 1.0) break;
      const double htemp = 0.9 * h * PowMinusQuarter(errmax);
      const double hmin = 0.1 * h;
      h = (htemp == htemp && htemp > hmin) ? htemp : hmin;
      if (t + h == t) {
        ReportSimFailure(t, 1, "stepsize underflow in integrate");
        return -1;
      }
    }

    const double hnext = errmax > 0.0185 ? 0.9 * h * PowMinusFifth(errmax) : 2.0 * h;
    if (!landing) hmem = hnext;
    t = t + h;
    x[0] = t;
    // An accepted step that leaves t where it was and cannot grow (a step
    // size of 0) would repeat forever.
    if (t == told && t < tout && !(hnext > h)) {
      ReportSimFailure(t, 1, "too many steps in integrate");
      return -1;
    }

    if constexpr (U::nI > 0) {
      // At the start of a continued step the indicators are those found at
      // the end of the previous one, at the same t and on the same values.
      if (continued) {
        double* const g = gold;
        gold = gnew;
        gnew = g;
      } else {
        U::ComputeIndicators(told, ysav, ysav, gold);
      }
      const double tend = t;
      const auto hermite = [&](double tc, double* out) {
        InterpolateStep<U>(tc, told, tend, ysav, y, k[0], kend.v, out);
      };
      const int events = CheckStepEvents<U>(x, e, told, gold, gnew, kend.v, hermite, work.v,
                                            indbuf.v, dbuf.v);
      if (events < 0) return -1;
      t = x[0];
      if (events == 0) {
        for (int i = 0; i < nS; ++i) k[0][i] = kend.v[i];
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
