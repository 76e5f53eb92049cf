// Accuracy of the sampled outputs at each unit's default tolerance, checked
// through the exported interface against values derived from the model's
// equations, at communication steps from 0.1 ms to 0.25 s:
//
// - Harlow, one engaged path (neutral: no loss term), capacity C = 400 N.m,
//   input torque T = 100 N.m, output speed 20 rad/s. At steady state the
//   input shaft does not accelerate, so the clutch carries T_k = T; it does
//   so at the sliding speed u = -T / (5 C) = -0.05 rad/s inside the linear
//   zone of its characteristic, the output shaft receives r_k T, and the
//   clutch dissipates |T_k u| = 5 W, at most |T_k| 0.2 rad/s.
// - Bexley with the lock-up clutch open: at steady state the pump-side
//   spring and damper carry the hydraulic pump torque
//   -(30/pi)^2 K(nu) w_p^2, the turbine-side ones carry nothing, so the
//   turbine-side torque is mu(nu) times the pump torque's magnitude.
// - Tilsen: the lag s' = 100 (u1 - s), from s = 0 with u1 = 1 and a step of
//   u1 to 3 at 0.5 s, in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness/master.h"
#include "models/bexley/bexley_variables.h"
#include "models/harlow/harlow_variables.h"
#include "models/tilsen/tilsen_variables.h"

