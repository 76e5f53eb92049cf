// Shared helpers of the state-image tests: the three units with the facts
// the tests need about them, one instance driven through the exports, and an
// independent little-endian reader for the image bytes.
#ifndef TESTS_SNAPSHOT_SNAPSHOT_FIXTURE_H
#define TESTS_SNAPSHOT_SNAPSHOT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fmu_units.h"
#include "harness/master.h"

namespace snap {

using Bytes = std::vector<unsigned char>;
using Inputs = std::vector<std::pair<fmi2ValueReference, double>>;

// Image offsets (record fields are at 16 + their offset in the record copy).
constexpr std::size_t kRec = 16;
constexpr std::size_t kFmuType = kRec + 72;
constexpr std::size_t kLoggingOn = kRec + 120;
constexpr std::size_t kValuesCurrent = kRec + 124;
constexpr std::size_t kState = kRec + 132;
constexpr std::size_t kStartTime = kRec + 168;
constexpr std::size_t kStopTimeDefined = kRec + 176;
constexpr std::size_t kStopTime = kRec + 184;
constexpr std::size_t kStepSizeMemory = kRec + 192;
constexpr std::size_t kLastCommunicationPoint = kRec + 208;
constexpr std::size_t kInInitializationMode = kRec + 216;
constexpr std::size_t kRecordingFileName = kRec + 232;
constexpr std::size_t kInstanceReal = kRec + 256;
constexpr std::size_t kRecordKind = kRec + 264;
constexpr std::size_t kRecordMessage = kRec + 268;
constexpr std::size_t kRecordMessageBytes = 10004;
constexpr std::size_t kX = 10296;
// Harlow's first relation flag; indicator i drives x[kRelation0 + i].
constexpr int kRelation0 = harlow::refs::relationFlag_1;

struct UnitCase {
  const char* id;
  int nX;
  int nE;
  std::size_t csFixed;  // S of a co-simulation image without its string section
  std::size_t meFixed;  // the same for model exchange
  Inputs inputs;        // applied before initialization
  Inputs change;        // applied in the middle of a run
  double h;             // communication step
};

// Dimensions and sizes as the units are defined; inputs chosen so that
// every unit moves (and Harlow crosses relation thresholds: x[17] follows
// x[195] through 8.6e-6 and 6.5e-5, and ratioCommand x[197] = 2.5 lies above
// the thresholds 1.586 and 2.202).
// Every registered unit, in the order of the registry; a unit without
// cases here shows up with zero sizes, which the layout tests report.
inline const std::vector<UnitCase>& Units() {
  namespace t = tilsen::refs;
  namespace b = bexley::refs;
  namespace h = harlow::refs;
  static const UnitCase cases[] = {
      {t::kModelIdentifier, 0, 0, 10384, 10464, {{t::u1, 2.0}, {t::u2, 3.0}}, {{t::u1, -1.5}}, 0.01},
      {b::kModelIdentifier, 0, 0, 10912, 11520,
       {{b::lockupCommand, 10.0}, {b::pumpSpeed, 100.0}, {b::turbineSpeed, 50.0}},
       {{b::turbineSpeed, 80.0}}, 0.01},
      {h::kModelIdentifier, 0, 60, 16408, 22032, {{h::inputTorque, 20.0}, {h::lossMapInput3, 3e-5}},
       {{h::ratioCommand, 2.5}, {h::lossMapInput3, 1.0}}, 0.01},
  };
  static const std::vector<UnitCase> units = [] {
    std::vector<UnitCase> out;
    for (const fmu_units::UnitInfo& u : fmu_units::kUnits) {
      UnitCase c{u.identifier, 0, 0, 0, 0, {}, {}, 0.01};
      for (const UnitCase& k : cases)
        if (std::strcmp(k.id, u.identifier) == 0) c = k;
      c.nX = static_cast<int>(u.realVectorLength);
      out.push_back(c);
    }
    return out;
  }();
  return units;
}

// The units of Units() that have an event vector (Harlow): the cases about
// events and relation flags are instantiated for these only.
inline std::vector<UnitCase> UnitsWithEvents() {
  std::vector<UnitCase> out;
  for (const UnitCase& u : Units())
    if (u.nE > 0) out.push_back(u);
  return out;
}

inline void PrintTo(const UnitCase& u, std::ostream* os) { *os << u.id; }

inline std::string CaseName(const testing::TestParamInfo<UnitCase>& info) { return info.param.id; }

inline bool UnitBuilt(const std::string& id) {
  return std::ifstream(harness::UnitLibraryPath(id)).good();
}

// The unit's own GUID (its registration).
inline std::string Guid(const std::string& id) {
  const fmu_units::UnitInfo* u = fmu_units::Find(id.c_str());
  return u != nullptr ? u->guid : "";
}

#define SKIP_IF_UNIT_MISSING(id)                                                 \
  do {                                                                           \
    if (!snap::UnitBuilt(id)) GTEST_SKIP() << (id) << " library not built yet"; \
  } while (0)

// ---- reading image bytes ---------------------------------------------------------

inline uint64_t U64(const Bytes& b, std::size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}
inline int64_t I64(const Bytes& b, std::size_t at) { return static_cast<int64_t>(U64(b, at)); }
inline int32_t I32(const Bytes& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
  return static_cast<int32_t>(v);
}
inline double F64(const Bytes& b, std::size_t at) {
  const uint64_t bits = U64(b, at);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void PutU64(Bytes& b, std::size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutI32(Bytes& b, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    b.at(at + i) = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

// ---- one instance ----------------------------------------------------------------------

class Unit {
 public:
  Unit(harness::Master& master, const UnitCase& u, fmi2Type type = fmi2CoSimulation,
       const char* name = "snap")
      : uc(u), api(harness::LoadUnit(u.id)) {
    c = api.Instantiate(name, type, Guid(u.id).c_str(), "", master.callbacks(), fmi2False,
                        fmi2False);
  }
  ~Unit() {
    if (c != nullptr) api.FreeInstance(c);
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  void apply(const Inputs& in) {
    for (const auto& p : in) EXPECT_EQ(api.SetReal(c, &p.first, 1, &p.second), fmi2OK);
  }
  fmi2Status setString(const char* s) {
    const fmi2ValueReference vr = static_cast<fmi2ValueReference>(uc.nX + 1);
    return api.SetString(c, &vr, 1, &s);
  }
  std::string getString() {
    const fmi2ValueReference vr = static_cast<fmi2ValueReference>(uc.nX + 1);
    fmi2String s = nullptr;
    EXPECT_EQ(api.GetString(c, &vr, 1, &s), fmi2OK);
    return s != nullptr ? s : "(null)";
  }
  fmi2Status setup() { return api.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0); }
  // Setup, inputs, initialization mode entered and left.
  fmi2Status initialize() {
    setup();
    apply(uc.inputs);
    const fmi2Status s = api.EnterInitializationMode(c);
    if (s != fmi2OK) return s;
    return api.ExitInitializationMode(c);
  }
  fmi2Status step(double t) { return api.DoStep(c, t, uc.h, fmi2True); }

  // x and the instance-held real (value references 0 to nX).
  std::vector<double> reals() {
    std::vector<fmi2ValueReference> vr(uc.nX + 1);
    for (int k = 0; k <= uc.nX; ++k) vr[k] = static_cast<fmi2ValueReference>(k);
    std::vector<double> v(vr.size());
    EXPECT_EQ(api.GetReal(c, vr.data(), vr.size(), v.data()), fmi2OK);
    return v;
  }
  std::vector<int> ints() {
    std::vector<fmi2ValueReference> vr(uc.nE);
    for (int k = 0; k < uc.nE; ++k) vr[k] = static_cast<fmi2ValueReference>(k);
    std::vector<int> v(vr.size());
    if (uc.nE > 0) {
      EXPECT_EQ(api.GetInteger(c, vr.data(), vr.size(), v.data()), fmi2OK);
    }
    return v;
  }

  fmi2FMUstate snapshot() {
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(api.GetFMUstate(c, &s), fmi2OK);
    return s;
  }
  Bytes serialize(fmi2FMUstate s) {
    size_t n = 0;
    EXPECT_EQ(api.SerializedFMUstateSize(c, s, &n), fmi2OK);
    Bytes b(n);
    EXPECT_EQ(api.SerializeFMUstate(c, s, reinterpret_cast<fmi2Byte*>(b.data()), n), fmi2OK);
    return b;
  }
  // The image of the instance as it is now (the snapshot is released).
  Bytes image() {
    fmi2FMUstate s = snapshot();
    Bytes b = serialize(s);
    api.FreeFMUstate(c, &s);
    return b;
  }
  fmi2Status deserialize(const Bytes& b, fmi2FMUstate* s) {
    static const unsigned char kNothing = 0;  // an empty vector may have no data pointer
    const unsigned char* p = b.empty() ? &kNothing : b.data();
    return api.DeSerializeFMUstate(c, reinterpret_cast<const fmi2Byte*>(p), b.size(), s);
  }
  void release(fmi2FMUstate* s) { EXPECT_EQ(api.FreeFMUstate(c, s), fmi2OK); }

  const UnitCase& uc;
  const harness::Api& api;
  fmi2Component c = nullptr;
};

// The image with the field that may legitimately differ between two
// otherwise identical images of one instance (the recording-file-name
// pointer follows the string entry, which a restore may reallocate) masked.
inline Bytes Masked(Bytes b) {
  if (b.size() >= kRecordingFileName + 8) {
    const bool named = U64(b, kRecordingFileName) != 0;
    PutU64(b, kRecordingFileName, named ? 1 : 0);
  }
  return b;
}

// Index of the first differing byte, or -1.
inline long FirstDifference(const Bytes& a, const Bytes& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

class SnapshotTest : public testing::TestWithParam<UnitCase> {
 protected:
  void SetUp() override { SKIP_IF_UNIT_MISSING(GetParam().id); }
  harness::Master master;
};

}  // namespace snap

#endif
