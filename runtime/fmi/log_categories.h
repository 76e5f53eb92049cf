// The logger categories every unit sends under: the source of the
// <LogCategories> element and of the names fmi2SetDebugLogging accepts.
// Depends on nothing, so that host tools can include it.
#ifndef RUNTIME_FMI_LOG_CATEGORIES_H
#define RUNTIME_FMI_LOG_CATEGORIES_H

#include <cstring>

namespace fmu {

struct LogCategory {
  const char* name;
  const char* description;
};

// Trace lines go out under kLogTrace while logging is on and the category is
// enabled; warnings and errors always go out.
inline constexpr LogCategory kLogCategories[] = {
    {"log", "Trace lines of the interface calls and their arguments (while logging is on)"},
    {"warning", "Ignored calls, latched model warnings and integrator notes (always sent)"},
    {"error", "Refused calls, failed steps and model failures (always sent)"},
};
inline constexpr int kLogCategoryCount =
    static_cast<int>(sizeof(kLogCategories) / sizeof(kLogCategories[0]));
inline constexpr unsigned kLogTrace = 1u << 0;
inline constexpr unsigned kLogAllCategories = (1u << kLogCategoryCount) - 1u;

// Bit set of the named categories (names the unit does not declare count
// for nothing).
inline unsigned LogCategoryMask(std::size_t n, const char* const names[]) {
  unsigned mask = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < kLogCategoryCount; ++k)
      if (names[i] != nullptr && std::strcmp(names[i], kLogCategories[k].name) == 0)
        mask |= 1u << k;
  return mask;
}

}  // namespace fmu

#endif
