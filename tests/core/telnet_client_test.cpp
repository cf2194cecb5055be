#include "core/telnet_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fakes.h"

namespace vqr {
namespace {

// Bytes written as hexadecimal pairs: "FF FB 2C".
std::string hex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// What ser2net sends a new telnet(rfc2217) client: SGA both ways, ECHO
// offered and refused, binary both ways, DO COM-PORT, a modem state
// notification.
const std::string kSer2netGreeting =
    hex("FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C FF FA 2C 6B 00 FF F0");
// The answers to 9600 8O1, no flow control.
const std::string kAnswers9600O81 =
    hex("FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 02 FF F0"
        " FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0");
const ComSetting k9600O81{9600, 8, 2, 1, 1};

// A client that has sent its opening offers.
TelnetClient started() {
  TelnetClient client;
  client.take_output();
  return client;
}

TEST(TelnetClientTest, OpensWithTheComPortOptionAndBinaryBothWays) {
  TelnetClient client;
  EXPECT_EQ(as_hex(client.take_output()), "FF FB 2C FF FB 00 FF FD 00");
  EXPECT_EQ(client.take_output(), "");
}

TEST(TelnetClientTest, AnswersOnlyWhatChangesAnOption) {
  struct Case {
    const char* what;
    const char* from_server;
    const char* answer;
  };
  const Case cases[] = {
      {"ser2net's greeting: SGA taken both ways, ECHO refused, the offers agreed",
       "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C",
       "FF FD 03 FF FB 03 FF FE 01"},
      {"an option asked twice is answered once", "FF FB 03 FF FB 03 FF FD 03 FF FD 03",
       "FF FD 03 FF FB 03"},
      {"an option the client does not perform", "FF FD 18", "FF FC 18"},
      {"an option the server may not perform", "FF FB 05 FF FB 2C", "FF FE 05 FF FE 2C"},
      {"binary taken back after it was agreed", "FF FD 00 FF FE 00 FF FB 00 FF FC 00",
       "FF FC 00 FF FE 00"},
      {"a refusal of what the client asked needs no answer", "FF FE 2C FF FC 00", ""},
      {"WONT and DONT of what is off anyway", "FF FC 05 FF FE 18", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetClient client = started();
    client.feed(hex(c.from_server));
    EXPECT_EQ(as_hex(client.take_output()), c.answer);
    EXPECT_EQ(client.take_data(), "");
  }
}

TEST(TelnetClientTest, TelnetCommandsNeverReachTheData) {
  struct Case {
    const char* what;
    const char* from_server;
    const char* data;
  };
  const Case cases[] = {
      {"a doubled FF is one data byte", "FF FF 00 FF FF FF FF", "FF 00 FF FF"},
      {"NOP, go ahead, data mark and break are dropped", "35 FF F1 FF F9 FF F2 FF F3 36", "35 36"},
      {"a notification among the data", "FF FF FF FA 2C 6A 10 FF F0 00", "FF 00"},
      {"an FF inside a subnegotiation", "FF FA 2C 6B FF FF FF F0 41", "41"},
      {"a subnegotiation cut by another command", "FF FA 2C 6B 00 FF FF FF FB 03 42", "42"},
      {"a long subnegotiation",
       "FF FA 2C 00 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"
       " 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"
       " 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"
       " 41 41 41 41 41 41 41 41 41 41 FF F0 43",
       "43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetClient client = started();
    client.feed(hex(c.from_server));
    EXPECT_EQ(as_hex(client.take_data()), c.data);
  }
}

TEST(TelnetClientTest, DataForTheLineHasEveryFFDoubled) {
  TelnetClient client = started();
  client.send_data(hex("FF 01 00 35 35"));
  client.send_data(hex("FF FF"));
  client.send_data("");
  EXPECT_EQ(as_hex(client.take_output()), "FF FF 01 00 35 35 FF FF FF FF");
}

TEST(TelnetClientTest, TheLineSettingWaitsForTheComPortOptionAndIsAnsweredPartByPart) {
  TelnetClient client = started();
  client.set_line(k9600O81);
  EXPECT_EQ(client.take_output(), "") << "COM port commands before the server agreed";
  client.feed(hex("FF FD 2C"));
  EXPECT_EQ(as_hex(client.take_output()),
            "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 02 FF F0"
            " FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0");
  // Every part but the last: no answer yet.
  client.feed(kAnswers9600O81.substr(0, kAnswers9600O81.size() - 7));
  EXPECT_EQ(client.answered(), std::nullopt);
  // SET-CONTROL also answers for DTR (8): that is not the flow control.
  client.feed(hex("FF FA 2C 69 08 FF F0"));
  EXPECT_EQ(client.answered(), std::nullopt);
  client.feed(kAnswers9600O81.substr(kAnswers9600O81.size() - 7));
  EXPECT_EQ(client.answered(), k9600O81);

  // A new setting waits for new answers.
  client.set_line(com_setting(line_setting_of(0x03)));
  EXPECT_EQ(client.answered(), std::nullopt);
  EXPECT_EQ(as_hex(client.take_output()).substr(0, 29), "FF FA 2C 01 00 00 00 6E FF F0");
}

TEST(TelnetClientTest, AnFFInAValueIsDoubledBothWays) {
  TelnetClient client = started();
  client.feed(hex("FF FD 2C"));
  client.set_line({0xFF00, 8, 1, 1, 1});
  EXPECT_EQ(as_hex(client.take_output()).substr(0, 32), "FF FA 2C 01 00 00 FF FF 00 FF F0");
  client.feed(
      hex("FF FA 2C 65 00 00 FF FF 00 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0"
          " FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0"));
  EXPECT_EQ(client.answered(), (ComSetting{0xFF00, 8, 1, 1, 1}));
}

TEST(TelnetClientTest, PurgeAsksTheServerToDropWhatItHoldsForTheLine) {
  TelnetClient client = started();
  client.purge_line_output();
  EXPECT_EQ(client.take_output(), "") << "no COM port option agreed yet";
  client.feed(hex("FF FD 2C"));
  client.purge_line_output();
  EXPECT_EQ(as_hex(client.take_output()), "FF FA 2C 0C 02 FF F0");
}

// The question whether a server still works: SET-BAUDRATE 0, which ser2net
// answers with the rate it uses (9600: 00 00 25 80). It counts as answered
// only once every SET-BAUDRATE before it is, the line setting's too.
TEST(TelnetClientTest, AskingTheBaudRateIsAnsweredInTheOrderAsked) {
  TelnetClient client = started();
  EXPECT_FALSE(client.ask_baud_rate()) << "no COM port option agreed yet";
  EXPECT_EQ(client.take_output(), "");
  EXPECT_TRUE(client.baud_rate_answered()) << "nothing asked";
  client.feed(hex("FF FD 2C"));
  client.take_output();
  client.set_line(k9600O81);
  ASSERT_TRUE(client.ask_baud_rate());
  // After the setting's five commands, 38 bytes.
  EXPECT_EQ(as_hex(client.take_output()).substr(38 * 3),
            "FF FA 2C 01 00 00 00 00 FF F0");
  const std::string rate = hex("FF FA 2C 65 00 00 25 80 FF F0");
  client.feed(rate);
  EXPECT_FALSE(client.baud_rate_answered()) << "the setting's answer, not the question's";
  client.feed(kAnswers9600O81.substr(rate.size()));
  EXPECT_FALSE(client.baud_rate_answered());
  client.feed(rate);
  EXPECT_TRUE(client.baud_rate_answered());
  EXPECT_EQ(client.answered(), k9600O81) << "the question leaves the setting's answer alone";
}

TEST(TelnetClientTest, AServerThatDeclinesTheComPortOptionIsTold) {
  TelnetClient client = started();
  client.set_line(k9600O81);
  client.feed(hex("FF FE 2C"));
  EXPECT_TRUE(client.com_port_declined());
  EXPECT_EQ(client.take_output(), "");
  EXPECT_EQ(client.answered(), std::nullopt);
}

// A server that opens a subnegotiation and never ends it: the longest one the
// client keeps is still read, one byte more is an overrun.
TEST(TelnetClientTest, ASubnegotiationLongerThanItsBoundIsAnOverrun) {
  TelnetClient client = started();
  const std::string padding(kMaxSubnegotiation - 3, '\x01');
  client.feed(hex("FF FA 2C 6B B0") + padding + hex("FF F0"));
  EXPECT_FALSE(client.overrun());
  EXPECT_EQ(client.modem_lines(), (ModemLines{true, true, true})) << "the longest kept is read";
  client.feed(hex("FF FA 2C 6B 00") + padding + hex("01"));
  EXPECT_TRUE(client.overrun());
}

// NOTIFY-MODEMSTATE, one state after another: the lines of the last, once
// one has shown a line up or a change.
TEST(TelnetClientTest, AModemStateNotificationGivesTheLinesOnceTheServerHasShownItReadsThem) {
  struct Case {
    const char* what;
    std::vector<const char*> states;  // each the value of one notification
    std::optional<ModemLines> lines;
  };
  const Case cases[] = {
      {"no notification yet", {}, std::nullopt},
      {"nothing up, nothing changed: ser2net on a pty", {"00"}, std::nullopt},
      {"and again", {"00", "00"}, std::nullopt},
      {"DCD, DSR and CTS up", {"B0"}, ModemLines{true, true, true}},
      {"DCD alone", {"80"}, ModemLines{false, false, true}},
      {"DSR alone", {"20"}, ModemLines{true, false, false}},
      {"CTS alone", {"10"}, ModemLines{false, true, false}},
      {"DSR and CTS, DCD down", {"30"}, ModemLines{true, true, false}},
      {"the ring indicator is no line of these", {"40"}, ModemLines{false, false, false}},
      {"all down as they change", {"0B"}, ModemLines{false, false, false}},
      {"every bit, FF doubled", {"FF FF"}, ModemLines{true, true, true}},
      {"DSR drops", {"B0", "92"}, ModemLines{false, true, true}},
      {"DCD drops", {"B0", "38"}, ModemLines{true, true, false}},
      {"all drop after one was up", {"B0", "00"}, ModemLines{false, false, false}},
      {"up after a state of nothing", {"00", "B0"}, ModemLines{true, true, true}},
      {"a notification with no state changes nothing", {"B0", ""}, ModemLines{true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetClient client = started();
    for (const char* state : c.states) client.feed(hex("FF FA 2C 6B") + hex(state) + hex("FF F0"));
    EXPECT_EQ(client.modem_lines(), c.lines);
    EXPECT_EQ(client.take_data(), "");
    EXPECT_EQ(client.take_output(), "") << "a notification is not answered";
  }
}

// Notifications among the negotiation, the answers of a line setting and the
// data: each is read where it comes and none disturbs the rest.
TEST(TelnetClientTest, AModemStateAmongOtherNegotiationIsReadAndLeavesTheRestAlone) {
  TelnetClient client = started();
  client.set_line(k9600O81);
  client.feed(hex("FF FB 03 FF FA 2C 6B B0 FF F0 FF FD 2C FF FA 2C 6A 60 FF F0 35"));
  EXPECT_EQ(client.modem_lines(), (ModemLines{true, true, true}));
  EXPECT_EQ(as_hex(client.take_data()), "35");
  EXPECT_EQ(as_hex(client.take_output()).substr(0, 9), "FF FD 03 ") << "SGA still answered";

  const std::string answers = kAnswers9600O81;
  client.feed(answers.substr(0, 17) + hex("FF FA 2C 6B 12 FF F0") + answers.substr(17));
  EXPECT_EQ(client.answered(), k9600O81);
  EXPECT_EQ(client.modem_lines(), (ModemLines{false, true, false}));

  // A line state notification (106) is not the modem state.
  client.feed(hex("FF FA 2C 6A B0 FF F0"));
  EXPECT_EQ(client.modem_lines(), (ModemLines{false, true, false}));
  // Cut short by another command, a notification still counts, as every
  // subnegotiation does.
  client.feed(hex("FF FA 2C 6B A0 FF FB 03 36"));
  EXPECT_EQ(client.modem_lines(), (ModemLines{true, false, true}));
  EXPECT_EQ(as_hex(client.take_data()), "36");
}

// A whole session from the server: the greeting, a banner, the answers and
// data with FF in it, cut in two at every byte boundary and fed byte by byte,
// gives the same data, the same answers to send, the same line setting and the
// same modem lines.
TEST(TelnetClientTest, TheSameSessionSplitAnywhereGivesTheSameResult) {
  const std::string session = kSer2netGreeting + "bench7\r\n" + kAnswers9600O81 +
                              hex("FF FF 00 FF F1 FF FF EF FF FA 2C 6B FF FF FF F0 01"
                                  " FF FA 2C 6B 92 FF F0");
  struct Result {
    std::string data;
    std::string output;
    std::optional<ComSetting> answered;
    std::optional<ModemLines> modem_lines;
    bool operator==(const Result&) const = default;
  };
  auto run = [](const std::vector<std::string>& pieces) {
    TelnetClient client = started();
    client.set_line(k9600O81);
    Result result;
    for (const std::string& piece : pieces) {
      client.feed(piece);
      result.data += client.take_data();
      result.output += client.take_output();
    }
    result.answered = client.answered();
    result.modem_lines = client.modem_lines();
    return result;
  };
  const Result whole = run({session});
  EXPECT_EQ(whole.data, "bench7\r\n" + hex("FF 00 FF EF 01"));
  EXPECT_EQ(whole.answered, k9600O81);
  EXPECT_EQ(whole.modem_lines, (ModemLines{false, true, true}));
  EXPECT_NE(whole.output.find(hex("FF FA 2C 01 00 00 25 80 FF F0")), std::string::npos);

  for (std::size_t cut = 1; cut < session.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    EXPECT_EQ(run({session.substr(0, cut), session.substr(cut)}), whole);
  }
  std::vector<std::string> bytes;
  for (char b : session) bytes.emplace_back(1, b);
  EXPECT_EQ(run(bytes), whole);
}

TEST(ComSettingTest, ALineSettingIsSentInTheValuesOfTheOptionAndReadBack) {
  struct Case {
    unsigned char init;
    ComSetting setting;
    const char* text;
  };
  const Case cases[] = {
      {0xEB, {9600, 8, 2, 1, 1}, "9600 8O1, no flow control"},
      {0x03, {110, 8, 1, 1, 1}, "110 8N1, no flow control"},
      {0xFF, {9600, 8, 3, 2, 1}, "9600 8E2, no flow control"},
      {0xB2, {2400, 7, 1, 1, 1}, "2400 7N1, no flow control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(com_setting(line_setting_of(c.init)), c.setting);
    EXPECT_EQ(line_setting_of(c.setting), line_setting_of(c.init));
    EXPECT_EQ(setting_text(c.setting), c.text);
  }
}

TEST(ComSettingTest, AnAnswerOutsideTheOptionsCodesIsUnknown) {
  // Mark parity, 1.5 stop bits and XON/XOFF are codes of the option that no
  // init byte asks for; 9 and 7 are none of its codes.
  EXPECT_EQ(line_setting_of(ComSetting{9600, 8, 4, 3, 2}),
            (LineSetting{9600, 8, Parity::kMark, 0, FlowControl::kXonXoff}));
  EXPECT_EQ(line_setting_of(ComSetting{9600, 8, 9, 1, 7}),
            (LineSetting{9600, 8, Parity::kUnknown, 1, FlowControl::kUnknown}));
  EXPECT_EQ(line_setting_of(ComSetting{}), LineSetting{});
  EXPECT_EQ(setting_text({9600, 8, 9, 3, 7}), "9600 8?1.5, flow control ?");
}

}  // namespace
}  // namespace vqr
