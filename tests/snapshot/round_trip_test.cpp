// Snapshot, step, restore, step again: the redone step must be bit-identical
// to the first one, whether the snapshot is put back directly or after a trip
// through its serialized bytes.
#include <cstdio>
#include <string>

#include "snapshot/snapshot_fixture.h"

namespace snap {
namespace {

struct Observed {
  std::vector<double> reals;
  std::vector<int> ints;
  Bytes image;
};

Observed Observe(Unit& u) { return {u.reals(), u.ints(), Masked(u.image())}; }

void ExpectSame(const Observed& a, const Observed& b) {
  EXPECT_TRUE(SameBits(a.reals, b.reals)) << "x or the instance-held real differ";
  EXPECT_EQ(a.ints, b.ints);
  EXPECT_EQ(FirstDifference(a.image, b.image), -1) << "images differ";
}

using RoundTrip = SnapshotTest;

struct Variant {
  const char* label;
  bool late;           // snapshot after a change of inputs (Harlow: after events)
  const char* text;    // string variable before the run (null: never set)
  const char* other;   // string set while the run goes elsewhere
  fmi2Type type;
};

const Variant kVariants[] = {
    {"early, string unset", false, nullptr, "DISABLED", fmi2CoSimulation},
    {"late, string unset", true, nullptr, "DISABLED", fmi2CoSimulation},
    {"early, string set", false, "DISABLED", "DISABLED-and-longer", fmi2CoSimulation},
    {"late, string set, shorter later", true, "DISABLED", "D", fmi2CoSimulation},
    {"model exchange, early", false, nullptr, "DISABLED", fmi2ModelExchange},
    {"model exchange, late, string set", true, "DISABLED", "DISABLED-and-longer",
     fmi2ModelExchange},
};

TEST_P(RoundTrip, RedoneStepIsBitIdentical) {
  const UnitCase& uc = GetParam();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    {
      Unit u(master, uc, v.type);
      ASSERT_NE(u.c, nullptr);
      if (v.text != nullptr) {
        ASSERT_EQ(u.setString(v.text), fmi2OK);
      }
      ASSERT_EQ(u.initialize(), fmi2OK);
      double t = 0.0;
      if (v.late) {
        for (int k = 0; k < 2; ++k, t += uc.h) ASSERT_EQ(u.step(t), fmi2OK);
        u.apply(uc.change);
        for (int k = 0; k < 2; ++k, t += uc.h) ASSERT_EQ(u.step(t), fmi2OK);
      }
      fmi2FMUstate s = u.snapshot();
      const Observed atSnapshot = Observe(u);
      ASSERT_EQ(u.step(t), fmi2OK);
      const Observed reference = Observe(u);
      EXPECT_FALSE(SameBits(atSnapshot.reals, reference.reals)) << "the step moved nothing";

      // Elsewhere and ended there: the recording name may change only
      // after the run, and the instance cannot step on until the snapshot
      // is put back.
      auto goElsewhere = [&] {
        u.apply(v.late ? uc.inputs : uc.change);
        ASSERT_EQ(u.step(t + uc.h), fmi2OK);
        ASSERT_EQ(u.step(t + 2 * uc.h), fmi2OK);
        ASSERT_EQ(u.api.Terminate(u.c), fmi2OK);
        ASSERT_EQ(u.setString(v.other), fmi2OK);
        ASSERT_EQ(u.step(t + 3 * uc.h), fmi2Error);
      };

      goElsewhere();
      ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
      ExpectSame(atSnapshot, Observe(u));
      ASSERT_EQ(u.step(t), fmi2OK);
      ExpectSame(reference, Observe(u));
      EXPECT_EQ(u.getString(), v.text != nullptr ? v.text : "");

      // Through the serialized bytes.
      const Bytes bytes = u.serialize(s);
      fmi2FMUstate copy = nullptr;
      ASSERT_EQ(u.deserialize(bytes, &copy), fmi2OK);
      EXPECT_EQ(FirstDifference(u.serialize(copy), bytes), -1);
      goElsewhere();
      ASSERT_EQ(u.api.SetFMUstate(u.c, copy), fmi2OK);
      ExpectSame(atSnapshot, Observe(u));
      ASSERT_EQ(u.step(t), fmi2OK);
      ExpectSame(reference, Observe(u));
      u.release(&s);
      u.release(&copy);
    }
    EXPECT_EQ(master.liveBlocks(), 0);
  }
}

// Harlow: the late snapshot lies after located events, so the relation flags
// it carries differ from the start values.
using EventRoundTrip = SnapshotTest;

TEST_P(EventRoundTrip, HarlowSnapshotAfterEventsCarriesTheFlags) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  ASSERT_EQ(u.initialize(), fmi2OK);
  double t = 0.0;
  for (int k = 0; k < 2; ++k, t += uc.h) ASSERT_EQ(u.step(t), fmi2OK);
  u.apply(uc.change);
  for (int k = 0; k < 2; ++k, t += uc.h) ASSERT_EQ(u.step(t), fmi2OK);
  fmi2FMUstate s = u.snapshot();
  const std::vector<double> x = u.reals();
  // ratioCommand 2.5 lies above 1.161, 1.586 and 2.202 and below 3.193
  // (relation flags 7, 8, 9 and 10); the filtered lossMapInput3 = 1 has
  // passed 6.5e-5 (flags 1 and 12).
  EXPECT_EQ(x[kRelation0 + 6], 1.0);
  EXPECT_EQ(x[kRelation0 + 7], 1.0);
  EXPECT_EQ(x[kRelation0 + 8], 1.0);
  EXPECT_EQ(x[kRelation0 + 9], 0.0);
  EXPECT_EQ(x[kRelation0], 1.0);
  EXPECT_EQ(x[kRelation0 + 11], 0.0);
  const std::vector<int> e = u.ints();
  // Back to the start values, then the snapshot again.
  u.apply(uc.inputs);
  const double one = 1.0;
  const fmi2ValueReference ratio = 197;
  ASSERT_EQ(u.api.SetReal(u.c, &ratio, 1, &one), fmi2OK);
  ASSERT_EQ(u.step(t), fmi2OK);
  ASSERT_EQ(u.step(t + uc.h), fmi2OK);
  EXPECT_EQ(u.reals()[319], 0.0);
  ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
  EXPECT_TRUE(SameBits(u.reals(), x));
  EXPECT_EQ(u.ints(), e);
  u.release(&s);
}

