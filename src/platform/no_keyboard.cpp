/*
 * Answers keyboard polls with nothing, raising a pending termination signal before anything else.
 */
#include "platform/no_keyboard.h"

#include <stdexcept>

#include "platform/signals.h"

namespace vqr {

int NoKeyboard::bioskey(int cmd) {
  throw_if_terminated();
  if (cmd == 0) throw std::logic_error("an unattended run waited for a key");
  return 0;
}

}  // namespace vqr
