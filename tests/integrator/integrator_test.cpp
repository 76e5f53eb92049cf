// The adaptive Cash-Karp integrator on small hand-made units: accuracy
// against closed forms, the landing and step-size memory rules, its failure
// texts, and the event check inside accepted steps.
#include "engine/integrator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using engine::Integrate;
using engine::SimErrorLevel;
using engine::SimErrorMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two states: y[0] lags the input y[3] with time constant 0.01 s, y[1]
// integrates it (exact for any Runge-Kutta method); y[2] = 2 y[0] is
// algebraic. The records here carry what the engine reads (the algebraic
// block's kAlgFirst, kAlgLast only the interface layer reads).
struct Lag {
  static constexpr int nX = 11, nS = 2, nY = 4, nP = 0, nI = 0, nSignals = 0;
  // Read by the integrator's event handling, which a unit without indicators never reaches.
  [[maybe_unused]] static constexpr int kTermEntry = -1;
  static constexpr int kDiscreteFirst = 5;
  static inline long calls = 0;
  static inline bool poisonSecond = false;
  static inline bool poisonFirst = false;
  static void ComputeDerivatives(int, double, double* y, double* d) {
    ++calls;
    d[0] = poisonFirst ? kNaN : -100.0 * (y[0] - y[3]);
    d[1] = poisonSecond ? kNaN : y[3];
    y[2] = 2.0 * y[0];
  }
};

class IntegratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ClearLatch();
    Lag::calls = 0;
    Lag::poisonFirst = Lag::poisonSecond = false;
    x.fill(0.0);
    x[4] = 2.0;  // input
  }
  int run(double tout, double& h) { return Integrate<Lag>(x.data(), nullptr, tout, 0.001, h); }
  std::array<double, Lag::nX> x{};
};

TEST_F(IntegratorTest, FollowsTheClosedFormAndWritesTheAlgebraicVariables) {
  double h = 1e-4;
  for (int k = 1; k <= 20; ++k) {
    const double tout = 0.005 * k;
    ASSERT_EQ(run(tout, h), 1);
    EXPECT_GE(x[0], tout);
    EXPECT_LE(x[0] - tout, 1e-15);
    EXPECT_NEAR(x[1], 2.0 * (1.0 - std::exp(-100.0 * x[0])), 2e-3 * 2.0);
    EXPECT_NEAR(x[2], 2.0 * x[0] * 2.0 / 2.0, 1e-12);  // y[1] = u t, exact
    EXPECT_EQ(x[3], 2.0 * x[1]);                        // from the final evaluation
  }
  EXPECT_GT(h, 1e-4);  // the memory grew from the first trial step
}

TEST_F(IntegratorTest, ZeroLengthTargetTakesOneEmptyStepAndKeepsTheMemory) {
  x[1] = 0.7;
  double h = 0.01;
  EXPECT_EQ(run(0.0, h), 1);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.7);
  EXPECT_EQ(h, 0.01);
}

// A memory of 0 makes no progress: the first accepted step has length 0 and
// proposes 2 * 0, and the call fails at once, not after the step limit of
// its interval (here a billion steps).
TEST_F(IntegratorTest, ZeroMemoryMakesNoProgress) {
  double h = 0.0;
  EXPECT_EQ(run(1000.0, h), -1);
  EXPECT_EQ(Lag::calls, 6);  // one trial step
  EXPECT_EQ(SimErrorLevel, 2);
  EXPECT_STREQ(SimErrorMessage,
               "Simulation terminated at t=0.0000000000000000e+00: too many steps in integrate\n");
  EXPECT_EQ(x[0], 0.0);
}

// The limit on accepted steps grows with the interval of the call: 10000
// per 0.01 s, never fewer than 10000.
TEST(StepLimit, IsProportionalToTheIntervalWithAFloor) {
  struct Case {
    double span;
    int64_t limit;
  };
  for (const Case k : {Case{0.0, 10000}, Case{1e-3, 10000}, Case{0.01, 10000}, Case{0.25, 250000},
                       Case{1.0, 1000000}, Case{10.0, 10000000}, Case{1e300, INT64_MAX}}) {
    EXPECT_EQ(engine::StepLimit(k.span), k.limit) << k.span;
  }
}

