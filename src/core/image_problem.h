// Why a boot image could not be read, as a value: the system's error number
// where a call failed, what the name leads to when that is no regular file
// (a directory, a FIFO, a device), or what went wrong once it was open. The
// program never opens a name that is no regular file: a FIFO would wait for a
// writer, and opening a serial device raises its modem lines.
#pragma once

#include <cstddef>

namespace vqr {

// The largest image a transfer sends: it is read whole when the key is
// pressed. 16 MiB take about five hours and twenty minutes at 9600 8O1, far
// more than any controller's memory.
inline constexpr std::size_t kImageLimit = std::size_t{16} * 1024 * 1024;

enum class FileKind {
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

// What went wrong with an image that was opened.
enum class ReadFault {
  kNone,       // it was not opened (see `error` and `kind`), or all went well
  kFailed,     // a read failed: `error` says why
  kTooLarge,   // more than kImageLimit bytes
  kChanged,    // the file changed while it was read (written, cut, replaced)
};

struct ImageProblem {
  int error = 0;                       // the errno of the call that failed, 0 when none did
  FileKind kind = FileKind::kRegular;  // what the name leads to, when no call failed
  ReadFault read = ReadFault::kNone;

  bool operator==(const ImageProblem&) const = default;
};

}  // namespace vqr
