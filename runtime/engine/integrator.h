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

// The coefficients of the pair, as constants: the compiler rounds each
// quotient and difference as the processor would at run time.
namespace cash_karp {
inline constexpr double kA[6] = {0.0, 1.0 / 5.0, 3.0 / 10.0, 3.0 / 5.0, 1.0, 7.0 / 8.0};
inline constexpr double kB[6][5] = {
    {0.0, 0.0, 0.0, 0.0, 0.0},
    {1.0 / 5.0, 0.0, 0.0, 0.0, 0.0},
    {3.0 / 40.0, 9.0 / 40.0, 0.0, 0.0, 0.0},
    {3.0 / 10.0, -9.0 / 10.0, 6.0 / 5.0, 0.0, 0.0},
    {-11.0 / 54.0, 5.0 / 2.0, -70.0 / 27.0, 35.0 / 27.0, 0.0},
    {1631.0 / 55296.0, 175.0 / 512.0, 575.0 / 13824.0, 44275.0 / 110592.0, 253.0 / 4096.0}};
// The fifth-order weights and the fourth-order ones.
inline constexpr double kC[6] = {37.0 / 378.0, 0.0, 250.0 / 621.0, 125.0 / 594.0, 0.0, 512.0 / 1771.0};
inline constexpr double kC4[6] = {2825.0 / 27648.0, 0.0, 18575.0 / 48384.0,
                                  13525.0 / 55296.0, 277.0 / 14336.0, 1.0 / 4.0};
// The error weights.
inline constexpr double kDC[6] = {kC[0] - kC4[0], kC[1] - kC4[1], kC[2] - kC4[2],
                                  kC[3] - kC4[3], kC[4] - kC4[4], kC[5] - kC4[5]};
}  // namespace cash_karp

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

typedef double Quad __attribute__((vector_size(32)));

