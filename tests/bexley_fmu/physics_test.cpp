// Converter and lock-up clutch physics through the exported interface.
//
// Expected values come from the model's equations and its three curves,
// interpolated by hand in the case tables below:
//   capacity factor K(nu): -0.1 3.8e-5 | 0 3.8e-5 | 0.1 3.9e-5 | ... | 0.6 4.4e-5 |
//     0.7 4e-5 | 0.8 3.5e-5 | 0.9 3e-5 | 1.0 0 | 1.1 -5e-6 | 1.2 -1e-5 |
//     1.3 -1.2e-5 | ... | 2.0 -2.6e-5 | 2.1 -2.6e-5, straight-line ends;
//   torque ratio mu(nu): 1.81 at -0.1 and 0, minus 0.09 per 0.1 down to 1.0 at
//     0.9, then 1.0 up to 2.0, straight-line ends;
//   friction direction over the sliding speed: (-1, 1) (-0.2, 1) (0, 0)
//     (0.2, -1) (1, -1).
// In a steady state both internal inertias run at their input speeds, so
// the sliding speed is omega_t - omega_p, the pump-side spring carries
// T_pump - T_clutch and the turbine-side spring -T_clutch, and
//   pump-side output    = T_pump - T_clutch
//   turbine-side output = T_clutch - mu * T_pump
//   power               = |omega_t * turbine output + omega_p * pump output|.
#include "bexley_fmu/bexley_fmu_fixture.h"

