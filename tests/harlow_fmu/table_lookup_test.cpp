// The loss-map and clutch lookups as a master sees them: whatever table IDs
// the unit's ID variables hold (its own, or those of other tables put there
// through a state image), every slice value and clutch characteristic after
// a step is what the general table routines give at the final states, bit
// for bit.
#include <cstring>
#include <vector>

#include "harlow_fmu/harlow_fmu_fixture.h"
#include "models/harlow/harlow_tables.h"
#include "tables/tables.h"

namespace harlow_fmu {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Slice k's value x[51 + k] and characteristic c's value x[29 + c] against
// the general routines at the states read back.
void ExpectGeneralValues(Harlow& h) {
  const std::vector<double> x = h.range(0, 363);
  for (int k = 0; k < 100; ++k) {
    const int map = harlow::paths::MapAt(k / 5);
    const double second = map <= 10 ? x[14] : x[16];
    const double expected = tables::EvalTable2D(harlow::kTables, tables::TableId(x[210 + k]),
                                                x[15], second, 0, 0);
    EXPECT_TRUE(SameBits(x[51 + k], expected))
        << "slice " << k << " (ID " << x[210 + k] << "): " << x[51 + k] << " vs " << expected;
  }
  // clutch_rev's characteristic at its sliding speed x[39].
  const double rev = tables::EvalTable1D(harlow::kTables, tables::TableId(x[209]), 2, x[39], 0);
  EXPECT_TRUE(SameBits(x[38], rev)) << x[38] << " vs " << rev;
}

TEST(TableLookups, OwnAndOtherTablesGiveTheGeneralRoutinesValues) {
  struct Case {
    fmi2ValueReference vr;
    double id;
  };
  const Case cases[] = {{0, 0.0},      {210, 7.0},  {210, 57.0}, {250, 17.0},
                        {309, 2.0},    {262, 101.0}, {209, 1.0},  {214, 6.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x[" << c.vr << "] = " << c.id);
    Harlow h;
    h.set(kThirdCommand, 3e-5);  // inside the third axis
    h.set(harlow::refs::lossMapInput2, 1000.0);
    h.set(kInputTorque, 120.0);
    ASSERT_EQ(h.initialize(), fmi2OK);
    ASSERT_EQ(h.step(0.0, 1e-3), fmi2OK);
    if (c.vr != 0) h.force(c.vr, c.id);
    ASSERT_EQ(h.step(1e-3, 1e-3), fmi2OK);
    ASSERT_EQ(h.step(2e-3, 1e-3), fmi2OK);
    ExpectGeneralValues(h);
  }
}

}  // namespace
}  // namespace harlow_fmu
