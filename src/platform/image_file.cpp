/*
 * Turns a path into a stdio stream, checking the file's type by name before the open and by
 * descriptor after it. A null result leaves either an errno or a file kind in the problem.
 */
#include "platform/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

ImageFile open_image(const std::string& path, ImageProblem& problem) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    problem.error = errno;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    problem.kind = kind_of(info.st_mode);
    return nullptr;
  }
  // If a FIFO took the name since the stat, O_NONBLOCK lets this open return at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem.error = errno;
    return nullptr;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem.kind = kind_of(info.st_mode);
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ImageFile file(fdopen(fd, "rb"));
  if (!file) {
    // The failed fdopen took no ownership, so the descriptor is closed here, after errno is saved
    // from being overwritten.
    problem.error = errno;
    ::close(fd);
  }
  return file;
}

std::uint64_t file_size(std::FILE* file) {
  struct stat info {};
  // An empty file gives 0 as well.
  if (fstat(fileno(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vqr
