/*
 * Writes each boot transfer over the last one, counting the offset itself, until a write fails.
 */
#include "sim/boot_record.h"

#include <unistd.h>

#include <cerrno>

#include "platform/output_file.h"

namespace vqr::sim {

std::optional<BootRecord> BootRecord::open(const std::string& path, std::string& error) {
  const int fd = open_output(path, OutputKind::kRegularFile, false, error);
  if (fd < 0) return std::nullopt;
  return BootRecord(UniqueFd(fd));
}

void BootRecord::fail() {
  failed_ = true;
  if (error_ == 0) error_ = errno;
}

// error_ survives, so a new transfer may write again but the first failure stays readable.
void BootRecord::start() {
  size_ = 0;
  failed_ = false;
  if (ftruncate(fd_.get(), 0) != 0) fail();
}

void BootRecord::append(const unsigned char* bytes, std::size_t count) {
  while (count > 0 && !failed_) {
    const ssize_t n = ::pwrite(fd_.get(), bytes, count, size_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, and fail() would store a stale one.
      if (n == 0) errno = EIO;
      fail();
      return;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
    size_ += n;
  }
}

}  // namespace vqr::sim
