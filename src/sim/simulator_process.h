// The built-in simulated controller of --simulate: a child process that runs
// the controller on the master of a new pty pair, while the program uses the
// slave as its serial device. The child ends when this object is stopped (or
// when the program dies), which hangs the line up.
//
// The slave stays open here for as long as this object lives, so its
// /dev/pts number cannot pass to another program's terminal while the program
// runs; the program never opens it again by its path once the line has gone.
// What went wrong in the child (it died; the boot record could not be
// written) comes back through a pipe and is told when it is stopped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/pty_runner.h"
#include "sim/replay.h"

namespace vqr {

// Something that went wrong in the simulated controller: `format` (a message
// id with one %s) filled with `detail`.
struct SimulatorProblem {
  const char* format;
  std::string detail;
};

class SimulatorProcess {
 public:
  // Starts the controller; `record_path` (may be empty) receives each boot
  // transfer it gets and must be a regular file or missing. With a `replay`
  // the controller answers as a recorded one did. Null with `error` set when
  // it cannot start.
  static std::unique_ptr<SimulatorProcess> start(const std::string& record_path,
                                                 std::optional<sim::ReplayScript> replay,
                                                 std::string& error);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // The serial device to open: the slave of the pty pair.
  const std::string& device() const { return device_; }
  // Ends the child and waits for it; what went wrong in it during the run
  // (nothing when all went well). Later calls return nothing.
  std::vector<SimulatorProblem> stop();

 private:
  SimulatorProcess(pid_t pid, UniqueFd stop_fd, UniqueFd report_fd, UniqueFd slave,
                   std::string device)
      : pid_(pid),
        stop_fd_(std::move(stop_fd)),
        report_fd_(std::move(report_fd)),
        slave_(std::move(slave)),
        device_(std::move(device)) {}

  pid_t pid_ = -1;
  UniqueFd stop_fd_;    // a byte on it, or its close, stops the child
  UniqueFd report_fd_;  // the errno of the child's failed boot record, if any
  UniqueFd slave_;
  std::string device_;
};

}  // namespace vqr
