// The program on a real serial driver: each case boots the guest machine
// (guest_machine.h), which runs the case of cases.sh, and checks it from both
// ends, what the program and the guest's driver said on the console and what
// the simulated controller got on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "guest_machine.h"
#include "main_screen.h"
#include "platform/system_clock.h"
#include "sim/controller.h"
#include "vterm_screen.h"

namespace vqr::guest {
namespace {

using sim::Bytes;
using sim::Controller;
using sim::Step;
using namespace std::chrono_literals;

// A whole case, boot to power-off, on a loaded machine with two cores.
constexpr Duration kCaseLimit = 90s;

const Bytes kPacket5 = {0xFF, 0x01, 0x00, 0x35, 0x35};

// The value of "key":... in a JSON line: a string's text or a number as written.
std::string json_field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  const auto at = line.find(quoted);
  if (at == std::string::npos) return {};
  auto from = at + quoted.size();
  if (line[from] == '"') {
    const auto end = line.find('"', from + 1);
    return line.substr(from + 1, end - from - 1);
  }
  const auto end = line.find_first_of(",}", from);
  return line.substr(from, end - from);
}

// The commands' lines among the JSON lines told as "@@json", not the summaries.
std::vector<std::string> command_lines(const GuestMachine& guest) {
  std::vector<std::string> lines;
  for (const std::string& json : guest.said("json")) {
    if (json.rfind("{\"key\":", 0) == 0) lines.push_back(json);
  }
  return lines;
}

// The command's line among them (the last one: the run's summary follows it).
std::string command_json(const GuestMachine& guest) {
  const std::vector<std::string> lines = command_lines(guest);
  return lines.empty() ? std::string() : lines.back();
}

// The guest for `case_name`, started; a machine that cannot run fails the
// test with its reason on one line.
#define START_GUEST(machine, ...)    \
  GuestMachine machine(__VA_ARGS__); \
  ASSERT_EQ(machine.error(), "") << machine.error()

TEST(SerialDriver, EachReplyKindThroughTheUartAndAHangUpIsSilenceThere) {
  Controller controller;
  struct Case {
    const char* name;
    std::optional<Step> step;
    const char* result;
    const char* status;
    const char* information;
  };
  const std::vector<Case> cases = {
      {"the usual replies", std::nullopt, "ok", "FF 00", "FF EF"},
      {"FF 05", Step::status(0x05), "ok", "FF 05", "FF EF"},
      {"a lone 00", Step::lone_zero(), "ok", "FF 00", "FF EF"},
      {"second bytes 50 ms late", Step::late_second_byte(), "ok", "FF 00", "FF EF"},
      {"information without marker", Step::information_without_marker(0x12, 0x34), "ok", "FF 00",
       "12 34"},
      {"silence", Step::silence(), "no_status", "", ""},
      {"FF 80", Step::status(0x80), "status_fault", "FF 80", ""},
      {"55, then FF 40", Step::garbage_then_status(0x55, 0x40), "status_fault", "FF 40", ""},
      {"status reply alone", Step::status_only(), "no_information", "FF 00", ""},
      // A UART cannot see the other end go: CLOCAL, and the emulated modem
      // lines stay up. On a pty the same hang-up is the cable report.
      {"hang-up", Step::hang_up(), "no_status", "", ""},
  };
  // Steps are taken in order, one per packet; the usual replies need none.
  controller.script(Step::status(0x00));
  for (std::size_t n = 1; n < cases.size(); ++n) controller.script(*cases[n].step);

  START_GUEST(guest, "exchange", controller);
  ASSERT_TRUE(guest.run_until([&] { return !guest.said("rc").empty() && guest.connections() == 2; },
                              kCaseLimit))
      << guest.console();
  guest.type("go\n");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  const std::vector<std::string> rc = guest.said("rc");
  ASSERT_EQ(rc.size(), 2u) << guest.console();
  EXPECT_EQ(rc[0], "3") << "the first failure: no status reply";
  EXPECT_EQ(rc[1], "0") << "the line works again once the controller is back";
  const std::vector<std::string> json = command_lines(guest);
  ASSERT_EQ(json.size(), cases.size() + 1) << guest.console();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    EXPECT_EQ(json_field(json[n], "result"), cases[n].result) << json[n];
    EXPECT_EQ(json_field(json[n], "status"), cases[n].status) << json[n];
    EXPECT_EQ(json_field(json[n], "information"), cases[n].information) << json[n];
  }
  EXPECT_EQ(json_field(json.back(), "result"), "ok");
  EXPECT_EQ(guest.last_said("err").find("vanished"), std::string::npos)
      << "the port itself never failed";

