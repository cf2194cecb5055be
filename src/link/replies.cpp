#include "link/replies.h"

#include "link/transport.h"

namespace vqr {

void d55ms(Services& services) {
  Clock& clock = services.clock;
  const unsigned char tik = tick_byte(clock);
  while (tick_byte(clock) == tik) services.waiter.wait_until({}, clock.next_tick());
}

unsigned priem_otw_10(Services& services, State& state) {
  unsigned status = kTimeout;
  state.n55ms = kStatusCycles;
  while (state.n55ms-- != 0) {
    d55ms(services);
    status = priem_bait(services, state);
    const unsigned char bait = status & 0xFF;
    if (state.c == kKeyEsc) return status;
    if (status & kTimeout) continue;
    if (bait != 0xFF && bait != 0x00) continue;  // not a reply: dropped
    if (bait == 0x00) {                          // a lone 00 stands for FF 00
      state.BUFPRI[0] = 0xFF;
      state.BUFPRI[1] = 0x00;
      return status;
    }
    state.BUFPRI[0] = bait;
    status = priem_bait(services, state);
    if (state.c == kKeyEsc) return status;
    if (status & kTimeout) continue;
    state.BUFPRI[1] = status & 0xFF;
    return status;
  }
  // The cycles ran out. When the last one took a byte that was no reply, no
  // reply was stored either: BUFPRI still holds an earlier one.
  return status | kTimeout;
}

unsigned priem_otw_end(Services& services, State& state) {
  Clock& clock = services.clock;
  const TimePoint tim_st = clock.now();
  int tim = 0;
  unsigned status = kTimeout;
  while (tim < kInformationSeconds) {
    const TimePoint tim_tek = clock.now();
    tim = static_cast<int>(std::chrono::floor<std::chrono::seconds>(tim_tek - tim_st).count());
    status = priem_bait(services, state);
    if (state.c == kKeyEsc) return status;
    if (status & kTimeout) continue;
    state.BUFPRI[0] = status & 0xFF;  // whatever the byte: no marker test here
    status = priem_bait(services, state);
    if (state.c == kKeyEsc) return status;
    if (status & kTimeout) continue;
    state.BUFPRI[1] = status & 0xFF;
    return status;
  }
  return status;
}

}  // namespace vqr
