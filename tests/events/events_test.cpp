// Event sides and signs, step interpolation, crossing location and the
// event iteration, exercised on small hand-made units.
#include "engine/events.h"

#include <iterator>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using engine::ClearLatch;
using engine::SimErrorLevel;
using engine::SimErrorMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Side and sign bookkeeping (one indicator per case unless stated).

struct Kind {
  int64_t risingOnly;
  int64_t relationIndex;
  int64_t plainSign;
};
constexpr Kind kRelation{0, 2, 0};  // drives x[2]
constexpr Kind kRising{1, 0, 0};
constexpr Kind kPlain{0, 0, 1};
constexpr Kind kPlainNegativeIndex{0, -1, 1};

struct SideCase {
  const char* what;
  Kind kind;
  double flag;  // x[2]
  double g;
  int64_t side;
};

TEST(EventSides, InitialSideFromIndicatorKindAndFlag) {
  const SideCase cases[] = {
      {"positive relation", kRelation, 0.0, 0.5, 1},
      {"negative relation", kRelation, 1.0, -0.5, 0},
      {"positive rising", kRising, 0.0, 2.0, 1},
      {"negative plain", kPlain, 0.0, -2.0, 0},
      {"zero plain", kPlain, 0.0, 0.0, 1},
      {"zero rising", kRising, 0.0, 0.0, 0},
      {"NaN plain", kPlain, 0.0, kNaN, 1},
      {"NaN rising", kRising, 0.0, kNaN, 0},
      {"minus zero plain", kPlain, 0.0, -0.0, 1},
      {"zero relation, flag 1", kRelation, 1.0, 0.0, 1},
      {"zero relation, flag 0", kRelation, 0.0, 0.0, 0},
      {"zero relation, flag 0.5", kRelation, 0.5, 0.0, 0},
      {"NaN relation, flag 1", kRelation, 1.0, kNaN, 1},
      {"minus zero relation, flag 1", kRelation, 1.0, -0.0, 1},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.what);
    const double x[3] = {0.0, 0.0, c.flag};
    int64_t e[5] = {7, 7, c.kind.risingOnly, c.kind.relationIndex, c.kind.plainSign};
    engine::InitEventSides(1, &c.g, x, static_cast<int>(std::size(x)), e);
    EXPECT_EQ(e[0], c.side);
    EXPECT_EQ(e[1], 7);  // memory is not touched
  }
}

TEST(EventSides, RowsAreStridedByIndicatorCount) {
  // Three indicators: relation on x[1] (flag 1, g = 0), rising (g = 0), plain (g < 0).
  const double x[2] = {0.0, 1.0};
  const double g[3] = {0.0, 0.0, -1.0};
  int64_t e[15] = {9, 9, 9, 5, 5, 5, 0, 1, 0, 1, 0, 0, 0, 0, 1};
  engine::InitEventSides(3, g, x, static_cast<int>(std::size(x)), e);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 0);
  EXPECT_EQ(e[2], 0);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(e[k], 5);
}

struct SignCase {
  const char* what;
  Kind kind;
  double flag;
  double g;
  int64_t sideBefore, memoryBefore;
  int64_t side, memory;
  int result;
};

