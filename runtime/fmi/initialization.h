// Values made current on demand (UpdateValues) and the exports that open
// and close initialization mode.
#ifndef RUNTIME_FMI_INITIALIZATION_H
#define RUNTIME_FMI_INITIALIZATION_H

#include <cmath>

#include "engine/latch.h"
#include "engine/sequences.h"
#include "fmi/call_rules.h"
#include "fmi/checks.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/latch_handoff.h"
#include "fmi/logging.h"
#include "fmi/records.h"

namespace fmu {

// ---- values made current -------------------------------------------------------

// A state that the derivatives do not read (an angle integrated from a
// speed) can start undefined without the initialization noticing; no step
// could ever succeed from it, so the initialization fails instead of
// answering fmi2OK.
template <class U>
void CheckStartStates(const double* x) {
  if (engine::SimErrorLevel > 0) return;
  for (int k = 0; k <= U::nS; ++k) {
    if (!std::isfinite(x[k])) {
      engine::ReportSimFailure(x[0], 0, "start value of a continuous state not finite");
      return;
    }
  }
}

template <class U>
fmi2Status UpdateValues(ModelInstance* c, const char* fn) {
  if (c->state != StateInitialized || c->valuesCurrent) return fmi2OK;
  double* x = c->realVector;
  if (c->inInitializationMode) {
    if (c->startValues != nullptr) {
      engine::SetDefaults<U>(x, c->eventVector);
      for (int k = 0; k < U::nX; ++k) {
        const double v = c->startValues[k];
        if (v - v == 0.0) x[k] = v;
      }
    }
    ClearStaleFailure();
    engine::InitializeModel<U>(x, c->eventVector);
    CheckStartStates<U>(x);
    const fmi2Status st = HandOverLatch(c, fn, RunEnd::FailedInitialization, FailureRecord::Error);
    if (st != fmi2OK) return st;
  } else {
    if (c->startValues != nullptr)
      for (int k = U::kAlgFirst; k <= U::kAlgLast; ++k) x[k] = c->startValues[k];
    ClearStaleFailure();
    engine::RecomputeOutputs<U>(x);
    if (engine::SimErrorLevel > 0) {
      // Recoverable: the master may correct the input and go on, so neither
      // the player's channel nor the recording ends here.
      engine::SimErrorLevel = 0;
      LogLatchedMessage(c, fn, "error", fmi2Error);
      return fmi2Discard;
    }
    PassLatchedWarning(c, fn);
  }
  c->valuesCurrent = 1;
  return fmi2OK;
}

template <class U>
fmi2Status EnterInitializationMode(ModelInstance* c) {
  if (!CheckCall(c, Call::EnterInitializationMode, "fmi2EnterInitializationMode")) return fmi2Error;
  Trace(c, "fmi2EnterInitializationMode");
  c->valuesCurrent = 0;
  c->reservedFlag = 0;
  c->inInitializationMode = 1;
  c->state = StateInitialized;
  c->recordKind = RecordHeader;
  OpenPendingRecording(c, "fmi2EnterInitializationMode");
  if (c->recordingFile != nullptr) {
    WriteHeaderLead<U>(c);
    if constexpr (U::nP > 0) {
      const fmi2Status st = UpdateValues<U>(c, "fmi2EnterInitializationMode");
      if (st != fmi2OK) return st;
      WriteHeaderParameters<U>(c);
    }
  }
  return fmi2OK;
}

template <class U>
fmi2Status ExitInitializationMode(ModelInstance* c) {
  if (c == nullptr) return fmi2Error;
  if (!CheckCallRule(c, Call::ExitInitializationMode, "fmi2ExitInitializationMode"))
    return fmi2Error;
  const fmi2Status st = UpdateValues<U>(c, "fmi2ExitInitializationMode");
  if (st != fmi2OK) return st;
  c->inInitializationMode = 0;
  c->reservedFlag = 0;
  if (c->startValues != nullptr)
    for (int k = U::kAlgFirst; k <= U::kAlgLast; ++k) c->startValues[k] = c->realVector[k];
  c->recordKind = RecordFrame;
  // A name set in initialization mode: the file starts here, with the same
  // header a file opened by fmi2SetupExperiment holds.
  if (OpenPendingRecording(c, "fmi2ExitInitializationMode")) {
    WriteHeaderLead<U>(c);
    WriteHeaderParameters<U>(c);
  }
  if (c->recordingFile != nullptr) WriteFrame<U>(c);
  return fmi2OK;
}

}  // namespace fmu

#endif
