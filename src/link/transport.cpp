#include "link/transport.h"

#include <algorithm>
#include <cstdint>

namespace vqr {

Routine<bool> obsl_key(Link& link, State& state) {
  const Answer taken = co_await link.take_key();
  if (taken.key) state.c = *taken.key;
  co_return state.c == kKeyEsc;
}

Routine<SendResult> peredcom(Link& link, State& state, unsigned char bait) {
  std::size_t least_unsent = SIZE_MAX;
  TimePoint moved_at{};
  for (;;) {
    const unsigned status = (co_await link.line_status()).word;
    const std::size_t unsent = (co_await link.ask({.kind = Need::Kind::kUnsent})).count;
    // A port lost for good reads kTimeout: its send fails at once.
    if ((status & kTransmitterEmpty) != 0 && (unsent < kSendAhead || (status & kTimeout) != 0))
      break;
    const bool esc = co_await obsl_key(link, state);
    if (esc) break;
    const TimePoint now = link.now();
    if (unsent < least_unsent) {
      least_unsent = unsent;
      moved_at = now;
    } else if (unsent >= kSendAhead && now - moved_at >= kLineStall) {
      co_return SendResult{.word = kTimeout};
    }
    const Duration byte_time = (co_await link.ask({.kind = Need::Kind::kByteTime})).byte_time;
    if (unsent >= kSendAhead && byte_time > Duration::zero()) {
      // The line is behind: sleep until all but a quarter of what it holds
      // has gone out (9 ms of line time left to refill it in), and no longer
      // than a stuck line is given.
      const auto behind = static_cast<long>(unsent - kSendAhead / 4);
      const Duration sleep = std::min<Duration>(byte_time * behind, kLineStall);
      co_await link.wait({.key = true, .line_room = true}, now + sleep);
    } else {
      co_await link.wait({.key = true, .line_out = true}, now + kTransmitterPoll);
    }
  }
  if (state.c == kKeyEsc) co_return SendResult{.stopped = true};
  const unsigned word = (co_await link.send(bait)).word;
  const bool esc_after = co_await obsl_key(link, state);
  co_return SendResult{.word = word, .esc_after = esc_after};
}

Routine<Received> priem_bait(Link& link, State& state, TimePoint from, TimePoint quiet_until) {
  const TimePoint start = std::max(from, link.now());
  const TimePoint last_poll = std::max(start + kReceiveBudget, quiet_until);
  int CH_TA = 0;
  for (;;) {
    const unsigned status = (co_await link.line_status()).word;
    if (status & kDataReady) {
      const unsigned word = (co_await link.receive()).word;
      const bool esc = co_await obsl_key(link, state);
      if (esc) co_return Received{.got = Got::kEsc};
      co_return Received{Got::kByte, static_cast<unsigned char>(word & 0xFF), status & kLineErrors};
    }
    const bool esc = co_await obsl_key(link, state);
    if (esc) co_return Received{.got = Got::kEsc};
    if (CH_TA >= kReceivePolls - 1 && link.now() >= quiet_until) {
      co_return Received{.got = Got::kNothing};
    }
    // Asleep until a byte or a key comes or the last poll is due; the polls
    // that fell due meanwhile found nothing, and at least this one is spent.
    co_await link.wait({.key = true, .line_in = true}, last_poll);
    CH_TA = std::max(CH_TA + 1, polls_due(link.now() - start));
  }
}

Routine<Received> priem_bait(Link& link, State& state) {
  const TimePoint now = link.now();
  co_return co_await priem_bait(link, state, now, now);
}

Routine<bool> drop_stray_byte(Link& link) {
  const unsigned status = (co_await link.line_status()).word;
  if ((status & kDataReady) == 0) co_return false;
  co_await link.receive();
  co_return true;
}

Routine<int> drop_stale_bytes(Link& link) {
  int dropped = 0;
  while (dropped < kStaleLimit) {
    const bool one = co_await drop_stray_byte(link);
    if (!one) break;
    ++dropped;
  }
  co_return dropped;
}

Routine<QuietLine> wait_for_quiet_line(Link& link) {
  QuietLine result;
  const TimePoint start = link.now();
  const TimePoint give_up = start + kQuietLimit;
  TimePoint last = start;  // when the line last delivered a byte, or the wait began
  for (;;) {
    while (result.dropped < kStaleLimit && link.now() < give_up) {
      const bool one = co_await drop_stray_byte(link);
      if (!one) break;
      ++result.dropped;
      last = link.now();
    }
    const TimePoint now = link.now();
    if (now - last >= kQuietGap) {
      result.quiet = true;
      co_return result;
    }
    if (now >= give_up || result.dropped >= kStaleLimit) co_return result;
    co_await link.wait({.line_in = true}, std::min(last + kQuietGap, give_up));
  }
}

Routine<ServerCheck> check_port_server(Link& link, State& state) {
  const Answer asked = co_await link.ask({.kind = Need::Kind::kAskServer});
  switch (asked.asked) {
    case ServerAsk::kNoServer:
      co_return ServerCheck::kNoServer;
    case ServerAsk::kCannotAsk:
      co_return ServerCheck::kCannotAsk;
    case ServerAsk::kAsked:
      break;
  }
  const TimePoint deadline = link.now() + kServerAnswerWait;
  for (;;) {
    co_await link.line_status();  // takes in what came
    const Answer heard = co_await link.ask({.kind = Need::Kind::kServerAnswered});
    if (heard.server) co_return ServerCheck::kAnswered;
    const PortFault fault = heard.port.problem.kind;
    if (fault != PortFault::kNone && fault != PortFault::kServerSilent) {
      co_return ServerCheck::kSilent;  // the connection went meanwhile
    }
    const bool esc = co_await obsl_key(link, state);
    if (esc) co_return ServerCheck::kEsc;
    if (link.now() >= deadline) {
      co_await link.ask({.kind = Need::Kind::kServerSilent});
      co_return ServerCheck::kSilent;
    }
    // The server's words end the wait, whatever data waits to be received.
    co_await link.wait({.key = true, .line_state = true}, deadline);
  }
}

Routine<bool> set_up_port(Link& link) {
  co_await link.ask({.kind = Need::Kind::kInit, .byte = kLineSetting});
  co_return co_await drop_stray_byte(link);
}

}  // namespace vqr
