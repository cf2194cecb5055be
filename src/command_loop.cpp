/*
 * Drives the interactive console: it prepares the screen and port, then takes one key per turn and
 * sends it to the help screens, the boot transfer, a command exchange or the invalid command
 * report. Each turn that ends in a report redraws the port line and, with a trace, notes the
 * fields. Esc, at the prompt or during a reply wait, leaves through exitclr.
 */
#include "command_loop.h"

#include <cstdio>
#include <string>

#include "boot_transfer.h"
#include "console/command_input.h"
#include "console/port_line.h"
#include "console/screens.h"
#include "exchange.h"
#include "fields.h"
#include "link/transport.h"
#include "trace.h"

namespace vqr {

namespace {

// How the trace names the key a turn took.
std::string key_name(int c, int s, int dl_str) {
  // The command key test comes first, since only then is s the character to name. Otherwise c
  // decides, and a key such as 'z' is noted as character 7A.
  if (dl_str > 0) return std::string(1, static_cast<char>(s));
  if (c == kKeyEsc) return "Esc";
  if (c == kKeyF1) return "F1";
  if (c == kKeyZero) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "other (character %02X): no command", s & 0xFF);
  return text;
}

}  // namespace

void clrkursor(Vqr& vqr) {
  vqr.platform.screen.set_cursor_visible(false);
}

void setkursor(Vqr& vqr) {
  vqr.platform.screen.set_cursor_visible(true);
}

void exitclr(Vqr& vqr) {
  TextScreen& screen = vqr.platform.screen;
  screen.textbackground(kBlack);
  screen.textcolor(kLightGrey);
  screen.clear();
  setkursor(vqr);
}

void set_up_port(Vqr& vqr) {
  vqr.platform.port.bioscom(kComInit, kLineSetting);
  // The drop stands first in the condition so that it happens without a trace too.
  if (drop_stray_byte(vqr) && vqr.trace) vqr.trace->group("stray byte at start, dropped");
}

void run_command_loop(Vqr& vqr) {
  clrkursor(vqr);
  instr(vqr);
  set_up_port(vqr);
  show_port_line(vqr);

  for (;;) {
    vqr.platform.screen.gotoxy(kFieldColumn, kCommandRow);
    const int dl_str = wwod_str(vqr);
    if (vqr.trace) vqr.trace->note("key " + key_name(vqr.c, vqr.s, dl_str));
    if (vqr.c == kKeyEsc) break;
    if (vqr.c == kKeyF1) {
      instr(vqr);  // no report: the fields start afresh
      show_port_line(vqr);
      continue;
    }
    // Tested before dl_str, which is 0 for this key as well; the other way round, 0 would be
    // reported as an invalid command.
    if (vqr.c == kKeyZero) {
      boot_transfer(vqr);
    } else if (dl_str == 0) {
      field_report(vqr, "?", kInvalidCommandText);
    } else if (command_exchange(vqr, dl_str).outcome == Outcome::kEsc) {
      if (vqr.trace) vqr.trace->note("Esc during the reply wait");
      break;
    }
    show_port_line(vqr);
    if (vqr.trace) vqr.trace->note("report: " + fields_summary(vqr.platform.screen));
  }
  exitclr(vqr);
}

}  // namespace vqr
