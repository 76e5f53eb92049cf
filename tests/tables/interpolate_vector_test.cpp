// Linear interpolation in short vectors and its two assertion messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/latch.h"
#include "tables/tables.h"

namespace {

using tables::InterpolateVector;

// Compared with EXPECT_STREQ, so wording, quotes and spaces must match the latched text exactly.
// Adjacent literals join with nothing between them, hence the space that ends the first piece.
constexpr const char* kIncreasingMessage =
    "Modelica assertion (x1 < x2) failed in `Modelica.Math.Vectors.'interpolate~iNew'`: "
    "Abscissa table vector values must be increasing";
constexpr const char* kEmptyMessage =
    "Modelica assertion (0 < nx) failed in `Modelica.Math.Vectors.'interpolate~iNew'`: The table "
    "vectors must have at least 1 entry.";

class InterpolateVectorTest : public ::testing::Test {
 protected:
  // The latch is global state that outlives a test. Clearing it on both sides keeps an error
  // provoked here from failing the next test, and an earlier one from failing this.
  void SetUp() override { engine::ClearLatch(); }
  void TearDown() override { engine::ClearLatch(); }
  static void ExpectNothingLatched() {
    EXPECT_EQ(engine::SimErrorLevel, 0);
    EXPECT_STREQ(engine::SimErrorMessage, "");
  }
};

// The spacing is uneven and the ordinates rise, then drop to -3, so the two end segments have
// slopes of opposite sign.
const double kXa[5] = {8.6e-6, 1.1e-5, 1.7e-5, 3.1e-5, 6.5e-5};
const double kYa[5] = {0.5, 1.0, 2.0, 4.0, -3.0};

TEST_F(InterpolateVectorTest, WeightsInsideTheRange) {
  // 2e-5 lies 3/14 of the way from 1.7e-5 to 3.1e-5.
  const double expected = kYa[2] * 11.0 / 14.0 + kYa[3] * 3.0 / 14.0;
  // The weights give 2 * 11/14 + 4 * 3/14 = 34/14, about 2.43.
  EXPECT_NEAR(InterpolateVector(kXa, kYa, 5, 2e-5, 1), expected, 1e-14);
  // at an abscissa: its ordinate
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(InterpolateVector(kXa, kYa, 5, kXa[k], 1), kYa[k], 1e-14);
  ExpectNothingLatched();
}

TEST_F(InterpolateVectorTest, ExtrapolatesWithEndSegments) {
  // The last segment's line runs on past 6.5e-5: 4 - 7 * 6.9/3.4, about -10.2 at 1e-4, where
  // holding the end value would give -3.
  const double above = kYa[3] + (kYa[4] - kYa[3]) * (1e-4 - kXa[3]) / (kXa[4] - kXa[3]);
  EXPECT_NEAR(InterpolateVector(kXa, kYa, 5, 1e-4, 1), above, 1e-13);
  const double below = kYa[0] + (kYa[1] - kYa[0]) * (0.0 - kXa[0]) / (kXa[1] - kXa[0]);
  EXPECT_NEAR(InterpolateVector(kXa, kYa, 5, 0.0, 1), below, 1e-13);
  ExpectNothingLatched();
}

TEST_F(InterpolateVectorTest, StartIndexIsOnlyAHint) {
  const double xs[] = {0.0, 8.6e-6, 1e-5, 2e-5, 3.1e-5, 5e-5, 6.5e-5, 1e-4};
  for (double x : xs) {
    const double reference = InterpolateVector(kXa, kYa, 5, x, 1);
    for (int32_t start : {-3, 0, 2, 3, 4, 5, 99}) {
      // Exact equality, not a tolerance: from any start, even one outside the table, the search
      // has to settle on the same segment, also when x is an abscissa shared by two.
      EXPECT_EQ(InterpolateVector(kXa, kYa, 5, x, start), reference) << x << " start " << start;
    }
  }
  ExpectNothingLatched();
}

TEST_F(InterpolateVectorTest, EqualNeighbouringAbscissasLatchError) {
  const double lastEqual[5] = {1, 2, 3, 4, 4};
  const double firstEqual[5] = {1, 1, 2, 3, 4};
  struct Case {
    const double* xa;
    double x;
  };
  // Each x selects the zero-width end segment: 4 and 5 the last one [4, 4], 0.5 and -2 the first
  // one [1, 1]. The result is then 0.0 with level 1.
  const Case cases[] = {{lastEqual, 4.0}, {lastEqual, 5.0}, {firstEqual, 0.5}, {firstEqual, -2.0}};
  for (const Case& c : cases) {
    engine::ClearLatch();
    EXPECT_EQ(InterpolateVector(c.xa, kYa, 5, c.x, 1), 0.0) << c.x;
    EXPECT_EQ(engine::SimErrorLevel, 1);
    EXPECT_STREQ(engine::SimErrorMessage, kIncreasingMessage);
  }
  // A duplicate that the search steps over is harmless.
  engine::ClearLatch();
  EXPECT_NEAR(InterpolateVector(firstEqual, kYa, 5, 1.5, 1), 1.5, 1e-14);
  // x on a duplicated abscissa, search starting there: moves up to [2, 3].
  const double innerEqual[5] = {1, 2, 2, 3, 4};
  // Both starts must return the ordinate of the second 2.0, which is 2. Staying in the zero-width
  // segment [2, 2] would latch the error instead.
  EXPECT_EQ(InterpolateVector(innerEqual, kYa, 5, 2.0, 2), kYa[2]);
  EXPECT_EQ(InterpolateVector(innerEqual, kYa, 5, 2.0, 3), kYa[2]);
  ExpectNothingLatched();
}

TEST_F(InterpolateVectorTest, ErrorOverwritesEarlierText) {
  // A different text is latched first, so the test shows that the newer message replaces it.
  engine::ReportSimFailure(1.0, 1, "earlier");
  EXPECT_EQ(InterpolateVector(kXa, kYa, 0, 2e-5, 1), 0.0);
  EXPECT_EQ(engine::SimErrorLevel, 1);
  EXPECT_STREQ(engine::SimErrorMessage, kEmptyMessage);
}

TEST_F(InterpolateVectorTest, ShortVectors) {
  EXPECT_EQ(InterpolateVector(kXa, kYa, 0, 2e-5, 1), 0.0);
  EXPECT_EQ(engine::SimErrorLevel, 1);
  EXPECT_STREQ(engine::SimErrorMessage, kEmptyMessage);
  engine::ClearLatch();
  EXPECT_EQ(InterpolateVector(kXa, kYa, -4, 2e-5, 1), 0.0);
  EXPECT_STREQ(engine::SimErrorMessage, kEmptyMessage);
  engine::ClearLatch();
  // A single entry has no segment to interpolate in; its ordinate is returned for any x, without
  // an error.
  EXPECT_EQ(InterpolateVector(kXa, kYa, 1, 123.0, 1), kYa[0]);
  const double xa[2] = {1.0, 3.0}, ya[2] = {2.0, 6.0};
  EXPECT_NEAR(InterpolateVector(xa, ya, 2, 2.5, 1), 5.0, 1e-15);
  EXPECT_NEAR(InterpolateVector(xa, ya, 2, 4.0, 7), 8.0, 1e-15);
  ExpectNothingLatched();
}

TEST_F(InterpolateVectorTest, NanArgumentGivesNan) {
  // Comparisons with NaN are false, so the search gets no guidance from x; it must still end, from
  // the first and from the last segment, and latch nothing.
  EXPECT_TRUE(std::isnan(InterpolateVector(kXa, kYa, 5, std::numeric_limits<double>::quiet_NaN(), 1)));
  EXPECT_TRUE(std::isnan(InterpolateVector(kXa, kYa, 5, std::numeric_limits<double>::quiet_NaN(), 4)));
  ExpectNothingLatched();
}

}  // namespace
