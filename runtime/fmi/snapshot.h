// FMU state snapshots (fmi2GetFMUstate and friends).
//
// A snapshot is one self-contained block, the state image; its serialized
// form is the same bytes. The image is a file format: every number is
// little-endian and every field of the instance record sits at a fixed
// offset, whatever the in-memory ModelInstance looks like:
//
//   0        magic 0x3a9e99d6 (64-bit)
//   8        S, size of the whole image (signed 64-bit)
//   16       record copy, kRecordBytes bytes (offsets kRec* below)
//   10296    x, nX doubles
//   ...      e, nE signed 64-bit integers
//   ...      model exchange only: the start-value buffer, nX doubles
//   ...      SimErrorLevel, sign-extended to 64 bits
//   ...      the string variable's text and a NUL (a lone NUL when unset)
//
// An image that comes back (fmi2SetFMUstate, fmi2DeSerializeFMUstate) is
// outside input: it is read only within its own size field (and within the
// caller's size), and it is put back only when it has exactly the layout this
// unit writes for the instance's type and holds defined values in the fields
// that steer the layer. A refused image changes nothing.
#ifndef RUNTIME_FMI_SNAPSHOT_H
#define RUNTIME_FMI_SNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/latch.h"
#include "engine/model_contract.h"
#include "fmi/call_rules.h"
#include "fmi/checks.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/little_endian.h"
#include "fmi/logging.h"