  // The controller's end: every packet whole and in order, and nothing else.
  ASSERT_EQ(controller.packets().size(), cases.size() + 1);
  for (const sim::Packet& packet : controller.packets()) {
    EXPECT_EQ(packet.bytes, kPacket5);
    EXPECT_TRUE(packet.checksum_ok);
  }
  EXPECT_TRUE(controller.boot_stream().empty());
}

TEST(SerialDriver, TheDriverKeepsTheLineSettingOfEachInitByteParityAndHupclIncluded) {
  Controller controller;
  // The program holds the port in its information waits, 6 s each, until the
  // guest has read the line setting and ends it.
  for (int n = 0; n < 6; ++n) controller.script(Step::status_only());
  START_GUEST(guest, "line_setting", controller);
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  // While the program holds the port: 9600 8O1, raw, no flow control, HUPCL.
  const std::string held = guest.last_said("held");
  ASSERT_FALSE(held.empty()) << guest.console();
  for (const char* flag : {"speed 9600 baud", " parenb ", " parodd ", " cs8 ", " -cstopb ",
                           " hupcl ", " clocal ", " cread ", " -crtscts ", " -ixon ", " -ixoff ",
                           " -icanon ", " -echo ", " -isig ", " -opost "}) {
    EXPECT_NE(held.find(flag), std::string::npos) << flag << " in: " << held;
  }
  EXPECT_NE(guest.last_said("held_driver").find("DTR"), std::string::npos)
      << "the open raised DTR: " << guest.last_said("held_driver");
  EXPECT_EQ(guest.last_said("after"), guest.last_said("before"))
      << "the port's own setting is given back";
  EXPECT_EQ(guest.last_said("rc"), "143") << "SIGTERM ended it";

  // Each init byte the unit tests tabulate, as the driver keeps it.
  struct Case {
    const char* init_byte;
    const char* speed;
    const char* parity;  // the stty flags
    const char* stop;
    const char* size;
  };
  const Case cases[] = {
      {"EB", "9600", "parenb parodd", "-cstopb", "cs8"},
      {"03", "110", "-parenb", "-cstopb", "cs8"},
      {"23", "150", "-parenb", "-cstopb", "cs8"},
      {"43", "300", "-parenb", "-cstopb", "cs8"},
      {"63", "600", "-parenb", "-cstopb", "cs8"},
      {"83", "1200", "-parenb", "-cstopb", "cs8"},
      {"A3", "2400", "-parenb", "-cstopb", "cs8"},
      {"C3", "4800", "-parenb", "-cstopb", "cs8"},
      {"E3", "9600", "-parenb", "-cstopb", "cs8"},
      {"F3", "9600", "-parenb", "-cstopb", "cs8"},
      {"FB", "9600", "parenb -parodd", "-cstopb", "cs8"},
      {"E7", "9600", "-parenb", "cstopb", "cs8"},
      {"00", "110", "-parenb", "-cstopb", "cs5"},
      {"01", "110", "-parenb", "-cstopb", "cs6"},
      {"02", "110", "-parenb", "-cstopb", "cs7"},
      {"FF", "9600", "parenb -parodd", "cstopb", "cs8"},
  };
  const std::vector<std::string> settings = guest.said("setting");
  ASSERT_EQ(settings.size(), std::size(cases)) << guest.console();
  for (std::size_t n = 0; n < settings.size(); ++n) {
    const Case& c = cases[n];
    const std::string& got = settings[n];
    SCOPED_TRACE(got);
    EXPECT_EQ(got.rfind(std::string(c.init_byte) + " refused=[] ", 0), 0u)
        << "the driver takes the whole setting";
    EXPECT_NE(got.find("speed " + std::string(c.speed) + " baud"), std::string::npos);
    EXPECT_NE(got.find(" " + std::string(c.parity) + " "), std::string::npos);
    EXPECT_NE(got.find(" " + std::string(c.stop) + " "), std::string::npos);
    EXPECT_NE(got.find(" " + std::string(c.size) + " "), std::string::npos);
    EXPECT_NE(got.find(" hupcl "), std::string::npos);
  }
}

