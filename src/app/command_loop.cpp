/*
 * Runs the operator's console as a loop of turns: take a key, carry out what it asks, redraw the
 * port line and note the report. The key input and the exchanges are routines that LinkDriver runs
 * to their end, and what the exchanges show goes to the view that WithTrace makes over the fields.
 * State carries the key just taken from the key input to the branches of the turn, so it must be
 * read before the next turn replaces it.
 */
#include "app/command_loop.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/boot.h"
#include "app/link_driver.h"
#include "console/command_input.h"
#include "console/fields.h"
#include "console/port_line.h"
#include "console/screens.h"
#include "core/escaped.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "core/report.h"
#include "link/exchange.h"
#include "link/transport.h"
#include "trace/trace_view.h"

namespace vqr {

namespace {

// How the trace names the key a turn took.
std::string key_name(int c, int s, int dl_str) {
  // A positive dl_str is tested before the key codes, so the command's own character names the key
  // whatever c holds.
  if (dl_str > 0) return std::string(1, static_cast<char>(s));
  if (c == kKeyEsc) return "Esc";
  if (c == kKeyF1) return "F1";
  if (c == kKeyZero) return "0";
  char text[64];
  // The mask keeps the number to two digits: an s of -1 prints as FF.
  std::snprintf(text, sizeof text, "other (character %02X): no command", s & 0xFF);
  return text;
}

}  // namespace

void clrkursor(TextScreen& screen) {
  screen.set_cursor_visible(false);
}

void setkursor(TextScreen& screen) {
  screen.set_cursor_visible(true);
}

void exitclr(TextScreen& screen) {
  screen.textbackground(kBlack);
  screen.textcolor(kLightGrey);
  screen.clear();
  setkursor(screen);
}

void run_command_loop(Services& services, State& state, TextScreen& screen, Trace* trace,
                      std::vector<std::string>& image_problems) {
  Fields fields(screen, services, state);
  WithTrace traced(fields, trace);
  ExchangeView& view = traced.view();
  clrkursor(screen);
  instr(services, state, fields);
  LinkDriver driver(services);
  Link start = driver.link();
  // The run stands left of the &&, so the port is set up with or without a trace.
  if (driver.run(start, set_up_port(start)) && trace) trace->group("stray byte at start, dropped");
  show_port_line(screen, driver.port_state(), state);

  for (;;) {
    screen.gotoxy(kFieldColumn, kCommandRow);
    // A new link each turn starts its routine from the clock as it reads now, not from an earlier
    // turn's time.
    Link keys = driver.link();
    const int dl_str = driver.run(keys, wwod_str(keys, state, screen));
    if (trace) trace->note("key " + key_name(state.c, state.s, dl_str));
    if (state.c == kKeyEsc) break;
    if (state.c == kKeyF1) {
      instr(services, state, fields);  // no report: the fields start afresh
      show_port_line(screen, driver.port_state(), state);
      continue;
    }
    if (state.c == kKeyZero) {
      BootResult boot;
      boot_transfer(driver, state, view, boot);
      const std::string problem = boot_problem_text(boot, Wording::kOperator);
      const std::string told =
          formatted(_("boot image %s: %s"), escaped(boot.image).c_str(), problem.c_str());
      // The whole text is compared, so the same image failing for a second reason adds a second
      // entry.
      if (!problem.empty() &&
          std::find(image_problems.begin(), image_problems.end(), told) == image_problems.end()) {
        image_problems.push_back(told);
      }
    } else if (dl_str == 0) {
      // Esc, F1 and 0 have been dealt with above, so a dl_str of 0 here is a key that is no
      // command.
      view.report(invalid_command_report());
    } else if (Link link = driver.link();
               driver.run(link, command_exchange(link, state, view, dl_str)).outcome ==
               Outcome::kEsc) {
      if (trace) trace->note("Esc during the reply wait");
      break;
    }
    show_port_line(screen, driver.port_state(), state);
    if (trace) trace->note("report: " + fields.summary());
  }
  // Both ways out by Esc come here; a Terminated thrown out of driver.run does not, and leaves the
  // screen to the caller.
  exitclr(screen);
}

}  // namespace vqr