namespace {

constexpr double kPi = 3.141592653589793;

constexpr double kSteps[] = {1e-4, 1e-3, 1e-2, 0.25};

template <class Layout>
fmi2ValueReference Vr(const char* name) {
  const fmu::VarList vars = Layout::Variables();
  for (int k = 0; k < vars.count; ++k)
    if (vars.data[k].type == fmu::VarType::Real && std::string(name) == vars.data[k].name)
      return vars.data[k].vr;
  ADD_FAILURE() << "no variable " << name;
  return 0;
}

// Mean, smallest and largest of the samples taken.
struct Samples {
  double sum = 0.0, lo = INFINITY, hi = -INFINITY;
  int n = 0;
  void add(double v) {
    sum += v;
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
    ++n;
  }
  double mean() const { return sum / n; }
  double spread() const { return hi - lo; }
};

// One instance of a unit at its default tolerance (none defined by the
// master), driven with constant inputs in communication steps of h.
template <class Layout>
class Driven {
 public:
  explicit Driven(const std::vector<std::pair<const char*, double>>& inputs)
      : api_(harness::LoadUnit(Layout::kModelIdentifier)) {
    c_ = api_.Instantiate("accuracy", fmi2CoSimulation, Layout::kGuid, "", master_.callbacks(),
                          fmi2False, fmi2False);
    EXPECT_NE(c_, nullptr);
    EXPECT_EQ(api_.SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    for (const auto& [name, v] : inputs) set(Vr<Layout>(name), v);
    EXPECT_EQ(api_.EnterInitializationMode(c_), fmi2OK);
    EXPECT_EQ(api_.ExitInitializationMode(c_), fmi2OK);
  }
  ~Driven() { api_.FreeInstance(c_); }
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;

  bool step(double t, double h) { return api_.DoStep(c_, t, h, fmi2True) == fmi2OK; }
  double get(fmi2ValueReference vr) {
    double v = NAN;
    api_.GetReal(c_, &vr, 1, &v);
    return v;
  }
  void set(fmi2ValueReference vr, double v) { EXPECT_EQ(api_.SetReal(c_, &vr, 1, &v), fmi2OK); }

 private:
  harness::Master master_;
  const harness::Api& api_;
  fmi2Component c_ = nullptr;
};

// Steps of h to 1 s; sample() after every step that ends after 0.5 s (the
// last half second, every sample of which lies beyond the start transient,
// including the output-derivative estimate's three points).
template <class Layout, class Sample>
bool LastHalfSecond(Driven<Layout>& run, double h, Sample sample) {
  const long n = std::lround(1.0 / h);
  for (long i = 0; i < n; ++i) {
    if (!run.step(i * h, h)) return false;
    if ((i + 1) * h > 0.5 + 1e-9) sample();
  }
  return true;
}

struct EngagedPath {
  const char* clutch;   // clutch_<name>
  const char* command;  // its capacity command
  double ratio;         // r_k
};

TEST(Accuracy, HarlowEngagedPathCarriesTheInputTorque) {
  const EngagedPath paths[] = {{"clutch_1st", "capacityCommand_1st", 5.354},
                               {"clutch_5th", "capacityCommand_5th", 1.211},
                               {"clutch_rev", "capacityCommand_rev", -4.798}};
  using L = harlow::Layout;
  const char* commands[] = {"capacityCommand_rev", "capacityCommand_1st", "capacityCommand_2nd",
                            "capacityCommand_3rd", "capacityCommand_4th", "capacityCommand_5th",
                            "capacityCommand_6th", "capacityCommand_7th", "capacityCommand_8th",
                            "capacityCommand_9th"};
  constexpr double kTorque = 100.0;
  for (const EngagedPath& p : paths) {
    for (double h : kSteps) {
      SCOPED_TRACE(testing::Message() << p.clutch << ", communication step " << h << " s");
      std::vector<std::pair<const char*, double>> in;
      for (const char* cmd : commands) in.emplace_back(cmd, std::string(cmd) == p.command ? 400.0 : 0.0);
      in.emplace_back("ratioCommand", 0.0);  // neutral: no loss term
      in.emplace_back("inputTorque", kTorque);
      in.emplace_back("outputSpeed", 20.0);
      Driven<L> run(in);
      const fmi2ValueReference cap = Vr<L>((std::string(p.clutch) + ".capacity").c_str());
      const fmi2ValueReference chr = Vr<L>((std::string(p.clutch) + ".characteristic").c_str());
      const fmi2ValueReference out = Vr<L>("outputTorque"), loss = Vr<L>("powerLoss");
      Samples tk, torque, power;
      ASSERT_TRUE(LastHalfSecond(run, h, [&] {
        tk.add(run.get(cap) * run.get(chr));
        torque.add(run.get(out));
        power.add(run.get(loss));
      }));
      const double expected = p.ratio * kTorque;
      EXPECT_NEAR(tk.mean(), kTorque, 0.01 * kTorque);
      EXPECT_NEAR(torque.mean(), expected, 0.01 * std::fabs(expected));
      EXPECT_LE(torque.spread(), 0.02 * std::fabs(expected));
      EXPECT_LE(power.hi, std::fabs(tk.mean()) * 0.2 + 1.0);
      EXPECT_GE(power.lo, 0.0);
    }
  }
}

struct ConverterPoint {
  const char* what;
  double turbineSpeed;  // with the pump at 100 rad/s
  double K;             // capacity factor at nu (table 1)
  double mu;            // torque ratio at nu (table 2)
};

TEST(Accuracy, BexleyOpenClutchCarriesTheHydraulicTorques) {
  using L = bexley::Layout;
  const ConverterPoint points[] = {{"stall", 0.0, 3.8e-5, 1.81}, {"nu = 0.8", 80.0, 3.5e-5, 1.09}};
  constexpr double kPumpSpeed = 100.0;
  const double rpm = 30.0 / kPi;
  for (const ConverterPoint& p : points) {
    for (double h : kSteps) {
      SCOPED_TRACE(testing::Message() << p.what << ", communication step " << h << " s");
      Driven<L> run({{"lockupCommand", 0.0}, {"pumpSpeed", kPumpSpeed}, {"turbineSpeed", p.turbineSpeed}});
      const fmi2ValueReference pumpVr = Vr<L>("pumpTorque"), turbineVr = Vr<L>("turbineTorque");
      Samples pump, turbine;
      ASSERT_TRUE(LastHalfSecond(run, h, [&] {
        pump.add(run.get(pumpVr));
        turbine.add(run.get(turbineVr));
      }));
      const double hydraulic = -rpm * rpm * p.K * kPumpSpeed * kPumpSpeed;
      const double turbineExpected = p.mu * std::fabs(hydraulic);
      EXPECT_NEAR(pump.mean(), hydraulic, 0.01 * std::fabs(hydraulic));
      EXPECT_NEAR(turbine.mean(), turbineExpected, 0.01 * turbineExpected);
      EXPECT_LE(pump.spread(), 0.01 * std::fabs(hydraulic));
      EXPECT_LE(turbine.spread(), 0.01 * turbineExpected);
    }
  }
}

TEST(Accuracy, TilsenFollowsTheClosedFormLag) {
  using L = tilsen::Layout;
  const double tStep = 0.5;
  auto lag = [&](double t) {
    const double s1 = 1.0 - std::exp(-100.0 * std::fmin(t, tStep));
    return t <= tStep ? s1 : 3.0 - (3.0 - s1) * std::exp(-100.0 * (t - tStep));
  };
  for (double h : kSteps) {
    SCOPED_TRACE(testing::Message() << "communication step " << h << " s");
    Driven<L> run({{"u1", 1.0}, {"u2", 1.0}});
    const fmi2ValueReference u1 = Vr<L>("u1"), s = Vr<L>("lag");
    const long n = std::lround(1.0 / h);
    double worst = 0.0;
    for (long i = 0; i < n; ++i) {
      if (i * h >= tStep - 1e-12) run.set(u1, 3.0);
      ASSERT_TRUE(run.step(i * h, h));
      worst = std::fmax(worst, std::fabs(run.get(s) - lag((i + 1) * h)));
    }
    EXPECT_LE(worst, 1e-6);
  }
}

}  // namespace
