// Size and byte layout of the state image, and the serialization size rules.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "snapshot/snapshot_fixture.h"

namespace snap {
namespace {

using ImageLayout = SnapshotTest;

// S = 16 + 10280 + 8 nX + 8 nE (+ 8 nX for model exchange) + 8 + s; the
// fixed parts are the units' published sizes.
TEST_P(ImageLayout, SizeFollowsTypeAndStringSection) {
  const UnitCase& uc = GetParam();
  // Header, record, x, event vector and latch level. With nX = 10 and nE = 4 this is 16 + 10280 +
  // 80 + 32 + 8 = 10416, and 10496 for model exchange. Computing it here checks the unit table as
  // well as the image.
  const std::size_t cs = 16 + 10280 + 8 * uc.nX + 8 * uc.nE + 8;
  ASSERT_EQ(cs, uc.csFixed);
  ASSERT_EQ(cs + 8 * uc.nX, uc.meFixed);
  struct Row {
    fmi2Type type;
    const char* text;  // null: never set
    std::size_t expected;
  };
  // An unset string and an empty one give the same size, because both are stored as a single NUL;
  // "abcdefg" takes 8 bytes.
  const Row rows[] = {
      {fmi2CoSimulation, nullptr, uc.csFixed + 1},
      {fmi2CoSimulation, "abcdefg", uc.csFixed + 8},
      {fmi2CoSimulation, "", uc.csFixed + 1},
      {fmi2ModelExchange, nullptr, uc.meFixed + 1},
      {fmi2ModelExchange, "abcdefg", uc.meFixed + 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(unset)");
    Unit u(master, uc, r.type);
    ASSERT_NE(u.c, nullptr);
    if (r.text != nullptr) {
      ASSERT_EQ(u.setString(r.text), fmi2OK);
    }
    fmi2FMUstate s = u.snapshot();
    size_t n = 0;
    EXPECT_EQ(u.api.SerializedFMUstateSize(u.c, s, &n), fmi2OK);
    EXPECT_EQ(n, r.expected);
    // The 16 spare bytes and the 0xAB filling show two things: that a refused call copies nothing,
    // and that a successful one stops at S bytes.
    Bytes b(n + 16, 0xAB);
    // One byte short is the tightest case. The refusal does no lasting harm, as the same snapshot
    // is serialized successfully right after it.
    ASSERT_EQ(u.api.SerializeFMUstate(u.c, s, reinterpret_cast<fmi2Byte*>(b.data()), n - 1),
              fmi2Error);
    EXPECT_TRUE(master.hasLine(
        "fmi2SerializedFMUstate: called with size not sufficient to contain FMUstate", "error"));
    EXPECT_EQ(b[0], 0xAB) << "nothing copied into a too small buffer";
    // A larger buffer receives S bytes; the rest is not touched.
    ASSERT_EQ(u.api.SerializeFMUstate(u.c, s, reinterpret_cast<fmi2Byte*>(b.data()), b.size()),
              fmi2OK);
    EXPECT_EQ(static_cast<std::size_t>(I64(b, 8)), r.expected);
    for (std::size_t i = n; i < b.size(); ++i) ASSERT_EQ(b[i], 0xAB) << "byte " << i;
    // The string section closes the image.
    const std::string text = r.text != nullptr ? r.text : "";
    // The text starts its own length plus one before the end, at n - 8 for "abcdefg". Building a
    // string from the pointer reads up to the first NUL, so a missing terminator or a shifted
    // section shows as different text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + n - 1 - text.size()), text);
    u.release(&s);
  }
  EXPECT_EQ(master.liveBlocks(), 0);
}

TEST_P(ImageLayout, HeaderAndRecordFieldsAtFixedOffsets) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  ASSERT_NE(u.c, nullptr);
  // The tolerance is declared undefined, the start time is 0.25 and the stop time 7.5; the record
  // fields are compared with these below.
  ASSERT_EQ(u.api.SetupExperiment(u.c, fmi2False, 0.0, 0.25, fmi2True, 7.5), fmi2OK);
  // The value references 0 to nX - 1 address x. The next one is a real kept in the record, so it
  // is looked for at kInstanceReal and not in the x section.
  const fmi2ValueReference instanceReal = static_cast<fmi2ValueReference>(uc.nX);
  const double v = 0.7;
  ASSERT_EQ(u.api.SetReal(u.c, &instanceReal, 1, &v), fmi2OK);
  ASSERT_EQ(u.setString("abc"), fmi2OK);
  const Bytes b = u.image();
  ASSERT_EQ(b.size(), uc.csFixed + 4);

  const unsigned char magic[8] = {0xd6, 0x99, 0x9e, 0x3a, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), magic, 8), 0);
  EXPECT_EQ(I64(b, 8), static_cast<int64_t>(b.size()));
  EXPECT_EQ(I32(b, kFmuType), 1);
  EXPECT_EQ(I32(b, kState), 1);  // instantiated
  EXPECT_EQ(I32(b, kValuesCurrent), 1);
  EXPECT_EQ(I32(b, kLoggingOn), 0);
  EXPECT_EQ(F64(b, kStartTime), 0.25);
  EXPECT_EQ(I32(b, kStopTimeDefined), 1);
  EXPECT_EQ(F64(b, kStopTime), 7.5);
  // No step has been made yet, so the step size still has its initial -1, while the last
  // communication point already equals the start time.
  EXPECT_EQ(F64(b, kStepSizeMemory), -1.0);
  EXPECT_EQ(F64(b, kLastCommunicationPoint), 0.25);
  EXPECT_EQ(F64(b, kRec + 248), -1e10);    // reserved double after the reserved word
  EXPECT_EQ(F64(b, kRec + 10272), -1e10);  // reserved double at the end
  EXPECT_EQ(F64(b, kInstanceReal), 0.7);
  EXPECT_EQ(I32(b, kRecordKind), 0);
  EXPECT_EQ(I32(b, kInInitializationMode), 0);
  // Pointer fields: the instance's storage and the master's callbacks.
  EXPECT_NE(U64(b, kRec + 0), 0u);                      // realVector
  EXPECT_EQ(U64(b, kRec + 8) != 0, uc.nE > 0);          // eventVector
  EXPECT_EQ(U64(b, kRec + 16), 0u);                     // startValues (co-simulation)
  EXPECT_NE(U64(b, kRec + 48), 0u);                     // stringValues
  EXPECT_NE(U64(b, kRec + 56), 0u);                     // instanceName
  EXPECT_NE(U64(b, kRec + 64), 0u);                     // guid
  EXPECT_NE(U64(b, kRecordingFileName), 0u);            // set by fmi2SetString
  // The image holds raw addresses of this process, so they can be compared directly with the
  // functions and the master that were handed over at instantiation.
  EXPECT_EQ(U64(b, kRec + 80), reinterpret_cast<uint64_t>(&harness::Master::Logger));
  EXPECT_EQ(U64(b, kRec + 88), reinterpret_cast<uint64_t>(&harness::Master::Allocate));
  EXPECT_EQ(U64(b, kRec + 96), reinterpret_cast<uint64_t>(&harness::Master::Release));
  EXPECT_EQ(U64(b, kRec + 104), 0u);                    // stepFinished
  EXPECT_EQ(U64(b, kRec + 112), reinterpret_cast<uint64_t>(&master));
  // Alignment gaps are zero.
  for (std::size_t gap : {kRec + 76, kRec + 180, kRec + 220, kRec + 244})
    EXPECT_EQ(I32(b, gap), 0) << "gap at " << gap;
  // x follows the record, then e, then the latch level, then the string.
  const std::vector<double> x = u.reals();
  for (int k = 0; k < uc.nX; ++k) ASSERT_EQ(F64(b, kX + 8 * k), x[k]) << "x[" << k << "]";
  const std::size_t level = kX + 8 * uc.nX + 8 * uc.nE;
  EXPECT_EQ(I64(b, level), 0);
  // Four bytes, so that the closing NUL is compared too.
  EXPECT_EQ(std::memcmp(b.data() + level + 8, "abc", 4), 0);
}

