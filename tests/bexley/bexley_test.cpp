// Bexley entry points against values worked out by hand from the converter's
// equations: speed ratio nu = w_t / max(w_p, 0.001), pump torque
// T_p = -(30/pi)^2 K(nu) w_p^2, turbine share -mu(nu) T_p, lock-up clutch
// torque capacity * direction(slip), capacity lag with time constant 0.02 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/integrator.h"
#include "engine/latch.h"
#include "engine/sequences.h"
#include "models/bexley/bexley_tables.h"
#include "models/bexley/bexley_unit.h"
#include "tables/tables.h"

namespace {

using bexley::Unit;

constexpr double kPi = 3.14159265358979323846;
const double kRpm2 = (30.0 / kPi) * (30.0 / kPi);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Hand-written curves of the converter (independent of the table data file).
struct CurvePoint {
  double nu, k, mu;
};
const CurvePoint kCurves[] = {
    {-0.1, 3.8e-05, 1.81}, {0.0, 3.8e-05, 1.81},  {0.1, 3.9e-05, 1.72},  {0.2, 4e-05, 1.63},
    {0.3, 4.1e-05, 1.54},  {0.4, 4.2e-05, 1.45},  {0.5, 4.3e-05, 1.36},  {0.6, 4.4e-05, 1.27},
    {0.7, 4e-05, 1.18},    {0.8, 3.5e-05, 1.09},  {0.9, 3e-05, 1.0},     {1.0, 0.0, 1.0},
    {1.1, -5e-06, 1.0},    {1.2, -1e-05, 1.0},    {1.3, -1.2e-05, 1.0},  {1.4, -1.4e-05, 1.0},
    {1.5, -1.6e-05, 1.0},  {1.6, -1.8e-05, 1.0},  {1.7, -2e-05, 1.0},    {1.8, -2.2e-05, 1.0},
    {1.9, -2.4e-05, 1.0},  {2.0, -2.6e-05, 1.0},
};

class BexleyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ClearLatch();
    x.assign(Unit::nX, 12345.0);  // garbage outside what SetDefaults writes
    for (int k = 41; k < Unit::nX; ++k) x[k] = 0.0;
    engine::SetDefaults<Unit>(x.data(), nullptr);
    published = x;
    StartAtRest();
  }
  void TearDown() override { engine::ClearLatch(); }

  double* y() { return x.data() + 1; }
  double* d() { return x.data() + 34; }
  // Runs the initial pass so that the table IDs are the real ones.
  void InitialPass() { ASSERT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 41), 0); }
  void Derivatives() { Unit::ComputeDerivatives(29, x[0], y(), d()); }
  void Outputs() { Unit::ComputeOutputs(x[0], y(), d()); }
  // Pump speed wp, turbine speed wt, internal inertias moving with their
  // inputs so that neither spring nor damper carries torque.
  // The unit at rest, as the tests start it (the published start values are
  // a steady stall at 200 rad/s): pump speed, pump-side inertia and twist 0,
  // lock-up command 1 N.m.
  void StartAtRest() {
    x[2] = 0.0;
    x[4] = 0.0;
    x[22] = 1.0;
    x[23] = 0.0;
  }
  void Speeds(double wp, double wt) {
    x[23] = wp;
    x[24] = wt;
    x[4] = wp;
    x[5] = wt;
  }

  std::vector<double> x;
  std::vector<double> published;  // x as SetDefaults left it
};

// ---------------------------------------------------------------- layout

TEST_F(BexleyTest, StartValuesAreTheModelsDefaults) {
  struct Start {
    int vr;
    double v;
  };
  const Start starts[] = {
      {2, -0.001386073792227181}, {4, 200.0},     {10, -1e-18},  {11, -0.0},
      {14, 0.001},   {15, -3.8e-05}, {19, -0.0},  {23, 200.0},   {25, 8.0},
      {26, 9.0},     {27, 15.0},     {28, 1.0},   {29, 0.0},     {30, 1000.0},
      {31, 1000.0},  {32, 100000.0}, {33, 1000.0},
  };
  std::set<int> listed;
  for (const Start& s : starts) {
    EXPECT_TRUE(SameBits(published[s.vr], s.v)) << "x[" << s.vr << "] = " << published[s.vr];
    listed.insert(s.vr);
  }
  for (int k = 0; k <= 40; ++k) {
    if (listed.count(k) == 0) {
      EXPECT_TRUE(SameBits(published[k], 0.0)) << "x[" << k << "]";
    }
  }
  // Pre block and history are not touched by the defaults.
  for (int k = 41; k < Unit::nX; ++k) EXPECT_EQ(published[k], 0.0) << "x[" << k << "]";

  // The converter's start values agree with an evaluation at rest once the
  // table IDs are real: nu = 0, K(0) = 3.8e-05, limited pump speed 0.001.
  const std::vector<double> start = x;
  InitialPass();
  Derivatives();
  for (int k : {8, 9, 12, 13, 14, 15, 16}) EXPECT_EQ(x[k], start[k]) << "x[" << k << "]";
  EXPECT_NEAR(x[10], start[10], 1e-17);
  EXPECT_EQ(x[11], start[11]);
  Outputs();
  for (int k : {19, 20, 21}) EXPECT_EQ(x[k], start[k]) << "x[" << k << "]";
}

