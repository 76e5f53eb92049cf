// The communication step, the stop-time rule, the step-size memory, status
// queries, and the Tilsen lag against its analytic solution.
#include <iterator>
#include <thread>

#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::kTilsenGuid;

namespace {

namespace ref = tilsen::refs;

// Response of the lag from 0 to a constant input of 1, with a time constant of 0.01 s: Lag(0.01)
// is about 0.632.
double Lag(double t) { return 1.0 - std::exp(-100.0 * t); }

TEST(Step, TilsenFollowsTheAnalyticLag) {
  struct Case {
    double h;
    double stop;
  };
  // The step sizes run from a tenth of the time constant to ten times it, so the result must stay
  // accurate whether the master samples the transient finely or steps right over it.
  for (const Case k : {Case{0.001, 0.1}, Case{0.01, 0.2}, Case{0.05, 0.5}, Case{0.1, 1.0}}) {
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_EQ(in.initialize(0.0, true, k.stop), fmi2OK);
    EXPECT_EQ(in.get(ref::y), 0.0);
    // Rounded rather than truncated, because a quotient that lands just below a whole number would
    // lose the last step.
    const int n = static_cast<int>(std::lround(k.stop / k.h));
    for (int i = 0; i < n; ++i) {
      // Computed from the index so that rounding doesn't build up over the run. The time check
      // below compares exactly with t + k.h, the same sum the step was asked to reach.
      const double t = i * k.h;
      ASSERT_EQ(in.api.DoStep(in.c, t, k.h, fmi2True), fmi2OK) << t;
      const double s = in.get(ref::lag);
      EXPECT_NEAR(s, Lag(t + k.h), 2e-3) << "h=" << k.h << " t=" << t + k.h;
      EXPECT_EQ(in.get(ref::y), s);  // y = s * u2 with u2 = 1
      EXPECT_EQ(in.get(ref::time), t + k.h);
    }
  }
  // The published landmarks: 0.632 after one time constant, > 0.993 at 0.05 s.
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  EXPECT_NEAR(in.get(ref::y), 0.632, 1e-3);
  // This step ends at 0.05 s, five time constants in, where the lag is 1 - exp(-5), about 0.9933.
  ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.04, fmi2True), fmi2OK);
  EXPECT_GT(in.get(ref::y), 0.993);
}

TEST(Step, InputChangesActAtTheCommunicationPoint) {
  Instance in("Tilsen", kTilsenGuid);
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.set(ref::lag, 1.0), fmi2OK);  // state at 1 before the step of u1
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.set(ref::u1, 3.0), fmi2OK);
  // Ten steps of 0.001 s make one time constant. The state moves from 1 towards 3, and the
  // remaining distance of 2 shrinks by exp(-1), leaving 3 - 0.736 = 2.264.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(in.api.DoStep(in.c, i * 0.001, 0.001, fmi2True), fmi2OK);
  EXPECT_NEAR(in.get(ref::lag), 3.0 - 2.0 * std::exp(-1.0), 2e-3);  // about 2.264
  // u2 acts without lag.
  ASSERT_EQ(in.set(ref::u2, 0.0), fmi2OK);
  // Read with no step since the input changed, so the getter must deliver an output that already
  // reflects the new u2.
  EXPECT_EQ(in.get(ref::y), 0.0);
  ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
  EXPECT_EQ(in.get(ref::y), 0.0);
  ASSERT_EQ(in.set(ref::u2, 1.0), fmi2OK);
  EXPECT_EQ(in.get(ref::y), in.get(ref::lag));
}

TEST(Step, StopTimeRefusesOnlyStepsBeyondTheRoundingSlack) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(0.0, true, 0.3), fmi2OK);
  // 0.1 + 0.1 + 0.1 style communication points end just past 0.3.
  double t = 0.0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(in.api.DoStep(in.c, t, 0.1, fmi2True), fmi2OK) << i;
    // Adding up is deliberate here: in doubles 0.1 + 0.1 + 0.1 gives 0.30000000000000004, so the
    // third step ends just past the stop time and must still be accepted.
    t += 0.1;
  }
  EXPECT_GT(t, 0.3);
  EXPECT_EQ(in.get(ref::time), t);
  // Clears earlier messages so that the refusal can be checked as the only line logged.
  in.master.clearLines();
  EXPECT_EQ(in.api.DoStep(in.c, t, 0.001, fmi2True), fmi2Error);
  ASSERT_EQ(in.master.lines().size(), 1u);
  EXPECT_EQ(in.master.lines()[0].text,
            "[fmi2DoStep]: the step would end at t = 0.301, past the stop time 0.3.");
  EXPECT_EQ(in.master.lines()[0].category, "error");

  Instance exact("Tilsen", kTilsenGuid);
  // 0.25 is exact in binary, so no rounding is involved: a step ending on the stop time passes,
  // and an excess of 1e-6 is already beyond the slack.
  ASSERT_EQ(exact.initialize(0.0, true, 0.25), fmi2OK);
  EXPECT_EQ(exact.api.DoStep(exact.c, 0.0, 0.25, fmi2True), fmi2OK);
  EXPECT_EQ(exact.api.DoStep(exact.c, 0.25, 1e-6, fmi2True), fmi2Error);
}

