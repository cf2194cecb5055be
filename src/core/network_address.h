// The name of a port on another machine: rfc2217://HOST:PORT (Telnet with
// the COM port option) or socket://HOST:PORT (the bytes as they are), an IPv6
// address in brackets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vqr {

struct NetworkAddress {
  bool telnet = false;  // rfc2217:// (true) or socket:// (false)
  std::string host;     // without the brackets of an IPv6 address
  std::string port;
  bool operator==(const NetworkAddress&) const = default;
};

// Whether `device` names a network port: it starts with rfc2217:// or
// socket://, in any case (RFC2217://, Socket://), as URL schemes are.
bool is_network_device(std::string_view device);
// The parts of a network port's name (HOST:PORT, or [IPv6]:PORT, after the
// scheme). Empty for a device that is no network port, and for one that is
// malformed, when `error` says what is wrong.
std::optional<NetworkAddress> parse_network_device(std::string_view device, std::string& error);

}  // namespace vqr
