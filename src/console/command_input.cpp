#include "console/command_input.h"

#include "console/port_line.h"
#include "console/screens.h"

namespace vqr {

void show_clock(Services& services, State& state, TextScreen& screen) {
  services.clock.gettime(state.t);
  screen.gotoxy(kClockColumn, kClockRow);
  screen.printf("Время: %2d:%02d:%02d\n", state.t.ti_hour, state.t.ti_min, state.t.ti_sec);
}

int wwod_str(Services& services, State& state, TextScreen& screen) {
  Keyboard& keyboard = services.keyboard;
  Clock& clock = services.clock;
  int chkey = 0;
  state.c = 0;
  while (state.c != kKeyEnter && state.c != kKeyEsc && state.c != kKeyF1 && state.c != kKeyZero) {
    while (keyboard.bioskey(1) == 0) {
      show_clock(services, state, screen);
      // The clock shows whole seconds: nothing to rewrite before the next one.
      // A port lost or back meanwhile ends the wait too, and the port line
      // tells it at once.
      services.waiter.wait_until({.key = true, .line_state = true}, clock.next_second());
      services.port.check_presence();
      show_port_line(screen, services.port, state);
    }
    state.c = keyboard.bioskey(0);
    state.s = state.c & 0xFF;
    if (is_command_character(state.s)) {
      state.BUFKEY[chkey++] = static_cast<unsigned char>(state.s);
      state.c = kKeyEnter;
    } else if (state.c != kKeyEsc && state.c != kKeyF1 && state.c != kKeyZero) {
      state.c = kKeyEnter;
    }
  }
  return chkey;
}

}  // namespace vqr
