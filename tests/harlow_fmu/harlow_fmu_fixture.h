// Helpers for driving the Harlow gear set through its exports: value
// references, the gear bands of the commanded ratio, the decoding of the
// gear-state flags, and the first-order lag of the third loss-map input in
// closed form.
#ifndef TESTS_HARLOW_FMU_HARLOW_FMU_FIXTURE_H
#define TESTS_HARLOW_FMU_HARLOW_FMU_FIXTURE_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/unit_fixture.h"
#include "models/harlow/harlow_variables.h"

namespace harlow_fmu {

using testing_fmu::Instance;

inline const char* kGuid = harlow::refs::kGuid;

// Value references (indices into the real vector).
enum Vr : fmi2ValueReference {
  kTime = harlow::refs::time,
  kInputAngle = harlow::refs::inputAngle,
  kInputSpeed = harlow::refs::inputSpeed,
  kOutputAngle = harlow::refs::outputAngle,
  kThirdInput = harlow::refs::transmissionLoss_input3Filtered,  // lag of x[195], time constant 0.01 s
  kLossTorque = harlow::refs::lossTorque,
  kNeutralFlag = harlow::refs::gear_neutral_selected,
  kPowerLoss = harlow::refs::powerLoss,
  kOutputTorque = harlow::refs::outputTorque,
  kCommandRev = harlow::refs::capacityCommand_rev,  // then clutch k = 1..9 at kCommandRev + k
  kThirdCommand = harlow::refs::lossMapInput3,  // lagged into x[17]
  kRatioCommand = harlow::refs::ratioCommand,
  kInputTorque = harlow::refs::inputTorque,
  kOutputSpeed = harlow::refs::outputSpeed,
  kFirstTableId = harlow::refs::clutch_1st_combiTable1Ds1_tableID,  // table j = 1..110 at 199 + j
  kLastTableId = harlow::refs::transmissionLoss_combiTable3D9_combiTable2D1_5_tableID,
  kInitialPass = harlow::refs::initialPass,
  kTermCode = harlow::refs::terminationCode,
  kRelation0 = harlow::refs::relationFlag_1,  // relation flag of indicator i is x[kRelation0 + i]
  kFirstParameter = harlow::refs::outputInertia_1,
  kInputInertia = harlow::refs::inputInertia,
  kRatioRev = harlow::refs::ratio_rev,
  kFirstDerivative = harlow::refs::der_clutch_1st_capacity,
  kInputAcceleration = harlow::refs::der_inputSpeed,
  kPre = harlow::refs::pre_clutch_1st_capacity - 1,  // pre value of x[k] is x[kPre + k]
};

inline fmi2ValueReference Capacity(int clutch) { return static_cast<fmi2ValueReference>(clutch); }
inline fmi2ValueReference CapacityCommand(int clutch) {
  return static_cast<fmi2ValueReference>(clutch == 10 ? kCommandRev : kCommandRev + clutch);
}
inline fmi2ValueReference PathRatio(int clutch) {
  return static_cast<fmi2ValueReference>(harlow::refs::ratio_1st - 1 + clutch);
}
inline fmi2ValueReference Pre(int k) { return static_cast<fmi2ValueReference>(kPre + k); }

// Event vector rows (integer value references row * 12 + indicator).
constexpr int kSideRow = 0;
constexpr int kMemoryRow = 12;
constexpr int kRisingOnlyRow = 24;
constexpr int kRelationIndexRow = 36;
constexpr int kPlainSignRow = 48;

// Gear states: 1..9 forward gears, 0 neutral, -1 reverse.
constexpr int kReverse = -1;
constexpr int kNeutral = 0;
constexpr int kNoGear = -100;  // flags not a single 1 among zeros

// Flag of each gear state among x[151..181].
inline fmi2ValueReference GearFlag(int gear) {
  if (gear == kNeutral) return harlow::refs::gear_neutral_selected;
  if (gear == kReverse) return harlow::refs::gear_rev_selected;
  if (gear == 9) return harlow::refs::gear_9th_selected;
  return static_cast<fmi2ValueReference>(harlow::refs::gear_1st_selected + 3 * (gear - 1));
}

// Thresholds of the ten ratio relations (indicators 1..10): relation i holds
// when ratioCommand is strictly above kThreshold[i].
constexpr double kThreshold[11] = {0.0 /* unused: indicator 0 */,
                                   -0.05,
                                   0.95,
                                   0.815,
                                   0.551,
                                   0.667,
                                   1.586,
                                   2.202,
                                   1.161,
                                   3.193,
                                   5.303};

// The gear band of a commanded ratio: reverse up to -0.05, neutral up to
// 0.551, then 9th, 8th, ... 1st, each band closed at its upper end.
inline int GearOfRatio(double r) {
  if (!(r > -0.05)) return kReverse;
  if (!(r > 0.551)) return kNeutral;
  if (!(r > 0.667)) return 9;
  if (!(r > 0.815)) return 8;
  if (!(r > 0.95)) return 7;
  if (!(r > 1.161)) return 6;
  if (!(r > 1.586)) return 5;
  if (!(r > 2.202)) return 4;
  if (!(r > 3.193)) return 3;
  if (!(r > 5.303)) return 2;
  return 1;
}

// Closed form of the third-input lag x' = 100 (u - x), x(0) = x0, and the
// time at which it passes the level L (NaN when it never does).
inline double LagValue(double x0, double u, double t) {
  return u + (x0 - u) * std::exp(-100.0 * t);
}
inline double LagCrossing(double x0, double u, double level) {
  const double q = (level - u) / (x0 - u);
  if (!(q > 0.0 && q < 1.0)) return std::nan("");
  return -0.01 * std::log(q);
}

// The terminate form of a latched engine text as the step reports it.
inline std::string TerminatedText(const char* fn, double t, const char* text) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "[%s]: Simulation terminated at t=%20.16e: %s\n", fn, t, text);
  return buf;
}
inline std::string ErrorText(const char* fn, double t, const char* text) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "[%s]: Error at t=%20.16e: %s\n", fn, t, text);
  return buf;
}

