// Signals the program answers: SIGINT, SIGQUIT, SIGTERM, SIGHUP and the other
// signals that would end it by default end it, with the terminal and the port
// given back; SIGWINCH redraws the screen; while the screens are up, a stop
// from the terminal (Ctrl-Z) gives the terminal back first and takes it again
// when the program goes on. A signal inherited as ignored (nohup, a background
// job) stays ignored. The handlers only record the signal and wake
// the waiter through a pipe; the program acts on them in its own loop. They do
// not restart interrupted calls, so no blocking call outlives a signal.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS) cannot go
// through the loop: while the terminal is taken, its handler gives the
// terminal back as far as a handler can (the bytes prepared for it at the
// start, written with write(2), and the terminal's settings with tcsetattr,
// both async-signal-safe), then the signal ends the process with the action
// it had before (the default, or a sanitizer's report), so that a crash still
// dumps and ends as a crash.
#pragma once

#include <string_view>

#include "core/terminated.h"

struct termios;

namespace vqr {

// Installs the handlers. Call once, before the terminal is set up.
void install_signal_handlers();
// Gives every signal that install_signal_handlers() handles its default action
// back, for a child process that must not answer them as the program does.
// SIGXFSZ stays ignored: a write past the size limit fails there too.
// SIGPIPE gets its default action back as well: the program itself ignores it,
// so that a write to a pipe nobody reads fails (EPIPE) instead.
void restore_default_signals();
// From now on a fatal signal writes `restore` (at most 255 bytes are kept)
// to the terminal `fd` and gives it back `settings`, the ones it had before
// it was taken.
void arm_terminal_rescue(int fd, const struct termios& settings, std::string_view restore);
// The terminal is given back: a fatal signal leaves it alone.
void disarm_terminal_rescue();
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
// From now on a stop from the terminal (SIGTSTP) is only recorded, for
// take_stop(). Call before the terminal is set up, so that the terminal
// library leaves the signal alone.
void catch_stop_signal();
// Whether a stop was asked for since the last call.
bool take_stop();
// Stops the process as SIGTSTP does by default, and returns once it goes on
// (at once where the kernel does not stop it: a process group that no shell
// controls, as in a terminal window started with the program itself).
void stop_process();

}  // namespace vqr
