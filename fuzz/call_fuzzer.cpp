// Call sequences on one to three instances of a unit, as a careless or
// hostile master would make them: any export in any order, value
// references valid and invalid, NaN, infinite and huge values, steps of up
// to 0.1 s at any time, snapshots of mutated bytes, and allocations that
// fail. After every call the master checks its invariants and stops the
// run (a trap) on the first that breaks:
//   - the status is one of fmi2OK, fmi2Warning, fmi2Discard, fmi2Error;
//   - freeMemory only receives live blocks of this master, each once;
//   - when the input is done and everything freed, no block is left;
//   - a call that answers fmi2OK after a step or initialization leaves the
//     time and the continuous states finite;
//   - an instance that reports itself terminated (after fmi2Terminate or a
//     failed step) does not answer a step with fmi2OK;
//   - a call the layer refuses (lifecycle rule, variable rule, non-finite
//     or negative time) answers fmi2Error and leaves the state image as it
//     was;
//   - an instance made for co-simulation carries the reserved flag 1 and
//     the loggingOn argument as given in its state image;
//   - a call that runs longer than a few seconds is a hang (watchdog);
//   - exact-size buffers (the player's record, serialized states, value
//     arrays) come from the C heap at the announced size, so that the
//     sanitizer sees any overrun.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/latch.h"
#include "fmi/instance.h"
#include "fuzz/call_ops.h"
#include "fuzz/unit_exports.h"
#include FUZZ_UNIT_HEADER


namespace {

using Unit = FUZZ_UNIT_LAYOUT;
using namespace calls;

constexpr unsigned kNX = Unit::nX;
constexpr int kNS = Unit::nS;
constexpr double kWatchdogSeconds = 5.0;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  __builtin_trap();
}

// ---- the master's memory: every live block, with its size -------------------

struct Memory {
  std::unordered_map<void*, std::size_t> live;
  long failIn = 0;  // the failIn-th allocation from now fails (0: none)
};
Memory gMemory;

void* Allocate(size_t n, size_t size) {
  if (gMemory.failIn > 0 && --gMemory.failIn == 0) return nullptr;
  if (size != 0 && n > (1u << 28) / size) return nullptr;
  void* p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
  if (p != nullptr) gMemory.live[p] = n * size;
  return p;
}
void Release(void* p) {
  if (p == nullptr) return;
  auto it = gMemory.live.find(p);
  Check(it != gMemory.live.end(), "freeMemory received a block that is not a live one");
  gMemory.live.erase(it);
  std::free(p);
}

// Set when the layer logs one of its refusals (call_rules.h, non-finite or
// negative times).
bool gRefused = false;

// Expands every message, so that its arguments are read, and checks the
// category.
void Logger(fmi2ComponentEnvironment, fmi2String instance, fmi2Status, fmi2String category,
            fmi2String format, ...) {
  Check(instance != nullptr && category != nullptr && format != nullptr, "logger arguments");
  Check(std::strcmp(category, "log") == 0 || std::strcmp(category, "warning") == 0 ||
            std::strcmp(category, "error") == 0,
        "log category");
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  for (const char* marker : {"not allowed in state", "cannot set ", " is not finite.",
                             " is negative: backward"})
    if (std::strstr(format, marker) != nullptr) gRefused = true;
}

const fmi2CallbackFunctions kCallbacks = {&Logger, &Allocate, &Release, nullptr, nullptr};

// ---- the watchdog ----------------------------------------------------------------

std::atomic<long long> gCallStart{0};
std::atomic<const char*> gCallName{""};

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long start = gCallStart.load();
    if (start != 0 && (Now() - start) * 1e-9 > kWatchdogSeconds) {
      std::fprintf(stderr, "watchdog: %s ran more than %.0f s\n", gCallName.load(),
                   kWatchdogSeconds);
      std::abort();
    }
  }
}

// Runs one export under the watchdog and checks its status.
template <class F>
fmi2Status Call(const char* name, F f) {
  gCallName = name;
  gCallStart = Now();
  const fmi2Status s = f();
  gCallStart = 0;
  Check(s == fmi2OK || s == fmi2Warning || s == fmi2Discard || s == fmi2Error,
        "status outside fmi2OK ... fmi2Error");
  return s;
}

