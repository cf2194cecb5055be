#include "simulator_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/line_pacer.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "sim/controller.h"
#include "sim/pty_runner.h"

namespace vqr {

namespace {

// The child's life: no terminal, no handlers of the parent's, the controller
// until the parent closes the stop pipe or dies.
[[noreturn]] void run_child(int master_fd, int stop_fd, const std::string& record_path) {
  restore_default_signals();
  // Ctrl-C and Ctrl-\ are the parent's to answer, and so is a hang-up.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  sim::Controller controller;
  // A controller on a real line takes the bytes at the line's rate.
  sim::run_simulator(master_fd, controller, record_path, stop_fd, line_byte_time(kLineSetting));
  _exit(0);
}

}  // namespace

std::unique_ptr<SimulatorProcess> SimulatorProcess::start(const std::string& record_path,
                                                          std::string& error) {
  sim::PtyPair pair = sim::open_pty_pair();
  if (!pair.error.empty()) {
    error = pair.error;
    return nullptr;
  }
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(stop[0]);
    ::close(stop[1]);
    return nullptr;
  }
  if (pid == 0) {
    ::close(stop[1]);
    run_child(pair.master.get(), stop[0], record_path);
  }
  ::close(stop[0]);
  return std::unique_ptr<SimulatorProcess>(new SimulatorProcess(pid, stop[1], pair.slave_path));
}

SimulatorProcess::~SimulatorProcess() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vqr
