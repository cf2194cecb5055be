/*
 * Forwards serial port calls to another port and writes to the trace the bytes that passed, the
 * line settings and the changes in the port's state. The last problem and the last line answer are
 * kept here and compared after calls that may change them, so an unchanged state gives no second
 * note. The arrival instant is set by arrived, goes out with received bytes and is cleared once a
 * status shows nothing waiting.
 */
#include "trace/tracing_port.h"

#include <string>

#include "core/line_setting.h"
#include "core/port_messages.h"

namespace vqr {

TracingPort::TracingPort(LinePort& port, Trace& trace) : port_(port), trace_(trace) {
  note_problem();
}

void TracingPort::note_problem() {
  if (port_.problem() == problem_) return;
  problem_ = port_.problem();
  trace_.note(problem_.ok() ? "port " + port_.device() + " open"
                            : "port: " + port_problem_text(problem_, Wording::kRecord));
}

void TracingPort::check_presence() {
  // Read before the check, since the check itself may change the answer.
  const bool lost = !port_.problem().ok();
  port_.check_presence();
  if (lost && port_.problem().ok()) {
    // Recorded here so that the next note_problem finds no change and does not write an open note
    // as well.
    problem_ = port_.problem();
    trace_.note("port " + port_.device() + " is back; the next command opens it");
    return;
  }
  note_problem();
}

bool TracingPort::server_answered() {
  const bool answered = port_.server_answered();
  note_problem();  // an answer ends a silence
  return answered;
}

void TracingPort::server_silent() {
  port_.server_silent();
  note_problem();
}

void TracingPort::arrived(TimePoint at) {
  if (!arrival_) arrival_ = at;
}

OpenResult TracingPort::open() {
  const OpenResult result = port_.open();
  note_problem();
  return result;
}

std::size_t TracingPort::discard_unsent() {
  const std::size_t dropped = port_.discard_unsent();
  if (dropped > 0)
    trace_.note("discarded " + std::to_string(dropped) + " bytes not yet on the line");
  note_problem();
  return dropped;
}

void TracingPort::note_line_answer() {
  if (port_.line_answer() == line_answer_) return;
  line_answer_ = port_.line_answer();
  // An answer that went empty is remembered without a note, so the same text coming again later is
  // noted again.
  if (line_answer_.empty()) return;
  trace_.note(
      "port line setting answered by " + port_.device() + ": " + line_answer_ +
      (port_.refused().empty() ? std::string() : "; the server did not take: " + port_.refused()));
}

unsigned TracingPort::bioscom(int cmd, unsigned char byte) {
  const unsigned word = port_.bioscom(cmd, byte);
  if (cmd == kComInit) {
    char setting[48];
    std::snprintf(setting, sizeof setting, "port line setting %02X (%s)", byte,
                  line_setting_text(line_setting_of(byte)).c_str());
    trace_.note(std::string(setting) + (port_.refused().empty()
                                            ? std::string()
                                            : "; the device did not take: " + port_.refused()));
  }
  if (cmd == kComSend && (word & kTimeout) == 0) trace_.sent(byte);
  if (cmd == kComStatus && (word & kDataReady) == 0) arrival_.reset();
  if (cmd == kComReceive && (word & kTimeout) == 0) {
    // The low eight bits of the word are the byte; the cast drops the status bits above them.
    trace_.received(static_cast<unsigned char>(word), arrival_);
    // Once nothing waits, the next byte's instant is its own.
    if (arrival_ && (port_.bioscom(kComStatus, 0) & kDataReady) == 0) arrival_.reset();
  }
  note_problem();
  note_line_answer();
  return word;
}

}  // namespace vqr
