// The FMI 2.0 interface layer, instantiated over one unit description U.
// Every function here reports through return codes and the master's
// logger; the extern "C" wrappers (fmu_exports.inc) only forward.
#ifndef RUNTIME_FMI_FMU_LAYER_H
#define RUNTIME_FMI_FMU_LAYER_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/integrator.h"
#include "fmi/log_categories.h"
#include "engine/latch.h"
#include "engine/model_contract.h"
#include "engine/sequences.h"
#include "engine/solver_choice.h"
#include "engine/stiff.h"
#include "fmi/call_rules.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/recording_file.h"

namespace fmu {

// Range of tolerances fmi2SetupExperiment accepts; a finite positive value
// outside it is clamped with a warning.
constexpr double kMinTolerance = 1e-12;
constexpr double kMaxTolerance = 0.1;
constexpr double kBackwardJumpMargin = 4.4e-15;
constexpr double kStopTimeSlack = 1e-9;
constexpr double kErrorRecordMarker = -1e10;

// ---- logging ---------------------------------------------------------------

template <class... A>
void Log(const ModelInstance* c, fmi2Status status, const char* category, const char* format,
         A... args) {
  if (c->functions.logger != nullptr)
    c->functions.logger(c->functions.componentEnvironment, c->instanceName, status, category,
                        format, args...);
}

// Messages that the layer sends without the master's environment pointer.
template <class... A>
void LogNoEnv(const ModelInstance* c, fmi2Status status, const char* category,
              const char* format, A... args) {
  if (c->functions.logger != nullptr)
    c->functions.logger(nullptr, c->instanceName, status, category, format, args...);
}

// Whether trace lines go out: logging on and the "log" category enabled.
inline bool Tracing(const ModelInstance* c) {
  return c->loggingOn && (c->logCategories & kLogTrace) != 0;
}

template <class... A>
void Trace(const ModelInstance* c, const char* format, A... args) {
  if (Tracing(c)) Log(c, fmi2OK, "log", format, args...);
}

inline void LogLatchedMessage(const ModelInstance* c, const char* fn, const char* category,
                              fmi2Status status) {
  Log(c, status, category, "[%s]: %s", fn, engine::SimErrorMessage);
}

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

// ---- unit facts from the variable table ------------------------------------

template <class U>
const VarInfo* FindVariable(VarType type, unsigned vr) {
  const VarList vars = U::Variables();
  for (int k = 0; k < vars.count; ++k)
    if (vars.data[k].type == type && vars.data[k].vr == vr) return &vars.data[k];
  return nullptr;
}

template <class U>
const VarInfo* StringVariable() {
  static const VarInfo* v = FindVariable<U>(VarType::String, U::nX + 1);
  return v;
}

template <class U>
const char* StringStart() {
  const VarInfo* v = StringVariable<U>();
  return (v != nullptr && v->startText != nullptr) ? v->startText : "DISABLED";
}

template <class U>
double InstanceRealStart() {
  static const VarInfo* v = FindVariable<U>(VarType::Real, U::nX);
  return v != nullptr ? v->start : 0.0;
}

// The published variable behind each real value reference 0 ... nX (null
// where none is published), looked up once.
template <class U>
const VarInfo* RealVariable(unsigned vr) {
  struct Table {
    const VarInfo* of[U::nX + 1];
  };
  static const Table table = [] {
    Table t{};
    for (unsigned k = 0; k <= static_cast<unsigned>(U::nX); ++k)
      t.of[k] = FindVariable<U>(VarType::Real, k);
    return t;
  }();
  return vr <= static_cast<unsigned>(U::nX) ? table.of[vr] : nullptr;
}

// The per-variable write rule (call_rules.h): logs the refusal.
inline bool CheckWrite(ModelInstance* c, const char* fn, const VarInfo* v, unsigned vr) {
  const WriteClass k = WriteClassOf(v);
  if (!WriteRefused(k, c)) return true;
  Log(c, fmi2Error, "error", "[%s]: cannot set %s (value reference %u) in state %s: it is %s.", fn,
      v != nullptr ? v->name : "?", vr, PhaseName(PhaseOf(c)), WriteRuleOf(k).what);
  return false;
}

// ---- visualization records and the recording file ----------------------------

template <class U>
struct Dims {
  static constexpr int nV = engine::Regions<U>::nV;
  static constexpr int nE = engine::Regions<U>::nE;
  static constexpr int kParamFirst = engine::Regions<U>::kParamFirst;
};

inline std::size_t BoundedLength(const char* s, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && s[n] != '\0') ++n;
  return n;
}

