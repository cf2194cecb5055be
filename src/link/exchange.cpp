#include "link/exchange.h"

#include "link/packet.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {

namespace {

// How a reply wait ended; with the reply, BUFPRI is kept in `reply` and the
// instant in `at`.
ReplyWait take_reply(const Link& link, const State& state, ReplyWait end, Reply& reply,
                     std::optional<TimePoint>& at) {
  if (end != ReplyWait::kReply) return end;
  at = link.now();
  reply = {state.BUFPRI[0], state.BUFPRI[1]};
  return end;
}

}  // namespace

Routine<ExchangeResult> command_exchange(Link& link, State& state, ExchangeView& view,
                                         int dl_str) {
  ExchangeResult result;

  result.key = static_cast<unsigned char>(state.s & 0xFF);
  result.command = state.BUFKEY[0];
  view.sending(result.key, result.command);

  // Whatever came outside a wait is no answer to this packet.
  result.stale_dropped = co_await drop_stale_bytes(link);
  if (result.stale_dropped > 0) view.stale_bytes_dropped();
  const unsigned status = co_await pered_str(link, state, dl_str);
  result.sent = link.now();
  view.packet_sent((status & kTimeout) == 0);
  if (status & kTimeout) {
    result.outcome = Outcome::kSendFailed;
    co_return result;
  }

  const bool stray = co_await drop_stray_byte(link);
  if (stray) view.stray_byte_dropped();

  ReplyWait end = take_reply(link, state, co_await priem_otw_10(link, state), result.status_reply,
                             result.status_at);
  view.status_reply(end, result.status_reply);
  if (end != ReplyWait::kReply) {
    result.outcome = end == ReplyWait::kEsc ? Outcome::kEsc : Outcome::kNoStatus;
    co_return result;
  }
  if (status_fault(result.status_reply[1])) {
    result.outcome = Outcome::kStatusFault;
    co_return result;
  }

  end = take_reply(link, state, co_await priem_otw_end(link, state), result.information_reply,
                   result.information_at);
  view.information_reply(end, result.information_reply);
  if (end != ReplyWait::kReply) {
    result.outcome = end == ReplyWait::kEsc ? Outcome::kEsc : Outcome::kNoInformation;
    co_return result;
  }
  result.outcome = Outcome::kSuccess;
  co_return result;
}

}  // namespace vqr
