// Opening the recording file without ever blocking the master.
//
// The name comes from the master and may designate anything the file system
// holds. A FIFO without a reader would block fopen for good, and a device
// (a terminal, a tape) is no place for a stream of doubles, so only a
// regular file, or a name that does not exist yet and is created as one, is
// opened; anything else is refused and the run goes on without recording.
#ifndef RUNTIME_FMI_RECORDING_FILE_H
#define RUNTIME_FMI_RECORDING_FILE_H

#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fmu {

enum class OpenOutcome { Opened, Failed, NotRegular };

// Opens `name` for binary writing, truncated. Failed: the name could not be
// opened at all (no such directory, no permission); NotRegular: it names a
// FIFO, a device or a directory, which is left untouched.
inline std::FILE* OpenRecordingFile(const char* name, OpenOutcome* outcome) {
  *outcome = OpenOutcome::Failed;
#ifdef _WIN32
  // Named pipes and devices are not files that stat reports as regular; a
  // name that does not exist is created as a regular file by fopen.
  struct _stat64 info;
  if (_stat64(name, &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG) {
    *outcome = OpenOutcome::NotRegular;
    return nullptr;
  }
  std::FILE* f = std::fopen(name, "wb");
  if (f != nullptr) *outcome = OpenOutcome::Opened;
  return f;
#else
  // O_NONBLOCK: opening a FIFO returns at once (ENXIO without a reader)
  // instead of waiting; the type is checked before anything is truncated.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    struct stat info;
    if (::stat(name, &info) == 0 && !S_ISREG(info.st_mode)) *outcome = OpenOutcome::NotRegular;
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *outcome = OpenOutcome::NotRegular;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  *outcome = OpenOutcome::Opened;
  return f;
#endif
}

}  // namespace fmu

#endif
