#include "core/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vqr {
namespace {

TEST(Crc32, MatchesTheStandardCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>(check.data()), check.size()),
            0xCBF43926u);
  // Continued piecewise, as the boot transfer sums its stream byte by byte.
  std::uint32_t crc = 0;
  for (char ch : check) crc = crc32(crc, reinterpret_cast<const unsigned char*>(&ch), 1);
  EXPECT_EQ(crc, 0xCBF43926u);
}

}  // namespace
}  // namespace vqr