TEST(EventSigns, EachKindOfIndicator) {
  const SignCase cases[] = {
      // Relation: memory follows the flag, the side follows the indicator with
      // hysteresis at zero.
      {"relation true, falls", kRelation, 1.0, -1.0, 1, 0, 0, 1, 1},
      {"relation true, stays", kRelation, 1.0, 1.0, 0, 0, 1, 1, 0},
      {"relation true, at zero", kRelation, 1.0, 0.0, 0, 0, 1, 1, 0},
      {"relation true, at minus zero", kRelation, 1.0, -0.0, 0, 0, 1, 1, 0},
      {"relation true, NaN indicator", kRelation, 1.0, kNaN, 0, 0, 1, 1, 0},
      {"relation false, rises", kRelation, 0.0, 1.0, 0, 1, 1, 0, 1},
      {"relation false, stays", kRelation, 0.0, -1.0, 1, 1, 0, 0, 0},
      {"relation false, at zero", kRelation, 0.0, 0.0, 1, 1, 0, 0, 0},
      {"flag 0.999999 counts false", kRelation, 0.999999, 0.5, 0, 1, 1, 0, 1},
      {"flag 2 counts false", kRelation, 2.0, -0.5, 1, 1, 0, 0, 0},
      {"flag NaN counts false", kRelation, kNaN, -1.0, 1, 1, 0, 0, 0},
      // Rising-only: a rise from an armed state is an event, a fall re-arms.
      {"rising armed, rises", kRising, 0.0, 1.0, 0, 0, 1, 0, 1},
      {"rising handled, falls", kRising, 0.0, -1.0, 1, 1, 0, 0, 0},
      {"rising handled, still up", kRising, 0.0, 1.0, 1, 1, 1, 1, 0},
      {"rising armed, still down", kRising, 0.0, -1.0, 0, 0, 0, 0, 0},
      {"rising armed, at zero", kRising, 0.0, 0.0, 0, 0, 0, 0, 0},
      {"rising handled, at zero", kRising, 0.0, 0.0, 1, 1, 1, 1, 0},
      // Plain sign: the side is the sign; negative reports a change.
      {"plain negative", kPlain, 0.0, -1.0, 1, 0, 0, 1, 1},
      {"plain positive", kPlain, 0.0, 1.0, 0, 0, 1, 1, 0},
      {"plain zero", kPlain, 0.0, 0.0, 0, 0, 1, 1, 0},
      {"plain, negative relation index", kPlainNegativeIndex, 0.0, -1.0, 1, 0, 0, 1, 1},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.what);
    const double x[3] = {0.0, 0.0, c.flag};
    int64_t e[5] = {c.sideBefore, c.memoryBefore, c.kind.risingOnly, c.kind.relationIndex,
                    c.kind.plainSign};
    EXPECT_EQ(engine::UpdateEventSigns(1, &c.g, x, static_cast<int>(std::size(x)), e), c.result);
    EXPECT_EQ(e[0], c.side);
    EXPECT_EQ(e[1], c.memory);
    EXPECT_EQ(e[2], c.kind.risingOnly);
    EXPECT_EQ(e[3], c.kind.relationIndex);
    EXPECT_EQ(e[4], c.kind.plainSign);
  }
}

TEST(EventSigns, RisingOnlyReArmsAfterAFall) {
  const double x[1] = {0.0};
  int64_t e[5] = {1, 1, 1, 0, 0};  // handled on a previous rise
  double g = -0.25;
  EXPECT_EQ(engine::UpdateEventSigns(1, &g, x, static_cast<int>(std::size(x)), e), 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 0);
  g = 0.25;
  EXPECT_EQ(engine::UpdateEventSigns(1, &g, x, static_cast<int>(std::size(x)), e), 1);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 0);  // side differs from memory: the handler is due
}

TEST(EventSigns, IndicatorOfNoKindStopsAtOnce) {
  // Indicator 0 plain (negative), indicator 1 of no kind, indicator 2 plain.
  const double x[1] = {0.0};
  const double g[3] = {-1.0, 1.0, -1.0};
  int64_t e[15] = {1, 1, 1,   // side
                   0, 0, 0,   // memory
                   0, 0, 0,   // risingOnly
                   0, 0, 0,   // relationIndex
                   1, 0, 1};  // plainSign
  EXPECT_EQ(engine::UpdateEventSigns(3, g, x, static_cast<int>(std::size(x)), e), -1);
  EXPECT_EQ(e[0], 0);  // processed
  EXPECT_EQ(e[3], 1);
  EXPECT_EQ(e[2], 1);  // left as it was
  EXPECT_EQ(e[5], 0);
}

TEST(EventSigns, AnyChangeCountsOnce) {
  // Two relation indicators on x[1], x[2]; only the second changes.
  const double x[3] = {0.0, 1.0, 0.0};
  const double g[2] = {3.0, 3.0};
  int64_t e[10] = {0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
  EXPECT_EQ(engine::UpdateEventSigns(2, g, x, static_cast<int>(std::size(x)), e), 1);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 1);
  EXPECT_EQ(e[2], 1);
  EXPECT_EQ(e[3], 0);
}

// ---------------------------------------------------------------------------
// A unit with two states, one algebraic variable, one input, one discrete
// variable, a termination code, two relation flags and one parameter:
//   block 0, 1 states      block 2 algebraic  block 3 input
//   block 4 discrete       block 5 code       block 6, 7 relation flags
//   block 8 parameter
// x: 0 time, 1..9 block, 10..11 derivatives, 12..19 pre, 20..21 indicators.
// The record carries what the engine reads (the algebraic block's kAlgFirst,
// kAlgLast only the interface layer reads).