namespace bexley_fmu {
namespace {

struct SteadyCase {
  const char* what;
  double wp, wt, c;  // inputs
  double nu;         // speed ratio as the model forms it
  double k, mu;      // curve values at nu (by hand)
  double dir;        // friction direction at the sliding speed wt - wp (by hand)
};

// clang-format off
const SteadyCase kSteady[] = {
  // Converter curves, clutch open (c = 0).
  {"stall",                      100.0,    0.0, 0.0,  0.0,    3.8e-5,   1.81,  1.0},
  {"nu 0.25 between rows",       200.0,   50.0, 0.0,  0.25,   4.05e-5,  1.585, 1.0},
  {"nu 0.65 past the K peak",    100.0,   65.0, 0.0,  0.65,   4.2e-5,   1.225, 1.0},
  {"nu 0.95 approaching 1",      100.0,   95.0, 0.0,  0.95,   1.5e-5,   1.0,   1.0},
  {"coupling point nu 1",        100.0,  100.0, 1.0,  1.0,    0.0,      1.0,   0.0},
  {"overrun nu 1.05",            100.0,  105.0, 0.0,  1.05,  -2.5e-6,   1.0,  -1.0},
  {"overrun nu 1.25",             80.0,  100.0, 0.0,  1.25,  -1.1e-5,   1.0,  -1.0},
  {"flat end nu 2.05",            40.0,   82.0, 0.0,  2.05,  -2.6e-5,   1.0,  -1.0},
  {"extrapolated above, nu 4",    25.0,  100.0, 0.0,  4.0,   -2.6e-5,   1.0,  -1.0},
  {"turbine reversed, nu -0.05", 100.0,   -5.0, 0.0, -0.05,   3.8e-5,   1.81,  1.0},
  {"extrapolated below, nu -0.5",100.0,  -50.0, 0.0, -0.5,    3.8e-5,   1.81,  1.0},
  // Pump speed at or below 0.001 is replaced by 0.001 in the ratio only.
  {"pump at rest",                 0.0,   50.0, 0.0,  5.0e4, -2.6e-5,   1.0,  -1.0},
  {"pump reversed, turbine fwd", -100.0,  20.0, 0.0,  2.0e4, -2.6e-5,   1.0,  -1.0},
  {"pump reversed, turbine rev", -100.0, -20.0, 0.0, -2.0e4,  3.8e-5,   1.81, -1.0},
  {"pump below the limit",       0.0005, -1e-4, 0.0, -0.1,    3.8e-5,   1.81,  0.003},
  // Lock-up clutch zones (capacity 50): linear within +-0.2 rad/s, flat beyond.
  {"clutch sliding +0.1",        100.0,  100.1, 50.0, 1.001, -5e-8,    1.0,  -0.5},
  {"clutch sliding -0.1",        100.0,   99.9, 50.0, 0.999,  3e-7,    1.0,   0.5},
  {"clutch sliding -0.2 (edge)", 100.0,   99.8, 50.0, 0.998,  6e-7,    1.0,   1.0},
  {"clutch sliding +0.5",        100.0,  100.5, 50.0, 1.005, -2.5e-7,  1.0,  -1.0},
  {"clutch sliding +5 (beyond)", 100.0,  105.0, 50.0, 1.05,  -2.5e-6,  1.0,  -1.0},
  {"clutch sliding -30",         100.0,   70.0, 50.0, 0.7,    4e-5,    1.18,  1.0},
  {"clutch locked, no sliding",  100.0,  100.0, 50.0, 1.0,    0.0,     1.0,   0.0},
  // A command far beyond the usual range only scales the clutch torque.
  {"clutch command 1e3",         100.0,    0.0, 1e3,  0.0,    3.8e-5,  1.81,  1.0},
  {"clutch command -1e3",        100.0,   90.0, -1e3, 0.9,    3e-5,    1.0,   1.0},
};
// clang-format on

// Starts each case in its steady state (states preset from the hand values)
// and checks the algebraic variables, the outputs, that the state is a rest
// point, and that it stays one over a communication interval.
TEST(Physics, SteadyStatesMatchTheCurvesAndTheClutchZones) {
  for (const SteadyCase& k : kSteady) {
    SCOPED_TRACE(k.what);
    const double pump = PumpTorque(k.k, k.wp);
    const double clutch = k.c * k.dir;
    const double outPump = pump - clutch;
    const double outTurbine = clutch - k.mu * pump;
    const double power = std::fabs(k.wt * outTurbine + k.wp * outPump);
    const double scale = std::fabs(pump) + std::fabs(clutch);

    Instance in("Bexley", kGuid);
    in.set(kCommand, k.c);
    in.set(kOmegaP, k.wp);
    in.set(kOmegaT, k.wt);
    in.set(kTwistT, -clutch / kKt);
    in.set(kTwistP, outPump / kKp);
    in.set(kCapacity, k.c);
    in.set(kSpeedInP, k.wp);
    in.set(kSpeedInT, k.wt);
    ASSERT_EQ(in.initialize(), fmi2OK);

    EXPECT_EQ(in.get(kPumpLimited), k.wp > 0.001 ? k.wp : 0.001);
    EXPECT_TRUE(Near(in.get(kRatio), k.nu, 1e-12));
    EXPECT_TRUE(Near(in.get(kNegK), -k.k, 1e-9, 1e-15));
    EXPECT_TRUE(Near(in.get(kPumpTau), pump, 1e-9));
    // The hydraulic torque opposes the pump below nu = 1 and drives it in
    // overrun.
    if (k.k != 0.0 && k.wp != 0.0) {
      EXPECT_EQ(std::signbit(in.get(kPumpTau)), k.k > 0.0);
    }
    EXPECT_TRUE(Near(in.get(kDirection), k.dir, 1e-9));
    EXPECT_TRUE(Near(in.get(kClutchTau), clutch, 1e-9));
    EXPECT_TRUE(Near(in.get(kOutPump), outPump, 1e-9, 1e-9));
    EXPECT_TRUE(Near(in.get(kOutTurbine), outTurbine, 1e-9, 1e-9));
    EXPECT_TRUE(Near(in.get(kPower), power, 1e-9, 1e-9));
    // A rest point: every state derivative vanishes except the two angles.
    for (int s : {1, 2, 3}) EXPECT_EQ(in.get(Der(s)), 0.0) << "der x" << s;
    for (int s : {4, 5}) EXPECT_TRUE(Near(in.get(Der(s)), 0.0, 0.0, 1e-9 * 100.0 * scale + 1e-12));
    EXPECT_EQ(in.get(Der(6)), k.wp);
    EXPECT_EQ(in.get(Der(7)), k.wt);

    // Stepping keeps the rest point within the integrator's error control
    // (0.001 of each state's magnitude, 1e-4 floor). The outputs are not
    // compared here: the 1000 N m s/rad dampers turn inertia-speed errors of
    // that size into torque noise of tens of N m.
    ASSERT_EQ(StepTo(in, 0.0, 0.01, 0.05), fmi2OK);
    EXPECT_TRUE(Near(in.get(kSpeedInP), k.wp, 1e-3, 1e-4));
    EXPECT_TRUE(Near(in.get(kSpeedInT), k.wt, 1e-3, 1e-4));
    // Within the linear clutch zone those speed errors also move the clutch
    // torque, and the springs follow it; elsewhere the springs stay put.
    if (k.c == 0.0 || std::fabs(k.wt - k.wp) > 0.3) {
      EXPECT_TRUE(Near(in.get(kTwistP), outPump / kKp, 2e-3, 2e-7));
      EXPECT_TRUE(Near(in.get(kTwistT), -clutch / kKt, 2e-3, 2e-7));
    }
    EXPECT_TRUE(Near(in.get(kCapacity), k.c, 1e-12));
    EXPECT_TRUE(Near(in.get(kAngleP), 0.05 * k.wp, 1e-3, 1e-4));
    EXPECT_TRUE(Near(in.get(kAngleT), 0.05 * k.wt, 1e-3, 1e-4));
  }
}

// The pump side from rest against a held turbine: with the clutch open the
// turbine side never moves, and the pump-side twist z obeys
//   J z'' + d_p z' + k_p z = T_pump,  z(0) = 0,  z'(0) = -omega_p,
// with J = 0.01, until the springs carry the whole hydraulic torque.
TEST(Physics, StallFromRestReachesTheHydraulicTorque) {
  const double wp = 100.0;
  const double pump = PumpTorque(3.8e-5, wp);  // about -34.65 N m
  EXPECT_NEAR(pump, -34.65, 0.01);
  EXPECT_NEAR(-1.81 * pump, 62.7, 0.05);
  const double j = 0.01;
  const double root = std::sqrt(kDp * kDp - 4.0 * j * kKp);
  const double s1 = (-kDp + root) / (2.0 * j);
  const double s2 = (-kDp - root) / (2.0 * j);
  const double zInf = pump / kKp;
  const double a = (-wp + s2 * zInf) / (s1 - s2);
  const double b = -zInf - a;
  auto twist = [&](double t) { return zInf + a * std::exp(s1 * t) + b * std::exp(s2 * t); };

  Instance in("Bexley", kGuid);
  StartAtRest(in);
  in.set(kCommand, 0.0);
  in.set(kOmegaP, wp);
  ASSERT_EQ(in.initialize(), fmi2OK);
  EXPECT_TRUE(Near(in.get(kPumpTau), pump, 1e-12));
  EXPECT_EQ(in.get(kOutPump), -wp * kDp);  // only the damper acts at t = 0
  EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * pump, 1e-12));
  EXPECT_TRUE(Near(in.get(kPower), wp * wp * kDp, 1e-12));

