// How failures of the event iteration reach the master: the table-ID
// assertion, each failure code of the iteration as the step and the
// initialization report it, forged rows of the event vector, the guard on
// fixed parameters and the event vector read as integers.
#include <cstdint>
#include <functional>

#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

constexpr double kStep = 1e-3;

// Initialized without capacity, two steps taken (past the early crossings of
// x[17] that the default command x[195] = 1 causes), in 6th gear at t = 2 ms.
void RunToTwoMilliseconds(Harlow& h) {
  h.setCommands(0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  ASSERT_EQ(h.step(kStep, kStep), fmi2OK);
  ASSERT_EQ(h.gear(), 6);
}

// The one error line of a failed call, checked in full.
void ExpectFailure(Harlow& h, const std::string& text) {
  std::size_t errors = 0;
  for (const harness::LogLine& l : h.master.lines()) {
    if (l.category != "error") continue;
    ++errors;
    EXPECT_EQ(l.text, text);
    EXPECT_EQ(l.status, fmi2Error);
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_TRUE(h.terminated());
}

// 1.0 -> 1.3 crosses the threshold of indicator 8, so the next step starts
// with an event iteration.
void MoveRatioAcrossAThreshold(Harlow& h) { h.set(kRatioCommand, 1.3); }

// ---- table-ID assertion -------------------------------------------------------

// A non-integer table ID written after initialization still converts to a
// valid table (truncation), so steps without an event iteration go on; the
// next event iteration stops at its always-handler with the number of that
// table, and the step reports "event failure" at the communication point.
TEST(TableIdAssertion, NonIntegerIdStopsTheNextEventIteration) {
  struct Case {
    fmi2ValueReference vr;
    double value;
    int code;  // j of x[199 + j]
  };
  const Case cases[] = {{200, 1.5, 1},  {205, 2.5, 6},   {209, 1.25, 10},  {210, 2.5, 11},
                        {215, 7.5, 16}, {265, 57.5, 66}, {309, 101.5, 110}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.vr);
    Harlow h;
    RunToTwoMilliseconds(h);
    h.force(k.vr, k.value);
    ASSERT_EQ(h.step(2 * kStep, kStep), fmi2OK);
    EXPECT_EQ(h.get(kTermCode), 0.0);
    h.master.clearLines();
    MoveRatioAcrossAThreshold(h);
    EXPECT_EQ(h.step(3 * kStep, kStep), fmi2Error);
    ExpectFailure(h, TerminatedText("fmi2DoStep", 3 * kStep, "event failure"));
    EXPECT_EQ(h.get(kTermCode), k.code);
    EXPECT_EQ(h.get(k.vr), k.value);
    fmi2Real lastGood = -1.0;
    EXPECT_EQ(h.api.GetRealStatus(h.c, fmi2LastSuccessfulTime, &lastGood), fmi2OK);
    EXPECT_EQ(lastGood, 3 * kStep);
  }
}

// The same assertion inside a step: the event iteration at the located
// crossing of x[17] (x[195] = 1e-4, crossing 8.6e-6 at 0.01 ln(1/0.914))
// stops, and the step reports the event time.
TEST(TableIdAssertion, InsideAStepAtTheLocatedEvent) {
  Harlow h;
  h.setCommands(0.0);
  h.set(kThirdCommand, 1e-4);
  ASSERT_EQ(h.initialize(), fmi2OK);
  ASSERT_EQ(h.step(0.0, 5e-4), fmi2OK);
  h.force(harlow::refs::clutch_6th_combiTable1Ds1_tableID, 2.5);
  EXPECT_EQ(h.step(5e-4, 1e-3), fmi2Error);
  const std::string text = h.lastError();
  double t = std::nan("");
  ASSERT_EQ(std::sscanf(text.c_str(), "[fmi2DoStep]: Simulation terminated at t=%lf", &t), 1)
      << text;
  EXPECT_NEAR(t, LagCrossing(0.0, 1e-4, 8.6e-6), 1e-10);
  ExpectFailure(h, TerminatedText("fmi2DoStep", t, "event failure"));
  EXPECT_EQ(h.get(kTermCode), 6.0);
  EXPECT_EQ(h.get(kTime), t);  // the instance stays at the event
}

// An integer-valued ID passes the test even when it names another table:
// 2.0 for clutch_6th addresses table 2, a loss-map slice; 2.0 for slice 2
// of combiTable3D1 addresses its slice 1. The event iteration completes.
TEST(TableIdAssertion, IntegerValuedIdPassesTheTest) {
  for (fmi2ValueReference vr : {205u, 211u}) {
    SCOPED_TRACE(vr);
    Harlow h;
    RunToTwoMilliseconds(h);
    h.force(vr, 2.0);
    MoveRatioAcrossAThreshold(h);
    ASSERT_EQ(h.step(2 * kStep, kStep), fmi2OK);
    EXPECT_EQ(h.get(kTermCode), 0.0);
    EXPECT_EQ(h.gear(), 5);
    EXPECT_EQ(h.get(vr), 2.0);
  }
}

// ---- failure codes of the event iteration -------------------------------------

struct Failure {
  const char* what;
  std::function<void(Harlow&)> apply;
  bool beforeInitialization = true;  // false: the initial pass would undo it
};

// Each failure of the event iteration, provoked through the interface. In
// a step the iteration's own message is replaced by "event failure".
std::vector<Failure> IterationFailures() {
  return {
      // -1: indicator 1 reads its relation from x[199] (3.066, never 1) while
      // its handler toggles x[313]: the side changes on every pass.
      {"too many passes",
       [](Harlow& h) { EXPECT_EQ(h.setInteger(kRelationIndexRow + 1, 199), fmi2OK); }},
      // -2: der x[1] = 50 (x[186] - x[1]) overflows although both are finite.
      {"derivative failure",
       [](Harlow& h) {
         h.set(CapacityCommand(1), 1e308);
         h.force(Capacity(1), -1e308);
       }},
      // -3: an undefined input.
      {"undefined on entry", [](Harlow& h) { h.set(kInputTorque, std::nan("")); }},
      // -4: an integer-valued ID outside the table store: the lookups of
      // the first re-evaluation are undefined.
      {"undefined during the iteration", [](Harlow& h) { h.force(kFirstTableId, 200.0); }, false},
      // -5: relation indices that name no entry of x, or none at all with
      // neither of the other kinds set.
      {"relation index just past x",
       [](Harlow& h) { EXPECT_EQ(h.setInteger(kRelationIndexRow + 4, 703), fmi2OK); }},
      {"relation index far past x",
       [](Harlow& h) { EXPECT_EQ(h.setInteger(kRelationIndexRow + 11, INT32_MAX), fmi2OK); }},
      {"negative relation index",
       [](Harlow& h) { EXPECT_EQ(h.setInteger(kRelationIndexRow + 0, INT32_MIN), fmi2OK); }},
      {"no relation index",
       [](Harlow& h) { EXPECT_EQ(h.setInteger(kRelationIndexRow + 7, 0), fmi2OK); }},
  };
}

TEST(EventIterationFailure, AtTheStartOfAStepEndsTheStepWithEventFailure) {
  for (const Failure& f : IterationFailures()) {
    SCOPED_TRACE(f.what);
    Harlow h;
    RunToTwoMilliseconds(h);
    f.apply(h);
    MoveRatioAcrossAThreshold(h);
    h.master.clearLines();
    EXPECT_EQ(h.step(2 * kStep, kStep), fmi2Error);
    ExpectFailure(h, TerminatedText("fmi2DoStep", 2 * kStep, "event failure"));
    EXPECT_EQ(h.get(kTermCode), 0.0);
    // A master that steps on gets an answer, not a hang.
    const fmi2Status again = h.step(2 * kStep, kStep);
    EXPECT_TRUE(again == fmi2OK || again == fmi2Error);
  }
}

TEST(EventIterationFailure, AtInitializationFailsWithErrorRunningEvents) {
  std::vector<Failure> failures = IterationFailures();
  // The undefined lookups before the first evaluation: ratio_rev = 0 makes
  // every forward sliding speed 0 * inf.
  failures.push_back({"ratio_rev zero", [](Harlow& h) { h.set(kRatioRev, 0.0); }});
  for (const Failure& f : failures) {
    if (!f.beforeInitialization) continue;
    SCOPED_TRACE(f.what);
    Harlow h;
    h.setCommands(0.0);
    f.apply(h);
    EXPECT_EQ(h.initialize(), fmi2Error);
    ExpectFailure(h, ErrorText("fmi2ExitInitializationMode", 0.0, "error running events"));
  }
}

// A positive result at initialization (an assertion) is reported in the
// terminate form. The initial pass overwrites the IDs, so it takes a master
// that also cleared the initial-pass flag to reach it.
TEST(EventIterationFailure, AssertionAtInitializationIsATermination) {
  Harlow h;
  h.set(kInitialPass, 0.0);
  h.set(harlow::refs::clutch_6th_combiTable1Ds1_tableID, 2.5);
  EXPECT_EQ(h.initialize(), fmi2Error);
  ExpectFailure(h, TerminatedText("fmi2ExitInitializationMode", 0.0, "error running events"));
  EXPECT_EQ(h.get(kTermCode), 6.0);
}

// The start-of-step check alone never runs the iteration for a forged row:
// without a threshold crossing the steps go on, and the rows are restored by
// a reset.
TEST(EventIterationFailure, ForgedRowsWithoutAnIterationAndAfterAReset) {
  Harlow h;
  RunToTwoMilliseconds(h);
  ASSERT_EQ(h.setInteger(kRelationIndexRow + 4, 703), fmi2OK);
  ASSERT_EQ(h.setInteger(kRelationIndexRow + 5, -1), fmi2OK);
  for (int i = 2; i < 5; ++i) ASSERT_EQ(h.step(i * kStep, kStep), fmi2OK);
  EXPECT_EQ(h.gear(), 6);

  ASSERT_EQ(h.api.Reset(h.c), fmi2OK);
  h.setCommands(0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(h.getInteger(kRelationIndexRow + i), kRelation0 + i) << i;
  MoveRatioAcrossAThreshold(h);
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  EXPECT_EQ(h.gear(), 5);
}

// The derivative overflow without an event iteration is caught by the
// integrator's own test at the start of the step.
TEST(EventIterationFailure, DerivativeOverflowWithoutAnIteration) {
  Harlow h;
  RunToTwoMilliseconds(h);
  h.set(CapacityCommand(1), 1e308);
  h.force(Capacity(1), -1e308);
  h.master.clearLines();
  EXPECT_EQ(h.step(2 * kStep, kStep), fmi2Error);
  ExpectFailure(
      h, TerminatedText("fmi2DoStep", 2 * kStep, "index-1 and derivative evaluation failure"));
}

// ---- fixed parameters and the event vector --------------------------------------

TEST(FixedParameters, RefusedAfterInitializationOnly) {
  const std::string refused =
      "fmi2SetReal: attempt to change fixed parameter after initialization.";
  Harlow h;
  h.setCommands(0.0);
  h.api.SetupExperiment(h.c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  ASSERT_EQ(h.api.EnterInitializationMode(h.c), fmi2OK);
  // In initialization mode parameters may change.
  EXPECT_EQ(h.set(kRatioRev, -5.0), fmi2OK);
  ASSERT_EQ(h.api.ExitInitializationMode(h.c), fmi2OK);
  EXPECT_EQ(h.get(kRatioRev), -5.0);
  EXPECT_TRUE(h.master.lines().empty());

  for (fmi2ValueReference vr : {324u, 333u, 336u, 344u, 345u}) {
    SCOPED_TRACE(vr);
    const double before = h.get(vr);
    h.master.clearLines();
    EXPECT_EQ(h.set(vr, 0.5), fmi2Error);
    EXPECT_EQ(h.set(vr, std::nan("")), fmi2Error);
    ASSERT_EQ(h.master.lines().size(), 2u);
    for (const harness::LogLine& l : h.master.lines()) {
      EXPECT_EQ(l.text, refused);
      EXPECT_EQ(l.category, "error");
      EXPECT_EQ(l.status, fmi2Error);
    }
    EXPECT_EQ(h.get(vr), before);
    // The value it already has is no change.
    EXPECT_EQ(h.set(vr, before), fmi2OK);
  }
  EXPECT_FALSE(h.terminated());

  // Either side of the block is not a parameter, but not the master's
  // either: the call rules refuse a derivative and a relation flag after
  // initialization with their own message, and change nothing.
  h.master.clearLines();
  const double derivative = h.get(kFirstDerivative);
  EXPECT_EQ(h.set(kFirstDerivative, 123.0), fmi2Error);
  EXPECT_EQ(h.set(kRelation0 + 8, 1.0), fmi2Error);  // wrong: ratioCommand 1.0 is below 1.161
  ASSERT_EQ(h.master.lines().size(), 2u);
  EXPECT_EQ(h.master.lines()[0].text,
            "[fmi2SetReal]: cannot set der(clutch_1st.capacity) (value reference 346) in state "
            "StepMode: it is calculated by the unit.");
  EXPECT_EQ(h.master.lines()[1].text,
            "[fmi2SetReal]: cannot set relationFlag[9] (value reference 320) in state StepMode: "
            "it is a start value, set only before fmi2ExitInitializationMode.");
  EXPECT_EQ(h.get(kFirstDerivative), derivative);
  EXPECT_EQ(h.get(kRelation0 + 8), 0.0);
  EXPECT_FALSE(h.terminated());

  // Entries before a refused one are written, those after it are not.
  const fmi2ValueReference vrs[3] = {kInputTorque, kRatioRev, kRatioCommand};
  const fmi2Real values[3] = {5.0, 0.5, 1.3};
  EXPECT_EQ(h.api.SetReal(h.c, vrs, 3, values), fmi2Error);
  EXPECT_EQ(h.get(kInputTorque), 5.0);
  EXPECT_EQ(h.get(kRatioRev), -5.0);
  EXPECT_EQ(h.get(kRatioCommand), 1.0);

  // The instance simulates on; the forged flag is put back by the event
  // iteration at the start of the step, since indicator 8 is negative.
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  EXPECT_EQ(h.get(kRelation0 + 8), 0.0);
  EXPECT_EQ(h.gear(), 6);
}

TEST(EventVector, ReadAsIntegers) {
  // Sides of the start values: relations 1 to 5 and 11 hold.
  const int startSides[12] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
  Harlow h;
  h.setCommands(0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.getInteger(kSideRow + i), startSides[i]);
    EXPECT_EQ(h.getInteger(kMemoryRow + i), startSides[i]);
    EXPECT_EQ(h.getInteger(kRisingOnlyRow + i), 0);
    EXPECT_EQ(h.getInteger(kRelationIndexRow + i), kRelation0 + i);
    EXPECT_EQ(h.getInteger(kPlainSignRow + i), 0);
  }
  // After the crossings of x[17] in the first step both third-axis sides
  // have turned.
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  EXPECT_EQ(h.getInteger(kSideRow + 0), 1);
  EXPECT_EQ(h.getInteger(kSideRow + 11), 0);

  // Written values come back unchanged, the extremes of the 32-bit range
  // included (stored sign-extended, read as the low 32 bits).
  for (fmi2Integer v : {INT32_MIN, -123456789, -1, INT32_MAX}) {
    EXPECT_EQ(h.setInteger(kSideRow + 5, v), fmi2OK);
    EXPECT_EQ(h.getInteger(kSideRow + 5), v);
  }
  // The side row is derived anew by every event iteration.
  MoveRatioAcrossAThreshold(h);
  ASSERT_EQ(h.step(kStep, kStep), fmi2OK);
  EXPECT_EQ(h.getInteger(kSideRow + 5), 1);
  EXPECT_EQ(h.getInteger(kSideRow + 8), 1);

  h.master.clearLines();
  // Reference 60, after the event vector, is the solver parameter.
  fmi2ValueReference bad = 61;
  fmi2Integer v = 0;
  EXPECT_EQ(h.api.GetInteger(h.c, &bad, 1, &v), fmi2Error);
  EXPECT_TRUE(h.master.hasLine("[fmi2GetInteger]: Illegal value reference 61.", "error"));
}

}  // namespace
}  // namespace harlow_fmu
