// The call rules of a co-simulation slave, in one place: which export may
// run in which lifecycle phase, and which variables a setter may write in
// which phase. The exports ask this table before they do anything else
// (after the checks every export makes on its instance pointer).
//
// A cell says one of four things:
//   Allowed    the standard allows the call there;
//   Tolerated  the standard forbids it, but the call is harmless and the
//              layer has always given it a defined meaning, so it runs as
//              it always did (getters before initialization read the start
//              values, fmi2CancelStep answers with its own error, ...);
//   Refused    the call would lose or corrupt data or report a success that
//              is not one: it answers fmi2Error with a message that names
//              the function, the variable (for setters) and the phase, and
//              changes nothing;
//   AsBefore   (error phase only) the rule of the phase the instance was in
//              when a failed call put it into the error state: a refused
//              argument does not end a run, but it does not start one
//              either.
//
// The phases are read from the lifecycle state and the initialization-mode
// flag; the error phase also remembers where it came from.
#ifndef RUNTIME_FMI_CALL_RULES_H
#define RUNTIME_FMI_CALL_RULES_H

#include <cstddef>
#include <type_traits>

#include "engine/variables.h"
#include "fmi/instance.h"

namespace fmu {

enum class Phase : unsigned char { Instantiated, Initialization, Step, Terminated, Error };
constexpr int kPhaseCount = 5;

inline const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::Instantiated: return "Instantiated";
    case Phase::Initialization: return "InitializationMode";
    case Phase::Step: return "StepMode";
    case Phase::Terminated: return "Terminated";
    default: return "Error";
  }
}

inline Phase PhaseOf(const ModelInstance* c) {
  switch (c->state) {
    case StateInstantiated: return Phase::Instantiated;
    case StateInitialized: return c->inInitializationMode ? Phase::Initialization : Phase::Step;
    case StateTerminated: return Phase::Terminated;
    default: return Phase::Error;
  }
}

// Lifecycle transitions that the rules depend on. Everything that moves an
// instance into StateError or StateTerminated goes through these.
inline void EnterErrorState(ModelInstance* c) {
  if (c->state != StateError) c->errorFrom = static_cast<unsigned char>(PhaseOf(c));
  c->state = StateError;
}
inline void EndRun(ModelInstance* c, RunEnd why) {
  c->runEnd = why;
  c->state = StateTerminated;
}
// After an image is put back: where an error came from, and why a run
// ended, are not part of the image.
inline void ForgetHistory(ModelInstance* c) {
  c->errorFrom = static_cast<unsigned char>(Phase::Terminated);
  c->runEnd = RunEnd::Unknown;
}

enum class Rule : unsigned char { Allowed, Tolerated, Refused, AsBefore };

enum class Call : unsigned char {
  SetDebugLogging,
  SetupExperiment,
  EnterInitializationMode,
  ExitInitializationMode,
  Terminate,
  Reset,
  FreeInstance,
  GetReal,
  GetInteger,
  GetBoolean,
  GetString,
  SetReal,
  SetInteger,
  SetBoolean,
  SetString,
  GetFMUstate,
  SetFMUstate,
  FreeFMUstate,
  SerializedFMUstateSize,
  SerializeFMUstate,
  DeSerializeFMUstate,
  DoStep,
  CancelStep,
  GetStatus,
  GetRealStatus,
  GetIntegerStatus,
  GetBooleanStatus,
  GetStringStatus,
  SetRealInputDerivatives,
  GetRealOutputDerivatives,
  GetDirectionalDerivative,
  Count
};

struct CallRule {
  Call call;
  Rule in[kPhaseCount];          // by Phase
  const char* why[kPhaseCount];  // reason given when refused (null: RunEndText)
};

namespace rules {
constexpr Rule A = Rule::Allowed;
constexpr Rule T = Rule::Tolerated;
constexpr Rule R = Rule::Refused;
constexpr Rule B = Rule::AsBefore;

constexpr const char* kNotInitialized =
    "the instance is not initialized (fmi2EnterInitializationMode and "
    "fmi2ExitInitializationMode come first)";
constexpr const char* kInInitialization =
    "the instance is in initialization mode (fmi2ExitInitializationMode comes first)";
constexpr const char* kSetupOnce =
    "the experiment is set up once, before fmi2EnterInitializationMode (a second setup would "
    "restart time and truncate the recording file); fmi2Reset starts a new run";
constexpr const char* kEnterOnce =
    "initialization mode is entered once per run (the recording header and the initial "
    "values would be written again); fmi2Reset starts a new run";
constexpr const char* kExitAfterEnter =
    "initialization mode was not entered (fmi2EnterInitializationMode comes first)";
constexpr const char* kExitOnce =
    "initialization mode was already left (a second frame would be recorded)";
constexpr const char* kGoOn =
    "; it cannot go on until fmi2Reset, or fmi2SetFMUstate with a state taken before, makes "
    "it usable again";
}  // namespace rules

