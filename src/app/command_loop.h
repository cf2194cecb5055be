// The spine of an interactive run: the cursor hidden, the help screens and the
// main screen, the port set up, then one key per turn until Esc.
#pragma once

#include <string>
#include <vector>

#include "core/services.h"
#include "core/state.h"
#include "core/text_screen.h"
#include "trace/trace.h"

namespace vqr {

void clrkursor(TextScreen& screen);
void setkursor(TextScreen& screen);
// Colours back to light grey on black, the screen cleared, the cursor shown.
// The caller then ends the program with exit status 0.
void exitclr(TextScreen& screen);
// Runs the console on `screen` from the start-up to the operator's Esc, which
// has gone through exitclr when this returns. With a trace, each key, each
// step of the exchanges and each report shown is written to it. Adds to
// `image_problems` why boot images could not be sent ("boot image
// /x/boot.bin: Permission denied"), each once, in the operator's language, as
// they happen: the screen names only the file, so the caller tells these once
// the terminal is given back, also when a signal ended the loop.
void run_command_loop(Services& services, State& state, TextScreen& screen, Trace* trace,
                      std::vector<std::string>& image_problems);

}  // namespace vqr
