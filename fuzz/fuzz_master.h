// What the fuzz drivers need of a master: the unit's exports (linked into
// the driver), quiet callbacks on the C heap, and the instance's GUID.
#ifndef FUZZ_FUZZ_MASTER_H
#define FUZZ_FUZZ_MASTER_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fuzz/unit_exports.h"

#if !defined(FUZZ_UNIT_HEADER) || !defined(FUZZ_UNIT_LAYOUT)
#error "FUZZ_UNIT_HEADER and FUZZ_UNIT_LAYOUT must name the unit's variable header and layout"
#endif
#include FUZZ_UNIT_HEADER

namespace fuzz {

// Expands every message (so that its arguments are read) and drops it.
inline void Logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String,
                   fmi2String format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
}
inline void* Allocate(size_t n, size_t size) { return std::calloc(n, size); }
inline void Release(void* p) { std::free(p); }

inline const fmi2CallbackFunctions* Callbacks() {
  static const fmi2CallbackFunctions callbacks = {&Logger, &Allocate, &Release, nullptr, nullptr};
  return &callbacks;
}

inline fmi2Component Instantiate(fmi2Type type) {
  return fmi2Instantiate("fuzz", type, FUZZ_UNIT_LAYOUT::kGuid, "", Callbacks(), fmi2False, fmi2False);
}

}  // namespace fuzz

#endif
