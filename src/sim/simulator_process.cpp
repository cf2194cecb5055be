#include "sim/simulator_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/escaped.h"
#include "core/line_pacer.h"
#include "core/line_setting.h"
#include "core/messages.h"
#include "core/serial_port.h"
#include "platform/signals.h"
#include "sim/boot_record.h"
#include "sim/controller.h"

namespace vqr {

namespace {

// The child's end of the stop pipe, for its SIGTERM handler.
int stop_write_fd = -1;
volatile sig_atomic_t terminated_by = 0;

// A SIGTERM (the parent's death, or one sent to the whole process group)
// ends the child as a stop does, so that the boot stream it has taken is
// written to the record first: the handler only asks the loop to stop.
void stop_on_signal(int signal) {
  terminated_by = signal;
  const char byte = 1;
  [[maybe_unused]] auto ignored = ::write(stop_write_fd, &byte, 1);
}

// The child's life: no terminal, no handlers of the parent's, the controller
// until the parent asks it to stop (a byte on the stop pipe, or the pipe
// closed) or dies; then what went wrong to the report pipe.
[[noreturn]] void run_child(int master_fd, int stop_fd, int stop_write, int report_fd,
                            std::optional<sim::BootRecord>& record,
                            std::optional<sim::ReplayScript>& replay) {
  restore_default_signals();
  // Ctrl-C and Ctrl-\ are the parent's to answer, and so is a hang-up.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  stop_write_fd = stop_write;
  struct sigaction stop {};
  stop.sa_handler = stop_on_signal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &stop, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  // Nothing of the run is kept beyond what the protocol needs.
  sim::Controller controller(sim::History::kNone);
  if (replay) controller.replay(std::move(*replay));
  // A controller on a real line takes the bytes at the line's rate.
  sim::run_simulator(master_fd, controller, record ? &*record : nullptr, stop_fd,
                     line_byte_time(line_setting_of(kLineSetting)));
  // The record's failure as its errno; the parent words it.
  if (record && record->error() != 0) {
    const std::string line = std::to_string(record->error()) + "\n";
    [[maybe_unused]] auto ignored = ::write(report_fd, line.data(), line.size());
  }
  if (terminated_by != 0) {
    // Ended as the signal would have ended it, now that the record is whole.
    std::signal(terminated_by, SIG_DFL);
    raise(terminated_by);
  }
  _exit(0);
}

// How a child that ended by itself ended.
SimulatorProblem end_of(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return {N_("the simulated controller died during the run: killed by signal %s"),
            std::to_string(WTERMSIG(status)) +
                (name != nullptr ? std::string(" (SIG") + name + ")" : std::string())};
  }
  return {N_("the simulated controller died during the run: exit status %s"),
          std::to_string(WEXITSTATUS(status))};
}

// A pipe, both ends closed on exec; false with errno set when none was made.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace

std::unique_ptr<SimulatorProcess> SimulatorProcess::start(const std::string& record_path,
                                                          std::optional<sim::ReplayScript> replay,
                                                          std::string& error) {
  std::optional<sim::BootRecord> record;
  if (!record_path.empty()) {
    std::string why;
    record = sim::BootRecord::open(record_path, why);
    if (!record) {
      error = formatted(_("--sim-record %s: %s"), escaped(record_path).c_str(), why.c_str());
      return nullptr;
    }
  }
  sim::PtyPair pair = sim::open_pty_pair();
  if (!pair.error.empty()) {
    error = pair.error;
    return nullptr;
  }
  UniqueFd stop_read, stop_write, report_read, report_write;
  if (!make_pipe(stop_read, stop_write) || !make_pipe(report_read, report_write)) {
    error = std::strerror(errno);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    report_read.reset();
    pair.slave.reset();
    run_child(pair.master.get(), stop_read.get(), stop_write.get(), report_write.get(), record,
              replay);
  }
  return std::unique_ptr<SimulatorProcess>(new SimulatorProcess(
      pid, std::move(stop_write), std::move(report_read), std::move(pair.slave), pair.slave_path));
}

std::vector<SimulatorProblem> SimulatorProcess::stop() {
  std::vector<SimulatorProblem> problems;
  if (pid_ <= 0) return problems;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    problems.push_back(end_of(status));
  } else {
    // The child holds the pipe's other end too, for its own SIGTERM: a byte
    // asks it to stop.
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(stop_fd_.get(), &byte, 1);
    stop_fd_.reset();
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  // The child has gone, so the pipe reads to its end at once.
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(report_fd_.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (const int error = std::atoi(text.c_str()); error != 0) {
    problems.push_back(
        {N_("the simulated controller could not write its boot record: %s"), std::strerror(error)});
  }
  return problems;
}

SimulatorProcess::~SimulatorProcess() {
  stop();
}

}  // namespace vqr
