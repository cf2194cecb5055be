// The command exchange over the fakes: a command key's packet goes out on a
// line whose transmitter may be busy and whose sends may fail, bytes arrive
// at random instants (before the packet too), keys and Esc are pressed at
// random instants, and the fields of the screen are read back at the end.
//
// Properties:
// - The screen shows what the outcome says, by the table of outcomes: the
//   cable report, "no answer", a fault's message, "no information byte" with
//   X marks, or both replies with the bits; the bit column changes only on the
//   last two, and the result's bytes are the ones shown.
// - The outcome is consistent with what happened on the line: the packet is
//   FF 01 00 K K, cut short only by a failing send or Esc; a send failure is
//   reported exactly when a send failed; Esc ends the exchange only when it was
//   pressed; a status reply shown came in as FF BS (or a lone 00) after the
//   packet, an information reply shown is the last two bytes taken, after it.
// - All of it at any time of day, midnight included.
// - A controller that answers cleanly (a status reply within 0.4 s, each
//   second byte within 50 ms, the information reply within 5 s of the status,
//   sends that go through, no Esc), whatever bytes waited on the line before
//   the packet, gets exactly the report that its replies call for.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>
#include <vector>

#include "console/fields.h"
#include "fakes/fakes.h"
#include "fuzz_check.h"
#include "link/exchange.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {
namespace {

using fuzz::check;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The serial fake, noting each byte taken from the line and how many sends
// had been asked for by then.
class NotingSerial : public FakeSerial {
 public:
  using FakeSerial::FakeSerial;
  unsigned bioscom(int cmd, unsigned char byte) override {
    const unsigned word = FakeSerial::bioscom(cmd, byte);
    if (cmd == kComReceive && (word & kTimeout) == 0) {
      taken.push_back(static_cast<std::uint8_t>(word & 0xFF));
      sends_before.push_back(send_calls);
    }
    return word;
  }
  std::vector<std::uint8_t> taken;
  std::vector<std::size_t> sends_before;
};

struct Rig {
  explicit Rig(int second_of_day)
      : clock(second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60) {}
  FakeClock clock;
  FakeKeyboard keyboard{clock};
  NotingSerial serial{clock};
  FakeWaiter waiter{clock, keyboard, serial};
  TextScreen screen;
  FakeImages images;
  Services services{serial, keyboard, clock, waiter, images};
  State state;
  Fields fields{screen, services, state};
};

constexpr std::string_view kCommandKeys = "123456789abcdefgh";

std::string dump(std::uint8_t first, std::uint8_t second) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X", first, second);
  return text;
}

std::string bits_of(std::uint8_t bi) {
  std::string bits;
  for (int n = 0; n < 8; ++n) bits += ((bi >> n) & 1) ? '1' : '0';
  return bits;
}

// The fault message of a status byte by its bits 7 and 6; empty for none.
std::string fault_of(std::uint8_t bs) {
  switch (bs >> 6) {
    case 3:
      return "Брак посылки и брак ОЗУ МИ!";
    case 2:
      return "Брак посылки!";
    case 1:
      return "Брак ОЗУ МИ!";
    default:
      return "";
  }
}

struct ShownFields {
  std::string command, help, status, information, bits;
  bool operator==(const ShownFields&) const = default;
};

ShownFields read_fields(const TextScreen& screen) {
  ShownFields f{screen_text(screen, kFieldColumn, kCommandRow, 1),
                screen_text(screen, kFieldColumn, kHelpRow, kFieldWidth),
                screen_text(screen, kFieldColumn, kStatusRow, kFieldWidth),
                screen_text(screen, kFieldColumn, kInformationRow, kFieldWidth), ""};
  for (int n = 0; n < 8; ++n) f.bits += screen.text(kBitColumn, kFirstBitRow + n, 1);
  return f;
}

// What a clean controller sends, and the report that calls for.
struct CleanScript {
  std::vector<std::pair<SteadyClock::duration, std::vector<std::uint8_t>>> chunks;
  Outcome outcome;
  std::uint8_t status[2];
  std::uint8_t information[2];
};

