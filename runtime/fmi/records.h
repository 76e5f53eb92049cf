// The visualization records for the player (getTesmoVideoData) and the
// recording file that holds the same records.
#ifndef RUNTIME_FMI_RECORDS_H
#define RUNTIME_FMI_RECORDS_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/latch.h"
#include "fmi/fmi2_platform.h"
#include "fmi/instance.h"
#include "fmi/logging.h"
#include "fmi/recording_file.h"
#include "fmi/unit_facts.h"

namespace fmu {

constexpr double kErrorRecordMarker = -1e10;

// ---- visualization records and the recording file ----------------------------

inline std::size_t BoundedLength(const char* s, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && s[n] != '\0') ++n;
  return n;
}

inline void WriteDoubles(std::FILE* f, const double* v, std::size_t n) {
  if (f != nullptr && n > 0) std::fwrite(v, sizeof(double), n, f);
}

template <class U>
void WriteHeaderLead(ModelInstance* c) {
  const double lead[2] = {static_cast<double>(Dims<U>::nV), static_cast<double>(U::nP)};
  WriteDoubles(c->recordingFile, lead, 2);
}

template <class U>
void WriteHeaderParameters(ModelInstance* c) {
  WriteDoubles(c->recordingFile, c->realVector + Dims<U>::kParamFirst, U::nP);
}

template <class U>
void WriteFrame(ModelInstance* c) {
  WriteDoubles(c->recordingFile, c->realVector, Dims<U>::nV + 1);
}

inline const char* ErrorText() {
  return engine::SimErrorLevel != 0 ? engine::SimErrorMessage : "unknown error";
}

inline void SetErrorRecord(ModelInstance* c) {
  const char* text = ErrorText();
  const std::size_t n = BoundedLength(text, engine::kSimMessageCapacity - 1);
  std::memcpy(c->recordMessage, text, n);
  c->recordMessage[n] = '\0';
  c->recordKind = RecordError;
}

// Error record of the file (one double per character, NUL included), then
// the file is closed. The caller clears its stream pointer.
inline void WriteErrorRecord(std::FILE* f) {
  if (f == nullptr) return;
  const char* text = ErrorText();
  const std::size_t n = BoundedLength(text, engine::kSimMessageCapacity - 1);
  const double marker = kErrorRecordMarker;
  std::fwrite(&marker, sizeof(double), 1, f);
  for (std::size_t i = 0; i <= n; ++i) {
    const double v = i < n ? static_cast<double>(static_cast<signed char>(text[i])) : 0.0;
    std::fwrite(&v, sizeof(double), 1, f);
  }
  std::fclose(f);
}

inline void CloseRecording(ModelInstance* c) {
  if (c->recordingFile != nullptr) {
    std::fclose(c->recordingFile);
    c->recordingFile = nullptr;
  }
}

inline bool NamesRecording(const char* name) {
  return name != nullptr && std::strcmp(name, "DISABLED") != 0 &&
         std::strcmp(name, "'DISABLED'") != 0;
}

// Opens the file the recording name designates, if any. A name that cannot
// be opened records nothing, silently; one that designates a FIFO or a
// device is refused with a warning, since writing to it could block.
inline void OpenRecording(ModelInstance* c, const char* fn) {
  const char* name = c->recordingFileName;
  if (!NamesRecording(name)) return;
  OpenOutcome outcome = OpenOutcome::Failed;
  c->recordingFile = OpenRecordingFile(name, &outcome);
  if (outcome == OpenOutcome::NotRegular)
    Log(c, fmi2Warning, "warning",
        "[%s]: recording file '%s' is not a regular file (a FIFO or a device could block); the "
        "run goes on without recording.",
        fn, name);
}

// A recording name set after fmi2SetupExperiment and before the end of
// initialization mode takes effect at the next of fmi2EnterInitializationMode
// and fmi2ExitInitializationMode: the file opened for the old name (holding
// no frame yet) is closed and the new one opened. True when a file was
// opened.
inline bool OpenPendingRecording(ModelInstance* c, const char* fn) {
  if (!c->recordingPending) return false;
  c->recordingPending = 0;
  CloseRecording(c);
  OpenRecording(c, fn);
  return c->recordingFile != nullptr;
}

// A failed initialization or reinitialization: error record for the player
// and the file, which is then closed.
inline void FinishWithErrorRecord(ModelInstance* c) {
  SetErrorRecord(c);
  if (c->recordingFile != nullptr) {
    WriteErrorRecord(c->recordingFile);
    c->recordingFile = nullptr;
  }
}

template <class U>
fmi2Status GetVideoDataLength(ModelInstance* c, int* length) {
  if (c == nullptr || length == nullptr) return fmi2Error;
  switch (c->recordKind) {
    case RecordNone:
      *length = 0;
      return fmi2Warning;
    case RecordHeader:
      *length = 2 + U::nP;
      return fmi2OK;
    case RecordFrame:
      *length = Dims<U>::nV + 1;
      return fmi2OK;
    case RecordError:
      *length = static_cast<int>(BoundedLength(c->recordMessage, kRecordMessageBytes - 1) / 8 + 2);
      return fmi2OK;
    default:
      *length = 0;
      return fmi2Error;
  }
}

template <class U>
fmi2Status GetVideoData(ModelInstance* c, double* data) {
  if (c == nullptr || data == nullptr) return fmi2Error;
  const double* x = c->realVector;
  switch (c->recordKind) {
    case RecordHeader:
      data[0] = Dims<U>::nV;
      data[1] = U::nP;
      for (int k = 0; k < U::nP; ++k) data[2 + k] = x[Dims<U>::kParamFirst + k];
      break;
    case RecordFrame:
      for (int k = 0; k <= Dims<U>::nV; ++k) data[k] = x[k];
      break;
    case RecordError: {
      data[0] = kErrorRecordMarker;
      const std::size_t n = BoundedLength(c->recordMessage, kRecordMessageBytes - 1);
      std::memcpy(reinterpret_cast<unsigned char*>(data + 1), c->recordMessage, n);
      reinterpret_cast<unsigned char*>(data + 1)[n] = 0;
      break;
    }
    default:
      return fmi2Error;
  }
  c->recordKind = RecordNone;
  return fmi2OK;
}

}  // namespace fmu

#endif
