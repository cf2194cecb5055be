// The serial line of a run, whatever carries it: a local tty (TermiosPort) or
// a port server on the network (NetworkPort). The waiter blocks on its
// descriptor, the trace reports its state, and the program holds the one line
// of the run through this interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/serial_port.h"
#include "core/waiter.h"

namespace vqr {

enum class OpenResult { kOpen, kBusy, kFailed };

class LinePort : public SerialPort {
 public:
  // Opens the line; a network port starts connecting and finishes while the
  // program goes on. kBusy: another program holds it.
  virtual OpenResult open() = 0;
  // The descriptor to wait on, -1 while the line is closed.
  virtual int fd() const = 0;
  // The poll(2) events on fd() that end a wait for `events` on the line.
  virtual short poll_events(WakeOn events) const = 0;
  // Readable when a lost device's path has changed and the device may be
  // back (WakeOn::line_state); -1 while nothing is watched.
  virtual int watch_fd() const { return -1; }
  // A port that takes in news of the line (WakeOn::line_state) only so often
  // leaves it unwatched until this instant: a wait for line_state looks
  // again then. None when nothing is held back.
  virtual std::optional<TimePoint> look_again_at() const { return std::nullopt; }
  // The device as the operator named it.
  virtual const std::string& device() const = 0;
  // problem() tells what keeps the line from being used now. Every problem
  // the line has had, oldest first (the last kProblemsKept of them), so that
  // one that has passed can still be reported; a network port also keeps here
  // the parts of a line setting that its server did not take.
  virtual const std::vector<PortProblem>& problems_seen() const = 0;
  static constexpr std::size_t kProblemsKept = 16;
  // The parts of the last line setting that the device did not take
  // ("parity"), empty when it took them all or has not answered yet.
  virtual const std::string& refused() const = 0;
  // What a device that answers a line setting later, over the network, said
  // to the last one ("9600 8O1, no flow control"); empty until it answers, and
  // always for a device that takes a setting at once.
  virtual const std::string& line_answer() const = 0;
  // Bytes that come while no wait watches the line for them (the status
  // reply wait sleeps to the next timer tick) are read later than they came.
  // A port that wants to know when they came says so here; a wait that does
  // not watch the line for bytes then watches it for the first of them and
  // tells arrived() the instant.
  virtual bool wants_arrival() const { return false; }
  virtual void arrived(TimePoint /*at*/) {}
};

// The line for `device`: a network port for rfc2217://HOST:PORT and
// socket://HOST:PORT, a tty otherwise. Not opened yet.
std::unique_ptr<LinePort> make_line_port(const std::string& device, Clock& clock);

}  // namespace vqr
