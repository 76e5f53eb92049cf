// The record type of a unit's variable table. Each unit keeps exactly one
// such table; its start values are what SetDefaults writes, and the host-side
// model-description generator prints the same table as XML. The header has
// no dependencies so that host tools can include a unit's table on its own.
#ifndef RUNTIME_ENGINE_VARIABLES_H
#define RUNTIME_ENGINE_VARIABLES_H

namespace fmu {

// Enumeration: an integer read and written with the integer functions,
// its items listed once in the model description's type definitions.
enum class VarType : unsigned char { Real, Integer, String, Enumeration };
enum class Causality : unsigned char { Independent, Parameter, CalculatedParameter, Input, Output, Local };
enum class Variability : unsigned char { Constant, Fixed, Tunable, Discrete, Continuous };
// Unset: no initial attribute is written (inputs, independent variable).
enum class Initial : unsigned char { Unset, Exact, Approx, Calculated };

struct VarInfo {
  VarType type;
  unsigned vr;               // value reference; for reals the index in x
  const char* name;
  Causality causality;
  Variability variability;
  Initial initial;
  double start;              // the value SetDefaults writes (reals and integers)
  const char* startText;     // start of a string variable, else nullptr
  const char* description;   // may be nullptr
  const char* unit;          // may be nullptr
  int derivativeOf;          // vr of the state this entry is the derivative of, or -1
};

// The experiment a unit proposes (<DefaultExperiment> of the model
// description). The tolerance is also what the integrator uses when the
// master defines none in fmi2SetupExperiment.
struct DefaultExperiment {
  double startTime;
  double stopTime;
  double stepSize;   // communication step (s)
  double tolerance;  // relative tolerance of the integrator
};

// A unit's whole table: Layout::Variables() returns one of these.
struct VarList {
  const VarInfo* data;
  int count;
};

// The structure of a unit's equations, from which the direct dependencies
// in the model description's ModelStructure are derived. A flat list of
// records [vr, n, read_1, ..., read_n]: entry vr is computed from the n
// entries read_k. Entries without a record are either knowns (inputs,
// states; at initialization also parameters and exact start values) or
// values held between communication points, which nothing at a
// communication point recomputes.
struct EquationList {
  const unsigned* data;
  int size;
};

// Kinds of the dependency of an unknown on a known, in the order of the
// attribute values; "dependent" says nothing about the partial derivative,
// the others that it is a constant, fixed after initialization, tunable, or
// changes only at events.
enum class DependencyKind : unsigned { Dependent, Constant, Fixed, Tunable, Discrete };

// Kinds other than Dependent, as flat triples [unknown, known, kind].
struct DependencyKindList {
  const unsigned* data;
  int size;
};

// The kinds of entries a unit's table is built from, the same in every
// unit. Reals are entries of x; derivativeOf names the state.
namespace var {

constexpr VarInfo Real(unsigned vr, const char* name, Causality causality,
                       Variability variability, Initial initial, double start,
                       const char* description, const char* unit, int derivativeOf = -1) {
  return {VarType::Real, vr,      name,        causality, variability, initial,
          start,         nullptr, description, unit,      derivativeOf};
}
constexpr VarInfo Time() {
  return Real(0, "time", Causality::Independent, Variability::Continuous, Initial::Unset, 0.0,
              "Simulation time", "s");
}
constexpr VarInfo State(unsigned vr, const char* name, const char* description, const char* unit,
                        double start) {
  return Real(vr, name, Causality::Local, Variability::Continuous, Initial::Exact, start,
              description, unit);
}
// A state that is also published as an output (a coupled master feeds it
// back).
constexpr VarInfo OutputState(unsigned vr, const char* name, const char* description,
                              const char* unit, double start) {
  return Real(vr, name, Causality::Output, Variability::Continuous, Initial::Exact, start,
              description, unit);
}
constexpr VarInfo Derivative(unsigned vr, const char* name, const char* description,
                             const char* unit, int of) {
  return Real(vr, name, Causality::Local, Variability::Continuous, Initial::Calculated, 0.0,
              description, unit, of);
}
constexpr VarInfo Algebraic(unsigned vr, const char* name, const char* description,
                            const char* unit, double start) {
  return Real(vr, name, Causality::Local, Variability::Continuous, Initial::Calculated, start,
              description, unit);
}
constexpr VarInfo Output(unsigned vr, const char* name, const char* description, const char* unit,
                         double start) {
  return Real(vr, name, Causality::Output, Variability::Continuous, Initial::Calculated, start,
              description, unit);
}
constexpr VarInfo Input(unsigned vr, const char* name, const char* description, const char* unit,
                        double start) {
  return Real(vr, name, Causality::Input, Variability::Continuous, Initial::Unset, start,
              description, unit);
}
constexpr VarInfo Discrete(unsigned vr, const char* name, const char* description,
                           const char* unit, double start) {
  return Real(vr, name, Causality::Local, Variability::Discrete, Initial::Exact, start,
              description, unit);
}
constexpr VarInfo Parameter(unsigned vr, const char* name, const char* description,
                            const char* unit, double start) {
  return Real(vr, name, Causality::Parameter, Variability::Fixed, Initial::Exact, start,
              description, unit);
}
// Engine work entries (pre-values, estimator history, event indicators):
// published as locals.
constexpr VarInfo Work(unsigned vr, const char* name, const char* description, const char* unit) {
  return Real(vr, name, Causality::Local, Variability::Discrete, Initial::Calculated, 0.0,
              description, unit);
}
// The real held by the instance (value reference nX) and the string variable
// (nX + 1) that names the recording file.
constexpr VarInfo InstanceReal(unsigned vr) {
  return Real(vr, "instanceReal", Causality::Parameter, Variability::Tunable, Initial::Exact,
              0.025, "Real value held by the instance; not used by the equations", nullptr);
}
constexpr VarInfo RecordingFileName(unsigned vr) {
  return {VarType::String,
          vr,
          "recordingFileName",
          Causality::Parameter,
          Variability::Fixed,
          Initial::Exact,
          0.0,
          "DISABLED",
          "Name of the binary recording file; DISABLED records nothing",
          nullptr,
          -1};
}

}  // namespace var

// Whether the model description carries a start attribute for v: never for
// the independent variable or where the value is calculated by the unit.
constexpr bool PublishesStart(const VarInfo& v) {
  return v.causality != Causality::Independent && v.initial != Initial::Calculated;
}

}  // namespace fmu

#endif
