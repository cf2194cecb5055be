/*
 * Runs one command through its stages: clear the line, send the packet, wait for the status reply,
 * then for the information reply. The view is told of each stage as it ends, and the first stage
 * that fails, or an Esc, ends the exchange with its own outcome. Replies and their times are
 * filled in only for waits that ended in a reply.
 */
#include "exchange.h"

#include "link/packet.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {

namespace {

// How a reply wait ended, from the word it returned and the key it left in c.
ReplyWait wait_end(const Vqr& vqr, unsigned status) {
  // Esc is tested first, so it wins whatever the status word says.
  if (vqr.c == kKeyEsc) return ReplyWait::kEsc;
  return (status & kTimeout) ? ReplyWait::kNone : ReplyWait::kReply;
}

Reply last_reply(const Vqr& vqr) {
  // Both waits are read from BUFPRI, so the status reply is copied out before the second wait
  // starts.
  return {vqr.BUFPRI[0], vqr.BUFPRI[1]};
}

}  // namespace

ExchangeResult command_exchange(Vqr& vqr, ExchangeView& view, int dl_str) {
  Clock& clock = vqr.platform.clock;
  ExchangeResult result;

  view.sending(static_cast<unsigned char>(vqr.s & 0xFF), vqr.BUFKEY[0]);

  // Whatever came outside a wait is no answer to this packet.
  if (drop_stale_bytes(vqr) > 0) view.stale_bytes_dropped();
  unsigned status = pered_str(vqr, dl_str);
  // Taken before the view is told, so that its drawing time does not count; it is set after a
  // failed send too.
  result.sent = clock.now();
  view.packet_sent((status & kTimeout) == 0);
  if (status & kTimeout) {
    result.outcome = Outcome::kSendFailed;
    return result;
  }

  if (drop_stray_byte(vqr)) view.stray_byte_dropped();

  status = priem_otw_10(vqr);
  ReplyWait end = wait_end(vqr, status);
  if (end == ReplyWait::kReply) {
    result.status_at = clock.now();
    result.status_reply = last_reply(vqr);
  }
  view.status_reply(end, result.status_reply);
  if (end == ReplyWait::kEsc) {
    result.outcome = Outcome::kEsc;
    return result;
  }
  if (end == ReplyWait::kNone) {
    result.outcome = Outcome::kNoStatus;
    return result;
  }
  // A fault in the status reply's second byte ends the exchange without waiting for information.
  if (status_fault(result.status_reply[1])) {
    result.outcome = Outcome::kStatusFault;
    return result;
  }

  status = priem_otw_end(vqr);
  end = wait_end(vqr, status);
  if (end == ReplyWait::kReply) {
    result.information_at = clock.now();
    result.information_reply = last_reply(vqr);
  }
  view.information_reply(end, result.information_reply);
  if (end == ReplyWait::kEsc) {
    result.outcome = Outcome::kEsc;
    return result;
  }
  if (end == ReplyWait::kNone) {
    result.outcome = Outcome::kNoInformation;
    return result;
  }
  result.outcome = Outcome::kSuccess;
  return result;
}

}  // namespace vqr
