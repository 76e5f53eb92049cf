/*
 * Stores failure and warning text per thread together with a level or flag that marks it as
 * present. Text enters the buffers through PrintMessage, which bounds it, and the level or flag is
 * set afterwards. A later error replaces an earlier one, whereas a warning blocks further warnings
 * until ClearLatch resets the flag. FormatModelMessage works in passes: it records placeholder
 * positions, assembles the result on the stack, releases the arguments and then latches the text
 * with level 1.
 */
#include "engine/latch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine {

thread_local int SimErrorLevel = 0;
thread_local char SimErrorMessage[kSimMessageCapacity] = {0};
thread_local int SimWarningFlag = 0;
thread_local char SimWarningMessage[kSimMessageCapacity] = {0};

const ModelMessageHelpers kModelMessageHelpers = {&FormatModelMessage};

int PrintMessage(char* buffer, std::size_t capacity, const char* format, ...) {
  if (buffer == nullptr || capacity == 0) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, capacity, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length the full text would need, not what was stored. With capacity 10
  // and n = 25, nine characters and the NUL fit, so 9 is returned.
  const std::size_t written = static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n)
                                                                      : capacity - 1;
  return static_cast<int>(written);
}

void ReportSimFailure(double t, int terminate, const char* text) {
  if (terminate != 0) {
    PrintMessage(SimErrorMessage, kSimMessageCapacity, "Simulation terminated at t=%20.16e: %s\n", t,
                 text);
    SimErrorLevel = 2;
  } else {
    PrintMessage(SimErrorMessage, kSimMessageCapacity, "Error at t=%20.16e: %s\n", t, text);
    SimErrorLevel = 1;
  }
}

void ReportSimWarning(double t, const char* text) {
  if (SimWarningFlag != 0) return;
  PrintMessage(SimWarningMessage, kSimMessageCapacity, "Warning at t=%20.16e: %s\n", t, text);
  SimWarningFlag = 1;
}

namespace {

constexpr std::size_t kModelMessageLimit = 1000;
constexpr int kMaxPlaceholders = 20;
const char kTooLong[] = "message string is too long";

struct Placeholder {
  std::size_t begin;  // position of '%'
  std::size_t end;    // one past the last digit
  int argument;       // 1-based
};

}  // namespace

void FormatModelMessage(const char* text, int nArgs, char** args) {
  if (text == nullptr) text = "";
  if (std::strlen(text) > kModelMessageLimit) text = kTooLong;

  const std::size_t length = std::strlen(text);
  Placeholder ph[kMaxPlaceholders];
  int count = 0;
  int highest = 0;
  for (std::size_t i = 0; i < length && count < kMaxPlaceholders; ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < length && text[i + 1] == '%') {
      // Stepping over the second '%' keeps it from starting a placeholder: "%%1" is copied
      // unchanged, both signs included.
      ++i;  // "%%" is literal text
      continue;
    }
    std::size_t j = i + 1;
    if (j < length && text[j] == '-') ++j;
    const std::size_t digits = j;
    int n = 0;
    while (j < length && text[j] >= '0' && text[j] <= '9' && n < 1000) {
      n = n * 10 + (text[j] - '0');
      ++j;
    }
    if (j == digits || n < 1 || n > nArgs) continue;  // not a usable placeholder
    ph[count++] = Placeholder{i, j, n};
    if (n > highest) highest = n;
    // The loop's ++i then lands on the first character after the digits. For "a%2b" with nArgs =
    // 2, the entry is {1, 3, 2} and scanning resumes at index 3.
    i = j - 1;
  }

  char result[kModelMessageLimit + 1];
  std::size_t used = 0;
  bool overflow = false;
  auto append = [&](const char* s, std::size_t n) {
    if (overflow) return;
    // A piece that does not fit is dropped whole, and the flag stays set so that no shorter later
    // piece is added after the gap.
    if (used + n > kModelMessageLimit) {
      overflow = true;
      return;
    }
    std::memcpy(result + used, s, n);
    used += n;
  };
  std::size_t segmentStart = 0;
  for (int k = 0; k < count; ++k) {
    append(text + segmentStart, ph[k].begin - segmentStart);
    // A null argument contributes no text, but its placeholder is still removed.
    const char* arg = args != nullptr ? args[ph[k].argument - 1] : nullptr;
    if (arg != nullptr) append(arg, std::strlen(arg));
    segmentStart = ph[k].end;
  }
  append(text + segmentStart, length - segmentStart);
  if (overflow) {
    // sizeof counts the terminating NUL, so the copy ends the string as well.
    std::memcpy(result, kTooLong, sizeof(kTooLong));
  } else {
    result[used] = '\0';
  }

  if (args != nullptr) {
    // Runs only after the texts were copied into result. It walks argument numbers, not
    // placeholders, so an argument used twice is freed once.
    for (int k = 0; k < highest; ++k) {
      std::free(args[k]);
      args[k] = nullptr;
    }
  }
  // The "%s" keeps any '%' left in result from being read as a conversion.
  PrintMessage(SimErrorMessage, kSimMessageCapacity, "%s", result);
  SimErrorLevel = 1;
}

void ClearLatch() {
  SimErrorLevel = 0;
  SimErrorMessage[0] = '\0';
  SimWarningFlag = 0;
  SimWarningMessage[0] = '\0';
}

}  // namespace engine
