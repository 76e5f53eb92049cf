// Instantiation, release, reset, setup and logging switches.
#include <algorithm>
#include <cstdio>
#include <set>

#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::kTilsenGuid;

namespace {

namespace ref = tilsen::refs;

const harness::Api& Tilsen() { return harness::LoadUnit("Tilsen"); }

TEST(Lifecycle, ExportsExactlyTheInterfaceAndNothingElse) {
  const std::vector<std::string> names = harness::ExportedSymbols("Tilsen");
  ASSERT_FALSE(names.empty()) << "no export listing";
  std::set<std::string> functions;
  // With position 0, rfind can match only at the start, so this is a prefix test. Names with a
  // leading underscore, such as the linker's _init, are left out of the count.
  for (const std::string& n : names)
    if (n.rfind("_", 0) != 0) functions.insert(n);
  // The count catches a missing or additional export; the loop below catches a foreign name that
  // leaves the count unchanged.
  EXPECT_EQ(functions.size(), 36u);
  for (const std::string& n : functions)
    EXPECT_TRUE(n.rfind("fmi2", 0) == 0 || n == "getTesmoVideoData" ||
                n == "getTesmoVideoDataLength")
        << n;
  EXPECT_STREQ(Tilsen().GetVersion(), "2.0");
  EXPECT_STREQ(Tilsen().GetTypesPlatform(), "default");
}

TEST(Lifecycle, InstantiateRefusesBadCallbacksNamesAndGuids) {
  const harness::Api& api = Tilsen();
  {
    harness::Master m;
    fmi2CallbackFunctions f = *m.callbacks();
    f.logger = nullptr;
    EXPECT_EQ(api.Instantiate("a", fmi2CoSimulation, kTilsenGuid, "", &f, 0, 0), nullptr);
    EXPECT_EQ(api.Instantiate("a", fmi2CoSimulation, kTilsenGuid, "", nullptr, 0, 0), nullptr);
    // With no logger a refusal cannot be reported, so what can be checked is the null result and
    // that no memory was requested before it.
    EXPECT_EQ(m.totalAllocations(), 0);
  }
  // One refusal per row. The expected text is the complete log line, whose prefix follows the
  // requested type; dropFree nulls freeMemory in a copy of the callbacks, leaving the master's own
  // set intact.
  struct Case {
    const char* what;
    fmi2Type type;
    const char* name;
    const char* guid;
    bool dropFree;
    std::string expected;
  };
  // Declared outside the table because its row keeps only the pointer from c_str(). The expected
  // refusal makes the GUID comparison case-sensitive.
  const std::string upper = "{6F1C2A9E-3B7D-4E52-9A41-0C8D5E7F2B13}";
  const Case cases[] = {
      {"null freeMemory", fmi2CoSimulation, "a", kTilsenGuid, true,
       "[CoSimulation]: Callback function is not found."},
      {"null name", fmi2ModelExchange, nullptr, kTilsenGuid, false,
       "[ModelExchange]: Instance name is not found."},
      {"empty name", fmi2CoSimulation, "", kTilsenGuid, false,
       "[CoSimulation]: Instance name is not found."},
      {"upper-case guid", fmi2CoSimulation, "a", upper.c_str(), false,
       "[CoSimulation]: Inconsistent GUID " + upper + ". Expected " + kTilsenGuid + "."},
      {"null guid", fmi2CoSimulation, "a", nullptr, false,
       std::string("[CoSimulation]: Inconsistent GUID (null). Expected ") + kTilsenGuid + "."},
  };
  for (const Case& k : cases) {
    harness::Master m;
    fmi2CallbackFunctions f = *m.callbacks();
    if (k.dropFree) f.freeMemory = nullptr;
    EXPECT_EQ(api.Instantiate(k.name, k.type, k.guid, "", &f, 0, 0), nullptr) << k.what;
    ASSERT_EQ(m.lines().size(), 1u) << k.what;
    EXPECT_EQ(m.lines()[0].text, k.expected) << k.what;
    EXPECT_EQ(m.lines()[0].category, "error");
    EXPECT_EQ(m.lines()[0].status, fmi2Error);
    // A refusal is logged without the component environment, unlike the first line of a created
    // instance in LoggingTracesAndGuidLine.
    EXPECT_FALSE(m.lines()[0].withEnvironment) << k.what;
    EXPECT_EQ(m.liveBlocks(), 0);
  }
}

// A first run counts the allocations of a successful instantiation; further runs then fail number
// 1, 2 and so on up to that count. Each must return null, log the message and leave no live block,
// so a partly built instance is unwound at whatever point it stops. The count is measured per
// type, so an added allocation is covered without changing the test.
TEST(Lifecycle, EveryFailedAllocationReturnsWhatWasObtained) {
  const harness::Api& api = Tilsen();
  for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
    long needed = 0;
    {
      harness::Master m;
      fmi2Component c = api.Instantiate("a", type, kTilsenGuid, "", m.callbacks(), 0, 0);
      ASSERT_NE(c, nullptr);
      needed = m.totalAllocations();
      api.FreeInstance(c);
      EXPECT_EQ(m.liveBlocks(), 0);
    }
    // Guards the loop below, which would pass without testing anything if the count were zero.
    ASSERT_GE(needed, 3);
    for (long n = 1; n <= needed; ++n) {
      harness::Master m;
      m.failAllocationNumber(n);
      EXPECT_EQ(api.Instantiate("a", type, kTilsenGuid, "", m.callbacks(), 0, 0), nullptr)
          << "allocation " << n;
      EXPECT_TRUE(m.hasLine(type == fmi2CoSimulation ? "[CoSimulation]: Cannot allocate memory."
                                                     : "[ModelExchange]: Cannot allocate memory."));
      EXPECT_EQ(m.liveBlocks(), 0) << "allocation " << n;
    }
  }
}