struct Toy {
  static constexpr int nX = 22;
  static constexpr int nS = 2;
  static constexpr int nY = 9;
  static constexpr int nP = 1;
  static constexpr int nI = 2;
  static constexpr int nSignals = 0;
  static constexpr int kTermEntry = 5;
  static constexpr int kDiscreteFirst = 5;

  // Behaviour of the current test.
  static inline bool flipping = false;       // indicators always point away from the flag
  static inline bool derivativeNaN = false;  // first derivative undefined
  static inline bool algebraicNaN = false;   // the algebraic variable becomes undefined
  static inline double alwaysCode = 0.0;     // termination code set by the always-handler
  static inline double handlerCode = 0.0;    // termination code set by indicator handlers
  // Observations.
  static inline int handlerCalls[nI + 2];
  static inline int derivativeCalls = 0;
  static inline int reportedCode = 0;

  static void Reset() {
    flipping = derivativeNaN = algebraicNaN = false;
    alwaysCode = handlerCode = 0.0;
    for (int& c : handlerCalls) c = 0;
    derivativeCalls = 0;
    reportedCode = 0;
  }

  static void ComputeDerivatives(int n, double /*t*/, double* y, double* d) {
    EXPECT_EQ(n, nY - nP);
    ++derivativeCalls;
    d[0] = derivativeNaN ? kNaN : y[1];
    d[1] = -y[0] + y[8];
    y[2] = algebraicNaN ? kNaN : y[0] + y[3];
  }
  static void ComputeIndicators(double /*t*/, const double* y, const double* /*pre*/, double* ind) {
    for (int j = 0; j < nI; ++j) {
      ind[j] = flipping ? (y[6 + j] == 1.0 ? -1.0 : 1.0) : y[j] - 1.0;
    }
  }
  static int HandleEvent(int k, double /*t*/, double* y, const double* /*pre*/) {
    ++handlerCalls[k];
    if (k <= nI) {
      y[5 + k] = 1.0 - y[5 + k];
      if (handlerCode > 0.0) y[5] = handlerCode;
    } else {
      y[4] = y[6] + 2.0 * y[7];  // the discrete equation
      if (alwaysCode > 0.0) y[5] = alwaysCode;
    }
    return y[5] > 0.0 ? 1 : 0;
  }
  static void ReportTermination(double t, const double* /*y*/, int code) {
    reportedCode = code;
    char text[64];
    std::snprintf(text, sizeof(text), "assertion %d failed", code);
    engine::ReportSimFailure(t, 1, text);
  }
};

using ToyRegions = engine::Regions<Toy>;
static_assert(ToyRegions::kDeriv == 10 && ToyRegions::kPre == 12 && ToyRegions::kInd == 20);

// ---------------------------------------------------------------------------
// Step interpolation.

TEST(InterpolateStep, EndpointsOfTheStep) {
  const double t0 = 0.25, t1 = 0.75;
  const double y0[Toy::nY] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double y1[Toy::nY] = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
  const double dy0[Toy::nS] = {10, 20};
  const double dy1[Toy::nS] = {30, 40};
  double out[Toy::nY];

  engine::InterpolateStep<Toy>(t0, t0, t1, y0, y1, dy0, dy1, out);
  for (int k = 0; k < Toy::nY; ++k) EXPECT_DOUBLE_EQ(out[k], y0[k]) << "entry " << k;

  engine::InterpolateStep<Toy>(t1, t0, t1, y0, y1, dy0, dy1, out);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(out[k], y1[k]) << "entry " << k;
  for (int k = 4; k < Toy::nY; ++k) EXPECT_EQ(out[k], y0[k]) << "entry " << k;
}