// A lag of time constant 1e-12 s holds the explicit method at steps of a few
// picoseconds: any interval of a microsecond or more is stuck. It fails
// with "too many steps in integrate" after exactly the interval's step
// limit of accepted steps, so its work grows with the interval.
struct Stuck {
  static constexpr int nX = 6, nS = 1, nY = 2, nP = 0, nI = 0, nSignals = 0;
  [[maybe_unused]] static constexpr int kTermEntry = -1;  // as in Lag
  static constexpr int kDiscreteFirst = 3;
  static inline long accepted = 0;
  static void ComputeDerivatives(int, double, double* y, double* d) { d[0] = -1e12 * (y[0] - 1.0); }
  static void CountStep(bool ok) { accepted += ok; }
};

TEST(StepLimit, AStuckIntegrationFailsAfterTheLimitOfItsInterval) {
  for (double span : {0.001, 0.01, 0.05}) {
    engine::ClearLatch();
    Stuck::accepted = 0;
    std::array<double, Stuck::nX> x{};
    double h = span / 100.0;
    EXPECT_EQ(Integrate<Stuck>(x.data(), nullptr, span, 0.001, h), -1) << span;
    EXPECT_NE(std::string(SimErrorMessage).find(": too many steps in integrate\n"), std::string::npos)
        << SimErrorMessage;
    EXPECT_EQ(Stuck::accepted, engine::StepLimit(span)) << span;
    EXPECT_LT(x[0], 1e-6);
  }
}

// A call over an interval that needs far more than 10000 steps (the lag's
// stability bound holds the step near 0.03 s) completes, and its exact
// state y[1] = u t stays exact.
TEST_F(IntegratorTest, LongCallsAreNotCutShort) {
  double h = 1e-3;
  ASSERT_EQ(run(1000.0, h), 1) << SimErrorMessage;
  EXPECT_EQ(x[0], 1000.0);
  EXPECT_GT(Lag::calls / 6, 20000);
  EXPECT_NEAR(x[1], 2.0, 2e-3 * 2.0);
  EXPECT_NEAR(x[2], 2000.0, 1e-9);
}

TEST_F(IntegratorTest, OvershootingMemoryLandsOnTheTargetAndIsNotStored) {
  double h = 1.0;  // far beyond the target: every step of this call lands
  ASSERT_EQ(run(1e-6, h), 1);
  EXPECT_GE(x[0], 1e-6);
  EXPECT_EQ(h, 1.0);
  // A memory just short of the target is stretched over the rest; that step
  // does propose a new memory.
  x[0] = 0.0;
  double h2 = 0.01 * (1.0 - 1e-5);
  ASSERT_EQ(run(0.01, h2), 1);
  EXPECT_GE(x[0], 0.01);
  EXPECT_NE(h2, 0.01 * (1.0 - 1e-5));
}

TEST_F(IntegratorTest, LeavesTheDerivativeBlockOfXAlone) {
  x[5] = 123.0;
  x[6] = -4.0;
  double h = 1e-3;
  ASSERT_EQ(run(0.02, h), 1);
  EXPECT_EQ(x[5], 123.0);
  EXPECT_EQ(x[6], -4.0);
}

TEST_F(IntegratorTest, FailuresLatchTheirTexts) {
  struct Case {
    const char* what;
    double t0, tout, h;
    bool poisonFirst, poisonSecond;
    const char* text;
  };
  const Case cases[] = {
      {"target behind", 0.5, 0.4, 0.01, false, false, "backward integration is not supported"},
      {"negative memory", 0.0, 0.1, -1.0, false, false, "backward integration is not supported"},
      {"first derivative undefined", 0.0, 0.1, 0.01, true, false,
       "index-1 and derivative evaluation failure"},
      {"other derivative undefined", 0.0, 0.1, 0.01, false, true, "stepsize underflow in integrate"},
      {"time undefined", kNaN, 0.1, 0.01, false, false, "time or step size not finite in integrate"},
      {"target undefined", 0.0, kNaN, 0.01, false, false,
       "time or step size not finite in integrate"},
      {"target infinite", 0.0, kInf, 0.01, false, false,
       "time or step size not finite in integrate"},
      {"memory undefined", 0.0, 0.1, kNaN, false, false,
       "time or step size not finite in integrate"},
      {"memory infinite", 0.0, 0.1, kInf, false, false,
       "time or step size not finite in integrate"},
      {"interval overflows", -1e308, 1e308, 0.01, false, false,
       "time or step size not finite in integrate"},
  };
  for (const Case& k : cases) {
    SetUp();
    x[0] = k.t0;
    Lag::poisonFirst = k.poisonFirst;
    Lag::poisonSecond = k.poisonSecond;
    double h = k.h;
    EXPECT_EQ(run(k.tout, h), -1) << k.what;
    EXPECT_EQ(SimErrorLevel, 2) << k.what;
    const std::string msg = SimErrorMessage;
    EXPECT_EQ(msg.rfind("Simulation terminated at t=", 0), 0u) << msg;
    EXPECT_NE(msg.find(std::string(": ") + k.text + "\n"), std::string::npos) << k.what << ": " << msg;
  }
}

