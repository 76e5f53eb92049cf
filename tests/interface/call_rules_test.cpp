// The call rules of the lifecycle: calls refused in the phase they come in
// (with fmi2Error, a message naming the function and the phase, and no
// change to the instance), calls tolerated as before, the refusal of steps
// after a failed step or fmi2Terminate, and time arguments that no
// integration can use.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "fmi/call_rules.h"
#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::kTilsenGuid;
using testing_fmu::ReadDoubles;

namespace {

// Quiet NaN and infinity are compile-time constants here, so the case tables below can use them as
// plain values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Value references shared by the tests. kName addresses the string variable and is used with
// GetString and SetString; the others go through GetReal and SetReal.
constexpr fmi2ValueReference kLag = 1, kY = 2, kU1 = 3, kDerLag = 5, kName = 11;

// FMU_SCRATCH_DIR must be defined as a string literal by the build; without it the file does not
// compile.
std::string Scratch(const char* name) { return std::string(FMU_SCRATCH_DIR) + "/" + name; }

// The serialized state image: every field the layer keeps, byte for byte.
std::vector<fmi2Byte> Image(Instance& in) {
  // Takes a snapshot, asks for its size, then serializes it into a buffer of exactly that size.
  // The checks are EXPECT, not ASSERT, because an ASSERT returns without a value and cannot be
  // used in a function that returns a vector.
  fmi2FMUstate s = nullptr;
  EXPECT_EQ(in.api.GetFMUstate(in.c, &s), fmi2OK);
  size_t n = 0;
  EXPECT_EQ(in.api.SerializedFMUstateSize(in.c, s, &n), fmi2OK);
  std::vector<fmi2Byte> b(n);
  EXPECT_EQ(in.api.SerializeFMUstate(in.c, s, b.data(), n), fmi2OK);
  // The bytes are already copied into b, so the snapshot can go back at once and repeated calls
  // leave none behind.
  in.api.FreeFMUstate(in.c, &s);
  return b;
}

// Ways to arrive, not phases: Terminated, FailedStep and FailedInit end in the same phase, as do
// Error and CanceledStep. They stay apart because the refusal message, and for the error state
// even the rule, depends on what happened before.
enum class Reach {
  Instantiated, Initialization, Step, Terminated, FailedStep, FailedInit, Error, CanceledStep
};

// Gives the phase name as the messages spell it. The default covers Terminated, FailedStep and
// FailedInit, so a newly added Reach also reads "Terminated" until it gets its own case.
const char* StateName(Reach r) {
  switch (r) {
    case Reach::Instantiated: return "Instantiated";
    case Reach::Initialization: return "InitializationMode";
    case Reach::Step: return "StepMode";
    case Reach::Error:
    case Reach::CanceledStep: return "Error";
    default: return "Terminated";
  }
}

// Brings a Tilsen instance (stop time 1) into the phase.
void Bring(Instance& in, Reach r) {
  // The phases build on one another: each reach runs the common path up to its point and returns,
  // or adds its own last call. A failing ASSERT leaves only this function, not the calling test,
  // which then goes on with an instance in the wrong phase.
  ASSERT_EQ(in.setup(0.0, true, 1.0), fmi2OK);
  if (r == Reach::Instantiated) return;
  // This branch has to stand before fmi2EnterInitializationMode: the error state remembers the
  // phase it was entered from, and here that is Instantiated. CanceledStep below covers the entry
  // from step mode.
  if (r == Reach::Error) {
    // A bad value reference before initialization.
    const fmi2ValueReference bad = 99;
    const double v = 1.0;
    ASSERT_EQ(in.api.SetReal(in.c, &bad, 1, &v), fmi2Error);
    return;
  }
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  if (r == Reach::Initialization) return;
  if (r == Reach::FailedInit) {
    // Setting the NaN is accepted; the failure comes only when something evaluates the equations
    // with it.
    ASSERT_EQ(in.set(kU1, kNaN), fmi2OK);
    in.get(kY);  // the getter initializes, and fails
    ASSERT_EQ(in.last, fmi2Error);
    return;
  }
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  // Every reach from here on has one completed step from 0 to 0.01, so a following step has to
  // start at 0.01.
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  if (r == Reach::Terminated) {
    ASSERT_EQ(in.api.Terminate(in.c), fmi2OK);
  }
  if (r == Reach::CanceledStep) {
    ASSERT_EQ(in.api.CancelStep(in.c), fmi2Error);  // the error state, entered in step mode
  }
  if (r == Reach::FailedStep) {
    ASSERT_EQ(in.set(kU1, kNaN), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2Error);
    // With the input sound again, a later refusal can only come from the recorded failure and not
    // from a fresh evaluation of the NaN.
    ASSERT_EQ(in.set(kU1, 1.0), fmi2OK);  // corrected before the next step
  }
}

// One row of the refusal test: bring an instance to reach, run call, and expect message as the
// complete text of the single line logged.
struct Refusal {
  const char* what;
  Reach reach;
  std::function<fmi2Status(Instance&)> call;
  std::string message;  // the whole error line
};

// It must differ from the start text "DISABLED", because setting a variable to the value it
// already has is not refused.
const fmi2String kOtherName[] = {"other.bin"};

// Builds the rows from small call lambdas and message pieces, so a wording shared by several rows
// is written once. The fixed rows come first, then the loop at the end adds three writes for each
// of five reaches, 15 rows.
std::vector<Refusal> Refusals() {
  // Start 0.5 and stop 2.0 differ from the 0.0 and 1.0 that Bring uses, so a setup that took
  // effect would not just repeat the old values.
  auto setup = [](Instance& in) { return in.setup(0.5, true, 2.0); };
  auto enter = [](Instance& in) { return in.api.EnterInitializationMode(in.c); };
  auto exit = [](Instance& in) { return in.api.ExitInitializationMode(in.c); };
  // Starts at 0.01, where the step made by Bring ended, so in the later phases the time argument
  // itself gives no cause for an error.
  auto step = [](Instance& in) { return in.api.DoStep(in.c, 0.01, 0.01, fmi2True); };
  // The returned lambda holds its own copies of vr and v. It runs long after this call has
  // returned, so capturing by reference would leave it with dangling addresses.
  auto setReal = [](fmi2ValueReference vr, double v) {
    return [vr, v](Instance& in) { return in.api.SetReal(in.c, &vr, 1, &v); };
  };
  auto setName = [](Instance& in) { return in.api.SetString(in.c, &kName, 1, kOtherName); };
  const std::string setupOnce =
      ": the experiment is set up once, before fmi2EnterInitializationMode (a second setup "
      "would restart time and truncate the recording file); fmi2Reset starts a new run.";
  const std::string enterOnce =
      ": initialization mode is entered once per run (the recording header and the initial "
      "values would be written again); fmi2Reset starts a new run.";
  // Shared tail of the messages for a run that has ended. The part before it names the cause, so
  // the three ways into Terminated give three different fmi2DoStep messages.
  const std::string goOn =
      "; it cannot go on until fmi2Reset, or fmi2SetFMUstate with a state taken before, makes "
      "it usable again.";
  // Example: in("fmi2DoStep", "Terminated") gives "[fmi2DoStep]: not allowed in state Terminated",
  // to which a row adds its reason.
  auto in = [](const char* fn, const char* state) {
    return std::string("[") + fn + "]: not allowed in state " + state;
  };
  // Refusal of one variable rather than of the whole call. Example: y with reference 2 in StepMode
  // gives "[fmi2SetReal]: cannot set y (value reference 2) in state StepMode: it is an output,
  // calculated by the unit."
  auto cannotSet = [](const char* name, unsigned vr, const char* state, const char* what) {
    return std::string("[fmi2SetReal]: cannot set ") + name + " (value reference " +
           std::to_string(vr) + ") in state " + state + ": it is " + what + ".";
  };
  std::vector<Refusal> r = {
      {"setup in initialization mode", Reach::Initialization, setup,
       in("fmi2SetupExperiment", "InitializationMode") + setupOnce},
      {"setup in step mode", Reach::Step, setup, in("fmi2SetupExperiment", "StepMode") + setupOnce},
      {"setup after terminate", Reach::Terminated, setup,
       in("fmi2SetupExperiment", "Terminated") + setupOnce},
      {"enter in initialization mode", Reach::Initialization, enter,
       in("fmi2EnterInitializationMode", "InitializationMode") + enterOnce},
      {"enter in step mode", Reach::Step, enter,
       in("fmi2EnterInitializationMode", "StepMode") + enterOnce},
      {"enter after a failed step", Reach::FailedStep, enter,
       in("fmi2EnterInitializationMode", "Terminated") + enterOnce},
      {"exit before enter", Reach::Instantiated, exit,
       in("fmi2ExitInitializationMode", "Instantiated") +
           ": initialization mode was not entered (fmi2EnterInitializationMode comes first)."},
      {"exit in step mode", Reach::Step, exit,
       in("fmi2ExitInitializationMode", "StepMode") +
           ": initialization mode was already left (a second frame would be recorded)."},
      {"exit after a failed initialization", Reach::FailedInit, exit,
       in("fmi2ExitInitializationMode", "Terminated") + ": the initialization failed" + goOn},
      {"step before initialization", Reach::Instantiated, step,
       in("fmi2DoStep", "Instantiated") +
           ": the instance is not initialized (fmi2EnterInitializationMode and "
           "fmi2ExitInitializationMode come first)."},
      {"step in initialization mode", Reach::Initialization, step,
       in("fmi2DoStep", "InitializationMode") +
           ": the instance is in initialization mode (fmi2ExitInitializationMode comes first)."},
      {"step after terminate", Reach::Terminated, step,
       in("fmi2DoStep", "Terminated") + ": fmi2Terminate ended the run" + goOn},
      {"step after a failed step", Reach::FailedStep, step,
       in("fmi2DoStep", "Terminated") + ": an earlier fmi2DoStep failed" + goOn},
      {"step after a failed initialization", Reach::FailedInit, step,
       in("fmi2DoStep", "Terminated") + ": the initialization failed" + goOn},
      {"step after an error before initialization", Reach::Error, step,
       in("fmi2DoStep", "Error") + ": an earlier call failed with fmi2Error" + goOn},
      {"recording name in step mode", Reach::Step, setName,
       "[fmi2SetString]: cannot set recordingFileName (value reference 11) in state StepMode: it "
       "is a fixed parameter, set only before fmi2ExitInitializationMode."},
      {"start value in step mode", Reach::Step, setReal(kLag, 0.5),
       cannotSet("lag", kLag, "StepMode",
                 "a start value, set only before fmi2ExitInitializationMode")},
  };
  // Outputs, calculated locals and the independent variable are never the
  // master's to write.
  for (Reach reach : {Reach::Instantiated, Reach::Initialization, Reach::Step, Reach::Terminated,
                      Reach::Error}) {
    // The written values 0.5 and 7.0 have to differ from what the variable holds in each of these
    // phases; an equal value would pass as no change and the row would fail.
    const char* state = StateName(reach);
    r.push_back({"output", reach, setReal(kY, 0.5),
                 cannotSet("y", kY, state, "an output, calculated by the unit")});
    r.push_back({"derivative", reach, setReal(kDerLag, 0.5),
                 cannotSet("der(lag)", kDerLag, state, "calculated by the unit")});
    r.push_back({"time", reach, setReal(0, 7.0),
                 cannotSet("time", 0, state,
                           "the independent variable, set by fmi2SetupExperiment and fmi2DoStep")});
  }
  return r;
}

// Each row gets a fresh instance. The serialized image is compared before and after the call, so a
// change to any serialized field is noticed, not just to the variables a getter can read.
TEST(CallRules, RefusedCallsNameFunctionAndStateAndChangeNothing) {
  for (const Refusal& k : Refusals()) {
    SCOPED_TRACE(k.what);
    Instance in("Tilsen", kTilsenGuid);
    Bring(in, k.reach);
    const std::vector<fmi2Byte> before = Image(in);
    // Bring may have logged errors on purpose, for example on the way to FailedStep. Clearing them
    // lets the count below cover the refused call alone.
    in.master.clearLines();
    EXPECT_EQ(k.call(in), fmi2Error);
    // A fatal check, because the following lines index element 0. It ends the whole test, so the
    // rows after a failing one are not run.
    ASSERT_EQ(in.master.lines().size(), 1u);
    EXPECT_EQ(in.master.lines()[0].text, k.message);
    EXPECT_EQ(in.master.lines()[0].category, "error");
    EXPECT_EQ(in.master.lines()[0].status, fmi2Error);
    EXPECT_TRUE(in.master.lines()[0].withEnvironment);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short text and not two long byte
    // vectors.
    EXPECT_TRUE(Image(in) == before) << "the instance changed";
  }
}

// A multi-value write with a refused entry writes none of them; writing the
// value a variable already has is no change and never refused.
TEST(CallRules, RefusedWriteWritesNothingAndUnchangedValuesPass) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  // The refused output y stands between two settable inputs. Storing in order would already have
  // put 5.0 into the first one. This differs from an illegal reference such as 99, where the
  // entries before it do stay written.
  const fmi2ValueReference vrs[] = {kU1, kY, 4};
  const double values[] = {5.0, 9.0, 6.0};
  EXPECT_EQ(in.api.SetReal(in.c, vrs, 3, values), fmi2Error);
  EXPECT_EQ(in.get(kU1), 1.0);
  EXPECT_EQ(in.get(4), 1.0);
  in.master.clearLines();
  // y is read back first because its value is calculated; only that exact double counts as
  // unchanged. The independent variable, reference 0, is treated the same way on the next line but
  // one.
  const double y = in.get(kY);
  EXPECT_EQ(in.set(kY, y), fmi2OK);
  EXPECT_EQ(in.set(0, in.get(0)), fmi2OK);
  EXPECT_EQ(in.master.countCategory("error"), 0u);
  // The recording name: the same text again is no change either.
  fmi2String now = nullptr;
  ASSERT_EQ(in.api.GetString(in.c, &kName, 1, &now), fmi2OK);
  const fmi2String same[] = {"DISABLED"};
  EXPECT_EQ(in.api.SetString(in.c, &kName, 1, same), fmi2OK);
}