// The instance's state image, taken with allocation failures held off; empty
// when none can be taken.
std::vector<unsigned char> ImageBytes(fmi2Component c) {
  const long failIn = gMemory.failIn;
  gMemory.failIn = 0;
  std::vector<unsigned char> bytes;
  fmi2FMUstate s = nullptr;
  size_t n = 0;
  if (fmi2GetFMUstate(c, &s) == fmi2OK && fmi2SerializedFMUstateSize(c, s, &n) == fmi2OK) {
    bytes.resize(n);
    if (fmi2SerializeFMUstate(c, s, reinterpret_cast<fmi2Byte*>(bytes.data()), n) != fmi2OK)
      bytes.clear();
  }
  fmi2FreeFMUstate(c, &s);
  gMemory.failIn = failIn;
  return bytes;
}

// A call that the layer may refuse: a refusal answers fmi2Error and leaves
// the instance exactly as it was.
template <class F>
fmi2Status Refusable(fmi2Component c, const char* name, F f) {
  const std::vector<unsigned char> before = ImageBytes(c);
  gRefused = false;
  const fmi2Status s = Call(name, f);
  if (gRefused) {
    Check(s == fmi2Error, "a refused call answered other than fmi2Error");
    Check(before.empty() || ImageBytes(c) == before, "a refused call changed the instance");
  }
  return s;
}

// ---- files the recording name may designate ------------------------------------

struct Files {
  std::string dir, fileA, fileLong, fifo, noSuchDir;
};
Files gFiles;

void MakeFiles() {
  char pattern[] = "/tmp/fuzz_calls_XXXXXX";
  const char* dir = mkdtemp(pattern);
  gFiles.dir = dir != nullptr ? dir : "/tmp";
  gFiles.fileA = gFiles.dir + "/a.rec";
  gFiles.fileLong = gFiles.dir + "/a-recording-file-with-a-much-longer-name.rec";
  gFiles.fifo = gFiles.dir + "/fifo";
  gFiles.noSuchDir = gFiles.dir + "/no/such/dir.rec";
  mkfifo(gFiles.fifo.c_str(), 0600);
  std::atexit([] {
    for (const std::string* f : {&gFiles.fileA, &gFiles.fileLong, &gFiles.fifo})
      std::remove(f->c_str());
    rmdir(gFiles.dir.c_str());
  });
}

// ---- one run ----------------------------------------------------------------------

struct Slot {
  fmi2Component c = nullptr;
  double lastPoint = 0.0;
  fmi2String handedOut = nullptr;  // valid until the next SetString/SetFMUstate/free
};

// Snapshots outlive the instance that took them (fmi2FreeInstance does not
// release them) and may be put back into another instance of the unit.
struct Run {
  Slot slots[kSlots];
  fmi2FMUstate states[kStates] = {};
};

// A C-heap array of exactly n elements: the sanitizer reports a write past
// the end of what the call was told.
template <class T>
struct Exact {
  explicit Exact(std::size_t n) : p(static_cast<T*>(std::malloc(n * sizeof(T)))) {}
  ~Exact() { std::free(p); }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  T* p;
};

double Value(const Number& n) {
  switch (n.pick % kNumberPicks) {
    case kNaN: return std::nan("");
    case kInf: return INFINITY;
    case kMinusInf: return -INFINITY;
    case kHuge: return 1e300;
    case kZero: return 0.0;
    case kSmall: return 1e-3;
    case kMinusSmall: return -1e-300;
    default: return n.raw;
  }
}

// Step sizes: a raw number is folded into [0, 0.1], and the huge one is
// 0.1, so that a legitimate call stays well inside the watchdog.
double StepSize(const Number& n) {
  if (n.pick % kNumberPicks == kHuge) return 0.1;
  if (n.pick % kNumberPicks != kRaw) return Value(n);
  return std::isfinite(n.raw) ? std::fmod(std::fabs(n.raw), 0.1) : n.raw;
}

unsigned ValueReference(uint8_t pick, uint32_t raw) {
  switch (pick % kVrPicks) {
    case kInRange: return raw % (kNX + 2);
    case kInstanceReal: return kNX;
    case kStringVr: return kNX + 1;
    default: return raw;
  }
}

void CheckFiniteStates(fmi2Component c, const char* what) {
  fmi2ValueReference vr[kNS + 1];
  double x[kNS + 1];
  for (int k = 0; k <= kNS; ++k) vr[k] = static_cast<fmi2ValueReference>(k);
  if (Call("fmi2GetReal", [&] { return fmi2GetReal(c, vr, kNS + 1, x); }) != fmi2OK) return;
  for (int k = 0; k <= kNS; ++k) Check(std::isfinite(x[k]), what);
}

