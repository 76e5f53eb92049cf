// The communication step (fmi2DoStep), its cancellation, the status queries
// and the unsupported derivative functions.
#ifndef RUNTIME_FMI_STEP_H
#define RUNTIME_FMI_STEP_H

#include <cmath>
#include <cstddef>

#include "engine/integrator.h"
#include "engine/latch.h"
#include "engine/model_contract.h"
#include "engine/sequences.h"
#include "engine/solver_choice.h"
#include "engine/stiff.h"
#include "fmi/call_rules.h"
#include "fmi/checks.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/latch_handoff.h"
#include "fmi/logging.h"
#include "fmi/records.h"

namespace fmu {

// Advances a model instance from one communication point to the next, and answers the calls that
// ask about a step or about derivatives. Each entry point first passes CheckCall with its own Call
// code and does nothing else when refused. DoStep validates the interval, redoes a pending
// initialization, handles events at the start, then integrates through IntegrateWithSolver. Step
// size, last communication point and solver workspace live in ModelInstance and carry over between
// steps. Steps finish inside the call, so the queries about a pending step only log and discard.
constexpr double kBackwardJumpMargin = 4.4e-15;
// Relative slack, but never below this absolute value: with a stop time of 10 a step may end up to
// 1e-8 late, with 0.5 up to 1e-9.
constexpr double kStopTimeSlack = 1e-9;

// ---- communication step ---------------------------------------------------------

// Integrate, or its stiff counterpart when the instance is configured so;
// the stiff solver's workspace is made at its first step.
template <class U>
int IntegrateWithSolver(ModelInstance* c, double tout, double tol, double& hstep) {
  double* x = c->realVector;
  // hstep goes in as the first step size to try and comes back through the reference; DoStep keeps
  // it for the next step.
  if (c->solver != engine::kSolverStiff) return engine::Integrate<U>(x, c->eventVector, tout, tol, hstep);
  if (c->stiffWorkspace == nullptr) {
    c->stiffWorkspace =
        engine::CreateStiffWorkspace(U::nS, c->functions.allocateMemory, c->functions.freeMemory);
    // The pointer stays null after a failed allocation, so nothing half-built is kept in the
    // instance.
    if (c->stiffWorkspace == nullptr) {
      engine::ReportSimFailure(x[0], 1, "cannot allocate the workspace of the stiff solver");
      return -1;
    }
    // Done once per workspace; later steps reuse the grouping.
    engine::GroupColumns<U>(*c->stiffWorkspace);
  }
  // An exception from the stiff solver becomes a reported failure and -1 here, so that it does not
  // travel on through DoStep to a C caller.
  try {
    return engine::IntegrateStiff<U>(x, c->eventVector, tout, tol, hstep, *c->stiffWorkspace);
  } catch (...) {
    engine::ReportSimFailure(x[0], 1, "out of memory in the stiff solver");
    return -1;
  }
}

// noSetPrior is only traced. Argument refusals come before any change to the instance, so their
// order ahead of the reinitialization matters.
template <class U>
fmi2Status DoStep(ModelInstance* c, fmi2Real t, fmi2Real h, fmi2Boolean noSetPrior) {
  constexpr const char* fn = "fmi2DoStep";
  if (!CheckCall(c, Call::DoStep, fn)) return fmi2Error;
  Trace(c, "fmi2DoStep: currentCommunicationPoint = %g, communicationStepSize = %g, newStep = fmi2%s",
        t, h, noSetPrior ? "True" : "False");
  // Arguments that no integration can use are refused; the instance stays
  // as it is. A zero-length step is a step.
  if (!CheckFiniteArgument(c, fn, "currentCommunicationPoint", t)) return fmi2Error;
  if (!CheckFiniteArgument(c, fn, "communicationStepSize", h)) return fmi2Error;
  if (h < 0.0) {
    Log(c, fmi2Error, "error",
        "[%s]: communicationStepSize = %g is negative: backward integration is not supported.", fn,
        h);
    return fmi2Error;
  }
  // Two finite arguments can still overflow: 1e308 + 1e308 is infinite as a double.
  if (!CheckFiniteArgument(c, fn, "currentCommunicationPoint + communicationStepSize", t + h))
    return fmi2Error;
  // FMPy-style masters place the last point a rounding error past the stop
  // time; such a step runs as asked.
  if (c->stopTimeDefined &&
      t + h > c->stopTime + kStopTimeSlack * std::fmax(1.0, std::fabs(c->stopTime))) {
    // Unlike the argument refusals above, overrunning the stop time also puts the instance into
    // the error state.
    EnterErrorState(c);
    Log(c, fmi2Error, "error", "[%s]: the step would end at t = %.16g, past the stop time %.16g.",
        fn, t + h, c->stopTime);
    return fmi2Error;
  }
  double* x = c->realVector;
  if constexpr (U::nP > 0) {
    if (c->reinitPending) {
      ClearStaleFailure();
      engine::InitializeModel<U>(x, c->eventVector);
      // Cleared before the outcome is examined, so a failed initialization is not repeated by the
      // next call.
      c->reinitPending = 0;
      const fmi2Status st = HandOverLatch(c, fn, RunEnd::FailedStep, FailureRecord::Error);
      if (st != fmi2OK) return st;
    }
  }
  // The solvers receive only the end time, so x[0] must hold the start time. It is set after the
  // reinitialization, which works on the same array.
  x[0] = t;
  if constexpr (U::nI > 0) {
    if (engine::StartOfStepEvents<U>(x, c->eventVector) != 0)
      return EndRunWithLatchedError(c, fn, RunEnd::FailedStep, FailureRecord::None);
  }
  // After a jump back in time the remembered step size no longer fits. The -1 makes the next line
  // start from h / 100, for example 1e-4 for h = 0.01; the margin ignores rounding differences.
  if (t < c->lastCommunicationPoint - kBackwardJumpMargin) c->stepSizeMemory = -1.0;
  // A remembered step of 0 (after a zero-length step) would never progress.
  double hstep = c->stepSizeMemory > 0.0 ? c->stepSizeMemory : h / 100.0;
  // Cleared first so that a warning logged below belongs to this integration.
  engine::SimWarningFlag = 0;
  const int r = IntegrateWithSolver<U>(c, t + h, c->tolerance, hstep);
  if (engine::SimWarningFlag) {
    Log(c, fmi2Warning, "warning", "[%s]: %s", "Integrate", engine::SimWarningMessage);
    engine::SimWarningFlag = 0;
  }
  // Checked after the warning is logged, so a failing step still reports it. Returning here leaves
  // lastCommunicationPoint at the last completed step.
  if (r != 1 && engine::SimErrorLevel > 0)
    return EndRunWithLatchedError(c, fn, RunEnd::FailedStep, FailureRecord::None);
  c->stepSizeMemory = hstep;
  c->valuesCurrent = 1;
  c->reservedFlag = 0;
  engine::UpdateOutputs<U>(x);
  // GetRealStatus reports this value as the last successful time, so it moves only once the
  // integration has been accepted.
  c->lastCommunicationPoint = t + h;
  // Set before WriteFrame, and also when no recording file is open.
  c->recordKind = RecordFrame;
  if (c->recordingFile != nullptr) WriteFrame<U>(c);
  return fmi2OK;
}

inline fmi2Status CancelStep(ModelInstance* c) {
  if (!CheckCall(c, Call::CancelStep, "fmi2CancelStep")) return fmi2Error;
  Trace(c, "fmi2CancelStep");
  LogNoEnv(c, fmi2Error, "error",
           "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case.");
  // Cancelling is not harmless: with no step in progress to cancel, the call itself moves the
  // instance to the error state.
  EnterErrorState(c);
  return fmi2Error;
}

inline fmi2Status GetStatus(ModelInstance* c, fmi2StatusKind s, fmi2Status* /*value*/) {
  if (!CheckCall(c, Call::GetStatus, "fmi2GetStatus")) return fmi2Error;
  if (s == fmi2DoStepStatus && Tracing(c)) {
    Log(c, fmi2OK, "log", "[fmi2GetStatus]: fmi2StatusKind = fmi2DoStepStatus");
    LogNoEnv(c, fmi2Error, "error",
             "[fmi2GetStatus]: Can be called with fmi2DoStepStatus when fmi2DoStep returned "
             "fmi2Pending. This is not the case.");
  }
  // The value argument is left unwritten whatever kind is asked for.
  return fmi2Discard;
}

inline fmi2Status GetRealStatus(ModelInstance* c, fmi2StatusKind s, fmi2Real* value) {
  if (!CheckCall(c, Call::GetRealStatus, "fmi2GetRealStatus")) return fmi2Discard;
  if (s != fmi2LastSuccessfulTime) return fmi2Discard;
  Trace(c, "[fmi2GetRealStatus]: fmi2StatusKind = fmi2LastSuccessfulTime");
  // The time is handed out only in the terminated state; in other states the request is logged and
  // discarded without changing the state.
  if (c->state == StateTerminated) {
    if (value == nullptr) return fmi2Discard;
    *value = c->lastCommunicationPoint;
    return fmi2OK;
  }
  LogNoEnv(c, fmi2Error, "error",
           "[fmi2GetRealStatus]: Can be called with fmi2LastSuccessfulTime when fmi2DoStep "
           "returned fmi2Discard. This is not the case.");
  return fmi2Discard;
}

inline fmi2Status GetBooleanStatus(ModelInstance* c, fmi2StatusKind s, fmi2Boolean* value) {
  if (!CheckCall(c, Call::GetBooleanStatus, "fmi2GetBooleanStatus")) return fmi2Discard;
  if (s != fmi2Terminated) return fmi2Discard;
  Trace(c, "[fmi2GetBooleanStatus]: fmi2StatusKind = fmi2Terminated");
  // Unlike the time query, this one answers in whichever state CheckCall admits.
  if (value == nullptr) return fmi2Discard;
  *value = c->state == StateTerminated ? fmi2True : fmi2False;
  return fmi2OK;
}

inline fmi2Status GetStringStatus(ModelInstance* c, fmi2StatusKind s, fmi2String* /*value*/) {
  if (!CheckCall(c, Call::GetStringStatus, "fmi2GetStringStatus")) return fmi2Discard;
  if (s == fmi2PendingStatus && Tracing(c)) {
    Log(c, fmi2OK, "log", "[fmi2GetStringStatus]: fmi2StatusKind = fmi2PendingStatus");
    LogNoEnv(c, fmi2Error, "error",
             "[fmi2GetStringStatus]: Can be called with fmi2PendingStatus when fmi2DoStep "
             "returned fmi2Pending. This is not the case.");
  }
  return fmi2Discard;
}

inline fmi2Status SetRealInputDerivatives(ModelInstance* c, size_t nvr) {
  if (!CheckCall(c, Call::SetRealInputDerivatives, "fmi2SetRealInputDerivatives")) return fmi2Error;
  Trace(c, "fmi2SetRealInputDerivatives: nvr= %d", static_cast<int>(nvr));
  LogNoEnv(c, fmi2Error, "warning",
           "fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate "
           "inputs: canInterpolateInputs = \"fmi2False\"");
  // A warning rather than an error: the inputs keep their values and the instance state is not
  // touched here.
  return fmi2Warning;
}

inline fmi2Status GetRealOutputDerivatives(ModelInstance* c, size_t nvr, fmi2Real value[]) {
  if (!CheckCall(c, Call::GetRealOutputDerivatives, "fmi2GetRealOutputDerivatives")) return fmi2Error;
  Trace(c, "fmi2GetRealOutputDerivatives: nvr= %d", static_cast<int>(nvr));
  LogNoEnv(c, fmi2Error, "warning",
           "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute "
           "derivatives of outputs: MaxOutputDerivativeOrder=\"0\"");
  // Zeros are written so that a caller who ignores the warning does not read uninitialized memory;
  // value must have room for nvr entries unless it is null.
  if (value != nullptr)
    for (size_t i = 0; i < nvr; ++i) value[i] = 0.0;
  return fmi2Warning;
}

}  // namespace fmu

#endif
