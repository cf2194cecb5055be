// Signals the program answers: SIGINT, SIGQUIT, SIGTERM, SIGHUP and the other
// signals that would end it by default end it, with the terminal and the port
// given back; SIGWINCH redraws the screen. A signal inherited as ignored (nohup,
// a background job) stays ignored. The handlers only record the signal and wake
// the waiter through a pipe; the program acts on them in its own loop. They do
// not restart interrupted calls, so no blocking call outlives a signal.
#pragma once

namespace vqr {

// Thrown from a wait or a keyboard read once a terminating signal has come.
struct Terminated {
  int signal;
};

// Installs the handlers. Call once, before the terminal is set up.
void install_signal_handlers();
// Gives every signal that install_signal_handlers() handles its default action
// back, for a child process that must not answer them as the program does.
// SIGXFSZ stays ignored: a write past the size limit fails there too.
void restore_default_signals();
// The descriptor that becomes readable when a signal has come.
int signal_wake_fd();
// Empties the wake pipe.
void drain_signal_wake();
// The terminating signal that has come, or 0.
int termination_signal();
// Throws Terminated if a terminating signal has come.
void throw_if_terminated();
// Whether the terminal was resized since the last call.
bool take_resize();

}  // namespace vqr
