// The command packet on the line: FF, the count N of command bytes low byte
// first, the N command bytes, and their sum modulo 256. The program frames
// it (link/packet.h), the simulated controller takes it apart (sim/).
#pragma once

namespace vqr {

// The most command bytes a packet carries: N + 4 bytes must fit BUFPER.
inline constexpr int kMaxCommandBytes = 6;

}  // namespace vqr
