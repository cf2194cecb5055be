#include "command_loop.h"

#include "boot_transfer.h"
#include "console/command_input.h"
#include "console/screens.h"
#include "exchange.h"
#include "fields.h"

namespace vqr {

void clrkursor(Vqr& vqr) { vqr.platform.screen.set_cursor_visible(false); }

void setkursor(Vqr& vqr) { vqr.platform.screen.set_cursor_visible(true); }

void exitclr(Vqr& vqr) {
  TextScreen& screen = vqr.platform.screen;
  screen.textbackground(kBlack);
  screen.textcolor(kLightGrey);
  screen.clear();
  setkursor(vqr);
}

void run_command_loop(Vqr& vqr) {
  SerialPort& port = vqr.platform.port;
  clrkursor(vqr);
  instr(vqr);
  port.bioscom(kComInit, kLineSetting);
  if (port.bioscom(kComStatus, 0) & kDataReady) port.bioscom(kComReceive, 0);  // a stray byte

  for (;;) {
    vqr.platform.screen.gotoxy(kFieldColumn, kCommandRow);
    const int dl_str = wwod_str(vqr);
    if (vqr.c == kKeyEsc) break;
    if (vqr.c == kKeyF1) {
      instr(vqr);
    } else if (vqr.c == kKeyZero) {
      boot_transfer(vqr);
    } else if (dl_str == 0) {
      field_report(vqr, "?", kInvalidCommandText);
    } else if (command_exchange(vqr, dl_str).outcome == Outcome::kEsc) {
      break;
    }
  }
  exitclr(vqr);
}

}  // namespace vqr