// Harlow's event vector: relationIndex (row 3) holds kRelation0 + i for indicator i.
using EventVectorLayout = SnapshotTest;

TEST_P(EventVectorLayout, EventVectorSection) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  const Bytes b = u.image();
  const std::size_t e = kX + 8 * uc.nX;
  for (int i = 0; i < 12; ++i) {
    // Rows of 12 words, one per indicator: relationIndex for indicator 5 is word 3 * 12 + 5 = 41,
    // that is, byte e + 328.
    EXPECT_EQ(I64(b, e + 8 * (3 * 12 + i)), kRelation0 + i) << "relationIndex " << i;
    EXPECT_EQ(I64(b, e + 8 * (2 * 12 + i)), 0) << "risingOnly " << i;
    EXPECT_EQ(I64(b, e + 8 * (4 * 12 + i)), 0) << "plainSign " << i;
  }
  const std::vector<int> ints = u.ints();
  // The integers read through the interface are 32-bit, the stored words 64-bit, so a negative
  // value matches only if it was sign-extended.
  for (int k = 0; k < uc.nE; ++k) EXPECT_EQ(I64(b, e + 8 * k), ints[k]) << "e[" << k << "]";
}

TEST_P(ImageLayout, ModelExchangeImageCarriesStartValues) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc, fmi2ModelExchange);
  ASSERT_NE(u.c, nullptr);
  const fmi2ValueReference vr = uc.inputs.front().first;
  const double v = 42.5;
  ASSERT_EQ(u.api.SetReal(u.c, &vr, 1, &v), fmi2OK);
  const Bytes b = u.image();
  ASSERT_EQ(b.size(), uc.meFixed + 1);
  EXPECT_EQ(I32(b, kFmuType), 0);
  EXPECT_NE(U64(b, kRec + 16), 0u);
  EXPECT_EQ(I32(b, kValuesCurrent), 0);
  const std::size_t start = kX + 8 * uc.nX + 8 * uc.nE;
  for (int k = 0; k < uc.nX; ++k) {
    // Infinity marks an entry for which no start value was given, so only the input set above
    // holds a number. The value lands here while valuesCurrent is 0.
    const double expected =
        static_cast<fmi2ValueReference>(k) == vr ? v : std::numeric_limits<double>::infinity();
    ASSERT_EQ(F64(b, start + 8 * k), expected) << "start value " << k;
  }
  EXPECT_EQ(I64(b, start + 8 * uc.nX), 0);  // latch level
  EXPECT_EQ(b.back(), 0);
}

