// Helpers for driving the Bexley torque converter through its exports:
// value references and the converter constants.
#ifndef TESTS_BEXLEY_FMU_BEXLEY_FMU_FIXTURE_H
#define TESTS_BEXLEY_FMU_BEXLEY_FMU_FIXTURE_H

#include <cmath>
#include <string>

#include "interface/unit_fixture.h"

namespace bexley_fmu {

using testing_fmu::Instance;

inline const char* kGuid = "{e7b0f144-4176-4053-a6f6-75c9ae5cded5}";

// Value references (indices into the real vector).
enum Vr : fmi2ValueReference {
  kTime = 0,
  kTwistT = 1,      // turbine-side spring twist
  kTwistP = 2,      // pump-side spring twist
  kCapacity = 3,    // lock-up clutch capacity (lagged command)
  kSpeedInP = 4,    // pump-side internal inertia speed
  kSpeedInT = 5,    // turbine-side internal inertia speed
  kAngleP = 6,
  kAngleT = 7,
  kRelT = 8,        // omega_t - x5
  kRelP = 9,        // x4 - omega_p
  kDirection = 10,  // clutch friction direction
  kSlip = 11,
  kRatio = 12,      // speed ratio nu
  kClutchTau = 13,
  kPumpLimited = 14,
  kNegK = 15,       // -K(nu)
  kPumpTau = 16,    // hydraulic pump torque
  kPower = 19,
  kOutPump = 20,
  kOutTurbine = 21,
  kCommand = 22,
  kOmegaP = 23,
  kOmegaT = 24,
  kIdCapacity = 25,
  kIdRatio = 26,
  kIdClutch = 27,
  kInitialPass = 28,
  kTermCode = 29,
  kStiffT = 30,
  kDampT = 31,
  kStiffP = 32,
  kDampP = 33,
  kDer1 = 34,  // der x[1]; der x[k] is at 33 + k
  kRecordingName = 77,
};

inline fmi2ValueReference Der(int state) { return static_cast<fmi2ValueReference>(33 + state); }

// Default parameters.
constexpr double kKt = 1000.0;
constexpr double kDt = 1000.0;
constexpr double kKp = 100000.0;
constexpr double kDp = 1000.0;

// (30/pi)^2: capacity factor per (rev/min)^2 to per (rad/s)^2.
inline double RpmSquared() {
  const double f = 30.0 / std::acos(-1.0);
  return f * f;
}

// Hydraulic pump torque for capacity factor k at pump speed wp.
inline double PumpTorque(double k, double wp) { return -RpmSquared() * k * wp * wp; }

// Relative comparison with an absolute floor for values near zero.
inline ::testing::AssertionResult Near(double actual, double expected, double rel,
                                       double abs = 1e-12) {
  const double tol = rel * std::fabs(expected) + abs;
  if (std::fabs(actual - expected) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual " << actual << " expected " << expected
                                       << " (tolerance " << tol << ")";
}

inline std::string Scratch(const std::string& name) {
  return std::string(FMU_SCRATCH_DIR) + "/" + name;
}

// Runs communication steps of length h from t0 until `until`; returns the
// status of the last step taken (stops at the first one that is not OK).
inline fmi2Status StepTo(Instance& in, double t0, double h, double until) {
  const int n = static_cast<int>(std::lround((until - t0) / h));
  for (int i = 0; i < n; ++i) {
    const fmi2Status s = in.api.DoStep(in.c, t0 + i * h, h, fmi2True);
    if (s != fmi2OK) return s;
  }
  return fmi2OK;
}

}  // namespace bexley_fmu

#endif