// The published start values are a steady stall at 200 rad/s with the lock-up
// clutch open: once the table IDs are real, every state but the two angles
// stands still (the pump-side spring carries the hydraulic torque to the last
// rounding of the division by k_p), the pump side carries
// T_p = -(30/pi)^2 K(0) 200^2 and the turbine side -mu(0) T_p.
TEST_F(BexleyTest, PublishedStartIsASteadyStall) {
  x = published;
  InitialPass();
  Derivatives();
  const double pump = -kRpm2 * 3.8e-05 * 200.0 * 200.0;
  EXPECT_NEAR(pump, -138.607, 1e-3);
  EXPECT_NEAR(x[16], pump, 1e-12);
  EXPECT_EQ(x[12], 0.0);  // speed ratio
  EXPECT_EQ(x[13], 0.0);  // no clutch torque
  for (int k : {34, 35, 36, 38}) EXPECT_EQ(x[k], 0.0) << "der x[" << k - 33 << "]";
  EXPECT_NEAR(x[37], 0.0, 1e-9);  // 100 * (T_p - k_p x2): rounding only
  EXPECT_EQ(x[39], 200.0);
  EXPECT_EQ(x[40], 0.0);
  Outputs();
  EXPECT_NEAR(x[20], pump, 1e-11);
  EXPECT_NEAR(x[21], -1.81 * pump, 1e-11);
  EXPECT_NEAR(x[19], 200.0 * -pump, 1e-8);  // all the pump power is dissipated
}

TEST_F(BexleyTest, VariableTableCoversEveryIndexOnceWithConsistentRoles) {
  const fmu::VarList vars = Unit::Variables();
  ASSERT_EQ(vars.count, 78);
  std::set<std::string> names;
  for (int k = 0; k < vars.count; ++k) {
    const fmu::VarInfo& v = vars.data[k];
    EXPECT_EQ(v.vr, static_cast<unsigned>(k)) << v.name;
    EXPECT_TRUE(names.insert(v.name).second) << "duplicate name " << v.name;
    const int vr = static_cast<int>(v.vr);
    if (vr >= 34 && vr <= 40) {
      EXPECT_EQ(v.derivativeOf, vr - 33) << v.name;
    } else {
      EXPECT_EQ(v.derivativeOf, -1) << v.name;
    }
    if (vr >= 19 && vr <= 21) {
      EXPECT_EQ(v.causality, fmu::Causality::Output) << v.name;
    }
    if (vr >= 22 && vr <= 24) {
      EXPECT_EQ(v.causality, fmu::Causality::Input) << v.name;
    }
    if (vr >= 30 && vr <= 33) {
      EXPECT_EQ(v.causality, fmu::Causality::Parameter) << v.name;
      EXPECT_EQ(v.variability, fmu::Variability::Fixed) << v.name;
    }
    if (vr >= 41 && vr <= 75) {
      EXPECT_EQ(v.initial, fmu::Initial::Calculated) << v.name;
    }
  }
  EXPECT_EQ(std::string(vars.data[76].name), "instanceReal");
  EXPECT_EQ(vars.data[76].start, 0.025);
  EXPECT_EQ(vars.data[77].type, fmu::VarType::String);
  EXPECT_STREQ(vars.data[77].startText, "DISABLED");
  // The table-ID variables carry the paths the termination messages name.
  EXPECT_STREQ(vars.data[25].name, "combiTable1D1.tableID");
  EXPECT_STREQ(vars.data[26].name, "combiTable1D2.tableID");
  EXPECT_STREQ(vars.data[27].name, "clutch2.combiTable1Ds1.tableID");
  const std::string guid = Unit::kGuid;
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
}