TEST(InterpolateStep, ReproducesACubicAndInterpolatesLinearly) {
  // State 0 follows p(t) = 2t^3 - t^2 + 0.5t - 3, state 1 follows q(t) = -t^3 + 4t;
  // Hermite interpolation from both ends is exact for cubics.
  auto p = [](double t) { return 2 * t * t * t - t * t + 0.5 * t - 3; };
  auto dp = [](double t) { return 6 * t * t - 2 * t + 0.5; };
  auto q = [](double t) { return -t * t * t + 4 * t; };
  auto dq = [](double t) { return -3 * t * t + 4; };
  const double t0 = 1.0, t1 = 1.5;
  const double y0[Toy::nY] = {p(t0), q(t0), 10, 20, 30, 40, 50, 60, 70};
  const double y1[Toy::nY] = {p(t1), q(t1), 14, 12, 31, 41, 51, 61, 71};
  const double dy0[Toy::nS] = {dp(t0), dq(t0)};
  const double dy1[Toy::nS] = {dp(t1), dq(t1)};
  const double times[] = {1.1, 1.25, 1.4};
  for (double t : times) {
    SCOPED_TRACE(t);
    double out[Toy::nY];
    engine::InterpolateStep<Toy>(t, t0, t1, y0, y1, dy0, dy1, out);
    EXPECT_NEAR(out[0], p(t), 1e-13);
    EXPECT_NEAR(out[1], q(t), 1e-13);
    const double s = (t - t0) / (t1 - t0);
    EXPECT_NEAR(out[2], 10 + 4 * s, 1e-13);
    EXPECT_NEAR(out[3], 20 - 8 * s, 1e-13);
    for (int k = 4; k < Toy::nY; ++k) EXPECT_EQ(out[k], y0[k]) << "entry " << k;
  }
}

// ---------------------------------------------------------------------------
// Event location on a one-state unit: block 0 state, 1 algebraic, 2 discrete.

struct Track {
  static constexpr int nX = 9;
  static constexpr int nS = 1;
  static constexpr int nY = 3;
  static constexpr int nP = 0;
  static constexpr int nI = 1;
  static constexpr int nSignals = 0;
  // Read by the integrator's event handling, which these tests do not run.
  [[maybe_unused]] static constexpr int kTermEntry = -1;
  static constexpr int kDiscreteFirst = 3;

  enum Indicator { kTimeRising, kTimeFalling, kState, kUndefinedInside };
  static inline Indicator indicator = kTimeRising;
  static inline double root = 0.0;
  static inline bool derivativeNaN = false;
  static inline int derivativeCalls = 0;

  static void ComputeDerivatives(int /*n*/, double /*t*/, double* y, double* d) {
    ++derivativeCalls;
    d[0] = derivativeNaN ? kNaN : 1.0;
    y[1] = 2.0 * y[0];
  }
  static void ComputeIndicators(double t, const double* y, const double* /*pre*/, double* ind) {
    switch (indicator) {
      case kTimeRising:
        ind[0] = t - root;
        break;
      case kTimeFalling:
        ind[0] = root - t;
        break;
      case kState:
        ind[0] = y[0] - root;
        break;
      default:
        ind[0] = kNaN;
        break;  // kUndefinedInside
    }
  }
};

class LocateEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLatch();
    Track::derivativeNaN = false;
    Track::derivativeCalls = 0;
  }
  double Locate(double t0, double t1, const double* y0, const double* y1, const double* dy0,
                const double* dy1, double g0, double g1) {
    return engine::LocateEvent<Track>(t0, t1, y0, y1, dy0, dy1, g0, g1, 0, work, ind, deriv);
  }
  double work[Track::nY] = {};
  double ind[Track::nI] = {};
  double deriv[Track::nS] = {};
};

