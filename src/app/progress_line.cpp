/*
 * Rewrites one terminal line in place as the boot transfer advances, and wipes it at the end.
 */
#include "app/progress_line.h"

#include <chrono>
#include <string>

#include "core/messages.h"
#include "platform/output_file.h"

namespace vqr {

ProgressLine::ProgressLine(std::FILE* err) : err_(err), shown_(is_terminal(err)) {}

void ProgressLine::show(const BootProgress& progress) {
  if (!shown_) return;
  const double seconds = std::chrono::duration<double>(progress.elapsed).count();
  const auto sent = static_cast<unsigned long long>(progress.sent);
  std::string line = "\r0: ";
  // Without a total there is no percentage, which also avoids dividing by zero.
  if (progress.total > 0) {
    line += formatted(_("%llu of %llu bytes (%llu %%)"), sent,
                      static_cast<unsigned long long>(progress.total),
                      static_cast<unsigned long long>(progress.sent * 100 / progress.total));
  } else {
    line += formatted(n_("%llu byte", "%llu bytes", sent), sent);
  }
  // Assumes the average rate so far holds: 4000 of 10000 bytes in 10 s leaves 10 * 6000 / 4000 =
  // 15 s.
  if (progress.sent > 0 && seconds > 0 && progress.total >= progress.sent) {
    const double left = seconds * static_cast<double>(progress.total - progress.sent) /
                        static_cast<double>(progress.sent);
    line += ", " + formatted(_("%lld s left"), static_cast<long long>(left + 0.5));
  }
  // The escape sequence erases the tail of a longer earlier line.
  std::fputs((line + "\x1b[K").c_str(), err_);
  std::fflush(err_);
  written_ = true;
}

void ProgressLine::end() {
  if (shown_ && written_) std::fputs("\r\x1b[K", err_);
  // Makes a second end(), such as the destructor's, write nothing.
  written_ = false;
}

}  // namespace vqr
