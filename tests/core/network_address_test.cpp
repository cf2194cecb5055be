/*
 * Runs one table of device names through both parse_network_device and is_network_device. A name
 * is either a good network address, a malformed one that yields an error text, or no network name
 * at all, which yields neither address nor error.
 */
#include "core/network_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vqr {
namespace {

TEST(NetworkDeviceTest, NamesAreParsedAndMalformedOnesRefused) {
  struct Case {
    const char* device;
    std::optional<NetworkAddress> address;
    bool error;
  };
  // The scheme matches in any letter case, and the brackets around an IPv6 host are dropped from
  // the result. Ports run from 1 to 65535, so 0 and 65536 are refused.
  const Case cases[] = {
      {"rfc2217://bench7:4001", NetworkAddress{true, "bench7", "4001"}, false},
      {"RFC2217://bench7:4001", NetworkAddress{true, "bench7", "4001"}, false},
      {"Socket://bench7:4001", NetworkAddress{false, "bench7", "4001"}, false},
      {"socket://127.0.0.1:5000", NetworkAddress{false, "127.0.0.1", "5000"}, false},
      {"rfc2217://[::1]:4001", NetworkAddress{true, "::1", "4001"}, false},
      {"socket://[fe80::1%eth0]:65535", NetworkAddress{false, "fe80::1%eth0", "65535"}, false},
      {"/dev/ttyUSB0", std::nullopt, false},
      {"rfc2217:/bench7:4001", std::nullopt, false},
      {"rfc2217://bench7", std::nullopt, true},
      {"rfc2217://:4001", std::nullopt, true},
      {"rfc2217://bench7:", std::nullopt, true},
      {"rfc2217://bench7:0", std::nullopt, true},
      {"rfc2217://bench7:65536", std::nullopt, true},
      {"rfc2217://bench7:40a1", std::nullopt, true},
      {"rfc2217://bench7:4001/", std::nullopt, true},
      {"rfc2217://::1:4001", std::nullopt, true},
      {"socket://[::1]4001", std::nullopt, true},
      {"socket://[::1:4001", std::nullopt, true},
      {"socket://[]:4001", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string error;
    EXPECT_EQ(parse_network_device(c.device, error), c.address);
    EXPECT_EQ(!error.empty(), c.error) << error;
    EXPECT_EQ(is_network_device(c.device), c.address.has_value() || c.error);
  }
}

}  // namespace
}  // namespace vqr
