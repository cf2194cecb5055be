// End-to-end tests of what the program learns of the machine's ports without
// opening one: --list and the refusal of a default device that is the kernel's
// console. The real program runs on a made-up machine (fake_machine: a mount
// namespace whose /sys, /dev, lock folders and /proc/consoles are a
// support::FakeSystem tree), under strace, so that every file it opens is
// known; the made-up device nodes lead to ptys of the test, and no device of
// the real machine can be reached by its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_system.h"
#include "harness.h"

namespace vqr::e2e {
namespace {

// A pty whose slave a made-up node leads to; the test keeps the master.
class Pty {
 public:
  Pty() {
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master_ && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0) {
      slave_ = ::ptsname(master_.get());
    }
  }
  bool ok() const { return !slave_.empty(); }
  // The slave under /dev/pts, as "pts/N".
  std::string under_dev() const { return slave_.substr(std::string("/dev/").size()); }
  const std::string& slave() const { return slave_; }
  int master() const { return master_.get(); }

 private:
  UniqueFd master_;
  std::string slave_;
};

// The files a traced run opened (strace -o), with the call's flags.
std::vector<std::string> opened(const std::string& strace_output) {
  std::ifstream in(strace_output);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    if (line.find("open") != std::string::npos) calls.push_back(line);
  }
  return calls;
}

std::vector<std::string> traced(const std::string& strace_output, std::vector<std::string> args) {
  std::vector<std::string> command = {
      "strace", "-f",          "-qq",          "-e", "trace=open,openat,openat2,creat",
      "-o",     strace_output, TEST_VQR_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The program run on `machine` under strace, to its end.
struct MachineRun {
  MachineRun(const support::FakeSystem& machine, const std::vector<std::string>& args,
             const std::string& locale, std::vector<Pumped*> beside = {}) {
    strace_output = dir.path() + "/opened";
    CommandOptions options;
    options.binary = FAKE_MACHINE;
    options.args = {machine.root()};
    for (const std::string& arg : traced(strace_output, args)) options.args.push_back(arg);
    // A sanitized build's leak check cannot run under ptrace (strace).
    options.env = {{"LANG", locale}, {"LC_ALL", locale}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.cwd = dir.path();
    command = std::make_unique<Command>(options);
    beside.push_back(command.get());
    Session session(beside);
    finished = session.wait_for([&] { return command->finished(); });
  }
  TempDir dir;
  std::string strace_output;
  std::unique_ptr<Command> command;
  bool finished = false;
};

// Nothing under /dev was opened but its folders (/dev/serial/by-id is read).
void expect_no_device_opened(const std::string& strace_output) {
  const std::vector<std::string> calls = opened(strace_output);
  ASSERT_FALSE(calls.empty()) << "strace saw no open at all: " << strace_output;
  for (const std::string& call : calls) {
    if (call.find("\"/dev/") == std::string::npos) continue;
    EXPECT_NE(call.find("O_DIRECTORY"), std::string::npos) << call;
    EXPECT_EQ(call.find("O_RDWR"), std::string::npos) << call;
    EXPECT_EQ(call.find("O_WRONLY"), std::string::npos) << call;
  }
}

TEST(MachinePortsTest, ListOpensNoDeviceAndNamesTheConsoleAndTheHolders) {
  Pty adapter;
  Pty console;
  Pty spare;
  ASSERT_TRUE(adapter.ok() && console.ok() && spare.ok());
  support::FakeSystem machine;
  machine.add_serial_tty("ttyPS0");
  machine.add_serial_tty("ttyPS1");
  machine.add_serial_tty("ttyPS2", "0");  // no UART: not listed
  machine.add_virtual_tty("tty0");
  machine.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
  machine.add_by_id("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  machine.set_consoles("tty0 ttyPS0", {"ttyPS0                -W- (EC p a)    4:64"});
  machine.link_node("ttyPS0", console.under_dev());
  machine.link_node("ttyPS1", spare.under_dev());
  machine.link_node("ttyUSB0", adapter.under_dev());
  // This test holds the adapter's pty open and locked, as a serial program
  // does; a stale lock file names a process that has gone.
  UniqueFd held(::open(adapter.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(held);
  machine.add_lock_file("ttyPS1", "   4999999\n");

  const std::string holder = "vqr_e2e (pid " + std::to_string(::getpid()) + ")";
  struct Case {
    const char* locale;
    std::string text;
  };
  const Case cases[] = {
      {"C.UTF-8",
       "/dev/ttyPS0: console of this machine; free\n"
       "/dev/ttyPS1: free\n"
       "/dev/ttyUSB0: in use by another program: " +
           holder +
           "\n"
           "  by-id /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
           "  USB 0403:6001 FTDI FT232R USB UART, serial number A50285BI\n"},
      {"ru_RU.UTF-8",
       "/dev/ttyPS0: консоль этой машины; свободен\n"
       "/dev/ttyPS1: свободен\n"
       "/dev/ttyUSB0: занят другой программой: vqr_e2e (процесс " +
           std::to_string(::getpid()) +
           ")\n"
           "  by-id /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
           "  USB 0403:6001 FTDI FT232R USB UART, серийный номер A50285BI\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    MachineRun run(machine, {"--list"}, c.locale);
    ASSERT_TRUE(run.finished) << run.command->err();
    EXPECT_EQ(run.command->exit_status(), 0) << run.command->err();
    EXPECT_EQ(run.command->err(), "");
    EXPECT_EQ(run.command->out(), c.text);
    expect_no_device_opened(run.strace_output);
  }
}

// With no device named, COM1's /dev/ttyS0 is the console here: refused before
// anything is opened. Named (through /dev/serial0, the link to the console's
// UART that many boards have), the same device is used on purpose.
TEST(MachinePortsTest, DefaultDeviceThatIsTheConsoleIsRefusedUnopenedANamedOneIsUsed) {
  SimLine line;
  ASSERT_TRUE(line.error().empty()) << line.error();
  std::error_code error;
  const std::string slave = std::filesystem::read_symlink(line.path(), error).string();
  ASSERT_FALSE(error) << line.path();
  support::FakeSystem machine;
  machine.add_serial_tty("ttyS0");
  machine.set_consoles("tty0 ttyS0", {"ttyS0                -W- (EC p a)    4:64"});
  machine.link_node("ttyS0", slave.substr(std::string("/dev/").size()));
  machine.link_node("serial0", "ttyS0");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"1", "--run", "5"}, {"--trace", "trace.log", "--run", "5"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    MachineRun run(machine, args, "C.UTF-8", {&line});
    ASSERT_TRUE(run.finished) << run.command->err();
    EXPECT_EQ(run.command->exit_status(), 1);
    EXPECT_NE(run.command->err().find("test_vqr: COM1 is /dev/ttyS0, the console of this machine"),
              std::string::npos)
        << run.command->err();
    EXPECT_NE(run.command->err().find("--device PATH ('test_vqr --list'"), std::string::npos)
        << run.command->err();
    expect_no_device_opened(run.strace_output);
    EXPECT_TRUE(line.controller().sent().empty());
  }

  MachineRun named(machine, {"--device", "/dev/serial0", "--run", "5"}, "C.UTF-8", {&line});
  ASSERT_TRUE(named.finished) << named.command->err();
  EXPECT_EQ(named.command->exit_status(), 0) << named.command->err();
  EXPECT_EQ(named.command->out(), "5: status FF 00; information FF EF; bits 0..7 11110111\n");
}

}  // namespace
}  // namespace vqr::e2e
