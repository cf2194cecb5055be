// Single bytes over the serial line, with the keyboard serviced while the line
// is waited on, so that the operator's Esc ends any wait.
//
// A receive polls the line 101 times. On a PC the polls followed each other
// without pause; here poll n is due kPollSlice x n after the first, so that
// the 101 polls span kReceiveBudget, which must hold a reply's second byte
// arriving up to 50 ms after its first: USB serial adapters hold received
// bytes for up to 16 ms and may split a reply anywhere. Between polls the
// receive sleeps until a byte or a key arrives or its last poll is due, and
// counts the polls that fell due meanwhile as done: a silent line costs two
// polls and one wake-up, not 101.
//
// Each routine here is a pure machine (core/routine.h): it asks its driver for
// the line's status, a byte handed over or taken, a key or a wait, and is fed
// what came of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "core/key_codes.h"
#include "core/routine.h"
#include "core/state.h"

namespace vqr {

inline constexpr int kReceivePolls = 101;
inline constexpr std::chrono::microseconds kPollSlice{800};
inline constexpr Duration kReceiveBudget = kPollSlice * (kReceivePolls - 1);  // 80 ms

// The polls of a receive that have fallen due `elapsed` after its first, the
// first not counted: 0 up to kReceivePolls - 1.
constexpr int polls_due(SteadyClock::duration elapsed) {
  return static_cast<int>(std::min<SteadyClock::rep>(kReceivePolls - 1, elapsed / kPollSlice));
}

// How long a send waits for the transmitter before it looks at the line again.
inline constexpr std::chrono::milliseconds kTransmitterPoll{20};
// A byte is handed to the port only while fewer than this many of the bytes
// before it are still on their way to the line, so that what the program
// counts as sent is what went out. 32 bytes are 37 ms of line time at 9600
// 8O1: with the 50 ms in which the keyboard tells a lone Esc from a key's
// sequence, an Esc stops a stream within 100 ms of line time even where the
// queue cannot be discarded (a pty passes on at once what it took). The
// sender sleeps until a quarter is left and then refills it, so the line
// never runs dry while it sleeps.
inline constexpr std::size_t kSendAhead = 32;
// A line that carries none of what it holds for this long is stuck (flow
// control held, a device that takes nothing): the send fails instead of
// waiting for ever.
inline constexpr std::chrono::seconds kLineStall{2};

// What became of a byte handed to peredcom.
struct SendResult {
  bool stopped = false;    // Esc stopped the send before the byte went out
  unsigned word = 0;       // otherwise the send's word
  bool esc_after = false;  // the byte went out, and the key taken just after it was Esc
  // The byte was not sent for a fault: kTimeout is set in the word.
  bool failed() const { return !stopped && (word & kTimeout) != 0; }
};

// What a receive got: a byte, nothing within its polls, or the operator's Esc.
enum class Got { kByte, kNothing, kEsc };
struct Received {
  Got got = Got::kNothing;
  unsigned char byte = 0;    // with kByte
  unsigned line_errors = 0;  // with kByte: the line error bits of the status read before it
  bool operator==(const Received&) const = default;
};

// Takes one waiting key, if any, into c; true when c holds Esc.
Routine<bool> obsl_key(Link& link, State& state);
// Sends one byte once the transmitter can take it and the line has carried
// all but kSendAhead of the bytes before it. Stopped when Esc (in c) stopped
// the send before the byte went out; failed when the byte was not sent (also
// when the line carried nothing for kLineStall).
Routine<SendResult> peredcom(Link& link, State& state, unsigned char bait);
// Receives one byte within the 101 polls, Esc (in c) ending the wait. A byte
// comes with the line error bits of the status read before it (the ports here
// report none: a Linux tty does not tell them for a byte, and the program does
// not look at them); a byte taken together with Esc is dropped.
Routine<Received> priem_bait(Link& link, State& state);
// The same for a receive whose polls begin at `from` (a timer tick still to
// come: a byte or a key that comes before it is taken at once) and that goes
// on polling until `quiet_until`, later than its own last poll, as the
// receives after it would while nothing comes.
Routine<Received> priem_bait(Link& link, State& state, TimePoint from, TimePoint quiet_until);
// Drops one byte left waiting on the line, if any, without waiting; true when
// one was dropped. At most one byte goes, however many wait.
Routine<bool> drop_stray_byte(Link& link);
// Drops every byte already waiting on the line, without waiting for more, so
// that a reply that came too late (or a banner, or noise) is not taken for the
// answer to the next packet; the number dropped. A line that keeps delivering
// is left after kStaleLimit bytes, so that noise cannot hold the program.
inline constexpr int kStaleLimit = 4096;
Routine<int> drop_stale_bytes(Link& link);
// An unattended run sends its next packet only once the line has been quiet
// for kQuietGap: the replies carry no sequence number, so a reply that comes
// after its wait ended (a controller that answers late, a line that delivers
// a reply twice) would be taken for the answer to the next packet, and that
// command's own replies, left over in turn, for the one after, to the end of
// the run. The gap is longer than the pause between the controller's two
// replies, so that a command spoiled by a stray reply passes none of its own
// on. A line that is never quiet (noise, a flood) holds the packet back for
// kQuietLimit or kStaleLimit bytes at most, whichever comes first (a 9600 baud
// line carries 2618 bytes in kQuietLimit; a port on a network or a pty can
// bring far more, which the trace would keep); it then goes out all the same.
inline constexpr std::chrono::milliseconds kQuietGap{400};
inline constexpr std::chrono::seconds kQuietLimit{3};
struct QuietLine {
  int dropped = 0;     // bytes that came meanwhile, dropped
  bool quiet = false;  // false: kQuietLimit or kStaleLimit ran out first
};
// Drops what comes until the line has been quiet for kQuietGap, for
// kQuietLimit or kStaleLimit bytes at most; sleeps in the waiter meanwhile.
Routine<QuietLine> wait_for_quiet_line(Link& link);
// A reply that does not come may be the port server's fault rather than the
// controller's. A server that can be asked (SerialPort::ask_server) is given
// kServerAnswerWait to answer: ser2net answers at once, and a server that
// takes this long has stopped (a stopped process, a hung machine), which
// makes it the port's problem.
inline constexpr std::chrono::seconds kServerAnswerWait{2};
enum class ServerCheck {
  kNoServer,   // no port server to ask, or no connection up (the port's problem tells)
  kCannotAsk,  // a port server that cannot be asked (socket://): its part is unknown
  kAnswered,   // it answered: it works
  kSilent,     // it did not answer in time, or its connection was lost meanwhile
  kEsc,        // the operator pressed Esc
};
// Asks the port's server whether it still works and waits for its answer,
// kServerAnswerWait at most, Esc (in c) ending the wait; a server that does
// not answer is told silent to the port, whose problem then says so.
Routine<ServerCheck> check_port_server(Link& link, State& state);
// Sets the port up for the controller's line (kLineSetting) and drops a byte
// left waiting; true when one was dropped.
Routine<bool> set_up_port(Link& link);

}  // namespace vqr
