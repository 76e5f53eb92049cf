// Value access by reference, the lazy update and initialization mode.
#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::kTilsenGuid;

namespace {

namespace ref = tilsen::refs;

TEST(Access, IllegalReferencesAndNullArraysFailWithTheirMessages) {
  struct Case {
    const char* what;
    int kind;  // 0 GetReal 11, 1 SetReal 12, 2 GetInteger 1, 3 SetBoolean 0, 4 GetString 10
    std::string expected;
  };
  const Case cases[] = {
      {"real above nX", 0, "[fmi2GetReal]: Illegal value reference 11."},
      {"real set above nX", 1, "[fmi2SetReal]: Illegal value reference 12."},
      {"integer past the solver", 2, "[fmi2GetInteger]: Illegal value reference 1."},
      {"no booleans", 3, "[fmi2SetBoolean]: Illegal value reference 0."},
      {"string reference", 4, "[fmi2GetString]: Illegal value reference 10."},
  };
  for (const Case& k : cases) {
    Instance in("Tilsen", kTilsenGuid);
    fmi2Status st = fmi2OK;
    double d = 0;
    int i = 0;
    fmi2String s = nullptr;
    fmi2ValueReference vr;
    switch (k.kind) {
      case 0: vr = 11; st = in.api.GetReal(in.c, &vr, 1, &d); break;
      case 1: vr = 12; st = in.api.SetReal(in.c, &vr, 1, &d); break;
      case 2: vr = 1; st = in.api.GetInteger(in.c, &vr, 1, &i); break;
      case 3: vr = 0; st = in.api.SetBoolean(in.c, &vr, 1, &i); break;
      default: vr = 10; st = in.api.GetString(in.c, &vr, 1, &s); break;
    }
    EXPECT_EQ(st, fmi2Error) << k.what;
    EXPECT_TRUE(in.master.hasLine(k.expected, "error")) << k.what;
  }
  Instance in("Tilsen", kTilsenGuid);
  double v[2];
  fmi2ValueReference vr[2] = {ref::lag, ref::y};
  EXPECT_EQ(in.api.GetReal(in.c, nullptr, 2, v), fmi2Error);
  EXPECT_TRUE(in.master.hasLine("[fmi2GetReal]: Invalid argument vr[] = NULL."));
  EXPECT_EQ(in.api.SetReal(in.c, vr, 2, nullptr), fmi2Error);
  EXPECT_TRUE(in.master.hasLine("[fmi2SetReal]: Invalid argument value[] = NULL."));
  const fmi2String texts[] = {nullptr};
  const fmi2ValueReference svr = ref::recordingFileName;
  EXPECT_EQ(in.api.SetString(in.c, &svr, 1, texts), fmi2Error);
  EXPECT_TRUE(in.master.hasLine("[fmi2SetString]: Invalid argument value[i] = NULL."));
  // Zero-length requests need no arrays and succeed for every type.
  EXPECT_EQ(in.api.GetReal(in.c, nullptr, 0, nullptr), fmi2OK);
  EXPECT_EQ(in.api.GetBoolean(in.c, nullptr, 0, nullptr), fmi2OK);
  EXPECT_EQ(in.api.SetBoolean(in.c, nullptr, 0, nullptr), fmi2OK);
  EXPECT_EQ(in.api.GetInteger(in.c, nullptr, 0, nullptr), fmi2OK);
}

TEST(Access, LoopStopsAtTheFirstBadReference) {
  Instance in("Tilsen", kTilsenGuid);
  const fmi2ValueReference vr[3] = {3, 99, 4};
  const double v[3] = {5.0, 6.0, 7.0};
  EXPECT_EQ(in.api.SetReal(in.c, vr, 3, v), fmi2Error);
  EXPECT_EQ(in.get(ref::u1), 5.0);
  EXPECT_EQ(in.get(ref::u2), 1.0);
}

TEST(Access, InstanceRealAndReservedEntriesAreStoredAsGiven) {
  Instance in("Tilsen", kTilsenGuid);
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  // A start value such as pre[2] is the master's until initialization ends.
  EXPECT_EQ(in.set(ref::pre_2, 123.0), fmi2OK);
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  EXPECT_EQ(in.get(ref::instanceReal), 0.025);
  EXPECT_EQ(in.set(ref::instanceReal, 4.5), fmi2OK);
  EXPECT_EQ(in.get(ref::instanceReal), 4.5);
  EXPECT_EQ(in.get(ref::pre_2), 123.0);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  EXPECT_EQ(in.get(ref::pre_2), 123.0);  // the equations ignore the reserved entries
  EXPECT_NEAR(in.get(ref::lag), 1.0 - std::exp(-1.0), 1e-3);
}

TEST(Access, StringVariableReadsStartTextUntilSetAndReusesItsBlock) {
  Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true);
  const fmi2ValueReference vr = ref::recordingFileName;
  fmi2String s = nullptr;
  ASSERT_EQ(in.api.GetString(in.c, &vr, 1, &s), fmi2OK);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "DISABLED");
  EXPECT_TRUE(in.master.hasLine("fmi2GetString: #s11# = 'DISABLED'", "log"));
  const fmi2String longer[] = {"recording-long.bin"};
  ASSERT_EQ(in.api.SetString(in.c, &vr, 1, longer), fmi2OK);
  EXPECT_TRUE(in.master.hasLine("fmi2SetString: nvr = 1", "log"));
  EXPECT_TRUE(in.master.hasLine("fmi2SetString: #s11# = 'recording-long.bin'", "log"));
  ASSERT_EQ(in.api.GetString(in.c, &vr, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "recording-long.bin");
  const char* block = s;
  const fmi2String shorter[] = {"short"};
  ASSERT_EQ(in.api.SetString(in.c, &vr, 1, shorter), fmi2OK);
  ASSERT_EQ(in.api.GetString(in.c, &vr, 1, &s), fmi2OK);
  EXPECT_EQ(s, block);
  EXPECT_STREQ(s, "short");
  // Handing the unit its own text back is harmless.
  const fmi2String same[] = {s};
  ASSERT_EQ(in.api.SetString(in.c, &vr, 1, same), fmi2OK);
  ASSERT_EQ(in.api.GetString(in.c, &vr, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "short");
}

// A master may hand back the text it was given, next to a longer one that
// makes the unit replace its entry: every value is read before the old
// entry goes back to freeMemory (which scribbles over released blocks).
TEST(Access, StringHandedBackAfterALongerOneIsReadBeforeRelease) {
  Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true);
  const fmi2ValueReference vr[2] = {ref::recordingFileName, ref::recordingFileName};
  const fmi2String first[] = {"a.bin"};
  ASSERT_EQ(in.api.SetString(in.c, vr, 1, first), fmi2OK);
  fmi2String own = nullptr;
  ASSERT_EQ(in.api.GetString(in.c, vr, 1, &own), fmi2OK);
  const fmi2String both[] = {"a-much-longer-recording-name.bin", own};
  ASSERT_EQ(in.api.SetString(in.c, vr, 2, both), fmi2OK);
  EXPECT_TRUE(in.master.hasLine("fmi2SetString: #s11# = 'a.bin'", "log"));
  fmi2String now = nullptr;
  ASSERT_EQ(in.api.GetString(in.c, vr, 1, &now), fmi2OK);
  EXPECT_STREQ(now, "a.bin");
  // The same with the old text first: it is copied before anything changes.
  const fmi2String reversed[] = {now, "another-much-longer-recording-name.bin"};
  ASSERT_EQ(in.api.SetString(in.c, vr, 2, reversed), fmi2OK);
  ASSERT_EQ(in.api.GetString(in.c, vr, 1, &now), fmi2OK);
  EXPECT_STREQ(now, "another-much-longer-recording-name.bin");
}