namespace fmu {

namespace image {

constexpr uint64_t kMagic = 0x3a9e99d6u;
constexpr std::size_t kHeaderBytes = 16;   // magic and size field
constexpr std::size_t kRecordBytes = 10280;
constexpr std::size_t kRecordStart = kHeaderBytes;
constexpr std::size_t kVectorStart = kRecordStart + kRecordBytes;  // 10296
constexpr std::size_t kNumberBytes = 8;
constexpr int kStringCount = 1;  // every unit has exactly one string variable

// Offsets within the record copy.
constexpr std::size_t kRecRealVector = 0;
constexpr std::size_t kRecEventVector = 8;
constexpr std::size_t kRecStartValues = 16;
constexpr std::size_t kRecReserved0 = 24;
constexpr std::size_t kRecReserved1 = 32;
constexpr std::size_t kRecBooleanValues = 40;
constexpr std::size_t kRecStringValues = 48;
constexpr std::size_t kRecInstanceName = 56;
constexpr std::size_t kRecGuid = 64;
constexpr std::size_t kRecFmuType = 72;
constexpr std::size_t kRecFunctions = 80;  // five pointers
constexpr std::size_t kRecLoggingOn = 120;
constexpr std::size_t kRecValuesCurrent = 124;
constexpr std::size_t kRecReservedFlag = 128;
constexpr std::size_t kRecState = 132;
constexpr std::size_t kRecReserved2 = 136;  // three pointers
constexpr std::size_t kRecReserved5 = 160;
constexpr std::size_t kRecStartTime = 168;
constexpr std::size_t kRecStopTimeDefined = 176;
constexpr std::size_t kRecStopTime = 184;
constexpr std::size_t kRecStepSizeMemory = 192;
constexpr std::size_t kRecReserved6 = 200;
constexpr std::size_t kRecLastCommunicationPoint = 208;
constexpr std::size_t kRecInInitializationMode = 216;
constexpr std::size_t kRecRecordingFile = 224;
constexpr std::size_t kRecRecordingFileName = 232;
constexpr std::size_t kRecReservedWord = 240;
constexpr std::size_t kRecReservedDouble = 248;
constexpr std::size_t kRecInstanceReal = 256;
constexpr std::size_t kRecRecordKind = 264;
constexpr std::size_t kRecRecordMessage = 268;
constexpr std::size_t kRecReservedEnd = 10272;
static_assert(kRecRecordMessage + kRecordMessageBytes == kRecReservedEnd, "record layout");
static_assert(kRecReservedEnd + 8 == kRecordBytes, "record layout");

inline bool HasMagic(const void* block) {
  return block != nullptr && GetU64(static_cast<const unsigned char*>(block)) == kMagic;
}
inline int64_t SizeField(const void* block) {
  return GetI64(static_cast<const unsigned char*>(block) + 8);
}

// ---- layout of one unit -------------------------------------------------------

template <class U>
struct Layout {
  static constexpr std::size_t nX = static_cast<std::size_t>(U::nX);
  static constexpr std::size_t nE = static_cast<std::size_t>(engine::Regions<U>::nE);
  static constexpr std::size_t kEventStart = kVectorStart + kNumberBytes * nX;
  static constexpr std::size_t kAfterEvents = kEventStart + kNumberBytes * nE;
  static constexpr bool IsModelExchange(int fmuType) { return fmuType == fmi2ModelExchange; }
  static constexpr std::size_t StartValuesStart() { return kAfterEvents; }
  static constexpr std::size_t LevelStart(int fmuType) {
    return kAfterEvents + (IsModelExchange(fmuType) ? kNumberBytes * nX : 0);
  }
  static constexpr std::size_t StringsStart(int fmuType) { return LevelStart(fmuType) + 8; }
};

inline std::size_t StringSectionLength(const ModelInstance* c) {
  std::size_t s = 0;
  for (int k = 0; k < kStringCount; ++k) {
    const char* entry = c->stringValues != nullptr ? c->stringValues[k] : nullptr;
    s += (entry != nullptr ? std::strlen(entry) : 0) + 1;
  }
  return s;
}

template <class U>
std::size_t ImageSize(const ModelInstance* c) {
  return Layout<U>::StringsStart(c->fmuType) + StringSectionLength(c);
}

// ---- the record's fields --------------------------------------------------------

// How a field of the record copy is stored: a data pointer or the bytes of a
// function pointer as a 64-bit address, a signed 32-bit integer, a double,
// or raw bytes.
enum class FieldKind : unsigned char { Pointer, Function, Int32, Double, Bytes };

// One field of the record copy: where it sits in the image, how it is
// stored, which member of ModelInstance it holds (its offset and width) and
// whether an image that comes back puts it back. Pointers are never put
// back: the instance keeps its own storage, callbacks and file.
struct Field {
  std::size_t at;       // offset in the record copy
  FieldKind kind;
  std::size_t member;   // offsetof(ModelInstance, ...)
  std::size_t width;    // sizeof the member
  bool restored;
};

#define FMU_IMAGE_FIELD(at, kind, member, restored)                                     \
  Field {                                                                               \
    at, FieldKind::kind, offsetof(ModelInstance, member), sizeof(ModelInstance::member), \
        restored                                                                        \
  }
#define FMU_IMAGE_CALLBACK(at, kind, member)                                             \
  Field {                                                                               \
    at, FieldKind::kind, offsetof(ModelInstance, functions) +                          \
                             offsetof(fmi2CallbackFunctions, member),                  \
        sizeof(fmi2CallbackFunctions::member), false                                    \
  }

// The record copy, field by field in the order of the record; bytes that no
// field covers are 0.
inline constexpr Field kFields[] = {
    FMU_IMAGE_FIELD(kRecRealVector, Pointer, realVector, false),
    FMU_IMAGE_FIELD(kRecEventVector, Pointer, eventVector, false),
    FMU_IMAGE_FIELD(kRecStartValues, Pointer, startValues, false),
    FMU_IMAGE_FIELD(kRecReserved0, Pointer, reserved0, false),
    FMU_IMAGE_FIELD(kRecReserved1, Pointer, reserved1, false),
    FMU_IMAGE_FIELD(kRecBooleanValues, Pointer, booleanValues, false),
    FMU_IMAGE_FIELD(kRecStringValues, Pointer, stringValues, false),
    FMU_IMAGE_FIELD(kRecInstanceName, Pointer, instanceName, false),
    FMU_IMAGE_FIELD(kRecGuid, Pointer, guid, false),
    FMU_IMAGE_FIELD(kRecFmuType, Int32, fmuType, true),
    FMU_IMAGE_CALLBACK(kRecFunctions + 0, Function, logger),
    FMU_IMAGE_CALLBACK(kRecFunctions + 8, Function, allocateMemory),
    FMU_IMAGE_CALLBACK(kRecFunctions + 16, Function, freeMemory),
    FMU_IMAGE_CALLBACK(kRecFunctions + 24, Function, stepFinished),
    FMU_IMAGE_CALLBACK(kRecFunctions + 32, Pointer, componentEnvironment),
    FMU_IMAGE_FIELD(kRecLoggingOn, Int32, loggingOn, true),
    FMU_IMAGE_FIELD(kRecValuesCurrent, Int32, valuesCurrent, true),
    FMU_IMAGE_FIELD(kRecReservedFlag, Int32, reservedFlag, true),
    FMU_IMAGE_FIELD(kRecState, Int32, state, true),
    FMU_IMAGE_FIELD(kRecReserved2 + 0, Pointer, reserved2, false),
    FMU_IMAGE_FIELD(kRecReserved2 + 8, Pointer, reserved3, false),
    FMU_IMAGE_FIELD(kRecReserved2 + 16, Pointer, reserved4, false),
    FMU_IMAGE_FIELD(kRecReserved5, Double, reserved5, true),
    FMU_IMAGE_FIELD(kRecStartTime, Double, startTime, true),
    FMU_IMAGE_FIELD(kRecStopTimeDefined, Int32, stopTimeDefined, true),
    FMU_IMAGE_FIELD(kRecStopTime, Double, stopTime, true),
    FMU_IMAGE_FIELD(kRecStepSizeMemory, Double, stepSizeMemory, true),
    FMU_IMAGE_FIELD(kRecReserved6, Double, reserved6, true),
    FMU_IMAGE_FIELD(kRecLastCommunicationPoint, Double, lastCommunicationPoint, true),
    FMU_IMAGE_FIELD(kRecInInitializationMode, Int32, inInitializationMode, true),
    FMU_IMAGE_FIELD(kRecRecordingFile, Pointer, recordingFile, false),
    // Put back as "named or not" by RestoreImage: the name is the instance's
    // own string entry.
    FMU_IMAGE_FIELD(kRecRecordingFileName, Pointer, recordingFileName, false),
    FMU_IMAGE_FIELD(kRecReservedWord, Int32, reservedWord, true),
    FMU_IMAGE_FIELD(kRecReservedDouble, Double, reservedDouble, true),
    FMU_IMAGE_FIELD(kRecInstanceReal, Double, instanceReal, true),
    FMU_IMAGE_FIELD(kRecRecordKind, Int32, recordKind, true),
    FMU_IMAGE_FIELD(kRecRecordMessage, Bytes, recordMessage, true),
    FMU_IMAGE_FIELD(kRecReservedEnd, Double, reservedEnd, true),
};

#undef FMU_IMAGE_FIELD
#undef FMU_IMAGE_CALLBACK

constexpr std::size_t StoredWidth(const Field& f) {
  return f.kind == FieldKind::Int32 ? 4 : f.kind == FieldKind::Bytes ? f.width : 8;
}

// The table against the record: every member has the width its kind
// stores (a function pointer at most 8 bytes), the fields follow each other
// without overlap inside the record copy, and in the order of the members.
constexpr bool FieldsFit() {
  std::size_t end = 0;
  std::size_t member = 0;
  for (const Field& f : kFields) {
    if (f.at < end || f.member < member) return false;
    member = f.member + f.width;
    switch (f.kind) {
      case FieldKind::Pointer:
        if (f.width != sizeof(void*) || f.width > 8) return false;
        break;
      case FieldKind::Function:
        if (f.width > 8) return false;
        break;
      case FieldKind::Int32:
        if (f.width != 4) return false;
        break;
      case FieldKind::Double:
        if (f.width != sizeof(double)) return false;
        break;
      case FieldKind::Bytes:
        break;
    }
    end = f.at + StoredWidth(f);
  }
  return end <= kRecordBytes;
}
static_assert(FieldsFit(), "state-image field table does not fit the instance record");

constexpr std::size_t AlignmentOf(FieldKind k) {
  return k == FieldKind::Int32 ? alignof(int32_t)
         : k == FieldKind::Bytes ? 1
         : k == FieldKind::Double ? alignof(double)
                                  : alignof(void*);
}

// Nothing of the record before its in-memory-only part is left out: each
// field's member follows the previous one with no more than the padding its
// alignment asks for, from the record's start up to `solver`.
constexpr bool FieldsCoverRecord() {
  std::size_t end = 0;
  for (const Field& f : kFields) {
    const std::size_t a = AlignmentOf(f.kind);
    if (f.member != (end + a - 1) / a * a) return false;
    end = f.member + f.width;
  }
  return end == offsetof(ModelInstance, solver);
}
static_assert(FieldsCoverRecord(), "a member of the instance record is missing from the image");
static_assert(kFields[sizeof(kFields) / sizeof(kFields[0]) - 1].at + 8 == kRecordBytes,
              "the last field ends the record copy");

// ---- writing --------------------------------------------------------------------

inline void WriteField(unsigned char* r, const Field& f, const ModelInstance* c) {
  const unsigned char* m = reinterpret_cast<const unsigned char*>(c) + f.member;
  switch (f.kind) {
    case FieldKind::Pointer: {
      const void* v;
      std::memcpy(&v, m, sizeof v);
      PutPointer(r + f.at, v);
      break;
    }
    case FieldKind::Function: {
      // A function pointer has no portable conversion to an integer; its
      // bytes are the address.
      uint64_t bits = 0;
      std::memcpy(&bits, m, f.width);
      PutU64(r + f.at, bits);
      break;
    }
    case FieldKind::Int32: {
      int32_t v;
      std::memcpy(&v, m, sizeof v);
      PutI32(r + f.at, v);
      break;
    }
    case FieldKind::Double: {
      double v;
      std::memcpy(&v, m, sizeof v);
      PutDouble(r + f.at, v);
      break;
    }
    case FieldKind::Bytes:
      std::memcpy(r + f.at, m, f.width);
      break;
  }
}

inline void ReadField(const unsigned char* r, const Field& f, ModelInstance* c) {
  unsigned char* m = reinterpret_cast<unsigned char*>(c) + f.member;
  switch (f.kind) {
    case FieldKind::Int32: {
      const int32_t v = GetI32(r + f.at);
      std::memcpy(m, &v, sizeof v);
      break;
    }
    case FieldKind::Double: {
      const double v = GetDouble(r + f.at);
      std::memcpy(m, &v, sizeof v);
      break;
    }
    case FieldKind::Bytes:
      std::memcpy(m, r + f.at, f.width);
      break;
    case FieldKind::Pointer:
    case FieldKind::Function:
      break;  // never put back
  }
}

inline void WriteRecord(unsigned char* r, const ModelInstance* c) {
  std::memset(r, 0, kRecordBytes);
  for (const Field& f : kFields) WriteField(r, f, c);
}

// Writes the whole image of S bytes into `out`.
template <class U>
void WriteImage(unsigned char* out, std::size_t S, const ModelInstance* c) {
  using L = Layout<U>;
  PutU64(out, kMagic);
  PutI64(out + 8, static_cast<int64_t>(S));
  WriteRecord(out + kRecordStart, c);
  for (std::size_t k = 0; k < L::nX; ++k)
    PutDouble(out + kVectorStart + kNumberBytes * k, c->realVector[k]);
  for (std::size_t k = 0; k < L::nE; ++k)
    PutI64(out + L::kEventStart + kNumberBytes * k, c->eventVector[k]);
  if (L::IsModelExchange(c->fmuType))
    for (std::size_t k = 0; k < L::nX; ++k)
      PutDouble(out + L::StartValuesStart() + kNumberBytes * k,
                c->startValues != nullptr ? c->startValues[k] : 0.0);
  PutI64(out + L::LevelStart(c->fmuType), static_cast<int64_t>(engine::SimErrorLevel));
  std::size_t at = L::StringsStart(c->fmuType);
  for (int k = 0; k < kStringCount; ++k) {
    const char* entry = c->stringValues != nullptr ? c->stringValues[k] : nullptr;
    const std::size_t n = entry != nullptr ? std::strlen(entry) : 0;
    if (n > 0) std::memcpy(out + at, entry, n);
    out[at + n] = 0;
    at += n + 1;
  }
}

// ---- checking an image that comes back --------------------------------------------

inline bool DefinedState(int32_t s) {
  return s == StateInstantiated || s == StateInitialized || s == StateTerminated ||
         s == StateError;
}
inline bool DefinedRecordKind(int32_t k) {
  return k == RecordNone || k == RecordHeader || k == RecordFrame || k == RecordError;
}

// True when the image (with the magic already checked and at least
// `available` readable bytes, available >= 16) has exactly the layout this
// unit writes for the instance c. Sets *savedLength to the length of the
// saved text of the string variable. Reads nothing beyond min(S, available).
template <class U>
bool ImageFits(const ModelInstance* c, const unsigned char* img, std::size_t available,
               std::size_t* savedLength) {
  using L = Layout<U>;
  const int64_t field = SizeField(img);
  const std::size_t smallest = L::StringsStart(fmi2CoSimulation) + kStringCount;
  if (field < static_cast<int64_t>(smallest)) return false;
  if (static_cast<uint64_t>(field) > available) return false;
  const std::size_t S = static_cast<std::size_t>(field);
  const unsigned char* r = img + kRecordStart;
  const int32_t fmuType = GetI32(r + kRecFmuType);
  if (fmuType != c->fmuType) return false;
  if (L::IsModelExchange(fmuType) && c->startValues == nullptr) return false;
  // String section: one NUL-terminated text per string variable, ending
  // exactly at S.
  std::size_t at = L::StringsStart(fmuType);
  if (at >= S) return false;
  for (int k = 0; k < kStringCount; ++k) {
    // Scanned byte by byte up to the first NUL, so that a size field larger
    // than the block does not lead the scan past the text.
    std::size_t n = 0;
    while (at + n < S && img[at + n] != 0) ++n;
    if (at + n == S) return false;
    if (k == 0) *savedLength = n;
    at += n + 1;
  }
  if (at != S) return false;
  if (!DefinedState(GetI32(r + kRecState))) return false;
  if (!DefinedRecordKind(GetI32(r + kRecRecordKind))) return false;
  if (std::memchr(r + kRecRecordMessage, 0, kRecordMessageBytes) == nullptr) return false;
  // The constant rows of the event vector steer indexing in the event
  // machinery; they must be this unit's own.
  if constexpr (U::nI > 0) {
    for (int i = 0; i < U::nI; ++i) {
      auto row = [&](int rowIndex) {
        return GetI64(img + L::kEventStart + kNumberBytes * (rowIndex * U::nI + i));
      };
      if (row(engine::kRisingOnlyRow) != U::kRisingOnly[i]) return false;
      if (row(engine::kRelationIndexRow) != U::kRelationIndex[i]) return false;
      if (row(engine::kPlainSignRow) != U::kPlainSign[i]) return false;
    }
  }
  return true;
}

// Puts a checked image back (the string entry already has room).
template <class U>
void RestoreImage(ModelInstance* c, const unsigned char* img) {
  using L = Layout<U>;
  const unsigned char* r = img + kRecordStart;
  for (const Field& f : kFields)
    if (f.restored) ReadField(r, f, c);

  for (std::size_t k = 0; k < L::nX; ++k)
    c->realVector[k] = GetDouble(img + kVectorStart + kNumberBytes * k);
  for (std::size_t k = 0; k < L::nE; ++k)
    c->eventVector[k] = GetI64(img + L::kEventStart + kNumberBytes * k);
  if (L::IsModelExchange(c->fmuType))
    for (std::size_t k = 0; k < L::nX; ++k)
      c->startValues[k] = GetDouble(img + L::StartValuesStart() + kNumberBytes * k);
  engine::SimErrorLevel =
      static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(GetU64(img + L::LevelStart(c->fmuType)))));

