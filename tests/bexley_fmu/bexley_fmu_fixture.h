// Helpers for driving the Bexley torque converter through its exports:
// value references and the converter constants.
#ifndef TESTS_BEXLEY_FMU_BEXLEY_FMU_FIXTURE_H
#define TESTS_BEXLEY_FMU_BEXLEY_FMU_FIXTURE_H

#include <cmath>
#include <string>

#include "interface/unit_fixture.h"

namespace bexley_fmu {

using testing_fmu::Instance;

inline const char* kGuid = bexley::refs::kGuid;

// Value references (indices into the real vector).
enum Vr : fmi2ValueReference {
  kTime = bexley::refs::time,
  kTwistT = bexley::refs::turbineCoupling_phi_rel,  // turbine-side spring twist
  kTwistP = bexley::refs::pumpCoupling_phi_rel,  // pump-side spring twist
  kCapacity = bexley::refs::lockupClutch_capacity,  // lock-up clutch capacity (lagged command)
  kSpeedInP = bexley::refs::pumpInertia_w,  // pump-side internal inertia speed
  kSpeedInT = bexley::refs::turbineInertia_w,  // turbine-side internal inertia speed
  kAngleP = bexley::refs::pumpAngle,
  kAngleT = bexley::refs::turbineAngle,
  kRelT = bexley::refs::turbineCoupling_w_rel,  // omega_t - x5
  kRelP = bexley::refs::pumpCoupling_w_rel,  // x4 - omega_p
  kDirection = bexley::refs::lockupClutch_direction,  // clutch friction direction
  kSlip = bexley::refs::lockupClutch_w_slip,
  kRatio = bexley::refs::converter_speedRatio,  // speed ratio nu
  kClutchTau = bexley::refs::lockupClutch_tau,
  kPumpLimited = bexley::refs::converter_pumpSpeedLimited,
  kNegK = bexley::refs::converter_negCapacityFactor,  // -K(nu)
  kPumpTau = bexley::refs::converter_pumpTorque,  // hydraulic pump torque
  kPower = bexley::refs::powerLoss,
  kOutPump = bexley::refs::pumpTorque,
  kOutTurbine = bexley::refs::turbineTorque,
  kCommand = bexley::refs::lockupCommand,
  kOmegaP = bexley::refs::pumpSpeed,
  kOmegaT = bexley::refs::turbineSpeed,
  kIdCapacity = bexley::refs::combiTable1D1_tableID,
  kIdRatio = bexley::refs::combiTable1D2_tableID,
  kIdClutch = bexley::refs::clutch2_combiTable1Ds1_tableID,
  kInitialPass = bexley::refs::initialPass,
  kTermCode = bexley::refs::terminationCode,
  kStiffT = bexley::refs::turbineCoupling_c,
  kDampT = bexley::refs::turbineCoupling_d,
  kStiffP = bexley::refs::pumpCoupling_c,
  kDampP = bexley::refs::pumpCoupling_d,
  kDer1 = bexley::refs::der_turbineCoupling_phi_rel,  // der x[k] is at kDer1 - 1 + k
  kRecordingName = bexley::refs::recordingFileName,
};

// Puts the unit at rest before initialization, as most tests start it (the
// published start values are a steady stall at 200 rad/s instead): both
// imposed speeds and both internal inertias at 0 rad/s, both springs
// relaxed, the clutch capacity 0 and the lock-up command 1 N.m.
inline void StartAtRest(Instance& in) {
  for (fmi2ValueReference vr : {kOmegaP, kOmegaT, kSpeedInP, kSpeedInT, kTwistP, kTwistT,
                                kCapacity})
    in.set(vr, 0.0);
  in.set(kCommand, 1.0);
}

inline fmi2ValueReference Der(int state) {
  return static_cast<fmi2ValueReference>(kDer1 - 1 + state);
}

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
