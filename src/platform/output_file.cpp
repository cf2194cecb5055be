#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/messages.h"

namespace vqr {

int open_output(const std::string& path, OutputKind kind, bool truncate, std::string& error) {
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

}  // namespace vqr
