// Harlow ComputeDerivatives and ComputeOutputs against values worked out by
// hand: friction characteristic 1 for u <= -0.2, -5u in between, -1 for
// u >= 0.2; capacity lags 50 (command - capacity); input shaft
// J_in dw/dt = lossTorque + inputTorque - sum T_k; filters with 0.01 s;
// outputTorque = sum r_k T_k - J_out (a_in + estimate) / r_rev;
// powerLoss = |w_in T_in - w_out outputTorque|.
#include <cmath>
#include <limits>

#include "harlow_fixture.h"

namespace harlow_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Clutch c (0..8 for 1st..9th, 9 for rev): ratio x index, characteristic
// index and its transmitted torque T_c from the block.
int RatioIndex(int c) { return 336 + c; }
double ClutchTorque(const std::vector<double>& x, int c) {
  return c == 0 ? x[1] * x[29] : x[39 + c];
}

TEST_F(HarlowTest, ClutchTorqueFollowsTheFrictionCharacteristic) {
  struct Case {
    int clutch;
    double sliding;  // r_c * outputSpeed - inputSpeed
    double torque;   // capacity 100
  };
  const Case cases[] = {
      {0, 0.1, -50.0},  {0, -0.6, 100.0}, {0, 5.0, -100.0}, {3, 0.1, -50.0},  {3, -0.6, 100.0},
      {7, 5.0, -100.0}, {8, 0.1, -50.0},  {9, 0.1, -50.0},  {9, -0.6, 100.0}, {9, 5.0, -100.0},
      {5, -0.05, 25.0}, {1, 0.2, -100.0}, {6, -0.2, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clutch " << c.clutch << " sliding " << c.sliding);
    Reset();
    InitialPass();
    OnlyCapacity(c.clutch, 100.0);
    x[199] = 3.066;
    x[12] = x[RatioIndex(c.clutch)] * x[199] - c.sliding;
    Derivatives();
    EXPECT_NEAR(x[29 + c.clutch], c.torque / 100.0, 1e-12);
    EXPECT_NEAR(ClutchTorque(x, c.clutch), c.torque, 1e-10);
    EXPECT_EQ(x[50], -ClutchTorque(x, c.clutch)) << "the other clutches carry nothing";
  }
}

TEST_F(HarlowTest, ClutchAtZeroSlidingSpeedTransmitsNothing) {
  for (int c = 0; c < 10; ++c) {
    Reset();
    InitialPass();
    OnlyCapacity(c, 100.0);
    x[199] = 0.0;
    x[12] = 0.0;
    Derivatives();
    EXPECT_EQ(x[29 + c], 0.0) << "clutch " << c;
    EXPECT_EQ(ClutchTorque(x, c), 0.0) << "clutch " << c;
    EXPECT_EQ(x[50], 0.0);
  }
}

TEST_F(HarlowTest, StartStateSlidingSpeedsSaturateTheCharacteristic) {
  InitialPass();
  Derivatives();
  EXPECT_EQ(x[39], 3.066 * -4.798);
  // Beyond the table the flat end segments are extrapolated (up to rounding).
  for (int c = 0; c < 9; ++c) EXPECT_NEAR(x[29 + c], -1.0, 1e-12) << "forward clutch " << c;
  EXPECT_NEAR(x[38], 1.0, 1e-12);
  EXPECT_EQ(x[50], 0.0) << "all capacities start at 0";
}

TEST_F(HarlowTest, LagsShaftsAndFilters) {
  InitialPass();
  for (int k = 1; k <= 10; ++k) x[k] = k;              // capacities
  for (int k = 1; k <= 9; ++k) x[185 + k] = 10.0 * k;  // commands of 1st..9th
  x[185] = 7.0;                                        // command of rev
  x[12] = 100.0;
  x[199] = 3.066;
  x[14] = 5.0;
  x[198] = 20.0;
  x[15] = 0.0;
  x[16] = 1.0;
  x[196] = 2500.0;
  x[17] = 1e-5;
  x[195] = 3e-5;
  x[18] = 0.5;
  Derivatives();
  for (int k = 1; k <= 9; ++k) EXPECT_DOUBLE_EQ(x[345 + k], 50.0 * (10.0 * k - k)) << k;
  EXPECT_DOUBLE_EQ(x[355], 50.0 * (7.0 - 10.0));
  EXPECT_EQ(x[356], 100.0);
  EXPECT_NEAR(x[358], 3.066, 1e-12) << "d outputAngle/dt is the output speed";
  EXPECT_DOUBLE_EQ(x[359], 1500.0);
  EXPECT_NEAR(x[360], 100.0 * 30.0 / kPi * 100.0, 1e-8);
  EXPECT_DOUBLE_EQ(x[361], 150.0);
  EXPECT_NEAR(x[362], 2e-3, 1e-15);
  EXPECT_EQ(x[49], 20.5);

  // x[15] at the input speed in rev/min is at rest.
  x[15] = 100.0 * 30.0 / kPi;
  Derivatives();
  EXPECT_NEAR(x[360], 0.0, 1e-9);
}

TEST_F(HarlowTest, NeutralWithoutCapacityAcceleratesTheInputInertia) {
  InitialPass();
  for (int k = 1; k <= 10; ++k) x[k] = 0.0;
  x[198] = 10.0;
  x[18] = 0.0;
  // Loss-map arguments where the maps are not zero.
  x[15] = 3000.0;
  x[14] = 100.0;
  x[16] = 1000.0;
  x[17] = 3e-5;
  SetRatio(0.0);
  Derivatives();
  EXPECT_NEAR(x[357], 1000.0, 1e-9);
  EXPECT_EQ(SelectedFlag(), kNeutral);
  EXPECT_GT(x[159], 0.0) << "the 1st-gear maps are not zero here";
  for (int f = 152; f <= 179; f += 3) EXPECT_EQ(x[f + 2], 0.0) << "loss term " << f + 2;
  EXPECT_EQ(x[363], 0.0);
  x[18] = 2.0;
  Derivatives();
  EXPECT_EQ(x[363], -200.0) << "lossTorque decays to 0 in neutral";
}

TEST_F(HarlowTest, SelectedGearLoadsTheInputShaftWithItsLossSum) {
  InitialPass();
  x[15] = 2000.0;
  x[14] = 80.0;
  x[16] = 1500.0;
  x[17] = 2e-5;
  x[18] = 1.5;
  struct Case {
    double ratio;
    int flag;
  };
  const Case cases[] = {{5.4, k1st}, {4.0, k2nd}, {1.0, k6th}, {0.6, k9th}};
  for (const Case& c : cases) {
    SetRatio(c.ratio);
    Derivatives();
    ASSERT_EQ(SelectedFlag(), c.flag) << c.ratio;
    EXPECT_GT(x[c.flag + 1], 0.0);
    EXPECT_EQ(x[c.flag + 2], x[c.flag + 1]);
    EXPECT_DOUBLE_EQ(x[363], -100.0 * (1.5 + x[c.flag + 1])) << c.ratio;
  }
  // Reverse: both maps are zero everywhere.
  SetRatio(-4.798);
  Derivatives();
  ASSERT_EQ(SelectedFlag(), kRev);
  EXPECT_EQ(x[153], 0.0);
  EXPECT_EQ(x[154], 0.0);
  EXPECT_EQ(x[363], -150.0);
}

TEST_F(HarlowTest, ThirdAxisBranchOfTheLossMaps) {
  InitialPass();
  x[15] = 500.0;
  x[14] = 250.0;
  x[16] = 1000.0;
  x[17] = 3e-5;
  // Single-map value of each gear state and the x index of slice 1 of that
  // map (slice s is s - 1 further on).
  struct Map {
    int value;
    int slice1;
  };
  const Map maps[] = {{19, 61},  {20, 106}, {21, 111}, {22, 116}, {23, 121},
                      {24, 126}, {25, 131}, {26, 136}, {27, 141}, {28, 146}};

  x[323] = 1.0;
  x[kRelation0] = 0.0;
  Derivatives();
  for (const Map& m : maps) EXPECT_TRUE(SameBits(x[m.value], x[m.slice1])) << m.value;
  EXPECT_TRUE(SameBits(x[159], x[106] + x[66])) << "1st: combiTable3D2 + combiTable3D12";

  x[323] = 0.0;
  x[kRelation0] = 1.0;
  Derivatives();
  for (const Map& m : maps) EXPECT_TRUE(SameBits(x[m.value], x[m.slice1 + 4])) << m.value;
  EXPECT_TRUE(SameBits(x[159], x[110] + x[70]));

  x[323] = 1.0;  // the lower end wins when both flags are set
  Derivatives();
  for (const Map& m : maps) EXPECT_TRUE(SameBits(x[m.value], x[m.slice1])) << m.value;

  // Inside the axis: 2e-5 lies between 1.7e-5 and 3.1e-5.
  x[323] = 0.0;
  x[kRelation0] = 0.0;
  x[17] = 2e-5;
  Derivatives();
  EXPECT_NEAR(x[20], 11.0 / 14.0 * x[108] + 3.0 / 14.0 * x[109], 1e-12);
  EXPECT_NEAR(x[20], 11.0 / 14.0 * 12.72 + 3.0 / 14.0 * 11.95, 1e-9) << "combiTable3D2";
  EXPECT_NEAR(x[156] - x[21], 6.6, 1e-9) << "combiTable3D10";

  // At or below zero speed every map is 0.
  x[15] = 0.0;
  Derivatives();
  for (int i = 51; i <= 150; ++i) EXPECT_EQ(x[i], 0.0) << i;
}

TEST_F(HarlowTest, DerivativesOnACopyLeaveTheInstanceUntouched) {
  InitialPass();
  x[12] = 50.0;
  x[2] = 30.0;
  x[15] = 1200.0;
  x[14] = 40.0;
  x[17] = 2e-5;
  x[323] = 0.0;
  const std::vector<double> before = x;
  std::vector<double> copy(x.begin() + 1, x.begin() + 1 + Unit::nY);
  std::vector<double> dcopy(Unit::nS, 0.0);
  Unit::ComputeDerivatives(323, 0.0, copy.data(), dcopy.data());
  EXPECT_EQ(std::memcmp(before.data(), x.data(), x.size() * sizeof(double)), 0);
  EXPECT_NE(copy[50 - 1], before[50]) << "the copy got its algebraics";

  // The same evaluation on the instance's own block gives the same bits.
  Derivatives();
  for (int k = 0; k < Unit::nY; ++k)
    EXPECT_TRUE(SameBits(copy[k], x[k + 1])) << "x[" << k + 1 << "]";
  for (int k = 0; k < Unit::nS; ++k) EXPECT_TRUE(SameBits(dcopy[k], x[346 + k]));
}

TEST_F(HarlowTest, OutputsOfOneEngagedPathInSteadyState) {
  struct Case {
    int clutch;
    double inputTorque;
    double capacity;
    double outputSpeed;
  };
  const Case cases[] = {
      {0, 50.0, 400.0, 10.0},  {5, 120.0, 300.0, 40.0}, {8, 10.0, 100.0, 5.0},
      {2, -30.0, 200.0, 20.0}, {9, 60.0, 400.0, -8.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clutch " << c.clutch);
    Reset();
    InitialPass();
    SetRatio(0.0);  // neutral: no loss terms
    x[18] = 0.0;
    x[182] = 0.0;  // constant speeds
    OnlyCapacity(c.clutch, c.capacity);
    x[198] = c.inputTorque;
    x[199] = c.outputSpeed;
    // T_c = capacity * (-5 u) carries the input torque at u = -T / (5 C).
    const double u = -c.inputTorque / (5.0 * c.capacity);
    const double r = x[RatioIndex(c.clutch)];
    x[12] = r * c.outputSpeed - u;
    Derivatives();
    EXPECT_NEAR(ClutchTorque(x, c.clutch), c.inputTorque, 1e-9);
    EXPECT_NEAR(x[357], 0.0, 1e-7) << "input shaft in equilibrium";
    Outputs();
    EXPECT_NEAR(x[184], r * c.inputTorque, 1e-9 * std::fabs(r * c.inputTorque));
    const double loss = std::fabs(ClutchTorque(x, c.clutch) * (x[12] - r * x[199]));
    EXPECT_NEAR(x[183], loss, 1e-9);
    EXPECT_NEAR(x[183], c.inputTorque * c.inputTorque / (5.0 * c.capacity), 1e-9);
  }
}

TEST_F(HarlowTest, OutputTorqueAcceleratesTheOutputSideInertias) {
  InitialPass();
  SetRatio(0.0);
  for (int k = 1; k <= 10; ++k) x[k] = 0.0;
  x[18] = 0.0;
  x[198] = 10.0;
  x[12] = 0.0;
  x[199] = 3.066;
  x[333] = 0.02;  // inputInertia: a_in = 10 / 0.02 = 500
  x[324] = 0.05;  // the eleven others sum to 0.05 + 10 * 0.01 = 0.15
  x[182] = 4.0;
  Derivatives();
  Outputs();
  const double outputTorque = -0.15 * (500.0 + 4.0) / -4.798;
  EXPECT_NEAR(x[184], outputTorque, 1e-12);
  // Input power 0, output power 3.066 * outputTorque: the magnitude counts.
  EXPECT_NEAR(x[183], 3.066 * outputTorque, 1e-12);
  EXPECT_GT(x[183], 0.0);

  x[333] = kNaN;
  Derivatives();
  Outputs();
  EXPECT_TRUE(std::isnan(x[184]));
  EXPECT_TRUE(std::isnan(x[183]));
}

}  // namespace
}  // namespace harlow_test