TEST(Lifecycle, FreshInstancesHoldTheirStartValues) {
  Instance cs("Tilsen", kTilsenGuid);
  ASSERT_NE(cs.c, nullptr);
  // Indexed by value reference: 3 and 4 start at 1, 10 at 0.025 and the others at 0. Reordering
  // the unit's variables or changing a start value needs the same change here.
  const double expected[] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0.025};
  for (unsigned vr = 0; vr <= 10; ++vr) EXPECT_EQ(cs.get(vr), expected[vr]) << vr;
  fmi2String s = nullptr;
  const fmi2ValueReference svr = ref::recordingFileName;
  EXPECT_EQ(cs.api.GetString(cs.c, &svr, 1, &s), fmi2OK);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "DISABLED");

  // Model exchange: start values wait in their buffer, x reads as zeros.
  Instance me("Tilsen", kTilsenGuid, fmi2ModelExchange);
  ASSERT_NE(me.c, nullptr);
  EXPECT_EQ(me.get(ref::u1), 0.0);
  EXPECT_EQ(me.get(ref::instanceReal), 0.025);
}

TEST(Lifecycle, LoggingTracesAndGuidLine) {
  Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true, "traced");
  ASSERT_NE(in.c, nullptr);
  EXPECT_TRUE(in.master.hasLine(std::string("[CoSimulation]: GUID = ") + kTilsenGuid, "log"));
  EXPECT_EQ(in.master.lines()[0].instance, "traced");
  EXPECT_TRUE(in.master.lines()[0].withEnvironment);
  EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
  EXPECT_TRUE(in.master.hasLine("fmi2Reset", "log"));
  EXPECT_EQ(in.api.SetDebugLogging(in.c, fmi2False, 0, nullptr), fmi2OK);
  // The call that switches tracing off still leaves its own line, so the lines are cleared before
  // the silence of fmi2Terminate is checked.
  EXPECT_TRUE(in.master.hasLine("fmi2SetDebugLogging: loggingOn = 0", "log"));
  in.master.clearLines();
  EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);
  EXPECT_TRUE(in.master.lines().empty());
  // A category list switches logging on whatever the flag says.
  const fmi2String cats[] = {"log"};
  EXPECT_EQ(in.api.SetDebugLogging(in.c, fmi2False, 1, cats), fmi2OK);
  EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
  // The earlier lines were cleared, so this match can only come from the second reset.
  EXPECT_TRUE(in.master.hasLine("fmi2Reset", "log"));
}