  double t = 0.0;
  for (double until : {0.005, 0.01, 0.02}) {
    ASSERT_EQ(StepTo(in, t, 0.005, until), fmi2OK);
    t = until;
    const double dev = twist(t) - zInf;
    EXPECT_TRUE(Near(in.get(kTwistP), twist(t), 3e-3)) << t;
    EXPECT_GT(std::fabs(dev), 20.0 * 3e-3 * std::fabs(twist(t))) << t;  // still transient
  }
  // Settled (the slow pump-side mode decays with 1/100 s): the spring holds
  // the hydraulic torque. The speed of the internal inertia, and with it the
  // damper share of x20, is only as exact as the integrator's tolerance of
  // 0.001 relative to 100 rad/s.
  ASSERT_EQ(StepTo(in, t, 0.02, 0.3), fmi2OK);
  EXPECT_TRUE(Near(kKp * in.get(kTwistP), pump, 2e-3));
  EXPECT_TRUE(Near(in.get(kSpeedInP), wp, 1e-3));
  EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * pump, 1e-12));  // about 62.7 N m
  EXPECT_TRUE(Near(in.get(kPower), wp * std::fabs(in.get(kOutPump)), 1e-12));
  for (Vr v : {kTwistT, kSpeedInT, kRelT, kCapacity, kClutchTau, kAngleT})
    EXPECT_EQ(in.get(v), 0.0) << "vr " << v;
}

// A start at speed: left at rest, the internal inertias make the dampers
// carry damping times the speed difference in the first sample, and the
// initialization says so with a warning. Started at the imposed speeds, with
// the pump-side spring holding the hydraulic torque, the first sample is the
// steady state and nothing is said.
TEST(Physics, StartAtSpeedIsConsistentOnlyWithTheInertiaSpeedsSet) {
  const double wp = 200.0;
  const double wt = 60.0;
  const double nu = 0.3;
  const double pump = PumpTorque(4.1e-5, wp);  // K(0.3) = 4.1e-5
  const double mu = 1.81 - 3 * 0.09;           // mu(0.3)
  struct Case {
    const char* what;
    bool consistent;
  } cases[] = {{"inertias at rest", false}, {"inertias at speed, spring preloaded", true}};
  for (const Case& k : cases) {
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    in.set(kCommand, 0.0);
    in.set(kOmegaP, wp);
    in.set(kOmegaT, wt);
    if (k.consistent) {
      ASSERT_EQ(in.set(kSpeedInP, wp), fmi2OK);
      ASSERT_EQ(in.set(kSpeedInT, wt), fmi2OK);
      ASSERT_EQ(in.set(kTwistP, pump / kKp), fmi2OK);
    }
    in.master.clearLines();
    ASSERT_EQ(in.initialize(), fmi2OK) << k.what;
    EXPECT_TRUE(Near(in.get(kRatio), nu, 1e-12));
    EXPECT_EQ(in.master.hasLineContaining("inconsistent start", "warning"), !k.consistent)
        << k.what;
    if (k.consistent) {
      EXPECT_TRUE(Near(in.get(kOutPump), pump, 1e-12)) << k.what;
      EXPECT_TRUE(Near(in.get(kOutTurbine), -mu * pump, 1e-12)) << k.what;
    } else {
      EXPECT_EQ(in.get(kOutPump), -wp * kDp) << k.what;
      EXPECT_TRUE(Near(in.get(kOutTurbine), -mu * pump - wt * kDt, 1e-12)) << k.what;
    }
    // Either way the unit settles to the same steady state; the consistent
    // start is there from the first step on.
    double t = 0.0;
    ASSERT_EQ(StepTo(in, t, 0.005, 0.005), fmi2OK);
    t = 0.005;
    if (k.consistent) {
      EXPECT_TRUE(Near(in.get(kOutPump), pump, 2e-3)) << k.what;
    }
    ASSERT_EQ(StepTo(in, t, 0.02, 0.3), fmi2OK);
    EXPECT_TRUE(Near(in.get(kOutPump), pump, 2e-3)) << k.what;
    EXPECT_TRUE(Near(in.get(kOutTurbine), -mu * pump, 2e-3)) << k.what;
  }
}