// Calls that the standard forbids but that are harmless keep their old
// meaning.
TEST(CallRules, ToleratedCallsRunAsBefore) {
  {
    Instance in("Tilsen", kTilsenGuid);
    EXPECT_EQ(in.get(kU1), 1.0);  // getters before initialization read the start values
    EXPECT_EQ(in.last, fmi2OK);
    // Terminate is accepted without any setup or initialization, and the later setter still stores
    // its value: 2.0 is read back.
    EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);  // before initialization
    EXPECT_EQ(in.set(kU1, 2.0), fmi2OK);        // setters after the run
    EXPECT_EQ(in.get(kU1), 2.0);
    EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);  // twice
  }
  {
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_EQ(in.initialize(), fmi2OK);
    // The call returns fmi2Error and puts the instance into the error state, but this is not a
    // refusal by phase: the text is its own and lacks "not allowed in state".
    EXPECT_EQ(in.api.CancelStep(in.c), fmi2Error);  // its own message, as always
    EXPECT_TRUE(in.master.hasLine(
        "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case.",
        "error"));
    // The error state keeps the rule of the step mode it interrupted.
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    // In an error state entered from step mode, an input can still be written while a start value
    // such as lag is refused, exactly as in step mode itself.
    EXPECT_EQ(in.set(kU1, 2.0), fmi2OK);
    EXPECT_EQ(in.set(kLag, 2.0), fmi2Error);
  }
}

