#include "platform/signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vqr {

namespace {

volatile std::sig_atomic_t g_termination = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

void on_signal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGWINCH) {
    g_resized = 1;
  } else if (signal == SIGTSTP) {
    g_stop = 1;
  } else if (g_termination == 0) {
    g_termination = signal;
  }
  const char byte = 1;
  [[maybe_unused]] auto ignored = write(g_wake[1], &byte, 1);
  errno = saved_errno;
}

// The signals whose default action ends the process and that another
// process (or the terminal) sends: each ends the program through its own
// way out, with the terminal and the port given back.
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

// Sets `handler` for `signal` with `flags`, unless whoever started us left
// it ignored.
void handle(int signal, int flags, void (*handler)(int) = on_signal) {
  struct sigaction inherited {};
  if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

// The signals that end the process at once, by default with a core dump.
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS};

// What a fatal signal gives the terminal back: set whole before
// g_rescue_armed, read only by the handler.
volatile std::sig_atomic_t g_rescue_armed = 0;
int g_rescue_fd = -1;
struct termios g_rescue_settings {};
char g_rescue_bytes[256];
std::size_t g_rescue_length = 0;
struct sigaction g_fatal_before[std::size(kFatal)];

// A stack of its own for the fatal handler, so that a stack overflow (a
// SIGSEGV on the stack's guard page) still gets the terminal back.
alignas(16) char g_fatal_stack[64 * 1024];

void on_fatal_signal(int signal) {
  if (g_rescue_armed != 0) {
    g_rescue_armed = 0;
    std::size_t done = 0;
    while (done < g_rescue_length) {
      const ssize_t n = write(g_rescue_fd, g_rescue_bytes + done, g_rescue_length - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
    tcsetattr(g_rescue_fd, TCSANOW, &g_rescue_settings);
  }
  // Back to the action the signal had before, and again: blocked while this
  // handler runs, it comes as soon as the handler returns (a fault that
  // returns there comes again by itself).
  for (std::size_t i = 0; i < std::size(kFatal); ++i) {
    if (kFatal[i] == signal) sigaction(signal, &g_fatal_before[i], nullptr);
  }
  raise(signal);
}

}  // namespace

void install_signal_handlers() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
  // No SA_RESTART: a terminating signal interrupts whatever system call the
  // program is blocked in, so that it can act on the signal.
  for (int signal : kTerminating) handle(signal, 0);
  // A resize only redraws: the call it lands in goes on.
  handle(SIGWINCH, SA_RESTART);
  // A file grown past the size limit fails its write, as a full disk does,
  // instead of ending the program; so does a pipe whose reader has gone
  // (--run | head -c 1): the write that meets it fails with EPIPE at once,
  // where the signal would only be seen at the next wait.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  stack_t stack{};
  stack.ss_sp = g_fatal_stack;
  stack.ss_size = sizeof g_fatal_stack;
  sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < std::size(kFatal); ++i) {
    sigaction(kFatal[i], nullptr, &g_fatal_before[i]);
    handle(kFatal[i], SA_ONSTACK, on_fatal_signal);
  }
}

void arm_terminal_rescue(int fd, const struct termios& settings, std::string_view restore) {
  g_rescue_armed = 0;
  g_rescue_fd = fd;
  g_rescue_settings = settings;
  g_rescue_length = std::min(restore.size(), sizeof g_rescue_bytes - 1);
  std::memcpy(g_rescue_bytes, restore.data(), g_rescue_length);
  // The handler sees all of it once it sees the flag.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_rescue_armed = 1;
}

void disarm_terminal_rescue() {
  g_rescue_armed = 0;
}

void restore_default_signals() {
  for (int signal : kTerminating) std::signal(signal, SIG_DFL);
  for (int signal : kFatal) std::signal(signal, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGWINCH, SIG_DFL);
  std::signal(SIGTSTP, SIG_DFL);
}

int signal_wake_fd() {
  return g_wake[0];
}

void drain_signal_wake() {
  char buffer[64];
  while (read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

int termination_signal() {
  return g_termination;
}

void throw_if_terminated() {
  if (g_termination != 0) throw Terminated{g_termination};
}

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void catch_stop_signal() {
  // Like a resize, the stop is acted on where the program waits; the call it
  // lands in goes on.
  handle(SIGTSTP, SA_RESTART);
}

bool take_stop() {
  if (g_stop == 0) return false;
  g_stop = 0;
  return true;
}

void stop_process() {
  struct sigaction caught {};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(SIGTSTP, &by_default, &caught);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &caught, nullptr);
}

}  // namespace vqr
