// The file in which the simulated controller keeps the last boot transfer it
// received (--sim-record FILE). The file is written in place as the bytes
// come, so the controller's memory stays flat however long the stream, and the
// file keeps its inode, owner and mode: a link leads to the file it names, and
// what is not a regular file is refused when the program starts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "sim/pty_runner.h"

namespace vqr::sim {

class BootRecord {
 public:
  // Takes over `fd`, open for writing on a regular file.
  explicit BootRecord(UniqueFd fd) : fd_(std::move(fd)) {}
  // Opens `path` for a record: created when missing, never replaced, its
  // contents left as they are until the first transfer. Null with `error`
  // set when it is no regular file or cannot be opened.
  static std::optional<BootRecord> open(const std::string& path, std::string& error);

  // A new transfer begins: the file is emptied.
  void start();
  // Bytes of the transfer, after those before them.
  void append(const unsigned char* bytes, std::size_t count);
  // The errno of the first write that failed; 0 while all went well. A
  // transfer whose write failed is not written further.
  int error() const { return error_; }

 private:
  void fail();

  UniqueFd fd_;
  off_t size_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace vqr::sim
