// The one cancellation of the program: a terminating signal has come, and
// the wait or the keyboard read that saw it throws this, so that the program
// unwinds to where it gives the terminal and the port back.
#pragma once

namespace vqr {

struct Terminated {
  int signal;
};

}  // namespace vqr
