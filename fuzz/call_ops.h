// The byte encoding of the call-sequence fuzzer: an input is a sequence of
// operations, each an opcode byte followed by its fields. One function per
// operation lists the fields (Fields below), and it serves both directions:
// the fuzzer reads an input with a Reader, the seed writer composes inputs
// with a Writer, so the two can never disagree.
#ifndef FUZZ_CALL_OPS_H
#define FUZZ_CALL_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace calls {

enum Op : uint8_t {
  kInstantiate,
  kFreeInstance,
  kSetupExperiment,
  kEnterInitializationMode,
  kExitInitializationMode,
  kTerminate,
  kReset,
  kSetDebugLogging,
  kGetReal,
  kSetReal,
  kGetInteger,
  kSetInteger,
  kGetBoolean,
  kSetBoolean,
  kGetString,
  kSetString,
  kDoStep,
  kCancelStep,
  kStatusQuery,
  kDerivatives,
  kGetFMUstate,
  kSetFMUstate,
  kFreeFMUstate,
  kSerializeRoundTrip,  // serialize, mutate bytes, deserialize, maybe put back
  kVideoData,
  kFailAllocation,      // the n-th allocation from now on fails
  kOpCount
};

constexpr int kSlots = 3;      // instances
constexpr int kStates = 4;     // snapshot variables
constexpr int kMaxVrs = 4;     // value references per accessor call
constexpr int kMaxOps = 96;    // operations per input
constexpr int kMaxMutations = 4;

// How a number field is formed: the raw double, or a value that the
// encoding reaches in one byte.
enum NumberPick : uint8_t {
  kRaw, kNaN, kInf, kMinusInf, kHuge, kZero, kSmall, kMinusSmall, kNumberPicks
};
// How a value reference is formed: within 0 ... nX + 1, anything, or the
// instance-held real and the string variable.
enum VrPick : uint8_t { kInRange, kAny, kInstanceReal, kStringVr, kVrPicks };
// How the communication point of a step is formed.
enum TimePick : uint8_t { kLastPoint, kTimeNumber, kTimePicks };
// How a text for fmi2SetString is formed.
enum TextPick : uint8_t {
  kDisabled, kQuotedDisabled, kEmpty, kFileA, kFileLong, kFifo, kDevice, kNoSuchDir,
  kHandedOut, kTextPicks
};

struct Number {
  uint8_t pick = kRaw;
  double raw = 0.0;
};

struct Fields {
  uint8_t op = 0;
  uint8_t slot = 0;
  uint8_t flag = 0;     // type, on/off, kind of status query, ...
  uint8_t small = 0;    // logging argument, category count, allocation number, ...
  uint8_t state = 0;    // snapshot variable
  uint8_t count = 0;    // value references / texts / mutations
  Number a, b, c;       // start/stop/tolerance; t and h (b: uint16 fraction of 0.1 in raw)
  uint8_t timePick = kLastPoint;
  uint8_t vrPick[kMaxVrs] = {};
  uint32_t vr[kMaxVrs] = {};
  Number value[kMaxVrs];
  uint8_t text[kMaxVrs] = {};
  uint32_t at[kMaxMutations] = {};
  uint8_t byte[kMaxMutations] = {};
};

// Reads the input front to back; past its end every field reads as 0.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  void u8(uint8_t& v) { v = p_ < end_ ? *p_++ : 0; }
  void u32(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      u8(b);
      v |= static_cast<uint32_t>(b) << (8 * i);
    }
  }
  void f64(double& v) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      uint8_t b;
      u8(b);
      bits |= static_cast<uint64_t>(b) << (8 * i);
    }
    std::memcpy(&v, &bits, sizeof v);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class Writer {
 public:
  void u8(uint8_t& v) { out.push_back(v); }
  void u32(uint32_t& v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f64(double& v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  std::vector<uint8_t> out;
};

template <class IO>
void NumberField(IO& io, Number& n) {
  io.u8(n.pick);
  if (n.pick % kNumberPicks == kRaw) io.f64(n.raw);
}

// The fields of one operation, after its opcode.
template <class IO>
void OpFields(IO& io, Fields& f) {
  const int op = f.op % kOpCount;
  io.u8(f.slot);
  switch (op) {
    case kInstantiate:
      io.u8(f.flag);   // type
      io.u8(f.small);  // loggingOn argument
      break;
    case kSetupExperiment:
      io.u8(f.flag);  // tolerance defined (bit 0), stop time defined (bit 1)
      NumberField(io, f.a);
      NumberField(io, f.b);
      NumberField(io, f.c);
      break;
    case kSetDebugLogging:
      io.u8(f.flag);
      io.u8(f.small);  // category count
      break;
    case kGetReal: case kSetReal: case kGetInteger: case kSetInteger: case kGetBoolean:
    case kSetBoolean: case kGetString: case kDerivatives: {
      io.u8(f.count);
      const int n = f.count % (kMaxVrs + 1);
      for (int i = 0; i < n; ++i) {
        io.u8(f.vrPick[i]);
        if (f.vrPick[i] % kVrPicks <= kAny) io.u32(f.vr[i]);
        if (op == kSetReal || op == kSetInteger || op == kSetBoolean) NumberField(io, f.value[i]);
      }
      if (op == kDerivatives) io.u8(f.flag);
      break;
    }
    case kSetString: {
      io.u8(f.count);
      const int n = 1 + f.count % 2;
      for (int i = 0; i < n; ++i) io.u8(f.text[i]);
      break;
    }
    case kDoStep:
      io.u8(f.timePick);
      if (f.timePick % kTimePicks == kTimeNumber) NumberField(io, f.a);
      NumberField(io, f.b);
      io.u8(f.flag);  // noSetFMUStatePriorToCurrentPoint
      break;
    case kStatusQuery:
      io.u8(f.flag);   // which query
      io.u8(f.small);  // status kind
      break;
    case kGetFMUstate: case kSetFMUstate: case kFreeFMUstate:
      io.u8(f.state);
      break;
    case kSerializeRoundTrip: {
      io.u8(f.state);
      io.u8(f.flag);  // bit 0: put back; bit 1: deserialize with a short size
      io.u8(f.count);
      const int n = f.count % (kMaxMutations + 1);
      for (int i = 0; i < n; ++i) {
        io.u32(f.at[i]);
        io.u8(f.byte[i]);
      }
      break;
    }
    case kFailAllocation:
      io.u8(f.small);
      break;
    default:
      break;
  }
}

// ---- composing inputs (seed writer) ---------------------------------------------

class Script {
 public:
  Script& op(Fields f) {
    Writer w;
    w.u8(f.op);
    OpFields(w, f);
    bytes.insert(bytes.end(), w.out.begin(), w.out.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

inline Number Num(double v) { return Number{kRaw, v}; }
inline Number Pick(NumberPick p) { return Number{p, 0.0}; }

}  // namespace calls

#endif
