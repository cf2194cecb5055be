#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/messages.h"
#include "platform/unique_fd.h"

namespace vqr {

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit,
                                           std::string& error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = _("not a regular file");
    return std::nullopt;
  }
  std::string text;
  // As much as the file holds, so that a large one is not copied as it grows.
  text.reserve(std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), limit));
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) return text;
    // A file that grows while it is read is still held to the limit.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      error = formatted(_("larger than %zu KiB"), limit / 1024);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vqr
