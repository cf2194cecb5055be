// The serial port service on a Linux tty through termios.
//
// The port is opened before the screens start (O_NOCTTY|O_NONBLOCK, taken
// exclusively with flock and TIOCEXCL, its own settings saved) and given back
// as it was when the object goes. A port that cannot be opened, or that
// vanishes (a USB adapter unplugged: read gives 0 or EIO, poll reports
// POLLHUP/POLLERR), is closed at once and every send fails with kTimeout, so
// the operator gets the cable report and no wait spins on a dead descriptor.
// The next send reopens the same path and applies the last line setting again,
// unless the port is held closed (set_reopen(false), inside a boot transfer):
// then the status reads kTimeout and what the port held when it went counts
// as not out, until the bytes are discarded. While the program waits for a
// key, a hang-up is seen at once (poll reports it on its own), and a device
// that is gone is watched for at its path (DeviceWatch, never an open), so
// that the port line tells both as they happen.
//
// A path is opened again only while it leads to the device it was first
// opened on (its identity from sysfs, taken at that first open): a USB
// adapter by its vendor, product and serial number, wherever it is plugged
// in. Another device at the path is a problem of its own (kOtherDevice) and
// gets nothing; a pty is never opened again once it has gone, since the
// next pty opened anywhere may take its number.
//
// What has gone out on the line is the larger of two counts of what has not:
// the device's output queue (TIOCOUTQ, on a UART or a USB adapter) and what
// the line's rate cannot have carried yet (a pty's queue always reads 0, and
// an adapter's own buffer is not in the count). Discarding flushes the queue
// and tells what the flush dropped: the queue as TIOCOUTQ read it just
// before, with the output held between the two. A pty is never flushed: its
// flush drops what its peer has not read yet, and nothing on the program's
// side tells how much that is, so every byte it took stays its peer's.
//
// Facts this rests on: a Linux pty ignores the baud rate and silently drops
// PARENB, tcdrain returns at once on it, its TIOCOUTQ reads 0 while it holds
// kilobytes, and TIOCMGET fails with ENOTTY; such ioctls are best effort and
// never abort. TCOFLUSH on a pty's slave drops what the master's side has
// not yet taken into its own input (beyond its 4 KiB), and closing the slave
// drops nothing.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/line_setting.h"
#include "platform/device_port.h"
#include "platform/device_watch.h"
#include "platform/serial_ports.h"
#include "platform/system_paths.h"
#include "platform/unique_fd.h"

namespace vqr {

// The termios setting for a line setting from an init byte (baud 110..9600,
// no, odd or even parity, 1 or 2 stop bits, 5..8 data bits); raw mode, CLOCAL
// and CREAD, no flow control. Parity is generated on output but not checked
// on input (no INPCK): the program acts on bit 15 alone, so a received byte
// is passed on as it came.
termios port_settings(const LineSetting& setting);

// How long the output may stay unwritable before status reports the
// transmitter empty anyway, so that the send fails instead of waiting for ever.
inline constexpr std::chrono::milliseconds kSendTimeout{2000};

class TermiosPort : public DevicePort {
 public:
  // `paths`: where the device's identity is read (a test's made-up machine).
  TermiosPort(std::string device, Clock& clock, SystemPaths paths = {});
  ~TermiosPort() override;
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  // Opens and locks the device. kBusy: another program holds it. After a
  // loss, kFailed with kOtherDevice where the path leads to another device.
  OpenResult open() override;
  std::size_t unsent() override;
  std::size_t discard_unsent() override;
  // TIOCMGET, while the port is open and its driver answers it.
  std::optional<ModemLines> modem_lines() const override;

  int fd() const override { return fd_.get(); }
  short poll_events(WakeOn events) const override;
  int watch_fd() const override { return watch_ ? watch_->fd() : -1; }
  void check_presence() override;
  // problem(): why the port cannot be used now (the group that may open it,
  // where access was refused); kind kNone while it is open. refused(): read
  // back from the device at once; line_answer() stays empty.

  // How long closing waits for queued output: 256 bytes take 0.27 s at 9600.
  static constexpr std::chrono::seconds kDrainLimit{1};

 private:
  // A closed port gets the setting when the next send reopens it.
  void take_setting() override;
  unsigned status() override;
  unsigned send(unsigned char byte) override;
  unsigned receive() override;
  // Applies the last line setting to the open port and notes what it refused.
  bool apply_settings();
  // Gives the port back as it was found and closes it.
  void release();
  void close_port(PortFault kind, int error);
  using DevicePort::set_problem;
  void set_problem(PortFault kind, int error, std::string group = {});
  void drain_output();
  // Whether the path leads to the device first opened; sets the problem
  // (kNoDevice, kOtherDevice) when it does not. True before the first open.
  bool same_device();

  UniqueFd fd_;
  bool saved_valid_ = false;
  termios saved_{};
  const SystemPaths paths_;
  std::optional<DeviceIdentity> identity_;  // of the device first opened
  TimePoint blocked_since_{};
  bool blocked_ = false;
  bool reports_queue_ = false;  // TIOCOUTQ tells the truth (not a pty)
  std::optional<DeviceWatch> watch_;  // while the device is gone
};

}  // namespace vqr
