// The keyboard service: BIOS key codes (scan code x 256 + character code), keys
// typed ahead kept in order.
#pragma once

#include "core/key_codes.h"

namespace vqr {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // bioskey(1): 0 when no key is waiting, else nonzero (-1 when the waiting
  // code is 0); the key stays waiting. bioskey(0): waits for a key, takes it
  // and returns its code.
  virtual int bioskey(int cmd) = 0;
};

}  // namespace vqr