TEST_P(RoundTrip, InitializationModeComesBack) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  ASSERT_EQ(u.setup(), fmi2OK);
  u.apply(uc.inputs);
  ASSERT_EQ(u.api.EnterInitializationMode(u.c), fmi2OK);
  fmi2FMUstate s = u.snapshot();
  const Bytes atSnapshot = Masked(u.serialize(s));
  EXPECT_EQ(I32(atSnapshot, kInInitializationMode), 1);
  EXPECT_EQ(I32(atSnapshot, kState), 2);
  EXPECT_EQ(I32(atSnapshot, kValuesCurrent), 0);
  ASSERT_EQ(u.api.ExitInitializationMode(u.c), fmi2OK);
  ASSERT_EQ(u.step(0.0), fmi2OK);
  const Observed reference = Observe(u);
  ASSERT_EQ(u.step(uc.h), fmi2OK);

  ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
  EXPECT_EQ(FirstDifference(Masked(u.image()), atSnapshot), -1);
  ASSERT_EQ(u.api.ExitInitializationMode(u.c), fmi2OK);
  ASSERT_EQ(u.step(0.0), fmi2OK);
  ExpectSame(reference, Observe(u));
  u.release(&s);
}

// An image taken in one instance, deserialized and put back in another
// instance of the same unit, continues the same run.
TEST_P(RoundTrip, ImageMovesToAnotherInstance) {
  const UnitCase& uc = GetParam();
  Unit a(master, uc, fmi2CoSimulation, "a");
  Unit b(master, uc, fmi2CoSimulation, "b");
  ASSERT_EQ(a.initialize(), fmi2OK);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(a.step(k * uc.h), fmi2OK);
  const Bytes bytes = a.image();
  ASSERT_EQ(a.step(3 * uc.h), fmi2OK);
  fmi2FMUstate s = nullptr;
  ASSERT_EQ(b.deserialize(bytes, &s), fmi2OK);
  ASSERT_EQ(b.api.SetFMUstate(b.c, s), fmi2OK);
  ASSERT_EQ(b.step(3 * uc.h), fmi2OK);
  EXPECT_TRUE(SameBits(a.reals(), b.reals()));
  EXPECT_EQ(a.ints(), b.ints());
  b.release(&s);
}

