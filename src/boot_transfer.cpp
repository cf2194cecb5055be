#include "boot_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "fields.h"
#include "link/transport.h"
#include "trace.h"

namespace vqr {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The image opened for reading, or null when there is no regular file to
// read. Opened without blocking, so that a FIFO of that name, which would wait
// for a writer, is refused instead of hanging the program.
File open_image() {
  const int fd = ::open(kBootImage, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  File file(fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::string sent_text(std::uint64_t count) {
  char text[64];
  std::snprintf(text, sizeof text, "Передано %llu байт", static_cast<unsigned long long>(count));
  return text;
}

BootResult boot_transfer(Vqr& vqr) {
  BootResult result;
  File file_inp = open_image();
  if (!file_inp) {
    field_report(vqr, "0", kNoImageText);
    result.outcome = BootOutcome::kNoImage;
    return result;
  }
  for (std::uint64_t ib = 0; ib < kBootSkip; ++ib) {
    vqr.bc = std::fgetc(file_inp.get());
    if (vqr.bc == EOF) {
      field_report(vqr, "0", kShortImageText);
      result.outcome = BootOutcome::kShortImage;
      return result;
    }
  }

  result.outcome = BootOutcome::kSent;
  if (vqr.trace) vqr.trace->begin_boot();
  while ((vqr.bc = std::fgetc(file_inp.get())) != EOF) {
    const unsigned status = peredcom(vqr, static_cast<unsigned char>(vqr.bc));
    if (status & kTimeout) {
      result.outcome = BootOutcome::kSendFailed;
      break;
    }
    if (status == 0 && vqr.c == kKeyEsc) {  // stopped before this byte went out
      result.outcome = BootOutcome::kStopped;
      break;
    }
    ++result.sent;
    const auto sent_byte = static_cast<unsigned char>(vqr.bc);
    result.crc = crc32(result.crc, &sent_byte, 1);
    if (vqr.c == kKeyEsc) {  // taken just after this byte went out
      result.outcome = BootOutcome::kStopped;
      break;
    }
  }
  file_inp.reset();
  if (vqr.trace) vqr.trace->end_boot();

  if (result.outcome == BootOutcome::kSendFailed) {
    field_report(vqr, "0", cable_text(vqr));
  } else {
    field_report(vqr, "0", sent_text(result.sent));
  }
  return result;
}

}  // namespace vqr
