// Where the program's main screen shows what the end-to-end tests and the
// benchmark look for, 1-based as the program counts: written down here again,
// apart from the program, so that a place that moved in the program is a
// failure and not a test that follows it.
#pragma once

namespace vqr::place {

// The four fields.
inline constexpr int kFieldColumn = 46;
inline constexpr int kFieldWidth = 32;
inline constexpr int kCommandRow = 17;
inline constexpr int kHelpRow = 18;
inline constexpr int kStatusRow = 20;
inline constexpr int kInformationRow = 21;
inline constexpr int kFieldRows[] = {kCommandRow, kHelpRow, kStatusRow, kInformationRow};
// The bit column: bit n on row kFirstBitRow + n.
inline constexpr int kBitColumn = 46;
inline constexpr int kFirstBitRow = 5;
// The port line: what is wrong with the port; while it works, the modem lines
// of a port that reports them, blank for one that does not.
inline constexpr int kPortLineRow = 15;
inline constexpr int kPortLineColumn = 38;
inline constexpr int kPortLineWidth = 42;
// The clock, "Время: hh:mm:ss".
inline constexpr int kClockRow = 23;
inline constexpr int kClockColumn = 38;
inline constexpr int kClockWidth = 15;

}  // namespace vqr::place
