/*
 * Checks the text that lists serial ports and the refusal to use the machine's console by default.
 * The listing is tested with a table of hand-made ports and their use, each compared with the
 * complete expected text. The refusal is tested on a fake machine with two serial ports, starting
 * from options that are refused and changing what should lift the refusal.
 */
#include "app/port_list.h"

#include <gtest/gtest.h>

#include "fake_system.h"

namespace vqr {
namespace {

// An adapter with each USB text filled in, so its listing has the by-id line and the full USB
// line. bare_adapter() starts from it and takes the names away.
SerialPortInfo usb_adapter() {
  SerialPortInfo port;
  port.device = "/dev/ttyUSB0";
  port.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  port.usb = true;
  port.vendor_id = "0403";
  port.product_id = "6001";
  port.manufacturer = "FTDI";
  port.product = "FT232R USB UART";
  port.serial = "A50285BI";
  return port;
}

SerialPortInfo builtin_uart(const char* device, bool console) {
  SerialPortInfo port;
  port.device = device;
  port.console = console;
  return port;
}

// The name becomes the last part of the test's name, so it has to be unique in the table and made
// of letters and digits.
struct ListCase {
  const char* name;
  std::vector<ListedPort> ports;
  std::string text;
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, PrintsOneParagraphPerPort) {
  EXPECT_EQ(port_list_text(GetParam().ports), GetParam().text);
}

// The usb flag and the two ids stay, so a USB line is still printed, but it ends after 0403:6001.
SerialPortInfo bare_adapter() {
  SerialPortInfo port = usb_adapter();
  port.device = "/dev/ttyACM0";
  port.by_id.clear();
  port.manufacturer.clear();
  port.product.clear();
  port.serial.clear();
  return port;
}

// The helpers from here on each set one kind of use and leave the rest of PortUse at its defaults.
// A default PortUse is listed as "free".
PortUse held_by(std::vector<PortHolder> holders) {
  PortUse use;
  use.holders = std::move(holders);
  return use;
}

// An empty group is allowed: the listing then says "no access" without advice on which group to
// join.
PortUse no_access(std::string group) {
  PortUse use;
  use.no_access = true;
  use.group = std::move(group);
  return use;
}

// With no holder known and others hidden, the port must not be called free, because a program of
// another user might have it open.
PortUse unseen_others() {
  PortUse use;
  use.others_hidden = true;
  return use;
}

PortUse missing_node() {
  PortUse use;
  use.node_missing = true;
  return use;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PortListTest,
    ::testing::Values(
        ListCase{"None", {}, "No serial port found.\n"},
        ListCase{"FreeAdapterAndHeldConsole",
                 {{builtin_uart("/dev/ttyAMA0", true), held_by({{512, "agetty"}})},
                  {usb_adapter(), PortUse{}}},
                 "/dev/ttyAMA0: console of this machine; in use by another program: agetty (pid "
                 "512)\n"
                 "/dev/ttyUSB0: free\n"
                 "  by-id /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                 "  USB 0403:6001 FTDI FT232R USB UART, serial number A50285BI\n"},
        // An adapter that names nothing but its ids, where udevd made no links,
        // held by two programs, one of which has no name to read.
        ListCase{"HeldAdapterWithoutNames",
                 {{bare_adapter(), held_by({{4711, "picocom"}, {4790, ""}})}},
                 "/dev/ttyACM0: in use by another program: picocom (pid 4711), pid 4790\n"
                 "  USB 0403:6001\n"},
        // A holder is told even where the user could not open the port.
        ListCase{"NoAccessAndHeld",
                 {{builtin_uart("/dev/ttyAMA1", false), no_access("dialout")},
                  {builtin_uart("/dev/ttyAMA2", false), no_access("")},
                  {builtin_uart("/dev/ttyAMA3", false),
                   [] {
                     // Both conditions are set here, which no helper does alone. The expected line
                     // names cu and says nothing of the group.
                     PortUse use = no_access("dialout");
                     use.holders = {{77, "cu"}};
                     return use;
                   }()}},
                 "/dev/ttyAMA1: no access: join the group 'dialout'\n"
                 "/dev/ttyAMA2: no access\n"
                 "/dev/ttyAMA3: in use by another program: cu (pid 77)\n"},
        ListCase{"UnseenOthersAndNoNode",
                 {{builtin_uart("/dev/ttyAMA4", false), unseen_others()},
                  {builtin_uart("/dev/ttyAMA5", false), missing_node()},
                  {builtin_uart("/dev/ttyPS0", true), unseen_others()}},
                 "/dev/ttyAMA4: no holder seen (the programs of other users cannot be seen)\n"
                 "/dev/ttyAMA5: no device node\n"
                 "/dev/ttyPS0: console of this machine; no holder seen (the programs of other "
                 "users cannot be seen)\n"}),
    [](const ::testing::TestParamInfo<ListCase>& test_case) { return test_case.param.name; });

// With no device named, a default device that is the kernel's console is
// refused, naming it and the ways to choose; a device named is used.
TEST(ConsoleRefusal, RefusesTheConsoleOnlyAsTheDefault) {
  support::FakeSystem machine;
  // Two ports, of which ttyPS0 alone is made a console below, so ttyPS1 shows that the refusal
  // depends on the device.
  machine.add_serial_tty("ttyPS0");
  machine.add_serial_tty("ttyPS1");
  machine.set_consoles("tty0 ttyPS0", {"ttyPS0                -W- (EC p a)    4:64"});
  Options options;
  // The path is set but device_named is left alone, which is how a default device differs from one
  // the user chose.
  options.device = machine.node("ttyPS0");
  const std::string refusal = console_refusal(options, machine.paths());
  EXPECT_NE(refusal.find("COM1 is " + machine.node("ttyPS0") + ", the console of this machine"),
            std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("--device PATH"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("--list"), std::string::npos) << refusal;

  // An empty text means the port may be used. The same console passes once it is named.
  Options named = options;
  named.device_named = true;
  EXPECT_EQ(console_refusal(named, machine.paths()), "");
  // Still a default device, but not a console.
  Options second;
  second.ncom = 1;
  second.device = machine.node("ttyPS1");
  EXPECT_EQ(console_refusal(second, machine.paths()), "");
  // A simulated run passes even with the console as its default device.
  Options simulated = options;
  simulated.simulate = true;
  EXPECT_EQ(console_refusal(simulated, machine.paths()), "");
}

}  // namespace
}  // namespace vqr
