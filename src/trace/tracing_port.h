// The line of a run with its traffic and its state written to the line trace.
#pragma once

#include <string>
#include <vector>

#include "platform/line_port.h"
#include "trace/trace.h"

namespace vqr {

// The serial port with every byte and every change of the port's state
// written to a trace.
class TracingPort : public LinePort {
 public:
  TracingPort(LinePort& port, Trace& trace);
  unsigned bioscom(int cmd, unsigned char byte) override;
  std::size_t unsent() override { return port_.unsent(); }
  std::size_t discard_unsent() override;
  void set_reopen(bool allowed) override { port_.set_reopen(allowed); }
  Duration byte_time() const override { return port_.byte_time(); }
  PortProblem problem() const override { return port_.problem(); }
  std::optional<ModemLines> modem_lines() const override { return port_.modem_lines(); }
  ServerAsk ask_server() override { return port_.ask_server(); }
  bool server_answered() override;
  void server_silent() override;
  bool server_in_doubt() const override { return port_.server_in_doubt(); }
  OpenResult open() override;
  int fd() const override { return port_.fd(); }
  short poll_events(WakeOn events) const override { return port_.poll_events(events); }
  int watch_fd() const override { return port_.watch_fd(); }
  std::optional<TimePoint> look_again_at() const override { return port_.look_again_at(); }
  void check_presence() override;
  const std::string& device() const override { return port_.device(); }
  const std::vector<PortProblem>& problems_seen() const override { return port_.problems_seen(); }
  const std::string& refused() const override { return port_.refused(); }
  const std::string& line_answer() const override { return port_.line_answer(); }
  // The bytes that waited unread carry the instant the first of them came.
  bool wants_arrival() const override { return !arrival_; }
  void arrived(TimePoint at) override;

 private:
  void note_problem();
  // The answer of a device that answers a line setting later.
  void note_line_answer();

  LinePort& port_;
  Trace& trace_;
  PortProblem problem_;
  std::string line_answer_;
  // When the bytes now waiting on the line began to come, if a wait saw it.
  std::optional<TimePoint> arrival_;
};

}  // namespace vqr
