// Instantiation and release of an instance, reset, experiment setup,
// termination and the debug-logging switch.
#ifndef RUNTIME_FMI_LIFECYCLE_H
#define RUNTIME_FMI_LIFECYCLE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/model_contract.h"
#include "engine/sequences.h"
#include "engine/solver_choice.h"
#include "engine/stiff.h"
#include "fmi/call_rules.h"
#include "fmi/checks.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/log_categories.h"
#include "fmi/logging.h"
#include "fmi/records.h"
#include "fmi/unit_facts.h"

namespace fmu {

// Range of tolerances fmi2SetupExperiment accepts; a finite positive value
// outside it is clamped with a warning.
constexpr double kMinTolerance = 1e-12;
constexpr double kMaxTolerance = 0.1;

// ---- lifecycle ---------------------------------------------------------------

template <class U>
void ReleaseInstance(ModelInstance* c) {
  // Copied to a local because the callback is stored inside the record that the last call gives
  // back.
  fmi2CallbackFreeMemory release = c->functions.freeMemory;
  // Skipping nulls lets a partly built instance be released: Instantiate zeroes the record first,
  // so a member it has not reached yet is null here.
  auto put = [release](void* p) {
    if (p != nullptr) release(p);
  };
  put(c->instanceName);
  put(c->realVector);
  put(c->eventVector);
  put(c->startValues);
  put(c->reserved0);
  put(c->reserved1);
  put(c->booleanValues);
  put(c->reserved2);
  put(c->reserved3);
  put(c->reserved4);
  // The string goes before the array that holds its pointer. recordingFileName may point to the
  // same string, so it is not released separately.
  if (c->stringValues != nullptr) put(c->stringValues[0]);
  put(c->stringValues);
  engine::DestroyStiffWorkspace(c->stiffWorkspace, release);
  release(c);
}

// Builds an instance in two stages: arguments are checked before anything is allocated, then the
// record and its arrays are obtained through the master's allocateMemory. Each failure returns
// null after giving back what was allocated. Once the record is zeroed and owns the name,
// ReleaseInstance does that cleanup; before that, the two blocks are released by hand.
template <class U>
fmi2Component Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                          const fmi2CallbackFunctions* functions, fmi2Boolean loggingOn) {
  // Without a logger there is no channel for a message, so this refusal is silent.
  if (functions == nullptr || functions->logger == nullptr) return nullptr;
  const fmi2CallbackLogger logger = functions->logger;
  const char* label = fmuType == fmi2ModelExchange ? "ModelExchange" : "CoSimulation";
  const char* shownName = instanceName != nullptr ? instanceName : "";
  if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Callback function is not found.", label);
    return nullptr;
  }
  if (instanceName == nullptr || instanceName[0] == '\0') {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Instance name is not found.", label);
    return nullptr;
  }
  // The GUID must match character for character, which ties the master's model description to this
  // unit.
  if (fmuGUID == nullptr || std::strcmp(fmuGUID, U::kGuid) != 0) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Inconsistent GUID %s. Expected %s.",
           label, fmuGUID != nullptr ? fmuGUID : "(null)", U::kGuid);
    return nullptr;
  }
  const fmi2CallbackAllocateMemory alloc = functions->allocateMemory;
  const fmi2CallbackFreeMemory release = functions->freeMemory;
  auto* c = static_cast<ModelInstance*>(alloc(1, sizeof(ModelInstance)));
  // The record's own result is tested only after the name's allocation, so each of the two failure
  // branches has to release the other block.
  const std::size_t nameLength = std::strlen(instanceName);
  auto* name = static_cast<char*>(alloc(nameLength + 1, 1));
  if (name == nullptr) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Cannot allocate memory.", label);
    if (c != nullptr) release(c);
    return nullptr;
  }
  std::memcpy(name, instanceName, nameLength + 1);
  if (c == nullptr) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Cannot allocate memory.", label);
    release(name);
    return nullptr;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(ModelInstance));
  c->functions = *functions;
  c->instanceName = name;
  c->realVector = static_cast<double*>(alloc(U::nX, sizeof(double)));
  // Only model exchange gets this array. Later code tests startValues for null, not fmuType, to
  // tell the two kinds apart, as Reset and UpdateValues do.
  if (fmuType == fmi2ModelExchange) c->startValues = static_cast<double*>(alloc(U::nX, sizeof(double)));
  if constexpr (Dims<U>::nE > 0)
    c->eventVector = static_cast<int64_t*>(alloc(Dims<U>::nE, sizeof(int64_t)));
  c->stringValues = static_cast<char**>(alloc(1, sizeof(char*)));
  // A null eventVector counts as a failure only when the unit has indicators; with nE equal to 0
  // it was never requested.
  const bool missing = c->realVector == nullptr || (Dims<U>::nE > 0 && c->eventVector == nullptr) ||
                       c->stringValues == nullptr ||
                       (fmuType == fmi2ModelExchange && c->startValues == nullptr);
  if (missing) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Cannot allocate memory.", label);
    ReleaseInstance<U>(c);
    return nullptr;
  }
  c->stringValues[0] = nullptr;
  for (int k = 0; k < U::nX; ++k) c->realVector[k] = 0.0;
  for (int k = 0; k < Dims<U>::nE; ++k) c->eventVector[k] = 0;

  c->guid = U::kGuid;
  c->fmuType = fmuType;
  c->loggingOn = loggingOn;  // as given: the state image shows the argument
  c->logCategories = kLogAllCategories;
  if (c->startValues != nullptr) {
    // Infinity marks a value the master has not set. UpdateValues copies an entry only if v - v ==
    // 0.0: 2.5 passes, while infinity minus infinity is NaN, so the unit's default stays.
    for (int k = 0; k < U::nX; ++k) c->startValues[k] = std::numeric_limits<double>::infinity();
    c->valuesCurrent = 0;
  } else {
    // Co-simulation holds its defaults in realVector at once, so the values already count as
    // current.
    engine::SetDefaults<U>(c->realVector, c->eventVector);
    c->valuesCurrent = 1;
    c->reservedFlag = 1;  // co-simulation only; cleared by the calls that touch valuesCurrent
  }
  c->inInitializationMode = 0;
  c->state = StateInstantiated;
  c->recordKind = RecordNone;
  c->solver = engine::kSolverDefault;
  c->instanceReal = InstanceRealStart<U>();
  c->tolerance = U::kDefaultExperiment.tolerance;
  c->recordingFile = nullptr;
  c->recordingFileName = nullptr;
  const char* start = StringStart<U>();
  // The start text DISABLED means no recording: both stringValues[0] and recordingFileName stay
  // null. Any other text is copied with its terminator, so a 7-character name takes 8 bytes.
  if (std::strcmp(start, "DISABLED") != 0) {
    const std::size_t n = std::strlen(start);
    char* copy = static_cast<char*>(alloc(n + 1, 1));
    if (copy == nullptr) {
      logger(nullptr, shownName, fmi2Error, "error", "[%s]: Cannot allocate memory.", label);
      ReleaseInstance<U>(c);
      return nullptr;
    }
    std::memcpy(copy, start, n + 1);
    c->stringValues[0] = copy;
    c->recordingFileName = copy;
  }
  if (Tracing(c)) Log(c, fmi2OK, "log", "[%s]: GUID = %s", label, fmuGUID);
  return c;
}

