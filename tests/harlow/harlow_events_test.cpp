// Harlow discrete side: indicators, relation flags, gear decision, event
// handlers, the always-handler's initial pass and integer test, and the
// termination messages.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "harlow_fixture.h"

namespace harlow_test {
namespace {

// Drives the discrete functions of Unit directly on the fixture's x vector and checks what they
// write there. Values in x[17] and x[197] become indicators and, through UpdateRelations, the
// flags x[312] to x[323]; ComputeDerivatives then turns flags 1 to 10 into one selected gear
// state. HandleEvent toggles single flags for 1 to 12, while 13 runs the initial pass and the
// integer test of the table IDs, whose failure number ReportTermination turns into a latched
// message. Gear tests run InitialPass before Derivatives, because the start state holds
// placeholder IDs.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ratio thresholds of relations 1..10 (indicator i, flag x[kRelation0 + i]).
const double kThresholds[11] = {0.0,   -0.05, 0.95,  0.815, 0.551, 0.667,
                                1.586, 2.202, 1.161, 3.193, 5.303};

std::string Latched(double t, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "Simulation terminated at t=%20.16e: ", t);
  return head + text + "\n";
}

std::string AssertionText(const std::string& path) {
  return "variable `Main.Kordane.at_ds_fmu1.harlow1." + path +
         ".tableID`(t) must be integer valued";
}

TEST_F(HarlowTest, IndicatorsArePositiveWhereTheirRelationHolds) {
  x[17] = 2e-5;
  x[197] = 2.0;
  double ind[12];
  std::vector<double> garbage(323, kNaN);  // the pre block is not read
  Unit::ComputeIndicators(0.0, y(), garbage.data(), ind);
  EXPECT_DOUBLE_EQ(ind[0], 2e-5 - 6.5e-5);
  EXPECT_DOUBLE_EQ(ind[11], 8.6e-6 - 2e-5);
  // Relations 1 to 5 use a difference, 6 to 10 a quotient minus one. With positive thresholds both
  // forms have the same sign: 2.0 / 1.586 - 1 is about 0.261 where 2.0 - 1.586 is 0.414.
  for (int i = 1; i <= 5; ++i) EXPECT_DOUBLE_EQ(ind[i], 2.0 - kThresholds[i]) << i;
  for (int i = 6; i <= 10; ++i) EXPECT_NEAR(ind[i], 2.0 / kThresholds[i] - 1.0, 1e-15) << i;

  // Exactly at a threshold every ratio indicator is exactly zero.
  for (int i = 1; i <= 10; ++i) {
    x[197] = kThresholds[i];
    Unit::ComputeIndicators(0.0, y(), y(), ind);
    EXPECT_EQ(ind[i], 0.0) << "indicator " << i;
  }
  x[17] = 6.5e-5;
  Unit::ComputeIndicators(0.0, y(), y(), ind);
  EXPECT_EQ(ind[0], 0.0);
  x[17] = 8.6e-6;
  Unit::ComputeIndicators(0.0, y(), y(), ind);
  EXPECT_EQ(ind[11], 0.0);
}

// A ratio has to exceed a threshold, so a value exactly on one stays in the lower range: 0.551 is
// still neutral, 0.6 is 9th. NaN exceeds nothing, leaves relations 1 to 10 at 0 and so ends in
// rev.
TEST_F(HarlowTest, RatioCommandSelectsTheGearStateThroughTheRelations) {
  struct Case {
    double ratio;
    int flag;
  };
  const Case cases[] = {
      {-4.798, kRev}, {-0.05, kRev}, {-0.04, kNeutral}, {0.0, kNeutral}, {0.551, kNeutral},
      {0.6, k9th},    {0.667, k9th}, {0.7, k8th},       {0.815, k8th},   {0.9, k7th},
      {0.95, k7th},   {1.0, k6th},   {1.161, k6th},     {1.3, k5th},     {1.586, k5th},
      {2.0, k4th},    {2.202, k4th}, {3.0, k3rd},       {3.193, k3rd},   {4.0, k2nd},
      {5.303, k2nd},  {5.4, k1st},   {kNaN, kRev},
  };
  for (const Case& c : cases) {
    Reset();
    InitialPass();
    // The ratio must reach the flags first, since the gear decision reads them and not x[197].
    SetRatio(c.ratio);
    Derivatives();
    EXPECT_EQ(SelectedFlag(), c.flag) << "ratioCommand " << c.ratio;
  }
}

TEST_F(HarlowTest, UpdateRelationsSetsEveryFlagAndReportsChanges) {
  // The start flags agree with ratioCommand 1 and x[17] = 0.
  EXPECT_EQ(Unit::UpdateRelations(0.0, y()), 0);
  // 5.4 lies above the largest threshold, 5.303, so all ten ratio flags go to 1; the repeated call
  // finds nothing to change and returns 0.
  x[197] = 5.4;
  EXPECT_EQ(Unit::UpdateRelations(0.0, y()), 1);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(x[kRelation0 + i], 1.0) << i;
  EXPECT_EQ(Unit::UpdateRelations(0.0, y()), 0);

  x[197] = 0.0;
  Unit::UpdateRelations(0.0, y());
  EXPECT_EQ(x[313], 1.0);
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(x[kRelation0 + i], 0.0) << i;

  // A flag that is not a number counts as changed.
  x[316] = kNaN;
  EXPECT_EQ(Unit::UpdateRelations(0.0, y()), 1);
  EXPECT_EQ(x[316], 0.0);

  struct Third {
    double input;
    double top;     // x[kRelation0]: x[17] >= 6.5e-5
    double bottom;  // x[323]: x[17] < 8.6e-6
  };
  // Unlike the ratio relations, the top flag includes its limit: at 6.5e-5 the indicator is zero
  // and the flag is 1. Between the two limits, and for NaN, both flags are 0.
  const Third thirds[] = {{0.0, 0, 1},    {8.5e-6, 0, 1}, {8.6e-6, 0, 0}, {3e-5, 0, 0},
                          {6.5e-5, 1, 0}, {1e-4, 1, 0},   {kNaN, 0, 0}};
  for (const Third& t : thirds) {
    x[17] = t.input;
    Unit::UpdateRelations(0.0, y());
    EXPECT_EQ(x[kRelation0], t.top) << t.input;
    EXPECT_EQ(x[323], t.bottom) << t.input;
  }
}

TEST_F(HarlowTest, GearStateComesFromTheRelationFlagsAlone) {
  struct Case {
    std::vector<int> holding;  // relations j with x[kRelation0 + j] = 1
    int flag;
  };
  // The holding relation with the largest threshold wins, not the one with the largest number: {8,
  // 2, 3} means 1.161, 0.95 and 0.815, so relation 8 gives 5th. Lower relations need not hold,
  // which is why {4} alone gives the same 9th as {1, 4}.
  const Case cases[] = {
      {{}, kRev},
      {{1}, kNeutral},
      {{1, 4}, k9th},
      {{4}, k9th},
      {{5, 4}, k8th},
      {{3, 5}, k7th},
      {{2, 5}, k6th},
      {{8, 2, 3}, k5th},
      {{6, 8}, k4th},
      {{7, 6}, k3rd},
      {{9, 7}, k2nd},
      {{10, 9, 1}, k1st},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, k1st},
  };
  InitialPass();
  x[197] = 1.0;  // ignored: only the flags count
  for (const Case& c : cases) {
    for (int j = 1; j <= 10; ++j) x[kRelation0 + j] = 0.0;
    for (int j : c.holding) x[kRelation0 + j] = 1.0;
    Derivatives();
    EXPECT_EQ(SelectedFlag(), c.flag) << "case with " << c.holding.size() << " relations";
  }
  // Only exactly 1.0 counts as holding.
  for (int j = 1; j <= 10; ++j) x[kRelation0 + j] = 0.0;
  x[313] = 0.999;
  Derivatives();
  EXPECT_EQ(SelectedFlag(), kRev);
}

