// State events of the filtered third loss-map input x[17], a first-order lag
// of x[195] with time constant 0.01 s: x17(t) = u + (x0 - u) e^(-100 t), so
// it passes the ends of the third axis, 8.6e-6 (indicator 11, flag x[323])
// and 6.5e-5 (indicator 0, the first relation flag), at times known in closed form.
//
// The time of an event iteration is read back through the pre block: with
// the output speed set to 1 rad/s the output angle x[13] is a clock
// (x13 = t, integrated exactly since its derivative is constant, and held
// exactly by the Hermite interpolation at the located time), and the event
// iteration copies it into its pre value x[376].
//
// Tolerance of the located time: the locator converges to within
// 4 * 4.4e-16 * t of the root of the step's cubic interpolant; the
// interpolant of steps of at most 0.2 ms differs from the integrated
// exponential by at most h^4/384 * max|x17''''| ~ 4e-14, i.e. 5e-12 s at
// the crossing slopes (~1e-2 /s); and the fifth-order steps (100 h <= 0.02)
// keep x17 within ~1e-12 relative of the closed form. 1e-10 s covers all
// three with a wide margin while still resolving a millionth of the
// crossing times.
#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

constexpr double kLow = 8.6e-6;
constexpr double kHigh = 6.5e-5;
constexpr double kTimeTolerance = 1e-10;

constexpr fmi2ValueReference kLowFlag = kRelation0 + 11;  // x17 < 8.6e-6
constexpr fmi2ValueReference kHighFlag = kRelation0 + 0;  // x17 >= 6.5e-5

// A quiet gear set (no capacity, no torque, neutral) whose only dynamics
// are the filters, with the output angle as a clock.
void Prepare(Harlow& h, double x0, double u) {
  h.setCommands(0.0);
  h.set(kRatioCommand, 0.0);
  h.set(kOutputSpeed, 1.0);
  h.set(kThirdInput, x0);
  h.set(kThirdCommand, u);
}

struct Lag {
  double x0, u;
  double value(double t) const { return LagValue(x0, u, t); }
  double crossing(double level) const { return LagCrossing(x0, u, level); }
};

// Steps a fine grid through the crossings; at every communication point the
// flags follow the closed form, and in the step where a flag turns the
// event iteration ran at the analytic crossing time, inside that step, with
// x17 just past the axis end.
TEST(ThirdAxisEvents, CrossingsLocatedAtTheirAnalyticTimes) {
  struct Case {
    Lag lag;
    double end;
    int crossings;
  };
  const Case cases[] = {
      {{0.0, 1e-4}, 0.012, 2},   // rising through both ends
      {{1e-4, 0.0}, 0.026, 2},   // falling through both ends
      {{2e-5, 2e-4}, 0.004, 1},  // rising from inside the axis through its top
      {{3e-5, 1e-6}, 0.018, 1},  // falling from inside the axis through its bottom
  };
  const double dt = 2e-4;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "x0 " << k.lag.x0 << ", u " << k.lag.u);
    Harlow h;
    Prepare(h, k.lag.x0, k.lag.u);
    ASSERT_EQ(h.initialize(), fmi2OK);
    EXPECT_EQ(h.get(kLowFlag), k.lag.x0 < kLow ? 1.0 : 0.0);
    EXPECT_EQ(h.get(kHighFlag), k.lag.x0 >= kHigh ? 1.0 : 0.0);

    double low = h.get(kLowFlag);
    double high = h.get(kHighFlag);
    double previous = 0.0;
    int seen = 0;
    const int n = static_cast<int>(std::lround(k.end / dt));
    for (int i = 0; i < n; ++i) {
      const double t0 = i * dt;
      ASSERT_EQ(h.step(t0, dt), fmi2OK);
      const double t1 = t0 + dt;
      SCOPED_TRACE(t1);
      const double now = h.get(kTime);
      EXPECT_GE(now, previous);
      EXPECT_TRUE(Near(now, t1, 1e-15));
      previous = now;
      // After an event the state restarts from the interpolant, whose error
      // (bound above, 4e-14) stays in x17.
      EXPECT_TRUE(Near(h.get(kThirdInput), k.lag.value(t1), 1e-9, 1e-13));
      EXPECT_EQ(h.get(kLowFlag), k.lag.value(t1) < kLow ? 1.0 : 0.0);
      EXPECT_EQ(h.get(kHighFlag), k.lag.value(t1) >= kHigh ? 1.0 : 0.0);

      const bool lowTurned = h.get(kLowFlag) != low;
      const bool highTurned = h.get(kHighFlag) != high;
      low = h.get(kLowFlag);
      high = h.get(kHighFlag);
      if (!lowTurned && !highTurned) continue;
      ASSERT_FALSE(lowTurned && highTurned) << "grid too coarse for this case";
      ++seen;
      const double level = lowTurned ? kLow : kHigh;
      const double analytic = k.lag.crossing(level);
      const double located = h.get(Pre(kOutputAngle));
      EXPECT_GE(located, t0);
      EXPECT_LE(located, t1);
      EXPECT_NEAR(located, analytic, kTimeTolerance);
      // The located time is the right end of the final bracket, where the
      // indicator already stands on its new side.
      const double x17 = h.get(Pre(kThirdInput));
      EXPECT_TRUE(Near(x17, level, 1e-12));
      if (k.lag.u > k.lag.x0) {
        EXPECT_GT(x17, level);
      } else {
        EXPECT_LT(x17, level);
      }
    }
    EXPECT_EQ(seen, k.crossings);
    EXPECT_TRUE(h.master.lines().empty());
  }
}

