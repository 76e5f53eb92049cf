// Shared helpers for driving one unit through its exports.
#ifndef TESTS_INTERFACE_UNIT_FIXTURE_H
#define TESTS_INTERFACE_UNIT_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fmu_units.h"
#include "harness/master.h"

namespace testing_fmu {

// The unit's own GUID, as its model description publishes it.
inline const char* kTilsenGuid = tilsen::refs::kGuid;

// The whole file as doubles (a recording file is nothing else).
inline std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> v(bytes.size() / sizeof(double));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One instance of a unit with its own recording master. Checks on
// destruction that every block went back.
class Instance {
 public:
  Instance(const std::string& identifier, const char* guid, fmi2Type type = fmi2CoSimulation,
           bool logging = false, const char* name = "inst")
      : api(harness::LoadUnit(identifier)) {
    c = api.Instantiate(name, type, guid, "", master.callbacks(), fmi2False,
                        logging ? fmi2True : fmi2False);
  }
  ~Instance() {
    if (c != nullptr) api.FreeInstance(c);
    EXPECT_EQ(master.liveBlocks(), 0) << "memory blocks not returned";
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  double get(fmi2ValueReference vr) {
    double v = std::nan("");
    last = api.GetReal(c, &vr, 1, &v);
    return v;
  }
  fmi2Status set(fmi2ValueReference vr, double v) {
    last = api.SetReal(c, &vr, 1, &v);
    return last;
  }
  // Puts v into x[vr] through a state image and marks the values out of
  // date, as a setter would: the way a test reaches values that the call
  // rules keep from a master (calculated variables, table IDs, states
  // between steps).
  void force(fmi2ValueReference vr, double v) {
    constexpr std::size_t kValuesCurrent = 16 + 124;
    constexpr std::size_t kX = 10296;
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(api.GetFMUstate(c, &s), fmi2OK);
    size_t n = 0;
    ASSERT_EQ(api.SerializedFMUstateSize(c, s, &n), fmi2OK);
    std::vector<fmi2Byte> bytes(n);
    ASSERT_EQ(api.SerializeFMUstate(c, s, bytes.data(), n), fmi2OK);
    ASSERT_EQ(api.FreeFMUstate(c, &s), fmi2OK);
    ASSERT_LT(kX + 8 * vr, n);
    std::memcpy(bytes.data() + kX + 8 * vr, &v, sizeof v);  // little-endian targets only
    std::memset(bytes.data() + kValuesCurrent, 0, 4);
    ASSERT_EQ(api.DeSerializeFMUstate(c, bytes.data(), n, &s), fmi2OK);
    ASSERT_EQ(api.SetFMUstate(c, s), fmi2OK);
    ASSERT_EQ(api.FreeFMUstate(c, &s), fmi2OK);
  }
  fmi2Status setup(double start = 0.0, bool stopDefined = false, double stop = 0.0) {
    return api.SetupExperiment(c, fmi2False, 0.0, start, stopDefined ? fmi2True : fmi2False, stop);
  }
  // Setup, enter and exit initialization mode; returns the exit status.
  fmi2Status initialize(double start = 0.0, bool stopDefined = false, double stop = 0.0) {
    setup(start, stopDefined, stop);
    const fmi2Status s = api.EnterInitializationMode(c);
    if (s != fmi2OK) return s;
    return api.ExitInitializationMode(c);
  }

  harness::Master master;
  const harness::Api& api;
  fmi2Component c = nullptr;
  fmi2Status last = fmi2OK;
};

}  // namespace testing_fmu

#endif