  const char* saved = reinterpret_cast<const char*>(img + L::StringsStart(c->fmuType));
  const std::size_t n = std::strlen(saved);  // NUL inside the image (checked)
  std::memcpy(c->stringValues[0], saved, n + 1);
  const bool named = GetU64(r + kRecRecordingFileName) != 0;
  c->recordingFileName = named ? c->stringValues[0] : nullptr;
}

// Makes sure the string entry can take a text of n characters, without
// touching the instance when the allocation fails.
inline bool ReserveStringEntry(ModelInstance* c, std::size_t n) {
  char*& entry = c->stringValues[0];
  if (entry != nullptr && std::strlen(entry) >= n) return true;
  auto* fresh = static_cast<char*>(c->functions.allocateMemory(1, n + 1));
  if (fresh == nullptr) return false;
  fresh[0] = '\0';
  if (entry != nullptr) {
    // The recording file name may designate the old entry.
    if (c->recordingFileName == entry) c->recordingFileName = fresh;
    c->functions.freeMemory(entry);
  }
  entry = fresh;
  return true;
}

}  // namespace image

// ---- the six exports -----------------------------------------------------------------

template <class U>
fmi2Status GetFMUstate(ModelInstance* c, fmi2FMUstate* state) {
  constexpr const char* fn = "fmi2GetFMUstate";
  if (!CheckCall(c, Call::GetFMUstate, fn)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "FMUstate", state)) return fmi2Error;
  const std::size_t S = image::ImageSize<U>(c);
  void* block = *state;
  if (block != nullptr) {
    if (!image::HasMagic(block)) {
      // Its size cannot be learned: leave it to the master, use a new block.
      Log(c, fmi2Warning, "warning",
          "fmi2GetFMUstate: called with non-NULL state pointer of unknown size. Assuming "
          "sufficiently large.");
      block = nullptr;
    } else {
      const int64_t held = image::SizeField(block);
      if (held < static_cast<int64_t>(S)) {
        c->functions.freeMemory(block);
        *state = nullptr;
        block = nullptr;
      }
    }
  }
  if (block == nullptr) {
    block = c->functions.allocateMemory(1, S);
    if (block == nullptr) {
      Log(c, fmi2Error, "error", "[%s]: Cannot allocate memory.", fn);
      return fmi2Error;
    }
    *state = block;
  }
  image::WriteImage<U>(static_cast<unsigned char*>(block), S, c);
  return fmi2OK;
}

