#include "link/exchange.h"

#include <gtest/gtest.h>

#include <functional>

#include "console/fields.h"
#include "console/screens.h"
#include "core/report.h"
#include "fakes/fakes.h"
#include "link/transport.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One burst of bytes from the controller. A case with no bursts at all means that the controller
// stays silent.
struct Arrival {
  SteadyClock::duration after;  // from the moment the packet is out
  Bytes bytes;
};

// The texts must match the screen exactly. An empty `information` demands a blank field, so text
// left over from an earlier command fails the case.
struct ExchangeCase {
  const char* name;
  std::vector<Arrival> line;
  Outcome outcome;
  const char* help;
  const char* status;
  const char* information;
  const char* bits;  // bit 0..7 as shown in the bit column
};

// Bit 0 comes first, so the string runs opposite to the usual binary notation: 0x05, binary
// 00000101, reads "10100000".
std::string bit_column(const TextScreen& screen) {
  std::string bits;
  for (int n = 0; n < 8; ++n) bits += static_cast<char>(screen.cell(kBitColumn, bit_row(n)).ch);
  return bits;
}

// What the controller answers is scripted as the last byte of the packet
// FF 01 00 c c (send number 4) goes out.
constexpr std::size_t kLastPacketByte = 4;
// The script runs from inside the sending of byte 4 because the exchange drops whatever waits on
// the line before the packet, and because the clock must be read when the packet ends, not when
// the test starts. The hook keeps the script after this function returns, so anything the script
// captures by reference has to outlive the exchange.
void when_packet_out(FakeRig& rig, std::function<void()> script) {
  rig.serial.before_send = [script = std::move(script)](std::size_t index) {
    if (index == kLastPacketByte) script();
  };
}

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, ReportsEachOutcomeInTheFields) {
  const ExchangeCase& param = GetParam();
  FakeRig rig;
  for (int n = 0; n < 8; ++n) rig.fields.mark_bit(n, "-");  // what an earlier command left
  rig.fields.write_field(kStatusRow, "old status");
  rig.fields.write_field(kInformationRow, "old information");
  when_packet_out(rig, [&] {
    for (const auto& a : param.line) rig.serial.arrive(a.bytes, rig.clock.now() + a.after);
  });
  rig.state.BUFKEY[0] = '5';
  rig.state.s = '5';

  const ExchangeResult result = drive(rig.services, command_exchange, rig.state, rig.fields, 1);

  EXPECT_EQ(result.outcome, param.outcome);
  EXPECT_EQ(rig.serial.sent, (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}));
  const TextScreen& screen = rig.screen;
  EXPECT_EQ(screen_text(screen, kFieldColumn, kCommandRow, kFieldWidth), "5");
  EXPECT_EQ(screen_text(screen, kFieldColumn, kHelpRow, kFieldWidth), param.help);
  EXPECT_EQ(screen_text(screen, kFieldColumn, kStatusRow, kFieldWidth), param.status);
  EXPECT_EQ(screen_text(screen, kFieldColumn, kInformationRow, kFieldWidth), param.information);
  EXPECT_EQ(bit_column(screen), param.bits);
  EXPECT_EQ(screen.bells(), 0) << "no step of the exchange rings";
  // The fields drew the outcome's report, which the result keeps for the
  // unattended run's line.
  EXPECT_EQ(result.report, report_of(result, rig.state.ncom, rig.state.maska));
  EXPECT_EQ(rig.fields.shown(kHelpRow), result.report.help);
  EXPECT_EQ(rig.fields.shown(kStatusRow), result.report.status);
  EXPECT_EQ(rig.fields.shown(kInformationRow), result.report.information);
}