__attribute__((target("avx"))) inline Quad LoadQuad(const double* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The weights of stage s (1 ... 5) on the stages before it: W::S of them,
// W::w(j). As constants, the compiler places them in the instructions.
template <int s>
struct StageWeights {
  static constexpr int S = s;
  static constexpr double w(int j) { return cash_karp::kB[s][j]; }
};

// The weights of the step's end: c(j) for the new state, dc(j) for the
// error estimate.
struct EndWeights {
  static constexpr double c(int j) { return cash_karp::kC[j]; }
  static constexpr double dc(int j) { return cash_karp::kDC[j]; }
};

// Rows of R >= N entries hold the N states; with R = N + 1 (an odd N) the
// element beyond the last state is 0 in every stage row and lets the last
// state go in a pair's low lane: the inputs beyond it (base, y) are read and
// their lane discarded, nothing is stored beyond it.

// The sums of the method, for every state i: acc_i = w(0) k[0][i] +
// w(1) k[1][i] + ... + w(S-1) k[S-1][i], accumulated from 0.0 in the order
// of the stages, then out[i] = base[i] + h acc_i (base null: out[i] = acc_i).
// Several states at a time; each state's operations are the scalar ones
// (element-wise arithmetic rounds each element alone, and nothing is fused).
// States i and i + 1 (with kLow state i alone, the next lane discarded).
// The last row is the derivative evaluation just made, whose results were
// stored one at a time: it is loaded so (engine::LoadPairOfStores).
template <class W, int R, bool kLow>
inline void WeightedSumsTwo(const double (&k)[6][R], const double* base, double h, double* out,
                            int i) {
  Pair acc = Both(0.0);
  for (int j = 0; j < W::S; ++j)
    acc += Both(W::w(j)) * (j == W::S - 1 ? LoadPairOfStores(&k[j][i]) : LoadPair(&k[j][i]));
  const Pair v = base == nullptr ? acc : LoadPair(&base[i]) + Both(h) * acc;
  if constexpr (kLow) {
    out[i] = v[0];
  } else {
    StorePair(&out[i], v);
  }
}

// The last state alone (rows without room for a pair).
template <class W, int R>
inline void WeightedSumsOne(const double (&k)[6][R], const double* base, double h, double* out,
                            int i) {
  double acc = 0.0;
  for (int j = 0; j < W::S; ++j) acc += W::w(j) * k[j][i];
  out[i] = base == nullptr ? acc : base[i] + h * acc;
}

template <class W, int N, int R>
inline void WeightedSumsTail(const double (&k)[6][R], const double* base, double h, double* out,
                             int i) {
  for (; i + 2 <= N; i += 2) WeightedSumsTwo<W, R, false>(k, base, h, out, i);
  if constexpr (N % 2 != 0) {
    if constexpr (R > N) {
      WeightedSumsTwo<W, R, true>(k, base, h, out, N - 1);
    } else {
      WeightedSumsOne<W, R>(k, base, h, out, N - 1);
    }
  }
}

template <class W, int N, int R = N>
inline void WeightedSumsPairs(const double (&k)[6][R], const double* base, double h, double* out) {
  static_assert(R == N || R == N + 1, "rows hold the states and at most one more");
  WeightedSumsTail<W, N, R>(k, base, h, out, 0);
}

// The same four states at a time, for processors with AVX; the last few
// states two and one at a time here too (a call from AVX code into code
// for older processors costs more than they do).
template <class W, int N, int R = N>
__attribute__((target("avx"))) void WeightedSumsQuads(const double (&k)[6][R], const double* base,
                                                      double h, double* out) {
  static_assert(R == N || R == N + 1, "rows hold the states and at most one more");
  const Quad hh = {h, h, h, h};
  int i = 0;
  for (; i + 4 <= N; i += 4) {
    Quad acc = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < W::S; ++j) {
      const double w = W::w(j);
      acc += Quad{w, w, w, w} * LoadQuad(&k[j][i]);
    }
    if (base != nullptr) {
      Quad b;
      std::memcpy(&b, &base[i], sizeof b);
      acc = b + hh * acc;
    }
    std::memcpy(&out[i], &acc, sizeof acc);
  }
  WeightedSumsTail<W, N, R>(k, base, h, out, i);
}

template <class W, int N, int R = N>
inline void WeightedSums(const double (&k)[6][R], const double* base, double h, double* out) {
  // Below eight states the call costs more than the wider arithmetic saves.
  if (N >= 8 && kHaveAvx) {
    WeightedSumsQuads<W, N, R>(k, base, h, out);
  } else {
    WeightedSumsPairs<W, N, R>(k, base, h, out);
  }
}