// What the line carried of a transfer: the bytes the controller took as boot stream.
struct Carried {
  std::uint64_t count;
  std::string crc;
};
Carried carried(const Controller& controller) {
  const Bytes& stream = controller.boot_stream();
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", crc32(0, stream.data(), stream.size()));
  return {stream.size(), crc};
}

TEST(SerialDriver, AStopCountsExactlyWhatReachedTheControllerWhenTheDriverTellsItsQueue) {
  Controller controller;
  START_GUEST(guest, "boot_stop", controller);
  ASSERT_TRUE(guest.run_until([&] { return controller.boot_stream().size() >= 3000; }, kCaseLimit))
      << guest.console();
  guest.type("go\n");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  EXPECT_EQ(guest.last_said("rc"), "130");
  const std::string json = command_json(guest);
  ASSERT_FALSE(json.empty()) << guest.console();
  EXPECT_EQ(json_field(json, "result"), "interrupted") << json;
  // The next command's packet follows the transfer on the line: everything
  // the transfer left behind had reached the controller before it.
  EXPECT_EQ(guest.last_said("next_rc"), "0");
  ASSERT_FALSE(controller.packets().empty());
  EXPECT_EQ(controller.packets().back().bytes, kPacket5);
  const Carried line = carried(controller);
  EXPECT_GT(line.count, 3000u);
  EXPECT_LT(line.count, 16384u) << "stopped before the end";
  EXPECT_EQ(json_field(json, "sent"), std::to_string(line.count))
      << "never fewer than reached the controller, never more";
  EXPECT_EQ(json_field(json, "crc32"), line.crc);
}

TEST(SerialDriver, SigkillDuringABootTransferLeavesDtrAndRtsDown) {
  Controller controller;
  START_GUEST(guest, "sigkill", controller);
  ASSERT_TRUE(guest.run_until([&] { return controller.boot_stream().size() >= 2000; }, kCaseLimit))
      << guest.console();
  guest.type("go\n");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  EXPECT_EQ(guest.last_said("rc"), "137");
  const std::string during = guest.last_said("during");
  EXPECT_NE(during.find("DTR"), std::string::npos) << during;
  EXPECT_NE(during.find("RTS"), std::string::npos) << during;
  const std::string after = guest.last_said("after");
  ASSERT_NE(after.find("uart:16550A"), std::string::npos) << guest.console();
  EXPECT_EQ(after.find("DTR"), std::string::npos) << after;
  EXPECT_EQ(after.find("RTS"), std::string::npos) << after;
}

TEST(SerialDriver, DsrDroppingDuringABootTransferIsAPortFailureToldInTraceAndJson) {
  Controller controller;
  START_GUEST(guest, "modem_drop", controller);
  ASSERT_TRUE(guest.run_until([&] { return controller.boot_stream().size() >= 2000; }, kCaseLimit))
      << guest.console();
  guest.type("go\n");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  EXPECT_EQ(guest.last_said("dropped"), "yes dsr=0");
  EXPECT_EQ(guest.last_said("rc"), "2");
  const std::string json = command_json(guest);
  EXPECT_EQ(json_field(json, "result"), "port_or_cable") << json;
  EXPECT_EQ(json_field(json, "lines_dropped"), "DSR") << json;
  const std::vector<std::string> trace = guest.said("trace");
  bool told = false;
  for (const std::string& line : trace)
    told |= line.find("boot transfer ended: DSR dropped") != std::string::npos;
  EXPECT_TRUE(told) << guest.console();
  // Only what was out before the drop counts: the controller has it all.
  const Carried line = carried(controller);
  const std::uint64_t sent = std::strtoull(json_field(json, "sent").c_str(), nullptr, 10);
  EXPECT_LE(sent, line.count) << json;
  EXPECT_GT(sent, 1000u) << json;
  EXPECT_LT(line.count, 16384u) << "the loopback took the rest off the line";
}

