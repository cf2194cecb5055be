// The keyboard of an unattended run: no key ever waits. A terminating signal
// (Ctrl-C) is seen here, since every wait on the line services the keyboard.
#pragma once

#include "core/keyboard.h"

namespace vqr {

class NoKeyboard : public Keyboard {
 public:
  // bioskey(1) is always 0; bioskey(0) would wait for ever and is an error.
  int bioskey(int cmd) override;
};

}  // namespace vqr
