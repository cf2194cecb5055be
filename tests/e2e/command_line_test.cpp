// End-to-end tests of the command line as users of other Linux serial tools
// type it: a device path for the port, -h and -V, and --list on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "version.h"

namespace vqr::e2e {
namespace {

const sim::Bytes kPacket5 = {0xFF, 0x01, 0x00, 0x35, 0x35};
const Fields kFiveDone{"5", "Передана команда:5", "FF 00", "FF EF", "11110111"};

TEST(CommandLineTest, DevicePathAsThePortArgumentIsTheSerialLine) {
  struct Case {
    std::vector<std::string> args;  // before the path
    const char* port;
  };
  for (const Case& c : {Case{{}, "COM1"}, Case{{"2"}, "COM2"}}) {
    SCOPED_TRACE(c.port);
    StationOptions options;
    options.args = c.args;
    options.device_as_argument = true;
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();

    station.key("5");
    ASSERT_TRUE(station.wait_fields(kFiveDone)) << station.fields() << "\n"
                                                << station.term().dump();
    EXPECT_EQ(station.controller().received(), kPacket5);

    // Unplugged, the line is reported under the port that the number chose
    // (the bit column keeps the last byte).
    station.line().hang_up();
    station.key("5");
    ASSERT_TRUE(station.wait_fields(
        {"5", std::string("Не подключен кабель к порту ") + c.port, "", "", kFiveDone.bits}))
        << station.fields() << "\n"
        << station.term().dump();
    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
    EXPECT_EQ(station.term().exit_status(), 0);
  }
}

// An output that is an input or another output is refused before anything
// runs: the field trace a replay reads is left as it was, and so is a boot
// image named as the simulated controller's record.
TEST(CommandLineTest, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnything) {
  TempDir dir;
  const std::string field_trace =
      "test_vqr trace 1\ttime=2026-12-25T21:30:05.123+03:00\tport=COM1\tdevice=/dev/ttyUSB0"
      "\tversion=1.0.0\tline=EB 9600 8O1\tunit=\n";
  const std::string trace = dir.write("field.trace", field_trace);
  const std::string image = dir.write("boot.bin", random_bytes(8192 + 100, 3));
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir.path() + "/results").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const Case cases[] = {
      {{"--simulate", "--replay", trace, "--trace", dir.path() + "/results/field.trace", "--run",
        "5"},
       "test_vqr: --replay '" + trace + "' and --trace '" + dir.path() +
           "/results/field.trace' are the same file"},
      {{"--simulate", "--sim-record", "boot.bin", "--run", "05"},
       "test_vqr: --boot 'boot.bin' and --sim-record 'boot.bin' are the same file"},
      {{"--simulate", "--run", "5", "--trace", "run.xml", "--junit", "results/run.xml"},
       "test_vqr: --trace 'run.xml' and --junit 'results/run.xml' are the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    CommandOptions options;
    options.args = c.args;
    options.cwd = dir.path();
    Command run(options);
    Session session({&run});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), c.told + "\nRun 'test_vqr --help' to see the options.\n");
    EXPECT_EQ(dir.read("field.trace"), field_trace);
    EXPECT_TRUE(dir.read("boot.bin") == random_bytes(8192 + 100, 3));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/run.xml"));
  }
}

TEST(CommandLineTest, ShortHelpAndVersionOptionsAnswerAndEndAtOnce) {
  struct Case {
    const char* option;
    const char* shows;
  };
  for (const Case& c :
       {Case{"-h", "-h, --help        this help"}, Case{"-V", "test_vqr " VQR_VERSION}}) {
    SCOPED_TRACE(c.option);
    TerminalOptions options;
    options.args = {c.option};
    Terminal term(options);
    // A usage report would wait for a key, and the wait would time out.
    ASSERT_TRUE(term.wait_exit()) << term.dump();
    EXPECT_EQ(term.exit_status(), 0);
    EXPECT_TRUE(term.shows(c.shows)) << term.dump();
    EXPECT_FALSE(term.shows("Нажмите любую клавишу")) << term.dump();
  }
}

// Whatever serial ports this machine has, --list prints a paragraph for each
// in one form, in the locale's language, or says that there is none.
TEST(CommandLineTest, ListPrintsTheMachinesPortsOrSaysThereIsNone) {
  struct Case {
    const char* locale;
    const char* none;
    const char* states;  // what may follow a device and its colon
  };
  const Case cases[] = {
      {"C.UTF-8", "No serial port found.\n",
       "(console of this machine; )?(free|in use by another program: .+|no device node"
       "|no access(: join the group '[^']+')?"
       "|no holder seen \\(the programs of other users cannot be seen\\))"},
      {"ru_RU.UTF-8", "Последовательных портов не найдено.\n",
       "(консоль этой машины; )?(свободен|занят другой программой: .+|нет файла устройства"
       "|нет доступа(: вступите в группу '[^']+')?"
       "|занявших не видно \\(программы других пользователей не видны\\))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    CommandOptions options;
    options.args = {"--list"};
    options.env = {{"LANG", c.locale}, {"LC_ALL", c.locale}};
    Command list(options);
    Session session({&list});
    ASSERT_TRUE(session.wait_for([&] { return list.finished(); })) << list.out() << list.err();
    EXPECT_EQ(list.exit_status(), 0) << list.err();
    EXPECT_EQ(list.err(), "");
    ASSERT_FALSE(list.out().empty());
    if (list.out() == c.none) continue;

    const std::regex port_line(std::string("/dev/\\S+: (") + c.states + ")");
    const std::regex by_id_line("  by-id /dev/serial/by-id/\\S+");
    const std::regex usb_line("  USB [0-9a-f]{4}:[0-9a-f]{4}( .+)?");
    std::istringstream lines(list.out());
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
      SCOPED_TRACE(line);
      if (first) {
        EXPECT_TRUE(std::regex_match(line, port_line)) << "a paragraph begins with its device";
        first = false;
        continue;
      }
      EXPECT_TRUE(std::regex_match(line, port_line) || std::regex_match(line, by_id_line) ||
                  std::regex_match(line, usb_line));
    }
    EXPECT_EQ(list.out().back(), '\n');
  }
}

}  // namespace
}  // namespace vqr::e2e
