#include "link/replies.h"

#include <algorithm>
#include <vector>

#include "link/transport.h"

namespace vqr {

TimePoint d55ms(const Moment& at, TimePoint from) {
  if (from < at.next_tick) return at.next_tick;
  return at.next_tick + kTickPeriod * ((from - at.next_tick) / kTickPeriod + 1);
}

Routine<ReplyWait> priem_otw_10(Link& link, State& state) {
  state.n55ms = kStatusCycles;
  // Where the cycles stand: the end of the last one, or, when a byte came
  // before its cycle's tick, that tick.
  TimePoint cursor = link.now();
  const Moment at = (co_await link.read_clock()).clock;
  while (state.n55ms-- != 0) {
    // The receives of this cycle and of those left after it, as they follow
    // each other while nothing comes: each from its tick for kReceiveBudget.
    std::vector<TimePoint> ticks;
    for (TimePoint from = cursor; ticks.size() <= static_cast<std::size_t>(state.n55ms);
         from = ticks.back() + kReceiveBudget) {
      ticks.push_back(d55ms(at, from));
    }
    const Received first =
        co_await priem_bait(link, state, ticks.front(), ticks.back() + kReceiveBudget);
    if (first.got == Got::kEsc) co_return ReplyWait::kEsc;
    if (first.got == Got::kNothing) {
      state.n55ms -= static_cast<int>(ticks.size()) - 1;
      continue;
    }
    // The cycle that took the byte: the first whose receive had not ended.
    const TimePoint now = link.now();
    std::size_t cycle = 0;
    while (cycle + 1 < ticks.size() && ticks[cycle] + kReceiveBudget <= now) ++cycle;
    state.n55ms -= static_cast<int>(cycle);
    cursor = std::max(now, ticks[cycle]);
    if (first.byte != 0xFF && first.byte != 0x00) continue;  // not a reply: dropped
    if (first.byte == 0x00) {                                // a lone 00 stands for FF 00
      state.BUFPRI[0] = 0xFF;
      state.BUFPRI[1] = 0x00;
      co_return ReplyWait::kReply;
    }
    state.BUFPRI[0] = first.byte;
    const Received second = co_await priem_bait(link, state, cursor, cursor);
    if (second.got == Got::kEsc) co_return ReplyWait::kEsc;
    cursor = link.now();
    if (second.got == Got::kNothing) continue;
    state.BUFPRI[1] = second.byte;
    co_return ReplyWait::kReply;
  }
  // The cycles ran out. When the last one took a byte that was no reply, no
  // reply was stored either: BUFPRI still holds an earlier one.
  co_return ReplyWait::kNone;
}

Routine<ReplyWait> priem_otw_end(Link& link, State& state) {
  const TimePoint tim_st = link.now();
  const auto tim_of = [&](TimePoint tim_tek) {
    return static_cast<int>(std::chrono::floor<std::chrono::seconds>(tim_tek - tim_st).count());
  };
  int tim = 0;
  while (tim < kInformationSeconds) {
    // The receives from here on while nothing comes, one after another: the
    // last is the first that starts six seconds or more after the wait began.
    const TimePoint head = link.now();
    long last = 0;
    while (tim_of(head + kReceiveBudget * last) < kInformationSeconds) ++last;
    const Received first =
        co_await priem_bait(link, state, head, head + kReceiveBudget * (last + 1));
    if (first.got == Got::kEsc) co_return ReplyWait::kEsc;
    if (first.got == Got::kNothing) break;
    // The receive that took the byte, and the seconds it had counted.
    const long taken = std::min(last, static_cast<long>((link.now() - head) / kReceiveBudget));
    tim = tim_of(head + kReceiveBudget * taken);
    state.BUFPRI[0] = first.byte;  // whatever the byte: no marker test here
    const Received second = co_await priem_bait(link, state);
    if (second.got == Got::kEsc) co_return ReplyWait::kEsc;
    if (second.got == Got::kNothing) continue;
    state.BUFPRI[1] = second.byte;
    co_return ReplyWait::kReply;
  }
  co_return ReplyWait::kNone;
}

}  // namespace vqr