// ---------------------------------------------------------------- tables

TEST(BexleyTables, CurvesMatchTheirDefinitionAtEveryAbscissa) {
  using tables::EvalTable1D;
  const tables::TableStore& s = bexley::kTables;
  ASSERT_EQ(s.count, 3);
  for (const CurvePoint& p : kCurves) {
    EXPECT_NEAR(EvalTable1D(s, 1, 2, p.nu, 0), p.k, 1e-18) << "K at " << p.nu;
    EXPECT_NEAR(EvalTable1D(s, 2, 2, p.nu, 0), p.mu, 1e-14) << "mu at " << p.nu;
  }
  EXPECT_NEAR(EvalTable1D(s, 1, 2, 2.1, 0), -2.6e-05, 1e-18);
  const double clutch[][2] = {{-1.0, 1.0}, {-0.2, 1.0}, {0.0, 0.0}, {0.2, -1.0}, {1.0, -1.0}};
  for (const auto& p : clutch) EXPECT_NEAR(EvalTable1D(s, 3, 2, p[0], 0), p[1], 1e-15) << p[0];
}

TEST(BexleyTables, MidpointsAndFlatExtrapolatedEnds) {
  using tables::EvalTable1D;
  const tables::TableStore& s = bexley::kTables;
  struct Case {
    int64_t id;
    double u, expected, tol;
  };
  // Far out, t * y + (1 - t) * y with a large t rounds at the 1e-12 level.
  const Case cases[] = {
      {1, 0.25, 4.05e-05, 1e-18},  {1, 0.65, 4.2e-05, 1e-18},  {1, 0.95, 1.5e-05, 1e-18},
      {1, 1.05, -2.5e-06, 1e-18},  {1, 2.05, -2.6e-05, 1e-18}, {1, 7.0, -2.6e-05, 1e-18},
      {1, 1e4, -2.6e-05, 1e-15},   {1, -0.5, 3.8e-05, 1e-18},  {1, -1e4, 3.8e-05, 1e-15},
      {2, 0.05, 1.81 - 0.045, 1e-14}, {2, 0.45, 1.405, 1e-14}, {2, 0.85, 1.045, 1e-14},
      {2, 1.5, 1.0, 1e-14},        {2, 40.0, 1.0, 1e-14},      {2, -3.0, 1.81, 1e-14},
      {3, 0.1, -0.5, 1e-15},       {3, -0.05, 0.25, 1e-15},    {3, 0.6, -1.0, 1e-15},
      {3, 25.0, -1.0, 1e-15},      {3, -25.0, 1.0, 1e-15},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(EvalTable1D(s, c.id, 2, c.u, 0), c.expected, c.tol) << c.id << " at " << c.u;
  // No table beyond the three.
  EXPECT_TRUE(std::isnan(EvalTable1D(s, 4, 2, 0.5, 0)));
  EXPECT_TRUE(std::isnan(EvalTable1D(s, 0, 2, 0.5, 0)));
}

// ---------------------------------------------------------------- converter

TEST_F(BexleyTest, StallPumpTorqueAndHydraulicTurbineShare) {
  InitialPass();
  Speeds(100.0, 0.0);
  Derivatives();
  EXPECT_EQ(x[12], 0.0);
  EXPECT_EQ(x[14], 100.0);
  EXPECT_EQ(x[15], -3.8e-05);
  const double tp = -kRpm2 * 3.8e-05 * 100.0 * 100.0;  // about -34.65 N.m
  EXPECT_NEAR(x[16], tp, 1e-10);
  EXPECT_NEAR(x[16], -34.6518448, 1e-6);
  // No spring/damper torque: the pump-side inertia is accelerated by the
  // hydraulic torque and the clutch (capacity 0) alone.
  EXPECT_NEAR(d()[3], 100.0 * tp, 1e-8);
  Outputs();
  EXPECT_EQ(x[20], 0.0);
  EXPECT_NEAR(x[21], -1.81 * tp, 1e-10);
  EXPECT_NEAR(x[21], 62.72, 0.01);
  // Turbine at rest, pump side carries nothing: no port power.
  EXPECT_EQ(x[19], 0.0);
}

TEST_F(BexleyTest, StallWithInertiaAtRestLoadsThePumpCoupling) {
  InitialPass();
  x[23] = 100.0;  // pump input 100 rad/s, everything else at rest
  Derivatives();
  EXPECT_EQ(x[9], -100.0);
  EXPECT_EQ(x[8], 0.0);
  EXPECT_EQ(x[11], 0.0);  // x5 - x4: the two inertias do not slide
  EXPECT_EQ(x[13], 0.0);
  const double tp = -kRpm2 * 3.8e-05 * 1e4;
  EXPECT_NEAR(d()[3], 100.0 * (tp + 100.0 * 1000.0), 1e-6);
  EXPECT_EQ(d()[1], -100.0);  // twist rate of the pump-side spring
  EXPECT_EQ(d()[5], 100.0);
  Outputs();
  EXPECT_EQ(x[20], -100000.0);  // damper torque d_p * w_rel
  // Port power: -(w_t T_t + w_p T_p) = -(100 * -1e5) = 1e7 W.
  EXPECT_EQ(x[19], 1e7);
}

// Operating points across the curves: pump torque -(30/pi)^2 K w_p^2 and
// hydraulic turbine torque -mu * pump torque.
TEST_F(BexleyTest, OperatingPointsAcrossTheSpeedRatioRange) {
  struct Case {
    double wp, wt, nu, k, mu;
  };
  const Case cases[] = {
      {100.0, 0.0, 0.0, 3.8e-05, 1.81},        // stall
      {200.0, 50.0, 0.25, 4.05e-05, 1.585},    // converter range
      {100.0, 65.0, 0.65, 4.2e-05, 1.225},
      {100.0, 95.0, 0.95, 1.5e-05, 1.0},       // coupling range
      {100.0, 100.0, 1.0, 0.0, 1.0},           // coupling point
      {100.0, 105.0, 1.05, -2.5e-06, 1.0},     // overrun
      {100.0, 150.0, 1.5, -1.6e-05, 1.0},
      {100.0, 300.0, 3.0, -2.6e-05, 1.0},      // flat end above 2.1
      {100.0, -50.0, -0.5, 3.8e-05, 1.81},     // flat end below -0.1
  };
  InitialPass();
  for (const Case& c : cases) {
    Speeds(c.wp, c.wt);
    Derivatives();
    Outputs();
    const double tp = -kRpm2 * c.k * c.wp * c.wp;
    const double scale = kRpm2 * 4.4e-05 * c.wp * c.wp;
    EXPECT_NEAR(x[12], c.nu, 1e-14) << c.wt;
    EXPECT_NEAR(-x[15], c.k, 1e-18) << c.wt;
    EXPECT_NEAR(x[16], tp, 1e-12 * scale) << c.wt;
    EXPECT_NEAR(x[21], -c.mu * tp, 1e-12 * scale) << c.wt;
    EXPECT_EQ(x[20], 0.0) << c.wt;
    // With only the hydraulic turbine torque, the port power is |w_t mu T_p|.
    EXPECT_NEAR(x[19], std::fabs(c.wt * c.mu * tp), 1e-12 * scale * std::fabs(c.wt) + 1e-12)
        << c.wt;
  }
}

TEST_F(BexleyTest, PumpTorqueVanishesAtCouplingAndChangesSignInOverrun) {
  InitialPass();
  Speeds(100.0, 100.0);
  Derivatives();
  EXPECT_EQ(x[12], 1.0);
  EXPECT_EQ(x[16], 0.0);
  Outputs();
  EXPECT_EQ(x[21], 0.0);
  EXPECT_EQ(x[19], 0.0);

  Speeds(100.0, 90.0);  // below coupling: the pump torque opposes the pump
  Derivatives();
  EXPECT_LT(x[16], 0.0);
  Speeds(100.0, 120.0);  // overrun: it drives the pump
  Derivatives();
  EXPECT_GT(x[16], 0.0);
  EXPECT_NEAR(x[16], kRpm2 * 1e-05 * 1e4, 1e-10);
  Outputs();
  EXPECT_NEAR(x[21], -x[16], 1e-12);  // mu = 1 above nu = 0.9
}

TEST_F(BexleyTest, PumpSpeedAtOrBelowTheLimitUsesTheLimitInTheSpeedRatio) {
  InitialPass();
  struct Case {
    double wp, wt, limited, nu;
  };
  const Case cases[] = {
      {0.001, 0.0, 0.001, 0.0},          // exactly the limit is replaced too
      {0.0005, 0.002, 0.001, 2.0},
      {0.0, -0.0001, 0.001, -0.1},
      {-50.0, 10.0, 0.001, 10000.0},     // negative pump speed
      {0.002, 0.001, 0.002, 0.5},        // just above the limit: used as is
  };
  for (const Case& c : cases) {
    Speeds(c.wp, c.wt);
    Derivatives();
    EXPECT_EQ(x[14], c.limited) << c.wp;
    EXPECT_NEAR(x[12], c.nu, 1e-12 * std::fabs(c.nu)) << c.wp;
  }
  // Negative pump speed: the curve end (K = -2.6e-05) applies, and the
  // pump speed still enters squared.
  Speeds(-50.0, 10.0);
  Derivatives();
  EXPECT_NEAR(x[16], kRpm2 * 2.6e-05 * 2500.0, 1e-10);
}

// ---------------------------------------------------------------- lock-up clutch

TEST_F(BexleyTest, ClutchTorqueZonesActEqualAndOppositeOnTheInertias) {
  InitialPass();
  const double capacity = 50.0;
  struct Case {
    double slip, direction;
  };
  const Case cases[] = {
      {0.0, 0.0},   {0.1, -0.5},  {-0.1, 0.5}, {0.05, -0.25}, {0.2, -1.0},
      {-0.2, 1.0},  {0.5, -1.0},  {-3.0, 1.0}, {40.0, -1.0},
  };
  for (const Case& c : cases) {
    // Pump side at rest, turbine side and its input at the slip speed: no
    // spring/damper or hydraulic torque, only the clutch.
    x[3] = capacity;
    Speeds(0.0, c.slip);
    Derivatives();
    EXPECT_NEAR(x[11], c.slip, 1e-15) << c.slip;
    EXPECT_NEAR(x[10], c.direction, 1e-14) << c.slip;
    EXPECT_NEAR(x[13], capacity * c.direction, 1e-12) << c.slip;
    EXPECT_NEAR(d()[4], 100.0 * capacity * c.direction, 1e-10) << c.slip;
    EXPECT_NEAR(d()[3], -100.0 * capacity * c.direction, 1e-10) << c.slip;
  }
}

TEST_F(BexleyTest, ClutchCapacityFollowsTheCommandWithA20msLag) {
  InitialPass();
  struct Case {
    double capacity, command, rate;
  };
  const Case cases[] = {
      {0.0, 1.0, 50.0}, {1.0, 0.0, -50.0}, {300.0, 300.0, 0.0}, {-2.0, 2.0, 200.0},
  };
  for (const Case& c : cases) {
    x[3] = c.capacity;
    x[22] = c.command;
    Derivatives();
    EXPECT_DOUBLE_EQ(d()[2], c.rate) << c.capacity << " -> " << c.command;
  }
}

// Both speeds zero from the defaults: only the clutch capacity moves,
// c (1 - exp(-50 t)), and no port power appears.
TEST_F(BexleyTest, IntegrationFromRestOnlyRaisesTheClutchCapacity) {
  engine::InitializeModel<Unit>(x.data(), nullptr);
  ASSERT_EQ(engine::SimErrorLevel, 0) << engine::SimErrorMessage;
  double h = 0.001;
  for (double tout : {0.02, 0.1}) {
    ASSERT_EQ(engine::Integrate<Unit>(x.data(), nullptr, tout, 0.001, h), 1)
        << engine::SimErrorMessage;
    engine::UpdateOutputs<Unit>(x.data());
    EXPECT_NEAR(x[3], 1.0 - std::exp(-50.0 * tout), 1e-3) << tout;
    for (int k : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(x[k], 0.0) << "state x[" << k << "]";
    EXPECT_EQ(x[19], 0.0);
    EXPECT_EQ(x[20], 0.0);
    EXPECT_EQ(x[21], 0.0);
  }
  // Command 0: the capacity decays to e^-1 of its value after 0.02 s.
  x[22] = 0.0;
  const double c0 = x[3];
  const double t0 = x[0];
  ASSERT_EQ(engine::Integrate<Unit>(x.data(), nullptr, t0 + 0.02, 0.001, h), 1);
  EXPECT_NEAR(x[3], c0 * std::exp(-1.0), 1e-3);
}

// ---------------------------------------------------------------- initial pass

TEST_F(BexleyTest, InitialPassAssignsTableIdsOnceAndPassesTheTest) {
  x[25] = 2.5;  // set before initialization: overwritten by the pass
  x[27] = -7.0;
  const std::vector<double> before = x;
  EXPECT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 41), 0);
  EXPECT_EQ(x[25], 1.0);
  EXPECT_EQ(x[26], 2.0);
  EXPECT_EQ(x[27], 3.0);
  EXPECT_EQ(x[28], 0.0);
  EXPECT_EQ(x[29], 0.0);
  for (int k = 0; k < Unit::nX; ++k) {
    if (k < 25 || k > 28) {
      EXPECT_TRUE(SameBits(x[k], before[k])) << "x[" << k << "]";
    }
  }
  // A later pass keeps whatever IDs are there.
  x[26] = 1.0;
  EXPECT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 41), 0);
  EXPECT_EQ(x[26], 1.0);
  EXPECT_EQ(x[28], 0.0);
  // Other handler indices do nothing.
  x[25] = 2.5;
  for (int k : {0, 2, -1}) EXPECT_EQ(Unit::HandleEvent(k, 0.0, y(), x.data() + 41), 0);
  EXPECT_EQ(x[25], 2.5);
  EXPECT_EQ(x[29], 0.0);
}

