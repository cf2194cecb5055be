// The built-in simulated controller of --simulate: a child process that runs
// the controller on the master of a new pty pair, while the program uses the
// slave as its serial device. The child ends when this object goes (or when
// the program dies), which hangs the line up.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vqr {

class SimulatorProcess {
 public:
  // Starts the controller; `record_path` (may be empty) receives each boot
  // transfer it gets. Null with `error` set when it cannot start.
  static std::unique_ptr<SimulatorProcess> start(const std::string& record_path,
                                                 std::string& error);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // The serial device to open: the slave of the pty pair.
  const std::string& device() const { return device_; }

 private:
  SimulatorProcess(pid_t pid, int stop_fd, std::string device)
      : pid_(pid), stop_fd_(stop_fd), device_(std::move(device)) {}

  pid_t pid_ = -1;
  int stop_fd_ = -1;  // the child runs while this stays open
  std::string device_;
};

}  // namespace vqr
