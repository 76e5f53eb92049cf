// The Harlow tables evaluated the way the gear-set equations use them: 1-D
// lookups in the clutch characteristic, 2-D lookups in each loss-map slice
// and linear interpolation of the five slice values along the third axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "harlow_tables_expected.h"
#include "models/harlow/harlow_tables.h"
#include "tables/tables.h"

namespace {

using harlow::kTables;
using namespace harlow_expected;

double Slice(int map, int slice, double speed, double second) {
  return tables::EvalTable2D(kTables, SliceId(map, slice), speed, second, 0, 0);
}

double MapValue(int map, double speed, double second, double third) {
  double s[5];
  for (int k = 0; k < 5; ++k) s[k] = Slice(map, k + 1, speed, second);
  return tables::InterpolateVector(kThirdAxis, s, 5, third, 1);
}

TEST(HarlowTableLookup, ClutchCharacteristic) {
  struct Case {
    double u;
    int64_t order;
    double expected;
  };
  const Case cases[] = {{0.1, 0, -0.5}, {0.1, 1, -5.0}, {-0.6, 0, 1.0},
                        {5.0, 0, -1.0}, {-3.0, 0, 1.0}, {0.0, 0, 0.0}};
  for (const Case& c : cases)
    EXPECT_NEAR(tables::EvalTable1D(kTables, 1, 2, c.u, c.order), c.expected, 1e-12)
        << "u = " << c.u << " order " << c.order;
}

TEST(HarlowTableLookup, MapsAtFullLoadInsideTheThirdAxis) {
  // x[15] = 500 rev/min, x[14] = 250 N*m, x[17] = 2e-5 between the third and
  // fourth axis points: weights 11/14 and 3/14.
  EXPECT_NEAR(MapValue(10, 500.0, 250.0, 2e-5), 6.6, 1e-12);
  EXPECT_NEAR(MapValue(2, 500.0, 250.0, 2e-5), 12.555, 1e-12);
  EXPECT_NEAR(MapValue(2, 500.0, 250.0, 2e-5), 11.0 / 14.0 * 12.72 + 3.0 / 14.0 * 11.95, 1e-12);
  // At an axis point the map is that slice's value.
  EXPECT_NEAR(MapValue(20, 7000.0, 3000.0, 6.5e-5), 10.43, 1e-12);
  EXPECT_NEAR(MapValue(12, 7000.0, 3000.0, 8.6e-6), 2.11, 1e-12);
}

TEST(HarlowTableLookup, ReferenceSlicesInterpolateBilinearly) {
  // Cell 500..1000 rev/min x 100..250 N*m at its centre:
  // (2.76 + 6.9 + 2.44 + 6.1) / 4.
  EXPECT_NEAR(Slice(10, 1, 750.0, 175.0), 4.55, 1e-12);
  // Cell 3000..5000 rev/min x 1000..2000 at its centre:
  // (1.67 + 1.77 + 1.79 + 1.89) / 4.
  EXPECT_NEAR(Slice(12, 1, 4000.0, 1500.0), 1.78, 1e-12);
  // A quarter of the way along both axes of cell 500..1000 x 20..50:
  // rows: 0.75*0.55 + 0.25*0.49 = 0.535, 0.75*1.38 + 0.25*1.22 = 1.34;
  // columns: 0.75*0.535 + 0.25*1.34 = 0.73625.
  EXPECT_NEAR(Slice(10, 1, 625.0, 27.5), 0.73625, 1e-12);
  // At grid points the stored value comes back.
  EXPECT_NEAR(Slice(10, 1, 2500.0, 50.0), 0.98, 1e-12);
  EXPECT_NEAR(Slice(12, 1, 6000.0, 0.0), 1.65, 1e-12);
}

TEST(HarlowTableLookup, NoDragAtOrBelowZeroSpeed) {
  const double speeds[] = {0.0, -0.5, -1.0, -250.0};
  for (int m = 1; m <= 20; ++m) {
    const double seconds[] = {-50.0, 0.0, 120.0, 400.0, 2500.0, 8000.0};
    for (double speed : speeds)
      for (double second : seconds)
        for (double third : {0.0, 2e-5, 1e-4}) {
          SCOPED_TRACE("combiTable3D" + std::to_string(m));
          EXPECT_EQ(MapValue(m, speed, second, third), 0.0)
              << "speed " << speed << " second " << second << " third " << third;
        }
  }
}

TEST(HarlowTableLookup, TorqueMapsGiveNoDragAtOrBelowZeroTorque) {
  for (int m = 1; m <= 10; ++m)
    for (double speed : {500.0, 3300.0, 7000.0, 9000.0})
      for (double torque : {0.0, -0.5, -1.0, -300.0})
        EXPECT_EQ(MapValue(m, speed, torque, 2e-5), 0.0)
            << "combiTable3D" << m << " speed " << speed << " torque " << torque;
}

TEST(HarlowTableLookup, SlicesHoldTheirEdgeValuesBeyondTheGrid) {
  // Beyond 7000 rev/min, 250 N*m or 3000 the guard points make the linear
  // extrapolation flat: the slice keeps the value of its edge.
  for (int m = 1; m <= 20; ++m) {
    const bool torque_map = m <= 10;
    const double far_second = torque_map ? 400.0 : 5000.0;
    const double inner_second = torque_map ? 50.0 : 1000.0;  // data column 3
    for (int s = 1; s <= 5; ++s) {
      SCOPED_TRACE("combiTable3D" + std::to_string(m) + " slice " + std::to_string(s));
      const int id = SliceId(m, s);
      // t*y + (1 - t)*y with t of some thousands loses a few thousand ulps.
      const double tol = 1e-9;
      EXPECT_NEAR(Slice(m, s, 9000.0, far_second), V(id, 10, 5), tol);     // corner
      EXPECT_NEAR(Slice(m, s, 12000.0, inner_second), V(id, 10, 3), tol);  // speed only
      EXPECT_NEAR(Slice(m, s, 1000.0, far_second), V(id, 3, 5), tol);      // second only
      EXPECT_NEAR(Slice(m, s, 7000.5, inner_second), V(id, 10, 3), tol);   // inside the guard
      if (!torque_map) {
        // Below zero in the second argument the column at 0 is held.
        EXPECT_NEAR(Slice(m, s, 2000.0, -40.0), V(id, 5, 1), tol);
      }
    }
  }
  // The reference slices with the edge values typed out.
  EXPECT_NEAR(Slice(10, 1, 9000.0, 400.0), 4.0, 1e-9);
  EXPECT_NEAR(Slice(10, 1, 500.0, 1000.0), 6.9, 1e-9);
  EXPECT_NEAR(Slice(12, 1, 9000.0, 5000.0), 2.11, 1e-9);
  EXPECT_NEAR(Slice(12, 1, 500.0, -700.0), 1.33, 1e-9);
}

TEST(HarlowTableLookup, ReverseMapsCarryNoLoss) {
  for (int m : {1, 11})
    for (double speed : {-10.0, 0.0, 800.0, 4000.0, 7500.0})
      for (double second : {-10.0, 0.0, 30.0, 1500.0, 4000.0})
        for (double third : {0.0, 1e-5, 4e-5, 1e-4})
          EXPECT_EQ(MapValue(m, speed, second, third), 0.0)
              << "combiTable3D" << m << " at " << speed << ", " << second << ", " << third;
}

TEST(HarlowTableLookup, MapMaximaAreReachedAtTheirPlace) {
  // With the third argument on axis point s the map returns the maximum of
  // slice s at 500 rev/min and 250 N*m, or at 7000 rev/min and 3000.
  for (int m = 2; m <= 20; ++m) {
    if (m == 11) continue;
    const double speed = m <= 10 ? 500.0 : 7000.0;
    const double second = m <= 10 ? 250.0 : 3000.0;
    for (int s = 1; s <= 5; ++s)
      EXPECT_NEAR(MapValue(m, speed, second, kThirdAxis[s - 1]), SliceMaximum(m, s), 1e-12)
          << "combiTable3D" << m << " slice " << s;
  }
}

}  // namespace