// Named categories: trace lines only for "log"; warnings and errors always.
// The categories are instance configuration: a restored state keeps them.
TEST(Lifecycle, DebugLoggingCategories) {
  const fmi2String kLog[] = {"log"};
  const fmi2String kProblems[] = {"warning", "error"};
  const fmi2String kUnknown[] = {"logAll"};
  const fmi2String kBoth[] = {"error", "log"};
  // The traced field says whether "log" lines are expected. Names, when given, decide alone: flag
  // off with "log" traces, flag on with only "warning" and "error" does not. An undeclared name is
  // accepted with fmi2OK but switches no tracing on.
  struct Case {
    const char* what;
    fmi2Boolean on;
    std::size_t n;
    const fmi2String* names;
    bool traced;
  } cases[] = {
      {"flag on, no names", fmi2True, 0, nullptr, true},
      {"flag off, no names", fmi2False, 0, nullptr, false},
      {"log named, flag off", fmi2False, 1, kLog, true},
      {"only warning and error named", fmi2True, 2, kProblems, false},
      {"undeclared name", fmi2True, 1, kUnknown, false},
      {"error and log named", fmi2True, 2, kBoth, true},
  };
  for (const Case& k : cases) {
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_NE(in.c, nullptr);
    ASSERT_EQ(in.api.SetDebugLogging(in.c, k.on, k.n, k.names), fmi2OK);
    in.master.clearLines();
    EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
    EXPECT_EQ(in.master.hasLine("fmi2Reset", "log"), k.traced) << k.what;
    const fmi2ValueReference vr = ref::u1;
    const fmi2Integer order = 1;
    const fmi2Real value = 0.0;
    ASSERT_EQ(in.setup(), fmi2OK);
    // This call answers fmi2Warning and so supplies one warning line, which must arrive in every
    // row, even where only "log" is named or the flag is off.
    EXPECT_EQ(in.api.SetRealInputDerivatives(in.c, &vr, 1, &order, &value), fmi2Warning);
    EXPECT_EQ(in.master.countCategory("warning"), 1u) << k.what;
    EXPECT_EQ(in.master.countCategory("log") > 0, k.traced) << k.what;
  }
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.api.SetDebugLogging(in.c, fmi2True, 0, nullptr), fmi2OK);
  fmi2FMUstate s = nullptr;
  ASSERT_EQ(in.api.GetFMUstate(in.c, &s), fmi2OK);
  // The state was taken with tracing on, and tracing is narrowed before that state is restored.
  // The silent reset afterwards shows that the restore did not bring the old setting back.
  ASSERT_EQ(in.api.SetDebugLogging(in.c, fmi2True, 2, kProblems), fmi2OK);
  ASSERT_EQ(in.api.SetFMUstate(in.c, s), fmi2OK);
  in.master.clearLines();
  EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
  EXPECT_FALSE(in.master.hasLine("fmi2Reset", "log"));
  ASSERT_EQ(in.api.FreeFMUstate(in.c, &s), fmi2OK);
}

// With no instance there is no logger to reach, so the status is the whole answer: the typed
// status queries give fmi2Discard, while the other calls that return a status, fmi2GetStatus
// included, give fmi2Error.
TEST(Lifecycle, NullInstanceIsAnsweredWithoutMessages) {
  const harness::Api& api = Tilsen();
  harness::Master m;
  double v = 0;
  fmi2ValueReference vr = ref::lag;
  fmi2Boolean b = 0;
  int len = 0;
  EXPECT_EQ(api.SetupExperiment(nullptr, 0, 0, 0, 0, 0), fmi2Error);
  EXPECT_EQ(api.EnterInitializationMode(nullptr), fmi2Error);
  EXPECT_EQ(api.ExitInitializationMode(nullptr), fmi2Error);
  EXPECT_EQ(api.Terminate(nullptr), fmi2Error);
  EXPECT_EQ(api.Reset(nullptr), fmi2Error);
  EXPECT_EQ(api.SetDebugLogging(nullptr, 1, 0, nullptr), fmi2Error);
  EXPECT_EQ(api.GetReal(nullptr, &vr, 1, &v), fmi2Error);
  EXPECT_EQ(api.SetReal(nullptr, &vr, 1, &v), fmi2Error);
  EXPECT_EQ(api.DoStep(nullptr, 0, 0.1, 1), fmi2Error);
  EXPECT_EQ(api.CancelStep(nullptr), fmi2Error);
  EXPECT_EQ(api.GetStatus(nullptr, fmi2DoStepStatus, nullptr), fmi2Error);
  EXPECT_EQ(api.GetRealStatus(nullptr, fmi2LastSuccessfulTime, &v), fmi2Discard);
  EXPECT_EQ(api.GetBooleanStatus(nullptr, fmi2Terminated, &b), fmi2Discard);
  EXPECT_EQ(api.GetStringStatus(nullptr, fmi2PendingStatus, nullptr), fmi2Discard);
  EXPECT_EQ(api.GetIntegerStatus(nullptr, fmi2PendingStatus, nullptr), fmi2Discard);
  EXPECT_EQ(api.GetVideoDataLength(nullptr, &len), fmi2Error);
  EXPECT_EQ(api.GetVideoData(nullptr, &v), fmi2Error);
  api.FreeInstance(nullptr);
  EXPECT_TRUE(m.lines().empty());
}

