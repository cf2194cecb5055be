#include "link/boot_transfer.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/crc32.h"
#include "core/report.h"
#include "link/transport.h"

namespace vqr {

namespace {

// The path as the trace and --run name it: whole, from the root.
std::string whole_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  return error ? path : whole.string();
}

// One transfer's sending: hands the bytes over through peredcom and keeps
// the count of what the line has carried, with its CRC-32, apart from what
// the port still holds. From its first byte the port is one stream: lost, it
// is not opened or connected again until the transfer has ended.
class Sending {
 public:
  Sending(Services& services, State& state, ExchangeView& view, BootResult& result)
      : services_(services),
        state_(state),
        view_(view),
        port_(services.port),
        clock_(services.clock),
        result_(result),
        start_(clock_.now()),
        next_progress_(start_),
        next_second_(start_),
        last_moved_(start_) {}
  ~Sending() {
    if (holding_) port_.set_reopen(true);
  }
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;

  // Sends one byte; false when the sending must stop (the outcome says why).
  bool send(unsigned char byte) {
    const SendResult sent = peredcom(services_, state_, byte);
    if (sent.failed()) return stop(BootOutcome::kSendFailed);
    if (sent.stopped) return stop(BootOutcome::kStopped);  // not sent
    // From the first byte on the stream is under way: a port that was down
    // before it could still open for it, and a network port only now knows
    // the lines its server tells.
    if (!holding_) {
      port_.set_reopen(false);
      holding_ = true;
      lines_at_start_ = port_.modem_lines();
    }
    in_flight_.push_back(byte);
    if (sent.esc_after) return stop(BootOutcome::kStopped);
    if (in_flight_.size() >= 2 * kSendAhead) settle();
    show_when_due();
    if (!result_.lines_dropped.empty()) return stop(BootOutcome::kSendFailed);
    return true;
  }

  // Waits until the line has carried every byte, with the keyboard serviced
  // and the progress shown meanwhile.
  void drain() {
    for (settle(); !in_flight_.empty() || !result_.lines_dropped.empty(); settle()) {
      if (!result_.lines_dropped.empty()) {
        stop(BootOutcome::kSendFailed);
        return;
      }
      if (obsl_key(services_, state_)) {
        stop(BootOutcome::kStopped);
        return;
      }
      const TimePoint now = clock_.now();
      if (now - last_moved_ >= kLineStall) {
        stop(BootOutcome::kSendFailed);
        return;
      }
      show_when_due();
      const Duration byte_time = port_.byte_time();
      const Duration left =
          byte_time > Duration::zero()
              ? std::min<Duration>(byte_time * static_cast<long>(in_flight_.size()), kLineStall)
              : Duration(kTransmitterPoll);
      const TimePoint until = std::min({now + left, next_progress_, next_second_});
      services_.waiter.wait_until({.key = true, .line_room = true}, until);
      // A network port takes in what its server tells of the modem lines
      // when its status is read, as each send does.
      port_.bioscom(kComStatus, 0);
    }
    finish();
  }

  // Ends the sending early: what the port still holds is dropped, and the
  // count is what left the program but what the drop really took back. A
  // byte the port only estimates as on its way (a pty's peer may have read
  // it) counts as sent: never fewer than reached the peer, never more than
  // left the program. Returns false, for send().
  bool stop(BootOutcome outcome) {
    result_.outcome = outcome;
    settle();
    std::size_t dropped = 0;
    if (!in_flight_.empty() || port_.unsent() > 0) dropped = port_.discard_unsent();
    // After a line dropped nothing more is known to have reached the controller.
    if (result_.lines_dropped.empty()) {
      in_flight_.resize(in_flight_.size() - std::min(dropped, in_flight_.size()));
      count_out(in_flight_.size());
    }
    in_flight_.clear();
    finish();
    return false;
  }

 private:
  // Moves the bytes that have gone out since the last look into the count.
  // Once a watched modem line has dropped, nothing more counts.
  void settle() {
    if (result_.lines_dropped.empty()) result_.lines_dropped = lines_dropped();
    if (!result_.lines_dropped.empty()) return;
    const std::size_t unsent = std::min(port_.unsent(), in_flight_.size());
    if (in_flight_.size() > unsent) last_moved_ = clock_.now();
    count_out(in_flight_.size() - unsent);
  }