// A ramp y[0] = t (y[1] a copy of time for the handler) with two relation
// indicators: y[0] - 0.3 (flag y[4]) and y[0] - 0.55 (flag y[5]).
struct Ramp {
  static constexpr int nX = 1 + 6 + 1 + 6 + 2, nS = 1, nY = 6, nP = 0, nI = 2, nSignals = 0;
  static constexpr int kTermEntry = -1, kDiscreteFirst = 5;
  static inline std::vector<std::pair<int, double>> handled;
  static inline bool timeBased = false;  // indicators of t instead of y[0]
  static void ComputeDerivatives(int, double, double* y, double* d) {
    d[0] = 1.0;
    y[1] = y[0];
  }
  static void ComputeIndicators(double t, const double* y, const double*, double* g) {
    const double s = timeBased ? t : y[0];
    g[0] = s - 0.3;
    g[1] = s - 0.55;
  }
  static int HandleEvent(int k, double t, double* y, const double*) {
    if (k <= nI) {
      y[3 + k] = 1.0 - y[3 + k];
      handled.emplace_back(k, t);
    }
    return 0;
  }
  static void ReportTermination(double, const double*, int) {}
};

TEST(IntegratorEvents, CrossingsAreLocatedAndHandledInsideTheStep) {
  engine::ClearLatch();
  Ramp::handled.clear();
  std::array<double, Ramp::nX> x{};
  std::array<int64_t, 10> e{};
  for (int i = 0; i < 2; ++i) e[3 * 2 + i] = 5 + i;  // relation flags x[5], x[6]
  double h = 0.05;
  ASSERT_EQ(Integrate<Ramp>(x.data(), e.data(), 1.0, 0.001, h), 1);
  ASSERT_EQ(Ramp::handled.size(), 2u);
  EXPECT_EQ(Ramp::handled[0].first, 1);
  EXPECT_EQ(Ramp::handled[1].first, 2);
  // The located time stands just past the root, within the locator's
  // convergence tolerance.
  EXPECT_GE(Ramp::handled[0].second, 0.3);
  EXPECT_LE(Ramp::handled[0].second - 0.3, 1e-12);
  EXPECT_GE(Ramp::handled[1].second, 0.55);
  EXPECT_LE(Ramp::handled[1].second - 0.55, 1e-12);
  EXPECT_EQ(x[5], 1.0);
  EXPECT_EQ(x[6], 1.0);
  EXPECT_GE(x[0], 1.0);
  EXPECT_NEAR(x[1], x[0], 1e-12);
}

// An indicator exactly at zero at the end of a step is no crossing of that
// step; leaving zero in the next step is one, located at that step's end.
TEST(IntegratorEvents, AnIndicatorEndingAStepAtZeroCountsInTheNextStep) {
  engine::ClearLatch();
  Ramp::handled.clear();
  Ramp::timeBased = true;
  std::array<double, Ramp::nX> x{};
  std::array<int64_t, 10> e{};
  for (int i = 0; i < 2; ++i) e[3 * 2 + i] = 5 + i;
  double h = 0.5;  // lands exactly on t = 0.3, the first root
  ASSERT_EQ(Integrate<Ramp>(x.data(), e.data(), 0.3, 0.001, h), 1);
  EXPECT_EQ(x[0], 0.3);
  EXPECT_TRUE(Ramp::handled.empty());
  EXPECT_EQ(x[5], 0.0);
  double h2 = 0.05;
  ASSERT_EQ(Integrate<Ramp>(x.data(), e.data(), 0.4, 0.001, h2), 1);
  ASSERT_EQ(Ramp::handled.size(), 1u);
  EXPECT_EQ(Ramp::handled[0].first, 1);
  EXPECT_EQ(Ramp::handled[0].second, 0.3 + 0.05);  // the end of the step that left zero
  EXPECT_EQ(x[5], 1.0);
  Ramp::timeBased = false;
}