// ---- which variables a setter may write ---------------------------------------

enum class WriteClass : unsigned char {
  Input,
  TunableParameter,
  FixedParameter,
  StartValue,  // a local with a start value: a state or a discrete variable
  Output,
  Calculated,  // a local or parameter that the unit calculates
  Independent,
  Hidden,      // reachable by value reference but not published
  Count
};

struct WriteRule {
  WriteClass kind;
  Rule in[kPhaseCount];
  const char* what;  // "it is ..." in the refusal message
};

namespace rules {
// Columns: Instantiated, InitializationMode, StepMode, Terminated, Error.
inline constexpr CallRule kCallRules[] = {
  {Call::SetDebugLogging, {A, A, A, A, A}, {}},
  {Call::SetupExperiment, {A, R, R, R, B}, {nullptr, kSetupOnce, kSetupOnce, kSetupOnce}},
  {Call::EnterInitializationMode, {A, R, R, R, B}, {nullptr, kEnterOnce, kEnterOnce, kEnterOnce}},
  // In the error phase the initialization cannot have run (getters and
  // fmi2ExitInitializationMode initialize only in StateInitialized).
  {Call::ExitInitializationMode, {R, A, R, R, R}, {kExitAfterEnter, nullptr, kExitOnce}},
  // Closes the recording and ends the run wherever it comes.
  {Call::Terminate, {T, T, A, T, T}, {}},
  {Call::Reset, {A, A, A, A, A}, {}},
  {Call::FreeInstance, {A, A, A, A, A}, {}},
  // Before initialization the getters read the start values as they are.
  {Call::GetReal, {T, A, A, A, A}, {}},
  {Call::GetInteger, {T, A, A, A, A}, {}},
  {Call::GetBoolean, {T, A, A, A, A}, {}},
  {Call::GetString, {T, A, A, A, A}, {}},
  // Which variables a setter may write is decided per variable (WriteRuleOf).
  {Call::SetReal, {A, A, A, T, B}, {}},
  {Call::SetInteger, {A, A, A, T, B}, {}},
  {Call::SetBoolean, {A, A, A, T, B}, {}},
  {Call::SetString, {A, A, A, T, B}, {}},
  {Call::GetFMUstate, {A, A, A, A, A}, {}},
  {Call::SetFMUstate, {A, A, A, A, A}, {}},
  {Call::FreeFMUstate, {A, A, A, A, A}, {}},
  {Call::SerializedFMUstateSize, {A, A, A, A, A}, {}},
  {Call::SerializeFMUstate, {A, A, A, A, A}, {}},
  {Call::DeSerializeFMUstate, {A, A, A, A, A}, {}},
  // Terminated: the reason is why the run ended (RunEndText).
  {Call::DoStep, {R, R, A, R, B}, {kNotInitialized, kInInitialization}},
  // There is never a step in progress: always answers with its own error.
  {Call::CancelStep, {T, T, T, T, T}, {}},
  // The status queries answer "not the case" outside the states they serve.
  {Call::GetStatus, {T, T, A, A, T}, {}},
  {Call::GetRealStatus, {T, T, A, A, T}, {}},
  {Call::GetIntegerStatus, {T, T, A, A, T}, {}},
  {Call::GetBooleanStatus, {T, T, A, A, T}, {}},
  {Call::GetStringStatus, {T, T, A, A, T}, {}},
  // Ignored with a warning wherever they come.
  {Call::SetRealInputDerivatives, {A, A, A, T, T}, {}},
  {Call::GetRealOutputDerivatives, {T, T, A, A, A}, {}},
  // Answers fmi2Error at once, without looking at the instance.
  {Call::GetDirectionalDerivative, {T, A, A, A, A}, {}},
};

inline constexpr WriteRule kWriteRules[] = {
  {WriteClass::Input, {A, A, A, T, B}, nullptr},
  {WriteClass::TunableParameter, {A, A, A, T, B}, nullptr},
  // After initialization a real fixed parameter meets the older guard
  // of fmi2SetReal (its own message; an entry written before it stays
  // written); the string parameter is refused here.
  {WriteClass::FixedParameter, {A, A, R, T, B},
   "a fixed parameter, set only before fmi2ExitInitializationMode"},
  {WriteClass::StartValue, {A, A, R, T, B},
   "a start value, set only before fmi2ExitInitializationMode"},
  {WriteClass::Output, {R, R, R, R, R}, "an output, calculated by the unit"},
  {WriteClass::Calculated, {R, R, R, R, R}, "calculated by the unit"},
  {WriteClass::Independent, {R, R, R, R, R},
   "the independent variable, set by fmi2SetupExperiment and fmi2DoStep"},
  // The unit's own bookkeeping (the event vector, reserved entries):
  // stored as given, as always.
  {WriteClass::Hidden, {T, T, T, T, T}, nullptr},
};

template <class Row, std::size_t N, class Key>
constexpr bool OneRowPerKeyInOrder(const Row (&rows)[N], Key count) {
  if (N != static_cast<std::size_t>(count)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<Row, CallRule>) {
      if (static_cast<std::size_t>(rows[i].call) != i) return false;
    } else {
      if (static_cast<std::size_t>(rows[i].kind) != i) return false;
    }
  }
  return true;
}
static_assert(OneRowPerKeyInOrder(kCallRules, Call::Count), "one row per export, in order");
static_assert(OneRowPerKeyInOrder(kWriteRules, WriteClass::Count), "one row per class, in order");
}  // namespace rules