TEST(SerialDriver, ListShowsTheGuestsUartsAndOpensNone) {
  Controller controller;
  START_GUEST(guest, "list", controller);
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  EXPECT_EQ(guest.last_said("rc"), "0");
  std::string list;
  for (const std::string& line : guest.said("list")) list += line + "\n";
  EXPECT_NE(list.find("/dev/ttyS0: console of this machine"), std::string::npos) << list;
  EXPECT_NE(list.find("/dev/ttyS1: free"), std::string::npos) << list;
  // An open would raise DTR and RTS: no serial device is opened at all.
  for (const std::string& opened : guest.said("opened")) {
    EXPECT_EQ(opened.rfind("\"/dev/tty", 0), std::string::npos) << opened << " was opened";
  }
}

// The transmit counter of a line of /proc/tty/driver/serial ("tx:N").
std::string tx_of(const std::string& driver_line) {
  const auto at = driver_line.find(" tx:");
  if (at == std::string::npos) return {};
  return driver_line.substr(at + 4, driver_line.find(' ', at + 4) - at - 4);
}

TEST(SerialDriver, AStartWithNoDeviceWhereTtyS0IsTheConsoleIsRefusedAndWritesNothing) {
  Controller controller;
  START_GUEST(guest, "console", controller);
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();
  const std::string before = guest.last_said("before");
  ASSERT_FALSE(tx_of(before).empty()) << guest.console();
  EXPECT_EQ(guest.last_said("rc"), "1");
  EXPECT_EQ(tx_of(guest.last_said("after")), tx_of(before))
      << "the console's UART sent bytes: " << before << " / " << guest.last_said("after");
  std::string err;
  for (const std::string& line : guest.said("err")) err += line + "\n";
  EXPECT_NE(err.find("/dev/ttyS0"), std::string::npos) << err;
  EXPECT_TRUE(controller.packets().empty());
}

