// The controller's two replies to a command: the status reply FF BS within ten
// timer-tick cycles, then the information reply FF BI within six seconds. Both
// land in BUFPRI, which keeps its bytes from one exchange to the next.
#pragma once

#include "core/exchange_view.h"
#include "core/services.h"
#include "core/state.h"

namespace vqr {

inline constexpr int kStatusCycles = 10;
inline constexpr int kInformationSeconds = 6;

// Waits for the next timer tick (about 55 ms).
void d55ms(Services& services);
// Receives the status reply into BUFPRI: kReply when one was stored, kNone
// when none came, kEsc when Esc (in c) ended the wait.
ReplyWait priem_otw_10(Services& services, State& state);
// Receives the information reply into BUFPRI, the same way; the six seconds
// are measured on the monotonic clock, so a wait across midnight is six
// seconds too.
ReplyWait priem_otw_end(Services& services, State& state);

}  // namespace vqr
