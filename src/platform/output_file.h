// Opening the files the program writes (the trace, the simulated controller's
// boot record) so that the open can never block and a failure says why, and
// replacing a report file whole.
//
// Facts this rests on: open(2) of a FIFO for writing waits for a reader for
// ever, unless O_NONBLOCK is given, when it fails at once with ENXIO. On a
// regular file, a device or a FIFO that has a reader, O_NONBLOCK changes
// nothing about the open itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

// Writes on `fd` go to the end of the file (O_APPEND).
void write_at_end(int fd);
// Writes on `fd` no longer wait (O_NONBLOCK): what does not fit fails at once.
void never_wait(int fd);
// Writes all of `bytes` to `fd`, again after an interrupted write unless a
// terminating signal has come. 0, or the errno of the write that failed (EIO
// for one that took nothing).
int write_whole(int fd, std::string_view bytes);
// Closes `fd`: 0, or the errno of a close that failed (a file system that
// writes late, NFS or a full disk under it, reports here).
int close_output(int fd);

// Is `stream` a terminal?
bool is_terminal(std::FILE* stream);

// Files written whole or not at all (the JUnit report): the bytes go to a
// temporary file beside the target, which is synced and then renamed over
// it, so that a reader never sees half a file and a failure leaves the old
// one. A link is followed to its file, which is replaced where it is and
// keeps its mode; a new file gets mode 0666 less the umask.
//
// Whether `path` can be replaced so: a regular file or none, in a directory
// the program may write to. False with `error` set to the reason otherwise.
bool can_replace(const std::string& path, std::string& error);
// Replaces `path` with `bytes`; false with `error` set when it could not, the
// file then as it was.
bool replace_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace vqr
