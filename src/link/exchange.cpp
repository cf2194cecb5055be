#include "link/exchange.h"

#include "link/packet.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {

namespace {

// How a reply wait ended; with the reply, BUFPRI is kept in `reply` and the
// instant in `at`.
ReplyWait take_reply(Services& services, const State& state, ReplyWait end, Reply& reply,
                     std::optional<TimePoint>& at) {
  if (end != ReplyWait::kReply) return end;
  at = services.clock.now();
  reply = {state.BUFPRI[0], state.BUFPRI[1]};
  return end;
}

}  // namespace

ExchangeResult command_exchange(Services& services, State& state, ExchangeView& view, int dl_str) {
  Clock& clock = services.clock;
  ExchangeResult result;

  result.key = static_cast<unsigned char>(state.s & 0xFF);
  result.command = state.BUFKEY[0];
  view.sending(result.key, result.command);

  // Whatever came outside a wait is no answer to this packet.
  result.stale_dropped = drop_stale_bytes(services);
  if (result.stale_dropped > 0) view.stale_bytes_dropped();
  const unsigned status = pered_str(services, state, dl_str);
  result.sent = clock.now();
  view.packet_sent((status & kTimeout) == 0);
  if (status & kTimeout) {
    result.outcome = Outcome::kSendFailed;
    return result;
  }

  if (drop_stray_byte(services)) view.stray_byte_dropped();

  ReplyWait end = take_reply(services, state, priem_otw_10(services, state), result.status_reply,
                             result.status_at);
  view.status_reply(end, result.status_reply);
  if (end != ReplyWait::kReply) {
    result.outcome = end == ReplyWait::kEsc ? Outcome::kEsc : Outcome::kNoStatus;
    return result;
  }
  if (status_fault(result.status_reply[1])) {
    result.outcome = Outcome::kStatusFault;
    return result;
  }

  end = take_reply(services, state, priem_otw_end(services, state), result.information_reply,
                   result.information_at);
  view.information_reply(end, result.information_reply);
  if (end != ReplyWait::kReply) {
    result.outcome = end == ReplyWait::kEsc ? Outcome::kEsc : Outcome::kNoInformation;
    return result;
  }
  result.outcome = Outcome::kSuccess;
  return result;
}

}  // namespace vqr
