/*
 * Lays out the whole packet in BUFPER first, then passes it to peredcom byte by byte, stopping at
 * the first failure.
 */
#include "link/packet.h"

#include <cassert>

#include "link/transport.h"

namespace vqr {

unsigned pered_str(Services& services, State& state, int dl_str) {
  assert(dl_str >= 0 && dl_str <= kMaxCommandBytes);
  int chper = 0;
  unsigned char ks = 0;
  state.BUFPER[chper++] = 0xFF;
  state.BUFPER[chper++] = static_cast<unsigned char>(dl_str & 0xFF);
  state.BUFPER[chper++] = static_cast<unsigned char>((dl_str >> 8) & 0xFF);
  for (int i = 0; i < dl_str; ++i) {
    unsigned char sim = state.BUFKEY[i];
    state.BUFPER[chper++] = sim;
    ks = static_cast<unsigned char>(ks + sim);
  }
  // The header is not summed: command bytes F0 20 add up to 110 hex, so KS is 10 and the packet is
  // FF 02 00 F0 20 10.
  state.BUFPER[chper++] = ks;

  unsigned status = 0;
  for (int i = 0; i < chper; ++i) {
    const SendResult sent = peredcom(services, state, state.BUFPER[i]);
    if (sent.failed()) return kTimeout;
    status = sent.stopped ? 0 : sent.word;
  }
  return status;
}

}  // namespace vqr
