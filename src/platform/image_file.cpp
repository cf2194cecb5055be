/*
 * Reads a whole regular file into memory, and hands it over only if the file held still meanwhile.
 * The path is looked at first, then opened and looked at again through the descriptor, whose size
 * sets the buffer. After the read, a further look is compared with that one. A failure returns no
 * bytes and leaves its reason in the caller's problem, which is reset at the start.
 */
#include "platform/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace vqr {

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

// Whether two looks at one file saw the same contents: a write moves the
// modification time, a cut or a growth the size as well.
bool same_contents(const struct stat& before, const struct stat& after) {
  // The change time also moves when a program sets the modification time back, but a mere chmod
  // during the read counts as a change too.
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
         before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
         before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

}  // namespace

std::optional<std::vector<unsigned char>> ImageFiles::read_image(const std::string& path,
                                                                 ImageProblem& problem) {
  problem = {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    problem.error = errno;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    problem.kind = kind_of(info.st_mode);
    return std::nullopt;
  }
  // The path may lead elsewhere since the stat: O_NONBLOCK keeps a FIFO without a writer from
  // blocking the open, and O_NOCTTY keeps a tty from becoming the controlling terminal.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    problem.error = errno;
    return std::nullopt;
  }
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem.kind = kind_of(info.st_mode);
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kImageLimit) {
    problem.read = ReadFault::kTooLarge;
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        retry_eintr([&] { return ::read(fd.get(), bytes.data() + got, bytes.size() - got); });
    if (n < 0) {
      problem.read = ReadFault::kFailed;
      problem.error = errno;
      return std::nullopt;
    }
    // The file ended early: cut from 100 bytes to 60, it leaves got at 60, which is reported as
    // kChanged below.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that grew after it was looked at has more to give.
  unsigned char more = 0;
  const ssize_t beyond =
      got == bytes.size() ? retry_eintr([&] { return ::read(fd.get(), &more, 1); }) : 0;
  if (beyond < 0) {
    problem.read = ReadFault::kFailed;
    problem.error = errno;
    return std::nullopt;
  }
  struct stat after {};
  if (got != bytes.size() || beyond > 0 || fstat(fd.get(), &after) != 0 || !same_contents(info, after)) {
    problem.read = ReadFault::kChanged;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vqr