TEST_F(LocateEventTest, LinearIndicatorEndsJustPastTheRoot) {
  struct Case {
    const char* what;
    Track::Indicator indicator;
    double root;
    double t0, t1;
    double y0, y1, dy0, dy1;  // state data over the step
    double crossing;          // time at which the indicator passes zero
  };
  const Case cases[] = {
      {"rising in time", Track::kTimeRising, 0.3, 0.0, 1.0, 0, 0, 0, 0, 0.3},
      {"falling in time", Track::kTimeFalling, 2.6, 2.5, 2.75, 0, 0, 0, 0, 2.6},
      // The state is t over [0, 1]: the interpolant is exact.
      {"state linear in time", Track::kState, 0.3, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.3},
      // The state is t^3 over [0, 1] and crosses 0.125 at t = 0.5; the locator
      // must interpolate over the whole step, whatever the bracket.
      {"cubic state", Track::kState, 0.125, 0.0, 1.0, 0.0, 1.0, 0.0, 3.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLatch();
    Track::indicator = c.indicator;
    Track::root = c.root;
    const double y0[3] = {c.y0, 0, 7}, y1[3] = {c.y1, 0, 8};
    double g0 = 0.0, g1 = 0.0;
    double start[3] = {c.y0, 0, 7}, end[3] = {c.y1, 0, 8};
    Track::ComputeIndicators(c.t0, start, start, &g0);
    Track::ComputeIndicators(c.t1, end, end, &g1);
    const double b = Locate(c.t0, c.t1, y0, y1, &c.dy0, &c.dy1, g0, g1);
    // The final bracket is narrower than 4.00001 * w * 4.4e-16 * |b| (w is 1
    // or 2 here); allow as much again for rounding in the indicator.
    EXPECT_GE(b, c.crossing);
    EXPECT_LE(b - c.crossing, 16 * 4.4e-16 * c.crossing);
    // b stands on the new side.
    double atB[3];
    engine::InterpolateStep<Track>(b, c.t0, c.t1, y0, y1, &c.dy0, &c.dy1, atB);
    double gb = 0.0;
    Track::ComputeIndicators(b, atB, atB, &gb);
    EXPECT_LT(gb * g0, 0.0);
    EXPECT_EQ(SimErrorLevel, 0);
  }
}

TEST_F(LocateEventTest, IndicatorStartingAtZeroReturnsTheStepEnd) {
  // g0 = 0: the bracket never moves and w doubles each pass; the test
  // 4.00001 * 2^k * 4.4e-16 * 1 > 0.001 first holds for k = 40.
  Track::indicator = Track::kTimeRising;
  Track::root = 0.999;
  const double t0 = 0.999, t1 = 1.0;
  const double y0[3] = {0, 0, 0}, y1[3] = {0, 0, 0}, dy[1] = {0};
  const double b = Locate(t0, t1, y0, y1, dy, dy, 0.0, 1.0);
  EXPECT_EQ(b, t1);
  EXPECT_EQ(Track::derivativeCalls, 40);
  EXPECT_EQ(SimErrorLevel, 0);
}

TEST_F(LocateEventTest, DerivativeFailureIsLatchedAsTermination) {
  Track::indicator = Track::kTimeRising;
  Track::root = 0.5;
  Track::derivativeNaN = true;
  const double y0[3] = {0, 0, 0}, y1[3] = {0, 0, 0}, dy[1] = {0};
  const double b = Locate(0.25, 1.0, y0, y1, dy, dy, -0.25, 0.5);
  EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(Track::derivativeCalls, 1);
  EXPECT_EQ(SimErrorLevel, 2);
  EXPECT_STREQ(SimErrorMessage,
               "Simulation terminated at t=2.5000000000000000e-01: index-1 and derivative "
               "evaluation failure\n");
}

TEST_F(LocateEventTest, NoConvergenceAfterHundredPasses) {
  // An indicator undefined inside the step never lets the bracket converge.
  Track::indicator = Track::kUndefinedInside;
  const double y0[3] = {0, 0, 0}, y1[3] = {0, 0, 0}, dy[1] = {0};
  const double b = Locate(0.5, 1.0, y0, y1, dy, dy, -1.0, 1.0);
  EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(Track::derivativeCalls, 100);
  EXPECT_EQ(SimErrorLevel, 2);
  EXPECT_STREQ(SimErrorMessage,
               "Simulation terminated at t=5.0000000000000000e-01: event "
               "detection error\n");
}

// ---------------------------------------------------------------------------
// The event iteration.

class RunEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLatch();
    Toy::Reset();
    x[0] = 1.25;
    y()[0] = 2.0;   // indicator 0 = +1
    y()[1] = 0.5;   // indicator 1 = -0.5
    y()[3] = 0.25;  // input
    y()[2] = y()[0] + y()[3];
    y()[8] = 3.0;            // parameter
    e[3 * Toy::nI + 0] = 7;  // relation flags x[7], x[8]
    e[3 * Toy::nI + 1] = 8;
  }
  double* y() { return x + 1; }
  int64_t* side() { return e; }
  int64_t* memory() { return e + Toy::nI; }
  // Flags, discrete variable and sides consistent with the indicators.
  void Settle() {
    y()[6] = 1.0;
    y()[7] = 0.0;
    y()[4] = 1.0;
    InitSides();
  }
  // Flag 0 false although indicator 0 is positive: one event is due.
  void Pending() {
    y()[6] = 0.0;
    y()[7] = 0.0;
    y()[4] = 0.0;
    InitSides();
  }
  void InitSides() {
    double g[Toy::nI];
    Toy::ComputeIndicators(x[0], y(), y(), g);
    engine::InitEventSides(Toy::nI, g, x, static_cast<int>(std::size(x)), e);
  }
  int Run(int mode) { return engine::RunEvents<Toy>(x, e, mode, Toy::kTermEntry, 100); }
  void ExpectPreEqualsVariables() {
    for (int k = 0; k < ToyRegions::nV; ++k) EXPECT_EQ(x[ToyRegions::kPre + k], y()[k]) << k;
  }

  double x[Toy::nX] = {};
  int64_t e[ToyRegions::nE] = {};
};

