// Shared fixture of the Harlow unit tests: an instance's real and event
// vectors brought to their start state by SetDefaults.
#ifndef TESTS_HARLOW_HARLOW_FIXTURE_H
#define TESTS_HARLOW_HARLOW_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/latch.h"
#include "engine/sequences.h"
#include "harlow_refs.h"
#include "models/harlow/harlow_unit.h"

namespace harlow_test {

using harlow::Unit;

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Flag index of each gear state in x.
namespace refs = harlow::refs;
constexpr int kRev = refs::gear_rev_selected, k9th = refs::gear_9th_selected,
              k1st = refs::gear_1st_selected, k2nd = refs::gear_2nd_selected,
              k3rd = refs::gear_3rd_selected, k4th = refs::gear_4th_selected,
              k5th = refs::gear_5th_selected, k6th = refs::gear_6th_selected,
              k7th = refs::gear_7th_selected, k8th = refs::gear_8th_selected,
              kNeutral = refs::gear_neutral_selected;
// Relation flag of indicator i: x[kRelation0 + i].
constexpr int kRelation0 = refs::relationFlag_1;
constexpr int kGearFlags[11] = {kNeutral, kRev, k9th, k1st, k2nd, k3rd,
                                k4th,     k5th, k6th, k7th, k8th};

class HarlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ClearLatch();
    Reset();
  }
  void TearDown() override { engine::ClearLatch(); }

  void Reset() {
    x.assign(Unit::nX, 0.0);
    e.assign(5 * Unit::nI, 0);
    engine::SetDefaults<Unit>(x.data(), e.data());
  }

  double* y() { return x.data() + 1; }
  double* d() { return x.data() + 346; }
  double* pre() { return x.data() + 364; }

  // The always-handler's initial pass: the real table IDs.
  void InitialPass() { ASSERT_EQ(Unit::HandleEvent(13, 0.0, y(), pre()), 0); }
  void Derivatives() { Unit::ComputeDerivatives(323, x[0], y(), d()); }
  void Outputs() { Unit::ComputeOutputs(x[0], y(), d()); }
  // Commanded ratio with the relation flags brought up to date.
  void SetRatio(double r) {
    x[197] = r;
    Unit::UpdateRelations(x[0], y());
  }
  // Capacity states: all zero except clutch c (0..8 for 1st..9th, 9 rev).
  void OnlyCapacity(int c, double capacity) {
    for (int k = 1; k <= 10; ++k) x[k] = 0.0;
    x[1 + c] = capacity;
  }
  // The flag index of the one selected gear state, or -1 unless exactly one
  // flag is 1 and all others are 0.
  int SelectedFlag() const {
    int found = -1;
    for (int f : kGearFlags) {
      if (x[f] == 1.0) {
        if (found >= 0) return -1;
        found = f;
      } else if (x[f] != 0.0) {
        return -1;
      }
    }
    return found;
  }

  std::vector<double> x;
  std::vector<int64_t> e;
};

}  // namespace harlow_test

#endif