// Indicators that never cross, every evaluation recorded: the end-of-step
// evaluation of an accepted step is the next step's first stage and the
// call's final one, so no point (t, y) is evaluated twice in a row, and the
// algebraic variable still belongs to the final state.
struct QuietRamp : Ramp {
  static inline std::vector<std::pair<double, double>> points;
  static inline long accepted = 0;
  static inline long trials = 0;
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    points.emplace_back(t, y[0]);
    Ramp::ComputeDerivatives(n, t, y, d);
    d[0] = 1.0 + t;
  }
  static void ComputeIndicators(double, const double* y, const double*, double* g) {
    g[0] = y[0] + 10.0;
    g[1] = y[0] + 20.0;
  }
  static void CountStep(bool ok) {
    ++trials;
    accepted += ok ? 1 : 0;
  }
};

TEST(IntegratorEvents, EndOfStepEvaluationStartsTheNextStep) {
  engine::ClearLatch();
  QuietRamp::points.clear();
  QuietRamp::accepted = 0;
  QuietRamp::trials = 0;
  std::array<double, Ramp::nX> x{};
  std::array<int64_t, 10> e{};
  for (int i = 0; i < 2; ++i) e[3 * 2 + i] = 5 + i;
  double h = 0.01;
  ASSERT_EQ(Integrate<QuietRamp>(x.data(), e.data(), 1.0, 1e-6, h), 1);
  EXPECT_NEAR(x[1], 1.5, 1e-12);
  EXPECT_EQ(x[2], x[1]) << "algebraic variable of the final state";
  const auto& p = QuietRamp::points;
  ASSERT_GT(QuietRamp::accepted, 3);
  // One first stage, then five stages per trial and one end-of-step
  // evaluation per accepted step.
  for (std::size_t k = 1; k < p.size(); ++k) {
    EXPECT_FALSE(p[k].first == p[k - 1].first && p[k].second == p[k - 1].second)
        << "evaluation " << k << " repeats (" << p[k].first << ", " << p[k].second << ")";
  }
  EXPECT_EQ(static_cast<long>(p.size()), 1 + 5 * QuietRamp::trials + QuietRamp::accepted);
  EXPECT_EQ(p.back().first, x[0]);
}

}  // namespace

