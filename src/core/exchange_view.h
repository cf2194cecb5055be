// What a command's exchange and a boot transfer tell while they run. They
// draw nothing and keep nothing for others to read back: they tell a view,
// and the view does with it what its place needs. The main screen's fields
// show it (console/fields.h), an unattended run records it for its lines
// (unattended_run.cpp), and the line trace writes it (trace.h). A view takes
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
  kSendFailed,     // the cable report
  kNoStatus,       // no answer from the controller
  kStatusFault,    // a fault in the status byte
  kNoInformation,  // no information byte in time
  kSuccess,        // both replies shown
  kEsc,            // the operator pressed Esc during a reply wait
};

struct ExchangeResult {
  Outcome outcome = Outcome::kSendFailed;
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

struct Report;

class ExchangeView {
 public:
  virtual ~ExchangeView() = default;

  // The command exchange, step by step. A command goes out: `echo` is the
  // character of the key taken, `command` the first command byte.
  virtual void sending(unsigned char /*echo*/, unsigned char /*command*/) {}
  // The packet is out, or (`sent` false) one of its bytes could not be sent.
  virtual void packet_sent(bool /*sent*/) {}
  // Bytes that waited on the line before the packet went out were dropped.
  virtual void stale_bytes_dropped() {}
  // A byte that waited on the line before the status reply was dropped.
  virtual void stray_byte_dropped() {}
  // A reply wait ended; `reply` holds the reply with ReplyWait::kReply.
  virtual void status_reply(ReplyWait /*end*/, const Reply& /*reply*/) {}
  virtual void information_reply(ReplyWait /*end*/, const Reply& /*reply*/) {}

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
  void sending(unsigned char echo, unsigned char command) override {
    first_.sending(echo, command);
    second_.sending(echo, command);
  }
  void packet_sent(bool sent) override {
    first_.packet_sent(sent);
    second_.packet_sent(sent);
  }
  void stale_bytes_dropped() override {
    first_.stale_bytes_dropped();
    second_.stale_bytes_dropped();
  }
  void stray_byte_dropped() override {
    first_.stray_byte_dropped();
    second_.stray_byte_dropped();
  }
  void status_reply(ReplyWait end, const Reply& reply) override {
    first_.status_reply(end, reply);
    second_.status_reply(end, reply);
  }
  void information_reply(ReplyWait end, const Reply& reply) override {
    first_.information_reply(end, reply);
    second_.information_reply(end, reply);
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
