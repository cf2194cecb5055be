#include "link/boot_transfer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/crc32.h"
#include "link/transport.h"

namespace vqr {

std::string whole_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  return error ? path : whole.string();
}

BootTransfer::BootTransfer(Link& link, State& state, ExchangeView& view, BootResult& result)
    : link_(link), state_(state), view_(view), result_(result) {}

Routine<> BootTransfer::send_image(std::span<const unsigned char> image, const std::string& name) {
  result_ = {};
  result_.image = whole_path(name);
  result_.named = name;
  const std::size_t skip = std::min(image.size(), static_cast<std::size_t>(kBootSkip));
  for (std::size_t ib = 0; ib < skip; ++ib) state_.bc = image[ib];
  if (image.size() < static_cast<std::size_t>(kBootSkip)) {
    state_.bc = -1;
    result_.outcome = BootOutcome::kShortImage;
    view_.boot_ended(result_);
    co_return;
  }
  const std::span<const unsigned char> stream = image.subspan(kBootSkip);
  result_.total = stream.size();

  result_.outcome = BootOutcome::kSent;
  view_.boot_started(result_.image);
  start_ = next_progress_ = next_second_ = last_moved_ = link_.now();
  under_way_ = true;
  bool going = true;
  for (std::size_t at = 0; going && at < stream.size(); ++at) {
    state_.bc = stream[at];
    going = co_await send(stream[at]);
  }
  if (going) {
    state_.bc = -1;
    co_await drain();
  }
  view_.boot_ended(result_);
}

Routine<> BootTransfer::interrupted() {
  if (!under_way_) co_return;
  co_await stop(BootOutcome::kInterrupted);
  view_.boot_ended(result_);
}

// Sends one byte; false when the sending must stop (the outcome says why).
Routine<bool> BootTransfer::send(unsigned char byte) {
  const SendResult sent = co_await peredcom(link_, state_, byte);
  if (sent.failed()) co_return co_await stop(BootOutcome::kSendFailed);
  if (sent.stopped) co_return co_await stop(BootOutcome::kStopped);  // not sent
  // From the first byte on the stream is under way: a port that was down
  // before it could still open for it, and a network port only now knows the
  // lines its server tells.
  if (!holding_) {
    co_await link_.ask({.kind = Need::Kind::kReopen, .allowed = false});
    holding_ = true;
    lines_at_start_ = (co_await link_.ask({.kind = Need::Kind::kModemLines})).lines;
  }
  in_flight_.push_back(byte);
  if (sent.esc_after) co_return co_await stop(BootOutcome::kStopped);
  if (in_flight_.size() >= 2 * kSendAhead) co_await settle();
  co_await show_when_due();
  if (!result_.lines_dropped.empty()) co_return co_await stop(BootOutcome::kSendFailed);
  co_return true;
}

// Waits until the line has carried every byte, with the keyboard serviced and
// the progress shown meanwhile.
Routine<> BootTransfer::drain() {
  for (co_await settle(); !in_flight_.empty() || !result_.lines_dropped.empty();
       co_await settle()) {
    if (!result_.lines_dropped.empty()) {
      co_await stop(BootOutcome::kSendFailed);
      co_return;
    }
    const bool esc = co_await obsl_key(link_, state_);
    if (esc) {
      co_await stop(BootOutcome::kStopped);
      co_return;
    }
    const TimePoint now = link_.now();
    if (now - last_moved_ >= kLineStall) {
      co_await stop(BootOutcome::kSendFailed);
      co_return;
    }
    co_await show_when_due();
    const Duration byte_time = (co_await link_.ask({.kind = Need::Kind::kByteTime})).byte_time;
    const Duration left =
        byte_time > Duration::zero()
            ? std::min<Duration>(byte_time * static_cast<long>(in_flight_.size()), kLineStall)
            : Duration(kTransmitterPoll);
    const TimePoint until = std::min({now + left, next_progress_, next_second_});
    co_await link_.wait({.key = true, .line_room = true}, until);
    // A network port takes in what its server tells of the modem lines when
    // its status is read, as each send does.
    co_await link_.line_status();
  }
  co_await finish();
}

