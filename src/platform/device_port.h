// What the two lines on a device of their own, a tty (TermiosPort) and a port
// server on the network (NetworkPort), share: bioscom handed on to their
// send, receive and status, the line setting of the last kComInit and the
// pace it gives the line, and the bookkeeping of their problems. Each kind
// implements only its own opening, sending, receiving, status, setting up of
// the line and descriptors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/line_pacer.h"
#include "core/line_setting.h"
#include "platform/line_port.h"

namespace vqr {

class DevicePort : public LinePort {
 public:
  unsigned bioscom(int cmd, unsigned char byte) final;
  Duration byte_time() const final { return pacer_.byte_time(); }
  const std::string& device() const final { return device_; }
  PortProblem problem() const final { return problem_; }
  const std::vector<PortProblem>& problems_seen() const final { return problems_seen_; }
  const std::string& refused() const final { return refused_; }
  const std::string& line_answer() const final { return line_answer_; }
  void set_reopen(bool allowed) final { reopen_allowed_ = allowed; }

 protected:
  DevicePort(std::string device, Clock& clock);

  // kComInit has set setting_: gives it to the line, now or once it can.
  virtual void take_setting() = 0;
  // kComSend, kComReceive and kComStatus.
  virtual unsigned send(unsigned char byte) = 0;
  virtual unsigned receive() = 0;
  virtual unsigned status() = 0;

  // Makes `why` the current problem and remembers it.
  void set_problem(PortProblem why);
  // The port works (again).
  void clear_problem() { problem_ = {}; }
  // Remembers a problem that does not keep the port from being used.
  void remember_problem(const PortProblem& problem);

  const std::string device_;
  Clock& clock_;
  std::optional<LineSetting> setting_;  // from the last kComInit
  LinePacer pacer_;
  std::string refused_;
  std::string line_answer_;
  // set_reopen(): a port lost while this is false stays closed, its status
  // reads kTimeout, and unsent() is lost_unsent_, what it held when it was
  // lost, until that is discarded.
  bool reopen_allowed_ = true;
  std::size_t lost_unsent_ = 0;

 private:
  PortProblem problem_;
  std::vector<PortProblem> problems_seen_;
};

}  // namespace vqr
