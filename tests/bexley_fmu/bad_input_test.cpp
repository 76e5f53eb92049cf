// Malformed inputs and parameters: non-finite speeds, pump speeds at or below
// zero, clutch commands far outside their range, parameters that are zero or
// negative. Each either simulates as the equations define or ends with the
// failure text and fmi2Error; the memory check of every instance shows that
// nothing leaks on the way.
#include "bexley_fmu/bexley_fmu_fixture.h"

namespace bexley_fmu {
namespace {

const std::string kDerivativeFailure = "index-1 and derivative evaluation failure\n";

bool Finite(double v) { return std::isfinite(v); }

// The turbine speed enters der x1 = omega_t - x5 directly, which the
// runtime tests after every derivative evaluation.
TEST(BadInput, NonFiniteTurbineSpeedFailsTheInitialization) {
  for (double wt : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(wt);
    Instance in("Bexley", kGuid);
    in.set(kOmegaP, 100.0);
    in.set(kOmegaT, wt);
    EXPECT_EQ(in.initialize(), fmi2Error);
    EXPECT_TRUE(in.master.hasLine(
        "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: " + kDerivativeFailure,
        "error"));
    EXPECT_FALSE(Finite(in.get(Der(1))));
  }
}

// A non-finite pump speed leaves der x1 finite at the start point, so the
// initialization succeeds with undefined torques (x14 = 0.001 for NaN and
// -inf, since neither exceeds 0.001). The first communication step then
// carries the undefined clutch torque into x5 and fails.
TEST(BadInput, NonFinitePumpSpeedInitializesThenTheStepFails) {
  struct Case {
    double wp, limited;
  };
  for (const Case k : {Case{std::nan(""), 0.001}, Case{HUGE_VAL, HUGE_VAL},
                       Case{-HUGE_VAL, 0.001}}) {
    SCOPED_TRACE(k.wp);
    Instance in("Bexley", kGuid);
    in.set(kOmegaP, k.wp);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_EQ(in.get(kPumpLimited), k.limited);
    EXPECT_EQ(in.get(kRatio), 0.0);
    EXPECT_EQ(in.get(kNegK), -3.8e-5);
    EXPECT_EQ(in.get(Der(1)), 0.0);
    EXPECT_FALSE(Finite(in.get(Der(4))));
    EXPECT_FALSE(Finite(in.get(kOutPump)));
    EXPECT_FALSE(Finite(in.get(kOutTurbine)));
    EXPECT_FALSE(Finite(in.get(kPower)));
    in.master.clearLines();
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2Error);
    ASSERT_EQ(in.master.lines().size(), 1u);
    EXPECT_EQ(in.master.lines()[0].text,
              "[fmi2DoStep]: Simulation terminated at t=0.0000000000000000e+00: " +
                  kDerivativeFailure);
    EXPECT_EQ(in.master.lines()[0].category, "error");
  }
}

// After initialization a non-finite turbine speed makes the recomputation
// fail (fmi2Discard, latch cleared, instance kept); a finite speed recovers;
// a step with an infinite speed fails at its first evaluation.
TEST(BadInput, NonFiniteTurbineSpeedAfterInitialization) {
  Instance in("Bexley", kGuid);
  in.set(kCommand, 0.0);
  in.set(kOmegaP, 100.0);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(in.set(kOmegaT, std::nan("")), fmi2OK);
  in.get(kOutTurbine);
  EXPECT_EQ(in.last, fmi2Discard);
  EXPECT_TRUE(in.master.hasLine(
      "[fmi2GetReal]: Error at t=0.0000000000000000e+00: " + kDerivativeFailure, "error"));
  ASSERT_EQ(in.set(kOmegaT, 0.0), fmi2OK);
  EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * PumpTorque(3.8e-5, 100.0), 1e-12));
  EXPECT_EQ(in.last, fmi2OK);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);

  in.master.clearLines();
  ASSERT_EQ(in.set(kOmegaT, HUGE_VAL), fmi2OK);
  EXPECT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2Error);
  EXPECT_TRUE(in.master.hasLine(
      "[fmi2DoStep]: Simulation terminated at t=1.0000000000000000e-02: " + kDerivativeFailure,
      "error"));
}

