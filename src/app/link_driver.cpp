/*
 * Carries out what a waiting routine asks for: meet() reads the link's one need, does it on the
 * port, the keyboard, the waiter or the clock, and gives the link its answer. Only the members
 * that belong to the need are filled, the rest keep their defaults, and the time is added to each
 * answer. LinkDriver::run repeats this until the routine is done.
 */
#include "app/link_driver.h"

namespace vqr {

Moment LinkDriver::moment() {
  Clock& clock = services_.clock;
  Moment at{clock.now(), clock.biostime(), clock.next_tick(), clock.next_second()};
  clock.gettime(at.of_day);
  return at;
}

void LinkDriver::meet(Link& link) {
  SerialPort& port = services_.port;
  const Need& need = link.need();
  Answer answer;
  switch (need.kind) {
    case Need::Kind::kLineStatus:
      answer.word = port.bioscom(kComStatus, 0);
      break;
    case Need::Kind::kReceive:
      answer.word = port.bioscom(kComReceive, 0);
      break;
    case Need::Kind::kSend:
      answer.word = port.bioscom(kComSend, need.byte);
      break;
    case Need::Kind::kInit:
      answer.word = port.bioscom(kComInit, need.byte);
      break;
    case Need::Kind::kTakeKey:
      // bioskey(1) asks whether a key is there before bioskey(0) takes it, so that this need does
      // not block; without a key the answer keeps its default.
      if (services_.keyboard.bioskey(1) != 0) answer.key = services_.keyboard.bioskey(0);
      break;
    case Need::Kind::kUnsent:
      answer.count = port.unsent();
      break;
    case Need::Kind::kDiscard:
      answer.count = port.discard_unsent();
      break;
    case Need::Kind::kByteTime:
      answer.byte_time = port.byte_time();
      break;
    case Need::Kind::kModemLines:
      answer.lines = port.modem_lines();
      break;
    case Need::Kind::kReopen:
      port.set_reopen(need.allowed);
      break;
    case Need::Kind::kPresence:
      port.check_presence();
      // Read after the check, so the answer gives the state the check left.
      answer.port = vqr::port_state(port);
      break;
    case Need::Kind::kAskServer:
      answer.asked = port.ask_server();
      break;
    case Need::Kind::kServerAnswered:
      answer.server = port.server_answered();
      answer.port.problem = port.problem();
      break;
    case Need::Kind::kServerSilent:
      port.server_silent();
      break;
    case Need::Kind::kServerInDoubt:
      answer.server = port.server_in_doubt();
      break;
    case Need::Kind::kClock:
      answer.clock = moment();
      break;
    case Need::Kind::kWait:
      services_.waiter.wait_until(need.events, need.until);
      break;
  }
  // Read last, so that the time a wait took is already in it when the routine goes on.
  answer.now = services_.clock.now();
  link.answer(answer);
}

}  // namespace vqr