TEST_F(BexleyTest, FailedIntegerTestsSetTheirCodesInOrder) {
  struct Case {
    double id1, id2, id3, code;
  };
  const double nan = kNaN;
  const Case cases[] = {
      {2.5, 2.0, 3.0, 2.0},   {1.0, 2.5, 3.0, 3.0},   {1.0, 2.0, 1.5, 1.0},
      {2.5, 2.5, 2.5, 2.0},   {1.0, 0.3, 0.7, 3.0},   {1.0, 2.0, nan, 1.0},
      {-0.5, 2.0, 3.0, 2.0},  {1.0, 1.0000001, 3.0, 3.0},
  };
  for (const Case& c : cases) {
    SetUp();
    x[28] = 0.0;  // initial pass already done: IDs are not reassigned
    x[25] = c.id1;
    x[26] = c.id2;
    x[27] = c.id3;
    EXPECT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 41), 1) << c.code;
    EXPECT_EQ(x[29], c.code);
    EXPECT_EQ(x[28], 0.0);
  }
  // Integer-valued IDs of any size pass, even ones no table has.
  SetUp();
  x[28] = 0.0;
  x[25] = -4.0;
  x[26] = 0.0;
  x[27] = 1e15;
  EXPECT_EQ(Unit::HandleEvent(1, 0.0, y(), x.data() + 41), 0);
  EXPECT_EQ(x[29], 0.0);
}