// The second status byte picks the path: 80 is a packet fault, 40 a RAM fault, C0 = 80 + 40 both,
// and each of these ends the exchange without information. 05 has neither bit, so the exchange
// goes on. The second information byte fills the bit column: 05 sets bits 0 and 2, 10 sets bit 4,
// FF sets all eight. In hex_below_16 a lone 00 counts as the status FF 00, and the information 0A
// FF shows that its first byte need not be FF and keeps its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExchangeTest,
    ::testing::Values(ExchangeCase{"success",
                                   {{20ms, {0xFF, 0x00}}, {300ms, {0xFF, 0x05}}},
                                   Outcome::kSuccess,
                                   "Передана команда:5",
                                   "FF 00",
                                   "FF 05",
                                   "10100000"},
                      ExchangeCase{"status_05_is_no_fault",
                                   {{20ms, {0xFF, 0x05}}, {300ms, {0xFF, 0x10}}},
                                   Outcome::kSuccess,
                                   "Передана команда:5",
                                   "FF 05",
                                   "FF 10",
                                   "00001000"},
                      ExchangeCase{"all_zero",
                                   {{20ms, {0xFF, 0x00}}, {300ms, {0xFF, 0x00}}},
                                   Outcome::kSuccess,
                                   "Передана команда:5",
                                   "FF 00",
                                   "FF 00",
                                   "00000000"},
                      ExchangeCase{"hex_below_16",
                                   {{20ms, {0x00}}, {300ms, {0x0A, 0xFF}}},
                                   Outcome::kSuccess,
                                   "Передана команда:5",
                                   "FF 00",
                                   "0A FF",
                                   "11111111"},
                      ExchangeCase{"no_answer",
                                   {},
                                   Outcome::kNoStatus,
                                   "Повторите запрос или выходите.",
                                   "Нет ответа от контроллера !",
                                   "",
                                   "--------"},
                      ExchangeCase{"packet_fault",
                                   {{20ms, {0xFF, 0x80}}},
                                   Outcome::kStatusFault,
                                   "Брак посылки!",
                                   "FF 80",
                                   "",
                                   "--------"},
                      ExchangeCase{"ram_fault",
                                   {{20ms, {0xFF, 0x40}}},
                                   Outcome::kStatusFault,
                                   "Брак ОЗУ МИ!",
                                   "FF 40",
                                   "",
                                   "--------"},
                      ExchangeCase{"both_faults",
                                   {{20ms, {0xFF, 0xC0}}},
                                   Outcome::kStatusFault,
                                   "Брак посылки и брак ОЗУ МИ!",
                                   "FF C0",
                                   "",
                                   "--------"},
                      ExchangeCase{"no_information",
                                   {{20ms, {0xFF, 0x00}}},
                                   Outcome::kNoInformation,
                                   "Повторите запрос или выходите.",
                                   "FF 00",
                                   "Нет инф. байта в течении 3 сек !",
                                   "XXXXXXXX"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Exchange, SendFailureGivesTheCableReportNamingThePort) {
  for (int ncom : {0, 1}) {
    FakeRig rig;
    rig.state.ncom = ncom;
    rig.serial.fail_sends_from = 0;
    rig.state.BUFKEY[0] = 'a';
    rig.state.s = 'a';
    EXPECT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome,
              Outcome::kSendFailed);
    EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kHelpRow, kFieldWidth),
              ncom == 0 ? "Не подключен кабель к порту COM1" : "Не подключен кабель к порту COM2");
    // One read for what waits on the line, one for the send; no reply is awaited.
    EXPECT_EQ(rig.serial.status_reads, 2);
  }
}

TEST(Exchange, BitsShowInLightGreenAndLightRedAndLeaveLightCyan) {
  FakeRig rig;
  rig.screen.textbackground(kLightGrey);
  when_packet_out(rig, [&] {
    rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 20ms);
    rig.serial.arrive({0xFF, 0x01}, rig.clock.now() + 300ms);
  });
  rig.state.BUFKEY[0] = '1';
  rig.state.s = '1';
  ASSERT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome, Outcome::kSuccess);
  EXPECT_EQ(rig.screen.cell(kBitColumn, bit_row(0)).attr, attribute(kLightGreen, kLightGrey));
  for (int n = 1; n < 8; ++n) {
    EXPECT_EQ(rig.screen.cell(kBitColumn, bit_row(n)).attr, attribute(kLightRed, kLightGrey));
  }
  EXPECT_EQ(rig.screen.current_attribute(), attribute(kLightCyan, kLightGrey));
}

TEST(Exchange, EscDuringEitherReplyWaitEndsWithoutAReport) {
  for (auto esc_after : {30ms, 500ms}) {
    FakeRig rig;
    when_packet_out(rig, [&] {
      rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 100ms);
      rig.keyboard.press(kKeyEsc, rig.clock.now() + esc_after);
    });
    rig.state.BUFKEY[0] = '5';
    rig.state.s = '5';
    EXPECT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome, Outcome::kEsc);
    EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kHelpRow, kFieldWidth), "Передана команда:5");
    EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kInformationRow, kFieldWidth), "");
  }
}

TEST(Exchange, AStrayByteBeforeTheStatusReplyIsDropped) {
  FakeRig rig;
  when_packet_out(rig, [&] {
    rig.serial.arrive({0x00});  // would read as the reply FF 00
    rig.serial.arrive({0xFF, 0x80}, rig.clock.now() + 20ms);
  });
  rig.state.BUFKEY[0] = '5';
  rig.state.s = '5';
  EXPECT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome,
            Outcome::kStatusFault);
  EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kStatusRow, kFieldWidth), "FF 80");
}

// Bytes that came outside any wait (a late information reply, a banner, line
// noise) are dropped before the packet goes out, however many there are: the
// stale FF 80 would otherwise pass for this packet's status reply, a fault the
// controller never reported.
TEST(Exchange, BytesWaitingBeforeThePacketAreNoReplyToIt) {
  for (std::size_t stale : {std::size_t{3}, std::size_t{600}}) {
    SCOPED_TRACE(stale);
    FakeRig rig;
    Bytes waiting(stale - 1, 0xFF);
    waiting.push_back(0x80);
    rig.serial.arrive(waiting);
    when_packet_out(rig, [&] {
      rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 20ms);
      rig.serial.arrive({0xFF, 0x05}, rig.clock.now() + 300ms);
    });
    rig.state.BUFKEY[0] = '5';
    rig.state.s = '5';
    const ExchangeResult result = drive(rig.services, command_exchange, rig.state, rig.fields, 1);
    EXPECT_EQ(result.outcome, Outcome::kSuccess);
    EXPECT_EQ(result.stale_dropped, static_cast<int>(stale)) << "the record tells how many";
    EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kStatusRow, kFieldWidth), "FF 00");
    EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kInformationRow, kFieldWidth), "FF 05");
    EXPECT_EQ(rig.serial.waiting(), 0u);
  }
}