TEST(Step, ZeroLengthStepsNeitherMoveNorStall) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  // The loop below starts again at 0.0, so it also shows that an empty step leaves the instance
  // able to advance normally.
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.0, fmi2True), fmi2OK);
  EXPECT_EQ(in.get(ref::lag), 0.0);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(in.api.DoStep(in.c, i * 0.01, 0.01, fmi2True), fmi2OK) << i;
  EXPECT_NEAR(in.get(ref::lag), Lag(0.05), 2e-3);
}

TEST(Step, FailuresTerminateAndStatusQueriesReport) {
  // Logging is switched on because the test also looks for the DoStep trace line in the "log"
  // category.
  Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true);
  ASSERT_EQ(in.initialize(), fmi2OK);
  double last = -1;
  EXPECT_EQ(in.api.GetRealStatus(in.c, fmi2LastSuccessfulTime, &last), fmi2Discard);
  EXPECT_TRUE(in.master.hasLine(
      "[fmi2GetRealStatus]: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned "
      "fmi2Discard. This is not the case.",
      "error"));
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2False), fmi2OK);
  EXPECT_TRUE(in.master.hasLine(
      "fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 0.01, newStep = fmi2False",
      "log"));
  // The setter accepts NaN. The failure appears only when the next step evaluates the derivative.
  ASSERT_EQ(in.set(ref::u1, std::nan("")), fmi2OK);
  EXPECT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2Error);
  EXPECT_TRUE(in.master.hasLine(
      "[fmi2DoStep]: Simulation terminated at t=1.0000000000000000e-02: index-1 and derivative "
      "evaluation failure\n",
      "error"));
  fmi2Boolean terminated = fmi2False;
  EXPECT_EQ(in.api.GetBooleanStatus(in.c, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2True);
  EXPECT_EQ(in.api.GetRealStatus(in.c, fmi2LastSuccessfulTime, &last), fmi2OK);
  // The failed step began at 0.01, where the one good step ended, so that is the last successful
  // time.
  EXPECT_EQ(last, 0.01);
  EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);

  // Preset to a value the query should not produce, so the check after the call shows that a
  // discarded query leaves the argument alone.
  fmi2Status st = fmi2Fatal;
  EXPECT_EQ(in.api.GetStatus(in.c, fmi2DoStepStatus, &st), fmi2Discard);
  EXPECT_EQ(st, fmi2Fatal);
  EXPECT_EQ(in.api.GetStringStatus(in.c, fmi2PendingStatus, nullptr), fmi2Discard);
  EXPECT_EQ(in.api.GetIntegerStatus(in.c, fmi2PendingStatus, nullptr), fmi2Discard);
  EXPECT_EQ(in.api.GetDirectionalDerivative(in.c, nullptr, 0, nullptr, 0, nullptr, nullptr),
            fmi2Error);
  // The nonzero preset shows that the ignored call still writes a zero derivative.
  double out[2] = {5, 5};
  EXPECT_EQ(in.api.GetRealOutputDerivatives(in.c, nullptr, 2, nullptr, out), fmi2Warning);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_TRUE(in.master.hasLine(
      "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute "
      "derivatives of outputs: MaxOutputDerivativeOrder=\"0\"",
      "warning"));
  EXPECT_EQ(in.api.SetRealInputDerivatives(in.c, nullptr, 1, nullptr, nullptr), fmi2Warning);
  EXPECT_TRUE(in.master.hasLine(
      "fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate "
      "inputs: canInterpolateInputs = \"fmi2False\"",
      "warning"));
  EXPECT_EQ(in.api.CancelStep(in.c), fmi2Error);
  EXPECT_TRUE(in.master.hasLine(
      "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case.",
      "error"));
}

TEST(Step, BackwardTargetIsRefused) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  EXPECT_EQ(in.api.DoStep(in.c, 0.0, -0.1, fmi2True), fmi2Error);
  EXPECT_TRUE(in.master.hasLineContaining("backward integration is not supported"));
}

TEST(Step, GoingBackInTimeRestartsTheStepSize) {
  // Two runs of the same steps from the same point agree, whether the
  // master jumped back or started afresh.
  Instance a("Tilsen", kTilsenGuid);
  ASSERT_EQ(a.initialize(), fmi2OK);
  ASSERT_EQ(a.api.DoStep(a.c, 0.0, 0.02, fmi2True), fmi2OK);
  // Only the lag goes back to 0; the instance has already stepped to 0.02. If the step size left
  // over from the first run were used again, the integrator would take different substeps and the
  // bits would differ from those of b.
  a.force(1, 0.0);  // the state as it was at 0, the rest as it is at 0.02
  ASSERT_EQ(a.api.DoStep(a.c, 0.0, 0.02, fmi2True), fmi2OK);
  Instance b("Tilsen", kTilsenGuid);
  ASSERT_EQ(b.initialize(), fmi2OK);
  ASSERT_EQ(b.api.DoStep(b.c, 0.0, 0.02, fmi2True), fmi2OK);
  EXPECT_TRUE(testing_fmu::SameBits(a.get(ref::lag), b.get(ref::lag)));
}

