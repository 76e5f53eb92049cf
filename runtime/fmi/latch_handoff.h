// The engine's latch handed to the master after an engine call: a failure
// ends the run and is logged as an error, a warning is logged and cleared.
#ifndef RUNTIME_FMI_LATCH_HANDOFF_H
#define RUNTIME_FMI_LATCH_HANDOFF_H

#include "engine/latch.h"
#include "fmi/call_rules.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/logging.h"
#include "fmi/records.h"

namespace fmu {

// What a failed engine call leaves for the player and the recording file.
enum class FailureRecord : unsigned char {
  None,   // the channel and the file go on as they are
  Error,  // the error record: pending for the player, written into the file, which is closed
};

// A failed engine call ends the run (StateTerminated, for the reason `why`)
// and its latched text goes to the master as an error.
inline fmi2Status EndRunWithLatchedError(ModelInstance* c, const char* fn, RunEnd why,
                                         FailureRecord record) {
  if (record == FailureRecord::Error) FinishWithErrorRecord(c);
  EndRun(c, why);
  LogLatchedMessage(c, fn, "error", fmi2Error);
  return fmi2Error;
}

// A warning latched by the engine (a negative level) goes to the master and
// the latch is cleared.
inline void PassLatchedWarning(ModelInstance* c, const char* fn) {
  if (engine::SimErrorLevel < 0) {
    LogLatchedMessage(c, fn, "warning", fmi2Warning);
    engine::SimErrorLevel = 0;
  }
}

// After an engine call that reports only through the latch: a positive
// level ends the run (fmi2Error), a negative one is passed on as a warning
// (fmi2OK).
inline fmi2Status HandOverLatch(ModelInstance* c, const char* fn, RunEnd why,
                                FailureRecord record) {
  if (engine::SimErrorLevel > 0) return EndRunWithLatchedError(c, fn, why, record);
  PassLatchedWarning(c, fn);
  return fmi2OK;
}

}  // namespace fmu

#endif
