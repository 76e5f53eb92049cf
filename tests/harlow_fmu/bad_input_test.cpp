// Malformed inputs, parameters and table IDs, before and after
// initialization: each simulates as the equations define or ends with the
// failure text and fmi2Error; never a crash, a hang or a read outside the
// instance (the suite runs under the sanitizers too), and every instance
// returns all its memory (checked when it goes out of scope).
#include <cstdint>

#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

constexpr double kStep = 1e-3;
const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

// The first crossing of x[17] (default command 1): 8.6e-6 at
// -0.01 ln(1 - 8.6e-6), inside the first solver step of the first step.
double FirstCrossing() { return LagCrossing(0.0, 1.0, 8.6e-6); }

// Time of a "[fmi2DoStep]: Simulation terminated at t=...: <text>" line, or
// NaN when the line has another form.
double TerminationTime(const std::string& line, const std::string& text) {
  double t = kNaN;
  if (std::sscanf(line.c_str(), "[fmi2DoStep]: Simulation terminated at t=%lf", &t) != 1)
    return kNaN;
  if (line != TerminatedText("fmi2DoStep", t, text.c_str())) return kNaN;
  return t;
}

// ---- before initialization --------------------------------------------------------

// Inputs are variables of the model: the event iteration of the
// initialization finds them undefined on entry.
TEST(BadInputBeforeInitialization, NonFiniteInputsFailTheInitialization) {
  for (fmi2ValueReference vr = 185; vr <= 199; ++vr) {
    for (double v : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(testing::Message() << "x[" << vr << "] = " << v);
      Harlow h;
      h.set(vr, v);
      EXPECT_EQ(h.initialize(), fmi2Error);
      EXPECT_EQ(h.lastError(),
                ErrorText("fmi2ExitInitializationMode", 0.0, "error running events"));
      EXPECT_TRUE(h.terminated());
    }
  }
}

// A non-finite table ID is caught on entry, before the initial pass could
// replace it; any finite value is replaced by the real ID.
TEST(BadInputBeforeInitialization, TableIds) {
  for (fmi2ValueReference vr : {200u, 205u, 209u, 210u, 309u}) {
    const double real = vr <= 209 ? 1.0 : 2.0 + (vr - 210);
    for (double v : {kNaN, kInf, -kInf, 2.5, -0.5, 1e300, 3e9}) {
      SCOPED_TRACE(testing::Message() << "x[" << vr << "] = " << v);
      Harlow h;
      h.setCommands(0.0);
      h.set(vr, v);
      if (std::isfinite(v)) {
        ASSERT_EQ(h.initialize(), fmi2OK);
        EXPECT_EQ(h.get(vr), real);
        EXPECT_EQ(h.step(0.0, kStep), fmi2OK);
      } else {
        EXPECT_EQ(h.initialize(), fmi2Error);
        EXPECT_EQ(h.lastError(),
                  ErrorText("fmi2ExitInitializationMode", 0.0, "error running events"));
      }
    }
  }
}

