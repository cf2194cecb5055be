// End-to-end tests of the serial port as the operator meets it: a device that
// cannot be opened, one that another test_vqr holds, and an adapter pulled out
// and plugged back in under the same path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Bytes;
using sim::Step;

// The xterm sequence with which the program takes the terminal's alternate
// screen, its first step in drawing the screens.
constexpr std::string_view kEnterScreens = "\x1b[?1049h";
constexpr std::string_view kLeaveScreens = "\x1b[?1049l";

TEST(PortTest, PortThatCannotBeOpenedGivesTheCableReportAndTheProgramStaysUsable) {
  struct Case {
    std::vector<std::string> args;
    const char* port;
  };
  for (const Case& c : {Case{{}, "COM1"}, Case{{"2"}, "COM2"}}) {
    SCOPED_TRACE(c.port);
    StationOptions options;
    options.args = c.args;
    options.device = "/nonexistent";
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();

    station.key("5");
    const Fields want{"5", std::string("Не подключен кабель к порту ") + c.port, "", "",
                      "XXXXXXXX"};
    ASSERT_TRUE(station.wait_fields(want)) << station.fields() << "\n" << station.term().dump();
    EXPECT_EQ(station.term().output().find("No such file"), std::string::npos)
        << "nothing is written over the screens";

    // Still usable: F1 shows the help screens again, and another command
    // gets the same report.
    station.key(keys::kF1);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    station.key("a");
    ASSERT_TRUE(station.wait_fields({"a", want.help, "", "", "XXXXXXXX"}))
        << station.fields() << "\n"
        << station.term().dump();

    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
    EXPECT_EQ(station.term().exit_status(), 0);
    // The reason, on standard error once the screens are given back.
    const std::string& output = station.term().output();
    const std::size_t reason =
        output.find(std::string(c.port) + ": cannot open /nonexistent: No such file or directory");
    ASSERT_NE(reason, std::string::npos) << station.term().dump();
    EXPECT_GT(reason, output.rfind(kLeaveScreens));
  }
}

TEST(PortTest, SecondProgramOnTheSameDeviceIsRefusedBeforeAnyScreen) {
  Station first;
  ASSERT_TRUE(first.reach_main()) << first.term().dump();

  TerminalOptions options;
  options.args = {"--device", first.line().path()};
  Terminal second(options);
  Session session({&first.term(), &second, &first.line()});
  ASSERT_TRUE(session.wait_for([&] { return second.exit_status().has_value(); })) << second.dump();
  EXPECT_EQ(second.exit_status(), 1);
  const std::string& output = second.output();
  EXPECT_NE(output.find("COM1 (" + first.line().path() + ") is in use by another program"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(kEnterScreens), std::string::npos) << "a screen was drawn";
  EXPECT_FALSE(second.shows("Схема проверки"));

  // The first program's line is its own.
  first.key("5");
  ASSERT_TRUE(first.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << first.fields() << "\n"
      << first.term().dump();
  EXPECT_EQ(first.controller().received(), (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}));
}

TEST(PortTest, HangUpGivesTheCableReportAndAReplugIsTakenUpByTheNextCommand) {
  Station station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();

  // The controller's side goes away instead of answering key a.
  station.controller().script(Step::hang_up());
  station.key("a");
  ASSERT_TRUE(station.wait_fields(
      {"a", "Повторите запрос или выходите.", "Нет ответа от контроллера !", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_FALSE(station.line().up());

  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_TRUE(station.term().running());

  // A new device under the same path: the next command reopens it.
  station.line().replug();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Передана команда:a", "FF 00", "FF 01", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();
  ASSERT_EQ(station.controller().packets().size(), 3u);
  EXPECT_EQ(station.controller().packets()[2].bytes, (Bytes{0xFF, 0x01, 0x00, 0x61, 0x61}));

  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
  // The port's trouble, on standard error once the screens are given back.
  const std::string& output = station.term().output();
  const std::size_t vanished = output.find("COM1: device vanished: " + station.line().path());
  ASSERT_NE(vanished, std::string::npos) << output.substr(output.rfind(kLeaveScreens));
  EXPECT_GT(vanished, output.rfind(kLeaveScreens));
}

}  // namespace
}  // namespace vqr::e2e
