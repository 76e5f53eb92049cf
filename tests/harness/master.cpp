/*
 * Resolves a unit library's exports into a table of typed function pointers and supplies the FMI 2
 * callbacks its instances run against. LoadUnit builds that table once per identifier and hands
 * out the same entry afterwards. A Master passes its own address as the component environment, and
 * its constructor also makes it the current master of the thread. Logger prefers the environment
 * and falls back on the current master, while Allocate, which receives no environment, relies on
 * the current one alone. Construct the Master before a unit allocates on that thread, or its
 * blocks go uncounted.
 */
#include "harness/master.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef UNIT_LIBRARY_DIR
#error "UNIT_LIBRARY_DIR must name the directory of the unit libraries"
#endif

namespace harness {
namespace {

// Thread-local, so tests on different threads keep separate accounts; a callback on a thread that
// built no Master sees null here.
thread_local Master* tCurrent = nullptr;

// Allocation header: remembers the owning master so Release can account.
struct alignas(16) BlockHeader {
  // Null when the block was allocated on a thread without a current master; such a block is never
  // counted.
  Master* owner;
  size_t bytes;
};

void* Resolve(void* handle, const char* name) {
#if defined(_WIN32)
  void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  void* p = dlsym(handle, name);
#endif
  // Stopping here names the absent export, instead of leaving a null pointer to crash in some
  // later test.
  if (p == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::abort();
  }
  return p;
}

// F is deduced from the Api field, so the field's declaration alone fixes the signature. The cast
// is unchecked: a declaration that differs from the library's function still compiles and loads.
template <class F>
void Bind(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(Resolve(handle, name));
}

}  // namespace

std::string UnitLibraryPath(const std::string& identifier) {
  const char* dir = std::getenv("FMU_UNIT_LIBRARY_DIR");
  // A variable that is set but empty counts as unset and selects the compiled-in directory.
  const std::string base = (dir != nullptr && *dir != 0) ? dir : UNIT_LIBRARY_DIR;
#if defined(_WIN32)
  return base + "/" + identifier + ".dll";
#else
  return base + "/" + identifier + ".so";
#endif
}

const Api& LoadUnit(const std::string& identifier) {
  // A std::map never moves its nodes, so references returned earlier stay valid while further
  // units are added.
  static std::map<std::string, Api> loaded;
#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__MINGW32__)
  // MinGW's libstdc++ has std::mutex only when built with gthreads support; without it the lock is
  // compiled out.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
#endif
  auto it = loaded.find(identifier);
  if (it != loaded.end()) return it->second;
  const std::string path = UnitLibraryPath(identifier);
#if defined(_WIN32)
  void* h = LoadLibraryA(path.c_str());
#else
  // Unit libraries export identical fmi2 names, and RTLD_LOCAL keeps one library's symbols from
  // satisfying another's lookups. RTLD_NOW makes unresolved references fail here rather than at a
  // first call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    std::abort();
  }
  Api a;
  a.handle = h;
  Bind(h, a.GetTypesPlatform, "fmi2GetTypesPlatform");
  Bind(h, a.GetVersion, "fmi2GetVersion");
  Bind(h, a.SetDebugLogging, "fmi2SetDebugLogging");
  Bind(h, a.Instantiate, "fmi2Instantiate");
  Bind(h, a.FreeInstance, "fmi2FreeInstance");
  Bind(h, a.SetupExperiment, "fmi2SetupExperiment");
  Bind(h, a.EnterInitializationMode, "fmi2EnterInitializationMode");
  Bind(h, a.ExitInitializationMode, "fmi2ExitInitializationMode");
  Bind(h, a.Terminate, "fmi2Terminate");
  Bind(h, a.Reset, "fmi2Reset");
  Bind(h, a.GetReal, "fmi2GetReal");
  Bind(h, a.GetInteger, "fmi2GetInteger");
  Bind(h, a.GetBoolean, "fmi2GetBoolean");
  Bind(h, a.GetString, "fmi2GetString");
  Bind(h, a.SetReal, "fmi2SetReal");
  Bind(h, a.SetInteger, "fmi2SetInteger");
  Bind(h, a.SetBoolean, "fmi2SetBoolean");
  Bind(h, a.SetString, "fmi2SetString");
  Bind(h, a.GetFMUstate, "fmi2GetFMUstate");
  Bind(h, a.SetFMUstate, "fmi2SetFMUstate");
  Bind(h, a.FreeFMUstate, "fmi2FreeFMUstate");
  Bind(h, a.SerializedFMUstateSize, "fmi2SerializedFMUstateSize");
  Bind(h, a.SerializeFMUstate, "fmi2SerializeFMUstate");
  Bind(h, a.DeSerializeFMUstate, "fmi2DeSerializeFMUstate");
  Bind(h, a.GetDirectionalDerivative, "fmi2GetDirectionalDerivative");
  Bind(h, a.SetRealInputDerivatives, "fmi2SetRealInputDerivatives");
  Bind(h, a.GetRealOutputDerivatives, "fmi2GetRealOutputDerivatives");
  Bind(h, a.DoStep, "fmi2DoStep");
  Bind(h, a.CancelStep, "fmi2CancelStep");
  Bind(h, a.GetStatus, "fmi2GetStatus");
  Bind(h, a.GetRealStatus, "fmi2GetRealStatus");
  Bind(h, a.GetIntegerStatus, "fmi2GetIntegerStatus");
  Bind(h, a.GetBooleanStatus, "fmi2GetBooleanStatus");
  Bind(h, a.GetStringStatus, "fmi2GetStringStatus");
  Bind(h, a.GetVideoDataLength, "getTesmoVideoDataLength");
  Bind(h, a.GetVideoData, "getTesmoVideoData");
  // Stored only after every Bind succeeded, so a cached entry is always complete.
  return loaded.emplace(identifier, a).first->second;
}

