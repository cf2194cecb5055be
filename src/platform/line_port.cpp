/*
 * Chooses the kind of line from the device string alone, without opening anything: whatever does
 * not parse as a network address becomes a tty.
 */
#include "platform/line_port.h"

#include "platform/network_port.h"
#include "platform/termios_port.h"

namespace vqr {

std::unique_ptr<LinePort> make_line_port(const std::string& device, Clock& clock) {
  std::string error;
  if (std::optional<NetworkAddress> address = parse_network_device(device, error)) {
    return std::make_unique<NetworkPort>(*address, device, clock);
  }
  return std::make_unique<TermiosPort>(device, clock);
}

}  // namespace vqr
