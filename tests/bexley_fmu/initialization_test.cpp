// The initial pass with its table-ID test, and the guard that keeps the four
// parameters fixed once initialization is over.
#include "bexley_fmu/bexley_fmu_fixture.h"

namespace bexley_fmu {
namespace {

const harness::LogLine* OnlyErrorLine(const harness::Master& m) {
  const harness::LogLine* found = nullptr;
  int n = 0;
  for (const harness::LogLine& l : m.lines()) {
    if (l.category == "error") {
      found = &l;
      ++n;
    }
  }
  EXPECT_EQ(n, 1) << "error lines";
  return n == 1 ? found : nullptr;
}

std::string IdMessage(const char* path) {
  return std::string("variable `Main.Kordane.at_ds_fmu1.bexley1.") + path +
         ".tableID`(t) must be integer valued";
}

// Stall inputs, clutch open: T_pump = -(30/pi)^2 * 3.8e-5 * 100^2.
void StallInputs(Instance& in) {
  in.set(kCommand, 0.0);
  in.set(kOmegaP, 100.0);
  in.set(kOmegaT, 0.0);
}

TEST(Initialization, InitialPassReplacesTableIdsSetBeforehand) {
  Instance in("Bexley", kGuid);
  StallInputs(in);
  in.set(kIdCapacity, 2.5);  // would fail the integer test, but is overwritten
  in.set(kIdRatio, 7.0);     // no such table
  in.set(kIdClutch, -1.0);
  ASSERT_EQ(in.initialize(), fmi2OK);
  EXPECT_EQ(in.get(kIdCapacity), 1.0);
  EXPECT_EQ(in.get(kIdRatio), 2.0);
  EXPECT_EQ(in.get(kIdClutch), 3.0);
  EXPECT_EQ(in.get(kInitialPass), 0.0);
  EXPECT_EQ(in.get(kTermCode), 0.0);
  const double pump = PumpTorque(3.8e-5, 100.0);
  EXPECT_TRUE(Near(in.get(kPumpTau), pump, 1e-12));
  EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * pump, 1e-12));
  EXPECT_EQ(in.master.countCategory("error"), 0u);
}

// The master clears the initial-pass flag and writes the IDs itself, one or
// more of them not integer valued. The first failing ID in the order
// capacity factor, torque ratio, friction direction decides the code. The
// lookups truncate the IDs, so all three tables are still found and the
// derivatives and outputs are evaluated as usual at the start point.
TEST(Initialization, NonIntegerTableIdTerminatesButStillEvaluates) {
  struct Case {
    double ids[3];
    double start;
    const char* timeText;
    double code;
    const char* path;
  };
  const Case cases[] = {
      {{1.5, 2.0, 3.0}, 0.0, "0.0000000000000000e+00", 2.0, "combiTable1D1"},
      {{1.0, 2.5, 3.0}, 0.5, "5.0000000000000000e-01", 3.0, "combiTable1D2"},
      {{1.0, 2.0, 3.5}, 1.25, "1.2500000000000000e+00", 1.0, "clutch2.combiTable1Ds1"},
      {{1.0, 2.5, 3.25}, 0.0, "0.0000000000000000e+00", 3.0, "combiTable1D2"},
      {{1.5, 2.5, 3.5}, 0.0, "0.0000000000000000e+00", 2.0, "combiTable1D1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    StallInputs(in);
    in.set(kInitialPass, 0.0);
    in.set(kIdCapacity, k.ids[0]);
    in.set(kIdRatio, k.ids[1]);
    in.set(kIdClutch, k.ids[2]);
    in.setup(k.start);
    ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
    EXPECT_EQ(in.api.ExitInitializationMode(in.c), fmi2Error);

    const std::string latched =
        std::string("Simulation terminated at t=") + k.timeText + ": " + IdMessage(k.path) + "\n";
    const harness::LogLine* line = OnlyErrorLine(in.master);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text, "[fmi2ExitInitializationMode]: " + latched);
    EXPECT_EQ(line->status, fmi2Error);

    // The instance is terminated: the getters read the vector as left.
    EXPECT_EQ(in.get(kTermCode), k.code);
    EXPECT_EQ(in.last, fmi2OK);
    EXPECT_EQ(in.get(kInitialPass), 0.0);
    EXPECT_EQ(in.get(kIdCapacity), k.ids[0]);
    EXPECT_EQ(in.get(kTime), k.start);
    // Derivatives at the start point: x4 = 0, so x9 = -100.
    const double pump = PumpTorque(3.8e-5, 100.0);
    EXPECT_EQ(in.get(Der(1)), 0.0);
    EXPECT_EQ(in.get(Der(2)), -100.0);
    EXPECT_EQ(in.get(Der(3)), 0.0);
    EXPECT_TRUE(Near(in.get(Der(4)), 100.0 * (pump + 100.0 * kDp), 1e-12));
    EXPECT_EQ(in.get(Der(5)), 0.0);
    EXPECT_EQ(in.get(Der(6)), 100.0);
    // Outputs: only the pump-side damper and the hydraulic turbine share.
    EXPECT_EQ(in.get(kOutPump), -100.0 * kDp);
    EXPECT_TRUE(Near(in.get(kOutTurbine), -1.81 * pump, 1e-12));
    EXPECT_TRUE(Near(in.get(kPower), 100.0 * 100.0 * kDp, 1e-12));

    // The player gets the error record with the latched text.
    int len = 0;
    ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
    EXPECT_EQ(len, static_cast<int>(latched.size() / 8 + 2));
    std::vector<double> data(static_cast<std::size_t>(len), 0.0);
    ASSERT_EQ(in.api.GetVideoData(in.c, data.data()), fmi2OK);
    EXPECT_EQ(data[0], -1e10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[1])), latched);
  }
}

