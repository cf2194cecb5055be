/*
 * Splits the server's byte stream into line data and Telnet commands with a state machine, and
 * queues the bytes to send back. Since the state lives in the object, a command may be cut
 * anywhere between two calls of feed(). Outgoing data, negotiation replies and COM port commands
 * all go to the one string output_, so they leave in the order they were made; the caller has to
 * fetch it with take_output(), as nothing is sent from here. The server's answers are gathered in
 * got_ and answers_, which set_line() clears for a new round.
 */
#include "core/telnet_client.h"

#include <utility>

namespace vqr {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;

// COM port commands of the client; the server answers with the code + 100.
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kPurgeData = 12;
constexpr unsigned char kAnswer = 100;
// NOTIFY-MODEMSTATE, from the server, and the lines of its state byte.
constexpr unsigned char kModemStateNotice = 107;
constexpr unsigned kDcd = 0x80;
constexpr unsigned kDsr = 0x20;
constexpr unsigned kCts = 0x10;
// PURGE-DATA: the server's buffer of data still to go out on the line.
constexpr unsigned char kPurgeTransmitBuffer = 2;

// One bit per part of the setting in TelnetClient::answers_.
constexpr unsigned kBaudAnswered = 1;
constexpr unsigned kDataSizeAnswered = 2;
constexpr unsigned kParityAnswered = 4;
constexpr unsigned kStopSizeAnswered = 8;
constexpr unsigned kControlAnswered = 16;
constexpr unsigned kAllAnswered = 31;

bool we_perform(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// The COM port option is missing here because only the client offers it: a server's WILL 44 is
// refused with DONT 44.
bool they_may_perform(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead;
}

char byte(unsigned value) {
  return static_cast<char>(value & 0xFF);
}

// Adds `bytes` to `out` as they travel, data and subnegotiation values
// alike: every FF doubled.
void append_escaped(std::string& out, std::string_view bytes) {
  for (char b : bytes) {
    out += b;
    if (static_cast<unsigned char>(b) == kIac) out += b;
  }
}

}  // namespace

ComSetting com_setting(const LineSetting& setting) {
  return {setting.baud, setting.data_bits, static_cast<unsigned>(setting.parity), setting.stop_bits,
          static_cast<unsigned>(setting.flow_control)};
}

// Codes outside the enums are caught before the cast, so a server's odd value ends as unknown; a
// stop size of 3 becomes 0.
LineSetting line_setting_of(const ComSetting& setting) {
  // The option's codes for parity and flow control are those of the enums.
  return {setting.baud, setting.data_bits,
          setting.parity <= 5 ? static_cast<Parity>(setting.parity) : Parity::kUnknown,
          setting.stop_bits <= 2 ? setting.stop_bits : 0,
          setting.control <= 3 ? static_cast<FlowControl>(setting.control) : FlowControl::kUnknown};
}

std::string setting_text(const ComSetting& s) {
  const LineSetting setting = line_setting_of(s);
  return line_setting_text(setting, s.stop_bits) + ", " + flow_control_text(setting.flow_control);
}

TelnetClient::TelnetClient() {
  for (unsigned char option : {kComPort, kBinary}) {
    output_ += {byte(kIac), byte(kWill), byte(option)};
    // Marking the offer as asked lets negotiate() take the coming DO as its answer and stay quiet,
    // not reply with another WILL.
    options_[option].asked_ours = true;
  }
  output_ += {byte(kIac), byte(kDo), byte(kBinary)};
  options_[kBinary].asked_theirs = true;
}

void TelnetClient::feed(std::string_view bytes) {
  for (char b : bytes) take(static_cast<unsigned char>(b));
}

std::string TelnetClient::take_data() {
  return std::exchange(data_, {});
}

std::string TelnetClient::take_output() {
  return std::exchange(output_, {});
}

void TelnetClient::take(unsigned char b) {
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kCommand;
      } else {
        data_ += byte(b);
      }
      return;
    case State::kCommand:
      state_ = State::kData;
      if (b == kIac) {
        data_ += byte(kIac);
      } else if (b >= kWill) {
        // 255 was handled above, so b is 251 to 254 here, one of the four verbs, and an option
        // byte follows.
        verb_ = b;
        state_ = State::kOption;
      } else if (b == kSb) {
        sub_.clear();
        state_ = State::kSub;
      }
      // Any other command (NOP, GA, a data mark, ...) means nothing here.
      return;
    case State::kOption:
      negotiate(verb_, b);
      state_ = State::kData;
      return;
    case State::kSub:
      if (b == kIac) {
        state_ = State::kSubCommand;
      } else {
        keep_sub(b);
      }
      return;
    case State::kSubCommand:
      if (b == kIac) {
        keep_sub(kIac);
        state_ = State::kSub;
        return;
      }
      // SE ends it; any other command ends it too and then counts as one.
      subnegotiation();
      state_ = State::kData;
      if (b != kSe) {
        state_ = State::kCommand;
        // The byte after IAC is run again as a command, so in IAC SB ... IAC WILL 0 the WILL is
        // not lost. The call goes one level deep, since the kCommand case does not call take().
        take(b);
      }
      return;
  }
}

void TelnetClient::keep_sub(unsigned char b) {
  if (sub_.size() < kMaxSubnegotiation) {
    sub_ += byte(b);
  } else {
    // Bytes past the limit are dropped and the flag stays set; the first 256 are still read as a
    // subnegotiation when it ends.
    overrun_ = true;
  }
}

void TelnetClient::command(unsigned char verb, unsigned char option) {
  output_ += {byte(kIac), byte(verb), byte(option)};
}