// The end of a trial step, for every state i: with the sums of the method
// over all six stages (accumulated from 0.0 in stage order) cy_i = c . k_i
// and ce_i = dc . k_i, the new state y[i] = ysav[i] + h cy_i and the scaled
// error q_i = |h ce_i / yscal[i]|. Returns the largest q_i, or
// not-a-number when some q_i is not a number: an undefined error (a state
// turned not-a-number) must not pass as a small one, so the step is
// rejected and shrinks until the call fails. Among defined values the
// largest is the same whatever the order, so it is formed several states at
// a time without branches; some q_i is undefined exactly when their sum is
// (a sum of values >= 0 never becomes not-a-number by itself).
// States i and i + 1: their new values, their scaled errors returned (with
// kLow state i alone: the next lane's error is 0, its value not stored).
// The last stage row was just stored one element at a time.
template <class E, int R, bool kLow>
inline Pair StepEndTwo(const double (&k)[6][R], const double* ysav, const double* yscal, double h,
                       double* y, int i) {
  typedef long long Mask __attribute__((vector_size(16)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, kLow ? 0LL : 0x7FFFFFFFFFFFFFFFLL};
  Pair ay = Both(0.0);
  Pair ae = Both(0.0);
  for (int j = 0; j < 6; ++j) {
    const Pair kj = j == 5 ? LoadPairOfStores(&k[j][i]) : LoadPair(&k[j][i]);
    ay += Both(E::c(j)) * kj;
    ae += Both(E::dc(j)) * kj;
  }
  const Pair yn = LoadPair(&ysav[i]) + Both(h) * ay;
  if constexpr (kLow) {
    y[i] = yn[0];
  } else {
    StorePair(&y[i], yn);
  }
  return reinterpret_cast<Pair>(reinterpret_cast<Mask>((Both(h) * ae) / LoadPair(&yscal[i])) &
                                magnitude);
}

// State i alone: its new value, its scaled error added to total and taken
// into the largest m.
template <class E, int R>
inline void StepEndOne(const double (&k)[6][R], const double* ysav, const double* yscal, double h,
                       double* y, int i, double& total, double& m) {
  double ay = 0.0;
  double ae = 0.0;
  for (int j = 0; j < 6; ++j) {
    ay += E::c(j) * k[j][i];
    ae += E::dc(j) * k[j][i];
  }
  y[i] = ysav[i] + h * ay;
  const double r = std::fabs((h * ae) / yscal[i]);
  total += r;
  m = r > m ? r : m;
}

// The states from i on, two at a time (the last one alone or in a padded
// pair), into total and m.
template <class E, int N, int R>
inline void StepEndTail(const double (&k)[6][R], const double* ysav, const double* yscal, double h,
                        double* y, int i, double& total, double& m) {
  Pair largest = Both(0.0);
  Pair sum = Both(0.0);
  if constexpr (N >= 2) {  // a single state has no pair (and no dead loop to warn about)
    for (; i + 2 <= N; i += 2) {
      const Pair r = StepEndTwo<E, R, false>(k, ysav, yscal, h, y, i);
      sum += r;
      largest = r > largest ? r : largest;
    }
  }
  if constexpr (N % 2 != 0 && R > N) {
    const Pair r = StepEndTwo<E, R, true>(k, ysav, yscal, h, y, N - 1);
    sum += r;
    largest = r > largest ? r : largest;
  }
  for (int l = 0; l < 2; ++l) {
    m = largest[l] > m ? largest[l] : m;
    total += sum[l];
  }
  if constexpr (N % 2 != 0 && R == N) StepEndOne<E, R>(k, ysav, yscal, h, y, N - 1, total, m);
}

template <class E, int N, int R = N>
inline double StepEndPairs(const double (&k)[6][R], const double* ysav, const double* yscal,
                           double h, double* y) {
  static_assert(R == N || R == N + 1, "rows hold the states and at most one more");
  double m = 0.0;
  double total = 0.0;
  StepEndTail<E, N, R>(k, ysav, yscal, h, y, 0, total, m);
  return total == total ? m : total;
}

// The same four states at a time, for processors with AVX.
template <class E, int N, int R = N>
__attribute__((target("avx"))) double StepEndQuads(const double (&k)[6][R], const double* ysav,
                                                   const double* yscal, double h, double* y) {
  static_assert(R == N || R == N + 1, "rows hold the states and at most one more");
  typedef double Quad __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL,
                          0x7FFFFFFFFFFFFFFFLL};
  const Quad hh = {h, h, h, h};
  Quad largest = {0.0, 0.0, 0.0, 0.0};
  Quad sum = {0.0, 0.0, 0.0, 0.0};
  int i = 0;
  for (; i + 4 <= N; i += 4) {
    Quad ay = {0.0, 0.0, 0.0, 0.0};
    Quad ae = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 6; ++j) {
      const double c = E::c(j);
      const double dc = E::dc(j);
      const Quad kj = LoadQuad(&k[j][i]);
      ay += Quad{c, c, c, c} * kj;
      ae += Quad{dc, dc, dc, dc} * kj;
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
  StepEndTail<E, N, R>(k, ysav, yscal, h, y, i, total, m);
  return total == total ? m : total;
}

template <int N, int R = N>
inline double StepEnd(const double (&k)[6][R], const double* ysav, const double* yscal, double h,
                      double* y) {
  if (N >= 8 && kHaveAvx) return StepEndQuads<EndWeights, N, R>(k, ysav, yscal, h, y);
  return StepEndPairs<EndWeights, N, R>(k, ysav, yscal, h, y);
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
    const Pair n = LoadPairOfStores(&gnew[i]);
    any |= reinterpret_cast<Mask>(n * o < 0.0) |
           (reinterpret_cast<Mask>(o == 0.0) & reinterpret_cast<Mask>(n != 0.0));
  }
  bool crossed = (any[0] | any[1]) != 0;
  for (; i < N; ++i) crossed = crossed || gnew[i] * gold[i] < 0.0 || (gold[i] == 0.0 && gnew[i] != 0.0);
  return crossed;
}