TEST_F(BexleyTest, TerminationMessagesNameTheFailingTableId) {
  const char* texts[] = {
      nullptr,
      "variable `Main.Kordane.at_ds_fmu1.bexley1.clutch2.combiTable1Ds1.tableID`(t) must be "
      "integer valued",
      "variable `Main.Kordane.at_ds_fmu1.bexley1.combiTable1D1.tableID`(t) must be integer valued",
      "variable `Main.Kordane.at_ds_fmu1.bexley1.combiTable1D2.tableID`(t) must be integer valued",
  };
  const double t = 0.25;
  for (int code = 1; code <= 3; ++code) {
    engine::ClearLatch();
    Unit::ReportTermination(t, y(), code);
    char expected[512];
    std::snprintf(expected, sizeof expected, "Simulation terminated at t=%20.16e: %s\n", t,
                  texts[code]);
    EXPECT_EQ(engine::SimErrorLevel, 2) << code;
    EXPECT_STREQ(engine::SimErrorMessage, expected) << code;
  }
  engine::ClearLatch();
  for (int code : {0, 4, -1}) Unit::ReportTermination(t, y(), code);
  EXPECT_EQ(engine::SimErrorLevel, 0);
  EXPECT_STREQ(engine::SimErrorMessage, "");
}

TEST_F(BexleyTest, InitializationWithAFailedIdTerminatesButStillEvaluates) {
  x[28] = 0.0;
  x[25] = 1.0;
  x[26] = 2.0;
  x[27] = 3.5;  // truncates to table 3, fails the integer test
  x[23] = 100.0;
  engine::InitializeModel<Unit>(x.data(), nullptr);
  EXPECT_EQ(x[29], 1.0);
  EXPECT_EQ(engine::SimErrorLevel, 2);
  EXPECT_NE(std::strstr(engine::SimErrorMessage, "clutch2.combiTable1Ds1.tableID`(t) must be "
                                                 "integer valued"),
            nullptr)
      << engine::SimErrorMessage;
  // Derivatives and outputs were evaluated after the report.
  EXPECT_NEAR(x[16], -kRpm2 * 3.8e-05 * 1e4, 1e-10);
  EXPECT_EQ(x[20], -100000.0);
}

