// The BIOS key codes (scan code x 256 + character code) that the program acts
// on: the keys of the command loop and the code of a key it has none for.
#pragma once

namespace vqr {

inline constexpr int kKeyEsc = 0x011B;
inline constexpr int kKeyF1 = 0x3B00;
inline constexpr int kKeyEnter = 0x1C0D;
inline constexpr int kKeyZero = 0x0B30;  // the 0 of the main keyboard
// The code given for a key that has no BIOS code (an unknown escape sequence,
// a key with modifiers): no command key.
inline constexpr int kKeyOther = 0xFF00;

}  // namespace vqr
