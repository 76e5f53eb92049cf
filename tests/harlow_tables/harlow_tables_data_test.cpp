// Contents of the Harlow table store: layout, codes, the two reference
// loss-map slices, the slice maxima and the guard rows and columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "harlow_tables_expected.h"
#include "models/harlow/harlow_tables.h"

namespace {

using harlow::kTables;
using namespace harlow_expected;

// The count is asserted first because the loop indexes the store's arrays up to ID 101. IDs start
// at 1, so slot 0 must stay null. ID 1 is the two-column clutch characteristic; the slices from ID
// 2 on have 13 rows and 8 columns, one more each way than their 12 x 7 values, to hold the
// abscissas.
TEST(HarlowTableStore, HoldsOneHundredAndOneLinearTablesWithLinearExtrapolation) {
  ASSERT_EQ(kTables.count, 101);
  EXPECT_EQ(harlow::kTableCount, 101);
  EXPECT_EQ(kTables.values[0], nullptr);
  EXPECT_EQ(kTables.rows[1], 5);
  EXPECT_EQ(kTables.columns[1], 2);
  for (int64_t id = 1; id <= 101; ++id) {
    SCOPED_TRACE(id);
    ASSERT_NE(kTables.values[id], nullptr);
    EXPECT_EQ(kTables.smoothness[id], 0);
    EXPECT_EQ(kTables.extrapolation[id], 2);
    if (id >= 2) {
      EXPECT_EQ(kTables.rows[id], 13);
      EXPECT_EQ(kTables.columns[id], 8);
    }
  }
}

// Rows are stored as pairs of abscissa and value. Between -0.2 and 0.2 the slope is -5, beyond
// that the value stays at 1 or -1: a sliding speed of 0.1 gives -0.5.
TEST(HarlowTableStore, ClutchCharacteristic) {
  const double expected[5][2] = {{-1, 1}, {-0.2, 1}, {0, 0}, {0.2, -1}, {1, -1}};
  const double* t = kTables.values[1];
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(t[2 * r], expected[r][0]) << "row " << r;
    EXPECT_EQ(t[2 * r + 1], expected[r][1]) << "row " << r;
  }
}

TEST(HarlowTableStore, SliceIdsFollowTheLexicographicOrderOfMapNames) {
  // Spot checks of the ID rule against the map table.
  EXPECT_EQ(SliceId(1, 1), 2);
  // "combiTable3D10" sorts directly after "combiTable3D1", so its position is 1 and its first
  // slice is 2 + 5 * 1 = 7. Map 2 follows 1 and 10 to 19, which gives 2 + 5 * 11 = 57.
  EXPECT_EQ(SliceId(10, 1), 7);
  EXPECT_EQ(SliceId(12, 1), 17);
  EXPECT_EQ(SliceId(2, 1), 57);
  EXPECT_EQ(SliceId(20, 5), 66);
  EXPECT_EQ(SliceId(9, 5), 101);
  std::vector<int> seen;
  for (int m = 1; m <= 20; ++m)
    for (int s = 1; s <= 5; ++s) seen.push_back(SliceId(m, s));
  // Sorted, the 100 IDs must be exactly 2 to 101, so a duplicate or a gap shows up as a mismatch.
  std::sort(seen.begin(), seen.end());
  for (int k = 0; k < 100; ++k) EXPECT_EQ(seen[k], k + 2);
}

TEST(HarlowTableStore, EverySliceHasTheGridAbscissas) {
  for (int m = 1; m <= 20; ++m) {
    const double* cols = m <= 10 ? kTorqueColumns : kSecondColumns;
    for (int s = 1; s <= 5; ++s) {
      SCOPED_TRACE("combiTable3D" + std::to_string(m) + " slice " + std::to_string(s));
      // Row 0 holds the column abscissas after an unused corner, and column 0 of the later rows
      // holds the speeds: 500 rev/min, r = 2, is at t[24].
      const double* t = kTables.values[SliceId(m, s)];
      EXPECT_EQ(t[0], 0.0);
      for (int c = 0; c < 7; ++c) EXPECT_EQ(t[1 + c], cols[c]) << "column " << c;
      for (int r = 0; r < 12; ++r) EXPECT_EQ(t[8 * (r + 1)], kSpeeds[r]) << "row " << r;
    }
  }
}