// Unlike the other exports here, this one consults no call rule, so the lifecycle state does not
// prevent release. The recording is closed first because its file handle lives in the record.
template <class U>
void FreeInstance(ModelInstance* c) {
  if (c == nullptr) return;
  Trace(c, "fmi2FreeInstance");
  CloseRecording(c);
  ReleaseInstance<U>(c);
}

// Returns the instance to StateInstantiated without reallocating. Model exchange only marks its
// start values unset; realVector keeps its old contents until UpdateValues applies the defaults in
// initialization mode. Co-simulation rewrites its vectors here.
template <class U>
fmi2Status Reset(ModelInstance* c) {
  if (!CheckCall(c, Call::Reset, "fmi2Reset")) return fmi2Error;
  Trace(c, "fmi2Reset");
  c->state = StateInstantiated;
  c->solver = engine::kSolverDefault;
  c->valuesCurrent = 0;
  c->reservedFlag = 0;
  c->tolerance = U::kDefaultExperiment.tolerance;
  if (c->startValues != nullptr) {
    for (int k = 0; k < U::nX; ++k) c->startValues[k] = std::numeric_limits<double>::infinity();
  } else {
    engine::SetDefaults<U>(c->realVector, c->eventVector);
  }
  return fmi2OK;
}

// The integrator's tolerance from fmi2SetupExperiment: the unit's default
// when none is defined. A value that is not a positive finite number is
// refused (fmi2Error, nothing changed); one outside [kMinTolerance,
// kMaxTolerance] is clamped to the range with a warning (fmi2Warning).
template <class U>
fmi2Status SetTolerance(ModelInstance* c, fmi2Boolean toleranceDefined, double tolerance) {
  if (!toleranceDefined) {
    c->tolerance = U::kDefaultExperiment.tolerance;
    return fmi2OK;
  }
  // Written as a negated comparison so that NaN is refused together with zero and negative values;
  // the second test catches infinity.
  if (!(tolerance > 0.0) || !engine::IsFinite(tolerance)) {
    Log(c, fmi2Error, "error",
        "[fmi2SetupExperiment]: tolerance %g is not a positive finite number.", tolerance);
    return fmi2Error;
  }
  // For example, 1e-15 becomes 1e-12 and 0.5 becomes 0.1, both with a warning. 1e-4 and the bounds
  // themselves come through unchanged, so the equality test below returns fmi2OK.
  const double used = std::fmin(std::fmax(tolerance, kMinTolerance), kMaxTolerance);
  c->tolerance = used;
  if (used == tolerance) return fmi2OK;
  Log(c, fmi2Warning, "warning", "[fmi2SetupExperiment]: tolerance %g is outside [%g, %g]; using %g.",
      tolerance, kMinTolerance, kMaxTolerance, used);
  return fmi2Warning;
}

