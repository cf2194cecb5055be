/*
 * Builds the whole packet in BUFPER before peredcom gets its first byte, so length and sum are
 * settled before anything goes out.
 */
#include "link/packet.h"

#include <cassert>

#include "link/transport.h"

namespace vqr {

Routine<unsigned> pered_str(Link& link, State& state, int dl_str) {
  assert(dl_str >= 0 && dl_str <= kMaxCommandBytes);
  int chper = 0;
  unsigned char ks = 0;
  state.BUFPER[chper++] = 0xFF;
  state.BUFPER[chper++] = static_cast<unsigned char>(dl_str & 0xFF);
  state.BUFPER[chper++] = static_cast<unsigned char>((dl_str >> 8) & 0xFF);
  for (int i = 0; i < dl_str; ++i) {
    unsigned char sim = state.BUFKEY[i];
    state.BUFPER[chper++] = sim;
    // The FF and the two length bytes stay out of the sum; F0 + 20 wraps to 10.
    ks = static_cast<unsigned char>(ks + sim);
  }
  state.BUFPER[chper++] = ks;

  unsigned status = 0;
  for (int i = 0; i < chper; ++i) {
    const SendResult sent = co_await peredcom(link, state, state.BUFPER[i]);
    if (sent.failed()) co_return kTimeout;
    // A stop by Esc leaves kTimeout clear, so command_exchange goes on to the status wait, which
    // Esc still in c ends.
    status = sent.stopped ? 0 : sent.word;
  }
  co_return status;
}

}  // namespace vqr
