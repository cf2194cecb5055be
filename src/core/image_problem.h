// Why a boot image could not be read, as a value: the system's error number
// where a call failed, or what the name leads to when that is no regular file
// (a directory, a FIFO, a device). The program never opens a name that is no
// regular file: a FIFO would wait for a writer, and opening a serial device
// raises its modem lines.
#pragma once

namespace vqr {

enum class FileKind {
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

struct ImageProblem {
  int error = 0;                       // the errno of the call that failed, 0 when none did
  FileKind kind = FileKind::kRegular;  // what the name leads to, when no call failed

  bool operator==(const ImageProblem&) const = default;
};

}  // namespace vqr