// The clutch capacity follows its command as a first-order lag with a time
// constant of 0.02 s: x3(t) = c + (x3(0) - c) exp(-50 t). With both speeds
// at 0 nothing slides, so the clutch transmits nothing and every other state
// stays at rest whatever the capacity.
TEST(Physics, ClutchCapacityLagsTheCommandByTwentyMilliseconds) {
  struct Case {
    double x0, c;
  };
  for (const Case k : {Case{0.0, 1.0}, Case{1.0, 0.0}, Case{0.2, 0.7}, Case{0.0, 1e6},
                       Case{0.0, -1e6}}) {
    SCOPED_TRACE(::testing::Message() << "x3(0) " << k.x0 << " command " << k.c);
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    in.set(kCapacity, k.x0);
    in.set(kCommand, k.c);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_TRUE(Near(in.get(Der(3)), -50.0 * (k.x0 - k.c), 1e-15));
    for (int i = 1; i <= 20; ++i) {
      const double t = 0.005 * i;
      ASSERT_EQ(in.api.DoStep(in.c, t - 0.005, 0.005, fmi2True), fmi2OK);
      const double expected = k.c + (k.x0 - k.c) * std::exp(-50.0 * t);
      EXPECT_TRUE(Near(in.get(kCapacity), expected, 0.0, 1e-3 * std::fabs(k.c - k.x0))) << t;
    }
    for (Vr v : {kTwistT, kTwistP, kSpeedInP, kSpeedInT, kAngleP, kAngleT, kClutchTau, kOutPump,
                 kOutTurbine, kPower})
      EXPECT_EQ(in.get(v), 0.0) << "vr " << v;
  }
  // One step of exactly one time constant lands at 1 - 1/e of the command.
  Instance in("Bexley", kGuid);
  StartAtRest(in);
  ASSERT_EQ(in.initialize(), fmi2OK);  // default command 1.0, capacity 0
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.02, fmi2True), fmi2OK);
  EXPECT_NEAR(in.get(kCapacity), 1.0 - std::exp(-1.0), 1e-3);
}

// Equal input speeds (nu = 1, no converter torque) with the two internal
// inertias started apart: the clutch torque, capacity times the friction
// direction at the sliding speed x5 - x4, brakes one inertia and drives the
// other.
TEST(Physics, ClutchTorqueActsOppositelyOnTheTwoInertias) {
  struct Case {
    double slip, dir;  // x5 - x4 and the friction direction there
  };
  for (const Case k : {Case{0.1, -0.5}, Case{-0.05, 0.25}, Case{0.3, -1.0}, Case{-3.0, 1.0}}) {
    SCOPED_TRACE(k.slip);
    const double cap = 20.0;
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    in.set(kCommand, cap);
    in.set(kCapacity, cap);
    in.set(kOmegaP, 100.0);
    in.set(kOmegaT, 100.0);
    in.set(kSpeedInP, 100.0);
    in.set(kSpeedInT, 100.0 + k.slip);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_TRUE(Near(in.get(kSlip), k.slip, 1e-9));
    const double clutch = cap * k.dir;
    EXPECT_TRUE(Near(in.get(kClutchTau), clutch, 1e-9));
    // der x4 = 100 (T_pump - k_p x2 - d_p x9 - T_clutch), T_pump = 0 at nu = 1
    EXPECT_TRUE(Near(in.get(Der(4)), -100.0 * clutch, 1e-9, 1e-9));
    // der x5 = 100 (k_t x1 + d_t x8 + T_clutch), x8 = -slip
    EXPECT_TRUE(Near(in.get(Der(5)), 100.0 * (-kDt * k.slip + clutch), 1e-9));
  }
}

}  // namespace
}  // namespace bexley_fmu
