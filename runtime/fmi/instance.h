// The record behind an fmi2Component. Everything it points to comes from the
// master's allocateMemory and goes back through its freeMemory.
#ifndef RUNTIME_FMI_INSTANCE_H
#define RUNTIME_FMI_INSTANCE_H

#include <cstdint>
#include <cstdio>

#include "engine/latch.h"
#include "fmi/fmi2_platform.h"

namespace engine {
struct StiffWorkspace;
}

namespace fmu {

enum LifecycleState : int {
  StateInstantiated = 1,
  StateInitialized = 2,
  StateTerminated = 4,
  StateError = 8,
};

enum RecordKind : int { RecordNone = 0, RecordHeader = 1, RecordFrame = 2, RecordError = -1 };

// Why a run ended (StateTerminated), for the messages of later calls.
enum class RunEnd : unsigned char { Unknown, Terminate, FailedInitialization, FailedStep };

// Capacity of recordMessage in the record (and in the state image).
constexpr std::size_t kRecordMessageBytes = 10004;

struct ModelInstance {
  double* realVector;          // x
  int64_t* eventVector;        // e (units with indicators), else null
  double* startValues;         // model exchange: nX start values, +inf = unset
  void* reserved0;
  void* reserved1;
  int32_t* booleanValues;      // no unit has booleans: always null
  char** stringValues;         // one entry: the recording file name
  char* instanceName;          // owned copy
  const char* guid;            // the unit's constant GUID
  int fmuType;                 // fmi2ModelExchange 0, fmi2CoSimulation 1
  fmi2CallbackFunctions functions;
  int loggingOn;
  int valuesCurrent;
  int reservedFlag;
  int state;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  double reserved5;
  double startTime;
  int stopTimeDefined;
  double stopTime;
  double stepSizeMemory;
  double reserved6;
  double lastCommunicationPoint;
  int inInitializationMode;
  std::FILE* recordingFile;
  const char* recordingFileName;
  int32_t reservedWord;
  double reservedDouble;
  double instanceReal;
  int recordKind;
  char recordMessage[kRecordMessageBytes];
  double reservedEnd;
  // Instance configuration, outside the state image.
  int solver;                  // engine::SolverKind
  engine::StiffWorkspace* stiffWorkspace;  // made at the first step under the stiff solver
  double tolerance;            // relative tolerance of the integrator (fmi2SetupExperiment)
  unsigned logCategories;      // enabled categories (fmi/log_categories.h), fmi2SetDebugLogging
  // Kept in memory only, not in the state image: the lifecycle phase that a
  // failed call interrupted when it set StateError, and why the run ended
  // (call_rules.h).
  unsigned char errorFrom;
  RunEnd runEnd;
  // A recording name set after fmi2SetupExperiment, to be opened before
  // initialization mode ends (fmu_layer.h, OpenPendingRecording).
  unsigned char recordingPending;
  // Raised by a change of a tunable parameter after initialization and
  // consumed by this instance's next communication step. Not in the state
  // image: a restored snapshot leaves it as it is.
  unsigned char reinitPending;
};

}  // namespace fmu

#endif