int32_t ImageI32(fmi2FMUstate s, std::size_t at) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(s) + at, 4);
  return v;
}

void CheckFreshImage(fmi2Component c, fmi2Type type, int logging) {
  fmi2FMUstate s = nullptr;
  if (Call("fmi2GetFMUstate", [&] { return fmi2GetFMUstate(c, &s); }) != fmi2OK) return;
  Check(ImageI32(s, 16 + 128) == (type == fmi2CoSimulation ? 1 : 0), "reserved flag after instantiation");
  Check(ImageI32(s, 16 + 120) == logging, "loggingOn argument in the image");
  Call("fmi2FreeFMUstate", [&] { return fmi2FreeFMUstate(c, &s); });
}

void Execute(Run& run, const Fields& f) {
  Slot& slot = run.slots[f.slot % kSlots];
  fmi2Component c = slot.c;
  const int op = f.op % kOpCount;
  const int n = f.count % (kMaxVrs + 1);
  fmi2ValueReference vr[kMaxVrs];
  for (int i = 0; i < kMaxVrs; ++i) vr[i] = ValueReference(f.vrPick[i], f.vr[i]);

  if (op == kInstantiate) {
    if (c != nullptr) return;
    const fmi2Type type = (f.flag & 1) ? fmi2CoSimulation : fmi2ModelExchange;
    const int logging = f.small;
    gCallName = "fmi2Instantiate";
    gCallStart = Now();
    slot.c = fmi2Instantiate("fuzz", type, Unit::kGuid, "", &kCallbacks, fmi2False, logging);
    gCallStart = 0;
    slot.lastPoint = 0.0;
    slot.handedOut = nullptr;
    if (slot.c != nullptr) CheckFreshImage(slot.c, type, logging);
    return;
  }
  if (op == kFailAllocation) {
    gMemory.failIn = 1 + f.small % 8;
    return;
  }
  // Every other operation needs a live instance.
  if (c == nullptr) return;
  switch (op) {
    case kFreeInstance:
      fmi2FreeInstance(c);
      slot = Slot();
      break;
    case kSetupExperiment:
      Refusable(c, "fmi2SetupExperiment", [&] {
        return fmi2SetupExperiment(c, f.flag & 1, Value(f.c), Value(f.a), (f.flag >> 1) & 1,
                                   Value(f.b));
      });
      slot.lastPoint = Value(f.a);
      break;
    case kEnterInitializationMode:
      Refusable(c, "fmi2EnterInitializationMode", [&] { return fmi2EnterInitializationMode(c); });
      break;
    case kExitInitializationMode:
      if (Refusable(c, "fmi2ExitInitializationMode", [&] { return fmi2ExitInitializationMode(c); }) ==
          fmi2OK)
        CheckFiniteStates(c, "fmi2OK from fmi2ExitInitializationMode with a non-finite state");
      break;
    case kTerminate:
      Call("fmi2Terminate", [&] { return fmi2Terminate(c); });
      break;
    case kReset:
      Call("fmi2Reset", [&] { return fmi2Reset(c); });
      break;
    case kSetDebugLogging: {
      const fmi2String categories[] = {"logAll", "logError", "nonsense"};
      const size_t k = f.small % 4;
      Call("fmi2SetDebugLogging", [&] {
        return fmi2SetDebugLogging(c, f.flag & 1, k, k > 0 ? categories : nullptr);
      });
      break;
    }
    case kGetReal: {
      Exact<double> out(n);
      Call("fmi2GetReal", [&] { return fmi2GetReal(c, vr, n, out.p); });
      break;
    }
    case kSetReal: {
      Exact<double> v(n);
      for (int i = 0; i < n; ++i) v.p[i] = Value(f.value[i]);
      Refusable(c, "fmi2SetReal", [&] { return fmi2SetReal(c, vr, n, v.p); });
      break;
    }
    case kGetInteger: {
      Exact<fmi2Integer> out(n);
      Call("fmi2GetInteger", [&] { return fmi2GetInteger(c, vr, n, out.p); });
      break;
    }
    case kSetInteger: {
      Exact<fmi2Integer> v(n);
      for (int i = 0; i < n; ++i) {
        const double d = Value(f.value[i]);
        v.p[i] = std::isfinite(d) && std::fabs(d) < 2e9 ? static_cast<fmi2Integer>(d)
                                                        : static_cast<fmi2Integer>(f.vr[i]);
      }
      Call("fmi2SetInteger", [&] { return fmi2SetInteger(c, vr, n, v.p); });
      break;
    }
    case kGetBoolean: {
      Exact<fmi2Boolean> out(n);
      Call("fmi2GetBoolean", [&] { return fmi2GetBoolean(c, vr, n, out.p); });
      break;
    }
    case kSetBoolean: {
      Exact<fmi2Boolean> v(n);
      for (int i = 0; i < n; ++i) v.p[i] = f.value[i].pick & 1;
      Call("fmi2SetBoolean", [&] { return fmi2SetBoolean(c, vr, n, v.p); });
      break;
    }
    case kGetString: {
      Exact<fmi2String> out(n);
      if (Call("fmi2GetString", [&] { return fmi2GetString(c, vr, n, out.p); }) == fmi2OK && n > 0)
        slot.handedOut = out.p[n - 1];
      break;
    }
    case kSetString: {
      const int m = 1 + f.count % 2;
      fmi2String texts[2];
      fmi2ValueReference svr[2] = {kNX + 1, kNX + 1};
      for (int i = 0; i < m; ++i) {
        switch (f.text[i] % kTextPicks) {
          case kDisabled: texts[i] = "DISABLED"; break;
          case kQuotedDisabled: texts[i] = "'DISABLED'"; break;
          case kEmpty: texts[i] = ""; break;
          case kFileA: texts[i] = gFiles.fileA.c_str(); break;
          case kFileLong: texts[i] = gFiles.fileLong.c_str(); break;
          case kFifo: texts[i] = gFiles.fifo.c_str(); break;
          case kDevice: texts[i] = "/dev/null"; break;
          case kNoSuchDir: texts[i] = gFiles.noSuchDir.c_str(); break;
          default:
            texts[i] = slot.handedOut != nullptr ? slot.handedOut : "DISABLED";
            break;
        }
      }
      Refusable(c, "fmi2SetString", [&] { return fmi2SetString(c, svr, m, texts); });
      slot.handedOut = nullptr;
      break;
    }
    case kDoStep: {
      const double t = f.timePick % kTimePicks == kLastPoint ? slot.lastPoint : Value(f.a);
      const double h = StepSize(f.b);
      fmi2Boolean ended = fmi2False;
      Call("fmi2GetBooleanStatus", [&] { return fmi2GetBooleanStatus(c, fmi2Terminated, &ended); });
      const fmi2Status st = Refusable(c, "fmi2DoStep", [&] { return fmi2DoStep(c, t, h, f.flag & 1); });
      Check(st != fmi2OK || ended != fmi2True, "fmi2OK from a step of a terminated instance");
      if (st == fmi2OK) {
        slot.lastPoint = t + h;
        CheckFiniteStates(c, "fmi2OK from fmi2DoStep with a non-finite state");
      }
      break;
    }
    case kCancelStep:
      Call("fmi2CancelStep", [&] { return fmi2CancelStep(c); });
      break;
    case kStatusQuery: {
      const fmi2StatusKind kind = static_cast<fmi2StatusKind>(f.small % 4);
      fmi2Status s;
      fmi2Real r;
      fmi2Integer i;
      fmi2Boolean b;
      fmi2String str;
      switch (f.flag % 5) {
        case 0: Call("fmi2GetStatus", [&] { return fmi2GetStatus(c, kind, &s); }); break;
        case 1: Call("fmi2GetRealStatus", [&] { return fmi2GetRealStatus(c, kind, &r); }); break;
        case 2: Call("fmi2GetIntegerStatus", [&] { return fmi2GetIntegerStatus(c, kind, &i); }); break;
        case 3: Call("fmi2GetBooleanStatus", [&] { return fmi2GetBooleanStatus(c, kind, &b); }); break;
        default: Call("fmi2GetStringStatus", [&] { return fmi2GetStringStatus(c, kind, &str); }); break;
      }
      break;
    }
    case kDerivatives: {
      fmi2Integer order[kMaxVrs] = {1, 1, 1, 1};
      Exact<double> buffer(n);
      double* values = buffer.p;
      switch (f.flag % 3) {
        case 0:
          Call("fmi2SetRealInputDerivatives",
               [&] { return fmi2SetRealInputDerivatives(c, vr, n, order, values); });
          break;
        case 1:
          Call("fmi2GetRealOutputDerivatives",
               [&] { return fmi2GetRealOutputDerivatives(c, vr, n, order, values); });
          break;
        default:
          Call("fmi2GetDirectionalDerivative", [&] {
            return fmi2GetDirectionalDerivative(c, vr, n, vr, n, values, values);
          });
          break;
      }
      break;
    }
    case kGetFMUstate: {
      const int k = f.state % kStates;
      Call("fmi2GetFMUstate", [&] { return fmi2GetFMUstate(c, &run.states[k]); });
      break;
    }
    case kSetFMUstate: {
      const int k = f.state % kStates;
      if (run.states[k] == nullptr) break;
      if (Call("fmi2SetFMUstate", [&] { return fmi2SetFMUstate(c, run.states[k]); }) == fmi2OK)
        slot.handedOut = nullptr;
      break;
    }
    case kFreeFMUstate: {
      const int k = f.state % kStates;
      Call("fmi2FreeFMUstate", [&] { return fmi2FreeFMUstate(c, &run.states[k]); });
      break;
    }
    case kSerializeRoundTrip: {
      const int k = f.state % kStates;
      if (run.states[k] == nullptr) break;
      size_t size = 0;
      if (Call("fmi2SerializedFMUstateSize",
               [&] { return fmi2SerializedFMUstateSize(c, run.states[k], &size); }) != fmi2OK ||
          size > (1u << 24))
        break;
      fmi2Byte* bytes = static_cast<fmi2Byte*>(std::malloc(size == 0 ? 1 : size));
      if (Call("fmi2SerializeFMUstate",
               [&] { return fmi2SerializeFMUstate(c, run.states[k], bytes, size); }) == fmi2OK) {
        const int m = f.count % (kMaxMutations + 1);
        for (int i = 0; i < m && size > 0; ++i) bytes[f.at[i] % size] = static_cast<fmi2Byte>(f.byte[i]);
        const size_t offered = (f.flag & 2) && size > 0 ? size - 1 - f.at[0] % size : size;
        fmi2FMUstate copy = nullptr;
        if (Call("fmi2DeSerializeFMUstate",
                 [&] { return fmi2DeSerializeFMUstate(c, bytes, offered, &copy); }) == fmi2OK) {
          if (f.flag & 1) {
            if (Call("fmi2SetFMUstate", [&] { return fmi2SetFMUstate(c, copy); }) == fmi2OK)
              slot.handedOut = nullptr;
          }
          Call("fmi2FreeFMUstate", [&] { return fmi2FreeFMUstate(c, &copy); });
        }
      }
      std::free(bytes);
      break;
    }
    case kVideoData: {
      int length = -1;
      if (Call("getTesmoVideoDataLength", [&] { return getTesmoVideoDataLength(c, &length); }) ==
              fmi2OK &&
          length > 0) {
        Exact<double> data(static_cast<std::size_t>(length));
        Call("getTesmoVideoData", [&] { return getTesmoVideoData(c, data.p); });
      }
      break;
    }
    default:
      break;
  }
}