// The latch level travels with the image, sign-extended to 64 bits.
TEST_P(ImageLayout, LatchLevelIsSavedAndRestored) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  Bytes b = u.image();
  const std::size_t level = kX + 8 * uc.nX + 8 * uc.nE;
  // -1 is the telling case: extended by zeros it would come back as 4294967295. The 0 at the end
  // shows that a stored level can also be cleared again.
  for (int64_t value : {int64_t{-1}, int64_t{2}, int64_t{0}}) {
    PutU64(b, level, static_cast<uint64_t>(value));
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(u.deserialize(b, &s), fmi2OK);
    ASSERT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
    // The block is freed before the instance is read again, so the level must have been copied and
    // not referred to in the block.
    u.release(&s);
    const Bytes again = u.image();
    EXPECT_EQ(U64(again, level), static_cast<uint64_t>(value)) << value;
  }
}

// The reserved flag at record offset 128 is 1 after co-simulation
// instantiation (0 for model exchange) and 0 after the first call that
// touches valuesCurrent; loggingOn holds the argument as given.
TEST_P(ImageLayout, ReservedFlagAndLoggingArgumentBytes) {
  const UnitCase& uc = GetParam();
  constexpr std::size_t kReservedFlag = kRec + 128;
  const fmi2ValueReference input = uc.inputs.front().first;
  const fmi2ValueReference instanceReal = static_cast<fmi2ValueReference>(uc.nX);
  struct Case {
    const char* what;
    // Returns void because the fatal ASSERT macros used in the calls below can only stand in
    // functions without a result.
    std::function<void(Unit&)> call;
    int32_t flag;
  };
  const Case cases[] = {
      {"nothing", [](Unit&) {}, 1},
      {"setup, a getter, the string, the instance-held real",
       [&](Unit& u) {
         u.setup();
         u.reals();
         ASSERT_EQ(u.setString("abc"), fmi2OK);
         const double v = 0.5;
         ASSERT_EQ(u.api.SetReal(u.c, &instanceReal, 1, &v), fmi2OK);
       },
       1},
      {"an unchanged input", [&](Unit& u) { u.apply({{input, u.reals()[input]}}); }, 1},
      {"a changed input", [&](Unit& u) { u.apply({{input, 123.0}}); }, 0},
      {"reset", [](Unit& u) { ASSERT_EQ(u.api.Reset(u.c), fmi2OK); }, 0},
      {"enter", [](Unit& u) {
         // The second case shows that setup leaves the flag at 1, so the change to 0 is due to
         // fmi2EnterInitializationMode.
         u.setup();
         ASSERT_EQ(u.api.EnterInitializationMode(u.c), fmi2OK);
       }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new instance for each case, because once the flag has dropped to 0 a later case could not
    // show a 1.
    Unit u(master, uc);
    k.call(u);
    EXPECT_EQ(I32(u.image(), kReservedFlag), k.flag);
  }
  Unit me(master, uc, fmi2ModelExchange);
  EXPECT_EQ(I32(me.image(), kReservedFlag), 0);

  // loggingOn as the master gave it.
  const harness::Api& api = harness::LoadUnit(uc.id);
  // Instantiated directly, so that an unusual logging argument, 7, can be passed and then found
  // unaltered in the record.
  fmi2Component c =
      api.Instantiate("flags", fmi2CoSimulation, Guid(uc.id).c_str(), "", master.callbacks(), 0, 7);
  ASSERT_NE(c, nullptr);
  auto loggingByte = [&] {
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(api.GetFMUstate(c, &s), fmi2OK);
    int32_t v = 0;
    // Read straight from the state block, without serializing: the block has the same layout as
    // the image, so the same offset applies.
    std::memcpy(&v, static_cast<const unsigned char*>(s) + kLoggingOn, 4);
    api.FreeFMUstate(c, &s);
    return v;
  };
  EXPECT_EQ(loggingByte(), 7);
  ASSERT_EQ(api.SetDebugLogging(c, 3, 0, nullptr), fmi2OK);
  EXPECT_EQ(loggingByte(), 3);
  const fmi2String categories[] = {"logAll"};
  // The argument is 0 here, yet the field becomes 1: naming the logAll category switches logging
  // on whatever the argument says. Without categories, as in the call before, the argument is
  // stored as given.
  ASSERT_EQ(api.SetDebugLogging(c, 0, 1, categories), fmi2OK);
  EXPECT_EQ(loggingByte(), 1);
  api.FreeInstance(c);
}

INSTANTIATE_TEST_SUITE_P(Units, ImageLayout, testing::ValuesIn(Units()), CaseName);
// Only units with an event vector take part: without one, the offsets used by that test would
// point into the latch level and past the end of the image.
INSTANTIATE_TEST_SUITE_P(Units, EventVectorLayout, testing::ValuesIn(UnitsWithEvents()), CaseName);

}  // namespace
}  // namespace snap
