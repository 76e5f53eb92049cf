// Harlow variable table and start state: the table against the layout of
// the real vector, SetDefaults against the unit's listed start values.
#include <cctype>
#include <cmath>
#include <set>
#include <string>

#include "harlow_fixture.h"

namespace harlow_test {
namespace {

using fmu::Causality;
using fmu::Initial;
using fmu::Variability;
using fmu::VarInfo;
using fmu::VarType;

// Compares SetDefaults and the variable table with expectations written out by hand, so that a
// shift in the layout shows up. The start state is rebuilt entry by entry and compared by bits;
// the table is checked for complete and unique references, for its kinds by region and for its
// names. Entry searches by vr instead of row position, so the region and name tests don't depend
// on row order; a missing vr is recorded as a failure and yields the first row, which lets the
// calling test go on.
const VarInfo& Entry(unsigned vr) {
  static const fmu::VarList list = Unit::Variables();
  for (int k = 0; k < list.count; ++k)
    if (list.data[k].vr == vr) return list.data[k];
  ADD_FAILURE() << "no entry for vr " << vr;
  return list.data[0];
}

// The path of the table whose ID variable is x[199 + j], written out from
// the naming rule: ten clutches, then five slices of each map, maps in the
// lexicographic order of their names.
std::string ExpectedTablePath(int j) {
  static const char* kClutch[10] = {"1st", "2nd", "3rd", "4th", "5th",
                                    "6th", "7th", "8th", "9th", "rev"};
  // Sorting as text puts 10 to 19 before 2, and 20 between 2 and 3, so the map number has to be
  // looked up by position.
  static const int kMaps[20] = {1,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                19, 2,  20, 3,  4,  5,  6,  7,  8,  9};
  if (j <= 10) return std::string("clutch_") + kClutch[j - 1] + ".combiTable1Ds1";
  // For j = 66, q is 55: 55 / 5 picks entry 11, which is map 2, and 55 % 5 + 1 is slice 1. The 100
  // slices use j from 11 to 110.
  const int q = j - 11;
  return "transmissionLoss.combiTable3D" + std::to_string(kMaps[q / 5]) + ".combiTable2D1[" +
         std::to_string(q % 5 + 1) + "]";
}

TEST_F(HarlowTest, SetDefaultsWritesTheListedStartValues) {
  // Covers x[0] up to the last derivative, x[363]; the pre block starting at x[364] is left out.
  // Entries not set below must be zero, the derivatives among them.
  std::vector<double> want(364, 0.0);
  want[38] = 13.710668;
  want[39] = -14.710668;
  want[50] = -0.0;
  want[173] = 1.0;
  want[182] = -0.0;
  for (int i = 185; i <= 197; ++i) want[i] = 1.0;
  want[199] = 3.066;
  for (int i = 200; i <= 209; ++i) want[i] = 15.0;
  for (int i = 0; i < 100; ++i) want[210 + i] = 16.0 + i;
  want[310] = 1.0;
  // They fit the start values x[197] = 1, which exceeds thresholds 1 to 5 but not 6 to 10, and
  // x[17] = 0, which lies below 8.6e-6.
  const double relations[12] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) want[kRelation0 + i] = relations[i];
  for (int i = 324; i <= 335; ++i) want[i] = 0.01;
  const double ratios[10] = {5.354, 3.243, 2.252, 1.636, 1.211, 1, 0.865, 0.717, 0.601, -4.798};
  for (int i = 0; i < 10; ++i) want[336 + i] = ratios[i];

  // Comparison by bits tells the -0.0 in x[50] and x[182] from 0.0, which == would accept.
  for (int i = 0; i < 364; ++i) EXPECT_TRUE(SameBits(x[i], want[i])) << "x[" << i << "] = " << x[i];

  EXPECT_EQ(x[199], 3.066);
  EXPECT_EQ(x[345], -4.798);
  EXPECT_EQ(x[200], 15.0);
  EXPECT_EQ(x[309], 115.0);
  EXPECT_TRUE(std::signbit(x[50]));
  EXPECT_TRUE(std::signbit(x[182]));
}

TEST_F(HarlowTest, SetDefaultsFillsTheEventRowsAndSides) {
  // Sides follow the relation flags: indicators 1..5 and 11 hold.
  const int64_t sides[12] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(e[0 * 12 + i], sides[i]) << "side of indicator " << i;
    EXPECT_EQ(e[2 * 12 + i], 0) << "risingOnly " << i;
    // e holds rows of 12, one column per indicator; this row gives the x index of the flag
    // belonging to it, 312 to 323.
    EXPECT_EQ(e[3 * 12 + i], kRelation0 + i) << "relationIndex " << i;
    EXPECT_EQ(e[4 * 12 + i], 0) << "plainSign " << i;
  }
  // The indicator block holds the indicators of the start state.
  EXPECT_DOUBLE_EQ(x[687], 0.0 - 6.5e-5);
  EXPECT_DOUBLE_EQ(x[698], 8.6e-6);
}

