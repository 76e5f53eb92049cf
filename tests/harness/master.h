// A minimal co-simulation master for tests: loads a unit library with the
// platform's dynamic loader, resolves every export by name, and supplies
// callbacks that record each log line (status, category, expanded text,
// whether the environment pointer was passed) and count memory blocks.
#ifndef TESTS_HARNESS_MASTER_H
#define TESTS_HARNESS_MASTER_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "fmi/fmi2_platform.h"

namespace harness {

struct Api {
  void* handle = nullptr;
  const char* (*GetTypesPlatform)();
  const char* (*GetVersion)();
  fmi2Status (*SetDebugLogging)(fmi2Component, fmi2Boolean, size_t, const fmi2String[]);
  fmi2Component (*Instantiate)(fmi2String, fmi2Type, fmi2String, fmi2String,
                               const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean);
  void (*FreeInstance)(fmi2Component);
  fmi2Status (*SetupExperiment)(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean,
                                fmi2Real);
  fmi2Status (*EnterInitializationMode)(fmi2Component);
  fmi2Status (*ExitInitializationMode)(fmi2Component);
  fmi2Status (*Terminate)(fmi2Component);
  fmi2Status (*Reset)(fmi2Component);
  fmi2Status (*GetReal)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Real[]);
  fmi2Status (*GetInteger)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[]);
  fmi2Status (*GetBoolean)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[]);
  fmi2Status (*GetString)(fmi2Component, const fmi2ValueReference[], size_t, fmi2String[]);
  fmi2Status (*SetReal)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]);
  fmi2Status (*SetInteger)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
  fmi2Status (*SetBoolean)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[]);
  fmi2Status (*SetString)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[]);
  fmi2Status (*GetFMUstate)(fmi2Component, fmi2FMUstate*);
  fmi2Status (*SetFMUstate)(fmi2Component, fmi2FMUstate);
  fmi2Status (*FreeFMUstate)(fmi2Component, fmi2FMUstate*);
  fmi2Status (*SerializedFMUstateSize)(fmi2Component, fmi2FMUstate, size_t*);
  fmi2Status (*SerializeFMUstate)(fmi2Component, fmi2FMUstate, fmi2Byte[], size_t);
  fmi2Status (*DeSerializeFMUstate)(fmi2Component, const fmi2Byte[], size_t, fmi2FMUstate*);
  fmi2Status (*GetDirectionalDerivative)(fmi2Component, const fmi2ValueReference[], size_t,
                                         const fmi2ValueReference[], size_t, const fmi2Real[],
                                         fmi2Real[]);
  fmi2Status (*SetRealInputDerivatives)(fmi2Component, const fmi2ValueReference[], size_t,
                                        const fmi2Integer[], const fmi2Real[]);
  fmi2Status (*GetRealOutputDerivatives)(fmi2Component, const fmi2ValueReference[], size_t,
                                         const fmi2Integer[], fmi2Real[]);
  fmi2Status (*DoStep)(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
  fmi2Status (*CancelStep)(fmi2Component);
  fmi2Status (*GetStatus)(fmi2Component, const fmi2StatusKind, fmi2Status*);
  fmi2Status (*GetRealStatus)(fmi2Component, const fmi2StatusKind, fmi2Real*);
  fmi2Status (*GetIntegerStatus)(fmi2Component, const fmi2StatusKind, fmi2Integer*);
  fmi2Status (*GetBooleanStatus)(fmi2Component, const fmi2StatusKind, fmi2Boolean*);
  fmi2Status (*GetStringStatus)(fmi2Component, const fmi2StatusKind, fmi2String*);
  fmi2Status (*GetVideoDataLength)(fmi2Component, int*);
  fmi2Status (*GetVideoData)(fmi2Component, double*);
};

// Loads <dir>/<identifier>.so (or .dll), <dir> being $FMU_UNIT_LIBRARY_DIR
// when set, else the build's library directory; aborts the test run when the
// library or one of its 36 exports is missing. Libraries stay loaded for the
// life of the process.
const Api& LoadUnit(const std::string& identifier);

// Names of all symbols the library exports, for the visibility test: the
// defined dynamic symbols (nm -D) on Linux, the DLL's export directory on
// Windows.
std::vector<std::string> ExportedSymbols(const std::string& identifier);

std::string UnitLibraryPath(const std::string& identifier);

struct LogLine {
  std::string instance;
  fmi2Status status;
  std::string category;
  std::string text;
  bool withEnvironment;
};

// Log lines and memory accounting of one simulated master. The callbacks
// find their Master through the component environment; lines sent with a
// null environment go to the master registered as current on this thread.
class Master {
 public:
  Master();
  ~Master();
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  const fmi2CallbackFunctions* callbacks() const { return &callbacks_; }
  fmi2CallbackFunctions& mutableCallbacks() { return callbacks_; }

  const std::vector<LogLine>& lines() const { return lines_; }
  void clearLines() { lines_.clear(); }
  // True when some line's text equals `text` (and, if given, its category).
  bool hasLine(const std::string& text, const char* category = nullptr) const;
  bool hasLineContaining(const std::string& part, const char* category = nullptr) const;
  std::size_t countCategory(const std::string& category) const;

  long liveBlocks() const { return live_; }
  long totalAllocations() const { return total_; }
  // Fail the allocation with this 1-based number (0: never).
  void failAllocationNumber(long n) { failAt_ = n; }

  static void Logger(fmi2ComponentEnvironment env, fmi2String name, fmi2Status status,
                     fmi2String category, fmi2String format, ...);
  static void* Allocate(size_t n, size_t size);
  static void Release(void* p);

 private:
  fmi2CallbackFunctions callbacks_;
  std::vector<LogLine> lines_;
  std::atomic<long> live_{0};
  std::atomic<long> total_{0};
  long failAt_ = 0;
};

}  // namespace harness

#endif
