#include "platform/line_port.h"

#include <utility>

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

void remember_problem(std::vector<PortProblem>& seen, const PortProblem& problem) {
  if (!seen.empty() && seen.back() == problem) return;
  if (seen.size() == LinePort::kProblemsKept) seen.erase(seen.begin());
  seen.push_back(problem);
}

void note_problem(PortProblem why, PortProblem& problem, std::vector<PortProblem>& seen) {
  problem = std::move(why);
  remember_problem(seen, problem);
}

}  // namespace vqr