// A derivative failure after the failed ID test replaces the termination.
TEST(Initialization, DerivativeFailureOverridesTheTableIdTermination) {
  Instance in("Bexley", kGuid);
  in.set(kInitialPass, 0.0);
  in.set(kIdCapacity, 1.5);
  in.set(kIdRatio, 2.0);
  in.set(kIdClutch, 3.0);
  in.set(kOmegaT, std::nan(""));
  EXPECT_EQ(in.initialize(), fmi2Error);
  const harness::LogLine* line = OnlyErrorLine(in.master);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text,
            "[fmi2ExitInitializationMode]: Error at t=0.0000000000000000e+00: index-1 and "
            "derivative evaluation failure\n");
  EXPECT_EQ(in.get(kTermCode), 2.0);
}

// Each parameter: written freely before and during initialization (and the
// value written in initialization mode is the one the outputs use), refused
// afterwards with the state unchanged, and re-writing the same value is no
// change at all.
TEST(FixedParameters, WritableUntilInitializationEnds) {
  const Vr params[] = {kStiffT, kDampT, kStiffP, kDampP};
  const double defaults[] = {kKt, kDt, kKp, kDp};
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(params[p]);
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    // Preset states so that each output depends on all four parameters:
    // x20 = x2 k_p + x9 d_p, x21 = -(x1 k_t + x8 d_t) (no pump torque at
    // omega_p = 0).
    in.set(kTwistT, 1e-3);
    in.set(kTwistP, 2e-3);
    in.set(kSpeedInP, 0.5);   // x9 = 0.5
    in.set(kSpeedInT, -0.25); // x8 = 0.25
    double v[4] = {kKt, kDt, kKp, kDp};

    EXPECT_EQ(in.set(params[p], 2.0 * defaults[p]), fmi2OK);
    EXPECT_EQ(in.get(params[p]), 2.0 * defaults[p]);
    in.setup();
    ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
    EXPECT_EQ(in.set(params[p], 3.0 * defaults[p]), fmi2OK);
    v[p] = 3.0 * defaults[p];
    ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
    const double outPump = 2e-3 * v[2] + 0.5 * v[3];
    const double outTurbine = -(1e-3 * v[0] + 0.25 * v[1]);
    EXPECT_TRUE(Near(in.get(kOutPump), outPump, 1e-14));
    EXPECT_TRUE(Near(in.get(kOutTurbine), outTurbine, 1e-14));

    in.master.clearLines();
    EXPECT_EQ(in.set(params[p], 4.0 * defaults[p]), fmi2Error);
    ASSERT_EQ(in.master.lines().size(), 1u);
    const harness::LogLine& l = in.master.lines()[0];
    EXPECT_EQ(l.text, "fmi2SetReal: attempt to change fixed parameter after initialization.");
    EXPECT_EQ(l.category, "error");
    EXPECT_EQ(l.status, fmi2Error);
    EXPECT_FALSE(l.withEnvironment);
    EXPECT_EQ(in.get(params[p]), 3.0 * defaults[p]);
    EXPECT_TRUE(Near(in.get(kOutPump), outPump, 1e-14));

    in.master.clearLines();
    EXPECT_EQ(in.set(params[p], 3.0 * defaults[p]), fmi2OK);
    EXPECT_TRUE(in.master.lines().empty());
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    EXPECT_EQ(in.set(params[p], 5.0 * defaults[p]), fmi2Error);
    EXPECT_EQ(in.get(params[p]), 3.0 * defaults[p]);
  }
}

TEST(FixedParameters, OnlyTheParameterBlockIsGuarded) {
  Instance in("Bexley", kGuid);
  StartAtRest(in);
  ASSERT_EQ(in.initialize(), fmi2OK);
  // The termination code just below the block and der x1 just above it are
  // no parameters, but the call rules keep them from the master after
  // initialization (a start value, a calculated variable); an input is free.
  const double termCode = in.get(kTermCode);
  const double der1 = in.get(kDer1);
  EXPECT_EQ(in.set(kTermCode, 4.0), fmi2Error);
  EXPECT_EQ(in.set(kDer1, 1.0), fmi2Error);
  EXPECT_EQ(in.master.countCategory("error"), 2u);
  EXPECT_FALSE(in.master.hasLine(
      "fmi2SetReal: attempt to change fixed parameter after initialization."));
  EXPECT_EQ(in.get(kTermCode), termCode);
  EXPECT_EQ(in.get(kDer1), der1);
  in.master.clearLines();
  EXPECT_EQ(in.set(kOmegaP, 10.0), fmi2OK);
  EXPECT_EQ(in.master.countCategory("error"), 0u);

  // A refused entry ends a multi-value write: entries before it are
  // written, entries after it are not.
  const fmi2ValueReference vrs[] = {kOmegaT, kStiffP, kCommand};
  const double vals[] = {7.0, 3e5, 9.0};
  EXPECT_EQ(in.api.SetReal(in.c, vrs, 3, vals), fmi2Error);
  EXPECT_EQ(in.get(kOmegaT), 7.0);
  EXPECT_EQ(in.get(kStiffP), kKp);
  EXPECT_EQ(in.get(kCommand), 1.0);
}

}  // namespace
}  // namespace bexley_fmu