TEST(Access, StringOutOfMemoryIsReported) {
  Instance in("Tilsen", kTilsenGuid);
  in.master.failAllocationNumber(in.master.totalAllocations() + 1);
  const fmi2ValueReference vr = ref::recordingFileName;
  const fmi2String text[] = {"x.bin"};
  EXPECT_EQ(in.api.SetString(in.c, &vr, 1, text), fmi2Error);
  EXPECT_TRUE(in.master.hasLine("fmi2SetString: Out of memory.", "error"));
  EXPECT_FALSE(in.master.lines().back().withEnvironment);
  // The instance stays usable and opens no file named by a lost entry.
  EXPECT_EQ(in.setup(), fmi2OK);
  fmi2String s = nullptr;
  EXPECT_EQ(in.api.GetString(in.c, &vr, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "DISABLED");
}

TEST(Access, GetterInitializesLazilyAndSettersInvalidate) {
  Instance in("Tilsen", kTilsenGuid, fmi2CoSimulation, true);
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.set(ref::lag, 0.5), fmi2OK);
  ASSERT_EQ(in.set(ref::u2, 3.0), fmi2OK);
  // The first getter runs the initialization: y = s * u2.
  EXPECT_EQ(in.get(ref::y), 1.5);
  EXPECT_EQ(in.get(ref::der_lag), -100.0 * (0.5 - 1.0));
  EXPECT_TRUE(in.master.hasLine("fmi2SetReal: #r4# = 3", "log"));
  EXPECT_TRUE(in.master.hasLine("fmi2GetReal: #r2# = 1.5", "log"));
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  // After initialization a changed input is seen through RecomputeOutputs.
  ASSERT_EQ(in.set(ref::u2, 0.0), fmi2OK);
  EXPECT_EQ(in.get(ref::y), 0.0);
  ASSERT_EQ(in.set(ref::u2, 2.0), fmi2OK);
  EXPECT_EQ(in.get(ref::y), 1.0);
}

