// The operator's command input: waits for one key while the clock runs on the
// main screen, and sorts it into a command key (stored in BUFKEY), Esc, F1,
// the main-keyboard 0, or no command.
#pragma once

#include "core/clock.h"
#include "core/routine.h"
#include "core/state.h"
#include "core/text_screen.h"

namespace vqr {

// Whether a character is a command key: 1..9 or a..h.
inline constexpr bool is_command_character(int s) {
  return (s >= 0x31 && s <= 0x39) || (s >= 0x61 && s <= 0x68);
}

// Shows the time of day `now` at the clock's place and keeps it in t (it
// stays on the screen while the program waits on the line, so a transfer
// rewrites it too).
void show_clock(const time& now, State& state, TextScreen& screen);

// Takes one key, with the clock on `screen`. Returns 1 after a command key (its character in
// BUFKEY[0]), 0 otherwise; c ends as Esc, F1, the main 0 key, or Enter for every other key. The
// clock is rewritten each second while no key is waiting, and the port line (on the main
// screen) as soon as the port is lost or its lost device is back.
// A pure machine (core/routine.h), run by the driver loop.
Routine<int> wwod_str(Link& link, State& state, TextScreen& screen);

}  // namespace vqr
