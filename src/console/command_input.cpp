#include "console/command_input.h"

#include "console/screens.h"

namespace vqr {

void show_clock(Vqr& vqr, TextScreen& screen) {
  vqr.platform.clock.gettime(vqr.t);
  screen.gotoxy(kClockColumn, kClockRow);
  screen.printf("Время: %2d:%02d:%02d\n", vqr.t.ti_hour, vqr.t.ti_min, vqr.t.ti_sec);
}

int wwod_str(Vqr& vqr, TextScreen& screen) {
  Keyboard& keyboard = vqr.platform.keyboard;
  Clock& clock = vqr.platform.clock;
  int chkey = 0;
  vqr.c = 0;
  while (vqr.c != kKeyEnter && vqr.c != kKeyEsc && vqr.c != kKeyF1 && vqr.c != kKeyZero) {
    while (keyboard.bioskey(1) == 0) {
      show_clock(vqr, screen);
      // The clock shows whole seconds: nothing to rewrite before the next one.
      vqr.platform.waiter.wait_until({.key = true}, clock.next_second());
    }
    vqr.c = keyboard.bioskey(0);
    vqr.s = vqr.c & 0xFF;
    if (is_command_character(vqr.s)) {
      vqr.BUFKEY[chkey++] = static_cast<unsigned char>(vqr.s);
      vqr.c = kKeyEnter;
    } else if (vqr.c != kKeyEsc && vqr.c != kKeyF1 && vqr.c != kKeyZero) {
      vqr.c = kKeyEnter;
    }
  }
  return chkey;
}

}  // namespace vqr
