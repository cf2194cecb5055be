// The boot transfer's progress while --run sends an image: one line on the
// terminal of standard error, rewritten in place, with the bytes sent of the
// image's and the seconds left; nothing where standard error is no terminal.
#pragma once

#include <cstdio>

#include "core/exchange_view.h"

namespace vqr {

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* err);
  ~ProgressLine() { end(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const BootProgress& progress);
  // Clears the line, if it was written.
  void end();

 private:
  std::FILE* err_;
  bool shown_;
  bool written_ = false;
};

// The boot transfer's progress on the terminal, as a command tells it.
class ProgressView : public ExchangeView {
 public:
  explicit ProgressView(std::FILE* err) : progress_(err) {}
  void boot_progress(const BootProgress& progress) override { progress_.show(progress); }
  void boot_ended(const BootResult& /*result*/) override { progress_.end(); }

 private:
  ProgressLine progress_;
};

}  // namespace vqr
