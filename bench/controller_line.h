// The serial line of a program under measurement: a pty pair whose slave the
// program opens as its device and whose master the bench drives with the
// simulated controller engine, noting when bytes arrive and when replies leave.
//
// Facts this rests on:
// - The instant a byte "arrives" is the bench's wake-up from poll on the master
//   with the byte readable; the instant a reply "leaves" is taken just before
//   the write that hands its last byte to the master. Both sides of a figure
//   are therefore taken by the same clock, at the same place in the loop.
// - The pair's slave stays open in the bench for the whole run, so the master
//   never reads EIO while the program (re)opens its port.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "sim/controller.h"
#include "sim/line_rate.h"
#include "sim/pty_runner.h"

namespace vqr::bench {

using TimePoint = std::chrono::steady_clock::time_point;

class ControllerLine {
 public:
  // With a `byte_time` the controller takes the program's bytes at the
  // line's rate (see sim::LineRate); without one, at once.
  explicit ControllerLine(Duration byte_time = Duration::zero());
  ControllerLine(const ControllerLine&) = delete;
  ControllerLine& operator=(const ControllerLine&) = delete;

  // Why the pair could not be made; empty when it is up.
  const std::string& error() const { return error_; }
  // The device path to give the program.
  const std::string& device() const { return pty_.slave_path; }
  sim::Controller& controller() { return controller_; }

  int master_fd() const { return pty_.master.get(); }
  // The poll events to wait for on the master.
  short events() const;
  // When handle() must run even without an event.
  std::optional<TimePoint> deadline() const;
  // Reads what arrived, gives it to the controller, writes the replies due by `now`.
  void handle(short revents, TimePoint now);

  // Writes `bytes` outside the controller's schedule at once; returns the
  // instant taken just before the write.
  TimePoint send_now(const sim::Bytes& bytes);

  // Starts a new count: first_arrival() reports the first byte after this.
  void mark() { first_arrival_.reset(); }
  std::optional<TimePoint> first_arrival() const { return first_arrival_; }
  // Bytes read from the program so far, and when the last of them came.
  std::size_t received() const { return received_; }
  TimePoint last_arrival() const { return last_arrival_; }
  // When the controller last handed a reply to the line.
  std::optional<TimePoint> last_reply() const { return last_reply_; }

 private:
  // Writes as much of `out_` as the master takes.
  void flush();

  sim::PtyPair pty_;
  sim::Controller controller_;
  sim::LineRate rate_;
  sim::Bytes out_;
  std::size_t received_ = 0;
  std::optional<TimePoint> first_arrival_;
  TimePoint last_arrival_{};
  std::optional<TimePoint> last_reply_;
  std::string error_;
};

}  // namespace vqr::bench