// The error scale of a step: |y| + |h k1| + 1e-4 for every state, two at a
// time (the same doubles as state by state). With R = N + 1 the last state
// goes in a pair too; y and k1 then hold R entries, and so does yscal. k1
// was just stored one element at a time.
template <int N, int R = N>
inline void ErrorScales(const double* y, const double* k1, double h, double* yscal) {
  static_assert(R == N || R == N + 1, "rows hold the states and at most one more");
  typedef long long Mask __attribute__((vector_size(16)));
  const Mask magnitude = {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL};
  const Pair hh = Both(h);
  const Pair floor = Both(1e-4);
  int i = 0;
  for (; i + 2 <= R; i += 2) {
    const Pair a = reinterpret_cast<Pair>(reinterpret_cast<Mask>(LoadPair(&y[i])) & magnitude);
    const Pair b =
        reinterpret_cast<Pair>(reinterpret_cast<Mask>(hh * LoadPairOfStores(&k1[i])) & magnitude);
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
  bool landing = false;

  double ysav[nY];
  double ytemp[nY];
  // Stage rows with room for one more element where the states are odd in
  // number and the block has a variable beyond them (detail::WeightedSums).
  constexpr int nR = (nS % 2 != 0 && nY > nS) ? nS + 1 : nS;
  double k[6][nR];
  double yscal[nR];
  if constexpr (nR > nS) {
    for (auto& row : k) row[nS] = 0.0;
  }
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
      // The states now; the algebraic variables of y stay as they are
      // until the step's end (only ytemp is evaluated, only the states of y
      // are written), and are copied there, when the end-of-step evaluation
      // that wrote them one at a time has long reached the cache.
      std::memcpy(ysav, y, sizeof(double) * nS);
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

    detail::ErrorScales<nS, nR>(y, k[0], h, yscal);

    double errmax;
    for (;;) {
      // Every sum runs over the stages in order, state by state, as the
      // method defines it (detail::WeightedSums); false when the stage's
      // derivatives are undefined.
      const auto stage = [&](auto weights) {
        using W = decltype(weights);
        detail::WeightedSums<W, nS, nR>(k, ysav, h, ytemp);
        U::ComputeDerivatives(nV, t + cash_karp::kA[W::S] * h, ytemp, k[W::S]);
        return IsFinite(k[W::S][0]);
      };
      if (!(stage(detail::StageWeights<1>{}) && stage(detail::StageWeights<2>{}) &&
            stage(detail::StageWeights<3>{}) && stage(detail::StageWeights<4>{}) &&
            stage(detail::StageWeights<5>{}))) {
        ReportSimFailure(t, 1, "index-1 and derivative evaluation failure");
        return -1;
      }
      // y = ysav + h (c . k) and the largest scaled error |h (dc . k) /
      // yscal| (not a number when some is undefined).
      errmax = detail::StepEnd<nS, nR>(k, ysav, yscal, h, y);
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
        detail::CopyBlock<kHeld - nS>(y + nS, ysav + nS);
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
