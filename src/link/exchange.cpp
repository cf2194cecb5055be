#include "link/exchange.h"

#include "core/report.h"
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

// No reply came: the port's server, where there is one, is asked whether it
// still works (one that does not answer is the port's problem then), or the
// result says that its part is unknown. kNone, or kEsc when Esc ended the
// question.
Routine<ReplyWait> ask_why(Link& link, State& state, ExchangeResult& result) {
  const ServerCheck check = co_await check_port_server(link, state);
  result.server_unknown = check == ServerCheck::kCannotAsk;
  co_return check == ServerCheck::kEsc ? ReplyWait::kEsc : ReplyWait::kNone;
}

}  // namespace

Routine<ExchangeResult> command_exchange(Link& link, State& state, ExchangeView& view, int dl_str) {
  ExchangeResult result;
  // The report of the exchange as far as it has come, for the step told next.
  auto so_far = [&]() -> const Report& {
    result.report = report_of(result, state.ncom, state.maska);
    return result.report;
  };

  result.key = static_cast<unsigned char>(state.s & 0xFF);
  result.command = state.BUFKEY[0];
  view.sending(result.key, so_far());

  // A port server that stopped answering must answer again before a packet
  // goes. It then hands on what it held (an earlier packet, then its
  // replies), which must come and be dropped: they are no answer to this one.
  const Answer doubt = co_await link.ask({.kind = Need::Kind::kServerInDoubt});
  if (doubt.server) {
    const ServerCheck check = co_await check_port_server(link, state);
    if (check == ServerCheck::kEsc) {
      result.outcome = Outcome::kEsc;
      co_return result;
    }
    if (check != ServerCheck::kAnswered && check != ServerCheck::kNoServer) {
      result.sent = link.now();
      result.outcome = Outcome::kSendFailed;  // nothing went
      view.packet_sent(false, so_far());
      co_return result;
    }
    const QuietLine held = co_await wait_for_quiet_line(link);
    result.stale_dropped += held.dropped;
    if (held.dropped > 0) view.stale_bytes_dropped();
  }
  // Whatever came outside a wait is no answer to this packet.
  const int stale = co_await drop_stale_bytes(link);
  result.stale_dropped += stale;
  if (stale > 0) view.stale_bytes_dropped();
  const unsigned status = co_await pered_str(link, state, dl_str);
  result.sent = link.now();
  const bool sent = (status & kTimeout) == 0;
  if (!sent) result.outcome = Outcome::kSendFailed;
  view.packet_sent(sent, so_far());
  if (!sent) co_return result;

  const bool stray = co_await drop_stray_byte(link);
  if (stray) view.stray_byte_dropped();

  ReplyWait end = take_reply(link, state, co_await priem_otw_10(link, state), result.status_reply,
                             result.status_at);
  if (end == ReplyWait::kEsc) result.outcome = Outcome::kEsc;
  if (end == ReplyWait::kNone) result.outcome = Outcome::kNoStatus;
  if (end == ReplyWait::kReply && status_fault(result.status_reply[1])) {
    result.outcome = Outcome::kStatusFault;
  }
  view.status_reply(end, so_far());
  // Esc in the question to the server ends the exchange on the report shown.
  if (end == ReplyWait::kNone) end = co_await ask_why(link, state, result);
  if (end == ReplyWait::kEsc) result.outcome = Outcome::kEsc;
  if (result.outcome != Outcome::kUnderWay) co_return result;

  end = take_reply(link, state, co_await priem_otw_end(link, state), result.information_reply,
                   result.information_at);
  result.outcome = end == ReplyWait::kReply  ? Outcome::kSuccess
                   : end == ReplyWait::kNone ? Outcome::kNoInformation
                                             : Outcome::kEsc;
  view.information_reply(end, so_far());
  if (end == ReplyWait::kNone) end = co_await ask_why(link, state, result);
  if (end == ReplyWait::kEsc) result.outcome = Outcome::kEsc;
  co_return result;
}

}  // namespace vqr
