// The gear train against hand-derived values: the free input shaft in
// neutral, and one engaged clutch path in steady state.
#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

// Neutral, no capacity anywhere: the input torque alone accelerates the
// input inertia, 10 N m / 0.01 kg m^2 = 1000 rad/s^2. Speed and angle are
// polynomials of degree 1 and 2, which the fifth-order steps reproduce up to
// rounding. The output shaft keeps its speed, so it takes no torque, and the
// power loss is the magnitude of the input power; braking a turning shaft
// makes the input power negative.
TEST(Physics, InputShaftInNeutralWithoutCapacityAccelerates) {
  struct Case {
    double speed0, torque;
  };
  for (const Case& k : {Case{0.0, 10.0}, Case{50.0, -10.0}}) {
    SCOPED_TRACE(k.torque);
    const double a = k.torque / 0.01;
    Harlow h;
    h.setCommands(0.0);
    h.set(kRatioCommand, 0.0);
    h.set(kInputTorque, k.torque);
    h.set(kInputSpeed, k.speed0);
    ASSERT_EQ(h.initialize(), fmi2OK);
    EXPECT_EQ(h.get(kNeutralFlag), 1.0);
    EXPECT_TRUE(Near(h.get(kInputAcceleration), a, 1e-14));
    EXPECT_EQ(std::fabs(a), 1000.0);

    const double dt = 0.004;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(h.step(i * dt, dt), fmi2OK);
      const double t = (i + 1) * dt;
      SCOPED_TRACE(t);
      const double speed = k.speed0 + a * t;
      EXPECT_EQ(h.gear(), kNeutral);
      EXPECT_TRUE(Near(h.get(kInputSpeed), speed, 1e-11, 1e-12));
      EXPECT_TRUE(Near(h.get(kInputAngle), k.speed0 * t + 0.5 * a * t * t, 1e-11));
      EXPECT_EQ(h.get(kLossTorque), 0.0);
      // x[182] estimates d x[39]/dt = -a exactly for a straight line, so
      // the output-side inertia term cancels up to rounding.
      EXPECT_NEAR(h.get(kOutputTorque), 0.0, 1e-9);
      EXPECT_TRUE(Near(h.get(kPowerLoss), std::fabs(k.torque * speed), 1e-11, 1e-11));
    }
  }
  // A getter after an input change re-evaluates the derivatives.
  Harlow h;
  h.setCommands(0.0);
  h.set(kRatioCommand, 0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  h.set(kInputTorque, -2.5);
  EXPECT_TRUE(Near(h.get(kInputAcceleration), -250.0, 1e-14));
}

// One clutch k with capacity C, every other clutch without, neutral (no loss
// terms), input torque T below C. In steady state the clutch carries T in
// the linear part of its characteristic, T = C * (-5 u), so it slides at
// u = r_k w_out - w_in = -T / (5 C); the output shaft receives r_k T and
// the clutch dissipates T |u| = T^2 / (5 C).
//
// The clutch makes the system stiff: near lock-up its eigenvalue is
// -5 C / J = -2000 /s. With communication steps of 0.01 s the explicit solver
// runs at its stability limit and the speeds ripple around the equilibrium
// by several percent of the torque. The last 0.05 s are therefore run in
// steps of 0.5 ms, which bounds every solver step to h |lambda| <= 1, where
// each step damps the stiff mode: the state then settles onto the
// equilibrium, which is a fixed point of every Runge-Kutta step. What is
// left is the capacity lag (C e^(-15) after 0.3 s) and the tail of the
// settling, about 1e-7 relative; the tolerances below allow ten times that
// and more, far inside what a wrong ratio, sign or characteristic would give.
TEST(Physics, OneEngagedPathInSteadyState) {
  struct Case {
    int clutch;
    double ratio;  // the default path ratio
  };
  const Case cases[] = {{1, 5.354}, {3, 2.252}, {6, 1.0}, {9, 0.601}, {10, -4.798}};
  const double torque = 2.0;
  const double capacity = 4.0;
  const double outputSpeed = 3.066;
  const double sliding = -torque / (5.0 * capacity);  // -0.1 rad/s
  for (const Case& k : cases) {
    SCOPED_TRACE(k.clutch);
    Harlow h;
    h.setCommands(0.0);
    h.set(CapacityCommand(k.clutch), capacity);
    h.set(kRatioCommand, 0.0);
    h.set(kInputTorque, torque);
    ASSERT_EQ(h.initialize(), fmi2OK);
    ASSERT_EQ(h.get(PathRatio(k.clutch)), k.ratio);

    double t = 0.0;
    for (int i = 0; i < 25; ++i, t += 0.01) ASSERT_EQ(h.step(t, 0.01), fmi2OK);
    for (int i = 0; i < 100; ++i, t += 5e-4) ASSERT_EQ(h.step(t, 5e-4), fmi2OK);

    EXPECT_EQ(h.gear(), kNeutral);
    EXPECT_EQ(h.get(kLossTorque), 0.0);
    EXPECT_TRUE(Near(h.get(Capacity(k.clutch)), capacity, 1e-6));
    for (int other = 1; other <= 10; ++other) {
      if (other == k.clutch) continue;
      EXPECT_EQ(h.get(Capacity(other)), 0.0) << other;
    }
    EXPECT_NEAR(h.get(kInputSpeed), k.ratio * outputSpeed - sliding, 1e-5);
    EXPECT_TRUE(Near(h.get(kOutputTorque), k.ratio * torque, 1e-6));
    EXPECT_TRUE(Near(h.get(kPowerLoss), torque * torque / (5.0 * capacity), 1e-4));
  }
}

}  // namespace
}  // namespace harlow_fmu
