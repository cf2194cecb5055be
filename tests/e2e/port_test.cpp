// End-to-end tests of the serial port as the operator meets it: a device that
// cannot be opened, one that another test_vqr holds, and an adapter pulled out
// and plugged back in under the same path; the port line of the main screen
// names each trouble.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "private_names.h"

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
    // The port line tells why before any command is given.
    ASSERT_TRUE(station.wait_for([&] {
      return station.port_line() == "/nonexistent: нет устройства";
    })) << station.term().dump();
    EXPECT_EQ(station.term().fg(place::kPortLineRow, place::kPortLineColumn), colour::kRed);
    EXPECT_EQ(station.term().bg(place::kPortLineRow, place::kPortLineColumn), colour::kLightGrey);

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
    EXPECT_EQ(station.port_line(), "/nonexistent: нет устройства") << "drawn again after F1";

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
  EXPECT_EQ(second.exit_status(), 9) << "the status of a busy port";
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

// Whether the port line names the simulated line (its path shortened to its
// end where it is long) and then `fault`.
bool names_line(const std::string& port_line, const std::string& fault) {
  const std::string end = "ttyVQR: " + fault;
  return port_line.size() >= end.size() &&
         port_line.compare(port_line.size() - end.size(), end.size(), end) == 0;
}

// The same for the made-up machine's USB adapter.
bool names_adapter(const std::string& port_line, const std::string& fault) {
  return port_line == "ttyUSB0: " + fault;
}

// The program on a made-up machine whose USB adapter leads to the simulated
// line.
struct AdapterStation {
  AdapterStation() : station(options(machine)) {}
  static StationOptions options(support::FakeSystem& machine) {
    StationOptions options;
    options.machine = &machine;
    return options;
  }
  support::FakeSystem machine;
  Station station;
};