// ---------------------------------------------------------------- undefined inputs

TEST_F(BexleyTest, NonFiniteTurbineSpeedFailsTheFirstDerivative) {
  InitialPass();
  for (double wt : {kNaN, kInf, -kInf}) {
    x[24] = wt;
    Derivatives();
    EXPECT_FALSE(std::isfinite(d()[0])) << wt;
  }
  x[24] = kNaN;
  engine::InitializeModel<Unit>(x.data(), nullptr);
  EXPECT_EQ(engine::SimErrorLevel, 1);
  EXPECT_NE(std::strstr(engine::SimErrorMessage, "index-1 and derivative evaluation failure"),
            nullptr);
}

TEST_F(BexleyTest, NaNPumpSpeedPropagatesButLeavesTheFirstDerivativeFinite) {
  InitialPass();
  x[23] = kNaN;
  x[24] = 10.0;
  Derivatives();
  EXPECT_EQ(x[14], 0.001);  // a NaN speed fails "> 0.001"
  EXPECT_NEAR(x[12], 10000.0, 1e-8);
  EXPECT_EQ(d()[0], 10.0);  // der x1 = w_t - x5
  EXPECT_TRUE(std::isnan(x[9]));
  EXPECT_TRUE(std::isnan(x[16]));
  EXPECT_TRUE(std::isnan(x[11]));
  EXPECT_TRUE(std::isnan(x[13]));
  for (int j : {1, 3, 4, 5}) EXPECT_TRUE(std::isnan(d()[j])) << "derivative " << j;
  EXPECT_EQ(d()[6], 10.0);
  Outputs();
  EXPECT_TRUE(std::isnan(x[20]));
  EXPECT_TRUE(std::isnan(x[21]));
  EXPECT_TRUE(std::isnan(x[19]));
}