// A step that fails on a NaN input; the input corrected before the next
// step. The master that steps on is refused and told why; the getters, the
// status queries, fmi2Terminate and the state functions keep working, and
// fmi2Reset or an earlier snapshot make the instance usable again.
TEST(CallRules, FailedStepIsNotContinuedUntilResetOrEarlierState) {
  // The same sequence runs on two units with different inputs, 3 with value 1.0 and 22 with value
  // 10.0, to show that the rule does not depend on one unit's equations.
  for (const char* unit : {"Tilsen", "Bexley"}) {
    SCOPED_TRACE(unit);
    const bool tilsen = std::string(unit) == "Tilsen";
    Instance in(unit, tilsen ? kTilsenGuid : bexley::refs::kGuid);
    ASSERT_NE(in.c, nullptr);
    const fmi2ValueReference input = tilsen ? kU1 : 22;
    const double good = tilsen ? 1.0 : 10.0;
    // Set before initialization, so the first step already works with a sound input.
    ASSERT_EQ(in.set(input, good), fmi2OK);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    // Taken at t = 0.01 after a good step. It has to exist before the failure, since a snapshot
    // taken later would hold the terminated state.
    fmi2FMUstate earlier = nullptr;
    ASSERT_EQ(in.api.GetFMUstate(in.c, &earlier), fmi2OK);
    const double atEarlier = in.get(1);

    ASSERT_EQ(in.set(input, kNaN), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2Error);
    // The cause is removed before the next step, so the second fmi2Error below is the refusal and
    // not the same evaluation failing again.
    ASSERT_EQ(in.set(input, good), fmi2OK);
    in.master.clearLines();
    EXPECT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2Error);
    EXPECT_TRUE(in.master.hasLine(
        "[fmi2DoStep]: not allowed in state Terminated: an earlier fmi2DoStep failed; it cannot "
        "go on until fmi2Reset, or fmi2SetFMUstate with a state taken before, makes it usable "
        "again.",
        "error"));
    // Diagnosis still works.
    double last = -1.0;
    EXPECT_EQ(in.api.GetRealStatus(in.c, fmi2LastSuccessfulTime, &last), fmi2OK);
    // The end of the one good step from 0 to 0.01. Neither the failed step nor the refused one
    // moves this time.
    EXPECT_EQ(last, 0.01);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(in.api.GetBooleanStatus(in.c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);
    in.get(1);
    EXPECT_EQ(in.last, fmi2OK);

    // An earlier state makes it usable again.
    ASSERT_EQ(in.api.SetFMUstate(in.c, earlier), fmi2OK);
    // The value recorded with the snapshot must come back exactly, which is why this is EXPECT_EQ
    // and not a tolerance.
    EXPECT_EQ(in.get(1), atEarlier);
    // Repeats the interval that failed before, now with the input from the snapshot, and brings
    // the instance to t = 0.02.
    EXPECT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
    EXPECT_TRUE(std::isfinite(in.get(1)));
    // Restoring does not use up the snapshot; it stays the test's to free.
    ASSERT_EQ(in.api.FreeFMUstate(in.c, &earlier), fmi2OK);

    // fmi2Terminate ends it again; fmi2Reset starts a new run.
    EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);
    EXPECT_EQ(in.api.DoStep(in.c, 0.02, 0.01, fmi2True), fmi2Error);
    EXPECT_EQ(in.api.GetRealStatus(in.c, fmi2LastSuccessfulTime, &last), fmi2OK);
    // The step after the restore ended at 0.02, and the step refused after fmi2Terminate starting
    // there leaves that time alone.
    EXPECT_EQ(last, 0.02);
    // After a reset the whole sequence is due again: setting the input, initialization, and a
    // first step that starts at 0.0 rather than at 0.02.
    ASSERT_EQ(in.api.Reset(in.c), fmi2OK);
    ASSERT_EQ(in.set(input, good), fmi2OK);
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  }
}