TEST(PortTest, HangUpGivesTheCableReportAndTheAdapterPluggedBackIsTakenUpByTheNextCommand) {
  AdapterStation adapter;
  Station& station = adapter.station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_EQ(station.port_line(), "") << "a port that works leaves the line blank";

  // The controller's side goes away instead of answering key a.
  station.controller().script(Step::hang_up());
  station.key("a");
  ASSERT_TRUE(station.wait_fields(
      {"a", "Повторите запрос или выходите.", "Нет ответа от контроллера !", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_FALSE(station.line().up());
  ASSERT_TRUE(station.wait_for([&] {
    return names_adapter(station.port_line(), "устройство отключено");
  })) << station.term().dump();

  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_TRUE(station.term().running());
  ASSERT_TRUE(station.wait_for([&] { return names_adapter(station.port_line(), "нет устройства"); }))
      << station.term().dump();

  // The adapter back under the same path, but another program got it first.
  station.line().replug();
  const int holder = ::open(station.line().path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  station.key("5");
  ASSERT_TRUE(station.wait_for([&] {
    return names_adapter(station.port_line(), "занят другой программой");
  })) << station.term().dump();
  EXPECT_EQ(station.fields(),
            (Fields{"5", "Не подключен кабель к порту COM1", "", "", "11110111"}));
  ::close(holder);

  // Once it lets go, the next command reopens the device.
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Передана команда:a", "FF 00", "FF 01", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_EQ(station.port_line(), "");
  ASSERT_EQ(station.controller().packets().size(), 3u);
  EXPECT_EQ(station.controller().packets()[2].bytes, (Bytes{0xFF, 0x01, 0x00, 0x61, 0x61}));

  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
  // The port's trouble, on standard error once the screens are given back.
  const std::string& output = station.term().output();
  const std::size_t vanished = output.find(std::string("COM1: device vanished: ") + kAdapterDevice);
  ASSERT_NE(vanished, std::string::npos) << output.substr(output.rfind(kLeaveScreens));
  EXPECT_GT(vanished, output.rfind(kLeaveScreens));
}

// At the main screen, with no key pressed: the adapter pulled out shows on the
// port line, and so do another adapter plugged in under its path and its own
// coming back (seen by the path and sysfs alone, not by opening it); the
// other gets nothing, and the next command after the first is back goes
// through.
TEST(PortTest, AdapterLostAnotherInItsPlaceAndItsReturnShowAtTheMainScreenWithoutAKey) {
  AdapterStation adapter;
  Station& station = adapter.station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  ASSERT_EQ(station.port_line(), "");

  station.line().hang_up();
  ASSERT_TRUE(station.wait_for([&] {
    return names_adapter(station.port_line(), "устройство отключено");
  })) << station.term().dump();
  const Fields before{"5", "Передана команда:5", "FF 00", "FF EF", "11110111"};
  EXPECT_EQ(station.fields(), before) << "the fields stay as they were";

  station.line().replug("A9K3J7QX");
  ASSERT_TRUE(station.wait_for([&] {
    return names_adapter(station.port_line(), "теперь другое устройство");
  })) << station.term().dump();
  EXPECT_EQ(station.fields(), before);
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_TRUE(names_adapter(station.port_line(), "теперь другое устройство"))
      << station.port_line();

  station.line().replug(kAdapterSerial);
  ASSERT_TRUE(station.wait_for([&] { return station.port_line().empty(); }))
      << station.term().dump();
  EXPECT_EQ(station.controller().received(), (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}))
      << "the first packet, nothing since: the other adapter got nothing";

  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Передана команда:a", "FF 00", "FF 01", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();

  // Gone again and not back: the next command gets the cable report.
  station.line().hang_up();
  ASSERT_TRUE(station.wait_for([&] {
    return names_adapter(station.port_line(), "устройство отключено");
  })) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Не подключен кабель к порту COM1", "", "", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_TRUE(names_adapter(station.port_line(), "нет устройства")) << station.port_line();
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
}

// A pty is never opened again once it has hung up: the next pty opened
// anywhere may take its number, and another program's terminal must get no
// packet. The port line says so; the commands get the cable report.
TEST(PortTest, APtyThatHungUpIsNeverOpenedAgainAndAnotherAtItsPathGetsNothing) {
  Station station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();

  station.line().replug();  // the path now leads to a new pty
  ASSERT_TRUE(station.wait_for([&] {
    return names_line(station.port_line(), "теперь другое устройство");
  })) << station.term().dump();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_EQ(station.controller().received(), (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}))
      << "the new pty got a packet";
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  const std::string& output = station.term().output();
  EXPECT_NE(output.find("COM1: another device is now at " + station.line().path()),
            std::string::npos)
      << output.substr(output.rfind(kLeaveScreens));
}

// The same with the pty named as the kernel names it, /dev/pts/N: once the
// program has let the lost pty go, the next pty opened takes its number (the
// ptys here are numbered apart from the machine's, in a devpts of the test's
// own, so that it surely does).
TEST(PortTest, ANewPtyThatTakesTheNumberOfTheLostOneGetsNothing) {
  support::PrivatePtys ptys;
  if (!ptys.error().empty()) GTEST_SKIP() << ptys.error();
  SimLine line;
  ASSERT_TRUE(line.error().empty()) << line.error();
  const std::string pty = std::filesystem::read_symlink(line.path()).string();
  StationOptions options;
  options.device = pty;
  // The station's own line is not used; this one is pumped beside it.
  options.pumped = {&line};
  Station station(options);
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();

  line.hang_up();
  const std::string shown = pty.substr(std::string("/dev/").size());
  ASSERT_TRUE(station.wait_for([&] {
    return station.port_line() == shown + ": устройство отключено";
  })) << station.term().dump();
  const std::size_t received = line.controller().received().size();
  line.replug();
  ASSERT_EQ(std::filesystem::read_symlink(line.path()).string(), pty)
      << "the new pty did not take the number";
  ASSERT_TRUE(station.wait_for([&] {
    return station.port_line() == shown + ": теперь другое устройство";
  })) << station.term().dump();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_EQ(line.controller().received().size(), received) << "the new pty got bytes";
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
}

TEST(PortTest, PortLineNamesADeviceThatIsNoSerialPortOrHasALongPath) {
  struct Case {
    const char* device;
    const char* line;
  };
  const Case cases[] = {
      {"/dev/null", "null: не последовательный порт"},
      {"/nonexistent/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       "…_UART_A50285BI-if00-port0: нет устройства"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    StationOptions options;
    options.device = c.device;
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    ASSERT_TRUE(station.wait_for([&] { return station.port_line() == c.line; }))
        << station.term().dump();
    // The frame around the line stays.
    EXPECT_EQ(station.term().cells(place::kPortLineRow, place::kPortLineColumn - 4, 4), "│   ");
    EXPECT_EQ(station.term().cells(place::kPortLineRow,
                                   place::kPortLineColumn + place::kPortLineWidth, 1),
              "│");
    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  }
}

// Run as a user that may not open the device: a file of the test's own
// (root's) in a folder that everyone can enter, readable and writable by its
// owner, or by its owner and the group dialout.
TEST(PortTest, PortLineNamesTheGroupThatMayOpenADeviceTheUserMayNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(dialout, nullptr);
  struct Case {
    mode_t mode;
    const char* fault;
    const char* told;  // on standard error at the end
  };
  const Case cases[] = {
      {0660, "нет доступа (группа dialout)",
       "Permission denied; join the group 'dialout' that owns it"},
      {0600, "нет доступа", "Permission denied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string device = dir.write("ttyUSB0", "");
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);

    StationOptions options;
    options.device = device;
    options.run_as = std::pair{nobody->pw_uid, nobody->pw_gid};
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    const std::string end = std::string("ttyUSB0: ") + c.fault;
    ASSERT_TRUE(station.wait_for([&] {
      const std::string line = station.port_line();
      return line.size() >= end.size() &&
             line.compare(line.size() - end.size(), end.size(), end) == 0;
    })) << station.term().dump();
    station.key("5");
    ASSERT_TRUE(station.wait_fields({"5", "Не подключен кабель к порту COM1", "", "", "XXXXXXXX"}))
        << station.term().dump();

    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
    EXPECT_EQ(station.term().exit_status(), 0);
    const std::string& output = station.term().output();
    EXPECT_NE(output.find("COM1: cannot open " + device + ": " + c.told), std::string::npos)
        << output.substr(output.rfind(kLeaveScreens));
  }
}

}  // namespace
}  // namespace vqr::e2e
