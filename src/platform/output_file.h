// Opening the files the program writes (the trace, the simulated controller's
// boot record) so that the open can never block and a failure says why.
//
// Facts this rests on: open(2) of a FIFO for writing waits for a reader for
// ever, unless O_NONBLOCK is given, when it fails at once with ENXIO. On a
// regular file, a device or a FIFO that has a reader, O_NONBLOCK changes
// nothing about the open itself.
#pragma once

#include <string>

namespace vqr {

enum class OutputKind {
  kAny,          // whatever accepts writes: a file, /dev/null, a FIFO with a reader
  kRegularFile,  // only a regular file (or a link to one); anything else is refused
};

// Opens `path` for writing, creating a missing file with mode 0644 (less the
// umask) and keeping the mode of one that is there; `truncate` empties a
// regular file. Writes on the descriptor block as usual. -1 with `error` set
// to the reason ("a FIFO with no reader", an errno text) when it cannot.
int open_output(const std::string& path, OutputKind kind, bool truncate, std::string& error);

}  // namespace vqr