// After a failed initialization the error record stays pending for the
// player and closes the recording; fmi2ExitInitializationMode does not
// report success over it.
TEST(CallRules, FailedInitializationIsNotLeftAsSuccess) {
  const std::string path = Scratch("tilsen_failed_init.bin");
  {
    // The inner block destroys the instance before the file is read and removed further down.
    Instance in("Tilsen", kTilsenGuid);
    // The array only points into path, which therefore has to outlive the call. The name is set
    // before Bring because it is a fixed parameter that step mode refuses.
    const fmi2String name[] = {path.c_str()};
    ASSERT_EQ(in.api.SetString(in.c, &kName, 1, name), fmi2OK);
    Bring(in, Reach::FailedInit);
    EXPECT_EQ(in.api.ExitInitializationMode(in.c), fmi2Error);
    int len = 0;
    ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
    // The length is used as a count of doubles, not of bytes.
    std::vector<double> data(static_cast<std::size_t>(len));
    ASSERT_EQ(in.api.GetVideoData(in.c, data.data()), fmi2OK);
    EXPECT_EQ(data[0], -1e10);
  }
  const std::vector<double> v = ReadDoubles(path);
  // Fatal, because the next check reads index 2 and a short file would be read past its end.
  ASSERT_GT(v.size(), 3u);
  EXPECT_EQ(v[2], -1e10);  // header lead, then the error record, no frame
  EXPECT_EQ(v.back(), 0.0);
  std::remove(path.c_str());
}

