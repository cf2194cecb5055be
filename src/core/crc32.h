// The CRC-32 that identifies a boot stream in the trace and in --run: IEEE
// 802.3, as zlib and `crc32` compute it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqr {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

}  // namespace vqr