// FUZZ_CALLS_TRACE=1 prints each operation before it runs (to read a
// finding).
bool gTrace = false;

void Trace(const Fields& f) {
  std::fprintf(stderr, "op %d slot %d flag %d small %d state %d count %d a %d:%g b %d:%g c %d:%g "
               "time %d vr %u/%u value %d:%g text %d,%d\n",
               f.op % kOpCount, f.slot % kSlots, f.flag, f.small, f.state, f.count, f.a.pick % kNumberPicks,
               f.a.raw, f.b.pick % kNumberPicks, f.b.raw, f.c.pick % kNumberPicks, f.c.raw, f.timePick % kTimePicks,
               ValueReference(f.vrPick[0], f.vr[0]), ValueReference(f.vrPick[1], f.vr[1]),
               f.value[0].pick % kNumberPicks, Value(f.value[0]), f.text[0] % kTextPicks,
               f.text[1] % kTextPicks);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gTrace = std::getenv("FUZZ_CALLS_TRACE") != nullptr;
  MakeFiles();
  std::thread(Watch).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::ClearLatch();
  gMemory.failIn = 0;
  Run run;
  Reader in(data, size);
  for (int ops = 0; ops < kMaxOps && !in.done(); ++ops) {
    Fields f;
    in.u8(f.op);
    OpFields(in, f);
    if (gTrace) Trace(f);
    Execute(run, f);
  }
  gMemory.failIn = 0;
  for (fmi2FMUstate& s : run.states) Release(s);
  for (Slot& s : run.slots)
    if (s.c != nullptr) fmi2FreeInstance(s.c);
  Check(gMemory.live.empty(), "blocks left after every instance and state was freed");
  return 0;
}