// A non-finite clutch command only reaches der x3 at the start point; the
// first step carries it into the capacity, the clutch torque and x5.
TEST(BadInput, NonFiniteClutchCommandFailsTheFirstStep) {
  for (double c : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(c);
    Instance in("Bexley", kGuid);
    in.set(kOmegaP, 100.0);
    in.set(kCommand, c);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_FALSE(Finite(in.get(Der(3))));
    EXPECT_EQ(in.get(kClutchTau), 0.0);
    EXPECT_TRUE(Finite(in.get(kOutPump)));
    EXPECT_TRUE(Finite(in.get(kOutTurbine)));
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2Error);
    EXPECT_TRUE(in.master.hasLine(
        "[fmi2DoStep]: Simulation terminated at t=0.0000000000000000e+00: " + kDerivativeFailure,
        "error"));
  }
}

// Outcome of a run that may legitimately end early: every step up to the
// first failure succeeded with finite outputs, and a failure is fmi2Error
// with exactly one error line carrying the integrator's termination text.
struct RunOutcome {
  bool failed = false;
  double failedAt = 0.0;  // start of the failing communication step
  std::string text;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

RunOutcome RunAndCheck(Instance& in, double h, double until) {
  RunOutcome r;
  const int n = static_cast<int>(std::lround(until / h));
  for (int i = 0; i < n; ++i) {
    in.master.clearLines();
    const fmi2Status s = in.api.DoStep(in.c, i * h, h, fmi2True);
    if (s == fmi2OK) {
      for (Vr v : {kOutPump, kOutTurbine, kPower})
        EXPECT_TRUE(Finite(in.get(v))) << "vr " << v << " t " << (i + 1) * h;
      continue;
    }
    EXPECT_EQ(s, fmi2Error);
    EXPECT_EQ(in.master.lines().size(), 1u);
    if (!in.master.lines().empty()) {
      const harness::LogLine& l = in.master.lines()[0];
      EXPECT_EQ(l.category, "error");
      EXPECT_EQ(l.text.rfind("[fmi2DoStep]: Simulation terminated at t=", 0), 0u) << l.text;
      r.text = l.text;
    }
    r.failed = true;
    r.failedAt = i * h;
    break;
  }
  return r;
}

// A capacity of 1e12 locks the clutch so hard that the stable step of the
// explicit integrator shrinks far below a microsecond: the first step runs
// out of its 10000 steps. A capacity of -1e12 pushes the inertias apart
// instead; the sliding then stays in the flat zone (direction 1), the torque
// is the capacity itself, and the run goes on with finite values.
TEST(BadInput, ClutchCommandFarOutsideItsRange) {
  {
    Instance in("Bexley", kGuid);
    in.set(kOmegaP, 100.0);
    in.set(kCommand, 1e12);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_EQ(in.get(Der(3)), 50.0 * 1e12);
    const RunOutcome r = RunAndCheck(in, 0.01, 0.1);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.failedAt, 0.0);
    EXPECT_TRUE(EndsWith(r.text, ": too many steps in integrate\n")) << r.text;
  }
  {
    Instance in("Bexley", kGuid);
    in.set(kOmegaP, 100.0);
    in.set(kCommand, -1e12);
    ASSERT_EQ(in.initialize(), fmi2OK);
    const RunOutcome r = RunAndCheck(in, 0.01, 0.1);
    EXPECT_FALSE(r.failed) << r.text;
    EXPECT_EQ(in.get(kDirection), 1.0);
    EXPECT_EQ(in.get(kClutchTau), in.get(kCapacity));
    EXPECT_TRUE(Near(in.get(kCapacity), -1e12 * (1.0 - std::exp(-5.0)), 1e-3));
  }
}

// All four parameters 0: no springs and no dampers, so the pump-side
// inertia (0.01 kg m^2) is accelerated by the constant hydraulic torque
// alone and the turbine side never moves:
//   x4(t) = 100 T t,  x2(t) = 50 T t^2 - omega_p t,  outputs x20 = 0,
//   x21 = -mu T, power = 0.
TEST(BadInput, ZeroParametersLeaveTheInertiasFree) {
  const double wp = 100.0;
  const double pump = PumpTorque(3.8e-5, wp);
  Instance in("Bexley", kGuid);
  StartAtRest(in);
  for (Vr p : {kStiffT, kDampT, kStiffP, kDampP}) in.set(p, 0.0);
  in.set(kCommand, 0.0);
  in.set(kOmegaP, wp);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(StepTo(in, 0.0, 0.02, 0.1), fmi2OK);
  const double t = 0.1;
  EXPECT_TRUE(Near(in.get(kSpeedInP), 100.0 * pump * t, 1e-9));
  EXPECT_TRUE(Near(in.get(kTwistP), 50.0 * pump * t * t - wp * t, 1e-9));
  EXPECT_EQ(in.get(kSpeedInT), 0.0);
  EXPECT_EQ(in.get(kTwistT), 0.0);
  EXPECT_EQ(in.get(kOutPump), 0.0);
  EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * pump, 1e-12));
  EXPECT_EQ(in.get(kPower), 0.0);
}