// One Harlow instance with its own recording master; the memory check of
// Instance runs when it goes out of scope.
class Harlow : public Instance {
 public:
  explicit Harlow(bool logging = false) : Instance("Harlow", kGuid, fmi2CoSimulation, logging) {}

  fmi2Status step(double t, double h) {
    last = api.DoStep(c, t, h, fmi2True);
    return last;
  }
  std::vector<double> range(fmi2ValueReference first, std::size_t n) {
    std::vector<fmi2ValueReference> vr(n);
    for (std::size_t i = 0; i < n; ++i) vr[i] = static_cast<fmi2ValueReference>(first + i);
    std::vector<double> v(n, std::nan(""));
    last = api.GetReal(c, vr.data(), n, v.data());
    return v;
  }
  fmi2Integer getInteger(fmi2ValueReference vr) {
    fmi2Integer v = -999;
    last = api.GetInteger(c, &vr, 1, &v);
    return v;
  }
  fmi2Status setInteger(fmi2ValueReference vr, fmi2Integer v) {
    last = api.SetInteger(c, &vr, 1, &v);
    return last;
  }
  // All ten capacity commands (the clutches start without capacity).
  void setCommands(double v) {
    for (int k = 1; k <= 10; ++k) set(CapacityCommand(k), v);
  }
  // The gear state the flags x[151..181] show, kNoGear unless exactly one
  // of the eleven flags is 1 and all others 0.
  int gear() {
    const std::vector<double> f = range(151, 31);
    int found = kNoGear;
    for (int g = kReverse; g <= 9; ++g) {
      const double v = f[GearFlag(g) - 151];
      if (v == 1.0) {
        if (found != kNoGear) return kNoGear;
        found = g;
      } else if (v != 0.0) {
        return kNoGear;
      }
    }
    return found;
  }
  bool terminated() {
    fmi2Boolean b = fmi2False;
    EXPECT_EQ(api.GetBooleanStatus(c, fmi2Terminated, &b), fmi2OK);
    return b == fmi2True;
  }
  // Text of the last line sent with category "error" (empty if none).
  std::string lastError() const {
    for (auto it = master.lines().rbegin(); it != master.lines().rend(); ++it)
      if (it->category == "error") return it->text;
    return "";
  }
};

// Relative comparison with an absolute floor for values near zero.
inline ::testing::AssertionResult Near(double actual, double expected, double rel,
                                       double abs = 0.0) {
  const double tol = rel * std::fabs(expected) + abs;
  if (std::fabs(actual - expected) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << actual << " expected " << expected << " (tolerance " << tol << ")";
}

}  // namespace harlow_fmu

#endif
