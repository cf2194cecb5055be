// The services the program's routines run on: the serial port, the keyboard,
// the clocks, the waits and the boot image's file. They are passed beside the
// state, never in it.
#pragma once

#include "core/clock.h"
#include "core/image_source.h"
#include "core/keyboard.h"
#include "core/serial_port.h"
#include "core/waiter.h"

namespace vqr {

struct Services {
  SerialPort& port;
  Keyboard& keyboard;
  Clock& clock;
  Waiter& waiter;
  ImageSource& images;
};

}  // namespace vqr