TEST_F(BexleyTest, ParametersEnterOnlyTheirOwnTerms) {
  InitialPass();
  // Twists and relative speeds with hand-picked values; pump input at rest.
  x[1] = 0.01;   // turbine-side twist
  x[2] = 0.001;  // pump-side twist
  x[4] = -0.5;   // pump-side inertia: w_rel = -0.5
  x[5] = -2.0;   // turbine-side inertia with w_t = 0: w_rel = 2
  struct Case {
    double kt, dt, kp, dp;
  };
  const Case cases[] = {
      {1000.0, 1000.0, 100000.0, 1000.0},
      {0.0, 0.0, 0.0, 0.0},
      {-1000.0, 50.0, -3.0, -20.0},
  };
  for (const Case& c : cases) {
    x[30] = c.kt;
    x[31] = c.dt;
    x[32] = c.kp;
    x[33] = c.dp;
    Derivatives();
    Outputs();
    // Slip x5 - x4 = -1.5: direction +1, capacity 0, clutch torque 0.
    EXPECT_EQ(x[13], 0.0);
    const double pumpSide = 0.001 * c.kp + -0.5 * c.dp;
    const double turbineSide = 0.01 * c.kt + 2.0 * c.dt;
    EXPECT_NEAR(d()[3], 100.0 * (0.0 - pumpSide), 1e-9) << c.kp;
    EXPECT_NEAR(d()[4], 100.0 * turbineSide, 1e-9) << c.kt;
    EXPECT_NEAR(x[20], pumpSide, 1e-12);
    EXPECT_NEAR(x[21], -turbineSide, 1e-12);  // w_p = 0: no hydraulic torque
    EXPECT_EQ(x[19], 0.0);                    // both port speeds zero
  }
  // A NaN parameter reaches its terms but not the first derivative.
  x[32] = kNaN;
  Derivatives();
  Outputs();
  EXPECT_TRUE(std::isfinite(d()[0]));
  EXPECT_TRUE(std::isnan(d()[3]));
  EXPECT_TRUE(std::isfinite(d()[4]));
  EXPECT_TRUE(std::isnan(x[20]));
  EXPECT_TRUE(std::isfinite(x[21]));
}