// Parameters are not variables of the iteration, so what happens depends on
// where the equations use them:
//  - a path ratio (or ratio_rev, also a divisor) that is not finite, and
//    ratio_rev = 0, make sliding speeds undefined at the first evaluation:
//    the initialization fails;
//  - inputInertia = 0 or not a number makes the input shaft acceleration
//    undefined: the derivative test passes (it looks at the first state
//    only), but the input speed's error estimate is undefined, so the first
//    step shrinks to nothing and fails;
//  - an output-side inertia that is not finite leaves the states alone but
//    makes the output torque (a variable) undefined: the first event
//    iteration, at the first crossing of x[17], fails;
//  - the rest is well defined: inputInertia infinite holds the input shaft,
//    an output-side inertia or a path ratio of 0 is an ordinary value.
TEST(BadInputBeforeInitialization, Parameters) {
  enum Outcome { kInitFails, kFirstStepFails, kFirstEventFails, kRuns };
  struct Case {
    fmi2ValueReference vr;
    double value;
    Outcome outcome;
  };
  std::vector<Case> cases;
  for (fmi2ValueReference vr : {324u, 325u, 326u, 327u, 328u, 329u, 330u, 331u, 332u, 334u, 335u}) {
    cases.push_back({vr, kNaN, kFirstEventFails});
    cases.push_back({vr, kInf, kFirstEventFails});
    cases.push_back({vr, 0.0, kRuns});
  }
  cases.push_back({kInputInertia, kNaN, kFirstStepFails});
  cases.push_back({kInputInertia, 0.0, kFirstStepFails});
  cases.push_back({kInputInertia, kInf, kRuns});
  for (fmi2ValueReference vr = 336; vr <= 344; ++vr) {
    cases.push_back({vr, kNaN, kInitFails});
    cases.push_back({vr, kInf, kInitFails});
    cases.push_back({vr, 0.0, kRuns});
  }
  cases.push_back({kRatioRev, kNaN, kInitFails});
  cases.push_back({kRatioRev, kInf, kInitFails});
  cases.push_back({kRatioRev, 0.0, kInitFails});

  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "x[" << k.vr << "] = " << k.value);
    Harlow h;
    h.set(kInputTorque, 5.0);
    h.set(k.vr, k.value);
    const fmi2Status init = h.initialize();
    if (k.outcome == kInitFails) {
      EXPECT_EQ(init, fmi2Error);
      EXPECT_EQ(h.lastError(),
                ErrorText("fmi2ExitInitializationMode", 0.0, "error running events"));
      continue;
    }
    ASSERT_EQ(init, fmi2OK);
    if (k.outcome == kFirstStepFails) {
      EXPECT_EQ(h.step(0.0, kStep), fmi2Error);
      EXPECT_TRUE(std::isfinite(TerminationTime(h.lastError(), "stepsize underflow in integrate")))
          << h.lastError();
      EXPECT_TRUE(h.terminated());
      continue;
    }
    if (k.outcome == kFirstEventFails) {
      EXPECT_FALSE(std::isfinite(h.get(kOutputTorque)));
      EXPECT_EQ(h.step(0.0, kStep), fmi2Error);
      EXPECT_NEAR(TerminationTime(h.lastError(), "event failure"), FirstCrossing(), 1e-12)
          << h.lastError();
      EXPECT_TRUE(h.terminated());
      continue;
    }
    for (int i = 0; i < 5; ++i) ASSERT_EQ(h.step(i * kStep, kStep), fmi2OK);
    EXPECT_TRUE(std::isfinite(h.get(kOutputTorque)));
    EXPECT_TRUE(std::isfinite(h.get(kPowerLoss)));
    if (k.vr == kInputInertia) {
      EXPECT_EQ(h.get(kInputSpeed), 0.0);
    }
  }
}

// ---- after initialization ------------------------------------------------------------

void RunToTwoMilliseconds(Harlow& h) {
  ASSERT_EQ(h.initialize(), fmi2OK);
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  ASSERT_EQ(h.step(kStep, kStep), fmi2OK);
}

// Every parameter is fixed once initialization is over: bad values are
// refused and the instance simulates on unchanged.
TEST(BadInputAfterInitialization, ParametersAreRefused) {
  Harlow h;
  RunToTwoMilliseconds(h);
  for (fmi2ValueReference vr = kFirstParameter; vr <= kRatioRev; ++vr) {
    for (double v : {kNaN, kInf, 0.0}) EXPECT_EQ(h.set(vr, v), fmi2Error) << vr;
  }
  EXPECT_EQ(h.get(kInputInertia), 0.01);
  EXPECT_EQ(h.get(kRatioRev), -4.798);
  EXPECT_EQ(h.step(2 * kStep, kStep), fmi2OK);
  EXPECT_TRUE(std::isfinite(h.get(kOutputTorque)));
}

// A capacity command enters the first derivative, which the integrator
// tests at the start of the step.
TEST(BadInputAfterInitialization, CapacityCommandOfTheFirstClutch) {
  for (double v : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(v);
    Harlow h;
    RunToTwoMilliseconds(h);
    h.set(CapacityCommand(1), v);
    h.master.clearLines();
    EXPECT_EQ(h.step(2 * kStep, kStep), fmi2Error);
    EXPECT_EQ(h.lastError(),
              TerminatedText("fmi2DoStep", 2 * kStep, "index-1 and derivative evaluation failure"));
  }
}

