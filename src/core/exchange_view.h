// What a command's exchange and a boot transfer tell while they run. They
// draw nothing and keep nothing for others to read back: they tell a view,
// and the view does with it what its place needs. The main screen's fields
// show it (console/fields.h), an unattended run records it for its lines
// (app/run_record.h), and the line trace writes it (trace.h). A view takes
// only what it needs; every step is ignored unless a view takes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/image_problem.h"

namespace vqr {

// A reply's two bytes as they came: the marker, then BS or BI.
using Reply = std::array<unsigned char, 2>;

// How a reply wait ended.
enum class ReplyWait {
  kReply,  // the reply came
  kNone,   // none came in time
  kEsc,    // the operator pressed Esc
};

enum class Outcome {
  kUnderWay,       // not over: the exchange goes on after the step told
  kSendFailed,     // the cable report
  kNoStatus,       // no answer from the controller
  kStatusFault,    // a fault in the status byte
  kNoInformation,  // no information byte in time
  kSuccess,        // both replies shown
  kEsc,            // the operator pressed Esc during a reply wait
};

// What the main screen's fields show, as one value: made (core/report.h) from
// an exchange as far as it has come or from a boot transfer's end, drawn by
// the console, written by the unattended run and so kept in the trace.
struct Report {
  std::string command;      // the Command field
  std::string help;         // the Help field
  std::string status;       // the Status field
  std::string information;  // the Information field
  // The bit column, bit 0 first ('1', '0', or 'X' for no byte); empty where
  // the column keeps what it showed.
  std::string marks;
  bool bell = false;  // the report rings the bell
  // The report in one line, as the unattended run writes it: the texts that
  // tell the outcome; empty after an exchange that succeeded, whose fields
  // show the replies themselves.
  std::string line;
  bool operator==(const Report&) const = default;
};

struct ExchangeResult {
  Outcome outcome = Outcome::kUnderWay;
  unsigned char key = 0;      // the command key's character, echoed in the Command field
  unsigned char command = 0;  // the first command byte
  Reply status_reply{};
  Reply information_reply{};
  int stale_dropped = 0;               // bytes that waited on the line before the packet, dropped
  TimePoint sent{};                    // when the packet was out
  std::optional<TimePoint> status_at;  // when the status reply was in
  std::optional<TimePoint> information_at;
  // A reply did not come over a port server that cannot be asked whether it
  // works (socket://): the controller's silence cannot be told from the
  // server's.
  bool server_unknown = false;
  // The report of the exchange as far as it has come: at its end, of its
  // outcome. Each step told to a view carries it.
  Report report;
};

// The faults a status byte reports: bit 7 a bad packet, bit 6 the RAM test.
enum class StatusFault { kNone = 0, kRam = 1, kPacket = 2, kBoth = 3 };
inline constexpr StatusFault status_fault_of(unsigned char bs) {
  return static_cast<StatusFault>(bs >> 6);
}
// Whether a status byte reports a fault.
inline constexpr bool status_fault(unsigned char bs) {
  return status_fault_of(bs) != StatusFault::kNone;
}

enum class BootOutcome {
  kNoImage,      // missing, not a regular file, or unreadable
  kShortImage,   // fewer than 8192 bytes
  kReadError,    // the image was opened but could not be read whole
  kSent,         // every byte after the first 8192 went out
  kStopped,      // Esc stopped the sending
  kSendFailed,   // a byte could not be sent: the cable report
  kInterrupted,  // a terminating signal ended the program during the sending
};

struct BootResult {
  BootOutcome outcome = BootOutcome::kNoImage;
  std::string image;        // the image's whole path
  std::uint64_t total = 0;  // the bytes after the first 8192
  std::uint64_t sent = 0;   // bytes that went out on the line
  // False when the port was lost during the transfer: `sent` is then the
  // driver's view of what had left its queue (or the line's estimate), not
  // what is known to have reached the line, and may be off either way.
  bool count_confirmed = true;
  std::uint32_t crc = 0;    // CRC-32 of the bytes that went out
  Duration took{};          // from the first byte handed over to the end
  std::string named;        // the image as it was named (--boot), for the report
  ImageProblem problem;     // kNoImage, kReadError: why the image could not be read
  // The modem lines that were up when the bytes began to go out and dropped
  // before they were all out ("DSR", "DCD", "DSR DCD"): the controller reset
  // or the cable came off. Empty when none did.
  std::string lines_dropped;
};

// How far a transfer has come, told a few times a second.
struct BootProgress {
  std::uint64_t sent = 0;  // out on the line so far
  std::uint64_t total = 0;
  Duration elapsed{};
};

class ExchangeView {
 public:
  virtual ~ExchangeView() = default;