inline void WriteDoubles(std::FILE* f, const double* v, std::size_t n) {
  if (f != nullptr && n > 0) std::fwrite(v, sizeof(double), n, f);
}

template <class U>
void WriteHeaderLead(ModelInstance* c) {
  const double lead[2] = {static_cast<double>(Dims<U>::nV), static_cast<double>(U::nP)};
  WriteDoubles(c->recordingFile, lead, 2);
}

template <class U>
void WriteHeaderParameters(ModelInstance* c) {
  WriteDoubles(c->recordingFile, c->realVector + Dims<U>::kParamFirst, U::nP);
}

template <class U>
void WriteFrame(ModelInstance* c) {
  WriteDoubles(c->recordingFile, c->realVector, Dims<U>::nV + 1);
}

inline const char* ErrorText() {
  return engine::SimErrorLevel != 0 ? engine::SimErrorMessage : "unknown error";
}

inline void SetErrorRecord(ModelInstance* c) {
  const char* text = ErrorText();
  const std::size_t n = BoundedLength(text, engine::kSimMessageCapacity - 1);
  std::memcpy(c->recordMessage, text, n);
  c->recordMessage[n] = '\0';
  c->recordKind = RecordError;
}

// Error record of the file (one double per character, NUL included), then
// the file is closed. The caller clears its stream pointer.
inline void WriteErrorRecord(std::FILE* f) {
  if (f == nullptr) return;
  const char* text = ErrorText();
  const std::size_t n = BoundedLength(text, engine::kSimMessageCapacity - 1);
  const double marker = kErrorRecordMarker;
  std::fwrite(&marker, sizeof(double), 1, f);
  for (std::size_t i = 0; i <= n; ++i) {
    const double v = i < n ? static_cast<double>(static_cast<signed char>(text[i])) : 0.0;
    std::fwrite(&v, sizeof(double), 1, f);
  }
  std::fclose(f);
}

inline void CloseRecording(ModelInstance* c) {
  if (c->recordingFile != nullptr) {
    std::fclose(c->recordingFile);
    c->recordingFile = nullptr;
  }
}

inline bool NamesRecording(const char* name) {
  return name != nullptr && std::strcmp(name, "DISABLED") != 0 &&
         std::strcmp(name, "'DISABLED'") != 0;
}

// Opens the file the recording name designates, if any. A name that cannot
// be opened records nothing, silently; one that designates a FIFO or a
// device is refused with a warning, since writing to it could block.
inline void OpenRecording(ModelInstance* c, const char* fn) {
  const char* name = c->recordingFileName;
  if (!NamesRecording(name)) return;
  OpenOutcome outcome = OpenOutcome::Failed;
  c->recordingFile = OpenRecordingFile(name, &outcome);
  if (outcome == OpenOutcome::NotRegular)
    Log(c, fmi2Warning, "warning",
        "[%s]: recording file '%s' is not a regular file (a FIFO or a device could block); the "
        "run goes on without recording.",
        fn, name);
}

// A recording name set after fmi2SetupExperiment and before the end of
// initialization mode takes effect at the next of fmi2EnterInitializationMode
// and fmi2ExitInitializationMode: the file opened for the old name (holding
// no frame yet) is closed and the new one opened. True when a file was
// opened.
inline bool OpenPendingRecording(ModelInstance* c, const char* fn) {
  if (!c->recordingPending) return false;
  c->recordingPending = 0;
  CloseRecording(c);
  OpenRecording(c, fn);
  return c->recordingFile != nullptr;
}

// A failed initialization or reinitialization: error record for the player
// and the file, which is then closed.
inline void FinishWithErrorRecord(ModelInstance* c) {
  SetErrorRecord(c);
  if (c->recordingFile != nullptr) {
    WriteErrorRecord(c->recordingFile);
    c->recordingFile = nullptr;
  }
}

template <class U>
fmi2Status GetVideoDataLength(ModelInstance* c, int* length) {
  if (c == nullptr || length == nullptr) return fmi2Error;
  switch (c->recordKind) {
    case RecordNone:
      *length = 0;
      return fmi2Warning;
    case RecordHeader:
      *length = 2 + U::nP;
      return fmi2OK;
    case RecordFrame:
      *length = Dims<U>::nV + 1;
      return fmi2OK;
    case RecordError:
      *length = static_cast<int>(BoundedLength(c->recordMessage, kRecordMessageBytes - 1) / 8 + 2);
      return fmi2OK;
    default:
      *length = 0;
      return fmi2Error;
  }
}

