/*
 * Recognises and splits the names of network ports. The scheme decides first whether a name is a
 * network port at all and whether it is Telnet; what follows is then cut into host and port, and
 * both are checked before an address is returned. Only the form is judged: nothing is looked up or
 * connected.
 */
#include "core/network_address.h"

#include "core/messages.h"

namespace vqr {

namespace {

constexpr std::string_view kTelnetScheme = "rfc2217://";
constexpr std::string_view kSocketScheme = "socket://";

bool valid_port(std::string_view port) {
  // At most five digits keep the value at 99999 or less, so it cannot overflow; the range check at
  // the end then refuses 0 and 65536.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Whether `device` starts with `scheme`, in any case.
bool has_scheme(std::string_view device, std::string_view scheme) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (device.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(device[i]) != lower(scheme[i])) return false;
  }
  return true;
}

}  // namespace

bool is_network_device(std::string_view device) {
  return has_scheme(device, kTelnetScheme) || has_scheme(device, kSocketScheme);
}

std::optional<NetworkAddress> parse_network_device(std::string_view device, std::string& error) {
  // An empty result with `error` still empty means no network port; with text in it, a malformed
  // one.
  error.clear();
  NetworkAddress address;
  std::string_view rest;
  if (has_scheme(device, kTelnetScheme)) {
    address.telnet = true;
    rest = device.substr(kTelnetScheme.size());
  } else if (has_scheme(device, kSocketScheme)) {
    rest = device.substr(kSocketScheme.size());
  } else {
    return std::nullopt;
  }
  const std::string expected = formatted(_("bad network port '%s': write rfc2217://HOST:PORT or "
                                           "socket://HOST:PORT, an IPv6 address in brackets "
                                           "([::1]:PORT)"),
                                         std::string(device).c_str());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // When ']' is the last character, substr starts at the end of `rest` and gives an empty view,
    // so a missing port is refused here too.
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
      error = expected;
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // Cutting at the last colon leaves the earlier ones of an unbracketed IPv6 address in the
    // host: "::1:4000" would give host "::1", which the check below refuses, as the last group
    // could be part of the address.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      error = expected;
      return std::nullopt;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {  // an IPv6 address without brackets
      error = expected;
      return std::nullopt;
    }
  }
  if (host.empty() || !valid_port(port)) {
    error = expected;
    return std::nullopt;
  }
  address.host = host;
  address.port = port;
  return address;
}

}  // namespace vqr
