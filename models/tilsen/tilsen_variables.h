// Tilsen: variable layout, dimensions and identity. The one table below is
// the source of the start values (SetDefaults) and of modelDescription.xml.
#ifndef MODELS_TILSEN_TILSEN_VARIABLES_H
#define MODELS_TILSEN_TILSEN_VARIABLES_H

#include <array>

#include "runtime/engine/variables.h"

namespace tilsen {

using fmu::Causality;
using fmu::Initial;
using fmu::VarInfo;
using fmu::VarType;
using fmu::Variability;

inline constexpr VarInfo kVariables[] = {
    {VarType::Real, 0, "time", Causality::Independent, Variability::Continuous, Initial::Unset, 0.0,
     nullptr, "Simulation time", "s", -1},
    {VarType::Real, 1, "lag", Causality::Local, Variability::Continuous, Initial::Exact, 0.0, nullptr,
     "Lagged first input (state, time constant 0.01 s); start it at u1 for a steady start", nullptr, -1},
    {VarType::Real, 2, "y", Causality::Output, Variability::Continuous, Initial::Calculated, 0.0,
     nullptr, "Output: lagged u1 times u2", nullptr, -1},
    {VarType::Real, 3, "u1", Causality::Input, Variability::Continuous, Initial::Unset, 1.0, nullptr,
     "Input that is lagged", nullptr, -1},
    {VarType::Real, 4, "u2", Causality::Input, Variability::Continuous, Initial::Unset, 1.0, nullptr,
     "Factor applied to the lagged input", nullptr, -1},
    {VarType::Real, 5, "der(lag)", Causality::Local, Variability::Continuous, Initial::Calculated, 0.0,
     nullptr, "Time derivative of the lag state", "1/s", 1},
    {VarType::Real, 6, "pre[1]", Causality::Local, Variability::Discrete, Initial::Exact, 0.0,
     nullptr, "Reserved pre-value entry (unused by the equations)", nullptr, -1},
    {VarType::Real, 7, "pre[2]", Causality::Local, Variability::Discrete, Initial::Exact, 0.0,
     nullptr, "Reserved pre-value entry (unused by the equations)", nullptr, -1},
    {VarType::Real, 8, "pre[3]", Causality::Local, Variability::Discrete, Initial::Exact, 0.0,
     nullptr, "Reserved pre-value entry (unused by the equations)", nullptr, -1},
    {VarType::Real, 9, "pre[4]", Causality::Local, Variability::Discrete, Initial::Exact, 0.0,
     nullptr, "Reserved pre-value entry (unused by the equations)", nullptr, -1},
    {VarType::Real, 10, "instanceReal", Causality::Parameter, Variability::Tunable, Initial::Exact,
     0.025, nullptr, "Real value held by the instance; not used by the equations", nullptr, -1},
    {VarType::String, 11, "recordingFileName", Causality::Parameter, Variability::Fixed,
     Initial::Exact, 0.0, "DISABLED",
     "Name of the binary recording file; DISABLED records nothing", nullptr, -1},
};

// Equation structure: der(lag) = -100 (lag - u1), y = lag * u2.
inline constexpr unsigned kEquations[] = {
    5, 2, 1, 3,  // der(lag) <- lag, u1
    2, 2, 1, 4,  // y <- lag, u2
};
inline constexpr unsigned kDependencyKinds[] = {
    5, 1, static_cast<unsigned>(fmu::DependencyKind::Constant),
    5, 3, static_cast<unsigned>(fmu::DependencyKind::Constant),
};

struct Layout {
  static constexpr const char* kModelIdentifier = "Tilsen";
  static constexpr const char* kGuid = "{6f1c2a9e-3b7d-4e52-9a41-0c8d5e7f2b13}";
  static constexpr const char* kDescription =
      "First-order lag (time constant 0.01 s) of u1, multiplied by u2";

  // Start, stop, communication step and integrator tolerance proposed to a
  // master; the tolerance also applies when the master defines none (1e-7:
  // with it the sampled torques of the stiff clutch and damper modes meet
  // the models' edge cases with margin, see "Why 1e-7" in the README).
  static constexpr fmu::DefaultExperiment kDefaultExperiment{0.0, 0.2, 1e-3, 1e-7};

  static constexpr int nX = 10;
  static constexpr int nS = 1;
  static constexpr int nY = 4;
  static constexpr int nP = 0;
  static constexpr int nI = 0;
  static constexpr int nSignals = 0;
  static constexpr int kTermEntry = -1;
  static constexpr int kAlgFirst = 2;
  static constexpr int kAlgLast = 2;
  static constexpr int kDiscreteFirst = nY + 1;
  static constexpr std::array<int, 0> kSignalIndex{};
  static constexpr std::array<int, 0> kEstimateIndex{};
  static constexpr std::array<bool, 0> kTunable{};
  // Magnitude at which each state's error is judged (x[1..nS]); the stiff
  // solver's absolute error scale is the tolerance times it.
  static constexpr std::array<double, 1> kStateNominal{1.0};

  static fmu::VarList Variables() {
    return {kVariables, static_cast<int>(sizeof(kVariables) / sizeof(kVariables[0]))};
  }
  static fmu::EquationList Equations() {
    return {kEquations, static_cast<int>(sizeof(kEquations) / sizeof(kEquations[0]))};
  }
  // Nothing discrete is recomputed at initialization.
  static fmu::EquationList InitialEquations() { return {nullptr, 0}; }
  static fmu::DependencyKindList DependencyKinds() {
    return {kDependencyKinds,
            static_cast<int>(sizeof(kDependencyKinds) / sizeof(kDependencyKinds[0]))};
  }
};

}  // namespace tilsen

#endif
