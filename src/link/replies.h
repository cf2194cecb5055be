// The controller's two replies to a command: the status reply FF BS within ten
// timer-tick cycles, then the information reply FF BI within six seconds. Both
// land in BUFPRI, which keeps its bytes from one exchange to the next.
//
// A cycle of the status wait waits for the next timer tick, then receives for
// the 101 polls of priem_bait; the information wait receives again and again
// until six seconds have passed. A silent line needs no wake-up between the
// cycles or receives: their times follow from the clock, so each wait sleeps
// until a byte or a key comes or its last receive ends, and a byte that comes
// while a cycle waits for its tick is taken at once, counted in the cycle
// that would have taken it at that tick.
#pragma once

#include <chrono>

#include "core/exchange_view.h"
#include "core/routine.h"
#include "core/state.h"

namespace vqr {

inline constexpr int kStatusCycles = 10;
inline constexpr int kInformationSeconds = 6;
// One timer tick: 65536 / 1193180 s.
inline constexpr auto kTickPeriod =
    std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / kTicksPerSecond));

// The instant the next timer tick after `from` begins (about 55 ms on), by
// the clock as `at` read it no later than `from`: d55ms waits for it.
TimePoint d55ms(const Moment& at, TimePoint from);
// Receives the status reply into BUFPRI: kReply when one was stored, kNone
// when none came, kEsc when Esc (in c) ended the wait.
Routine<ReplyWait> priem_otw_10(Link& link, State& state);
// Receives the information reply into BUFPRI, the same way; the six seconds
// are measured on the monotonic clock, so a wait across midnight is six
// seconds too.
Routine<ReplyWait> priem_otw_end(Link& link, State& state);

}  // namespace vqr
