// An emulated PC for the serial driver tests: QEMU without KVM boots Debian's
// cloud kernel with the test initramfs (tests/guest/make-initramfs), and the
// guest's Linux drives its own 16550A UARTs with its own 8250 driver, so the
// program meets a real serial driver: a line setting the driver keeps
// (parity included), an output queue that TIOCOUTQ tells and tcflush drops,
// modem lines that TIOCMGET reads, a real console.
//
// The guest's ttyS0 is its console and ttyS1 the controller's line; the host
// ends of both are unix sockets in a folder of the rig, to which QEMU
// connects. On the line the simulated controller answers, taking the bytes
// at the line's 872.7 a second as a controller's UART does; QEMU's UART sends
// a byte only once the socket takes it, so a host end that reads at the
// line's rate fills the guest driver's queue as a real line does. A scripted
// hang-up closes the host end; QEMU connects again a second later.
//
// The case is chosen on the kernel's command line (vqr_case=NAME); the
// guest's init runs it from cases.sh, tells its results on the console as
// lines "@@NAME VALUE", and powers the machine off.
//
// The controller's line may instead come through a PCI UART (Linux's 8250
// driver on PCI, ttyS1) or a USB serial adapter on an xHCI or UHCI host
// controller (QEMU's usb-serial, an FTDI FT232 to the guest's ftdi_sio driver,
// ttyUSB0), which the test unplugs and plugs back through QEMU's monitor; the
// line's socket and its host end stay up meanwhile. The cloud kernel has no
// USB support: a machine with an adapter boots Debian's generic kernel of the
// same version, and the case loads the drivers that tools/setup kept of it.
// The case finds its device from vqr_line on the kernel's command line: the
// kind of hardware (uart, pci-uart or usb), by which sysfs leads to its node.
//
// Facts this rests on: the kernel hands a command line word NAME=VALUE that it
// does not know to init as an environment variable; an emulated 16550A with
// a socket behind it reports DSR, CTS and DCD up (QEMU cannot drive them from
// a socket), and in the UART's loopback DSR follows DTR; loglevel=1 keeps the
// drivers' messages (an unplugged adapter's among them) off the console,
// which is the program's terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "platform/unique_fd.h"
#include "sim/controller.h"
#include "sim/pty_runner.h"

namespace vqr::guest {

// The serial number of the guest's USB adapter, as a real adapter has one of
// its own: the same adapter plugged back has it again on any USB port.
inline constexpr const char* kAdapterSerialNumber = "VQR00001";

// The device of the guest that carries the controller's line.
enum class Line {
  kUart,     // the board's second 16550A, ttyS1
  kPciUart,  // a 16550A on a PCI card, ttyS1
  kUsbXhci,  // a USB serial adapter on an xHCI controller, ttyUSB0
  kUsbUhci,  // the same adapter on a UHCI controller
};

class GuestMachine {
 public:
  // Boots the guest for `case_name`, its line on `line` and answered by
  // `controller`. error() says why it could not start.
  GuestMachine(const std::string& case_name, sim::Controller& controller, Line line = Line::kUart);
  ~GuestMachine();
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  // Why the machine cannot run (QEMU or the kernel missing, QEMU failed);
  // empty while it runs.
  const std::string& error() const { return error_; }

  // Serves the console and the line until `done` holds, the machine has
  // powered off, or `safety` has passed; true when `done` held or the
  // machine ended.
  bool run_until(const std::function<bool()>& done, Duration safety);
  // Runs the case to its end: the machine powers off.
  bool run_to_end(Duration safety) {
    return run_until([] { return false; }, safety);
  }
  bool ended() const { return !qemu_pidfd_; }

  // Types `text` on the guest's console.
  void type(std::string_view text);
  // Everything the guest wrote on its console.
  const std::string& console() const { return console_; }
  // The values of the console's lines "@@NAME VALUE", in order.
  std::vector<std::string> said(std::string_view name) const;
  // The last of them; empty when there is none.
  std::string last_said(std::string_view name) const;
  // Runs a command of QEMU's human monitor ("device_del usb0"), serving the
  // console and the line until it is answered; its output (empty when a
  // device command succeeds), or "no answer from the monitor".
  std::string monitor(const std::string& command);
  // How often the host end of the line has been connected.
  int connections() const { return connections_; }
  // Called with every byte the console brings.
  std::function<void(std::string_view)> on_console;

 private:
  void accept_line();
  void close_line();
  // Sends one line of QMP to the monitor.
  void send_monitor(const std::string& json);

  sim::Controller& controller_;
  std::string error_;
  std::string dir_;
  UniqueFd console_listener_;
  UniqueFd line_listener_;
  UniqueFd monitor_listener_;
  UniqueFd console_fd_;
  UniqueFd line_fd_;
  UniqueFd monitor_fd_;
  std::string monitor_in_;  // what the monitor said that is not yet a whole line
  int monitor_sent_ = 0;    // commands sent, qmp_capabilities first
  int monitor_answered_ = 0;
  std::string monitor_answer_;  // the last answer's line
  std::optional<sim::SimulatorLine> line_;
  pid_t qemu_ = -1;
  UniqueFd qemu_pidfd_;
  std::string console_;
  int connections_ = 0;
};

}  // namespace vqr::guest