TEST_F(HarlowTest, IndicatorHandlersToggleTheirFlagOnly) {
  for (int k = 1; k <= 12; ++k) {
    const std::vector<double> before = x;
    EXPECT_EQ(Unit::HandleEvent(k, 0.0, y(), pre()), 0);
    // The whole vector is compared by bits, so a change from -0.0 to 0.0 in an unrelated entry
    // would also be noticed.
    for (int i = 0; i < Unit::nX; ++i) {
      if (i == 311 + k)
        EXPECT_EQ(x[i], 1.0 - before[i]) << "handler " << k;
      else
        EXPECT_TRUE(SameBits(x[i], before[i])) << "handler " << k << " changed x[" << i << "]";
    }
    EXPECT_EQ(Unit::HandleEvent(k, 0.0, y(), pre()), 0);
    EXPECT_EQ(x[311 + k], before[311 + k]);
  }
}

TEST_F(HarlowTest, HandleEventOutsideItsRangeDoesNothing) {
  for (int k : {0, 14, -1, 100}) {
    const std::vector<double> before = x;
    EXPECT_EQ(Unit::HandleEvent(k, 0.0, y(), pre()), 0) << k;
    EXPECT_EQ(std::memcmp(before.data(), x.data(), x.size() * sizeof(double)), 0) << k;
  }
}

TEST_F(HarlowTest, InitialPassStoresTheTableIdsAndClearsTheFlag) {
  x[205] = 2.5;  // whatever was written before initialization is replaced
  // x[310] is still 1 from the start state, so this pass writes IDs instead of testing them; that
  // is why 2.5 raises no error.
  ASSERT_EQ(Unit::HandleEvent(13, 0.0, y(), pre()), 0);
  // The ten clutches share table 1, while each map slice has its own, 2 to 101.
  for (int i = 200; i <= 209; ++i) EXPECT_EQ(x[i], 1.0) << i;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(x[210 + i], 2.0 + i) << 210 + i;
  EXPECT_EQ(x[309], 101.0);
  EXPECT_EQ(x[310], 0.0);
  EXPECT_EQ(x[311], 0.0);

  // Later passes keep integer values the master wrote.
  x[200] = 7.0;
  const std::vector<double> before = x;
  EXPECT_EQ(Unit::HandleEvent(13, 0.0, y(), pre()), 0);
  EXPECT_EQ(std::memcmp(before.data(), x.data(), x.size() * sizeof(double)), 0);
}

