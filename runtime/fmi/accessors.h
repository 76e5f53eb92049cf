// The getters and setters of reals, integers, booleans and strings.
#ifndef RUNTIME_FMI_ACCESSORS_H
#define RUNTIME_FMI_ACCESSORS_H

#include <cstdint>
#include <cstring>

#include "engine/solver_choice.h"
#include "fmi/call_rules.h"
#include "fmi/checks.h"
#include "fmi/fmi2_platform.h"
#include "fmi/initialization.h"
#include "fmi/instance.h"
#include "fmi/logging.h"
#include "fmi/unit_facts.h"

namespace fmu {

// ---- getters and setters ---------------------------------------------------------

// Common frame of the eight accessors up to the per-value loop; the loop
// runs only when it answers fmi2OK.
template <class U>
fmi2Status AccessorFrame(ModelInstance* c, Call call, const char* fn, const void* vr, size_t nvr,
                         const void* value, bool getter) {
  if (!CheckCall(c, call, fn)) return fmi2Error;
  if (nvr > 0) {
    if (!CheckNullArgument(c, fn, "vr[]", vr)) return fmi2Error;
    if (!CheckNullArgument(c, fn, "value[]", value)) return fmi2Error;
  }
  if (getter) {
    if (c->state != StateTerminated) {
      const fmi2Status st = UpdateValues<U>(c, fn);
      if (st != fmi2OK) return st;
    }
  } else {
    Trace(c, "%s: nvr = %d", fn, static_cast<int>(nvr));
  }
  return fmi2OK;
}

template <class U>
fmi2Status GetReal(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::GetReal, "fmi2GetReal", vr, nvr, value, true);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (!CheckValueReference(c, "fmi2GetReal", vr[i], U::nX + 1)) return fmi2Error;
    value[i] = vr[i] < static_cast<unsigned>(U::nX) ? c->realVector[vr[i]] : c->instanceReal;
    Trace(c, "fmi2GetReal: #r%u# = %.16g", vr[i], value[i]);
  }
  return fmi2OK;
}

template <class U>
fmi2Status GetInteger(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Integer value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::GetInteger, "fmi2GetInteger", vr, nvr, value, true);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (!CheckValueReference(c, "fmi2GetInteger", vr[i], Dims<U>::nE + 1)) return fmi2Error;
    if (vr[i] == engine::SolverValueReference(U::nI)) {
      value[i] = c->solver;
      Trace(c, "fmi2GetInteger: #i%u# = %d", vr[i], value[i]);
      continue;
    }
    value[i] = static_cast<fmi2Integer>(
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c->eventVector[vr[i]]))));
    Trace(c, "fmi2GetInteger: #i%u# = %d", vr[i], value[i]);
  }
  return fmi2OK;
}

template <class U>
fmi2Status GetBoolean(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Boolean value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::GetBoolean, "fmi2GetBoolean", vr, nvr, value, true);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (!CheckValueReference(c, "fmi2GetBoolean", vr[i], 0)) return fmi2Error;
  }
  return fmi2OK;
}

template <class U>
fmi2Status GetString(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                     fmi2String value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::GetString, "fmi2GetString", vr, nvr, value, true);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (vr[i] != static_cast<unsigned>(U::nX + 1)) {
      EnterErrorState(c);
      Log(c, fmi2Error, "error", "[%s]: Illegal value reference %u.", "fmi2GetString", vr[i]);
      return fmi2Error;
    }
    // A never-set variable reads as its start text rather than a null pointer.
    const char* s = c->stringValues[0] != nullptr ? c->stringValues[0] : StringStart<U>();
    value[i] = s;
    Trace(c, "fmi2GetString: #s%u# = '%s'", vr[i], s);
  }
  return fmi2OK;
}

// Before anything is written: no entry (up to the first illegal value
// reference, which the write loop reports where it stands) may change a
// variable that the call rules keep from the master. An unchanged value is
// never refused.
template <class U>
bool RealWritesAllowed(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
  for (size_t i = 0; i < nvr; ++i) {
    const unsigned r = vr[i];
    if (r > static_cast<unsigned>(U::nX)) return true;
    const double now = r < static_cast<unsigned>(U::nX) ? c->realVector[r] : c->instanceReal;
    if (now == value[i]) continue;
    const VarInfo* v = RealVariable<U>(r);
    // In step mode the older guard of the write loop keeps fixed parameters,
    // with its own message.
    if (WriteClassOf(v) == WriteClass::FixedParameter && PhaseOf(c) == Phase::Step) continue;
    if (!CheckWrite(c, "fmi2SetReal", v, r)) return false;
  }
  return true;
}

template <class U>
fmi2Status SetReal(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                   const fmi2Real value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::SetReal, "fmi2SetReal", vr, nvr, value, false);
  if (st != fmi2OK) return st;
  if (!RealWritesAllowed<U>(c, vr, nvr, value)) return fmi2Error;
  constexpr unsigned kFirstParam = Dims<U>::kParamFirst;
  for (size_t i = 0; i < nvr; ++i) {
    const fmi2ValueReference r = vr[i];
    if (!CheckValueReference(c, "fmi2SetReal", r, U::nX + 1)) return fmi2Error;
    const double v = value[i];
    Trace(c, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(r), v);
    if (r == static_cast<unsigned>(U::nX)) {
      c->instanceReal = v;
      continue;
    }
    double* x = c->realVector;
    if (x[r] == v) continue;
    if constexpr (U::nP > 0) {
      if (c->state == StateInitialized && !c->inInitializationMode && r >= kFirstParam &&
          r <= static_cast<unsigned>(U::nY)) {
        if (U::kTunable[r - kFirstParam]) {
          c->reinitPending = 1;
        } else {
          LogNoEnv(c, fmi2Error, "error",
                   "fmi2SetReal: attempt to change fixed parameter after initialization.");
          return fmi2Error;
        }
      }
    }
    x[r] = v;
    if (c->startValues != nullptr) c->startValues[r] = v;
    c->valuesCurrent = 0;
    c->reservedFlag = 0;
  }
  return fmi2OK;
}

