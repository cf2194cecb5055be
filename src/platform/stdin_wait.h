// The DOS-style wait for a key at standard input: until a key is waiting at the terminal,
// without taking it, so that it stays for whatever reads the terminal next.
#pragma once

namespace vqr {

// Blocks until input is waiting at standard input. Returns at once when
// standard input is no terminal or has ended, so that nothing hangs.
void wait_for_key_without_taking_it();

}  // namespace vqr