template <class U>
fmi2Status GetVideoData(ModelInstance* c, double* data) {
  if (c == nullptr || data == nullptr) return fmi2Error;
  const double* x = c->realVector;
  switch (c->recordKind) {
    case RecordHeader:
      data[0] = Dims<U>::nV;
      data[1] = U::nP;
      for (int k = 0; k < U::nP; ++k) data[2 + k] = x[Dims<U>::kParamFirst + k];
      break;
    case RecordFrame:
      for (int k = 0; k <= Dims<U>::nV; ++k) data[k] = x[k];
      break;
    case RecordError: {
      data[0] = kErrorRecordMarker;
      const std::size_t n = BoundedLength(c->recordMessage, kRecordMessageBytes - 1);
      std::memcpy(reinterpret_cast<unsigned char*>(data + 1), c->recordMessage, n);
      reinterpret_cast<unsigned char*>(data + 1)[n] = 0;
      break;
    }
    default:
      return fmi2Error;
  }
  c->recordKind = RecordNone;
  return fmi2OK;
}

// ---- lifecycle ---------------------------------------------------------------

template <class U>
void ReleaseInstance(ModelInstance* c) {
  fmi2CallbackFreeMemory release = c->functions.freeMemory;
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
  if (c->stringValues != nullptr) put(c->stringValues[0]);
  put(c->stringValues);
  engine::DestroyStiffWorkspace(c->stiffWorkspace, release);
  release(c);
}

template <class U>
fmi2Component Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                          const fmi2CallbackFunctions* functions, fmi2Boolean loggingOn) {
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
  if (fmuGUID == nullptr || std::strcmp(fmuGUID, U::kGuid) != 0) {
    logger(nullptr, shownName, fmi2Error, "error", "[%s]: Inconsistent GUID %s. Expected %s.",
           label, fmuGUID != nullptr ? fmuGUID : "(null)", U::kGuid);
    return nullptr;
  }
  const fmi2CallbackAllocateMemory alloc = functions->allocateMemory;
  const fmi2CallbackFreeMemory release = functions->freeMemory;
  auto* c = static_cast<ModelInstance*>(alloc(1, sizeof(ModelInstance)));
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
  if (fmuType == fmi2ModelExchange) c->startValues = static_cast<double*>(alloc(U::nX, sizeof(double)));
  if constexpr (Dims<U>::nE > 0)
    c->eventVector = static_cast<int64_t*>(alloc(Dims<U>::nE, sizeof(int64_t)));
  c->stringValues = static_cast<char**>(alloc(1, sizeof(char*)));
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
    for (int k = 0; k < U::nX; ++k) c->startValues[k] = std::numeric_limits<double>::infinity();
    c->valuesCurrent = 0;
  } else {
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

template <class U>
void FreeInstance(ModelInstance* c) {
  if (c == nullptr) return;
  Trace(c, "fmi2FreeInstance");
  CloseRecording(c);
  ReleaseInstance<U>(c);
}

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
  if (!(tolerance > 0.0) || !engine::IsFinite(tolerance)) {
    Log(c, fmi2Error, "error",
        "[fmi2SetupExperiment]: tolerance %g is not a positive finite number.", tolerance);
    return fmi2Error;
  }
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
  const fmi2Status status = SetTolerance<U>(c, toleranceDefined, tolerance);
  if (status == fmi2Error) return fmi2Error;
  c->realVector[0] = startTime;
  c->startTime = startTime;
  c->stopTime = stopTimeDefined ? stopTime : 0.0;
  c->stopTimeDefined = stopTimeDefined;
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
  Trace(c, "fmi2SetDebugLogging: loggingOn = %d", static_cast<int>(loggingOn));
  // A category list switches logging on whatever the flag says; only the
  // named categories send trace lines (warnings and errors always go out).
  const bool named = nCategories > 0 && categories != nullptr;
  c->loggingOn = named ? 1 : loggingOn;
  c->logCategories = named ? LogCategoryMask(nCategories, categories) : kLogAllCategories;
  return fmi2OK;
}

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
    if (engine::SimErrorLevel > 0) {
      FinishWithErrorRecord(c);
      EndRun(c, RunEnd::FailedInitialization);
      LogLatchedMessage(c, fn, "error", fmi2Error);
      return fmi2Error;
    }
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
  }
  if (engine::SimErrorLevel < 0) {
    LogLatchedMessage(c, fn, "warning", fmi2Warning);
    engine::SimErrorLevel = 0;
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

// ---- communication step ---------------------------------------------------------

// Integrate, or its stiff counterpart when the instance is configured so;
// the stiff solver's workspace is made at its first step.
template <class U>
int IntegrateWithSolver(ModelInstance* c, double tout, double tol, double& hstep) {
  double* x = c->realVector;
  if (c->solver != engine::kSolverStiff) return engine::Integrate<U>(x, c->eventVector, tout, tol, hstep);
  if (c->stiffWorkspace == nullptr) {
    c->stiffWorkspace =
        engine::CreateStiffWorkspace(U::nS, c->functions.allocateMemory, c->functions.freeMemory);
    if (c->stiffWorkspace == nullptr) {
      engine::ReportSimFailure(x[0], 1, "cannot allocate the workspace of the stiff solver");
      return -1;
    }
  }
  try {
    return engine::IntegrateStiff<U>(x, c->eventVector, tout, tol, hstep, *c->stiffWorkspace);
  } catch (...) {
    engine::ReportSimFailure(x[0], 1, "out of memory in the stiff solver");
    return -1;
  }
}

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
  if (!CheckFiniteArgument(c, fn, "currentCommunicationPoint + communicationStepSize", t + h))
    return fmi2Error;
  // FMPy-style masters place the last point a rounding error past the stop
  // time; such a step runs as asked.
  if (c->stopTimeDefined &&
      t + h > c->stopTime + kStopTimeSlack * std::fmax(1.0, std::fabs(c->stopTime))) {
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
      c->reinitPending = 0;
      if (engine::SimErrorLevel > 0) {
        FinishWithErrorRecord(c);
        EndRun(c, RunEnd::FailedStep);
        LogLatchedMessage(c, "fmi2DoStep", "error", fmi2Error);
        return fmi2Error;
      }
      if (engine::SimErrorLevel < 0) {
        LogLatchedMessage(c, "fmi2DoStep", "warning", fmi2Warning);
        engine::SimErrorLevel = 0;
      }
    }
  }
  x[0] = t;
  if constexpr (U::nI > 0) {
    if (engine::StartOfStepEvents<U>(x, c->eventVector) != 0) {
      EndRun(c, RunEnd::FailedStep);
      LogLatchedMessage(c, "fmi2DoStep", "error", fmi2Error);
      return fmi2Error;
    }
  }
  if (t < c->lastCommunicationPoint - kBackwardJumpMargin) c->stepSizeMemory = -1.0;
  // A remembered step of 0 (after a zero-length step) would never progress.
  double hstep = c->stepSizeMemory > 0.0 ? c->stepSizeMemory : h / 100.0;
  engine::SimWarningFlag = 0;
  const int r = IntegrateWithSolver<U>(c, t + h, c->tolerance, hstep);
  if (engine::SimWarningFlag) {
    Log(c, fmi2Warning, "warning", "[%s]: %s", "Integrate", engine::SimWarningMessage);
    engine::SimWarningFlag = 0;
  }
  if (r != 1 && engine::SimErrorLevel > 0) {
    EndRun(c, RunEnd::FailedStep);
    LogLatchedMessage(c, "fmi2DoStep", "error", fmi2Error);
    return fmi2Error;
  }
  c->stepSizeMemory = hstep;
  c->valuesCurrent = 1;
  c->reservedFlag = 0;
  engine::UpdateOutputs<U>(x);
  c->lastCommunicationPoint = t + h;
  c->recordKind = RecordFrame;
  if (c->recordingFile != nullptr) WriteFrame<U>(c);
  return fmi2OK;
}

