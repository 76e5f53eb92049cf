// The checks every export shares: the call sequence and its lifecycle rule,
// null arguments, value references and finite arguments.
#ifndef RUNTIME_FMI_CHECKS_H
#define RUNTIME_FMI_CHECKS_H

#include <cmath>

#include "engine/latch.h"
#include "fmi/call_rules.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/logging.h"

namespace fmu {

// ---- shared checks -----------------------------------------------------------

inline bool CheckCallSequence(ModelInstance* c, const char* fn) {
  if (c == nullptr) return false;
  if (c->state == 0) {
    EnterErrorState(c);
    Log(c, fmi2Error, "error", "[%s]: Illegal call sequence.", fn);
    return false;
  }
  return true;
}

inline bool CheckNullArgument(ModelInstance* c, const char* fn, const char* arg, const void* p) {
  if (p != nullptr) return true;
  EnterErrorState(c);
  Log(c, fmi2Error, "error", "[%s]: Invalid argument %s = NULL.", fn, arg);
  return false;
}

inline bool CheckValueReference(ModelInstance* c, const char* fn, fmi2ValueReference vr,
                                unsigned limit) {
  if (vr < limit) return true;
  EnterErrorState(c);
  Log(c, fmi2Error, "error", "[%s]: Illegal value reference %u.", fn, vr);
  return false;
}

// The lifecycle rule of the export (call_rules.h). A refused call changes
// nothing, not even the lifecycle state.
inline bool CheckCallRule(ModelInstance* c, Call call, const char* fn) {
  const Verdict v = Judge(call, c);
  if (v.rule != Rule::Refused) return true;
  Log(c, fmi2Error, "error", "[%s]: not allowed in state %s: %s%s.", fn, PhaseName(PhaseOf(c)),
      v.why, v.tail);
  return false;
}

// A time argument that is NaN or infinite is refused before anything
// changes: no integration can start from it or end at it.
inline bool CheckFiniteArgument(ModelInstance* c, const char* fn, const char* arg, double v) {
  if (std::isfinite(v)) return true;
  Log(c, fmi2Error, "error", "[%s]: %s = %g is not finite.", fn, arg, v);
  return false;
}

// The shared start of most exports: the call-sequence check, then the rule.
inline bool CheckCall(ModelInstance* c, Call call, const char* fn) {
  return CheckCallSequence(c, fn) && CheckCallRule(c, call, fn);
}

// A positive level left by an earlier, already reported failure must not
// decide the outcome of a fresh run.
inline void ClearStaleFailure() {
  if (engine::SimErrorLevel > 0) engine::SimErrorLevel = 0;
}

}  // namespace fmu

#endif
