// Reading the text files a run is given (--expect-file, the trace of
// --replay), so that the read can never block and never takes more memory
// than such a file needs.
//
// Facts this rests on: open(2) of a FIFO for reading with O_NONBLOCK returns
// at once, with or without a writer, and a read of a device such as
// /dev/zero never ends; only a regular file has an end that a read reaches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vqr {

// The whole of the regular file `path` (or the file a link leads to), when it
// holds at most `limit` bytes; nothing, with `error` set to the reason ("not a
// regular file", "larger than 64 KiB", an errno text), when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit,
                                           std::string& error);

}  // namespace vqr