// Lifecycle state, logging flag and record kind come back with the image.
TEST_P(RoundTrip, LifecycleFieldsComeBack) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  ASSERT_EQ(u.initialize(), fmi2OK);  // state 2, record kind frame (2)
  fmi2FMUstate s = u.snapshot();
  ASSERT_EQ(u.api.SetDebugLogging(u.c, fmi2True, 0, nullptr), fmi2OK);
  ASSERT_EQ(u.api.Terminate(u.c), fmi2OK);
  int length = -1;
  ASSERT_EQ(u.api.GetVideoDataLength(u.c, &length), fmi2OK);
  std::vector<double> frame(static_cast<std::size_t>(length));
  ASSERT_EQ(u.api.GetVideoData(u.c, frame.data()), fmi2OK);  // record consumed
  Bytes now = u.image();
  EXPECT_EQ(I32(now, kState), 4);
  EXPECT_EQ(I32(now, kLoggingOn), 1);
  EXPECT_EQ(I32(now, kRecordKind), 0);
  master.clearLines();
  ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
  now = u.image();
  EXPECT_EQ(I32(now, kState), 2);
  EXPECT_EQ(I32(now, kLoggingOn), 0);
  EXPECT_EQ(I32(now, kRecordKind), 2);
  EXPECT_EQ(u.api.GetVideoDataLength(u.c, &length), fmi2OK);
  u.release(&s);
}

// The recording file name designates the string entry only when the
// snapshot's name was set; an unset one leaves an empty entry and no name.
TEST_P(RoundTrip, RecordingFileNameFollowsTheSnapshot) {
  const UnitCase& uc = GetParam();
  const std::string path = std::string(FMU_SCRATCH_DIR) + "/snap_" + uc.id + ".rec";
  std::remove(path.c_str());
  Bytes named, unnamed;
  {
    Unit w(master, uc);
    unnamed = w.image();
    ASSERT_EQ(w.setString(path.c_str()), fmi2OK);
    named = w.image();
  }
  {
    Unit u(master, uc);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(u.deserialize(unnamed, &s), fmi2OK);
    ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
    EXPECT_EQ(u.getString(), "");
    EXPECT_EQ(U64(u.image(), kRecordingFileName), 0u);
    ASSERT_EQ(u.setup(), fmi2OK);
    u.release(&s);
  }
  {
    Unit u(master, uc);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(u.deserialize(named, &s), fmi2OK);
    ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
    EXPECT_EQ(u.getString(), path);
    EXPECT_NE(U64(u.image(), kRecordingFileName), 0u);
    ASSERT_EQ(u.setup(), fmi2OK);
    EXPECT_TRUE(std::ifstream(path).good()) << "the restored name opens the recording file";
    ASSERT_EQ(u.api.Terminate(u.c), fmi2OK);
    u.release(&s);
  }
  std::remove(path.c_str());
  EXPECT_EQ(master.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Units, RoundTrip, testing::ValuesIn(Units()), CaseName);
INSTANTIATE_TEST_SUITE_P(Units, EventRoundTrip, testing::ValuesIn(UnitsWithEvents()), CaseName);

}  // namespace
}  // namespace snap