TEST_F(BexleyTest, PortPowerIsTheMagnitudeOfTheNetPower) {
  InitialPass();
  // Hand-set block for ComputeOutputs: nu = 0.5 (mu = 1.36), pump torque -20.
  struct Case {
    double wp, wt, power;
  };
  // T_t = -(0.01*1000 + 2*1000 + 1.36*(-20)) = -1982.8;
  // T_p = 0.001*1e5 + (-0.5)*1000 = -400; E = -(w_t T_t + w_p T_p).
  const Case cases[] = {
      {100.0, 50.0, 139140.0}, {-100.0, -50.0, 139140.0}, {10.0, 0.0, 4000.0},
      {-10.0, 0.0, 4000.0},    {0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    x[12] = 0.5;
    x[16] = -20.0;
    x[1] = 0.01;
    x[8] = 2.0;
    x[2] = 0.001;
    x[9] = -0.5;
    x[23] = c.wp;
    x[24] = c.wt;
    Outputs();
    EXPECT_NEAR(x[20], -400.0, 1e-12);
    EXPECT_NEAR(x[21], -1982.8, 1e-9);
    EXPECT_NEAR(x[19], c.power, 1e-6) << c.wp << ", " << c.wt;
    EXPECT_GE(x[19], 0.0);
  }
}

// ---------------------------------------------------------------- blocks

TEST_F(BexleyTest, DerivativesOnACopyLeaveTheInstanceUntouched) {
  InitialPass();
  Speeds(120.0, 80.0);
  x[3] = 30.0;
  x[1] = 0.002;
  const std::vector<double> original = x;
  std::vector<double> copy(x.begin() + 1, x.begin() + 1 + Unit::nY);
  double dcopy[Unit::nS];
  Unit::ComputeDerivatives(29, 0.0, copy.data(), dcopy);
  for (int k = 0; k < Unit::nX; ++k) EXPECT_TRUE(SameBits(x[k], original[k])) << "x[" << k << "]";
  // The copy carries the evaluation: same results as on the instance itself.
  Derivatives();
  for (int j = 0; j < Unit::nS; ++j) EXPECT_TRUE(SameBits(dcopy[j], d()[j])) << j;
  for (int k = 8; k <= 16; ++k) EXPECT_TRUE(SameBits(copy[k - 1], x[k])) << "x[" << k << "]";
}

TEST_F(BexleyTest, EntryPointsWriteOnlyTheirOwnEntries) {
  InitialPass();
  Speeds(120.0, 80.0);
  x[4] = 119.0;
  x[3] = 30.0;
  std::vector<double> before = x;
  Derivatives();
  for (int k = 0; k < Unit::nX; ++k) {
    const bool own = (k >= 8 && k <= 16) || (k >= 34 && k <= 40);
    if (!own) {
      EXPECT_TRUE(SameBits(x[k], before[k])) << "ComputeDerivatives wrote x[" << k << "]";
    }
  }
  before = x;
  Outputs();
  for (int k = 0; k < Unit::nX; ++k) {
    if (k < 19 || k > 21) {
      EXPECT_TRUE(SameBits(x[k], before[k])) << "ComputeOutputs wrote x[" << k << "]";
    }
  }
}

// The estimator differentiates the pump-side relative speed into x[17] and
// the turbine-side one into x[18]; its history sits at x[70..75].
TEST_F(BexleyTest, RelativeSpeedEstimatesUseTheirOwnSignals) {
  x[4] = 3.0;   // x9 = 3
  x[24] = 5.0;  // x8 = 5
  engine::InitializeModel<Unit>(x.data(), nullptr);
  ASSERT_LE(engine::SimErrorLevel, 0);  // at most the warning about the start at speed
  EXPECT_EQ(x[17], 0.0);
  EXPECT_EQ(x[18], 0.0);
  const double initialHistory[] = {0.0, 3.0, 5.0, 0.0, 3.0, 5.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(x[70 + k], initialHistory[k]) << "x[" << 70 + k << "]";
  // First step: two-point differences.
  x[0] = 0.5;
  x[4] = 4.0;   // x9: 3 -> 4
  x[24] = 4.0;  // x8: 5 -> 4
  engine::RecomputeOutputs<Unit>(x.data());
  engine::UpdateOutputs<Unit>(x.data());
  EXPECT_DOUBLE_EQ(x[17], 2.0);
  EXPECT_DOUBLE_EQ(x[18], -2.0);
  // Second step: the parabola through the three samples. Samples of x9 at
  // 0, 0.5, 1.0 are 3, 4, 7: q(t) = 4t^2 + 3, q'(1) = 8; samples of x8 are
  // 5, 4, 5: q(t) = 4t^2 - 4t + 5, q'(1) = 4.
  x[0] = 1.0;
  x[4] = 7.0;
  x[24] = 5.0;
  engine::RecomputeOutputs<Unit>(x.data());
  engine::UpdateOutputs<Unit>(x.data());
  EXPECT_NEAR(x[17], 8.0, 1e-12);
  EXPECT_NEAR(x[18], 4.0, 1e-12);
}

}  // namespace
