// Messages, block ownership and refusal of images that this unit did not
// write for this instance: every refusal is reported, leaves the instance as
// it was and costs no memory block.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "snapshot/snapshot_fixture.h"

namespace snap {
namespace {

const char* const kSetInvalid = "fmi2SetFMUstate: called with invalid FMUstate";
const char* const kSizeInvalid = "fmi2SerializedFMUstateSize: called with invalid FMUstate";
const char* const kSerializeInvalid = "fmi2SerializedFMUstate: called with invalid FMUstate";
const char* const kSerializeSmall =
    "fmi2SerializedFMUstate: called with size not sufficient to contain FMUstate";
// fmi2DeSerializeFMUstate answers with this for a wrong or incomplete magic, and for contents that
// fail its checks once the size field fits the bytes given.
const char* const kDeserializeInvalid =
    "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate";
// Used when the size field claims more bytes than were handed over. It shares its beginning with
// kSerializeSmall, so only a comparison of the whole text tells the two apart.
const char* const kDeserializeSmall =
    "fmi2SerializedFMUstate: called with size not sufficient to contain serializedState";

// The one line the master received, checked for text, status, category and
// the environment pointer.
void ExpectOnlyLine(const harness::Master& m, const std::string& text, fmi2Status status,
                    const char* category) {
  // Fatal because front() below needs a line to exist. It leaves only this helper, not the calling
  // test. Callers must clear the lines just before the call under test, or earlier messages are
  // counted too.
  ASSERT_EQ(m.lines().size(), 1u) << "expected only: " << text;
  const harness::LogLine& l = m.lines().front();
  EXPECT_EQ(l.text, text);
  EXPECT_EQ(l.status, status);
  EXPECT_EQ(l.category, category);
  EXPECT_TRUE(l.withEnvironment);
  // The name is part of the check, so the helper suits only calls on instances named "snap", not
  // the one created as "other" further down.
  EXPECT_EQ(l.instance, "snap");
}

using Messages = SnapshotTest;

// Each row gets an instance of its own, because a refused null argument moves the instance to
// StateError and would spoil the rows after it. Snapshot and serialized bytes are made beforehand,
// so that the null pointer is the only thing wrong with the call.
TEST_P(Messages, NullArgumentsAreRefused) {
  const UnitCase& uc = GetParam();
  struct Row {
    const char* text;
    std::function<fmi2Status(Unit&, fmi2FMUstate, const Bytes&)> call;
  };
  const Row rows[] = {
      {"[fmi2GetFMUstate]: Invalid argument FMUstate = NULL.",
       [](Unit& u, fmi2FMUstate, const Bytes&) { return u.api.GetFMUstate(u.c, nullptr); }},
      {"[fmi2FreeFMUstate]: Invalid argument FMUstate = NULL.",
       [](Unit& u, fmi2FMUstate, const Bytes&) { return u.api.FreeFMUstate(u.c, nullptr); }},
      {"[fmi2SerializedFMUstateSize]: Invalid argument size = NULL.",
       [](Unit& u, fmi2FMUstate s, const Bytes&) {
         return u.api.SerializedFMUstateSize(u.c, s, nullptr);
       }},
      {"[fmi2SerializeFMUstate]: Invalid argument serializedState = NULL.",
       [](Unit& u, fmi2FMUstate s, const Bytes& b) {
         return u.api.SerializeFMUstate(u.c, s, nullptr, b.size());
       }},
      {"[fmi2DeSerializeFMUstate]: Invalid argument FMUstate = NULL.",
       [](Unit& u, fmi2FMUstate, const Bytes& b) {
         return u.api.DeSerializeFMUstate(u.c, reinterpret_cast<const fmi2Byte*>(b.data()),
                                          b.size(), nullptr);
       }},
      {"[fmi2DeSerializeFMUstate]: Invalid argument serializedState = NULL.",
       [](Unit& u, fmi2FMUstate, const Bytes& b) {
         fmi2FMUstate out = nullptr;
         const fmi2Status st = u.api.DeSerializeFMUstate(u.c, nullptr, b.size(), &out);
         // The output handle is local to this row, so it is checked here: a refused call must not
         // store anything in it.
         EXPECT_EQ(out, nullptr);
         return st;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Unit u(master, uc);
    fmi2FMUstate s = u.snapshot();
    const Bytes b = u.serialize(s);
    // Counted after the snapshot exists, so the later comparison shows only what the refused call
    // itself allocated or released.
    const long live = master.liveBlocks();
    master.clearLines();
    EXPECT_EQ(r.call(u, s, b), fmi2Error);
    ExpectOnlyLine(master, r.text, fmi2Error, "error");
    EXPECT_EQ(master.liveBlocks(), live);
    // Reading the state through a new image also shows that a snapshot can still be taken in
    // StateError, and the release below that a block can still be freed.
    EXPECT_EQ(I32(u.image(), kState), 8) << "a null argument puts the instance in StateError";
    u.release(&s);
  }
  // Every Unit of the loop has been destroyed by now, so a block still alive would have been left
  // behind by an instance or a snapshot.
  EXPECT_EQ(master.liveBlocks(), 0);
}

// Without an instance there is no callback table to log through, so the status is the only answer
// and the master must have received no line. The zeroed buffer stands in for both a state block
// and serialized bytes.
TEST_P(Messages, NullInstanceIsAnsweredWithError) {
  const harness::Api& api = harness::LoadUnit(GetParam().id);
  fmi2FMUstate s = nullptr;
  size_t n = 0;
  fmi2Byte buf[16] = {};
  EXPECT_EQ(api.GetFMUstate(nullptr, &s), fmi2Error);
  EXPECT_EQ(api.SetFMUstate(nullptr, buf), fmi2Error);
  EXPECT_EQ(api.FreeFMUstate(nullptr, &s), fmi2Error);
  EXPECT_EQ(api.SerializedFMUstateSize(nullptr, buf, &n), fmi2Error);
  EXPECT_EQ(api.SerializeFMUstate(nullptr, buf, buf, sizeof buf), fmi2Error);
  EXPECT_EQ(api.DeSerializeFMUstate(nullptr, buf, sizeof buf, &s), fmi2Error);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(master.lines().empty());
}

TEST_P(Messages, BlocksWithoutMagic) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  // The filler gives a wrong magic in the first eight bytes. The block is 64 bytes longer than the
  // larger of the two fixed layouts, so a read of any fixed field would still stay inside the
  // vector.
  Bytes junk(uc.meFixed + 64, 0x11);
  fmi2FMUstate j = junk.data();
  // An arbitrary start value: it must still be 7 after the two size queries, which shows that a
  // refused query does not write its result.
  size_t n = 7;
  Bytes out(junk.size(), 0);
  struct Row {
    const char* text;
    std::function<fmi2Status()> call;
  };
  // A null state gets the same message as a block without magic, unlike the null output pointers
  // of the test above, which have bracketed messages of their own. These refusals also leave the
  // instance state alone, so one instance can serve all rows.
  const Row rows[] = {
      {kSetInvalid, [&] { return u.api.SetFMUstate(u.c, j); }},
      {kSetInvalid, [&] { return u.api.SetFMUstate(u.c, nullptr); }},
      {kSizeInvalid, [&] { return u.api.SerializedFMUstateSize(u.c, j, &n); }},
      {kSizeInvalid, [&] { return u.api.SerializedFMUstateSize(u.c, nullptr, &n); }},
      {kSerializeInvalid,
       [&] {
         return u.api.SerializeFMUstate(u.c, j, reinterpret_cast<fmi2Byte*>(out.data()),
                                        out.size());
       }},
      {kDeserializeInvalid, [&] {
         fmi2FMUstate s = nullptr;
         const fmi2Status st = u.deserialize(junk, &s);
         EXPECT_EQ(s, nullptr);
         return st;
       }},
  };
  // Taken before the loop and compared after it, so a change made by any of the rows would show,
  // including a move to StateError.
  const Bytes before = u.image();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    master.clearLines();
    EXPECT_EQ(r.call(), fmi2Error);
    ExpectOnlyLine(master, r.text, fmi2Error, "error");
  }
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(out, Bytes(out.size(), 0));
  // FirstDifference gives the index of the first differing byte, and -1 when the images are equal.
  EXPECT_EQ(FirstDifference(u.image(), before), -1);
}

TEST_P(Messages, GetWithForeignBlockUsesANewBlockAndLeavesTheOldOne) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  // The block comes from the master's own allocator because fmi2FreeFMUstate releases it further
  // down, and so that liveBlocks() includes it from the start.
  auto* foreign = static_cast<unsigned char*>(master.callbacks()->allocateMemory(1, 64));
  std::memset(foreign, 0x5A, 64);
  const long live = master.liveBlocks();
  fmi2FMUstate s = foreign;
  master.clearLines();
  // The call returns fmi2OK although the line it logs carries fmi2Warning: the status of the
  // message and that of the call are separate.
  ASSERT_EQ(u.api.GetFMUstate(u.c, &s), fmi2OK);
  ExpectOnlyLine(master,
                 "fmi2GetFMUstate: called with non-NULL state pointer of unknown size. Assuming "
                 "sufficiently large.",
                 fmi2Warning, "warning");
  EXPECT_NE(s, static_cast<fmi2FMUstate>(foreign));
  // One more than before: the new block is added and the old one stays allocated. After this call
  // the handle no longer points to the old block, so a master has to keep its own pointer to free
  // it.
  EXPECT_EQ(master.liveBlocks(), live + 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(foreign[i], 0x5A) << "old block written at " << i;
  // With no string set, the string section is just the closing NUL, hence one byte beyond the
  // fixed part.
  EXPECT_EQ(u.serialize(s).size(), uc.csFixed + 1);
  u.release(&s);

  // Freeing a block without magic warns and still releases it.
  fmi2FMUstate f = foreign;
  master.clearLines();
  EXPECT_EQ(u.api.FreeFMUstate(u.c, &f), fmi2OK);
  ExpectOnlyLine(master, "fmi2FreeFMUstate: called with invalid FMUstate", fmi2Warning,
                 "warning");
  EXPECT_EQ(f, nullptr);
  // live was counted with the foreign block included and the snapshot is already released, so one
  // less means that exactly the foreign block went.
  EXPECT_EQ(master.liveBlocks(), live - 1);

  // A handle that is null is fine and silent, in contrast to a null pointer to the handle, which
  // NullArgumentsAreRefused expects to fail.
  fmi2FMUstate none = nullptr;
  master.clearLines();
  EXPECT_EQ(u.api.FreeFMUstate(u.c, &none), fmi2OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(master.lines().empty());
}

TEST_P(Messages, BlockReuse) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  // Same size: the block is reused.
  fmi2FMUstate s = u.snapshot();
  const fmi2FMUstate first = s;
  long total = master.totalAllocations();
  // The handle goes in non-null and valid, so its size field can be compared with the size needed.
  // Both the same address and the unchanged allocation total are checked, since an allocator may
  // hand out a freed address again.
  ASSERT_EQ(u.api.GetFMUstate(u.c, &s), fmi2OK);
  EXPECT_EQ(s, first);
  EXPECT_EQ(master.totalAllocations(), total);

  // Smaller than needed: released, a new block is obtained.
  ASSERT_EQ(u.setString("abcdefgh"), fmi2OK);
  // Counted after setString, which may allocate storage for the text itself. The need grows from
  // csFixed + 1 to csFixed + 9 bytes, eight characters and the NUL. One more allocation at the
  // same live count means the old block was released.
  const long live = master.liveBlocks();
  total = master.totalAllocations();
  ASSERT_EQ(u.api.GetFMUstate(u.c, &s), fmi2OK);
  EXPECT_EQ(master.totalAllocations(), total + 1);
  EXPECT_EQ(master.liveBlocks(), live);
  EXPECT_EQ(u.serialize(s).size(), uc.csFixed + 9);

  // Larger than needed: reused, the size field says the new size.
  ASSERT_EQ(u.setString("ab"), fmi2OK);
  const fmi2FMUstate large = s;
  total = master.totalAllocations();
  ASSERT_EQ(u.api.GetFMUstate(u.c, &s), fmi2OK);
  EXPECT_EQ(s, large);
  EXPECT_EQ(master.totalAllocations(), total);
  size_t n = 0;
  ASSERT_EQ(u.api.SerializedFMUstateSize(u.c, s, &n), fmi2OK);
  // Two characters and the NUL. The block still has room for csFixed + 9 bytes, but the size query
  // reports the image it now holds, not its capacity.
  EXPECT_EQ(n, uc.csFixed + 3);

  // Deserializing into a variable that holds a block leaves that block alone.
  const Bytes b = u.serialize(s);
  // held starts as a second handle to the same block. Had deserializing reused or freed that
  // block, s would have been overwritten or left dangling, so both handles need their own release.
  fmi2FMUstate held = s;
  ASSERT_EQ(u.deserialize(b, &held), fmi2OK);
  EXPECT_NE(held, s);
  EXPECT_EQ(master.liveBlocks(), live + 1);
  u.release(&held);
  u.release(&s);
  EXPECT_EQ(s, nullptr);
}

TEST_P(Messages, FailedAllocationsAreReportedAndNotWrittenThrough) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  const Bytes before = u.image();
  const long live = master.liveBlocks();
  struct Row {
    const char* text;
    std::function<void()> call;
  };
  // Both calls are valid up to the allocation: the handle is null, so a block is needed, and the
  // bytes are an image this instance has just produced.
  const Row rows[] = {
      {"[fmi2GetFMUstate]: Cannot allocate memory.",
       [&] {
         fmi2FMUstate s = nullptr;
         EXPECT_EQ(u.api.GetFMUstate(u.c, &s), fmi2Error);
         EXPECT_EQ(s, nullptr);
       }},
      {"[fmi2DeSerializeFMUstate]: Cannot allocate memory.",
       [&] {
         fmi2FMUstate s = nullptr;
         EXPECT_EQ(u.deserialize(before, &s), fmi2Error);
         EXPECT_EQ(s, nullptr);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    master.clearLines();
    // Allocations are numbered from the master's beginning, so the total plus one is the next to
    // come; with 41 made so far, number 42 fails. Passing 0 afterwards switches the failure off,
    // which has to happen before anything else allocates.
    master.failAllocationNumber(master.totalAllocations() + 1);
    r.call();
    master.failAllocationNumber(0);
    ExpectOnlyLine(master, r.text, fmi2Error, "error");
    EXPECT_EQ(master.liveBlocks(), live);
  }
  // A too small block is released before the new one fails.
  ASSERT_EQ(u.setString("abcd"), fmi2OK);
  fmi2FMUstate small = nullptr;
  {
    // The inner scope destroys the instance but not its snapshot: a state block lives until it is
    // freed, by whichever instance. It has csFixed + 1 bytes, while u with "abcd" needs csFixed +
    // 5, so it cannot be reused.
    Unit other(master, uc, fmi2CoSimulation, "other");
    small = other.snapshot();  // taken while the string is unset: smaller
  }
  master.failAllocationNumber(master.totalAllocations() + 1);
  EXPECT_EQ(u.api.GetFMUstate(u.c, &small), fmi2Error);
  master.failAllocationNumber(0);
  // The old block is gone by the time the allocation fails. The handle must therefore be cleared,
  // or the master would later free the same block twice.
  EXPECT_EQ(small, nullptr);

  // Putting back an image whose text needs a longer string entry.
  Unit fresh(master, uc);
  const Bytes freshBefore = fresh.image();
  fmi2FMUstate s = nullptr;
  {
    const Bytes withText = u.image();
    // fresh takes over an image made by u, another instance of the same unit and type. The block
    // is obtained here, before the failure is armed, so that the next allocation is the one for
    // the text inside fmi2SetFMUstate.
    ASSERT_EQ(fresh.deserialize(withText, &s), fmi2OK);
  }
  master.clearLines();
  master.failAllocationNumber(master.totalAllocations() + 1);
  EXPECT_EQ(fresh.api.SetFMUstate(fresh.c, s), fmi2Error);
  master.failAllocationNumber(0);
  ExpectOnlyLine(master, "[fmi2SetFMUstate]: Cannot allocate memory.", fmi2Error, "error");
  // The unchanged image shows that the string storage is obtained before any part of the state is
  // copied. Copying first would leave a half-restored instance when the allocation fails.
  EXPECT_EQ(FirstDifference(fresh.image(), freshBefore), -1);
  // The same block works once memory is available, so the failed attempt has damaged neither the
  // block nor the instance.
  ASSERT_EQ(fresh.api.SetFMUstate(fresh.c, s), fmi2OK);
  EXPECT_EQ(fresh.getString(), "abcd");
  fresh.release(&s);
}

// ---- images that must be refused ---------------------------------------------------

struct Mutation {
  const char* label;
  // Works on a fresh copy of the good image, so mutations do not add up.
  std::function<void(Bytes&)> apply;
  const char* deserializeMessage;  // the message of fmi2DeSerializeFMUstate
  bool setToo;  // the bytes hold at least as many bytes as their size field says
};

// Offset of the latch level, which follows x and the event vector and, for model exchange, a
// further section of nX start values. With nX = 10 and nE = 4 it is kX + 112 for co-simulation and
// kX + 192 for model exchange.
std::size_t LevelOffset(const UnitCase& uc, bool me) {
  return kX + 8 * uc.nX + 8 * uc.nE + (me ? 8 * uc.nX : 0);
}

std::vector<Mutation> Mutations(const UnitCase& uc) {
  auto setField = [](int64_t v) {
    // The size field is the 8 bytes after the 8-byte magic. A negative v is stored as its two's
    // complement, so -1 becomes eight bytes of 0xFF.
    return [v](Bytes& b) { PutU64(b, 8, static_cast<uint64_t>(v)); };
  };
  auto flip = [](std::size_t at, int bit) {
    // The image is little-endian, so the byte offset picks the weight: byte 15 bit 7 is the sign
    // bit of the size field, and kState + 3 bit 7 is bit 31 of the state. at() throws if an offset
    // lies outside the image.
    return [at, bit](Bytes& b) { b.at(at) ^= static_cast<unsigned char>(1u << bit); };
  };
  auto setI32 = [](std::size_t at, int32_t v) { return [at, v](Bytes& b) { PutI32(b, at, v); }; };
  // The expected message follows the order of the checks. Fewer than 8 bytes or a wrong magic is
  // invalid; a size field larger than the bytes given, or one that is itself cut off, is too
  // small; whatever fits but fails a content check is invalid again. Hence 7 bytes and 8 bytes
  // give different messages, and a negative size is invalid while INT64_MAX is too small. Entries
  // that change the length and then rewrite the size field get past the size comparison on
  // purpose.
  std::vector<Mutation> m = {
      {"truncated by one byte", [](Bytes& b) { b.pop_back(); }, kDeserializeSmall, false},
      {"truncated to half", [](Bytes& b) { b.resize(b.size() / 2); }, kDeserializeSmall, false},
      {"truncated to the header", [](Bytes& b) { b.resize(16); }, kDeserializeSmall, false},
      {"truncated to 15 bytes", [](Bytes& b) { b.resize(15); }, kDeserializeSmall, false},
      {"truncated to the magic", [](Bytes& b) { b.resize(8); }, kDeserializeSmall, false},
      {"truncated to 7 bytes", [](Bytes& b) { b.resize(7); }, kDeserializeInvalid, false},
      {"empty", [](Bytes& b) { b.clear(); }, kDeserializeInvalid, false},
      {"size field one short", [](Bytes& b) { PutU64(b, 8, b.size() - 1); }, kDeserializeInvalid,
       true},
      {"size field beyond the bytes", [](Bytes& b) { PutU64(b, 8, b.size() + 1); },
       kDeserializeSmall, false},
      {"one byte appended", [](Bytes& b) { b.push_back('x'); PutU64(b, 8, b.size()); },
       kDeserializeInvalid, true},
      {"second string appended",
       [](Bytes& b) { b.insert(b.end(), {'z', 'z', 0}); PutU64(b, 8, b.size()); },
       kDeserializeInvalid, true},
      {"oversized by a kilobyte",
       [](Bytes& b) { b.resize(b.size() + 1024, 0); PutU64(b, 8, b.size()); },
       kDeserializeInvalid, true},
      {"size field 0", setField(0), kDeserializeInvalid, true},
      {"size field negative", setField(-1), kDeserializeInvalid, true},
      {"size field INT64_MIN", setField(std::numeric_limits<int64_t>::min()), kDeserializeInvalid,
       true},
      {"size field INT64_MAX", setField(std::numeric_limits<int64_t>::max()), kDeserializeSmall,
       false},
      {"zeroed", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, kDeserializeInvalid, true},
      {"zeroed after the header", [](Bytes& b) { std::fill(b.begin() + 16, b.end(), 0); },
       kDeserializeInvalid, true},
      {"magic bit flipped", flip(3, 0), kDeserializeInvalid, true},
      {"magic high byte set", flip(7, 7), kDeserializeInvalid, true},
      // Every image here is 4 bytes past a multiple of 8: bit 2 is set, so
      // the flip gives S - 4.
      {"size field bit 2 flipped", flip(8, 2), kDeserializeInvalid, true},
      {"size field high bit flipped", flip(15, 7), kDeserializeInvalid, true},
      {"fmuType bit 0 flipped", flip(kFmuType, 0), kDeserializeInvalid, true},
      {"fmuType bit 1 flipped", flip(kFmuType, 1), kDeserializeInvalid, true},
      {"state bit 0 flipped", flip(kState, 0), kDeserializeInvalid, true},
      {"state bit 31 flipped", flip(kState + 3, 7), kDeserializeInvalid, true},
      {"recordKind bit 2 flipped", flip(kRecordKind, 2), kDeserializeInvalid, true},
      {"closing NUL flipped", [](Bytes& b) { b.back() ^= 0x40; }, kDeserializeInvalid, true},
      {"state 0", setI32(kState, 0), kDeserializeInvalid, true},
      {"state 3", setI32(kState, 3), kDeserializeInvalid, true},
      {"state 16", setI32(kState, 16), kDeserializeInvalid, true},
      {"state -1", setI32(kState, -1), kDeserializeInvalid, true},
      {"recordKind 3", setI32(kRecordKind, 3), kDeserializeInvalid, true},
      {"recordKind -2", setI32(kRecordKind, -2), kDeserializeInvalid, true},
      {"recordMessage without NUL",
       [](Bytes& b) {
         // The whole field is filled, so no NUL remains within its bounds and reading it as a
         // string would run on into the fields behind it.
         std::fill(b.begin() + kRecordMessage, b.begin() + kRecordMessage + kRecordMessageBytes,
                   'A');
       },
       kDeserializeInvalid, true},
      {"random bytes after the magic",
       [](Bytes& b) {
         // A fixed start value makes the sequence the same on every run, so a failure can be
         // repeated. Each byte is taken from the top of the 64-bit word, where a generator of this
         // kind varies best.
         uint64_t r = 0x9e3779b97f4a7c15u;
         for (std::size_t i = 8; i < b.size(); ++i) {
           r = r * 6364136223846793005u + 1442695040888963407u;
           b[i] = static_cast<unsigned char>(r >> 56);
         }
         // The loop has overwritten the size field as well. Restoring it makes the refusal depend
         // on the contents behind the header, not on a random size.
         PutU64(b, 8, b.size());
       },
       kDeserializeInvalid, true},
  };
  // The event vector is made of rows of 12 words, one per indicator, so a word's index is 12 times
  // the row plus the indicator. Word 36 is row 3, indicator 0; word 24 is row 2, indicator 0; word
  // 59 is row 4, indicator 11. Units without events have no such section, and these writes would
  // land in the latch level or beyond the end.
  if (uc.nE > 0) {
    const std::size_t e = kX + 8 * uc.nX;
    m.push_back({"relationIndex changed", [e](Bytes& b) { PutU64(b, e + 8 * 36, 100000); },
                 kDeserializeInvalid, true});
    m.push_back({"risingOnly changed", [e](Bytes& b) { PutU64(b, e + 8 * 24, 1); },
                 kDeserializeInvalid, true});
    m.push_back({"plainSign changed", [e](Bytes& b) { PutU64(b, e + 8 * 59, 5); },
                 kDeserializeInvalid, true});
  }
  return m;
}

using BadImages = SnapshotTest;

// A target instance in the middle of a run with a known image; each bad
// image is offered to fmi2DeSerializeFMUstate and (when its size field lies
// within its bytes) to fmi2SetFMUstate.
void ExpectRefused(harness::Master& master, Unit& target, const Bytes& bad,
                   const char* deserializeMessage, bool setToo) {
  // Taken first because making an image allocates blocks and may log; the block count and the
  // cleared lines after it then cover only the refused calls.
  const Bytes before = target.image();
  const long live = master.liveBlocks();
  master.clearLines();
  fmi2FMUstate s = nullptr;
  EXPECT_EQ(target.deserialize(bad, &s), fmi2Error);
  EXPECT_EQ(s, nullptr);
  ExpectOnlyLine(master, deserializeMessage, fmi2Error, "error");
  // fmi2SetFMUstate gets a bare pointer and no length, so the size field is its only bound. With a
  // field larger than the vector it would read past the end of the test's own memory.
  if (setToo) {
    master.clearLines();
    Bytes block = bad;  // own copy, as a master's block would be
    EXPECT_EQ(target.api.SetFMUstate(target.c, block.data()), fmi2Error);
    // This function has one message for every kind of bad block, whatever fmi2DeSerializeFMUstate
    // said about the same bytes.
    ExpectOnlyLine(master, kSetInvalid, fmi2Error, "error");
  }
  EXPECT_EQ(master.liveBlocks(), live);
  EXPECT_EQ(FirstDifference(target.image(), before), -1) << "the instance changed";
}

TEST_P(BadImages, MutatedImagesAreRefused) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  // Three characters and the NUL make the size csFixed + 4. The fixed part is a multiple of 8 (16
  // + 10280 + 8 = 10304, plus whole words), which is what the entry flipping bit 2 of the size
  // field counts on.
  ASSERT_EQ(u.setString("abc"), fmi2OK);
  ASSERT_EQ(u.initialize(), fmi2OK);
  ASSERT_EQ(u.step(0.0), fmi2OK);
  const Bytes good = u.image();
  // The mutations rely on these starting values. With state 2, flipping bit 0 gives 3; with
  // recordKind 2, flipping bit 2 gives 6. If the good image held other values, a flip might
  // produce a valid one.
  ASSERT_EQ(I32(good, kState), 2);
  ASSERT_EQ(I32(good, kRecordKind), 2);
  ASSERT_EQ(U64(good, LevelOffset(uc, false)), 0u);
  ASSERT_EQ(u.step(uc.h), fmi2OK);  // the instance now differs from the image
  for (const Mutation& m : Mutations(uc)) {
    SCOPED_TRACE(m.label);
    Bytes bad = good;
    m.apply(bad);
    ExpectRefused(master, u, bad, m.deserializeMessage, m.setToo);
  }
  // The untouched image is accepted by both.
  fmi2FMUstate s = nullptr;
  // The counterpart to the loop: if the good image were refused as well, every mutation would pass
  // for the wrong reason. It also shows that the instance still restores properly after all the
  // refusals.
  ASSERT_EQ(u.deserialize(good, &s), fmi2OK);
  EXPECT_EQ(u.api.SetFMUstate(u.c, s), fmi2OK);
  EXPECT_EQ(FirstDifference(u.image(), good), -1);
  u.release(&s);
}

TEST_P(BadImages, SizesZeroAndMaximum) {
  const UnitCase& uc = GetParam();
  Unit u(master, uc);
  fmi2FMUstate s = u.snapshot();
  Bytes good = u.serialize(s);
  const Bytes before = u.image();
  const long live = master.liveBlocks();
  fmi2FMUstate out = nullptr;

  master.clearLines();
  // The size argument is 0 although the bytes themselves are a complete image, so the refusal must
  // come from the argument and not from the contents.
  EXPECT_EQ(u.api.DeSerializeFMUstate(u.c, reinterpret_cast<const fmi2Byte*>(good.data()), 0,
                                      &out),
            fmi2Error);
  ExpectOnlyLine(master, kDeserializeInvalid, fmi2Error, "error");
  // SIZE_MAX: the image itself is read within its size field, and a block of
  // SIZE_MAX bytes cannot be had.
  master.clearLines();
  EXPECT_EQ(u.api.DeSerializeFMUstate(u.c, reinterpret_cast<const fmi2Byte*>(good.data()),
                                      std::numeric_limits<size_t>::max(), &out),
            fmi2Error);
  ExpectOnlyLine(master, "[fmi2DeSerializeFMUstate]: Cannot allocate memory.", fmi2Error,
                 "error");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(master.liveBlocks(), live);

  Bytes buffer(good.size(), 0);
  master.clearLines();
  EXPECT_EQ(u.api.SerializeFMUstate(u.c, s, reinterpret_cast<fmi2Byte*>(buffer.data()), 0),
            fmi2Error);
  ExpectOnlyLine(master, kSerializeSmall, fmi2Error, "error");
  // For serializing, the size is only an upper limit on the buffer. The vector has exactly the
  // image's length, so the claimed maximum must not lead to more than that being written.
  EXPECT_EQ(u.api.SerializeFMUstate(u.c, s, reinterpret_cast<fmi2Byte*>(buffer.data()),
                                    std::numeric_limits<size_t>::max()),
            fmi2OK);
  EXPECT_EQ(buffer, good);

  // A buffer larger than the image it holds is accepted.
  good.resize(good.size() + 100, 0);
  ASSERT_EQ(u.deserialize(good, &out), fmi2OK);
  EXPECT_EQ(u.api.SetFMUstate(u.c, out), fmi2OK);
  u.release(&out);
  EXPECT_EQ(FirstDifference(u.image(), before), -1);
  u.release(&s);
}

TEST_P(BadImages, ImagesOfTheOtherTypeAndOfOtherUnits) {
  const UnitCase& uc = GetParam();
  Unit cs(master, uc, fmi2CoSimulation);
  Unit me(master, uc, fmi2ModelExchange);
  ASSERT_EQ(cs.initialize(), fmi2OK);
  ASSERT_EQ(me.initialize(), fmi2OK);
  const Bytes csImage = cs.image();
  const Bytes meImage = me.image();
  {
    SCOPED_TRACE("model-exchange image into a co-simulation instance");
    // The image is complete and undamaged, so it may go to fmi2SetFMUstate too; only its type is
    // wrong for the target.
    ExpectRefused(master, cs, meImage, kDeserializeInvalid, true);
  }
  {
    SCOPED_TRACE("co-simulation image into a model-exchange instance");
    ExpectRefused(master, me, csImage, kDeserializeInvalid, true);
  }
  // The ME image relabelled as co-simulation still has the ME layout.
  Bytes relabelled = meImage;
  // 1 is the co-simulation type, so the type check alone would now pass. The image is still 8 * nX
  // bytes longer, and start values stand where a co-simulation instance expects the latch level
  // and the string.
  PutI32(relabelled, kFmuType, 1);
  {
    SCOPED_TRACE("model-exchange image relabelled");
    ExpectRefused(master, cs, relabelled, kDeserializeInvalid, true);
  }
  for (const UnitCase& other : Units()) {
    // The unit itself is left out, since its image would be accepted, and so are units that are
    // not part of this build.
    if (std::string(other.id) == uc.id || !UnitBuilt(other.id)) continue;
    SCOPED_TRACE(std::string("image of ") + other.id);
    Bytes foreign;
    {
      // The other unit's instance is gone before ExpectRefused counts blocks and lines, so only
      // the copied bytes are left of it.
      Unit o(master, other);
      ASSERT_EQ(o.initialize(), fmi2OK);
      foreign = o.image();
    }
    ExpectRefused(master, cs, foreign, kDeserializeInvalid, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Messages, testing::ValuesIn(Units()), CaseName);
INSTANTIATE_TEST_SUITE_P(Units, BadImages, testing::ValuesIn(Units()), CaseName);

}  // namespace
}  // namespace snap
