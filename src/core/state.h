// The program's state: the values that every layer reads and writes, under
// the program's own names. The services the routines run on are not here:
// they come beside it (core/services.h), and the screen is only the console's.
#pragma once

#include <string>

#include "core/clock.h"

namespace vqr {

struct State {
  std::string boot_image = "boot.bin";  // what the key 0 sends (--boot names another)
  // The controller is the program's own simulated one (--simulate), answering
  // as the controller of the trace `replay` did where that is set (--replay).
  bool simulated = false;
  std::string replay;

  int ncom = 0;                // serial port index: 0 for COM1, 1 for COM2
  int maska = 1;               // shifted left by the bit number to test the information byte
  int c = 0;                   // the last key code taken from the keyboard
  int s = 0;                   // the character code of the last key read by the key input
  int bc = 0;                  // the last value read from the boot image, -1 at its end
  int n55ms = 0;               // cycles left in the status-reply wait
  time t{};                    // the last time of day read for the clock
  unsigned char BUFKEY[10]{};  // the command bytes typed
  unsigned char BUFPER[10]{};  // the outgoing command packet
  unsigned char BUFPRI[10]{};  // the last reply: [0] the marker, [1] BS or BI
};

}  // namespace vqr
