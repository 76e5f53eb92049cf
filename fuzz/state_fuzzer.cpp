// Arbitrary bytes offered as a serialized FMU state: deserialized, put
// back, stepped. Besides the sanitizers' findings, an accepted image must
// round-trip: serializing the deserialized block gives the input's image
// bytes, and a snapshot taken after putting it back equals it in every
// field that is restored.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/latch.h"
#include "fmi/instance.h"
#include "fuzz/fuzz_master.h"

namespace {

constexpr std::size_t kRecord = 16;
constexpr std::size_t kFmuTypeAt = kRecord + 72;

uint64_t U64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Pointer fields of the record copy (the instance's own addresses) and its
// alignment gaps (always written as zero): not restored.
bool NotRestored(std::size_t at) {
  struct Range {
    std::size_t from, to;
  };
  static const Range pointers[] = {
      {kRecord + 0, kRecord + 72},    // storage, name and GUID pointers
      {kRecord + 80, kRecord + 120},  // callbacks
      {kRecord + 136, kRecord + 160}, // reserved pointers
      {kRecord + 224, kRecord + 240}, // recording file, recording file name
      {kRecord + 76, kRecord + 80},   // gaps
      {kRecord + 180, kRecord + 184},
      {kRecord + 220, kRecord + 224},
      {kRecord + 244, kRecord + 248},
  };
  for (const Range& r : pointers)
    if (at >= r.from && at < r.to) return true;
  return false;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckRestored(fmi2Component c, const uint8_t* image, std::size_t n, std::size_t levelAt) {
  fmi2FMUstate again = nullptr;
  Check(fmi2GetFMUstate(c, &again) == fmi2OK);
  std::size_t m = 0;
  Check(fmi2SerializedFMUstateSize(c, again, &m) == fmi2OK);
  Check(m == n);
  std::vector<uint8_t> now(m);
  Check(fmi2SerializeFMUstate(c, again, reinterpret_cast<fmi2Byte*>(now.data()), m) == fmi2OK);
  fmi2FreeFMUstate(c, &again);
  for (std::size_t i = 0; i < n; ++i) {
    if (NotRestored(i) || (i >= levelAt && i < levelAt + 8)) continue;
    Check(now[i] == image[i]);
  }
  // Whether a recording file name was set comes back.
  Check((U64(now.data() + kRecord + 232) != 0) == (U64(image + kRecord + 232) != 0));
  // The latch level comes back from the low 32 bits, sign-extended.
  const int32_t level = static_cast<int32_t>(static_cast<uint32_t>(U64(image + levelAt)));
  Check(U64(now.data() + levelAt) == static_cast<uint64_t>(static_cast<int64_t>(level)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::ClearLatch();
  // The instance takes the type the image claims, so both layouts are
  // reachable.
  fmi2Type type = fmi2CoSimulation;
  if (size >= kFmuTypeAt + 4 && data[kFmuTypeAt] == 0 && data[kFmuTypeAt + 1] == 0 &&
      data[kFmuTypeAt + 2] == 0 && data[kFmuTypeAt + 3] == 0)
    type = fmi2ModelExchange;
  fmi2Component c = fuzz::Instantiate(type);
  Check(c != nullptr);
  fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  // The fresh instance's own image (string never set) fixes where the latch
  // level sits: just before the one-byte string section.
  std::size_t levelAt = 0;
  {
    fmi2FMUstate own = nullptr;
    Check(fmi2GetFMUstate(c, &own) == fmi2OK);
    std::size_t fresh = 0;
    Check(fmi2SerializedFMUstateSize(c, own, &fresh) == fmi2OK);
    fmi2FreeFMUstate(c, &own);
    levelAt = fresh - 1 - 8;
  }

  fmi2FMUstate state = nullptr;
  if (fmi2DeSerializeFMUstate(c, reinterpret_cast<const fmi2Byte*>(data), size, &state) ==
      fmi2OK) {
    std::size_t n = 0;
    Check(fmi2SerializedFMUstateSize(c, state, &n) == fmi2OK);
    Check(n >= 16 && n <= size);
    std::vector<uint8_t> bytes(n);
    Check(fmi2SerializeFMUstate(c, state, reinterpret_cast<fmi2Byte*>(bytes.data()), n) ==
          fmi2OK);
    Check(std::memcmp(bytes.data(), data, n) == 0);
    if (fmi2SetFMUstate(c, state) == fmi2OK) {
      CheckRestored(c, data, n, levelAt);
      fmi2DoStep(c, 0.0, 1e-3, fmi2True);
    }
    fmi2FreeFMUstate(c, &state);
  }
  fmi2FreeInstance(c);
  return 0;
}