// An undefined ratio command stands on neither side of any threshold: the
// flags keep the gear state and the steps go on. An infinite one is on a
// definite side of every threshold, so the step starts an event iteration,
// which finds the undefined value on entry.
TEST(BadInputAfterInitialization, RatioCommand) {
  {
    Harlow h;
    RunToTwoMilliseconds(h);
    h.set(kRatioCommand, kNaN);
    for (int i = 2; i < 5; ++i) ASSERT_EQ(h.step(i * kStep, kStep), fmi2OK);
    EXPECT_EQ(h.gear(), 6);
    EXPECT_TRUE(std::isfinite(h.get(kOutputTorque)));
    h.set(kRatioCommand, 1.3);
    ASSERT_EQ(h.step(5 * kStep, kStep), fmi2OK);
    EXPECT_EQ(h.gear(), 5);
  }
  for (double v : {kInf, -kInf}) {
    SCOPED_TRACE(v);
    Harlow h;
    RunToTwoMilliseconds(h);
    h.set(kRatioCommand, v);
    EXPECT_EQ(h.step(2 * kStep, kStep), fmi2Error);
    EXPECT_EQ(h.lastError(), TerminatedText("fmi2DoStep", 2 * kStep, "event failure"));
  }
}

// Any other input, and any table ID, holding a bad value: the steps that
// run no event iteration carry the undefined values along (or the
// integrator gives up with one of its texts); the event iteration that the
// next threshold crossing starts finds an undefined variable, at entry or
// after its first evaluation, and the step fails with "event failure".
// Integer-valued IDs outside the store pass the integer test, so the
// termination code stays 0.
TEST(BadInputAfterInitialization, InputsAndTableIdsFailTheNextEventIteration) {
  struct Case {
    fmi2ValueReference vr;
    double value;
  };
  std::vector<Case> cases;
  for (fmi2ValueReference vr = 185; vr <= 199; ++vr) {
    if (vr == CapacityCommand(1) || vr == kRatioCommand) continue;
    for (double v : {kNaN, kInf, -kInf}) cases.push_back({vr, v});
  }
  for (fmi2ValueReference vr : {200u, 209u, 210u, 309u}) {
    for (double v : {kNaN, kInf, -kInf, 1e300, -1e300, 3e9, -7.0, 0.0, 102.0})
      cases.push_back({vr, v});
  }
  const char* integratorTexts[] = {"index-1 and derivative evaluation failure",
                                   "stepsize underflow in integrate",
                                   "too many steps in integrate"};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "x[" << k.vr << "] = " << k.value);
    Harlow h;
    RunToTwoMilliseconds(h);
    if (k.vr >= kFirstTableId) {
      h.force(k.vr, k.value);  // table IDs are the unit's own
    } else {
      ASSERT_EQ(h.set(k.vr, k.value), fmi2OK);
    }
    h.master.clearLines();
    bool failed = false;
    for (int i = 2; i < 4 && !failed; ++i) {
      if (h.step(i * kStep, kStep) == fmi2OK) continue;
      failed = true;
      bool known = false;
      for (const char* text : integratorTexts)
        known = known || std::isfinite(TerminationTime(h.lastError(), text));
      EXPECT_TRUE(known) << h.lastError();
    }
    if (failed) continue;
    EXPECT_EQ(h.get(kTermCode), 0.0);
    h.set(kRatioCommand, 1.3);
    EXPECT_EQ(h.step(4 * kStep, kStep), fmi2Error);
    EXPECT_EQ(h.lastError(), TerminatedText("fmi2DoStep", 4 * kStep, "event failure"));
    EXPECT_TRUE(h.terminated());
    EXPECT_EQ(h.get(kTermCode), 0.0);
  }
}

}  // namespace
}  // namespace harlow_fmu

namespace harlow_fmu {
namespace {

// An undefined value that reaches a state other than the first (whose
// derivative the engine tests directly) fails the very step that produced
// it: the error estimate of that state is undefined, so no trial step is
// accepted and the step size shrinks to nothing. The master is told at once
// instead of receiving undefined outputs with fmi2OK.
TEST(BadInputAfterInitialization, UndefinedStatesFailTheStepThatMadeThem) {
  const fmi2ValueReference inputs[] = {CapacityCommand(2), CapacityCommand(9), 196, 198, 199};
  for (fmi2ValueReference vr : inputs) {
    for (double v : {kNaN, kInf}) {
      SCOPED_TRACE(testing::Message() << "x[" << vr << "] = " << v);
      Harlow h;
      RunToTwoMilliseconds(h);
      ASSERT_EQ(h.set(vr, v), fmi2OK);
      EXPECT_EQ(h.step(2 * kStep, kStep), fmi2Error);
      EXPECT_TRUE(std::isfinite(TerminationTime(h.lastError(), "stepsize underflow in integrate")))
          << h.lastError();
      EXPECT_TRUE(h.terminated());
    }
  }
}

}  // namespace
}  // namespace harlow_fmu