TEST_F(RunEventsTest, ModeZeroWithoutChangeReturnsAtOnce) {
  Settle();
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 0);
  EXPECT_EQ(Toy::derivativeCalls, 0);
  ExpectPreEqualsVariables();
  EXPECT_EQ(x[ToyRegions::kInd + 0], 1.0);
  EXPECT_EQ(x[ToyRegions::kInd + 1], -0.5);
  EXPECT_EQ(SimErrorLevel, 0);
}

TEST_F(RunEventsTest, ModeTwoRunsTheAlwaysHandlerOnce) {
  Settle();
  EXPECT_EQ(Run(2), 0);
  EXPECT_EQ(Toy::handlerCalls[1] + Toy::handlerCalls[2], 0);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 1);
  EXPECT_EQ(Toy::derivativeCalls, 0);
}

TEST_F(RunEventsTest, SingleEventSettlesInTwoPasses) {
  Pending();
  EXPECT_EQ(side()[0], 1);
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Toy::handlerCalls[1], 1);
  EXPECT_EQ(Toy::handlerCalls[2], 0);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 2);
  EXPECT_EQ(Toy::derivativeCalls, 1);
  EXPECT_EQ(y()[6], 1.0);  // relation toggled
  EXPECT_EQ(y()[4], 1.0);  // discrete equation re-evaluated
  EXPECT_EQ(side()[0], 1);
  EXPECT_EQ(memory()[0], 1);
  EXPECT_EQ(side()[1], 0);
  EXPECT_EQ(memory()[1], 0);
  // Derivative block of x written from the settled variables.
  EXPECT_EQ(x[ToyRegions::kDeriv + 0], 0.5);
  EXPECT_EQ(x[ToyRegions::kDeriv + 1], 1.0);
  ExpectPreEqualsVariables();
  EXPECT_EQ(SimErrorLevel, 0);
}

TEST_F(RunEventsTest, RisingOnlyHandlerRunsOncePerRise) {
  Settle();
  e[2 * Toy::nI + 1] = 1;  // indicator 1 becomes rising-only
  e[3 * Toy::nI + 1] = 0;
  InitSides();  // indicator 1 = -0.5: armed
  EXPECT_EQ(side()[1], 0);
  y()[1] = 1.5;  // now above zero
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Toy::handlerCalls[1], 0);
  EXPECT_EQ(Toy::handlerCalls[2], 1);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 2);
  EXPECT_EQ(side()[1], 1);
  EXPECT_EQ(memory()[1], 1);
  EXPECT_EQ(y()[4], 3.0);  // both flags set: 1 + 2 * 1
}

TEST_F(RunEventsTest, HandlersThatFlipForeverHitThePassLimit) {
  Pending();
  Toy::flipping = true;
  InitSides();
  EXPECT_EQ(Run(0), -1);
  EXPECT_EQ(Toy::handlerCalls[1], 101);
  EXPECT_EQ(Toy::handlerCalls[2], 101);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 101);
  EXPECT_EQ(Toy::derivativeCalls, 100);
  EXPECT_EQ(SimErrorLevel, 1);
  EXPECT_STREQ(SimErrorMessage, "maximum number of event iterations reached (100) at t=1.250000");
}

TEST_F(RunEventsTest, FailuresDuringTheIteration) {
  struct Case {
    const char* what;
    bool derivativeNaN, algebraicNaN;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"derivative failure", true, false, -2,
       "index-1 and derivative evaluation failure on event at t=1.250000"},
      {"undefined variable", false, true, -4,
       "undefined value encountered during execution of RunEvents at t=1.250000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Pending();
    Toy::derivativeNaN = c.derivativeNaN;
    Toy::algebraicNaN = c.algebraicNaN;
    EXPECT_EQ(Run(0), c.result);
    EXPECT_EQ(Toy::derivativeCalls, 1);
    EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 1);
    EXPECT_EQ(SimErrorLevel, 1);
    EXPECT_STREQ(SimErrorMessage, c.message);
  }
}