// Pump-side spring stiffness 0 with the damper kept: the inertia settles at
// the speed where the damper alone carries the hydraulic torque,
// x9 = T / d_p, so x20 = T while the twist keeps growing as (T / d_p) t.
TEST(BadInput, ZeroPumpStiffnessLeavesTheDamperCarryingTheTorque) {
  const double wp = 100.0;
  const double pump = PumpTorque(3.8e-5, wp);
  Instance in("Bexley", kGuid);
  StartAtRest(in);
  in.set(kStiffP, 0.0);
  in.set(kCommand, 0.0);
  in.set(kOmegaP, wp);
  ASSERT_EQ(in.initialize(), fmi2OK);
  // x9(t) = T/d + (-wp - T/d) exp(-d t / J) with J = 0.01, so for t >> J/d
  // the twist is (T/d) t - (wp + T/d) J/d. (x9 itself is only as exact as
  // the integrator's tolerance relative to the 100 rad/s of x4.)
  const double j = 0.01;
  auto twist = [&](double t) { return pump / kDp * t - (wp + pump / kDp) * j / kDp; };
  ASSERT_EQ(StepTo(in, 0.0, 0.01, 0.05), fmi2OK);
  EXPECT_TRUE(Near(in.get(kTwistP), twist(0.05), 1e-3));
  ASSERT_EQ(StepTo(in, 0.05, 0.01, 0.1), fmi2OK);
  EXPECT_TRUE(Near(in.get(kTwistP), twist(0.1), 1e-3));
}

// Negative stiffness or damping makes a side unstable. A negative damper
// gives an eigenvalue near +|d|/J = +1e5 1/s: the values overflow within
// about 7 ms and the undefined value reaches der x1, directly on the turbine
// side or through the clutch torque on the pump side; or, since the error
// test follows the growing mode with steps of about tol^(1/5) / 1e5, the
// run uses up the steps allowed for its first communication step before
// that (the pump side at the default tolerance). A negative stiffness
// grows slowly (turbine side about +1 1/s, pump side about +100 1/s) and a
// tiny negative damping slower still, so those runs go on with finite values.
TEST(BadInput, NegativeParametersSimulateOrStopCleanly) {
  struct Case {
    Vr p;
    double v;
    bool fails;
  };
  for (const Case k : {Case{kStiffT, -1000.0, false}, Case{kDampT, -1000.0, true},
                       Case{kStiffP, -1e5, false}, Case{kDampP, -1000.0, true},
                       Case{kDampP, -1e-3, false}}) {
    SCOPED_TRACE(::testing::Message() << "vr " << k.p << " = " << k.v);
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    in.set(k.p, k.v);
    in.set(kOmegaP, 100.0);
    ASSERT_EQ(in.initialize(), fmi2OK);
    const RunOutcome r = RunAndCheck(in, 0.01, 0.2);
    EXPECT_EQ(r.failed, k.fails) << r.text;
    if (k.fails) {
      EXPECT_EQ(r.failedAt, 0.0);
      EXPECT_TRUE(EndsWith(r.text, ": " + kDerivativeFailure) ||
                  EndsWith(r.text, ": too many steps in integrate\n"))
          << r.text;
    }
  }
}

// With k_p < 0 the pump-side twist z obeys J z'' + d_p z' + k_p z = T with
// one root s = (-d_p + sqrt(d_p^2 - 4 J k_p)) / (2 J), about +99.9 1/s,
// which dominates after a few milliseconds.
TEST(BadInput, NegativePumpStiffnessGrowsAtTheUnstableRoot) {
  const double kp = -1e5;
  const double j = 0.01;
  const double s = (-kDp + std::sqrt(kDp * kDp - 4.0 * j * kp)) / (2.0 * j);
  const double zInf = PumpTorque(3.8e-5, 100.0) / kp;
  Instance in("Bexley", kGuid);
  in.set(kStiffP, kp);
  in.set(kCommand, 0.0);
  in.set(kOmegaP, 100.0);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(StepTo(in, 0.0, 0.01, 0.05), fmi2OK);
  const double z1 = in.get(kTwistP) - zInf;
  ASSERT_EQ(StepTo(in, 0.05, 0.01, 0.1), fmi2OK);
  const double z2 = in.get(kTwistP) - zInf;
  EXPECT_TRUE(Near(std::log(z2 / z1) / 0.05, s, 1e-2));
}

}  // namespace
}  // namespace bexley_fmu
