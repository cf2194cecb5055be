/*
 * Routes each bioscom command to the derived port's own method, and keeps a history of problems
 * that clear_problem() leaves alone.
 */
#include "platform/device_port.h"

#include <utility>

namespace vqr {

DevicePort::DevicePort(std::string device, Clock& clock)
    : device_(std::move(device)), clock_(clock) {}

unsigned DevicePort::bioscom(int cmd, unsigned char byte) {
  switch (cmd) {
    case kComInit:
      // Setting and pace are stored before take_setting(), which relies on setting_ being there.
      setting_ = line_setting_of(byte);
      pacer_.set_byte_time(line_byte_time(*setting_));
      take_setting();
      return status();
    case kComSend:
      return send(byte);
    case kComReceive:
      return receive();
    case kComStatus:
      return status();
    default:
      return kTimeout;
  }
}

void DevicePort::set_problem(PortProblem why) {
  problem_ = std::move(why);
  remember_problem(problem_);
}

void DevicePort::remember_problem(const PortProblem& problem) {
  // Only the newest entry is compared, so A, A, B, A is kept as A, B, A.
  if (!problems_seen_.empty() && problems_seen_.back() == problem) return;
  if (problems_seen_.size() == kProblemsKept) problems_seen_.erase(problems_seen_.begin());
  problems_seen_.push_back(problem);
}

}  // namespace vqr
