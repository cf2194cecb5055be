#include "app/port_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vqr {
namespace {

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

struct ListCase {
  const char* name;
  std::vector<ListedPort> ports;
  std::string text;
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, PrintsOneParagraphPerPort) {
  EXPECT_EQ(port_list_text(GetParam().ports), GetParam().text);
}

SerialPortInfo bare_adapter() {
  SerialPortInfo port = usb_adapter();
  port.device = "/dev/ttyACM0";
  port.by_id.clear();
  port.manufacturer.clear();
  port.product.clear();
  port.serial.clear();
  return port;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PortListTest,
    ::testing::Values(
        ListCase{"None", {}, "No serial port found.\n"},
        ListCase{"FreeAdapterAndConsole",
                 {{builtin_uart("/dev/ttyAMA0", true), std::nullopt},
                  {usb_adapter(), PortProblem{PortFault::kNone, "/dev/ttyUSB0", 0, {}}}},
                 "/dev/ttyAMA0: console of this machine, not opened to learn whether it is in use\n"
                 "/dev/ttyUSB0: free\n"
                 "  by-id /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                 "  USB 0403:6001 FTDI FT232R USB UART, serial number A50285BI\n"},
        // An adapter that names nothing but its ids, where udevd made no links.
        ListCase{"HeldAdapterWithoutNames",
                 {{bare_adapter(), PortProblem{PortFault::kBusy, "/dev/ttyACM0", 0, {}}}},
                 "/dev/ttyACM0: in use by another program\n"
                 "  USB 0403:6001\n"},
        ListCase{"NoAccess",
                 {{builtin_uart("/dev/ttyAMA1", false),
                   PortProblem{PortFault::kNoAccess, "/dev/ttyAMA1", EACCES, "dialout"}},
                  {builtin_uart("/dev/ttyAMA2", false),
                   PortProblem{PortFault::kNoAccess, "/dev/ttyAMA2", EACCES, {}}}},
                 "/dev/ttyAMA1: no access: join the group 'dialout'\n"
                 "/dev/ttyAMA2: no access\n"},
        ListCase{"Unusable",
                 {{builtin_uart("/dev/ttyAMA3", false),
                   PortProblem{PortFault::kOpenFailed, "/dev/ttyAMA3", EIO, {}}}},
                 "/dev/ttyAMA3: cannot be opened: " + std::string(std::strerror(EIO)) + "\n"}),
    [](const ::testing::TestParamInfo<ListCase>& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace vqr