// Time arguments that no integration can use are refused with a message
// before anything runs, and the instance stays usable; h = 0 is a step.
TEST(CallRules, NonFiniteTimesAndNegativeStepsAreRefused) {
  struct Case {
    const char* what;
    double t, h;
    std::string message;
  };
  // Each row has one thing wrong. In the last one both numbers are finite, but 1e308 + 1e308 =
  // 2e308 lies above the largest double, about 1.8e308, so the sum becomes inf and only a check of
  // the end time can catch it.
  const Case steps[] = {
      {"NaN t", kNaN, 0.01, "[fmi2DoStep]: currentCommunicationPoint = nan is not finite."},
      {"infinite t", kInf, 0.01, "[fmi2DoStep]: currentCommunicationPoint = inf is not finite."},
      {"NaN h", 0.0, kNaN, "[fmi2DoStep]: communicationStepSize = nan is not finite."},
      {"infinite h", 0.0, kInf, "[fmi2DoStep]: communicationStepSize = inf is not finite."},
      {"negative h", 0.0, -0.01,
       "[fmi2DoStep]: communicationStepSize = -0.01 is negative: backward integration is not "
       "supported."},
      {"negative h that rounds away", 0.0, -1e-300,
       "[fmi2DoStep]: communicationStepSize = -1e-300 is negative: backward integration is not "
       "supported."},
      {"end beyond the doubles", 1e308, 1e308,
       "[fmi2DoStep]: currentCommunicationPoint + communicationStepSize = inf is not finite."},
  };
  for (const Case& k : steps) {
    SCOPED_TRACE(k.what);
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_EQ(in.initialize(), fmi2OK);
    // Taken after initialization, so the comparison below shows that the refused step left an
    // instance that is ready to step as it was.
    const std::vector<fmi2Byte> before = Image(in);
    in.master.clearLines();
    EXPECT_EQ(in.api.DoStep(in.c, k.t, k.h, fmi2True), fmi2Error);
    ASSERT_EQ(in.master.lines().size(), 1u);
    EXPECT_EQ(in.master.lines()[0].text, k.message);
    EXPECT_TRUE(Image(in) == before);
    // A step of length zero succeeds and does not advance time, so the ordinary step on the next
    // line can start at 0.0 again. Together they show that the refusal did not end the run.
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.0, fmi2True), fmi2OK);
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  }
  struct Setup {
    const char* what;
    double start, stop;
    bool stopDefined;
    std::string message;
  };
  // The row with start -inf leaves the stop time undefined, so its message can only come from the
  // start time check.
  const Setup setups[] = {
      {"NaN start", kNaN, 1.0, true, "[fmi2SetupExperiment]: startTime = nan is not finite."},
      {"infinite start", -kInf, 1.0, false,
       "[fmi2SetupExperiment]: startTime = -inf is not finite."},
      {"NaN stop", 0.0, kNaN, true, "[fmi2SetupExperiment]: stopTime = nan is not finite."},
      {"infinite stop", 0.0, kInf, true, "[fmi2SetupExperiment]: stopTime = inf is not finite."},
  };
  for (const Setup& k : setups) {
    SCOPED_TRACE(k.what);
    Instance in("Tilsen", kTilsenGuid);
    // Taken before any setup. The lines are not cleared here, so the count of one below also
    // requires that creating the instance and taking the image log nothing.
    const std::vector<fmi2Byte> before = Image(in);
    EXPECT_EQ(in.setup(k.start, k.stopDefined, k.stop), fmi2Error);
    ASSERT_EQ(in.master.lines().size(), 1u);
    EXPECT_EQ(in.master.lines()[0].text, k.message);
    EXPECT_TRUE(Image(in) == before);
  }
  // An undefined stop time that is not used is no concern.
  Instance in("Tilsen", kTilsenGuid);
  // The same NaN that is refused as a defined stop time passes when the flag says there is none.
  EXPECT_EQ(in.setup(0.0, false, kNaN), fmi2OK);
}