template <class U>
fmi2Status SetFMUstate(ModelInstance* c, fmi2FMUstate state) {
  constexpr const char* fn = "fmi2SetFMUstate";
  if (!CheckCall(c, Call::SetFMUstate, fn)) return fmi2Error;
  const auto* img = static_cast<const unsigned char*>(state);
  std::size_t savedLength = 0;
  // The block's own size field is the only bound known for it.
  if (!image::HasMagic(img) ||
      !image::ImageFits<U>(c, img, static_cast<std::size_t>(-1), &savedLength)) {
    Log(c, fmi2Error, "error", "fmi2SetFMUstate: called with invalid FMUstate");
    return fmi2Error;
  }
  if (!image::ReserveStringEntry(c, savedLength)) {
    Log(c, fmi2Error, "error", "[%s]: Cannot allocate memory.", fn);
    return fmi2Error;
  }
  image::RestoreImage<U>(c, img);
  ForgetHistory(c);
  return fmi2OK;
}

template <class U>
fmi2Status FreeFMUstate(ModelInstance* c, fmi2FMUstate* state) {
  constexpr const char* fn = "fmi2FreeFMUstate";
  if (!CheckCall(c, Call::FreeFMUstate, fn)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "FMUstate", state)) return fmi2Error;
  if (*state != nullptr) {
    if (!image::HasMagic(*state))
      Log(c, fmi2Warning, "warning", "fmi2FreeFMUstate: called with invalid FMUstate");
    c->functions.freeMemory(*state);
  }
  *state = nullptr;
  return fmi2OK;
}

