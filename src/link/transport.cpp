#include "link/transport.h"

#include <algorithm>
#include <cstdint>

namespace vqr {

bool obsl_key(Services& services, State& state) {
  Keyboard& keyboard = services.keyboard;
  if (keyboard.bioskey(1) != 0) state.c = keyboard.bioskey(0);
  return state.c == kKeyEsc;
}

SendResult peredcom(Services& services, State& state, unsigned char bait) {
  SerialPort& port = services.port;
  std::size_t least_unsent = SIZE_MAX;
  TimePoint moved_at{};
  for (;;) {
    const unsigned status = port.bioscom(kComStatus, 0);
    const std::size_t unsent = port.unsent();
    // A port lost for good reads kTimeout: its send fails at once.
    if ((status & kTransmitterEmpty) != 0 && (unsent < kSendAhead || (status & kTimeout) != 0))
      break;
    if (obsl_key(services, state)) break;
    const TimePoint now = services.clock.now();
    if (unsent < least_unsent) {
      least_unsent = unsent;
      moved_at = now;
    } else if (unsent >= kSendAhead && now - moved_at >= kLineStall) {
      return {.word = kTimeout};
    }
    const Duration byte_time = port.byte_time();
    if (unsent >= kSendAhead && byte_time > Duration::zero()) {
      // The line is behind: sleep until all but a quarter of what it holds
      // has gone out (9 ms of line time left to refill it in), and no longer
      // than a stuck line is given.
      const auto behind = static_cast<long>(unsent - kSendAhead / 4);
      const Duration sleep = std::min<Duration>(byte_time * behind, kLineStall);
      services.waiter.wait_until({.key = true, .line_room = true}, now + sleep);
    } else {
      services.waiter.wait_until({.key = true, .line_out = true}, now + kTransmitterPoll);
    }
  }
  if (state.c == kKeyEsc) return {.stopped = true};
  unsigned word = port.bioscom(kComSend, bait);
  return {.word = word, .esc_after = obsl_key(services, state)};
}

Received priem_bait(Services& services, State& state) {
  SerialPort& port = services.port;
  Clock& clock = services.clock;
  const TimePoint start = clock.now();
  int CH_TA = 0;
  for (;;) {
    unsigned status = port.bioscom(kComStatus, 0);
    if (status & kDataReady) {
      const unsigned word = port.bioscom(kComReceive, 0);
      if (obsl_key(services, state)) return {.got = Got::kEsc};
      return {Got::kByte, static_cast<unsigned char>(word & 0xFF), status & kLineErrors};
    }
    if (obsl_key(services, state)) return {.got = Got::kEsc};
    if (CH_TA >= kReceivePolls - 1) return {.got = Got::kNothing};
    // Asleep until a byte or a key comes or the last poll is due; the polls
    // that fell due meanwhile found nothing, and at least this one is spent.
    services.waiter.wait_until({.key = true, .line_in = true}, start + kReceiveBudget);
    CH_TA = std::max(CH_TA + 1, polls_due(clock.now() - start));
  }
}

bool drop_stray_byte(Services& services) {
  SerialPort& port = services.port;
  if ((port.bioscom(kComStatus, 0) & kDataReady) == 0) return false;
  port.bioscom(kComReceive, 0);
  return true;
}

int drop_stale_bytes(Services& services) {
  int dropped = 0;
  while (dropped < kStaleLimit && drop_stray_byte(services)) ++dropped;
  return dropped;
}

QuietLine wait_for_quiet_line(Services& services) {
  Clock& clock = services.clock;
  QuietLine result;
  const TimePoint start = clock.now();
  const TimePoint give_up = start + kQuietLimit;
  TimePoint last = start;  // when the line last delivered a byte, or the wait began
  for (;;) {
    while (result.dropped < kStaleLimit && clock.now() < give_up && drop_stray_byte(services)) {
      ++result.dropped;
      last = clock.now();
    }
    const TimePoint now = clock.now();
    if (now - last >= kQuietGap) {
      result.quiet = true;
      return result;
    }
    if (now >= give_up || result.dropped >= kStaleLimit) return result;
    services.waiter.wait_until({.line_in = true}, std::min(last + kQuietGap, give_up));
  }
}

bool set_up_port(Services& services) {
  services.port.bioscom(kComInit, kLineSetting);
  return drop_stray_byte(services);
}

}  // namespace vqr