  // The command exchange, step by step, each with the exchange's report as
  // far as it has come, from which a view takes its texts. A command goes
  // out: `echo` is the character of the key taken.
  virtual void sending(unsigned char /*echo*/, const Report& /*so_far*/) {}
  // The packet is out, or (`sent` false) one of its bytes could not be sent.
  virtual void packet_sent(bool /*sent*/, const Report& /*so_far*/) {}
  // Bytes that waited on the line before the packet went out were dropped.
  virtual void stale_bytes_dropped() {}
  // A byte that waited on the line before the status reply was dropped.
  virtual void stray_byte_dropped() {}
  // A reply wait ended; on ReplyWait::kEsc the report is the one before it.
  virtual void status_reply(ReplyWait /*end*/, const Report& /*so_far*/) {}
  virtual void information_reply(ReplyWait /*end*/, const Report& /*so_far*/) {}

  // The boot transfer. Its bytes begin to go out (`image` is the whole path).
  virtual void boot_started(const std::string& /*image*/) {}
  virtual void boot_progress(const BootProgress& /*progress*/) {}
  // A second of the clock has passed while the bytes go out.
  virtual void clock_second() {}
  // The transfer is over, with what went out; its report follows, except
  // when a signal ended it.
  virtual void boot_ended(const BootResult& /*result*/) {}

  // The report of a boot transfer or of an invalid command, which ends it.
  virtual void report(const Report& /*report*/) {}
};

// Two views told the same, the first first.
class BothViews : public ExchangeView {
 public:
  BothViews(ExchangeView& first, ExchangeView& second) : first_(first), second_(second) {}
  void sending(unsigned char echo, const Report& so_far) override {
    first_.sending(echo, so_far);
    second_.sending(echo, so_far);
  }
  void packet_sent(bool sent, const Report& so_far) override {
    first_.packet_sent(sent, so_far);
    second_.packet_sent(sent, so_far);
  }
  void stale_bytes_dropped() override {
    first_.stale_bytes_dropped();
    second_.stale_bytes_dropped();
  }
  void stray_byte_dropped() override {
    first_.stray_byte_dropped();
    second_.stray_byte_dropped();
  }
  void status_reply(ReplyWait end, const Report& so_far) override {
    first_.status_reply(end, so_far);
    second_.status_reply(end, so_far);
  }
  void information_reply(ReplyWait end, const Report& so_far) override {
    first_.information_reply(end, so_far);
    second_.information_reply(end, so_far);
  }
  void boot_started(const std::string& image) override {
    first_.boot_started(image);
    second_.boot_started(image);
  }
  void boot_progress(const BootProgress& progress) override {
    first_.boot_progress(progress);
    second_.boot_progress(progress);
  }
  void clock_second() override {
    first_.clock_second();
    second_.clock_second();
  }
  void boot_ended(const BootResult& result) override {
    first_.boot_ended(result);
    second_.boot_ended(result);
  }
  void report(const Report& report) override {
    first_.report(report);
    second_.report(report);
  }

 private:
  ExchangeView& first_;
  ExchangeView& second_;
};

}  // namespace vqr
