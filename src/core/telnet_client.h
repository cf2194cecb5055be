// The client side of a Telnet connection with the COM port option (RFC 854,
// RFC 2217), as a port server such as ser2net speaks it: a pure object fed the
// bytes that came from the server, giving back the data bytes among them and
// the bytes to send to the server. It owns no descriptor and reads no clock.
//
// Facts this rests on:
// - IAC (FF) starts every Telnet command; a data byte FF travels as FF FF, in
//   both directions and inside subnegotiations.
// - The client offers the COM port option (WILL 44) and binary transmission
//   both ways, so that no byte is translated; ser2net offers binary, SGA and
//   the COM port option itself and asks for ECHO, which a client refuses.
// - A COM port command from the client carries a code 1..12; the server
//   answers each with the code plus 100 and the value it now uses, which may
//   differ from the one asked for. It may also send line and modem state
//   notifications (106, 107) of its own accord.
// - NOTIFY-MODEMSTATE (107) carries one byte: DCD (receive line signal
//   detect) in bit 7, RI in bit 6, DSR in bit 5, CTS in bit 4, and below them
//   the bits that tell which changed. The server sends one whenever a line
//   the modem state mask watches changes; the mask starts at 255, every bit,
//   so a client that wants DSR, CTS and DCD need not ask for them. ser2net
//   also sends one to every client as it connects, and on a device that has
//   no modem lines (a pty) that one says nothing is up and nothing changed.
// - Only an option whose state changes is answered, so two ends that both
//   offer an option never loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/line_setting.h"
#include "core/serial_port.h"

namespace vqr {

// A serial line setting in the values of the COM port option.
struct ComSetting {
  std::uint32_t baud = 0;
  unsigned data_bits = 0;
  unsigned parity = 0;     // 1 none, 2 odd, 3 even, 4 mark, 5 space
  unsigned stop_bits = 0;  // 1 one, 2 two, 3 one and a half
  unsigned control = 0;    // 1 no flow control, 2 XON/XOFF, 3 RTS/CTS
  bool operator==(const ComSetting&) const = default;
};

// A line setting in the values of the COM port option, and back; a value
// the option has no code for (1.5 stop bits among them) is unknown.
ComSetting com_setting(const LineSetting& setting);
LineSetting line_setting_of(const ComSetting& setting);
// As people write it: "9600 8O1, no flow control".
std::string setting_text(const ComSetting& setting);

// The longest subnegotiation body a client keeps: no answer of the COM port
// option is this long, nor a signature worth reading. A longer one is an
// overrun.
inline constexpr std::size_t kMaxSubnegotiation = 256;

class TelnetClient {
 public:
  TelnetClient();

  // Bytes that came from the server. Their data bytes are added to what
  // take_data() gives; the answers they call for to what take_output() gives.
  void feed(std::string_view bytes);
  // The data bytes received since the last call.
  std::string take_data();
  // The bytes for the server since the last call: negotiation, commands and
  // data, in the order they were made.
  std::string take_output();

  // Data for the line, with every FF doubled.
  void send_data(std::string_view bytes);
  // Asks the server for `setting`; the answers come in through feed().
  void set_line(const ComSetting& setting);
  // Asks the server to drop the data it holds for the line and has not sent.
  void purge_line_output();
  // Asks the server which baud rate its line uses (SET-BAUDRATE with the
  // value 0, which a server must answer with the rate it uses): a question
  // that only a server that still works answers. False before the server
  // agreed to the COM port option: nothing can be asked then.
  bool ask_baud_rate();
  // Whether every SET-BAUDRATE sent so far (a line setting's, a question's)
  // has been answered: a server answers them in order, so it has taken in
  // all that was sent before the last.
  bool baud_rate_answered() const { return baud_answers_ >= baud_requests_; }

  // The setting the server answered to the last set_line(), once it has
  // answered every part of it.
  std::optional<ComSetting> answered() const;
  // The modem lines of the last NOTIFY-MODEMSTATE, once the server has shown
  // that it reads them: nullopt until a state came with a line up or a
  // change in it. A state of nothing at all before that is what a server
  // says of a device it cannot read (ser2net on a pty), so it tells nothing;
  // after it, all lines down is what it says.
  std::optional<ModemLines> modem_lines() const { return modem_lines_; }
  // The server declined the COM port option: it takes no line setting.
  bool com_port_declined() const { return com_port_declined_; }
  // The server sent a subnegotiation longer than any this client reads: what
  // it holds is bounded, and such a server has lost its connection.
  bool overrun() const { return overrun_; }

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  struct Option {
    bool ours = false;    // we perform it (WILL sent and DO received)
    bool theirs = false;  // the server performs it
    bool asked_ours = false;
    bool asked_theirs = false;
  };

  void take(unsigned char byte);
  // Keeps one byte of a subnegotiation, or notes the overrun.
  void keep_sub(unsigned char byte);
  void negotiate(unsigned char verb, unsigned char option);
  void subnegotiation();
  void command(unsigned char verb, unsigned char option);
  // A COM port command with its value, FF doubled.
  void com_command(unsigned char code, std::string_view value);

  State state_ = State::kData;
  unsigned char verb_ = 0;
  std::string sub_;
  std::string data_;
  std::string output_;
  std::array<Option, 256> options_{};
  bool com_port_declined_ = false;
  bool overrun_ = false;
  std::optional<ModemLines> modem_lines_;

  // A setting asked for before the server agreed to the COM port option.
  std::optional<ComSetting> pending_line_;
  // Which parts of the asked setting the server has answered.
  ComSetting got_;
  unsigned answers_ = 0;
  // SET-BAUDRATE commands sent, and answers to them received.
  std::uint64_t baud_requests_ = 0;
  std::uint64_t baud_answers_ = 0;
};

}  // namespace vqr