CleanScript clean_script(FuzzedDataProvider& input) {
  CleanScript s{};
  auto at = microseconds(input.ConsumeIntegralInRange<std::int64_t>(1000, 400'000));
  auto tight = [&] { return microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 50'000)); };
  const std::uint8_t bs = input.ConsumeIntegral<std::uint8_t>();
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:  // silence
      s.outcome = Outcome::kNoStatus;
      return s;
    case 1:  // a marker alone
      s.chunks.push_back({at, {0xFF}});
      s.outcome = Outcome::kNoStatus;
      return s;
    case 2:  // a lone 00
      s.chunks.push_back({at, {0x00}});
      s.status[0] = 0xFF;
      s.status[1] = 0x00;
      break;
    default: {  // FF BS, after up to three stray bytes
      std::vector<std::uint8_t> strays(input.ConsumeIntegralInRange<std::size_t>(0, 3));
      for (auto& b : strays) b = input.ConsumeIntegralInRange<std::uint8_t>(0x01, 0xFE);
      if (!strays.empty()) s.chunks.push_back({at, strays});
      s.chunks.push_back({at, {0xFF}});
      at += tight();
      s.chunks.push_back({at, {bs}});
      s.status[0] = 0xFF;
      s.status[1] = bs;
      if (!fault_of(bs).empty()) {
        s.outcome = Outcome::kStatusFault;
        return s;
      }
    }
  }
  at += microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 5'000'000));
  const std::uint8_t b0 = input.ConsumeBool() ? 0xFF : input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t b1 = input.ConsumeIntegral<std::uint8_t>();
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:  // no information reply
      s.outcome = Outcome::kNoInformation;
      break;
    case 1:  // its first byte alone
      s.chunks.push_back({at, {b0}});
      s.outcome = Outcome::kNoInformation;
      break;
    default:
      s.chunks.push_back({at, {b0}});
      s.chunks.push_back({at + tight(), {b1}});
      s.information[0] = b0;
      s.information[1] = b1;
      s.outcome = Outcome::kSuccess;
  }
  return s;
}

}  // namespace
}  // namespace vqr

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vqr::fuzz::stop_on_test_failures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  FuzzedDataProvider input(data, size);
  // The time of day it starts at: any, and often the last seconds before
  // midnight, where the tick count starts again from 0.
  constexpr int kDay = 24 * 3600;
  Rig rig(input.ConsumeBool() ? kDay - 1 - input.ConsumeIntegralInRange<int>(0, 15)
                              : input.ConsumeIntegralInRange<int>(0, kDay - 1));
  Services& services = rig.services;
  State& state = rig.state;
  const TimePoint start = rig.clock.now();

  const char key =
      kCommandKeys[input.ConsumeIntegralInRange<std::size_t>(0, kCommandKeys.size() - 1)];
  state.ncom = input.ConsumeIntegralInRange<int>(0, 1);
  state.BUFKEY[0] = static_cast<unsigned char>(key);
  state.s = key;
  state.c = kKeyEnter;  // as the command input leaves it
  state.BUFPRI[0] = input.ConsumeIntegral<std::uint8_t>();
  state.BUFPRI[1] = input.ConsumeIntegral<std::uint8_t>();
  // An earlier command's bit column, or the X marks of the main screen.
  const std::string bits_before =
      input.ConsumeBool() ? bits_of(input.ConsumeIntegral<std::uint8_t>()) : "XXXXXXXX";
  for (int n = 0; n < 8; ++n) rig.fields.mark_bit(n, bits_before.substr(n, 1));

  const bool clean = input.ConsumeBool();
  std::optional<CleanScript> script;
  bool esc_scripted = false;
  std::optional<std::size_t> fail_from;
  if (clean) {
    // Bytes waiting before the packet: a reply that came too late, noise.
    rig.serial.arrive(
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 4)), start);
    script = clean_script(input);
    for (const auto& [after, bytes] : script->chunks) rig.serial.arrive(bytes, start + after);
  } else {
    rig.serial.busy_status_reads = input.ConsumeIntegralInRange<int>(0, 3);
    if (input.ConsumeBool()) fail_from = input.ConsumeIntegralInRange<std::size_t>(0, 5);
    rig.serial.fail_sends_from = fail_from;
    SteadyClock::duration at{};
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < count; ++i) {
      at += microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 800'000));
      const int pick = input.ConsumeIntegralInRange<int>(0, 3);
      const std::uint8_t b = pick == 0   ? 0xFF
                             : pick == 1 ? 0x00
                                         : input.ConsumeIntegral<std::uint8_t>();
      rig.serial.arrive({b}, start + at);
    }
  }
  // Keys: with a clean controller never Esc; otherwise Esc may come at any time.
  SteadyClock::duration key_at{};
  const std::size_t keys = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < keys; ++i) {
    key_at += microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 4'000'000));
    const bool esc = !clean && input.ConsumeBool();
    esc_scripted = esc_scripted || esc;
    rig.keyboard.press(esc ? kKeyEsc : kKeyF1, start + key_at);
  }

  const ExchangeResult result = drive(services, command_exchange, state, rig.fields, 1);
  const TimePoint end = rig.clock.now();
  const ShownFields shown = read_fields(rig.screen);
  const NotingSerial& line = rig.serial;

  // Bounded: the sends (each busy read is one transmitter poll), the status
  // wait and the information wait.
  check(end - start <= 5 * 3 * kTransmitterPoll +
                           kStatusCycles * (milliseconds(56) + 2 * kReceiveBudget) +
                           std::chrono::seconds(kInformationSeconds) + 4 * kReceiveBudget,
        "the exchange ran past its limits");

  // The packet, whole unless a send failed or Esc stopped the sending. A key
  // taken after Esc while the transmitter was busy replaces the Esc, and the
  // bytes after it go out again: with Esc the bytes sent are some of the
  // packet's, in order.
  const std::vector<std::uint8_t> packet = {0xFF, 0x01, 0x00, static_cast<std::uint8_t>(key),
                                            static_cast<std::uint8_t>(key)};
  if (esc_scripted) {
    std::size_t at = 0;
    for (std::uint8_t b : line.sent) {
      while (at < packet.size() && packet[at] != b) ++at;
      check(at < packet.size(), "the bytes sent are not the command's packet");
      ++at;
    }
  } else {
    check(line.sent.size() <= packet.size() &&
              std::equal(line.sent.begin(), line.sent.end(), packet.begin()),
          "the bytes sent are not the command's packet");
  }
  const bool send_fails = fail_from && *fail_from < packet.size();
  if (!esc_scripted) {
    check(line.sent.size() == (send_fails ? *fail_from : packet.size()),
          "the packet was cut short");
    check(result.outcome != Outcome::kEsc, "the exchange ended on Esc that nobody pressed");
  }
  if (result.outcome == Outcome::kSendFailed)
    check(send_fails, "a cable report with every send through");
  if (send_fails && !esc_scripted)
    check(result.outcome == Outcome::kSendFailed, "a failed send was not reported");
  if (result.outcome == Outcome::kEsc)
    check(state.c == kKeyEsc, "an exchange ended on Esc without Esc in c");

  // What came in after the packet, in order.
  std::vector<std::uint8_t> after;
  for (std::size_t i = 0; i < line.taken.size(); ++i) {
    if (line.sends_before[i] == line.send_calls) after.push_back(line.taken[i]);
  }
  auto came_as_status = [&](std::size_t before_index, std::uint8_t bs) {
    for (std::size_t i = 0; i < before_index && i < after.size(); ++i) {
      if (bs == 0x00 && after[i] == 0x00) return true;
      if (after[i] == 0xFF && i + 1 < before_index && after[i + 1] == bs) return true;
    }
    return false;
  };

  const std::string cable =
      std::string("Не подключен кабель к порту COM") + static_cast<char>('1' + state.ncom);
  const std::string command(1, key);
  const std::string announce = "Передана команда:" + command;
  const std::string repeat = "Повторите запрос или выходите.";
  const std::string status = dump(result.status_reply[0], result.status_reply[1]);
  const std::string information = dump(result.information_reply[0], result.information_reply[1]);
  switch (result.outcome) {
    case Outcome::kSendFailed:
      check(shown == ShownFields{command, cable, "", "", bits_before},
            "the cable report is shown wrong");
      break;
    case Outcome::kNoStatus:
      check(shown == ShownFields{command, repeat, "Нет ответа от контроллера !", "", bits_before},
            "the no-answer report is shown wrong");
      break;
    case Outcome::kStatusFault:
      check(result.status_reply[0] == 0xFF && !fault_of(result.status_reply[1]).empty(),
            "a fault report for a status reply without a fault");
      check(
          shown == ShownFields{command, fault_of(result.status_reply[1]), status, "", bits_before},
          "the fault report is shown wrong");
      check(!after.empty() && after.back() == result.status_reply[1] &&
                came_as_status(after.size(), result.status_reply[1]),
            "the faulty status reply is not what came last");
      break;
    case Outcome::kNoInformation:
      check(result.status_reply[0] == 0xFF && fault_of(result.status_reply[1]).empty(),
            "a faulty status reply went on to the information wait");
      check(shown == ShownFields{command, repeat, status, "Нет инф. байта в течении 3 сек !",
                                 "XXXXXXXX"},
            "the no-information report is shown wrong");
      check(came_as_status(after.size(), result.status_reply[1]),
            "the status reply shown never came");
      break;
    case Outcome::kSuccess:
      check(result.status_reply[0] == 0xFF && fault_of(result.status_reply[1]).empty(),
            "a faulty status reply went on to the information wait");
      check(shown == ShownFields{command, announce, status, information,
                                 bits_of(result.information_reply[1])},
            "the replies are shown wrong");
      check(after.size() >= 3 && after[after.size() - 2] == result.information_reply[0] &&
                after.back() == result.information_reply[1],
            "the information reply shown is not the last two bytes taken");
      check(came_as_status(after.size() - 2, result.status_reply[1]),
            "the status reply shown never came before the information reply");
      break;
    case Outcome::kUnderWay:
      check(false, "the exchange ended with no outcome");
      break;
    case Outcome::kEsc:
      break;
  }

  if (script) {
    check(result.outcome == script->outcome, "a clean controller's replies got the wrong report");
    if (script->outcome != Outcome::kNoStatus) {
      check(result.status_reply[0] == script->status[0] &&
                result.status_reply[1] == script->status[1],
            "a clean status reply was taken wrong");
    }
    if (script->outcome == Outcome::kSuccess) {
      check(result.information_reply[0] == script->information[0] &&
                result.information_reply[1] == script->information[1],
            "a clean information reply was taken wrong");
    }
  }
  return 0;
}