template <class U>
fmi2Status SerializedFMUstateSize(ModelInstance* c, fmi2FMUstate state, size_t* size) {
  constexpr const char* fn = "fmi2SerializedFMUstateSize";
  if (!CheckCall(c, Call::SerializedFMUstateSize, fn)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "size", size)) return fmi2Error;
  if (!image::HasMagic(state)) {
    Log(c, fmi2Error, "error", "fmi2SerializedFMUstateSize: called with invalid FMUstate");
    return fmi2Error;
  }
  *size = static_cast<size_t>(image::SizeField(state));
  return fmi2OK;
}

template <class U>
fmi2Status SerializeFMUstate(ModelInstance* c, fmi2FMUstate state, fmi2Byte* bytes, size_t size) {
  constexpr const char* fn = "fmi2SerializeFMUstate";
  if (!CheckCall(c, Call::SerializeFMUstate, fn)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "serializedState", bytes)) return fmi2Error;
  if (!image::HasMagic(state) ||
      image::SizeField(state) < static_cast<int64_t>(image::kHeaderBytes)) {
    Log(c, fmi2Error, "error", "fmi2SerializedFMUstate: called with invalid FMUstate");
    return fmi2Error;
  }
  const uint64_t S = static_cast<uint64_t>(image::SizeField(state));
  if (S > size) {
    Log(c, fmi2Error, "error",
        "fmi2SerializedFMUstate: called with size not sufficient to contain FMUstate");
    return fmi2Error;
  }
  std::memcpy(bytes, state, static_cast<std::size_t>(S));
  return fmi2OK;
}

