// The shared-axis lookups of Harlow's derivative evaluation against the
// general table routines: the whole variable block and the derivatives must
// be the same doubles, bit for bit, wherever the arguments lie (grid points,
// cell interiors, extrapolation on both sides, the third-axis branches) and
// whatever the master wrote into the table-ID variables or the arguments
// (IDs of other tables, non-integer IDs, NaN), where the unit falls back to
// the general routines.
#include <cmath>
#include <limits>
#include <random>

#include "harlow_fixture.h"

namespace harlow_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

constexpr double kSpeeds[] = {-1, 0, 500, 1000, 1500, 2000, 2500, 3000, 5000, 6000, 7000, 7001};
constexpr double kTorques[] = {-1, 0, 20, 50, 100, 250, 251};
constexpr double kInputs[] = {-1, 0, 500, 1000, 2000, 3000, 3001};
constexpr double kThird[] = {8.6e-6, 1.1e-5, 1.7e-5, 3.1e-5, 6.5e-5};

// Evaluates both paths on copies of x and compares every variable and
// derivative bit for bit; returns the number of differing entries.
int Differences(const std::vector<double>& x, std::string& where) {
  std::vector<double> a = x;
  std::vector<double> b = x;
  Unit::ComputeDerivatives(323, a[0], a.data() + 1, a.data() + 346);
  Unit::ComputeDerivativesGeneral(323, b[0], b.data() + 1, b.data() + 346);
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameBits(a[i], b[i])) {
      if (n == 0) where = "x[" + std::to_string(i) + "]";
      ++n;
    }
  }
  return n;
}

class HarlowSharedLookups : public HarlowTest {
 protected:
  void SetUp() override {
    HarlowTest::SetUp();
    InitialPass();
    for (int k = 1; k <= 10; ++k) x[k] = 40.0 * k;
    x[199] = 3.0;
    x[12] = 80.0;
  }
  // A point of the map arguments and the third-axis branch (0 inside the
  // axis, 1 below it, 2 at or above its top).
  void Place(double speed, double torque, double input, double third, int branch) {
    x[15] = speed;
    x[14] = torque;
    x[16] = input;
    x[17] = third;
    x[323] = branch == 1 ? 1.0 : 0.0;
    x[kRelation0] = branch == 2 ? 1.0 : 0.0;
  }
  void ExpectSame(const char* what) {
    std::string where;
    EXPECT_EQ(Differences(x, where), 0) << what << ": first at " << where << " (x[15] = " << x[15]
                                        << ", x[14] = " << x[14] << ", x[16] = " << x[16]
                                        << ", x[17] = " << x[17] << ")";
  }
};

