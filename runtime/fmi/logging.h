// Messages of the interface layer through the master's logger, and the
// hand-off of the engine's latched text.
#ifndef RUNTIME_FMI_LOGGING_H
#define RUNTIME_FMI_LOGGING_H

#include "engine/latch.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/log_categories.h"

namespace fmu {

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

}  // namespace fmu

#endif