// The solver parameter: fixed, so only before initialization ends, and
// only to one of its items.
inline fmi2Status SetSolver(ModelInstance* c, int v) {
  if (v == c->solver) return fmi2OK;
  if (c->state != StateInstantiated && !(c->state == StateInitialized && c->inInitializationMode)) {
    LogNoEnv(c, fmi2Error, "error",
             "fmi2SetInteger: attempt to change fixed parameter after initialization.");
    return fmi2Error;
  }
  if (!engine::IsSolverKind(v)) {
    Log(c, fmi2Error, "error", "[%s]: solver = %d is none of 1 (cashKarp) and 2 (stiff).",
        "fmi2SetInteger", v);
    return fmi2Error;
  }
  c->solver = v;
  return fmi2OK;
}

template <class U>
fmi2Status SetInteger(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Integer value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::SetInteger, "fmi2SetInteger", vr, nvr, value, false);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (!CheckValueReference(c, "fmi2SetInteger", vr[i], Dims<U>::nE + 1)) return fmi2Error;
    Trace(c, "fmi2SetInteger: #i%d# = %d", static_cast<int>(vr[i]), value[i]);
    if (vr[i] == engine::SolverValueReference(U::nI)) {
      const fmi2Status s = SetSolver(c, value[i]);
      if (s != fmi2OK) return s;
      continue;
    }
    const int64_t v = value[i];
    if (c->eventVector[vr[i]] != v) {
      c->eventVector[vr[i]] = v;
      c->valuesCurrent = 0;
      c->reservedFlag = 0;
    }
  }
  return fmi2OK;
}

template <class U>
fmi2Status SetBoolean(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Boolean value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::SetBoolean, "fmi2SetBoolean", vr, nvr, value, false);
  if (st != fmi2OK) return st;
  for (size_t i = 0; i < nvr; ++i) {
    if (!CheckValueReference(c, "fmi2SetBoolean", vr[i], 0)) return fmi2Error;
  }
  return fmi2OK;
}

// Stores the texts one by one. `handedOut` is the entry as it was before the
// call; it is never released here, since later values may still point to it.
template <class U>
fmi2Status StoreStrings(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2String value[], const char* handedOut) {
  for (size_t i = 0; i < nvr; ++i) {
    if (vr[i] != static_cast<unsigned>(U::nX + 1)) {
      EnterErrorState(c);
      Log(c, fmi2Error, "error", "[%s]: Illegal value reference %u.", "fmi2SetString", vr[i]);
      return fmi2Error;
    }
    if (!CheckNullArgument(c, "fmi2SetString", "value[i]", value[i])) return fmi2Error;
    Trace(c, "fmi2SetString: #s%d# = '%s'", static_cast<int>(vr[i]), value[i]);
    const std::size_t n = std::strlen(value[i]);
    char*& entry = c->stringValues[0];
    if (entry != nullptr && std::strlen(entry) >= n) {
      std::memmove(entry, value[i], n + 1);
    } else {
      if (entry != nullptr && entry != handedOut) c->functions.freeMemory(entry);
      entry = static_cast<char*>(c->functions.allocateMemory(n + 1, 1));
      if (entry == nullptr) {
        c->recordingFileName = nullptr;
        EnterErrorState(c);
        LogNoEnv(c, fmi2Error, "error", "fmi2SetString: Out of memory.");
        return fmi2Error;
      }
      std::memcpy(entry, value[i], n + 1);
    }
    c->recordingFileName = entry;
  }
  return fmi2OK;
}

template <class U>
fmi2Status SetString(ModelInstance* c, const fmi2ValueReference vr[], size_t nvr,
                     const fmi2String value[]) {
  const fmi2Status st = AccessorFrame<U>(c, Call::SetString, "fmi2SetString", vr, nvr, value, false);
  if (st != fmi2OK) return st;
  // The master may pass back the text fmi2GetString handed out, in any of
  // the values: the entry it had before the call goes back to freeMemory
  // only after every value has been read.
  char* handedOut = c->stringValues[0];
  for (size_t i = 0; i < nvr; ++i) {
    if (vr[i] != static_cast<unsigned>(U::nX + 1) || value[i] == nullptr) break;
    const char* now = handedOut != nullptr ? handedOut : StringStart<U>();
    if (std::strcmp(now, value[i]) != 0 &&
        !CheckWrite(c, "fmi2SetString", StringVariable<U>(), vr[i]))
      return fmi2Error;
  }
  // After fmi2SetupExperiment, a name set before initialization mode ends
  // is opened by fmi2Enter- or fmi2ExitInitializationMode.
  if (nvr > 0 && (PhaseOf(c) == Phase::Instantiated || PhaseOf(c) == Phase::Initialization))
    c->recordingPending = 1;
  const fmi2Status stored = StoreStrings<U>(c, vr, nvr, value, handedOut);
  if (handedOut != nullptr && handedOut != c->stringValues[0]) c->functions.freeMemory(handedOut);
  return stored;
}

}  // namespace fmu

#endif
