// The Harlow demo scenario, shared by the benchmark: a launch in 1st gear
// with input torque, then upshifts 1st -> 4th by handing clutch capacity
// from one clutch to the next while ratioCommand follows. Inputs are given
// as piecewise-linear functions of time, sampled at communication points.
#ifndef BENCH_HARLOW_SCENARIO_H
#define BENCH_HARLOW_SCENARIO_H

#include <algorithm>

#include "harlow_refs.h"

namespace scenario {

// Value references of the inputs (indices in x).
constexpr unsigned kCapacityRev = harlow::refs::capacityCommand_rev;
constexpr unsigned kCapacity1st = harlow::refs::capacityCommand_1st;  // + k - 1 for gear k
constexpr unsigned kLossInput3 = harlow::refs::lossMapInput3;
constexpr unsigned kLossInput2 = harlow::refs::lossMapInput2;
constexpr unsigned kRatioCommand = harlow::refs::ratioCommand;
constexpr unsigned kInputTorque = harlow::refs::inputTorque;
constexpr unsigned kOutputSpeed = harlow::refs::outputSpeed;

constexpr double kDuration = 10.0;
constexpr double kShiftTimes[3] = {2.5, 5.0, 7.5};  // 1->2, 2->3, 3->4
constexpr double kHandover = 0.3;                    // capacity ramp length
constexpr double kCapacity = 400.0;                  // N.m of an engaged clutch
constexpr double kRatios[4] = {5.354, 3.243, 2.252, 1.636};

inline double Ramp(double t, double t0, double len) {
  return std::clamp((t - t0) / len, 0.0, 1.0);
}

// Capacity command of forward gear k (1..4) at time t.
inline double Capacity(int k, double t) {
  double on = k == 1 ? 1.0 : Ramp(t, kShiftTimes[k - 2], kHandover);
  double off = k == 4 ? 0.0 : Ramp(t, kShiftTimes[k - 1], kHandover);
  return kCapacity * (on - off);
}

inline double RatioCommand(double t) {
  int gear = 1;
  for (double ts : kShiftTimes)
    if (t >= ts) ++gear;
  return kRatios[gear - 1];
}

inline double InputTorque(double t) { return 150.0 * Ramp(t, 0.0, 0.5); }
// The vehicle side: output shaft speed rising from rest.
inline double OutputSpeed(double t) { return 3.0 * t; }

}  // namespace scenario

#endif