TEST_F(RunEventsTest, UndefinedVariablesOnEntry) {
  struct Case {
    const char* what;
    int entry;
    double value;
    int result;
  };
  const Case cases[] = {
      {"NaN algebraic", 2, kNaN, -3},
      {"infinite state", 0, -kInf, -3},
      {"infinite relation flag (last variable)", 7, kInf, -3},
      {"NaN parameter is not checked", 8, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Settle();
    y()[c.entry] = c.value;
    EXPECT_EQ(Run(0), c.result);
    EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 0);
    if (c.result == -3) {
      EXPECT_EQ(SimErrorLevel, 1);
      EXPECT_STREQ(SimErrorMessage,
                   "undefined value encountered on entry into RunEvents at t=1.250000");
    } else {
      EXPECT_EQ(SimErrorLevel, 0);
    }
  }
}

TEST_F(RunEventsTest, IndicatorOfNoKind) {
  Settle();
  e[3 * Toy::nI + 1] = 0;  // indicator 1 loses its relation and has no other kind
  EXPECT_EQ(Run(2), -5);
  EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], 0);
  EXPECT_EQ(SimErrorLevel, 1);
  EXPECT_STREQ(SimErrorMessage, "internal error: bad event at t=1.250000");
}

TEST_F(RunEventsTest, TerminationCodeIsTruncatedAndReported) {
  struct Case {
    const char* what;
    bool pending;
    int mode;
    double alwaysCode, handlerCode;
    int alwaysCalls;
  };
  const Case cases[] = {
      {"always-handler", false, 2, 2.7, 0.0, 1},
      {"indicator handler", true, 0, 0.0, 2.7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.pending) {
      Pending();
    } else {
      Settle();
    }
    Toy::alwaysCode = c.alwaysCode;
    Toy::handlerCode = c.handlerCode;
    EXPECT_EQ(Run(c.mode), 2);
    EXPECT_EQ(Toy::reportedCode, 2);
    EXPECT_EQ(Toy::handlerCalls[Toy::nI + 1], c.alwaysCalls);
    EXPECT_EQ(Toy::derivativeCalls, 0);
    EXPECT_EQ(SimErrorLevel, 2);
    EXPECT_STREQ(SimErrorMessage,
                 "Simulation terminated at t=1.2500000000000000e+00: assertion 2 failed\n");
    if (c.pending) {
      EXPECT_EQ(memory()[0], 0);  // the interrupted handler's side was not taken over
    }
  }
}

TEST_F(RunEventsTest, MessageOnlyWhenNoErrorIsLatched) {
  struct Case {
    int level;
    bool written;
  };
  const Case cases[] = {{-1, true}, {0, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetUp();
    Settle();
    SimErrorLevel = c.level;
    std::snprintf(SimErrorMessage, engine::kSimMessageCapacity, "earlier text");
    y()[2] = kNaN;
    EXPECT_EQ(Run(0), -3);
    if (c.written) {
      EXPECT_EQ(SimErrorLevel, 1);
      EXPECT_STREQ(SimErrorMessage,
                   "undefined value encountered on entry into RunEvents at t=1.250000");
    } else {
      EXPECT_EQ(SimErrorLevel, c.level);
      EXPECT_STREQ(SimErrorMessage, "earlier text");
    }
  }
}

}  // namespace

namespace {

// A relation index that names no entry of x (a master can write the event
// vector) is never read: it makes an indicator of no kind.
TEST(EventSides, RelationIndexOutsideXIsNeverRead) {
  const double x[2] = {0.0, 1.0};
  for (int64_t relation : {int64_t{2}, int64_t{1} << 40}) {
    int64_t e[5] = {1, 1, 0, relation, 0};
    const double g = 1.0;
    EXPECT_EQ(engine::UpdateEventSigns(1, &g, x, 2, e), -1) << relation;
    const double zero = 0.0;
    engine::InitEventSides(1, &zero, x, 2, e);
    EXPECT_EQ(e[0], 0) << relation;
  }
}

}  // namespace