namespace {

// Weights chosen at run time, in the form the stage sums and the step's end
// take the method's constants.
template <int s>
struct TestWeights {
  static constexpr int S = s;
  static inline double v[6];
  static double w(int j) { return v[j]; }
};

struct TestEndWeights {
  static inline double cv[6];
  static inline double dcv[6];
  static double c(int j) { return cv[j]; }
  static double dc(int j) { return dcv[j]; }
};

// The stage sums two and four states at a time against the scalar sums of
// the method, bit for bit, with signed zeros, infinities, NaN, subnormals
// and values of every magnitude among the stages; for R = N + 1 also with
// rows that carry one element beyond the states (0 in the stage rows, any
// value in the base), where nothing may be stored beyond the states.
template <int S, int N, int R = N>
void CheckWeightedSums(std::mt19937_64& rng) {
  using W = TestWeights<S>;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double special[] = {0.0, -0.0, kInf, -kInf, kNaN, 4.9e-324, -2.2e-308, 1e300, -1e-300};
  double k[6][R];
  double base[R];
  for (int trial = 0; trial < 200; ++trial) {
    for (int j = 0; j < 6; ++j) {
      W::v[j] = unit(rng) * std::pow(10.0, 4.0 * unit(rng));
      for (int i = 0; i < N; ++i) {
        k[j][i] = trial % 5 == 0 && (i + j) % 3 == 0 ? special[(i + j + trial) % 9]
                                                     : unit(rng) * std::pow(10.0, 30.0 * unit(rng));
      }
      for (int i = N; i < R; ++i) k[j][i] = 0.0;
    }
    for (int i = 0; i < R; ++i) base[i] = trial % 7 == 0 ? special[i % 9] : unit(rng) * 1e3;
    if (R > N) base[N] = special[trial % 9];
    const double h = std::pow(10.0, -6.0 * (unit(rng) + 1.0));
    for (const double* b : {static_cast<const double*>(base), static_cast<const double*>(nullptr)}) {
      double expected[N];
      for (int i = 0; i < N; ++i) {
        double acc = 0.0;
        for (int j = 0; j < S; ++j) acc += W::v[j] * k[j][i];
        expected[i] = b == nullptr ? acc : b[i] + h * acc;
      }
      for (int way = 0; way < 2; ++way) {
        if (way == 1 && !engine::kHaveAvx) continue;
        double out[R + 1];
        for (double& o : out) o = 12345.0;
        if (way == 0) {
          engine::detail::WeightedSumsPairs<W, N, R>(k, b, h, out);
        } else {
          engine::detail::WeightedSumsQuads<W, N, R>(k, b, h, out);
        }
        for (int i = 0; i < N; ++i)
          ASSERT_EQ(std::memcmp(&out[i], &expected[i], sizeof(double)), 0)
              << "way " << way << ", S " << S << " N " << N << " R " << R << " state " << i;
        for (int i = N; i <= R; ++i)
          ASSERT_EQ(out[i], 12345.0) << "way " << way << ", S " << S << " N " << N << " R " << R;
      }
    }
  }
}

template <int N, int R = N>
void CheckAllStageCounts(std::mt19937_64& rng) {
  CheckWeightedSums<1, N, R>(rng);
  CheckWeightedSums<2, N, R>(rng);
  CheckWeightedSums<3, N, R>(rng);
  CheckWeightedSums<4, N, R>(rng);
  CheckWeightedSums<5, N, R>(rng);
  CheckWeightedSums<6, N, R>(rng);
}

TEST(StageSums, SeveralStatesAtATimeGiveTheScalarSums) {
  std::mt19937_64 rng(99);
  CheckAllStageCounts<1>(rng);
  CheckAllStageCounts<2>(rng);
  CheckAllStageCounts<5>(rng);
  CheckAllStageCounts<7>(rng);
  CheckAllStageCounts<18>(rng);
  CheckAllStageCounts<1, 2>(rng);
  CheckAllStageCounts<7, 8>(rng);
  CheckAllStageCounts<9, 10>(rng);
}

}  // namespace

namespace {

// The end of a trial step two and four states at a time against the rules
// state by state: the same new states bit for bit, the largest scaled error
// wherever all are defined, not a number wherever one is not; for R = N + 1
// with one element beyond the states (0 in the stage rows, any value in
// ysav and yscal) that counts for nothing and is not stored.
template <int N, int R = N>
void CheckStepEnd(std::mt19937_64& rng) {
  using E = TestEndWeights;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double special[] = {0.0, -0.0, kInf, -kInf, kNaN, 4.9e-324, 1e300};
  for (int trial = 0; trial < 500; ++trial) {
    double k[6][R], ysav[R], yscal[R];
    for (int j = 0; j < 6; ++j) {
      E::cv[j] = unit(rng);
      E::dcv[j] = 1e-3 * unit(rng);
      for (int i = 0; i < N; ++i)
        k[j][i] = trial % 4 == 0 && (i + j) % 5 == 1 ? special[(i + j + trial) % 7]
                                                     : unit(rng) * std::pow(10.0, 20.0 * unit(rng));
      for (int i = N; i < R; ++i) k[j][i] = 0.0;
    }
    for (int i = 0; i < N; ++i) {
      ysav[i] = trial % 6 == 0 ? special[(i + trial) % 7] : unit(rng) * 1e3;
      yscal[i] = 1e-4 + std::fabs(unit(rng)) * std::pow(10.0, 6.0 * unit(rng));
    }
    for (int i = N; i < R; ++i) {
      ysav[i] = special[(trial + 3) % 7];
      yscal[i] = special[trial % 7];
    }
    const double h = std::pow(10.0, -6.0 * (unit(rng) + 1.0));
    double yExpected[N];
    double expected = 0.0;
    bool nan = false;
    for (int i = 0; i < N; ++i) {
      double ay = 0.0, ae = 0.0;
      for (int j = 0; j < 6; ++j) ay += E::cv[j] * k[j][i];
      for (int j = 0; j < 6; ++j) ae += E::dcv[j] * k[j][i];
      yExpected[i] = ysav[i] + h * ay;
      const double r = std::fabs(h * ae / yscal[i]);
      nan = nan || r != r;
      if (r > expected || r != r) expected = r;
    }
    for (int way = 0; way < 2; ++way) {
      if (way == 1 && !engine::kHaveAvx) continue;
      double y[R + 1];
      for (double& v : y) v = 12345.0;
      const double largest = way == 0 ? engine::detail::StepEndPairs<E, N, R>(k, ysav, yscal, h, y)
                                      : engine::detail::StepEndQuads<E, N, R>(k, ysav, yscal, h, y);
      for (int i = 0; i < N; ++i)
        ASSERT_EQ(std::memcmp(&y[i], &yExpected[i], sizeof(double)), 0)
            << "way " << way << " N " << N << " R " << R << " state " << i;
      for (int i = N; i <= R; ++i) ASSERT_EQ(y[i], 12345.0) << "way " << way << " N " << N << " R " << R;
      ASSERT_EQ(largest != largest, nan) << "way " << way << " N " << N << " R " << R << " trial " << trial;
      if (!nan) {
        ASSERT_EQ(std::memcmp(&largest, &expected, sizeof expected), 0)
            << "way " << way << " N " << N << " R " << R;
      }
    }
  }
}

TEST(StageSums, StepEndSeveralStatesAtATimeFollowsTheRules) {
  std::mt19937_64 rng(7);
  CheckStepEnd<1>(rng);
  CheckStepEnd<2>(rng);
  CheckStepEnd<5>(rng);
  CheckStepEnd<7>(rng);
  CheckStepEnd<18>(rng);
  CheckStepEnd<1, 2>(rng);
  CheckStepEnd<7, 8>(rng);
  CheckStepEnd<9, 10>(rng);
}

}  // namespace

