#include "console/command_input.h"

#include "console/port_line.h"
#include "console/screens.h"

namespace vqr {

void show_clock(const time& now, State& state, TextScreen& screen) {
  state.t = now;
  screen.gotoxy(kClockColumn, kClockRow);
  screen.printf("Время: %2d:%02d:%02d\n", state.t.ti_hour, state.t.ti_min, state.t.ti_sec);
}

Routine<int> wwod_str(Link& link, State& state, TextScreen& screen) {
  int chkey = 0;
  state.c = 0;
  while (state.c != kKeyEnter && state.c != kKeyEsc && state.c != kKeyF1 && state.c != kKeyZero) {
    for (;;) {
      const Answer taken = co_await link.take_key();
      if (taken.key) {
        state.c = *taken.key;
        break;
      }
      const Moment at = (co_await link.read_clock()).clock;
      show_clock(at.of_day, state, screen);
      // The clock shows whole seconds: nothing to rewrite before the next one.
      // A port lost or back meanwhile ends the wait too, and the port line
      // tells it at once.
      co_await link.wait({.key = true, .line_state = true}, at.next_second);
      const PortState port = (co_await link.ask({.kind = Need::Kind::kPresence})).port;
      show_port_line(screen, port, state);
    }
    state.s = state.c & 0xFF;
    if (is_command_character(state.s)) {
      state.BUFKEY[chkey++] = static_cast<unsigned char>(state.s);
      state.c = kKeyEnter;
    } else if (state.c != kKeyEsc && state.c != kKeyF1 && state.c != kKeyZero) {
      state.c = kKeyEnter;
    }
  }
  co_return chkey;
}

}  // namespace vqr
