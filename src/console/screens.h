// The screens of the operator console: the set-up diagram, the protocol screen
// and the main screen, each 24 lines of 80 characters written with no line
// breaks of their own, so that the console's wrapping and scrolling after
// column 80 and past row 25 place them on rows 1 to 24 with row 25 blank.
// The main screen's four fields and its bit column are written at fixed places.
#pragma once

#include <array>

#include "core/services.h"
#include "core/state.h"
#include "core/text_screen.h"
#include "core/texts.h"

namespace vqr {

inline constexpr int kScreenLines = 24;

// The main screen's places, 1-based.
inline constexpr int kFieldColumn = 46;
inline constexpr int kCommandRow = 17;
inline constexpr int kHelpRow = 18;
inline constexpr int kStatusRow = 20;
inline constexpr int kInformationRow = 21;
inline constexpr int kBitColumn = 46;
inline constexpr int kFirstBitRow = 5;  // bit n on row 5 + n
inline constexpr int kClockColumn = 38;
inline constexpr int kClockRow = 23;

// The row of bit n (0..7) of the information byte.
inline constexpr int bit_row(int n) {
  return kFirstBitRow + n;
}

// The set-up diagram; its line kDiagramPortLine holds "COM%1d" for ncom + 1.
extern const std::array<const char*, kScreenLines> kDiagramLines;
inline constexpr int kDiagramPortLine = 13;
// The protocol screen; its line kProtocolWaitLine holds "%1dc" for the seconds
// of the information reply wait.
extern const std::array<const char*, kScreenLines> kProtocolLines;
inline constexpr int kProtocolWaitLine = 19;
inline constexpr int kProtocolWaitSeconds = 5;
// The main screen.
extern const std::array<const char*, kScreenLines> kMainLines;

class Fields;

// Shows the set-up diagram and the protocol screen on the fields' screen, each
// until a key (its code into c), then the main screen with its fields reset.
// The diagram names the port ncom.
void instr(Services& services, State& state, Fields& fields);

}  // namespace vqr
