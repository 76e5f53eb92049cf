// The `solver` parameter every unit publishes: which integrator advances
// the states inside a communication step. It is instance configuration,
// like the tolerance of fmi2SetupExperiment: held in the instance record,
// outside the variable layout and outside the state image, read and written
// with the integer functions at the first integer value reference the layout
// leaves free (just after the event vector). The header has no dependencies
// so that the model-description generator can print the same facts.
#ifndef RUNTIME_ENGINE_SOLVER_CHOICE_H
#define RUNTIME_ENGINE_SOLVER_CHOICE_H

#include "engine/variables.h"

namespace engine {

enum SolverKind : int {
  kSolverCashKarp = 1,  // the explicit embedded Runge-Kutta pair
  kSolverStiff = 2,     // the linearly implicit method for stiff states
};

struct EnumerationItem {
  const char* name;
  int value;
  const char* description;
};

constexpr const char* kSolverTypeName = "SolverKind";
constexpr const char* kSolverTypeDescription = "Integrator used inside a communication step";
constexpr EnumerationItem kSolverItems[] = {
    {"cashKarp", kSolverCashKarp,
     "Explicit Cash-Karp pair; steps are bounded by the stiffest engaged element"},
    {"stiff", kSolverStiff,
     "Linearly implicit Rosenbrock method with a Jacobian; long steps through stiff phases"},
};
constexpr int kSolverItemCount = sizeof(kSolverItems) / sizeof(kSolverItems[0]);
constexpr int kSolverDefault = kSolverCashKarp;

constexpr bool IsSolverKind(int v) {
  for (const EnumerationItem& item : kSolverItems)
    if (item.value == v) return true;
  return false;
}

// Integer value reference of the parameter in a unit with nI indicators (the
// event vector holds 5 nI integers from reference 0).
constexpr unsigned SolverValueReference(int nI) { return static_cast<unsigned>(5 * nI); }

}  // namespace engine

namespace fmu {

// The parameter's entry in a unit's published variables.
constexpr VarInfo SolverVariable(int nI) {
  return {VarType::Enumeration,
          engine::SolverValueReference(nI),
          "solver",
          Causality::Parameter,
          Variability::Fixed,
          Initial::Exact,
          static_cast<double>(engine::kSolverDefault),
          nullptr,
          "Integrator inside a communication step: cashKarp (explicit) or stiff (implicit)",
          nullptr,
          -1};
}

}  // namespace fmu

#endif