TEST_F(HarlowTest, IntegerTestSetsTheNumberOfTheFirstFailingTable) {
  struct Case {
    std::vector<std::pair<int, double>> writes;
    int code;
  };
  // The code is the x index minus 199, so x[205] gives 6 and x[309] gives 110. The lowest index
  // counts, not the order of writing: with x[300] and x[205] both bad, 6 is reported.
  const Case cases[] = {
      {{{205, 2.5}}, 6},
      {{{250, kNaN}}, 51},
      {{{309, -0.5}}, 110},
      {{{260, 1.0000001}}, 61},
      {{{300, kNaN}, {205, 2.5}}, 6},
      {{{200, 1.7}, {209, 0.5}}, 1},
  };
  for (const Case& c : cases) {
    Reset();
    InitialPass();
    for (const auto& w : c.writes) x[w.first] = w.second;
    EXPECT_EQ(Unit::HandleEvent(13, 0.0, y(), pre()), 1);
    EXPECT_EQ(x[311], c.code);
    EXPECT_EQ(x[310], 0.0);
  }
}

TEST_F(HarlowTest, ReportTerminationLatchesTheMessageOfTheTable) {
  struct Case {
    int code;
    const char* path;
  };
  const Case cases[] = {
      {1, "clutch_1st.combiTable1Ds1"},
      {6, "clutch_6th.combiTable1Ds1"},
      {10, "clutch_rev.combiTable1Ds1"},
      {11, "transmissionLoss.combiTable3D1.combiTable2D1[1]"},
      {16, "transmissionLoss.combiTable3D10.combiTable2D1[1]"},
      {28, "transmissionLoss.combiTable3D12.combiTable2D1[3]"},
      {66, "transmissionLoss.combiTable3D2.combiTable2D1[1]"},
      {110, "transmissionLoss.combiTable3D9.combiTable2D1[5]"},
  };
  for (const Case& c : cases) {
    engine::ClearLatch();
    Unit::ReportTermination(1.25, y(), c.code);
    EXPECT_EQ(engine::SimErrorLevel, 2);
    EXPECT_EQ(std::string(engine::SimErrorMessage), Latched(1.25, AssertionText(c.path)));
  }
  // Message j names the table whose ID lives in x[199 + j].
  const fmu::VarList vars = Unit::Variables();
  for (int j = 1; j <= 110; ++j) {
    engine::ClearLatch();
    Unit::ReportTermination(0.0, y(), j);
    // AssertionText adds .tableID itself, so the suffix is cut from the variable name first. The
    // row number in the table serves here as the x index.
    std::string name = vars.data[199 + j].name;
    name.resize(name.size() - std::string(".tableID").size());
    EXPECT_EQ(std::string(engine::SimErrorMessage), Latched(0.0, AssertionText(name))) << j;
  }
  // Codes outside 1 to 110 have no table and must leave the latch empty.
  for (int code : {0, 111, -3}) {
    engine::ClearLatch();
    Unit::ReportTermination(0.0, y(), code);
    EXPECT_EQ(engine::SimErrorLevel, 0) << code;
    EXPECT_STREQ(engine::SimErrorMessage, "") << code;
  }
}

TEST_F(HarlowTest, InitializationAndALaterNonIntegerTableId) {
  engine::InitializeModel<Unit>(x.data(), e.data());
  ASSERT_EQ(engine::SimErrorLevel, 0) << engine::SimErrorMessage;
  EXPECT_EQ(x[200], 1.0);
  EXPECT_EQ(x[309], 101.0);
  EXPECT_EQ(x[310], 0.0);
  EXPECT_EQ(x[311], 0.0);
  EXPECT_EQ(SelectedFlag(), k6th);
  EXPECT_EQ(x[346], 50.0) << "capacity lag of clutch_1st: 50 (1 - 0)";

  // The next event iteration stops on the non-integer ID.
  x[205] = 2.5;
  // x[310] is 0 by now, so handler 13 tests the ID; the failing table's number comes back as the
  // return value and stays in x[311].
  EXPECT_EQ(engine::RunEvents<Unit>(x.data(), e.data(), 2, Unit::kTermEntry, 100), 6);
  EXPECT_EQ(x[311], 6.0);
  EXPECT_EQ(std::string(engine::SimErrorMessage),
            Latched(0.0, AssertionText("clutch_6th.combiTable1Ds1")));

  // A reset brings the placeholders and the initial-pass flag back.
  Reset();
  EXPECT_EQ(x[200], 15.0);
  EXPECT_EQ(x[309], 115.0);
  // With x[310] back at 1, the next pass of handler 13 replaces the placeholders 15 to 115 rather
  // than keeping them.
  EXPECT_EQ(x[310], 1.0);
}

}  // namespace
}  // namespace harlow_test