  // The first `count` bytes in flight are out: they go into the count and the CRC.
  void count_out(std::size_t count) {
    for (; count > 0; --count) {
      const unsigned char byte = in_flight_.front();
      in_flight_.pop_front();
      result_.crc = crc32(result_.crc, &byte, 1);
      ++result_.sent;
    }
  }

  void finish() { result_.took = clock_.now() - start_; }

  // The lines among DSR and DCD that were up at the first byte and are down now;
  // empty while they hold, and where the port reports no modem lines.
  std::string lines_dropped() const {
    if (!lines_at_start_ || !(lines_at_start_->dsr || lines_at_start_->dcd)) return {};
    const std::optional<ModemLines> now = port_.modem_lines();
    if (!now) return {};  // the port itself went: the send fails on its own
    std::string names;
    if (lines_at_start_->dsr && !now->dsr) names = "DSR";
    if (lines_at_start_->dcd && !now->dcd) names += names.empty() ? "DCD" : " DCD";
    return names;
  }

  // Tells the progress and the clock's second, each when it is due.
  void show_when_due() {
    const TimePoint now = clock_.now();
    if (now >= next_progress_) {
      settle();
      view_.boot_progress({result_.sent, result_.total, now - start_});
      while (next_progress_ <= now) next_progress_ += kProgressPeriod;
    }
    if (now >= next_second_) {
      view_.clock_second();
      next_second_ = clock_.next_second();
    }
  }

  Services& services_;
  State& state_;
  ExchangeView& view_;
  SerialPort& port_;
  Clock& clock_;
  BootResult& result_;
  std::deque<unsigned char> in_flight_;  // handed over, not yet known to be out
  bool holding_ = false;                 // the port may not reopen
  TimePoint start_;
  TimePoint next_progress_;
  TimePoint next_second_;
  TimePoint last_moved_;  // when the line last carried a byte
  // The modem lines as the first byte was handed over.
  std::optional<ModemLines> lines_at_start_;
};

// Ends a sending that a terminating signal cuts short, on the way out: what
// the port holds is dropped, the result says kInterrupted with what went out,
// and the view is told the end. Neither waits nor reads a key, so nothing
// here throws.
class Interruption {
 public:
  Interruption(Sending& sending, ExchangeView& view, BootResult& result)
      : sending_(sending), view_(view), result_(result) {}
  ~Interruption() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    sending_.stop(BootOutcome::kInterrupted);
    view_.boot_ended(result_);
  }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

 private:
  Sending& sending_;
  ExchangeView& view_;
  BootResult& result_;
  const int exceptions_ = std::uncaught_exceptions();
};

}  // namespace

void boot_transfer(Services& services, State& state, ExchangeView& view, BootResult& result) {
  ImageProblem problem;
  const std::optional<std::vector<unsigned char>> image =
      services.images.read_image(state.boot_image, problem);
  if (!image) {
    result = {};
    result.image = whole_path(state.boot_image);
    result.named = state.boot_image;
    result.problem = problem;
    // A file that was opened and then could not be read whole is a read
    // error; one that could not be opened is no image.
    result.outcome =
        problem.read == ReadFault::kNone ? BootOutcome::kNoImage : BootOutcome::kReadError;
    view.boot_ended(result);
    view.report(report_of(result, state.ncom));
    return;
  }
  send_image(services, state, view, *image, state.boot_image, result);
}

void send_image(Services& services, State& state, ExchangeView& view,
                std::span<const unsigned char> image, const std::string& name,
                BootResult& result) {
  result = {};
  result.image = whole_path(name);
  result.named = name;
  if (image.size() < static_cast<std::size_t>(kBootSkip)) {
    state.bc = -1;
    result.outcome = BootOutcome::kShortImage;
    view.boot_ended(result);
    view.report(report_of(result, state.ncom));
    return;
  }
  const std::span<const unsigned char> stream = image.subspan(kBootSkip);
  result.total = stream.size();

  result.outcome = BootOutcome::kSent;
  view.boot_started(result.image);
  Sending sending(services, state, view, result);
  {
    const Interruption interruption(sending, view, result);
    bool going = true;
    for (std::size_t at = 0; going && at < stream.size(); ++at) {
      state.bc = stream[at];
      going = sending.send(stream[at]);
    }
    if (going) {
      state.bc = -1;
      sending.drain();
    }
  }
  view.boot_ended(result);
  view.report(report_of(result, state.ncom));
}

}  // namespace vqr
