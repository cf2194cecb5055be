// The serial port service: one entry, bioscom(function, byte), on the port that
// the program chose at start. It returns the 16-bit words of the PC serial
// service: the line status in the high byte, a received byte in the low byte.
#pragma once

#include <cstddef>
#include <optional>

#include "core/clock.h"
#include "core/port_problem.h"

namespace vqr {

// Functions of bioscom.
inline constexpr int kComInit = 0;
inline constexpr int kComSend = 1;
inline constexpr int kComReceive = 2;
inline constexpr int kComStatus = 3;

// Bits of the words bioscom returns.
inline constexpr unsigned kDataReady = 0x0100;
inline constexpr unsigned kOverrun = 0x0200;
inline constexpr unsigned kParityError = 0x0400;
inline constexpr unsigned kFramingError = 0x0800;
inline constexpr unsigned kBreak = 0x1000;
inline constexpr unsigned kLineErrors = 0x1E00;
inline constexpr unsigned kTransmitterEmpty = 0x2000;
inline constexpr unsigned kTimeout = 0x8000;

// The init byte of the line setting the program uses: 9600 baud, odd parity, 1 stop
// bit, 8 data bits (core/line_setting.h decodes it).
inline constexpr unsigned char kLineSetting = 0xEB;

// The modem lines that the controller's side of the cable drives, as the
// port reports them (TIOCMGET on a UART or a USB adapter, NOTIFY-MODEMSTATE
// from an RFC 2217 port server).
struct ModemLines {
  bool dsr = false;
  bool cts = false;
  bool dcd = false;
  bool operator==(const ModemLines&) const = default;
};

// What the port line shows of a port: what keeps it from being used, and the
// modem lines of one that works and reports them.
struct PortState {
  PortProblem problem;
  std::optional<ModemLines> lines;
};

// What a port can learn of a port server between it and the line.
enum class ServerAsk {
  kNoServer,   // nobody to ask: a local line, or no connection up (problem() tells)
  kCannotAsk,  // a server that carries the bytes alone (socket://): its part is unknown
  kAsked,      // asked: its answer comes in with the status reads
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // kComInit sets the line up from the init byte; kComSend sends the byte and
  // sets kTimeout when it was not sent; kComReceive takes one received byte
  // (kTimeout when there is none); kComStatus reads the line status without
  // waiting.
  virtual unsigned bioscom(int cmd, unsigned char byte) = 0;

  // A Linux port takes bytes long before they reach the line: its output
  // queue (and a USB adapter's or a network server's buffers) hold
  // kilobytes. What the program counts as sent is what has gone out on the
  // line, so the port tells how much of what it took is still on its way.

  // How many of the bytes that kComSend took have not yet gone out on the
  // line: the device's own queue where it reports one, and at least what the
  // line's rate cannot have carried yet.
  virtual std::size_t unsent() = 0;
  // Drops the bytes taken that have not gone out, wherever they are queued,
  // and returns how many of them it dropped: what a queue the port reads
  // really held, never the line's estimate where a byte may already have
  // reached the peer (a pty); a port that cannot tell gives its estimate.
  virtual std::size_t discard_unsent() = 0;
  // Whether a port that was lost may open again (a device plugged back under
  // its path, a new connection) at its next use. Not inside one stream of
  // bytes (a boot transfer): the bytes before the loss went to a device or a
  // connection that is gone, so the rest would reach the controller with a
  // hole in it. A port lost while this is off reads kTimeout in its status,
  // and counts as not yet out what it held when it was lost.
  virtual void set_reopen(bool allowed) = 0;
  // How long one byte takes on the line at the current line setting; zero
  // when the port knows no line rate.
  virtual Duration byte_time() const = 0;
  // What keeps the port from being used now; kind kNone while it works.
  virtual PortProblem problem() const { return {}; }
  // Looks, without touching the line, whether the port was lost or its lost
  // device has come back while the program waits for a key (a wait for
  // WakeOn::line_state ended): a hang-up or a closed connection closes it, a
  // device back at its path clears problem(), to be opened by the next send;
  // a port server's news of the modem lines is taken in.
  virtual void check_presence() {}
  // The modem lines as the device reports them now, or as a port server last
  // told them; nullopt where none are reported (a pty, socket://, a server
  // that has not told them, a closed port). With CLOCAL the program never
  // waits for them; they only tell what the other side of the cable shows.
  virtual std::optional<ModemLines> modem_lines() const { return std::nullopt; }

  // A reply that does not come may be the port server's fault: an
  // rfc2217:// server must answer every COM port request, so the port can
  // ask it whether it still works. ask_server() sends the question; its
  // answer comes in with the status reads, and server_answered() is true
  // once every question asked has been answered (the server has then taken
  // in all that was sent before). server_silent() says that no answer came
  // within the wait: the port's problem is kServerSilent from then on, until
  // the server answers. server_in_doubt() stays true after it until a
  // question asked has been answered (server_answered() true), even where
  // the server's own answers cleared the problem before: what it held
  // meanwhile may still be on its way.
  virtual ServerAsk ask_server() { return ServerAsk::kNoServer; }
  virtual bool server_answered() { return true; }
  virtual void server_silent() {}
  virtual bool server_in_doubt() const { return false; }
};

// The port's state now: its problem, and the modem lines while it works.
inline PortState port_state(const SerialPort& port) {
  PortState state{port.problem(), std::nullopt};
  if (state.problem.ok()) state.lines = port.modem_lines();
  return state;
}

}  // namespace vqr