TEST_F(HarlowTest, VariableTableCoversEveryEntryOnceWithUniqueValidNames) {
  const fmu::VarList list = Unit::Variables();
  ASSERT_EQ(list.count, 705);
  EXPECT_EQ(Unit::Variables().data, list.data) << "the table is built once";
  std::set<unsigned> vrs;
  std::set<std::string> names;
  for (int k = 0; k < list.count; ++k) {
    const VarInfo& v = list.data[k];
    EXPECT_TRUE(vrs.insert(v.vr).second) << "duplicate vr " << v.vr;
    ASSERT_NE(v.name, nullptr);
    const std::string name = v.name;
    EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
    EXPECT_FALSE(name.empty());
    // The cast is needed because isgraph is undefined for negative char values; blanks are
    // rejected as well as control characters.
    for (char c : name)
      EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(c))) << "bad character in " << name;
    EXPECT_EQ(v.type, v.vr == 704 ? VarType::String : VarType::Real) << name;
  }
  // With 705 distinct references, the smallest 0 and the largest 704, no number in between can be
  // missing.
  EXPECT_EQ(*vrs.begin(), 0u);
  EXPECT_EQ(*vrs.rbegin(), 704u);
}

TEST_F(HarlowTest, VariableTableKindsFollowTheRegions) {
  struct Region {
    unsigned first, last;
    Causality causality;
    Variability variability;
    Initial initial;
  };
  // The ranges join without gaps from 0 to 704, so each variable is checked once; a change to the
  // layout has to move the limits here too.
  const Region regions[] = {
      {0, 0, Causality::Independent, Variability::Continuous, Initial::Unset},
      {1, 11, Causality::Local, Variability::Continuous, Initial::Exact},
      {12, 12, Causality::Output, Variability::Continuous, Initial::Exact},  // inputSpeed
      {13, 18, Causality::Local, Variability::Continuous, Initial::Exact},
      {19, 182, Causality::Local, Variability::Continuous, Initial::Calculated},
      {183, 184, Causality::Output, Variability::Continuous, Initial::Calculated},
      {185, 199, Causality::Input, Variability::Continuous, Initial::Unset},
      {200, 323, Causality::Local, Variability::Discrete, Initial::Exact},
      {324, 345, Causality::Parameter, Variability::Fixed, Initial::Exact},
      {346, 363, Causality::Local, Variability::Continuous, Initial::Calculated},
      {364, 702, Causality::Local, Variability::Discrete, Initial::Calculated},
      {703, 703, Causality::Parameter, Variability::Tunable, Initial::Exact},
      {704, 704, Causality::Parameter, Variability::Fixed, Initial::Exact},
  };
  for (const Region& r : regions) {
    for (unsigned vr = r.first; vr <= r.last; ++vr) {
      const VarInfo& v = Entry(vr);
      EXPECT_EQ(v.causality, r.causality) << v.name;
      EXPECT_EQ(v.variability, r.variability) << v.name;
      EXPECT_EQ(v.initial, r.initial) << v.name;
      // A derivative points back to its state: vr 357 gives 357 - 345 = 12, inputSpeed. The rest
      // carry -1.
      const bool isDerivative = vr >= 346 && vr <= 363;
      EXPECT_EQ(v.derivativeOf, isDerivative ? static_cast<int>(vr) - 345 : -1) << v.name;
    }
  }
  EXPECT_EQ(Entry(703).start, 0.025);
  EXPECT_STREQ(Entry(704).startText, "DISABLED");
}

TEST_F(HarlowTest, VariableNamesOfTheInterface) {
  struct Named {
    unsigned vr;
    const char* name;
  };
  // The literals also pin the block offsets: 375 is 363 + 12, the pre-value of inputSpeed, and 227
  // is table j = 28, slice 3 of map 12.
  const Named named[] = {
      {0, "time"},
      {11, "inputAngle"},
      {12, "inputSpeed"},
      {13, "outputAngle"},
      {18, "lossTorque"},
      {183, "powerLoss"},
      {184, "outputTorque"},
      {197, "ratioCommand"},
      {198, "inputTorque"},
      {199, "outputSpeed"},
      {310, "initialPass"},
      {333, "inputInertia"},
      {336, "ratio_1st"},
      {337, "ratio_2nd"},
      {344, "ratio_9th"},
      {345, "ratio_rev"},
      {703, "instanceReal"},
      {704, "recordingFileName"},
      {357, "der(inputSpeed)"},
      {363, "der(lossTorque)"},
      {375, "pre(inputSpeed)"},
      {686, "pre(relationFlag[12])"},
      {687, "eventIndicator[1]"},
      {698, "eventIndicator[12]"},
      {200, "clutch_1st.combiTable1Ds1.tableID"},
      {227, "transmissionLoss.combiTable3D12.combiTable2D1[3].tableID"},
  };
  for (const Named& n : named) EXPECT_STREQ(Entry(n.vr).name, n.name) << "vr " << n.vr;

  // Every table-ID variable is named by its table path.
  for (int j = 1; j <= 110; ++j)
    EXPECT_EQ(Entry(199 + j).name, ExpectedTablePath(j) + ".tableID") << "j = " << j;
  // Each slice value sits at the same position as its table-ID variable.
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(Entry(51 + k).name, ExpectedTablePath(11 + k) + ".y") << "slice " << k;
  // Derivatives and pre-values carry the names of their variables.
  for (unsigned s = 1; s <= 18; ++s)
    EXPECT_EQ(Entry(345 + s).name, "der(" + std::string(Entry(s).name) + ")");
  // Variable k has its pre-value at 363 + k, up to 686; the indicators follow at 687. Time, vr 0,
  // has none.
  for (unsigned k = 1; k <= 323; ++k)
    EXPECT_EQ(Entry(363 + k).name, "pre(" + std::string(Entry(k).name) + ")");
}

}  // namespace
}  // namespace harlow_test