template <class U>
fmi2Status SetupExperiment(ModelInstance* c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  constexpr const char* fn = "fmi2SetupExperiment";
  if (c == nullptr) return fmi2Error;
  if (!CheckCallRule(c, Call::SetupExperiment, fn)) return fmi2Error;
  if (!CheckFiniteArgument(c, fn, "startTime", startTime)) return fmi2Error;
  if (stopTimeDefined && !CheckFiniteArgument(c, fn, "stopTime", stopTime)) return fmi2Error;
  // Last step that can refuse and first that changes the instance, so a refused setup leaves the
  // earlier settings intact. A clamping warning does not stop the setup; it is returned at the
  // end.
  const fmi2Status status = SetTolerance<U>(c, toleranceDefined, tolerance);
  if (status == fmi2Error) return fmi2Error;
  // Element 0 of the vector is the simulation time.
  c->realVector[0] = startTime;
  c->startTime = startTime;
  // An undefined stop time is stored as 0.0, so readers must consult stopTimeDefined before using
  // it.
  c->stopTime = stopTimeDefined ? stopTime : 0.0;
  c->stopTimeDefined = stopTimeDefined;
  // A repeated setup closes the earlier file before opening one again. Clearing recordingPending
  // afterwards keeps initialization mode from opening it a second time.
  CloseRecording(c);
  OpenRecording(c, "fmi2SetupExperiment");
  c->recordingPending = 0;
  c->reservedDouble = -1e10;
  c->stepSizeMemory = -1.0;
  c->lastCommunicationPoint = startTime;
  c->reservedWord = 0;
  c->recordKind = RecordNone;
  c->reservedEnd = -1e10;
  return status;
}

// Ends the run but releases no memory; the instance still has to go through FreeInstance.
template <class U>
fmi2Status Terminate(ModelInstance* c) {
  if (!CheckCall(c, Call::Terminate, "fmi2Terminate")) return fmi2Error;
  Trace(c, "fmi2Terminate");
  CloseRecording(c);
  EndRun(c, RunEnd::Terminate);
  return fmi2OK;
}

inline fmi2Status SetDebugLogging(ModelInstance* c, fmi2Boolean loggingOn, size_t nCategories,
                                  const fmi2String categories[]) {
  if (!CheckCall(c, Call::SetDebugLogging, "fmi2SetDebugLogging")) return fmi2Error;
  // Traced before the switch and the mask change, so the previous settings apply to this line.
  Trace(c, "fmi2SetDebugLogging: loggingOn = %d", static_cast<int>(loggingOn));
  // A category list switches logging on whatever the flag says; only the
  // named categories send trace lines (warnings and errors always go out).
  const bool named = nCategories > 0 && categories != nullptr;
  // With loggingOn 0 and one named category, logging ends up on. A count without an array is
  // treated as no list: the flag is taken as given and all categories are enabled.
  c->loggingOn = named ? 1 : loggingOn;
  c->logCategories = named ? LogCategoryMask(nCategories, categories) : kLogAllCategories;
  return fmi2OK;
}

}  // namespace fmu

#endif
