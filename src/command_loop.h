// The spine of an interactive run: the cursor hidden, the help screens and the
// main screen, the port set up, then one key per turn until Esc.
#pragma once

#include "vqr.h"

namespace vqr {

inline constexpr const char* kInvalidCommandText = "Неверная команда, вводите снова.";

void clrkursor(Vqr& vqr);
void setkursor(Vqr& vqr);
// Colours back to light grey on black, the screen cleared, the cursor shown.
// The caller then ends the program with exit status 0.
void exitclr(Vqr& vqr);
// Sets the port up for the controller's line and drops a byte left waiting.
void set_up_port(Vqr& vqr);
// Runs the console from the start-up to the operator's Esc, which has gone
// through exitclr when this returns.
void run_command_loop(Vqr& vqr);

}  // namespace vqr
