/*
 * Sorts the exchanges of a trace into one queue of timed answers per packet; each lookup takes the
 * oldest, so a repeated packet replays in recorded order.
 */
#include "sim/replay.h"

namespace vqr::sim {

ReplayScript::ReplayScript(const std::vector<TracedExchange>& exchanges) {
  for (const TracedExchange& exchange : exchanges) {
    std::vector<Chunk> chunks;
    TraceDuration before{};
    for (std::size_t i = 0; i < exchange.replies.size(); ++i) {
      const TraceDuration at = exchange.after_packet[i];
      // Bytes of the same instant go out in one write, as they came.
      if (!chunks.empty() && at == before) {
        chunks.back().bytes.push_back(exchange.replies[i]);
        continue;
      }
      // Delays count from the chunk before: replies at 5, 5 and 9 ms become two bytes after 5 ms
      // and one 4 ms later.
      chunks.push_back({std::chrono::duration_cast<Duration>(at - before), {exchange.replies[i]}});
      before = at;
    }
    // A packet that got no reply queues an empty answer, which next() tells apart from nullopt.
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