TEST(Lifecycle, ResetRestoresStartValuesAndKeepsInitializationFlag) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.05, fmi2True), fmi2OK);
  // With u1 at 1, lag follows about 1 - exp(-t / 0.01), the curve behind the last check of this
  // test, so at 0.05 it is near 0.993.
  EXPECT_GT(in.get(ref::lag), 0.9);
  ASSERT_EQ(in.set(ref::u1, 7.0), fmi2OK);
  EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
  EXPECT_EQ(in.get(ref::lag), 0.0);
  EXPECT_EQ(in.get(ref::u1), 1.0);
  EXPECT_EQ(in.get(ref::time), 0.0);
  // A new run after the reset behaves like the first one.
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  // One time constant of 0.01 gives 1 - exp(-1), about 0.632; the tolerance leaves room for
  // integration error. A run that continued from the old lag would miss it.
  EXPECT_NEAR(in.get(ref::lag), 1.0 - std::exp(-1.0), 1e-3);
}

}  // namespace

namespace {

// Every export answers in every state a live instance can be in (some by
// refusing, as the call rules say). Drives each state with the same
// sequence of calls and checks that nothing crashes, leaks or answers
// outside the statuses the interface defines.
TEST(Lifecycle, EveryExportRunsInEveryState) {
  // The order matters: reach >= kStepping takes the last four states through initialization and
  // one good step before they part. A new state has to be placed accordingly.
  enum Reach { kFresh, kInInitialization, kStepping, kTerminated, kError, kFailedStep };
  for (Reach reach : {kFresh, kInInitialization, kStepping, kTerminated, kError, kFailedStep}) {
    SCOPED_TRACE(static_cast<int>(reach));
    Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true);
    const harness::Api& api = in.api;
    fmi2Component c = in.c;
    in.setup(0.0, true, 1.0);
    if (reach != kFresh) api.EnterInitializationMode(c);
    if (reach >= kStepping) {
      api.ExitInitializationMode(c);
      api.DoStep(c, 0.0, 0.01, fmi2True);
    }
    if (reach == kTerminated) api.Terminate(c);
    if (reach == kError) api.CancelStep(c);
    if (reach == kFailedStep) {
      in.set(ref::u1, std::nan(""));
      EXPECT_EQ(api.DoStep(c, 0.01, 0.01, fmi2True), fmi2Error);
    }

    fmi2ValueReference vr[2] = {ref::lag, ref::y};
    double r[2];
    int i[2];
    fmi2Boolean b[2];
    fmi2String s[1];
    const fmi2ValueReference svr = ref::recordingFileName;
    // FMI 2.0 orders the statuses OK, Warning, Discard, Error, Fatal, Pending, so this range shuts
    // out fmi2Fatal and fmi2Pending. It does not say which status is right, since that depends on
    // the state.
    auto defined = [](fmi2Status st) { return st >= fmi2OK && st <= fmi2Error; };
    EXPECT_TRUE(defined(api.GetReal(c, vr, 2, r)));
    EXPECT_TRUE(defined(api.SetReal(c, vr, 1, r)));
    // A count of zero lets the references of real variables be passed here, as no element is asked
    // for.
    EXPECT_TRUE(defined(api.GetInteger(c, vr, 0, i)));
    EXPECT_TRUE(defined(api.GetBoolean(c, vr, 0, b)));
    EXPECT_TRUE(defined(api.GetString(c, &svr, 1, s)));
    EXPECT_TRUE(defined(api.SetDebugLogging(c, fmi2True, 0, nullptr)));
    EXPECT_TRUE(defined(api.DoStep(c, 0.02, 0.01, fmi2False)));
    EXPECT_TRUE(defined(api.GetRealStatus(c, fmi2LastSuccessfulTime, r)));
    EXPECT_TRUE(defined(api.GetBooleanStatus(c, fmi2Terminated, b)));
    int len = 0;
    EXPECT_TRUE(defined(api.GetVideoDataLength(c, &len)));
    // The extra element keeps data() pointing at real storage when the length is 0.
    std::vector<double> data(static_cast<std::size_t>(len) + 1);
    EXPECT_TRUE(defined(api.GetVideoData(c, data.data())));
    // Exit before enter, then terminate: some of these calls are out of order in any state, and a
    // refusal counts as a valid answer.
    EXPECT_TRUE(defined(api.ExitInitializationMode(c)));
    EXPECT_TRUE(defined(api.EnterInitializationMode(c)));
    EXPECT_TRUE(defined(api.Terminate(c)));
    // A reset brings any of these states back to a usable start.
    EXPECT_EQ(api.Reset(c), fmi2OK);
    EXPECT_EQ(in.initialize(0.0, true, 1.0), fmi2OK);
    EXPECT_EQ(api.DoStep(c, 0.0, 0.01, fmi2True), fmi2OK);
    // A NaN left in u1 by the failed-step case, or a lag kept from before the reset, would miss
    // the expected 0.632.
    EXPECT_NEAR(in.get(ref::lag), 1.0 - std::exp(-1.0), 2e-3);
  }
}

}  // namespace