// Every grid point, every cell centre, points a little beside the grid
// points and far outside both ends, in all three third-axis branches.
TEST_F(HarlowSharedLookups, SameDoublesOnAndBetweenGridPointsAndBeyond) {
  std::vector<double> speeds;
  for (std::size_t k = 0; k < std::size(kSpeeds); ++k) {
    speeds.push_back(kSpeeds[k]);
    speeds.push_back(std::nextafter(kSpeeds[k], -kInf));
    speeds.push_back(std::nextafter(kSpeeds[k], kInf));
    if (k + 1 < std::size(kSpeeds)) speeds.push_back(0.5 * (kSpeeds[k] + kSpeeds[k + 1]));
  }
  for (double s : {-5000.0, -1.5, -0.0, 7001.5, 20000.0, 1e300}) speeds.push_back(s);
  std::vector<double> seconds;
  for (std::size_t k = 0; k < std::size(kTorques); ++k) {
    seconds.push_back(kTorques[k]);
    seconds.push_back(kInputs[k]);
    if (k + 1 < std::size(kTorques)) {
      seconds.push_back(0.5 * (kTorques[k] + kTorques[k + 1]));
      seconds.push_back(0.3 * kInputs[k] + 0.7 * kInputs[k + 1]);
    }
  }
  for (double s : {-400.0, -1.25, -0.0, 251.5, 3001.5, 9000.0}) seconds.push_back(s);
  std::vector<double> thirds(std::begin(kThird), std::end(kThird));
  for (double t : {0.0, 2e-5, 5e-6, 8e-5, 1e-3, -1e-5}) thirds.push_back(t);

  int cases = 0;
  for (double speed : speeds) {
    for (std::size_t k = 0; k < seconds.size(); ++k) {
      const double torque = seconds[k];
      const double input = seconds[seconds.size() - 1 - k];
      for (std::size_t q = 0; q < thirds.size(); ++q) {
        Place(speed, torque, input, thirds[q], static_cast<int>(q % 3));
        ExpectSame("grid sweep");
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 10000);
}

TEST_F(HarlowSharedLookups, SameDoublesAtRandomStates) {
  std::mt19937_64 rng(20261224);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 5000; ++n) {
    Place(-500.0 + 8000.0 * unit(rng), -20.0 + 300.0 * unit(rng), -100.0 + 3400.0 * unit(rng),
          -1e-5 + 9e-5 * unit(rng), n % 3);
    x[12] = -100.0 + 900.0 * unit(rng);
    x[199] = -20.0 + 200.0 * unit(rng);
    for (int k = 1; k <= 10; ++k) x[k] = 500.0 * unit(rng);
    // The selected gear state follows the ratio command's relation flags.
    x[197] = -1.0 + 7.0 * unit(rng);
    Unit::UpdateRelations(0.0, y());
    x[323] = n % 3 == 1 ? 1.0 : 0.0;
    x[kRelation0] = n % 3 == 2 ? 1.0 : 0.0;
    ExpectSame("random state");
    if (HasFailure()) break;
  }
}

// What a master may write into the table-ID variables: the shared lookups
// must give way to the general routines, which then decide.
TEST_F(HarlowSharedLookups, TableIdsOfOtherTablesFallBackToTheGeneralRoutines) {
  struct Case {
    int variable;  // x index of a table-ID variable
    double id;
  };
  const Case cases[] = {
      {210, 3.0},   {210, 2.7},  {210, 1.0},    {210, 0.0},   {210, -0.5}, {210, 102.0},
      {214, 60.0},  {250, 7.0},  {309, 2.0},    {309, 101.9}, {309, kNaN}, {262, 1e12},
      {200, 2.0},   {200, 1.5},  {205, 0.0},    {209, 7.0},   {209, kNaN}, {203, -1.0},
      {226, -17.0}, {270, 62.0}, {271, 62.0},   {280, kInf},
  };
  const double points[][3] = {{1900.0, 120.0, 1200.0}, {-3.0, 300.0, 4000.0}, {7000.0, 0.0, 0.0}};
  for (const Case& c : cases) {
    for (const auto& p : points) {
      for (int branch = 0; branch < 3; ++branch) {
        SetUp();
        Place(p[0], p[1], p[2], 2e-5, branch);
        x[c.variable] = c.id;
        SCOPED_TRACE(::testing::Message() << "x[" << c.variable << "] = " << c.id);
        ExpectSame("foreign table ID");
      }
    }
  }
}

TEST_F(HarlowSharedLookups, NanArgumentsFallBackToTheGeneralRoutines) {
  const int arguments[] = {14, 15, 16, 17, 12, 199, 345};
  for (int a : arguments) {
    for (int branch = 0; branch < 3; ++branch) {
      SetUp();
      Place(2200.0, 75.0, 1500.0, 2.5e-5, branch);
      x[a] = kNaN;
      SCOPED_TRACE(::testing::Message() << "x[" << a << "] = NaN, branch " << branch);
      ExpectSame("NaN argument");
      x[a] = -kNaN;
      ExpectSame("negative NaN argument");
    }
  }
}

// The shared path really is the one taken on ordinary states: its result
// must not depend on the general routines at all, which an ID variable
// holding its own table's ID plus a fraction would reach (2.5 addresses
// table 2 in the general routines, the same as 2.0).
TEST_F(HarlowSharedLookups, OwnIdsWithAFractionStillAddressTheirTables) {
  Place(2600.0, 180.0, 2500.0, 4e-5, 0);
  std::vector<double> plain = x;
  Unit::ComputeDerivatives(323, 0.0, plain.data() + 1, plain.data() + 346);
  for (int k = 0; k < 100; ++k) x[210 + k] += 0.25;
  for (int k = 200; k <= 209; ++k) x[k] += 0.25;
  std::vector<double> fractional = x;
  Unit::ComputeDerivatives(323, 0.0, fractional.data() + 1, fractional.data() + 346);
  for (int i = 1; i <= 363; ++i) {
    if (i >= 200 && i <= 309) continue;
    EXPECT_TRUE(SameBits(plain[i], fractional[i])) << "x[" << i << "]";
  }
  ExpectSame("fractional own IDs");
}

}  // namespace
}  // namespace harlow_test