TEST(HarlowTableStore, ReferenceSlicesAreStoredExactly) {
  struct Case {
    int id;
    const double (*data)[7];
  };
  const Case cases[] = {{7, kMap10Slice1}, {17, kMap12Slice1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (int r = 0; r < 12; ++r)
      for (int k = 0; k < 7; ++k)
        EXPECT_EQ(V(c.id, r, k), c.data[r][k]) << "row " << kSpeeds[r] << " column " << k;
  }
}

TEST(HarlowTableStore, ReverseMapsAreZeroEverywhere) {
  for (int m : {1, 11})
    for (int s = 1; s <= 5; ++s)
      for (int r = 0; r < 12; ++r)
        for (int k = 0; k < 7; ++k)
          EXPECT_EQ(V(SliceId(m, s), r, k), 0.0) << "map " << m << " slice " << s;
}

// Linear extrapolation continues the outermost interval, so two equal values at an edge hold the
// result constant beyond it. In table 7 at 500 rev/min, 250 and 251 both give 6.9, and so does
// 400.
TEST(HarlowTableStore, GuardRowsAndColumnsRepeatOrZeroTheirNeighbours) {
  for (int m = 1; m <= 20; ++m) {
    for (int s = 1; s <= 5; ++s) {
      SCOPED_TRACE("combiTable3D" + std::to_string(m) + " slice " + std::to_string(s));
      const int id = SliceId(m, s);
      for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(V(id, 0, k), 0.0);              // -1 rev/min
        EXPECT_EQ(V(id, 1, k), 0.0);              // 0 rev/min
        EXPECT_EQ(V(id, 11, k), V(id, 10, k));    // 7001 repeats 7000
      }
      for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(V(id, r, 6), V(id, r, 5));      // last column repeats the one before
        if (m <= 10) {
          EXPECT_EQ(V(id, r, 0), 0.0);            // -1 N*m
          EXPECT_EQ(V(id, r, 1), 0.0);            // 0 N*m
        } else {
          // Unlike the torque maps, these have a loss at zero abscissa, such as 1.33 in table 17
          // at 500 rev/min, so the guard copies it instead of being zero.
          EXPECT_EQ(V(id, r, 0), V(id, r, 1));    // -1 repeats 0
        }
      }
    }
  }
}

TEST(HarlowTableStore, EachSliceMaximumSitsAtItsPlaceAndIsTheLargestValue) {
  for (int m = 2; m <= 20; ++m) {
    // The all-zero maps 1 and 11 have no row in the maxima arrays; SliceMaximum would index them
    // at -1.
    if (m == 11) continue;
    for (int s = 1; s <= 5; ++s) {
      SCOPED_TRACE("combiTable3D" + std::to_string(m) + " slice " + std::to_string(s));
      const int id = SliceId(m, s);
      const double maximum = SliceMaximum(m, s);
      // 500 rev/min and 250 N*m (rows 2, column 5), or 7000 rev/min and 3000.
      const int peak_row = m <= 10 ? 2 : 10;
      EXPECT_EQ(V(id, peak_row, 5), maximum);
      double largest = -1.0;
      int at_maximum = 0;
      for (int r = 0; r < 12; ++r) {
        for (int k = 0; k < 7; ++k) {
          const double v = V(id, r, k);
          // std::max would pass over a NaN and leave the largest value unchanged, so finiteness is
          // asserted first.
          ASSERT_TRUE(std::isfinite(v));
          EXPECT_GE(v, 0.0);
          largest = std::max(largest, v);
          if (v == maximum) ++at_maximum;
        }
      }
      EXPECT_EQ(largest, maximum);
      // Only the peak and its guard copies reach the maximum: one guard column
      // in maps 2-10, guard column and guard row in maps 12-20.
      EXPECT_EQ(at_maximum, m <= 10 ? 2 : 4);
    }
  }
}

// Equal neighbours are allowed, since guard columns and zero rows repeat values.
TEST(HarlowTableStore, DragGrowsWithLoadAtEverySpeed) {
  // Along the second argument, from the zero guard on, no slice decreases.
  for (int m = 1; m <= 20; ++m)
    for (int s = 1; s <= 5; ++s)
      for (int r = 0; r < 12; ++r)
        for (int k = 1; k < 7; ++k)
          EXPECT_LE(V(SliceId(m, s), r, k - 1), V(SliceId(m, s), r, k))
              << "map " << m << " slice " << s << " row " << kSpeeds[r] << " column " << k;
}

}  // namespace