// A reply that does not come over a port server asks the server whether it
// still works: one that answers leaves the silence the controller's, one that
// cannot be asked leaves it unknown, one that does not answer within
// kServerAnswerWait is the port's problem.
TEST(Exchange, NoReplyAsksThePortServerWhoFailed) {
  struct Case {
    const char* what;
    ServerAsk server;
    std::optional<Duration> answers_after;
    bool unknown;
    PortFault fault;
  };
  const Case cases[] = {
      {"a local line: nobody to ask", ServerAsk::kNoServer, {}, false, PortFault::kNone},
      {"socket://: cannot be asked", ServerAsk::kCannotAsk, {}, true, PortFault::kNone},
      {"the server answers at once", ServerAsk::kAsked, 1ms, false, PortFault::kNone},
      {"the server answers just in time", ServerAsk::kAsked, kServerAnswerWait - 1ms, false,
       PortFault::kNone},
      {"the server does not answer", ServerAsk::kAsked, {}, false, PortFault::kServerSilent},
      {"the server answers too late", ServerAsk::kAsked, kServerAnswerWait + 1ms, false,
       PortFault::kServerSilent},
  };
  for (const Case& c : cases) {
    for (const bool status_came : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (status_came ? ", after the status reply" : ""));
      FakeRig rig;
      rig.serial.server = c.server;
      rig.serial.server_answers_after = c.answers_after;
      if (status_came) {
        when_packet_out(rig, [&] { rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 20ms); });
      }
      rig.state.BUFKEY[0] = '5';
      rig.state.s = '5';
      const ExchangeResult result = drive(rig.services, command_exchange, rig.state, rig.fields, 1);
      EXPECT_EQ(result.outcome, status_came ? Outcome::kNoInformation : Outcome::kNoStatus);
      EXPECT_EQ(result.server_unknown, c.unknown);
      EXPECT_EQ(rig.serial.problem().kind, c.fault);
      EXPECT_EQ(rig.serial.questions, c.server == ServerAsk::kAsked ? 1 : 0);
    }
  }
}

// A server that stopped (SIGSTOP) holds a packet and, once it goes on, hands
// it to the controller and its replies back late. Until the server answers
// again no packet goes; once it does, the late replies are let come and
// dropped, so that the next packet's reply is its own.
TEST(Exchange, AServerThatStoppedMustAnswerAgainAndItsLateRepliesAreDropped) {
  FakeRig rig;
  rig.serial.server = ServerAsk::kAsked;
  rig.state.BUFKEY[0] = '5';
  rig.state.s = '5';
  EXPECT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome, Outcome::kNoStatus);
  ASSERT_EQ(rig.serial.problem().kind, PortFault::kServerSilent);

  // Still stopped: the next command sends nothing and gives the cable report.
  rig.state.BUFKEY[0] = 'a';
  rig.state.s = 'a';
  EXPECT_EQ(drive(rig.services, command_exchange, rig.state, rig.fields, 1).outcome,
            Outcome::kSendFailed);
  EXPECT_EQ(rig.serial.sent.size(), 5u) << "a packet went to a server that does not answer";
  EXPECT_EQ(rig.serial.questions, 2);
  EXPECT_EQ(screen_text(rig.screen, kFieldColumn, kHelpRow, kFieldWidth),
            "Не подключен кабель к порту COM1");

  // It goes on: its answer, then the first packet's replies, come late. Its
  // answers to the questions before may have cleared the port's problem
  // already (taken in while the program waited for a key): the next packet
  // still waits for an answer of its own and for the line to fall quiet.
  rig.serial.trouble = {};
  rig.serial.server_answers_after = 300ms;
  rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 350ms);
  rig.serial.arrive({0xFF, 0xEF}, rig.clock.now() + 600ms);
  rig.serial.before_send = [&](std::size_t index) {
    if (index != 9) return;  // the last byte of the second packet that goes
    rig.serial.arrive({0xFF, 0x00}, rig.clock.now() + 20ms);
    rig.serial.arrive({0xFF, 0x01}, rig.clock.now() + 300ms);
  };
  rig.state.BUFKEY[0] = 'b';
  rig.state.s = 'b';
  const ExchangeResult result = drive(rig.services, command_exchange, rig.state, rig.fields, 1);
  EXPECT_EQ(result.outcome, Outcome::kSuccess);
  EXPECT_EQ(result.information_reply, (Reply{0xFF, 0x01})) << "an earlier packet's reply taken";
  EXPECT_TRUE(rig.serial.problem().ok());
  EXPECT_EQ(rig.serial.sent, (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35, 0xFF, 0x01, 0x00, 0x62, 0x62}));
}

}  // namespace
}  // namespace vqr