// Returns y after each completed step. It stops at the first failure and returns what it has, or
// nothing if initialization fails, so callers must check the length.
std::vector<double> RunTilsen(double u1, double u2, int steps) {
  Instance in("Tilsen", kTilsenGuid);
  std::vector<double> out;
  if (in.initialize() != fmi2OK) return out;
  in.set(ref::u1, u1);
  in.set(ref::u2, u2);
  for (int i = 0; i < steps; ++i) {
    if (in.api.DoStep(in.c, i * 0.001, 0.001, fmi2True) != fmi2OK) break;
    out.push_back(in.get(ref::y));
  }
  return out;
}

TEST(Step, ParallelInstancesMatchSerialRuns) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 300;
  std::vector<std::vector<double>> serial, parallel(kThreads);
  for (int k = 0; k < kThreads; ++k) serial.push_back(RunTilsen(1.0 + k, 0.5 * k, kSteps));
  std::vector<std::thread> threads;
  // The result vector has its full size before any thread starts and each thread assigns only its
  // own element, so no lock is needed. k is captured by value because the loop goes on changing
  // it.
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([k, &parallel] { parallel[k] = RunTilsen(1.0 + k, 0.5 * k, kSteps); });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) {
    ASSERT_EQ(parallel[k].size(), static_cast<std::size_t>(kSteps));
    for (int i = 0; i < kSteps; ++i) ASSERT_TRUE(testing_fmu::SameBits(parallel[k][i], serial[k][i]));
  }
}

// Every unit, instances on parallel threads (two of Harlow, which has the
// event machinery and the tables): each run is bit-identical to the same
// run alone. Under ThreadSanitizer this is the data-race check of the
// whole runtime.
std::vector<double> RunUnit(const char* unit, const char* guid, int steps) {
  Instance in(unit, guid);
  std::vector<double> out;
  if (in.c == nullptr || in.initialize() != fmi2OK) return out;
  for (int i = 0; i < steps; ++i) {
    if (in.api.DoStep(in.c, i * 0.001, 0.001, fmi2True) != fmi2OK) break;
    // Records references 0 to 7 after each step, so a complete run holds 8 * steps values, or 320
    // for 40 steps.
    for (fmi2ValueReference vr = 0; vr < 8; ++vr) out.push_back(in.get(vr));
  }
  in.api.Terminate(in.c);
  return out;
}

TEST(Step, ParallelInstancesOfEveryUnitMatchSerialRuns) {
  struct Run {
    const char* unit;
    const char* guid;
  };
  std::vector<Run> runs;
  for (const fmu_units::UnitInfo& u : fmu_units::kUnits) runs.push_back({u.identifier, u.guid});
  // The second Harlow run makes two instances of the same unit work at the same time, which would
  // expose data shared between them.
  runs.push_back({harlow::refs::kModelIdentifier, harlow::refs::kGuid});
  constexpr int kSteps = 40;
  std::vector<std::vector<double>> serial, parallel(std::size(runs));
  for (const Run& r : runs) serial.push_back(RunUnit(r.unit, r.guid, kSteps));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < std::size(runs); ++k)
    threads.emplace_back(
        [k, &runs, &parallel] { parallel[k] = RunUnit(runs[k].unit, runs[k].guid, kSteps); });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < std::size(runs); ++k) {
    SCOPED_TRACE(runs[k].unit);
    // Checking the serial length first matters: two runs that both broke off early would otherwise
    // agree and pass.
    ASSERT_EQ(serial[k].size(), 8u * kSteps);
    ASSERT_EQ(parallel[k].size(), serial[k].size());
    for (std::size_t i = 0; i < serial[k].size(); ++i)
      ASSERT_TRUE(testing_fmu::SameBits(parallel[k][i], serial[k][i])) << i;
  }
}

TEST(Step, FailureOnOneThreadDoesNotLeakIntoAnother) {
  // An ASSERT failure in here leaves only the lambda, not the test.
  std::thread failing([] {
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_EQ(in.initialize(), fmi2OK);
    in.set(ref::u1, std::nan(""));
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2Error);
  });
  // Joined before the next instance is created, so the failure is complete by then. Anything it
  // left in process-wide state would show in the healthy run on this thread.
  failing.join();
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  EXPECT_FALSE(in.master.hasLineContaining("terminated"));
}

}  // namespace