void TelnetClient::negotiate(unsigned char verb, unsigned char option) {
  // One record per option, and a byte cannot index past the 256. An accepted option is answered
  // only when its state changes and the change was not our own request: DO 44 after the
  // constructor's WILL sets ours silently, a second DO 44 changes nothing, while a first, unasked
  // DO 3 gets WILL 3.
  Option& o = options_[option];
  switch (verb) {
    case kDo:
      if (!we_perform(option)) {
        command(kWont, option);
        return;
      }
      if (!o.ours && !o.asked_ours) command(kWill, option);
      o.ours = true;
      o.asked_ours = false;
      if (option == kComPort && pending_line_) {
        set_line(*pending_line_);
      }
      return;
    case kDont:
      if (o.ours && !o.asked_ours) command(kWont, option);
      o.ours = false;
      o.asked_ours = false;
      if (option == kComPort) com_port_declined_ = true;
      return;
    case kWill:
      if (!they_may_perform(option)) {
        command(kDont, option);
        return;
      }
      if (!o.theirs && !o.asked_theirs) command(kDo, option);
      o.theirs = true;
      o.asked_theirs = false;
      return;
    case kWont:
      if (o.theirs && !o.asked_theirs) command(kDont, option);
      o.theirs = false;
      o.asked_theirs = false;
      return;
    default:
      return;
  }
}

void TelnetClient::subnegotiation() {
  // Option, code and at least one value byte are required, so value(0) is in range in every case
  // below; the baud rate needs four value bytes and tests for the six itself.
  if (sub_.size() < 3 || static_cast<unsigned char>(sub_[0]) != kComPort) return;
  const auto code = static_cast<unsigned char>(sub_[1]);
  const auto value = [this](std::size_t i) { return static_cast<unsigned char>(sub_[2 + i]); };
  switch (code) {
    case kAnswer + kSetBaudRate:
      if (sub_.size() < 6) return;
      // Highest byte first: 00 00 25 80 gives 0x2580, which is 9600.
      got_.baud = (std::uint32_t{value(0)} << 24) | (std::uint32_t{value(1)} << 16) |
                  (std::uint32_t{value(2)} << 8) | value(3);
      answers_ |= kBaudAnswered;
      // Answers to set_line() and to ask_baud_rate() look the same, so both are counted against
      // baud_requests_.
      ++baud_answers_;
      return;
    case kAnswer + kSetDataSize:
      got_.data_bits = value(0);
      answers_ |= kDataSizeAnswered;
      return;
    case kAnswer + kSetParity:
      got_.parity = value(0);
      answers_ |= kParityAnswered;
      return;
    case kAnswer + kSetStopSize:
      got_.stop_bits = value(0);
      answers_ |= kStopSizeAnswered;
      return;
    case kAnswer + kSetControl:
      // The same command also carries break, DTR and RTS (4..19); only the
      // outbound flow control (1..3) answers what was asked.
      if (value(0) < 1 || value(0) > 3) return;
      got_.control = value(0);
      answers_ |= kControlAnswered;
      return;
    case kModemStateNotice: {
      const unsigned state = value(0);
      if (state == 0 && !modem_lines_) return;  // a device the server cannot read
      modem_lines_ = ModemLines{(state & kDsr) != 0, (state & kCts) != 0, (state & kDcd) != 0};
      return;
    }
    default:
      // Line state notifications, the purge answer, a signature.
      return;
  }
}

void TelnetClient::com_command(unsigned char code, std::string_view value) {
  output_ += {byte(kIac), byte(kSb), byte(kComPort), byte(code)};
  // An undoubled FF in the value would be read as the start of a command: a baud rate of 65280
  // travels as 00 00 FF FF 00.
  append_escaped(output_, value);
  output_ += {byte(kIac), byte(kSe)};
}

void TelnetClient::send_data(std::string_view bytes) {
  append_escaped(output_, bytes);
}

void TelnetClient::set_line(const ComSetting& s) {
  // Forgetting the earlier answers keeps answered() empty until all five parts have been answered
  // anew.
  got_ = {};
  answers_ = 0;
  // COM port commands count only once the server has agreed to the option.
  if (!options_[kComPort].ours) {
    pending_line_ = s;
    return;
  }
  pending_line_.reset();
  com_command(kSetBaudRate,
              std::string{byte(s.baud >> 24), byte(s.baud >> 16), byte(s.baud >> 8), byte(s.baud)});
  // Counted only when the command is really queued; a setting that is held back leaves
  // baud_rate_answered() as it was.
  ++baud_requests_;
  com_command(kSetDataSize, std::string(1, byte(s.data_bits)));
  com_command(kSetParity, std::string(1, byte(s.parity)));
  com_command(kSetStopSize, std::string(1, byte(s.stop_bits)));
  com_command(kSetControl, std::string(1, byte(s.control)));
}

void TelnetClient::purge_line_output() {
  if (!options_[kComPort].ours) return;
  com_command(kPurgeData, std::string(1, byte(kPurgeTransmitBuffer)));
}

bool TelnetClient::ask_baud_rate() {
  if (!options_[kComPort].ours) return false;
  // answers_ is left alone, so a setting already answered in full stays readable while the
  // question is open.
  com_command(kSetBaudRate, std::string(4, '\0'));
  ++baud_requests_;
  return true;
}

std::optional<ComSetting> TelnetClient::answered() const {
  if (answers_ != kAllAnswered) return std::nullopt;
  return got_;
}

}  // namespace vqr
