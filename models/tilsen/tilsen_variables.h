// Tilsen: variable layout, dimensions and identity. The one table below is
// the source of the start values (SetDefaults) and of modelDescription.xml.
#ifndef MODELS_TILSEN_TILSEN_VARIABLES_H
#define MODELS_TILSEN_TILSEN_VARIABLES_H

#include <array>

#include "runtime/engine/variables.h"

namespace tilsen {

using fmu::VarInfo;
using namespace fmu::var;

inline constexpr VarInfo kVariables[] = {
    Time(),
    State(1, "lag",
          "Lagged first input (state, time constant 0.01 s); start it at u1 for a steady start",
          nullptr, 0.0),
    Output(2, "y", "Output: lagged u1 times u2", nullptr, 0.0),
    Input(3, "u1", "Input that is lagged", nullptr, 1.0),
    Input(4, "u2", "Factor applied to the lagged input", nullptr, 1.0),
    Derivative(5, "der(lag)", "Time derivative of the lag state", "1/s", 1),
    Discrete(6, "pre[1]", "Reserved pre-value entry (unused by the equations)", nullptr, 0.0),
    Discrete(7, "pre[2]", "Reserved pre-value entry (unused by the equations)", nullptr, 0.0),
    Discrete(8, "pre[3]", "Reserved pre-value entry (unused by the equations)", nullptr, 0.0),
    Discrete(9, "pre[4]", "Reserved pre-value entry (unused by the equations)", nullptr, 0.0),
    InstanceReal(10),
    RecordingFileName(11),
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
