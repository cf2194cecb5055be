// The boot transfer's own loop where nothing paces it: a port that reports an
// empty queue at once (a device that drains fast), in the bench's process, so
// the figure is what the program's reading, counting and sending cost per
// byte, with no line behind them.
#pragma once

#include <cstddef>

namespace vqr::bench {

// Sends an image of 8 KiB and `payload` bytes through the transfer; bytes a second.
double unpaced_bytes_per_second(std::size_t payload);

}  // namespace vqr::bench
