// The Telnet client fed what a port server sends, whole and in pieces cut
// anywhere. The input is either that byte stream as it is, or a script of
// what a server says (data bytes, option negotiation, other commands,
// subnegotiations of any length) that is encoded here as a server would
// send it, so that the data in it is known.
//
// Properties:
// - Split anywhere: the data bytes, the bytes for the server (answers, and a
//   line setting asked before the server agreed to the COM port option) and
//   the modem lines last told are the same whether the stream comes whole or
//   in pieces, with the client emptied after each piece, as the network port
//   does.
// - What it holds stays bounded: after each piece it gives no more data than
//   the piece carried, and no more for the server than one answer per
//   command and one line setting; a subnegotiation longer than
//   kMaxSubnegotiation is an overrun, told, and a shorter one never is.
// - No Telnet command byte ever reaches the data: of a scripted stream the
//   data is exactly the data bytes of the script.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/telnet_client.h"
#include "fuzz_check.h"

namespace vqr {
namespace {

using fuzz::check;

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kComPort = 44;
// The most one line setting (five COM port commands) can take for the server.
constexpr std::size_t kLineSettingBytes = 5 * 12;

struct Run {
  std::string data;
  std::string output;
  bool overrun = false;
  std::optional<ModemLines> modem_lines;
};

// The client fed `pieces` one after another, emptied after each, with a line
// setting asked first (it goes once the server agrees to the option).
Run feed(const std::vector<std::string>& pieces) {
  TelnetClient client;
  client.set_line(com_setting(line_setting_of(0xEB)));
  Run run;
  run.output = client.take_output();
  for (const std::string& piece : pieces) {
    client.feed(piece);
    const std::string data = client.take_data();
    const std::string output = client.take_output();
    check(data.size() <= piece.size(), "more data than the piece carried");
    check(output.size() <= piece.size() + kLineSettingBytes, "more to send than the piece asked");
    run.data += data;
    run.output += output;
  }
  run.overrun = client.overrun();
  run.modem_lines = client.modem_lines();
  return run;
}

// Bytes as a server sends them inside data or a subnegotiation: FF doubled.
void escaped(std::string& out, unsigned char b) {
  out += static_cast<char>(b);
  if (b == kIac) out += static_cast<char>(b);
}

struct Script {
  std::string stream;
  std::string data;
  bool overrun = false;
};

// A server's stream made from the input: what it says and the data in it.
Script scripted(FuzzedDataProvider& input) {
  Script script;
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {  // a data byte
        const auto b = input.ConsumeIntegral<unsigned char>();
        escaped(script.stream, b);
        script.data += static_cast<char>(b);
        break;
      }
      case 1: {  // WILL, WONT, DO or DONT an option
        script.stream += static_cast<char>(kIac);
        script.stream += static_cast<char>(input.ConsumeIntegralInRange<unsigned char>(251, 254));
        script.stream += static_cast<char>(
            input.ConsumeBool() ? kComPort : input.ConsumeIntegral<unsigned char>());
        break;
      }
      case 2: {  // a command of its own: SE, NOP, a data mark, ..., GA
        script.stream += static_cast<char>(kIac);
        script.stream += static_cast<char>(input.ConsumeIntegralInRange<unsigned char>(240, 249));
        break;
      }
      default: {  // a subnegotiation, sometimes longer than the client keeps
        const std::size_t length = input.ConsumeBool()
                                       ? input.ConsumeIntegralInRange<std::size_t>(0, 8)
                                       : input.ConsumeIntegralInRange<std::size_t>(
                                             kMaxSubnegotiation - 2, kMaxSubnegotiation + 2);
        const unsigned char fill = input.ConsumeIntegral<unsigned char>();
        script.stream += static_cast<char>(kIac);
        script.stream += static_cast<char>(kSb);
        for (std::size_t i = 0; i < length; ++i) escaped(script.stream, i == 0 ? kComPort : fill);
        script.stream += static_cast<char>(kIac);
        script.stream += static_cast<char>(kSe);
        script.overrun = script.overrun || length > kMaxSubnegotiation;
        break;
      }
    }
  }
  return script;
}

// `stream` cut into pieces of 1 to 64 bytes, as `seed` picks them.
std::vector<std::string> cut(const std::string& stream, std::uint32_t seed) {
  std::minstd_rand random(seed);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < stream.size(); at += pieces.back().size()) {
    pieces.push_back(stream.substr(at, 1 + random() % 64));
  }
  return pieces;
}

}  // namespace
}  // namespace vqr

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  FuzzedDataProvider input(data, size);
  const bool script_it = input.ConsumeBool();
  const std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>();
  std::optional<Script> script;
  std::string stream;
  if (script_it) {
    script = scripted(input);
    stream = script->stream;
  } else {
    stream = input.ConsumeRemainingBytesAsString();
  }
  const Run whole = feed({stream});
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  for (const Run& split : {feed(cut(stream, seed)), feed(bytes)}) {
    check(split.data == whole.data, "the data differ where the stream was cut");
    check(split.output == whole.output, "the answers differ where the stream was cut");
    check(split.overrun == whole.overrun, "the overrun differs where the stream was cut");
    check(split.modem_lines == whole.modem_lines,
          "the modem lines differ where the stream was cut");
  }
  if (script) {
    check(whole.data == script->data, "a Telnet command byte reached the data");
    check(whole.overrun == script->overrun, "a subnegotiation's bound was not kept");
  }
  return 0;
}