// Ends the sending early: what the port still holds is dropped, and the count
// is what left the program but what the drop really took back. A byte the
// port only estimates as on its way (a pty's peer may have read it) counts as
// sent: never fewer than reached the peer, never more than left the program.
// Gives false, for send().
Routine<bool> BootTransfer::stop(BootOutcome outcome) {
  result_.outcome = outcome;
  co_await settle();
  std::size_t dropped = 0;
  const std::size_t held = co_await unsent();
  if (!in_flight_.empty() || held > 0)
    dropped = (co_await link_.ask({.kind = Need::Kind::kDiscard})).count;
  // After a line dropped nothing more is known to have reached the controller.
  if (result_.lines_dropped.empty()) {
    in_flight_.resize(in_flight_.size() - std::min(dropped, in_flight_.size()));
    count_out(in_flight_.size());
  }
  in_flight_.clear();
  // A port lost on the way (an adapter pulled out, a connection dropped)
  // leaves only its driver's view of what had gone out; held closed, it
  // reads kTimeout in its status.
  if (holding_ && ((co_await link_.ask({.kind = Need::Kind::kLineStatus})).word & kTimeout) != 0) {
    result_.count_confirmed = false;
  }
  co_await finish();
  co_return false;
}

Routine<std::size_t> BootTransfer::unsent() {
  co_return (co_await link_.ask({.kind = Need::Kind::kUnsent})).count;
}

// Moves the bytes that have gone out since the last look into the count.
// Once a watched modem line has dropped, nothing more counts.
Routine<> BootTransfer::settle() {
  if (result_.lines_dropped.empty()) result_.lines_dropped = co_await lines_dropped();
  if (!result_.lines_dropped.empty()) co_return;
  const std::size_t unsent_now = std::min(co_await unsent(), in_flight_.size());
  if (in_flight_.size() > unsent_now) last_moved_ = link_.now();
  count_out(in_flight_.size() - unsent_now);
}

// The first `count` bytes in flight are out: they go into the count and the CRC.
void BootTransfer::count_out(std::size_t count) {
  for (; count > 0; --count) {
    const unsigned char byte = in_flight_.front();
    in_flight_.pop_front();
    result_.crc = crc32(result_.crc, &byte, 1);
    ++result_.sent;
  }
}

// The sending is over: its time is taken, and the port may open again.
Routine<> BootTransfer::finish() {
  result_.took = link_.now() - start_;
  if (holding_) {
    co_await link_.ask({.kind = Need::Kind::kReopen, .allowed = true});
    holding_ = false;
  }
}

// The lines among DSR and DCD that were up at the first byte and are down
// now; empty while they hold, and where the port reports no modem lines.
Routine<std::string> BootTransfer::lines_dropped() {
  if (!lines_at_start_ || !(lines_at_start_->dsr || lines_at_start_->dcd)) co_return std::string();
  const std::optional<ModemLines> now =
      (co_await link_.ask({.kind = Need::Kind::kModemLines})).lines;
  if (!now) co_return std::string();  // the port itself went: the send fails on its own
  std::string names;
  if (lines_at_start_->dsr && !now->dsr) names = "DSR";
  if (lines_at_start_->dcd && !now->dcd) names += names.empty() ? "DCD" : " DCD";
  co_return names;
}

// Tells the progress and the clock's second, each when it is due.
Routine<> BootTransfer::show_when_due() {
  const TimePoint now = link_.now();
  if (now >= next_progress_) {
    co_await settle();
    view_.boot_progress({result_.sent, result_.total, now - start_});
    while (next_progress_ <= now) next_progress_ += kProgressPeriod;
  }
  if (now >= next_second_) {
    view_.clock_second();
    next_second_ = (co_await link_.read_clock()).clock.next_second;
  }
}

}  // namespace vqr
