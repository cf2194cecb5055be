// The command packet: FF LL LH I1..IN KS, where LL LH is N, the number of
// command bytes, and KS the sum of I1..IN modulo 256. Built in BUFPER from
// BUFKEY and sent byte by byte.
#pragma once

#include "core/command_packet.h"
#include "core/routine.h"
#include "core/state.h"

namespace vqr {

// Frames dl_str bytes of BUFKEY (0..kMaxCommandBytes) and sends the packet.
// kTimeout exactly when a byte was not sent (nothing after it was sent);
// otherwise the word of the last send, 0 when Esc stopped the sending.
Routine<unsigned> pered_str(Link& link, State& state, int dl_str);

}  // namespace vqr
