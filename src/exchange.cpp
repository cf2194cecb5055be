#include "exchange.h"

#include <cstdio>

#include "fields.h"
#include "link/packet.h"
#include "link/replies.h"
#include "link/transport.h"
#include "trace.h"

namespace vqr {

namespace {

// The two bytes as two upper-case hexadecimal digits and a space each.
void show_reply(Vqr& vqr, int row) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X ", vqr.BUFPRI[0], vqr.BUFPRI[1]);
  write_field(vqr, row, text);
}

// Bit i of BI on its row: 1 in light green, 0 in light red; light cyan after.
void show_bits(Vqr& vqr) {
  TextScreen& screen = vqr.platform.screen;
  for (int i = 0; i < 8; ++i) {
    const bool set = ((vqr.maska << i) & vqr.BUFPRI[1]) != 0;
    screen.textcolor(set ? kLightGreen : kLightRed);
    mark_bit(vqr, i, set ? "1" : "0");
    screen.textcolor(kLightCyan);
  }
}

}  // namespace

const char* status_fault_text(unsigned char bs) {
  switch (bs & 0xC0) {
    case 0xC0:
      return kBothFaultsText;
    case 0x80:
      return kPacketFaultText;
    case 0x40:
      return kRamFaultText;
    default:
      return nullptr;
  }
}

ExchangeResult command_exchange(Vqr& vqr, int dl_str) {
  TextScreen& screen = vqr.platform.screen;
  Clock& clock = vqr.platform.clock;
  ExchangeResult result;

  screen.gotoxy(kFieldColumn, kCommandRow);
  screen.fputc(vqr.s & 0xFF);
  write_field(vqr, kStatusRow, "");
  write_field(vqr, kInformationRow, "");
  char announce[64];
  std::snprintf(announce, sizeof announce, "Передана команда:%c", vqr.BUFKEY[0]);
  write_field(vqr, kHelpRow, announce);

  // Whatever came outside a wait is no answer to this packet.
  if (drop_stale_bytes(vqr) > 0 && vqr.trace) vqr.trace->group("stale bytes, dropped");
  unsigned status = pered_str(vqr, dl_str);
  result.sent = clock.now();
  if (vqr.trace) vqr.trace->group("packet");
  if (status & kTimeout) {
    write_field(vqr, kHelpRow, cable_text(vqr));
    result.outcome = Outcome::kSendFailed;
    return result;
  }

  if (drop_stray_byte(vqr) && vqr.trace) vqr.trace->group("stray byte, dropped");

  status = priem_otw_10(vqr);
  if (vqr.trace) vqr.trace->group("status reply");
  if (vqr.c == kKeyEsc) {
    result.outcome = Outcome::kEsc;
    return result;
  }
  if (status & kTimeout) {
    write_field(vqr, kStatusRow, kNoAnswerText);
    write_field(vqr, kHelpRow, kRepeatText);
    result.outcome = Outcome::kNoStatus;
    return result;
  }
  result.status_at = clock.now();
  result.status_reply[0] = vqr.BUFPRI[0];
  result.status_reply[1] = vqr.BUFPRI[1];
  show_reply(vqr, kStatusRow);
  if (const char* fault = status_fault_text(vqr.BUFPRI[1])) {
    write_field(vqr, kHelpRow, fault);
    result.outcome = Outcome::kStatusFault;
    return result;
  }

  status = priem_otw_end(vqr);
  if (vqr.trace) vqr.trace->group("information reply");
  if (vqr.c == kKeyEsc) {
    result.outcome = Outcome::kEsc;
    return result;
  }
  if (status & kTimeout) {
    write_field(vqr, kInformationRow, kNoInformationText);
    write_field(vqr, kHelpRow, kRepeatText);
    mark_no_bits(vqr);
    result.outcome = Outcome::kNoInformation;
    return result;
  }
  result.information_at = clock.now();
  result.information_reply[0] = vqr.BUFPRI[0];
  result.information_reply[1] = vqr.BUFPRI[1];
  show_reply(vqr, kInformationRow);
  show_bits(vqr);
  result.outcome = Outcome::kSuccess;
  return result;
}

}  // namespace vqr