inline fmi2Status CancelStep(ModelInstance* c) {
  if (!CheckCall(c, Call::CancelStep, "fmi2CancelStep")) return fmi2Error;
  Trace(c, "fmi2CancelStep");
  LogNoEnv(c, fmi2Error, "error",
           "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is not the case.");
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
  return fmi2Discard;
}

inline fmi2Status GetRealStatus(ModelInstance* c, fmi2StatusKind s, fmi2Real* value) {
  if (!CheckCall(c, Call::GetRealStatus, "fmi2GetRealStatus")) return fmi2Discard;
  if (s != fmi2LastSuccessfulTime) return fmi2Discard;
  Trace(c, "[fmi2GetRealStatus]: fmi2StatusKind = fmi2LastSuccessfulTime");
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
  return fmi2Warning;
}

inline fmi2Status GetRealOutputDerivatives(ModelInstance* c, size_t nvr, fmi2Real value[]) {
  if (!CheckCall(c, Call::GetRealOutputDerivatives, "fmi2GetRealOutputDerivatives")) return fmi2Error;
  Trace(c, "fmi2GetRealOutputDerivatives: nvr= %d", static_cast<int>(nvr));
  LogNoEnv(c, fmi2Error, "warning",
           "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute "
           "derivatives of outputs: MaxOutputDerivativeOrder=\"0\"");
  if (value != nullptr)
    for (size_t i = 0; i < nvr; ++i) value[i] = 0.0;
  return fmi2Warning;
}

}  // namespace fmu

#include "fmi/snapshot.h"

#endif