// The table and the exports agree: in every phase, every export that looks
// at the instance is refused exactly where its row says so (with the
// "not allowed in state" message) and runs everywhere else.
TEST(CallRules, EveryExportFollowsItsRowOfTheTable) {
  using fmu::Call;
  // Pairs a row of the table with a call of the matching export, using arguments that by
  // themselves do not lead to a "not allowed in state" message.
  struct Export {
    Call call;
    std::function<fmi2Status(Instance&)> run;
  };
  const fmi2ValueReference u1 = kU1;
  // Zero-length requests take null arrays and succeed, so they can exercise an export without
  // needing a variable of that type. SetReal uses an input, which stays settable in step mode, so
  // the phase rule of the export is what counts.
  const Export exports[] = {
      {Call::SetDebugLogging, [](Instance& in) { return in.api.SetDebugLogging(in.c, 0, 0, nullptr); }},
      {Call::SetupExperiment, [](Instance& in) { return in.setup(0.0, true, 1.0); }},
      {Call::EnterInitializationMode, [](Instance& in) { return in.api.EnterInitializationMode(in.c); }},
      {Call::ExitInitializationMode, [](Instance& in) { return in.api.ExitInitializationMode(in.c); }},
      {Call::Terminate, [](Instance& in) { return in.api.Terminate(in.c); }},
      {Call::Reset, [](Instance& in) { return in.api.Reset(in.c); }},
      {Call::GetReal, [u1](Instance& in) { double v; return in.api.GetReal(in.c, &u1, 1, &v); }},
      {Call::GetInteger, [](Instance& in) { return in.api.GetInteger(in.c, nullptr, 0, nullptr); }},
      {Call::GetBoolean, [](Instance& in) { return in.api.GetBoolean(in.c, nullptr, 0, nullptr); }},
      {Call::GetString, [](Instance& in) { fmi2String s; return in.api.GetString(in.c, &kName, 1, &s); }},
      {Call::SetReal, [u1](Instance& in) { const double v = 2.5; return in.api.SetReal(in.c, &u1, 1, &v); }},
      {Call::SetInteger, [](Instance& in) { return in.api.SetInteger(in.c, nullptr, 0, nullptr); }},
      {Call::SetBoolean, [](Instance& in) { return in.api.SetBoolean(in.c, nullptr, 0, nullptr); }},
      {Call::SetString, [](Instance& in) {
         // The text the variable already has is no change, so the extra rule for the fixed
         // parameter stays out of the way.
         const fmi2String same[] = {"DISABLED"};
         return in.api.SetString(in.c, &kName, 1, same);
       }},
      {Call::GetFMUstate, [](Instance& in) {
         fmi2FMUstate s = nullptr;
         // The status of the getter is kept before the snapshot is freed, since that status is
         // what the table describes.
         const fmi2Status st = in.api.GetFMUstate(in.c, &s);
         in.api.FreeFMUstate(in.c, &s);
         return st;
       }},
      {Call::DoStep, [](Instance& in) { return in.api.DoStep(in.c, 0.01, 0.01, fmi2True); }},
      {Call::CancelStep, [](Instance& in) { return in.api.CancelStep(in.c); }},
      {Call::GetStatus, [](Instance& in) { fmi2Status s; return in.api.GetStatus(in.c, fmi2DoStepStatus, &s); }},
      {Call::GetRealStatus, [](Instance& in) { double t; return in.api.GetRealStatus(in.c, fmi2LastSuccessfulTime, &t); }},
      {Call::GetBooleanStatus, [](Instance& in) { fmi2Boolean b; return in.api.GetBooleanStatus(in.c, fmi2Terminated, &b); }},
      {Call::GetStringStatus, [](Instance& in) { fmi2String s; return in.api.GetStringStatus(in.c, fmi2PendingStatus, &s); }},
      {Call::SetRealInputDerivatives, [](Instance& in) { return in.api.SetRealInputDerivatives(in.c, nullptr, 0, nullptr, nullptr); }},
      {Call::GetRealOutputDerivatives, [](Instance& in) { return in.api.GetRealOutputDerivatives(in.c, nullptr, 0, nullptr, nullptr); }},
  };
  // Links a reach to the table: phase is the column to look in, and errorFrom is the phase an
  // error state was entered from.
  struct Where {
    Reach reach;
    fmu::Phase phase;
    fmu::Phase errorFrom;
  };
  // FailedStep shares its phase with Terminated, so both must match the same column. The two Error
  // rows differ only in errorFrom: Error was entered before initialization, CanceledStep from step
  // mode.
  const Where wheres[] = {
      {Reach::Instantiated, fmu::Phase::Instantiated, fmu::Phase::Instantiated},
      {Reach::Initialization, fmu::Phase::Initialization, fmu::Phase::Instantiated},
      {Reach::Step, fmu::Phase::Step, fmu::Phase::Instantiated},
      {Reach::Terminated, fmu::Phase::Terminated, fmu::Phase::Instantiated},
      {Reach::FailedStep, fmu::Phase::Terminated, fmu::Phase::Instantiated},
      {Reach::Error, fmu::Phase::Error, fmu::Phase::Instantiated},
      {Reach::CanceledStep, fmu::Phase::Error, fmu::Phase::Step},
  };
  // Seven places times 23 exports, each with a new instance, because calls such as Terminate,
  // Reset or CancelStep change the phase and would spoil the next combination.
  for (const Where& w : wheres) {
    for (const Export& e : exports) {
      SCOPED_TRACE(testing::Message() << StateName(w.reach) << " / row " << static_cast<int>(e.call));
      Instance in("Tilsen", kTilsenGuid);
      Bring(in, w.reach);
      // Drops what Bring logged, so the search below sees only lines of the export under test.
      in.master.clearLines();
      const fmi2Status st = e.run(in);
      // The expectation is computed from the table itself, so a changed rule needs no edit here,
      // only an export that behaves accordingly.
      const bool refused =
          fmu::Resolve(fmu::RuleOf(e.call).in, w.phase, w.errorFrom) == fmu::Rule::Refused;
      // Checks both directions: the message appears where the table refuses and is absent
      // elsewhere. The status is checked only for refusals, because a call that runs may still
      // return fmi2Error, as CancelStep does.
      EXPECT_EQ(in.master.hasLineContaining("not allowed in state"), refused);
      if (refused) {
        EXPECT_EQ(st, fmi2Error);
      }
    }
  }
}

// A state the derivatives do not read, started undefined (Bexley's
// pumpAngle): the initialization fails instead of answering fmi2OK.
TEST(CallRules, UndefinedStartStateFailsTheInitialization) {
  Instance in("Bexley", bexley::refs::kGuid);
  ASSERT_NE(in.c, nullptr);
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  // The setter takes the NaN without complaint. As the derivatives do not read this state, their
  // evaluation stays finite, and only a check of the states themselves can find it.
  ASSERT_EQ(in.set(6, kNaN), fmi2OK);  // pumpAngle
  EXPECT_EQ(in.api.ExitInitializationMode(in.c), fmi2Error);
  EXPECT_TRUE(in.master.hasLine(
      "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: start value of a "
      "continuous state not finite\n",
      "error"));
  // The failed initialization also blocks stepping: fmi2DoStep is refused although its time
  // arguments are valid.
  EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2Error);
}

}  // namespace