TEST(SerialDriver, TheScreenShowsTheModemLinesAndEscStopsABootTransferWithTheExactCount) {
  Controller controller;
  START_GUEST(guest, "screen", controller);
  support::VtermScreen term(25, 80, [&](std::string_view answer) { guest.type(answer); });
  guest.on_console = [&](std::string_view bytes) { term.feed(bytes); };
  auto shows = [&](const char* text) { return term.shows(text); };
  auto field = [&](int row) {
    std::string text = term.cells(row, place::kFieldColumn, place::kFieldWidth);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  auto port_line = [&] {
    std::string text =
        term.cells(place::kPortLineRow, place::kPortLineColumn, place::kPortLineWidth);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };

  // Past the two help screens to the main screen.
  ASSERT_TRUE(guest.run_until([&] { return shows("Схема проверки"); }, kCaseLimit)) << term.dump();
  guest.type(" ");
  ASSERT_TRUE(guest.run_until([&] { return shows("Протокол обмена информацией"); }, kCaseLimit))
      << term.dump();
  guest.type(" ");
  ASSERT_TRUE(guest.run_until([&] { return port_line() == "DSR CTS DCD"; }, kCaseLimit))
      << "the port line tells the UART's modem lines\n"
      << term.dump();

  guest.type("0");
  ASSERT_TRUE(guest.run_until([&] { return controller.boot_stream().size() >= 3000; }, kCaseLimit))
      << term.dump();
  guest.type("\x1b");
  // The whole report, not a frame the console has brought only in part.
  auto stop_report = [&] {
    const std::string text = field(place::kHelpRow);
    const std::string head = "Передано ";
    const std::string tail = " байт";
    if (text.size() <= head.size() + tail.size() || text.rfind(head, 0) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    const std::string count = text.substr(head.size(), text.size() - head.size() - tail.size());
    return count.find_first_not_of("0123456789") == std::string::npos;
  };
  ASSERT_TRUE(guest.run_until(stop_report, kCaseLimit)) << term.dump();
  const std::string stopped = field(place::kHelpRow);
  guest.type("5");
  ASSERT_TRUE(guest.run_until([&] { return controller.packets().size() == 1; }, kCaseLimit));
  const Carried line = carried(controller);
  EXPECT_EQ(stopped, "Передано " + std::to_string(line.count) + " байт")
      << "never fewer than reached the controller, never more";
  ASSERT_TRUE(
      guest.run_until([&] { return field(place::kHelpRow) == "Передана команда:5"; }, kCaseLimit))
      << term.dump();
  EXPECT_EQ(port_line(), "DSR CTS DCD") << term.dump();
  guest.type("\x1b");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << term.dump();
  EXPECT_EQ(guest.last_said("rc"), "0") << guest.console();
}

const char* line_name(Line line) {
  switch (line) {
    case Line::kUart:
      return "Uart";
    case Line::kPciUart:
      return "PciUart";
    case Line::kUsbXhci:
      return "UsbAdapterOnXhci";
    case Line::kUsbUhci:
      return "UsbAdapterOnUhci";
  }
  return "";
}
std::string line_test_name(const testing::TestParamInfo<Line>& info) {
  return line_name(info.param);
}

// The packet of command key `key` (1..9).
Bytes packet_of(char key) {
  const auto byte = static_cast<unsigned char>(key);
  return {0xFF, 0x01, 0x00, byte, byte};
}

// The monitor's command that unplugs the adapter, usb0 on the host
// controller's bus.
const char* const kUnplug = "device_del usb0";

// Plugs the adapter in again, on the same line; `serial` gives another
// adapter's serial number (the same adapter's by default: without one QEMU
// makes the serial number up from the USB port, which may be another one). The monitor's output: empty when it is in. QEMU
// lets the line go only once the guest's driver has given the adapter up
// (on xHCI some time after the unplug): until then the line is "in use",
// and the plug-in is tried again, for a bound.
std::string plug_in(GuestMachine& guest, const std::string& serial = kAdapterSerialNumber) {
  const std::string command = "device_add usb-serial,bus=usbc.0,chardev=line,id=usb0,serial=" +
                              serial;
  const TimePoint limit = SteadyClock::now() + 30s;
  for (;;) {
    const std::string said = guest.monitor(command);
    if (said.find("is in use") == std::string::npos || SteadyClock::now() > limit) {
      return said;
    }
    guest.run_until([] { return false; }, 100ms);
  }
}

class SerialDevice : public testing::TestWithParam<Line> {};

TEST_P(SerialDevice, CommandsAndAWholeBootCarryEveryByteAndListOpensNoDevice) {
  const Line kind = GetParam();
  Controller controller;
  START_GUEST(guest, "commands_boot", controller, kind);
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();

  // --list names the device, and the adapter with its USB ids, from sysfs.
  EXPECT_EQ(guest.last_said("list_rc"), "0") << guest.console();
  std::string list;
  for (const std::string& line : guest.said("list")) list += line + "\n";
  if (kind == Line::kPciUart) {
    EXPECT_NE(list.find("/dev/ttyS1: free\n"), std::string::npos) << list;
  } else {
    EXPECT_NE(list.find("/dev/ttyUSB0: free\n  USB 0403:6001 QEMU QEMU USB SERIAL"),
              std::string::npos)
        << list;
  }
  for (const std::string& opened : guest.said("opened")) {
    EXPECT_EQ(opened.rfind("\"/dev/tty", 0), std::string::npos) << opened << " was opened";
  }

  EXPECT_EQ(guest.last_said("rc"), "0") << guest.console();
  const std::vector<std::string> json = command_lines(guest);
  ASSERT_EQ(json.size(), 6u) << guest.console();
  for (const std::string& line : json) EXPECT_EQ(json_field(line, "result"), "ok") << line;
  // The controller's end: each packet whole, then the whole image's 16 KiB
  // with the count and the CRC the program reported.
  ASSERT_EQ(controller.packets().size(), 5u);
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(controller.packets()[n].bytes, packet_of(static_cast<char>('1' + n)));
  const Carried line = carried(controller);
  EXPECT_EQ(line.count, 16384u);
  EXPECT_EQ(json_field(json.back(), "sent"), std::to_string(line.count)) << json.back();
  EXPECT_EQ(json_field(json.back(), "crc32"), line.crc) << json.back();
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialDevice, testing::Values(Line::kUsbXhci, Line::kPciUart),
                         line_test_name);

class UsbAdapter : public testing::TestWithParam<Line> {};

// The guest's case boot_unplug, its adapter pulled once the controller has
// `pulled_at` bytes of the boot image and `then` plugged in its place.
void unplug_inside_a_boot(GuestMachine& guest, const Controller& controller,
                          const std::string& serial) {
  ASSERT_TRUE(guest.run_until([&] { return controller.boot_stream().size() >= 3000; }, kCaseLimit))
      << guest.console();
  ASSERT_EQ(guest.monitor(kUnplug), "");
  ASSERT_TRUE(guest.run_until([&] { return !guest.said("unplugged").empty(); }, kCaseLimit))
      << guest.console();
  ASSERT_EQ(plug_in(guest, serial), "") << guest.console();
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << guest.console();
}

TEST_P(UsbAdapter, AnUnplugInsideABootIsAPortFailureAndTheSameAdapterPluggedBackWorks) {
  Controller controller;
  START_GUEST(guest, "boot_unplug", controller, GetParam());
  ASSERT_NO_FATAL_FAILURE(unplug_inside_a_boot(guest, controller, kAdapterSerialNumber));

  EXPECT_EQ(guest.last_said("rc"), "2") << "the first failure, the port's";
  const std::vector<std::string> json = command_lines(guest);
  ASSERT_EQ(json.size(), 4u) << guest.console();
  EXPECT_EQ(json_field(json[0], "key"), "0");
  EXPECT_EQ(json_field(json[0], "result"), "port_or_cable") << json[0];
  // The driver tells the loss as a hang-up (poll) or as an error of the
  // next write (ENODEV), whichever the program meets first.
  const std::string reason = json_field(json[0], "reason");
  EXPECT_TRUE(reason == "hung_up" || reason == "vanished") << json[0];
  EXPECT_EQ(json_field(json[0], "port_problem").rfind("device vanished: /dev/ttyUSB0: ", 0), 0u)
      << json[0];
  // What the driver had taken when the adapter went is its own view: the
  // records say that the count is not confirmed.
  EXPECT_EQ(json_field(json[0], "count_confirmed"), "false") << json[0];
  bool noted = false;
  for (const std::string& line : guest.said("trace")) {
    noted |= line.find("boot transfer count unconfirmed") != std::string::npos;
  }
  EXPECT_TRUE(noted) << "the trace says so too\n" << guest.console();
  for (std::size_t n = 1; n < json.size(); ++n) {
    EXPECT_EQ(json_field(json[n], "result"), "ok") << "after the plug-back: " << json[n];
  }
  // The controller's end: part of the image, then the three packets.
  EXPECT_LT(controller.boot_stream().size(), 16384u);
  ASSERT_EQ(controller.packets().size(), 3u);
  for (const sim::Packet& packet : controller.packets()) EXPECT_EQ(packet.bytes, kPacket5);
}

INSTANTIATE_TEST_SUITE_P(HostControllers, UsbAdapter,
                         testing::Values(Line::kUsbXhci, Line::kUsbUhci), line_test_name);

TEST(UsbAdapterSwap, AnotherAdapterAtThePathIsRefusedAndGetsNothing) {
  Controller controller;
  START_GUEST(guest, "boot_unplug", controller, Line::kUsbXhci);
  ASSERT_NO_FATAL_FAILURE(unplug_inside_a_boot(guest, controller, "A50285BI"));

  EXPECT_EQ(guest.last_said("rc"), "2");
  const std::vector<std::string> json = command_lines(guest);
  ASSERT_EQ(json.size(), 4u) << guest.console();
  EXPECT_EQ(json_field(json[0], "result"), "port_or_cable") << json[0];
  for (std::size_t n = 1; n < json.size(); ++n) {
    EXPECT_EQ(json_field(json[n], "result"), "port_or_cable") << json[n];
    EXPECT_NE(json_field(json[n], "port_problem").find("another device is now at /dev/ttyUSB0"),
              std::string::npos)
        << json[n];
  }
  // Nothing but the first adapter's part of the image reached the line.
  EXPECT_TRUE(controller.packets().empty());
  EXPECT_EQ(controller.received().size(), controller.boot_stream().size());
  EXPECT_LT(controller.boot_stream().size(), 16384u);
  for (const std::string& line : guest.said("trace")) {
    EXPECT_EQ(line.find("> FF 01"), std::string::npos) << "a packet went out: " << line;
  }
}

TEST(UsbAdapterScreen, TheMainScreenTellsAnUnplugAndAPlugBackWithoutAKey) {
  Controller controller;
  START_GUEST(guest, "screen_unplug", controller, Line::kUsbXhci);
  support::VtermScreen term(25, 80, [&](std::string_view answer) { guest.type(answer); });
  guest.on_console = [&](std::string_view bytes) { term.feed(bytes); };
  auto trimmed = [&](int row, int column, int width) {
    std::string text = term.cells(row, column, width);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  auto port_line = [&] {
    return trimmed(place::kPortLineRow, place::kPortLineColumn, place::kPortLineWidth);
  };
  ASSERT_TRUE(guest.run_until([&] { return term.shows("Схема проверки"); }, kCaseLimit))
      << term.dump();
  guest.type(" ");
  ASSERT_TRUE(
      guest.run_until([&] { return term.shows("Протокол обмена информацией"); }, kCaseLimit))
      << term.dump();
  guest.type(" ");
  // The adapter's modem lines, as the FTDI driver reads them from QEMU's adapter.
  ASSERT_TRUE(guest.run_until([&] { return port_line() == "DSR CTS DCD"; }, kCaseLimit))
      << term.dump();

  ASSERT_EQ(guest.monitor(kUnplug), "");
  ASSERT_TRUE(
      guest.run_until([&] { return port_line() == "ttyUSB0: устройство отключено"; }, kCaseLimit))
      << "told with no key pressed\n"
      << term.dump();
  ASSERT_EQ(plug_in(guest), "");
  // Back, with no key pressed: the port is not opened until a command needs
  // it, so no modem lines are known.
  ASSERT_TRUE(guest.run_until([&] { return port_line().empty(); }, kCaseLimit)) << term.dump();

  guest.type("5");
  ASSERT_TRUE(guest.run_until([&] { return controller.packets().size() == 1; }, kCaseLimit))
      << term.dump();
  EXPECT_EQ(controller.packets()[0].bytes, kPacket5);
  ASSERT_TRUE(guest.run_until(
      [&] {
        return trimmed(place::kHelpRow, place::kFieldColumn, place::kFieldWidth) ==
                   "Передана команда:5" &&
               port_line() == "DSR CTS DCD";
      },
      kCaseLimit))
      << term.dump();
  guest.type("\x1b");
  ASSERT_TRUE(guest.run_to_end(kCaseLimit)) << term.dump();
  EXPECT_EQ(guest.last_said("rc"), "0") << guest.console();
}

}  // namespace
}  // namespace vqr::guest
