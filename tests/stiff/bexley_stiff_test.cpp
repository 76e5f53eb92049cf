// The stiff solver on the Bexley converter and the Tilsen lag, through the
// exported interface: the converter torques at stall and at nu = 0.8 at
// every communication step, one long step against many short ones, the lag
// against its closed form, and failures as under the explicit solver.
#include <algorithm>

#include "bexley_fmu/bexley_fmu_fixture.h"

namespace bexley_fmu {
namespace {

constexpr fmi2ValueReference kSolver = 0;  // Bexley has no event vector
constexpr int kCashKarp = 1;
constexpr int kStiff = 2;

fmi2Status UseSolver(Instance& in, int kind) {
  const fmi2ValueReference vr = kSolver;
  const fmi2Integer v = kind;
  return in.api.SetInteger(in.c, &vr, 1, &v);
}

// Clutch open, the pump driven at wp, the turbine held at wt. In the steady
// state the pump-side output is the hydraulic torque T_p = -(30/pi)^2 K(nu)
// wp^2 and the turbine-side output -mu(nu) T_p; stall: K = 3.8e-5,
// mu = 1.81 (T_p = -34.65 N m at 100 rad/s); nu = 0.8: K = 3.5e-5,
// mu = 1.09 (T_p = -127.7 N m at 200 rad/s).
struct Operating {
  const char* what;
  double wp, wt, k, mu;
};
const Operating kOperating[] = {{"stall", 100.0, 0.0, 3.8e-5, 1.81},
                                {"nu 0.8", 200.0, 160.0, 3.5e-5, 1.09}};

TEST(StiffBexley, ConverterTorquesAtEveryCommunicationStep) {
  for (const Operating& op : kOperating) {
    const double pump = PumpTorque(op.k, op.wp);
    for (double dt : {1e-4, 1e-3, 1e-2, 0.25}) {
      SCOPED_TRACE(testing::Message() << op.what << ", step " << dt);
      Instance in("Bexley", kGuid);
      ASSERT_EQ(UseSolver(in, kStiff), fmi2OK);
      in.set(kCommand, 0.0);
      in.set(kOmegaP, op.wp);
      in.set(kOmegaT, op.wt);
      ASSERT_EQ(in.initialize(), fmi2OK);
      std::vector<double> outPump, outTurbine;
      const int n = static_cast<int>(std::lround(1.0 / dt));
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(in.api.DoStep(in.c, i * dt, dt, fmi2True), fmi2OK);
        if ((i + 1) * dt <= 0.5 + 1e-12) continue;
        outPump.push_back(in.get(kOutPump));
        outTurbine.push_back(in.get(kOutTurbine));
      }
      for (const auto* v : {&outPump, &outTurbine}) {
        const double expected = v == &outPump ? pump : -op.mu * pump;
        double sum = 0.0;
        for (double x : *v) sum += x;
        EXPECT_TRUE(Near(sum / static_cast<double>(v->size()), expected, 0.01));
        const auto mm = std::minmax_element(v->begin(), v->end());
        EXPECT_LE(*mm.second - *mm.first, 0.01 * std::fabs(expected));
      }
    }
  }
}

// The run-up's end state with its inputs held: pump at 200 rad/s, turbine
// at 160, the clutch closing to 400 N m. One 10 s step ends within 1 % of
// where 1 ms steps end, under either solver (speeds and outputs; the twists
// within 1 % of the torques they carry).
TEST(StiffBexley, OneLongStepEndsWhereShortStepsEnd) {
  auto run = [](int solver, double dt) {
    Instance in("Bexley", kGuid);
    EXPECT_EQ(UseSolver(in, solver), fmi2OK);
    in.set(kCommand, 400.0);
    in.set(kOmegaP, 200.0);
    in.set(kOmegaT, 160.0);
    EXPECT_EQ(in.initialize(), fmi2OK);
    EXPECT_EQ(StepTo(in, 0.0, dt, 10.0), fmi2OK);
    std::vector<double> v;
    for (Vr vr : {kTwistT, kTwistP, kCapacity, kSpeedInP, kSpeedInT, kOutPump, kOutTurbine, kPower})
      v.push_back(in.get(vr));
    return v;
  };
  const std::vector<double> longStep = run(kStiff, 10.0);
  const std::vector<double> shortSteps = run(kStiff, 1e-3);
  const std::vector<double> explicitSteps = run(kCashKarp, 1e-3);
  // Absolute floors: 1 % of 1 N m for the twists (k_t, k_p), of 1 rad/s for
  // the speeds, of 1 N m and 1 W elsewhere.
  const double floors[] = {0.01 / kKt, 0.01 / kKp, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01};
  for (std::size_t i = 0; i < longStep.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Near(longStep[i], shortSteps[i], 0.01, floors[i]));
    EXPECT_TRUE(Near(shortSteps[i], explicitSteps[i], 0.01, floors[i]));
  }
}

TEST(StiffBexley, UndefinedInputFailsAsUnderTheExplicitSolver) {
  std::string messages[2];
  for (int solver : {kCashKarp, kStiff}) {
    SCOPED_TRACE(solver);
    Instance in("Bexley", kGuid);
    ASSERT_EQ(UseSolver(in, solver), fmi2OK);
    in.set(kOmegaP, 100.0);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 1e-3, fmi2True), fmi2OK);
    in.set(kOmegaP, std::nan(""));
    EXPECT_EQ(in.api.DoStep(in.c, 1e-3, 1e-3, fmi2True), fmi2Error);
    for (auto it = in.master.lines().rbegin(); it != in.master.lines().rend(); ++it)
      if (it->category == "error") {
        messages[solver - 1] = it->text;
        break;
      }
  }
  EXPECT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[1], messages[0]);
}

// Tilsen: x1' = (u1 - x1) / 0.01 and output x1 * u2; under the stiff solver
// the state follows u1 + (x1(0) - u1) e^(-100 t) within 1e-6 at every point
// of every communication step.
TEST(StiffTilsen, LagFollowsItsClosedForm) {
  for (double dt : {1e-4, 1e-3, 1e-2, 0.05}) {
    SCOPED_TRACE(dt);
    Instance in("Tilsen", testing_fmu::kTilsenGuid);
    ASSERT_EQ(UseSolver(in, kStiff), fmi2OK);
    in.set(tilsen::refs::u1, 2.0);
    in.set(tilsen::refs::u2, 3.0);
    ASSERT_EQ(in.initialize(), fmi2OK);
    const double x0 = in.get(tilsen::refs::lag);
    const int n = static_cast<int>(std::lround(0.1 / dt));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(in.api.DoStep(in.c, i * dt, dt, fmi2True), fmi2OK);
      const double t = (i + 1) * dt;
      const double lag = 2.0 + (x0 - 2.0) * std::exp(-100.0 * t);
      EXPECT_NEAR(in.get(tilsen::refs::lag), lag, 1e-6) << t;
      EXPECT_NEAR(in.get(tilsen::refs::y), 3.0 * in.get(tilsen::refs::lag), 1e-12) << t;
    }
  }
}

}  // namespace
}  // namespace bexley_fmu
