// The controller of a recorded session (--replay TRACE): each packet gets
// what followed the same packet in the trace, the first time it comes the
// bytes of its first exchange there, the second time those of its second,
// and so on, each byte at its recorded time after the packet. A packet the
// trace has no more exchanges for gets no answer.
//
// What it rests on: the trace stamps a packet with the instant its first byte
// went out and every received byte with the instant it came, so a byte's
// time after its packet is the controller's delay plus the line time of what
// it sent before, as it was on the recorded line.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/controller.h"
#include "trace/trace_format.h"

namespace vqr::sim {

class ReplayScript {
 public:
  explicit ReplayScript(const std::vector<TracedExchange>& exchanges);
  // The recorded answer to the next `packet`, as chunks timed from the
  // instant the packet came (the first chunk's delay from that instant);
  // nullopt when the trace has no more exchanges for it.
  std::optional<std::vector<Chunk>> next(const Bytes& packet);
  // Whether the trace has an exchange left for `bytes` as a packet.
  bool expects(const Bytes& bytes) const;

 private:
  std::map<Bytes, std::deque<std::vector<Chunk>>> answers_;
};

}  // namespace vqr::sim
