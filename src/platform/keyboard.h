// The keyboard service: BIOS key codes (scan code x 256 + character code), keys
// typed ahead kept in order.
#pragma once

namespace vqr {

inline constexpr int kKeyEsc = 0x011B;
inline constexpr int kKeyF1 = 0x3B00;
inline constexpr int kKeyEnter = 0x1C0D;
inline constexpr int kKeyZero = 0x0B30;  // the 0 of the main keyboard

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // bioskey(1): 0 when no key is waiting, else nonzero (-1 when the waiting
  // code is 0); the key stays waiting. bioskey(0): waits for a key, takes it
  // and returns its code.
  virtual int bioskey(int cmd) = 0;
};

}  // namespace vqr
