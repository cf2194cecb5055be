#include "sim/replay.h"

namespace vqr::sim {

ReplayScript::ReplayScript(const std::vector<TracedExchange>& exchanges) {
  for (const TracedExchange& exchange : exchanges) {
    // Each step of the recorded times is one chunk: its bytes came at one
    // instant, and go out in one write, as they came.
    std::vector<Chunk> chunks;
    TraceDuration before{};
    const TimeSteps& steps = exchange.after_packet;
    for (std::size_t step = 0; step < steps.size(); ++step) {
      const std::size_t to = step + 1 < steps.size() ? steps[step + 1].from : exchange.replies.size();
      chunks.push_back({std::chrono::duration_cast<Duration>(steps[step].at - before),
                        Bytes(exchange.replies.begin() + static_cast<long>(steps[step].from),
                              exchange.replies.begin() + static_cast<long>(to))});
      before = steps[step].at;
    }
    answers_[exchange.packet].push_back(std::move(chunks));
  }
}

bool ReplayScript::expects(const Bytes& bytes) const {
  const auto found = answers_.find(bytes);
  return found != answers_.end() && !found->second.empty();
}

std::optional<std::vector<Chunk>> ReplayScript::next(const Bytes& packet) {
  const auto found = answers_.find(packet);
  if (found == answers_.end() || found->second.empty()) return std::nullopt;
  std::vector<Chunk> answer = std::move(found->second.front());
  found->second.pop_front();
  return answer;
}

}  // namespace vqr::sim
