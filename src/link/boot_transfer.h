// Remote loading: the boot image ("boot.bin" of the current directory unless
// --boot names another) goes to the controller as a plain byte stream, every
// byte after its first 8192 in file order, and the count sent is reported
// (the Help field shows it). The image is read whole when the key is pressed
// (core/image_source.h), so what goes out is the file as it was then.
//
// A byte counts as sent once it has gone out on the line, not when the port
// took it: the port's queue and the buffers behind it hold far more than the
// line carries in the time the operator waits (a 64 KiB image takes 65.7 s at
// 9600 8O1). So the transfer tells its progress from the count on the line,
// ends only when the last byte is out, and on Esc drops what the port still
// holds and reports what went out.
//
// The transfer is a pure machine (core/routine.h): it asks its driver for the
// line, the keys and the waits, and is fed what came of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "core/exchange_view.h"
#include "core/routine.h"
#include "core/state.h"

namespace vqr {

inline constexpr const char* kBootImage = "boot.bin";
inline constexpr int kBootSkip = 8192;
// How often the progress is told while the bytes go out: two and a half
// times a second. Each update costs about 64 bytes to the terminal, most of
// them the colour of the Help field set and set back, so that with the
// clock's second the transfer stays well under 200 bytes a second.
inline constexpr std::chrono::milliseconds kProgressPeriod{400};

// The path as the trace and --run name it: whole, from the root.
std::string whole_path(const std::string& path);

// One transfer of an image, its result kept up in `result` (the caller's) as
// the bytes go out; it tells `view` its start, its progress, a second of the
// clock and its end. The report of the outcome is the caller's to tell.
class BootTransfer {
 public:
  BootTransfer(Link& link, State& state, ExchangeView& view, BootResult& result);
  BootTransfer(const BootTransfer&) = delete;
  BootTransfer& operator=(const BootTransfer&) = delete;

  // Sends `image`, named `name`, after its first kBootSkip bytes.
  Routine<> send_image(std::span<const unsigned char> image, const std::string& name);
  // Ends a transfer that a terminating signal cut short while send_image
  // waited (its routine is gone): what the port holds is dropped, the result
  // says kInterrupted with what went out, and the view is told the end.
  Routine<> interrupted();

 private:
  Routine<bool> send(unsigned char byte);
  Routine<> drain();
  Routine<bool> stop(BootOutcome outcome);
  Routine<> settle();
  void count_out(std::size_t count);
  Routine<> finish();
  Routine<std::string> lines_dropped();
  Routine<> show_when_due();
  Routine<std::size_t> unsent();

  Link& link_;
  State& state_;
  ExchangeView& view_;
  BootResult& result_;
  std::deque<unsigned char> in_flight_;  // handed over, not yet known to be out
  bool holding_ = false;                 // the port may not reopen
  bool under_way_ = false;               // the bytes have begun to go out
  TimePoint start_{};
  TimePoint next_progress_{};
  TimePoint next_second_{};
  TimePoint last_moved_{};  // when the line last carried a byte
  // The modem lines as the first byte was handed over.
  std::optional<ModemLines> lines_at_start_;
};

}  // namespace vqr
