#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace vqr {

namespace {

volatile std::sig_atomic_t g_termination = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_wake[2] = {-1, -1};

void on_signal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGWINCH) {
    g_resized = 1;
  } else if (g_termination == 0) {
    g_termination = signal;
  }
  const char byte = 1;
  [[maybe_unused]] auto ignored = write(g_wake[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

void install_signal_handlers() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaction(signal, &action, nullptr);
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

}  // namespace vqr
