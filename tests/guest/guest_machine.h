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
// Facts this rests on: the kernel hands a command line word NAME=VALUE that it
// does not know to init as an environment variable; an emulated 16550A with
// a socket behind it reports DSR, CTS and DCD up (QEMU cannot drive them from
// a socket), and in the UART's loopback DSR follows DTR.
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

class GuestMachine {
 public:
  // Boots the guest for `case_name`, its line answered by `controller`.
  // error() says why it could not start.
  GuestMachine(const std::string& case_name, sim::Controller& controller);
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
  // How often the host end of the line has been connected.
  int connections() const { return connections_; }
  // Called with every byte the console brings.
  std::function<void(std::string_view)> on_console;

 private:
  void accept_line();
  void close_line();

  sim::Controller& controller_;
  std::string error_;
  std::string dir_;
  UniqueFd console_listener_;
  UniqueFd line_listener_;
  UniqueFd console_fd_;
  UniqueFd line_fd_;
  std::optional<sim::SimulatorLine> line_;
  pid_t qemu_ = -1;
  UniqueFd qemu_pidfd_;
  std::string console_;
  int connections_ = 0;
};

}  // namespace vqr::guest
