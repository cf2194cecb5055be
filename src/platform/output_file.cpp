/*
 * Serves two ways of writing output: descriptors that open_output hands out and write_whole fills,
 * and whole-file replacement through replace_file. can_replace and replace_file both settle the
 * target through replace_target, so an early check and the later write follow the same rules.
 * Failures come back as an errno value, or as -1 or false with a text in `error`.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/messages.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"

namespace vqr {

void write_at_end(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
}

void never_wait(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int write_whole(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    // A write that a terminating signal interrupted is not tried again.
    if (n < 0 && errno == EINTR && termination_signal() == 0) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    // A write may take only part: of 10 bytes with 4 taken, the next pass starts at byte 4 with 6
    // left.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int close_output(int fd) {
  // Not retried: on Linux the descriptor is gone even when close is interrupted.
  return ::close(fd) != 0 ? errno : 0;
}

bool is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int open_output(const std::string& path, OutputKind kind, bool truncate, std::string& error) {
  // O_NOCTTY keeps a terminal named as the path from becoming the controlling one. O_TRUNC is left
  // out because emptying waits until fstat has shown the kind of file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno == ENXIO ? _("a FIFO with no reader") : std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (kind == OutputKind::kRegularFile && !S_ISREG(info.st_mode)) {
    error = _("not a regular file");
    ::close(fd);
    return -1;
  }
  if (truncate && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // The open is done; a FIFO's reader must get every byte, so writes wait.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

// The file that replacing `path` writes: the one a link leads to, or `path`
// itself while there is none (a dangling link is replaced as a link). Its
// mode, for an existing file, in `mode`.
std::optional<std::string> replace_target(const std::string& path, mode_t& mode,
                                          std::string& error) {
  std::string target = path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      error = _("not a regular file");
      return std::nullopt;
    }
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    error = std::strerror(errno);
    return std::nullopt;
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return target;
}

// "out/a.xml" gives "out", "/a.xml" gives "/" and "a.xml" gives ".".
std::string directory_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

bool can_replace(const std::string& path, std::string& error) {
  mode_t mode = 0;
  const std::optional<std::string> target = replace_target(path, mode, error);
  if (!target) return false;
  if (::access(directory_of(*target).c_str(), W_OK | X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string& error) {
  mode_t mode = 0;
  const std::optional<std::string> target = replace_target(path, mode, error);
  if (!target) return false;
  const std::size_t slash = target->rfind('/');
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // mkostemp fills in the X's in place, so `temp` then holds the real name for unlink and rename.
  std::string temp = directory_of(*target) + "/." +
                     (slash == std::string::npos ? *target : target->substr(slash + 1)) + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    error = std::strerror(errno);
    return false;
  }
  // The reason is taken before unlink, which could change errno.
  auto fail = [&] {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, yet fail() reads it.
      if (n == 0) errno = ENOSPC;
      return fail();
    }
    done += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600, hence the fchmod. Syncing before the rename keeps a
  // crash from leaving the target's name on unwritten data.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return fail();
  // release() gives up ownership so that the descriptor is not closed twice; a late write error
  // still stops the rename.
  if (::close(fd.release()) != 0) return fail();
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail();
  return true;
}

}  // namespace vqr
