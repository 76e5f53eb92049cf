// Error and warning latch of the simulation engine.
//
// The engine, the equations and the tables never talk to the master: they
// write one line of text here, set a level and return a code. The interface
// layer reads the latch after every engine call and forwards the text.
//
// The latch is per thread: instances driven from different threads never see
// each other's failures; within one thread it behaves as a single global.
#ifndef RUNTIME_ENGINE_LATCH_H
#define RUNTIME_ENGINE_LATCH_H

#include <cstddef>

namespace engine {

constexpr std::size_t kSimMessageCapacity = 10000;

// 0 nothing latched, 1 error, 2 termination; negative values are warnings.
extern thread_local int SimErrorLevel;
extern thread_local char SimErrorMessage[kSimMessageCapacity];
extern thread_local int SimWarningFlag;
extern thread_local char SimWarningMessage[kSimMessageCapacity];

// printf-style formatting into a buffer of `capacity` bytes. A longer text is
// cut (always NUL-terminated, never written past the buffer). Returns the
// number of characters written, or -1 on a formatting error.
int PrintMessage(char* buffer, std::size_t capacity, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// "Simulation terminated at t=...: text\n" (level 2) when terminate is
// nonzero, else "Error at t=...: text\n" (level 1). Overwrites the latch.
void ReportSimFailure(double t, int terminate, const char* text);

// First warning wins: "Warning at t=...: text\n" into the warning latch.
void ReportSimWarning(double t, const char* text);

// Message formatter reached by generated code: placeholders %n (and %-n)
// stand for argument n (1-based). The arguments are texts obtained with
// std::malloc; the formatter takes ownership and frees them. The result,
// bounded to 1000 characters, is latched with level 1.
void FormatModelMessage(const char* text, int nArgs, char** args);

// Helper table through which generated code reaches the formatter.
struct ModelMessageHelpers {
  void (*formatMessage)(const char* text, int nArgs, char** args);
};
extern const ModelMessageHelpers kModelMessageHelpers;

// Clears both latches (tests and the interface layer's fresh-run reset).
void ClearLatch();

}  // namespace engine

#endif
