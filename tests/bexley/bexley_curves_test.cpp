// Bexley's curve lookups with factors formed at load against the general
// table routines: every variable, derivative and output the same double,
// bit for bit, over the speed-ratio and slip range and beyond it, and with
// what a master may write into the table-ID variables or the inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/latch.h"
#include "engine/sequences.h"
#include "models/bexley/bexley_unit.h"

namespace {

using bexley::Unit;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Block positions (y[k] is x[k + 1]).
constexpr int kCapacity = 2, kInertiaP = 3, kInertiaT = 4, kCommand = 21, kSpeedP = 22,
              kSpeedT = 23, kIdCapacity = 24, kIdRatio = 25, kIdClutch = 26;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class BexleyCurves : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ClearLatch();
    x.assign(Unit::nX, 0.0);
    e.assign(5, 0);
    engine::SetDefaults<Unit>(x.data(), e.data());
    ASSERT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 1 + Unit::nY), 0);
    ASSERT_EQ(y()[kIdCapacity], 1.0);
  }
  double* y() { return x.data() + 1; }
  // Both paths on copies of the block; the number of differing entries.
  int Differences(std::string& where) {
    std::vector<double> a(x), b(x);
    double da[Unit::nS], db[Unit::nS];
    Unit::ComputeDerivatives(Unit::nY, 0.0, a.data() + 1, da);
    Unit::ComputeOutputs(0.0, a.data() + 1, da);
    Unit::ComputeDerivativesGeneral(Unit::nY, 0.0, b.data() + 1, db);
    Unit::ComputeOutputsGeneral(0.0, b.data() + 1, db);
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!SameBits(a[i], b[i]) && n++ == 0) where = "x[" + std::to_string(i) + "]";
    for (int i = 0; i < Unit::nS; ++i)
      if (!SameBits(da[i], db[i]) && n++ == 0) where = "derivative " + std::to_string(i);
    return n;
  }
  void Expect(const char* what) {
    std::string where;
    EXPECT_EQ(Differences(where), 0) << what << ": first at " << where;
  }
  std::vector<double> x;
  std::vector<int64_t> e;
};

TEST_F(BexleyCurves, SameDoublesOverTheRatioAndSlipRangeAndBeyond) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 4000; ++n) {
    double* v = y();
    // Speed ratios from -0.5 to 2.5 (the curves run from -0.1 to 2), on
    // tenth points every fourth case; slips across the clutch curve.
    v[kSpeedP] = n % 7 == 0 ? 0.0 : 1.0 + 300.0 * unit(rng);
    const double ratio = n % 4 == 0 ? std::round(30.0 * unit(rng) - 5.0) / 10.0 : -0.5 + 3.0 * unit(rng);
    v[kSpeedT] = ratio * v[kSpeedP];
    v[kInertiaP] = v[kSpeedP] + (n % 5 == 0 ? 0.0 : -3.0 + 6.0 * unit(rng));
    v[kInertiaT] = v[kSpeedT] + (n % 3 == 0 ? 0.0 : -3.0 + 6.0 * unit(rng));
    v[kCapacity] = 400.0 * unit(rng);
    v[kCommand] = 400.0 * unit(rng);
    Expect("random state");
    if (HasFailure()) break;
  }
}

TEST_F(BexleyCurves, OtherIdsAndNanArgumentsFallBackToTheGeneralRoutines) {
  struct Case {
    int position;
    double value;
  };
  const Case cases[] = {{kIdCapacity, 2.0}, {kIdCapacity, 3.0},  {kIdCapacity, 1.5},
                        {kIdCapacity, 0.0}, {kIdCapacity, kNaN}, {kIdRatio, 1.0},
                        {kIdRatio, 2.9},    {kIdRatio, -2.0},    {kIdClutch, 1.0},
                        {kIdClutch, 4.0},   {kIdClutch, kInf},   {kSpeedT, kNaN},
                        {kSpeedP, kNaN},    {kInertiaP, kNaN},   {kInertiaT, -kNaN}};
  for (const Case& c : cases) {
    SetUp();
    y()[kSpeedP] = 150.0;
    y()[kSpeedT] = 90.0;
    y()[kInertiaP] = 150.5;
    y()[kInertiaT] = 89.0;
    y()[c.position] = c.value;
    SCOPED_TRACE(::testing::Message() << "y[" << c.position << "] = " << c.value);
    Expect("fallback");
  }
}

}  // namespace