TEST(Access, FailedInitializationTerminatesAndDoesNotPoisonLaterRuns) {
  Instance bad("Tilsen", kTilsenGuid);
  bad.setup();
  ASSERT_EQ(bad.api.EnterInitializationMode(bad.c), fmi2OK);
  ASSERT_EQ(bad.set(ref::u1, std::nan("")), fmi2OK);
  EXPECT_EQ(bad.api.ExitInitializationMode(bad.c), fmi2Error);
  EXPECT_TRUE(bad.master.hasLine(
      "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: index-1 and derivative "
      "evaluation failure\n",
      "error"));
  fmi2Boolean terminated = fmi2False;
  EXPECT_EQ(bad.api.GetBooleanStatus(bad.c, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2True);
  // Getters in the terminated state read x as it stands.
  EXPECT_TRUE(std::isnan(bad.get(ref::u1)));
  EXPECT_EQ(bad.last, fmi2OK);

  // A reset instance and a new instance both initialize cleanly afterwards.
  ASSERT_EQ(bad.api.Reset(bad.c), fmi2OK);
  EXPECT_EQ(bad.initialize(), fmi2OK);
  Instance good("Tilsen", kTilsenGuid);
  EXPECT_EQ(good.initialize(), fmi2OK);
  EXPECT_FALSE(good.master.hasLineContaining("index-1"));
}

TEST(Access, FailedRecomputationDiscardsAndRepeats) {
  Instance in("Tilsen", kTilsenGuid);
  ASSERT_EQ(in.initialize(), fmi2OK);
  ASSERT_EQ(in.set(ref::u1, std::numeric_limits<double>::infinity()), fmi2OK);
  double v = 0;
  const fmi2ValueReference vr = ref::y;
  EXPECT_EQ(in.api.GetReal(in.c, &vr, 1, &v), fmi2Discard);
  EXPECT_EQ(in.api.GetReal(in.c, &vr, 1, &v), fmi2Discard);
  EXPECT_EQ(in.master.countCategory("error"), 2u);
  // The instance is not terminated: a sound input makes it work again.
  ASSERT_EQ(in.set(ref::u1, 1.0), fmi2OK);
  EXPECT_EQ(in.api.GetReal(in.c, &vr, 1, &v), fmi2OK);
}

}  // namespace

namespace {

// A model-exchange instance keeps the master's start values in their own
// buffer and applies them over the unit's defaults when it initializes.
TEST(Access, ModelExchangeStartValuesApplyAtInitialization) {
  Instance in("Tilsen", kTilsenGuid, fmi2ModelExchange);
  ASSERT_NE(in.c, nullptr);
  EXPECT_EQ(in.get(ref::u2), 0.0);  // defaults wait until initialization
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.set(ref::lag, 0.5), fmi2OK);
  ASSERT_EQ(in.set(ref::u2, 3.0), fmi2OK);
  EXPECT_EQ(in.get(ref::u1), 1.0);  // not given: the unit's default
  EXPECT_EQ(in.get(ref::y), 1.5);  // y = s * u2 from the given values
  EXPECT_EQ(in.get(ref::der_lag), 50.0);
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.set(ref::u2, 2.0), fmi2OK);
  EXPECT_EQ(in.get(ref::y), 1.0);
}

}  // namespace