// Communication points a nanosecond before and after each crossing, with a
// 0.2 ms grid in between so that the solver steps stay as short as above:
// the flag has not turned at the first point and has at the second.
TEST(ThirdAxisEvents, CommunicationPointsStraddlingTheCrossings) {
  const Lag lag{0.0, 1e-4};
  const double ta = lag.crossing(kLow);
  const double tb = lag.crossing(kHigh);
  const double eps = 1e-9;
  std::vector<double> points = {ta - eps, ta + eps};
  for (double t = 1e-3; t < tb - 1e-4; t += 2e-4) points.push_back(t);
  points.push_back(tb - eps);
  points.push_back(tb + eps);
  points.push_back(0.012);

  Harlow h;
  Prepare(h, lag.x0, lag.u);
  ASSERT_EQ(h.initialize(), fmi2OK);
  double t = 0.0;
  for (double p : points) {
    SCOPED_TRACE(p);
    ASSERT_EQ(h.step(t, p - t), fmi2OK);
    EXPECT_EQ(h.get(kLowFlag), p > ta ? 0.0 : 1.0);
    EXPECT_EQ(h.get(kHighFlag), p > tb ? 1.0 : 0.0);
    if (p == ta + eps) {
      EXPECT_NEAR(h.get(Pre(kOutputAngle)), ta, kTimeTolerance);
    }
    t = p;
  }
  // The last event iteration was the upper crossing.
  EXPECT_NEAR(h.get(Pre(kOutputAngle)), tb, kTimeTolerance);
}

// With the default command x[195] = 1 both crossings (8.6e-8 s and
// 6.5e-7 s) fall into the first solver step of the first communication
// step: the earlier is handled, integration resumes from it and handles the
// later one in a following solver step.
TEST(ThirdAxisEvents, TwoCrossingsInsideTheFirstSolverStep) {
  const Lag lag{0.0, 1.0};
  Harlow h;
  Prepare(h, lag.x0, lag.u);
  ASSERT_EQ(h.initialize(), fmi2OK);
  ASSERT_EQ(h.step(0.0, 1e-3), fmi2OK);
  EXPECT_EQ(h.get(kLowFlag), 0.0);
  EXPECT_EQ(h.get(kHighFlag), 1.0);
  EXPECT_NEAR(h.get(Pre(kOutputAngle)), lag.crossing(kHigh), 1e-15);
  EXPECT_TRUE(Near(h.get(Pre(kThirdInput)), kHigh, 1e-12));
  EXPECT_TRUE(Near(h.get(kThirdInput), lag.value(1e-3), 1e-9));
}

}  // namespace
}  // namespace harlow_fmu