template <class U>
fmi2Status DeSerializeFMUstate(ModelInstance* c, const fmi2Byte* bytes, size_t size,
                               fmi2FMUstate* state) {
  constexpr const char* fn = "fmi2DeSerializeFMUstate";
  if (!CheckCall(c, Call::DeSerializeFMUstate, fn)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "FMUstate", state)) return fmi2Error;
  if (!CheckNullArgument(c, fn, "serializedState", bytes)) return fmi2Error;
  const auto* img = reinterpret_cast<const unsigned char*>(bytes);
  if (size < 8 || !image::HasMagic(img)) {
    Log(c, fmi2Error, "error",
        "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate");
    return fmi2Error;
  }
  if (size < image::kHeaderBytes ||
      (image::SizeField(img) > 0 && static_cast<uint64_t>(image::SizeField(img)) > size)) {
    Log(c, fmi2Error, "error",
        "fmi2SerializedFMUstate: called with size not sufficient to contain serializedState");
    return fmi2Error;
  }
  std::size_t savedLength = 0;
  if (!image::ImageFits<U>(c, img, size, &savedLength)) {
    Log(c, fmi2Error, "error",
        "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate");
    return fmi2Error;
  }
  void* block = c->functions.allocateMemory(1, size);
  if (block == nullptr) {
    Log(c, fmi2Error, "error", "[%s]: Cannot allocate memory.", fn);
    return fmi2Error;
  }
  std::memcpy(block, bytes, size);
  *state = block;
  return fmi2OK;
}

}  // namespace fmu

#endif
