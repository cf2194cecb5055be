#include "link/packet.h"

#include <cassert>

#include "link/transport.h"

namespace vqr {

unsigned pered_str(Vqr& vqr, int dl_str) {
  assert(dl_str >= 0 && dl_str <= kMaxCommandBytes);
  int chper = 0;
  unsigned char ks = 0;
  vqr.BUFPER[chper++] = 0xFF;
  vqr.BUFPER[chper++] = static_cast<unsigned char>(dl_str & 0xFF);
  vqr.BUFPER[chper++] = static_cast<unsigned char>((dl_str >> 8) & 0xFF);
  for (int i = 0; i < dl_str; ++i) {
    unsigned char sim = vqr.BUFKEY[i];
    vqr.BUFPER[chper++] = sim;
    ks = static_cast<unsigned char>(ks + sim);
  }
  vqr.BUFPER[chper++] = ks;

  unsigned status = 0;
  for (int i = 0; i < chper; ++i) {
    const SendResult sent = peredcom(vqr, vqr.BUFPER[i]);
    if (sent.failed()) return kTimeout;
    status = sent.stopped ? 0 : sent.word;
  }
  return status;
}

}  // namespace vqr