inline const CallRule& RuleOf(Call call) { return rules::kCallRules[static_cast<int>(call)]; }
inline const WriteRule& WriteRuleOf(WriteClass k) {
  return rules::kWriteRules[static_cast<int>(k)];
}

// The rule in phase p; the error phase takes the rule of the phase it came
// from.
inline Rule Resolve(const Rule (&in)[kPhaseCount], Phase p, Phase errorFrom) {
  const Rule r = in[static_cast<int>(p)];
  if (r != Rule::AsBefore) return r;
  const Rule before = errorFrom == Phase::Error ? Rule::Refused : in[static_cast<int>(errorFrom)];
  if (before == Rule::AsBefore) return Rule::Refused;
  return before == Rule::Allowed ? Rule::Tolerated : before;
}

inline const char* RunEndText(RunEnd why) {
  switch (why) {
    case RunEnd::Terminate: return "fmi2Terminate ended the run";
    case RunEnd::FailedInitialization: return "the initialization failed";
    case RunEnd::FailedStep: return "an earlier fmi2DoStep failed";
    default: return "the run has ended";
  }
}

struct Verdict {
  Rule rule;
  const char* why;   // when refused
  const char* tail;  // appended to why ("" or rules::kGoOn)
};

inline Verdict Judge(Call call, const ModelInstance* c) {
  const CallRule& row = RuleOf(call);
  const Phase p = PhaseOf(c);
  const Rule r = Resolve(row.in, p, static_cast<Phase>(c->errorFrom));
  if (r != Rule::Refused) return {r, nullptr, ""};
  if (p == Phase::Error)
    return {r, "an earlier call failed with fmi2Error", rules::kGoOn};
  const char* why = row.why[static_cast<int>(p)];
  if (why == nullptr) return {r, RunEndText(static_cast<RunEnd>(c->runEnd)), rules::kGoOn};
  return {r, why, ""};
}

inline WriteClass WriteClassOf(const VarInfo* v) {
  if (v == nullptr) return WriteClass::Hidden;
  switch (v->causality) {
    case Causality::Independent: return WriteClass::Independent;
    case Causality::Input: return WriteClass::Input;
    case Causality::Output:
      // An output with a start value (a published state) takes it from the
      // master like any start value.
      return (v->initial == Initial::Exact || v->initial == Initial::Approx)
                 ? WriteClass::StartValue
                 : WriteClass::Output;
    case Causality::CalculatedParameter: return WriteClass::Calculated;
    case Causality::Parameter:
      return v->variability == Variability::Tunable ? WriteClass::TunableParameter
                                                    : WriteClass::FixedParameter;
    case Causality::Local:
    default:
      return (v->initial == Initial::Exact || v->initial == Initial::Approx)
                 ? WriteClass::StartValue
                 : WriteClass::Calculated;
  }
}

// Whether a write of variable class k is refused in the instance's phase.
inline bool WriteRefused(WriteClass k, const ModelInstance* c) {
  return Resolve(WriteRuleOf(k).in, PhaseOf(c), static_cast<Phase>(c->errorFrom)) ==
         Rule::Refused;
}

}  // namespace fmu

#endif
