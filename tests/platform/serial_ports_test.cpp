#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "fake_system.h"

namespace vqr {
namespace {

using support::FakeSystem;

TEST(SerialPorts, ListsTheTtysWithHardwareWithTheirNamesAndTheirAdapters) {
  FakeSystem machine;
  machine.add_virtual_tty("tty0");
  machine.add_virtual_tty("ptmx");
  machine.add_serial_tty("ttyPS0");
  machine.add_serial_tty("ttyPS1", "0");  // registered, but no UART answered
  // An empty second argument, unlike the "0" above, leaves the port in the list.
  machine.add_serial_tty("ttyAMA0", "");
  machine.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  machine.add_usb_tty("ttyACM0", {"2341", "0043", "", "", ""});
  machine.add_by_id("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  machine.add_by_id("usb-other-name", "ttyUSB0");
  machine.set_consoles("tty0 ttyPS0", {"ttyPS0                -W- (EC p a)    4:64"});

  std::vector<SerialPortInfo> ports;
  int error = 0;
  ASSERT_TRUE(list_serial_ports(machine.paths(), ports, error)) << error;
  // Of the seven ttys added, tty0, ptmx and ttyPS1 drop out. The rest are expected in order of
  // name, not of adding: ttyACM0 was added last and comes first. An ASSERT, because the indexing
  // below needs all four.
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].device, machine.node("ttyACM0"));
  EXPECT_TRUE(ports[0].usb);
  EXPECT_EQ(ports[0].vendor_id, "2341");
  EXPECT_EQ(ports[0].product_id, "0043");
  // A USB text that the adapter lacks comes out empty and does not keep the port off the list.
  EXPECT_EQ(ports[0].manufacturer, "");
  EXPECT_TRUE(ports[0].by_id.empty());

  EXPECT_EQ(ports[1].device, machine.node("ttyAMA0"));
  EXPECT_FALSE(ports[1].usb);
  EXPECT_FALSE(ports[1].console);

  EXPECT_EQ(ports[2].device, machine.node("ttyPS0"));
  EXPECT_TRUE(ports[2].console);
  EXPECT_FALSE(ports[2].usb);

  const SerialPortInfo& adapter = ports[3];
  EXPECT_EQ(adapter.device, machine.node("ttyUSB0"));
  EXPECT_FALSE(adapter.console);
  EXPECT_TRUE(adapter.usb);
  EXPECT_EQ(adapter.vendor_id, "0403");
  EXPECT_EQ(adapter.product_id, "6001");
  EXPECT_EQ(adapter.manufacturer, "FTDI");
  EXPECT_EQ(adapter.product, "FT232R USB UART");
  EXPECT_EQ(adapter.serial, "A50285BI");
  EXPECT_EQ(adapter.by_id,
            (std::vector<std::string>{
                machine.node("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                machine.node("serial/by-id/usb-other-name")}));
}

TEST(SerialPorts, MachineWithoutSerialPortsListsNoneAndUnreadableSysfsFails) {
  FakeSystem machine;
  machine.add_virtual_tty("tty1");
  // Starts with one leftover entry, so that an empty result proves the call clears the vector.
  std::vector<SerialPortInfo> ports{SerialPortInfo{}};
  int error = 0;
  ASSERT_TRUE(list_serial_ports(machine.paths(), ports, error));
  EXPECT_TRUE(ports.empty());

  SystemPaths nowhere = machine.paths();
  // Only the sysfs path is changed, to a folder that does not exist, hence ENOENT below.
  nowhere.sys = machine.root() + "/no-sys";
  EXPECT_FALSE(list_serial_ports(nowhere, ports, error));
  EXPECT_EQ(error, ENOENT);
}

TEST(SerialPorts, KernelConsoleIsKnownByItsNodeItsLinksAndItsDeviceNumber) {
  FakeSystem machine;
  machine.add_serial_tty("ttyPS0");
  machine.add_serial_tty("ttyPS1");
  machine.add_serial_tty("ttyPS2");
  machine.add_by_id("pci-serial0", "ttyPS0");
  // ttyPS2 only in /proc/consoles (a console that "active" leaves out), and a
  // console known only by its number: 1:3, the number of /dev/null.
  machine.set_consoles("tty0 ttyPS0", {"ttyPS2                -W- (EC p a)    4:66",
                                      "netcon0              -W- (E)         1:3"});
  struct Case {
    std::string device;
    bool console;
  };
  const Case cases[] = {
      {machine.node("ttyPS0"), true},
      {machine.node("serial/by-id/pci-serial0"), true},
      {machine.node("ttyPS1"), false},
      {machine.node("ttyPS2"), true},
      {"/dev/null", true},
      {machine.node("ttyPS9"), false},  // no such node
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(is_kernel_console(c.device, machine.paths()), c.console);
  }

  // A machine without a console on a serial port.
  FakeSystem quiet;
  // The same name as a console of the first machine, so the answer must come from the paths passed
  // in.
  quiet.add_serial_tty("ttyPS0");
  quiet.set_consoles("tty0", {"tty0                 -WU (EC p  )    4:1"});
  EXPECT_FALSE(is_kernel_console(quiet.node("ttyPS0"), quiet.paths()));
}

// A device's identity tells whether a path still leads to it: a USB adapter
// by its own serial number wherever it is plugged in (or by its USB port
// without one), other hardware by its place in sysfs, a pty as a pty.
TEST(DeviceIdentity, IsTheAdaptersOwnTheHardwaresPlaceOrAPtys) {
  FakeSystem machine;
  machine.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  machine.add_usb_tty("ttyUSB1", {"1a86", "7523", "", "", ""});
  machine.add_serial_tty("ttyPS0");
  machine.add_by_id("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pty = ::ptsname(master);
  machine.link_node("ttyVirt", pty);  // a made-up name for a pty, as socat makes

  struct Case {
    std::string path;
    std::optional<DeviceIdentity> identity;
  };
  const Case cases[] = {
      {machine.node("ttyUSB0"), DeviceIdentity{.key = "usb 0403:6001 serial A50285BI"}},
      {machine.node("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
       DeviceIdentity{.key = "usb 0403:6001 serial A50285BI"}},
      // The adapter's folder is named after its USB port path.
      {machine.node("ttyUSB1"), DeviceIdentity{.key = "usb 1a86:7523 port 2-1"}},
      {machine.node("ttyPS0"),
       DeviceIdentity{.key = machine.root() + "/sys/devices/platform/serial_ttyPS0/tty/ttyPS0"}},
      {machine.node("ttyVirt"), DeviceIdentity{.pty = true, .key = ""}},
      {pty, DeviceIdentity{.pty = true, .key = ""}},
      {machine.node("ttyUSB9"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<DeviceIdentity> identity = device_identity(c.path, machine.paths());
    ASSERT_EQ(identity.has_value(), c.identity.has_value());
    if (!identity) continue;
    EXPECT_EQ(identity->pty, c.identity->pty);
    if (!identity->pty) {
      EXPECT_EQ(identity->key, c.identity->key);
    }
  }

  // Another adapter plugged in under the same name is another device; the
  // first plugged back into another USB port is the same one.
  const std::optional<DeviceIdentity> first = device_identity(machine.node("ttyUSB0"), machine.paths());
  machine.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A9K3J7QX"});
  EXPECT_NE(device_identity(machine.node("ttyUSB0"), machine.paths()), first);
  machine.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  EXPECT_EQ(device_identity(machine.node("ttyUSB0"), machine.paths()), first);
  ::close(master);
}

}  // namespace
}  // namespace vqr
