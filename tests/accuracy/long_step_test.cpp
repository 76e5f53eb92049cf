// Communication steps of any length: the demo scenarios (their inputs
// sampled at the master's points) run in steps of 0.25 s, 1 s and 10 s, and
// one long step from an engaged, stiff operating point ends where the same
// interval integrated without any step limit ends, bit for bit, at the
// steady state the equations give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fmi/fmu_layer.h"
#include "harness/master.h"
#include "bench/scenario_file.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"

namespace {

constexpr double kPi = 3.141592653589793;

constexpr double kLongSteps[] = {0.25, 1.0, 10.0};

// The same unit integrated without the limit on steps per call.
template <class U>
struct Unlimited : U {
  static constexpr bool kUnlimitedSteps = true;
};

template <class U>
unsigned Vr(const char* name) {
  return scenario_file::ValueReference(U::Variables(), name);
}

// One instance through the interface layer, at the unit's default tolerance.
template <class U>
class Instance {
 public:
  Instance() {
    c_ = static_cast<fmu::ModelInstance*>(
        fmu::Instantiate<U>("long", fmi2CoSimulation, U::kGuid, master_.callbacks(), 0));
    EXPECT_NE(c_, nullptr);
  }
  ~Instance() { fmu::FreeInstance<U>(c_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool start(const scenario_file::Scenario& s) {
    bool ok = fmu::SetupExperiment<U>(c_, fmi2False, 0.0, s.startTime, fmi2False, 0.0) == fmi2OK;
    for (const auto& [vr, v] : s.starts) ok = ok && fmu::SetReal<U>(c_, &vr, 1, &v) == fmi2OK;
    inputs(s, s.startTime);
    return ok && fmu::EnterInitializationMode<U>(c_) == fmi2OK &&
           fmu::ExitInitializationMode<U>(c_) == fmi2OK;
  }
  void inputs(const scenario_file::Scenario& s, double t) {
    for (const auto& in : s.inputs) {
      const double v = in.At(t);
      fmu::SetReal<U>(c_, &in.vr, 1, &v);
    }
  }
  fmi2Status step(double t, double h) { return fmu::DoStep<U>(c_, t, h, fmi2True); }
  double get(unsigned vr) {
    double v = NAN;
    fmu::GetReal<U>(c_, &vr, 1, &v);
    return v;
  }
  std::vector<double> all() {
    std::vector<double> x(U::nX);
    for (unsigned k = 0; k < U::nX; ++k) x[k] = get(k);
    return x;
  }
  std::string lastError() const {
    for (auto it = master_.lines().rbegin(); it != master_.lines().rend(); ++it)
      if (it->category == "error") return it->text;
    return "";
  }

 private:
  harness::Master master_;
  fmu::ModelInstance* c_ = nullptr;
};

scenario_file::Scenario Demo(const char* name, const fmu::VarList& vars) {
  return scenario_file::Load(FMU_SCENARIO_DIR, name, vars);
}

// The whole demo in communication steps of h (at least one step), the
// inputs sampled at each communication point.
template <class U>
void RunsInSteps(const char* demo) {
  const scenario_file::Scenario s = Demo(demo, U::Variables());
  for (double h : kLongSteps) {
    SCOPED_TRACE(testing::Message() << demo << " in steps of " << h << " s");
    Instance<U> in;
    ASSERT_TRUE(in.start(s));
    const long n = std::max(1L, std::lround((s.stopTime - s.startTime) / h));
    for (long i = 0; i < n; ++i) {
      const double t = s.startTime + i * h;
      in.inputs(s, t);
      ASSERT_EQ(in.step(t, h), fmi2OK) << "at t = " << t << ": " << in.lastError();
    }
    EXPECT_EQ(in.get(0), s.startTime + n * h);
  }
}

TEST(LongSteps, HarlowDemoRunsInLongSteps) { RunsInSteps<harlow::Unit>("harlow_upshifts"); }
TEST(LongSteps, BexleyDemoRunsInLongSteps) { RunsInSteps<bexley::Unit>("bexley_runup"); }

// Runs the demo in its own steps to t0, then one step of h with the inputs
// held at their values at t0; returns the whole real vector after it.
template <class U>
std::vector<double> LongStepFrom(const scenario_file::Scenario& s, double t0, double h) {
  Instance<U> in;
  EXPECT_TRUE(in.start(s));
  const long n = std::lround((t0 - s.startTime) / s.step);
  for (long i = 0; i < n; ++i) {
    const double t = s.startTime + i * s.step;
    in.inputs(s, t);
    EXPECT_EQ(in.step(t, s.step), fmi2OK);
  }
  const double t = s.startTime + n * s.step;
  in.inputs(s, t);
  EXPECT_EQ(in.step(t, h), fmi2OK) << in.lastError();
  return in.all();
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// For each long step h: the real vector after one step of h from t0 of the
// demo, checked to equal the integration without a step limit; check(x)
// then tests the physics.
template <class U, class Check>
void EachLongStep(const char* demo, double t0, Check check) {
  const scenario_file::Scenario s = Demo(demo, U::Variables());
  for (double h : kLongSteps) {
    SCOPED_TRACE(testing::Message() << "one step of " << h << " s from " << t0 << " s");
    const std::vector<double> x = LongStepFrom<U>(s, t0, h);
    EXPECT_TRUE(SameBits(x, LongStepFrom<Unlimited<U>>(s, t0, h)));
    check(x);
  }
}

// Harlow at 1 s of its demo: 1st engaged (400 N.m), 150 N.m input torque,
// output shaft at 3 rad/s, 1st-gear loss maps on. At steady state the
// clutch carries the driving torque (input torque plus loss torque) at a
// sliding speed inside its linear zone, and the output shaft receives r_1
// times it.
TEST(LongSteps, HarlowLongStepEqualsTheUnlimitedIntegration) {
  using U = harlow::Unit;
  EachLongStep<U>("harlow_upshifts", 1.0, [](const std::vector<double>& x) {
    const double r1 = 5.354;
    const double omegaOut = x[Vr<U>("outputSpeed")];
    const double driving = x[Vr<U>("inputTorque")] + x[Vr<U>("lossTorque")];
    const double t1 = x[Vr<U>("clutch_1st.capacity")] * x[Vr<U>("clutch_1st.characteristic")];
    EXPECT_NEAR(x[Vr<U>("inputSpeed")], r1 * omegaOut, 0.2);
    EXPECT_NEAR(t1, driving, 0.01 * std::fabs(driving));
    EXPECT_NEAR(x[Vr<U>("outputTorque")], r1 * driving, 0.01 * std::fabs(r1 * driving));
  });
}

// Bexley at 1 s of its run-up: pump at 200 rad/s, turbine held (stall),
// lock-up open: the pump side carries the hydraulic torque
// -(30/pi)^2 K(0) w_p^2, the turbine side mu(0) times its magnitude.
TEST(LongSteps, BexleyLongStepEqualsTheUnlimitedIntegration) {
  using U = bexley::Unit;
  EachLongStep<U>("bexley_runup", 1.0, [](const std::vector<double>& x) {
    const double wp = x[Vr<U>("pumpSpeed")];
    ASSERT_EQ(wp, 200.0);
    ASSERT_EQ(x[Vr<U>("turbineSpeed")], 0.0);
    const double rpm = 30.0 / kPi;
    const double hydraulic = -rpm * rpm * 3.8e-5 * wp * wp;
    EXPECT_NEAR(x[Vr<U>("pumpTorque")], hydraulic, 0.01 * std::fabs(hydraulic));
    EXPECT_NEAR(x[Vr<U>("turbineTorque")], 1.81 * std::fabs(hydraulic),
                0.01 * 1.81 * std::fabs(hydraulic));
  });
}

}  // namespace