std::vector<std::string> ExportedSymbols(const std::string& identifier) {
  std::vector<std::string> names;
#if defined(_WIN32)
  // The export directory of the mapped DLL image: every name it lists, as
  // the loader resolves them (addresses in the image are relative to its
  // base).
  const auto* base = static_cast<const unsigned char*>(LoadUnit(identifier).handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // A header mismatch, or an image without an export directory, yields an empty list rather than
  // an abort.
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return names;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
#else
  const std::string cmd = "nm -D --defined-only '" + UnitLibraryPath(identifier) + "'";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      char addr[64], type[8], name[400];
      // Field widths are one below the buffer sizes, leaving room for the terminator. Only lines
      // with address, type and name are taken.
      if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.push_back(name);
    }
    pclose(p);
  }
#endif
  return names;
}

Master::Master() {
  callbacks_.logger = &Master::Logger;
  callbacks_.allocateMemory = &Master::Allocate;
  callbacks_.freeMemory = &Master::Release;
  // In FMI 2 a null stepFinished means that DoStep has to complete synchronously.
  callbacks_.stepFinished = nullptr;
  callbacks_.componentEnvironment = this;
  // The newest Master on a thread takes over; allocations made there from now on are charged to
  // it.
  tCurrent = this;
}

Master::~Master() {
  // An older master must not clear a newer one's registration. The master that was current before
  // is not reinstated.
  if (tCurrent == this) tCurrent = nullptr;
}

// Compares the expanded text in full, including any trailing newline; a null category matches
// every line.
bool Master::hasLine(const std::string& text, const char* category) const {
  for (const LogLine& l : lines_)
    if (l.text == text && (category == nullptr || l.category == category)) return true;
  return false;
}

bool Master::hasLineContaining(const std::string& part, const char* category) const {
  for (const LogLine& l : lines_)
    if (l.text.find(part) != std::string::npos && (category == nullptr || l.category == category))
      return true;
  return false;
}

std::size_t Master::countCategory(const std::string& category) const {
  std::size_t n = 0;
  for (const LogLine& l : lines_)
    if (l.category == category) ++n;
  return n;
}

void Master::Logger(fmi2ComponentEnvironment env, fmi2String name, fmi2Status status,
                    fmi2String category, fmi2String format, ...) {
  Master* m = env != nullptr ? static_cast<Master*>(env) : tCurrent;
  char buf[20000];
  va_list args;
  va_start(args, format);
  // Expanded at once, because the arguments are gone after the return. Text beyond 19999
  // characters is cut off.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (m == nullptr) return;
  // Null names and categories become empty strings, since std::string cannot be built from null.
  // The last field records whether the caller passed its environment, even when the fallback found
  // the master.
  m->lines_.push_back(LogLine{name != nullptr ? name : "", status,
                              category != nullptr ? category : "", buf, env != nullptr});
}

void* Master::Allocate(size_t n, size_t size) {
  Master* m = tCurrent;
  if (m != nullptr) {
    // Requests are numbered from 1 over the master's whole life, and failed ones count too. With
    // failAt_ = 3 the third request returns null and the fourth succeeds again.
    const long number = ++m->total_;
    if (m->failAt_ != 0 && number == m->failAt_) return nullptr;
  }
  // Rejects products that would wrap around once the header is added; the test for size 0 avoids
  // dividing by zero.
  if (size != 0 && n > (static_cast<size_t>(-1) - sizeof(BlockHeader)) / size) return nullptr;
  // calloc gives the zeroed memory that FMI requires of allocateMemory. Three items of 8 bytes
  // take 24 bytes plus the header.
  auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + n * size));
  if (h == nullptr) return nullptr;
  h->owner = m;
  h->bytes = n * size;
  if (m != nullptr) ++m->live_;
  // The unit sees only the payload address, one header past the real start of the block.
  return h + 1;
}

void Master::Release(void* p) {
  if (p == nullptr) return;
  // Works only for pointers that came from Allocate, as the header is read from just before p.
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  // Charged to the master that allocated the block, not to the current one, so that master must
  // still exist.
  if (h->owner != nullptr) --h->owner->live_;
  // Scribbled over, so that a read after release shows in any build.
  std::memset(p, 0xdd, h->bytes);
  std::free(h);
}

}  // namespace harness
