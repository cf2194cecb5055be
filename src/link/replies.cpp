#include "link/replies.h"

#include "link/transport.h"

namespace vqr {

void d55ms(Services& services) {
  Clock& clock = services.clock;
  const unsigned char tik = tick_byte(clock);
  while (tick_byte(clock) == tik) services.waiter.wait_until({}, clock.next_tick());
}

ReplyWait priem_otw_10(Services& services, State& state) {
  state.n55ms = kStatusCycles;
  while (state.n55ms-- != 0) {
    d55ms(services);
    const Received first = priem_bait(services, state);
    if (first.got == Got::kEsc) return ReplyWait::kEsc;
    if (first.got == Got::kNothing) continue;
    if (first.byte != 0xFF && first.byte != 0x00) continue;  // not a reply: dropped
    if (first.byte == 0x00) {                                // a lone 00 stands for FF 00
      state.BUFPRI[0] = 0xFF;
      state.BUFPRI[1] = 0x00;
      return ReplyWait::kReply;
    }
    state.BUFPRI[0] = first.byte;
    const Received second = priem_bait(services, state);
    if (second.got == Got::kEsc) return ReplyWait::kEsc;
    if (second.got == Got::kNothing) continue;
    state.BUFPRI[1] = second.byte;
    return ReplyWait::kReply;
  }
  // The cycles ran out. When the last one took a byte that was no reply, no
  // reply was stored either: BUFPRI still holds an earlier one.
  return ReplyWait::kNone;
}

ReplyWait priem_otw_end(Services& services, State& state) {
  Clock& clock = services.clock;
  const TimePoint tim_st = clock.now();
  int tim = 0;
  while (tim < kInformationSeconds) {
    const TimePoint tim_tek = clock.now();
    tim = static_cast<int>(std::chrono::floor<std::chrono::seconds>(tim_tek - tim_st).count());
    const Received first = priem_bait(services, state);
    if (first.got == Got::kEsc) return ReplyWait::kEsc;
    if (first.got == Got::kNothing) continue;
    state.BUFPRI[0] = first.byte;  // whatever the byte: no marker test here
    const Received second = priem_bait(services, state);
    if (second.got == Got::kEsc) return ReplyWait::kEsc;
    if (second.got == Got::kNothing) continue;
    state.BUFPRI[1] = second.byte;
    return ReplyWait::kReply;
  }
  return ReplyWait::kNone;
}

}  // namespace vqr