namespace {

// The error scales and the crossing test two at a time against the rules
// state by state, with zeros of both signs, infinities and NaN (for R = N + 1
// the error scales over rows with one element beyond the states).
template <int N, int R = N>
void CheckScalesAndCrossings(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double special[] = {0.0, -0.0, kInf, -kInf, kNaN, 4.9e-324};
  for (int trial = 0; trial < 500; ++trial) {
    double y[R], k1[R], gold[N], gnew[N];
    for (int i = 0; i < N; ++i) {
      const bool odd = (trial + i) % 5 == 0;
      y[i] = odd ? special[(trial + 2 * i) % 6] : unit(rng) * std::pow(10.0, 10.0 * unit(rng));
      k1[i] = odd ? special[(trial + i) % 6] : unit(rng) * std::pow(10.0, 10.0 * unit(rng));
      gold[i] = trial % 3 == 0 ? special[(trial + i) % 6] : unit(rng);
      gnew[i] = trial % 4 == 0 ? special[(trial + 3 * i) % 6] : unit(rng);
    }
    for (int i = N; i < R; ++i) {
      y[i] = special[trial % 6];
      k1[i] = 0.0;
    }
    const double h = std::pow(10.0, -6.0 * (unit(rng) + 1.0));
    double yscal[R];
    engine::detail::ErrorScales<N, R>(y, k1, h, yscal);
    bool crossed = false;
    for (int i = 0; i < N; ++i) {
      const double expected = std::fabs(y[i]) + std::fabs(h * k1[i]) + 1e-4;
      ASSERT_EQ(std::memcmp(&yscal[i], &expected, sizeof expected), 0) << "N " << N << " state " << i;
      crossed = crossed || gnew[i] * gold[i] < 0.0 || (gold[i] == 0.0 && gnew[i] != 0.0);
    }
    ASSERT_EQ(engine::detail::AnyCrossing<N>(gold, gnew), crossed) << "N " << N << " trial " << trial;
  }
}

TEST(StageSums, ErrorScalesAndCrossingTestTwoAtATimeFollowTheRules) {
  std::mt19937_64 rng(11);
  CheckScalesAndCrossings<1>(rng);
  CheckScalesAndCrossings<2>(rng);
  CheckScalesAndCrossings<7>(rng);
  CheckScalesAndCrossings<12>(rng);
  CheckScalesAndCrossings<18>(rng);
  CheckScalesAndCrossings<7, 8>(rng);
}

}  // namespace
