// The command exchange: what waits on the line is dropped, so that a late
// reply cannot pass for this one; a command key's character goes out as a
// packet, then the status reply is awaited and decoded, then the information
// reply. A reply that does not come over a port server that can be asked
// (rfc2217://) asks it whether it still works: one that does not answer is
// the port's problem, and must answer again before the next packet goes.
// Each step is told to a view as it happens (the fields of the main screen
// show it); what came back is returned as a value.
#pragma once

#include "core/exchange_view.h"
#include "core/routine.h"
#include "core/state.h"

namespace vqr {

// Runs one exchange for the dl_str command bytes in BUFKEY; s is the key's
// character, echoed. Reads and writes BUFPER, BUFPRI and c through the link.
// Each step is told with the report as far as it has come, and the result
// keeps the last, its outcome's. On kEsc the report is what the fields showed
// when Esc came; the caller ends the program.
Routine<ExchangeResult> command_exchange(Link& link, State& state, ExchangeView& view,
                                         int dl_str);

}  // namespace vqr
