#include "platform/termios_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/port_use.h"
#include "platform/retry_eintr.h"

namespace vqr {
namespace {

// A pty's slave: its queue always reads empty, however much it holds.
bool is_pty(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && is_pty_slave(st);
}

// The kind of trouble behind an open(2) that failed.
PortFault open_fault(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PortFault::kNoDevice;
    case EACCES:
    case EPERM:
      return PortFault::kNoAccess;
    case EBUSY:  // another program holds the tty with TIOCEXCL
      return PortFault::kBusy;
    default:
      return PortFault::kOpenFailed;
  }
}

constexpr tcflag_t kDataBits[4] = {CS5, CS6, CS7, CS8};

// The termios speed of an init byte's baud rate; 9600 for any other.
speed_t speed_of(unsigned baud) {
  switch (baud) {
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    default:
      return B9600;
  }
}

// The line setting a termios setting gives; a speed other than those of an
// init byte, or different ones in and out, is an unknown baud rate.
LineSetting line_setting_of(const termios& t) {
  LineSetting setting;
  for (unsigned baud : kInitByteBauds) {
    if (cfgetospeed(&t) == speed_of(baud) && cfgetispeed(&t) == speed_of(baud)) setting.baud = baud;
  }
  for (unsigned i = 0; i < 4; ++i) {
    if ((t.c_cflag & CSIZE) == kDataBits[i]) setting.data_bits = 5 + i;
  }
  setting.parity = (t.c_cflag & PARENB) == 0 ? Parity::kNone
                   : (t.c_cflag & PARODD)    ? Parity::kOdd
                                             : Parity::kEven;
  setting.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  setting.flow_control = (t.c_cflag & CRTSCTS)          ? FlowControl::kRtsCts
                         : (t.c_iflag & (IXON | IXOFF)) ? FlowControl::kXonXoff
                                                        : FlowControl::kNone;
  return setting;
}

// Names the parts of `wanted` that `got` lacks: those of the line setting,
// then "raw mode" when any processing of the bytes came back.
std::string differences(const termios& wanted, const termios& got) {
  std::string names = refused_parts(line_setting_of(wanted), line_setting_of(got));
  if (wanted.c_lflag != got.c_lflag || wanted.c_oflag != got.c_oflag ||
      (wanted.c_iflag & ~(IXON | IXOFF)) != (got.c_iflag & ~(IXON | IXOFF)) ||
      wanted.c_cc[VMIN] != got.c_cc[VMIN] || wanted.c_cc[VTIME] != got.c_cc[VTIME]) {
    names += names.empty() ? "raw mode" : ", raw mode";
  }
  return names;
}

}  // namespace

termios port_settings(const LineSetting& setting) {
  // Raw mode as cfmakeraw leaves it: on a zeroed struct that is no input,
  // output or local processing at all, and every control character disabled.
  termios t{};
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // HUPCL: the driver drops DTR and RTS at the last close, whatever ends the
  // program (a crash, SIGKILL), so the controller never stays on a raised
  // line that nobody holds.
  t.c_cflag = CLOCAL | CREAD | HUPCL | kDataBits[(setting.data_bits - 5) & 0x03];
  if (setting.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (setting.parity == Parity::kOdd) t.c_cflag |= PARENB | PARODD;
  if (setting.parity == Parity::kEven) t.c_cflag |= PARENB;
  // Reads return at once with what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed_of(setting.baud));
  cfsetospeed(&t, speed_of(setting.baud));
  return t;
}

TermiosPort::TermiosPort(std::string device, Clock& clock, SystemPaths paths)
    : DevicePort(std::move(device), clock), paths_(std::move(paths)) {}

TermiosPort::~TermiosPort() {
  release();
}

void TermiosPort::set_problem(PortFault kind, int error, std::string group) {
  set_problem({kind, device_, error, std::move(group)});
  // A device that is gone is watched for until it is back; so is a pty, so
  // that the port line tells when another device has taken its path.
  if ((kind == PortFault::kNoDevice || kind == PortFault::kVanished ||
       kind == PortFault::kOtherDevice) &&
      !watch_) {
    watch_.emplace(device_);
  }
}

bool TermiosPort::same_device() {
  if (!identity_) return true;
  const std::optional<DeviceIdentity> now = device_identity(device_, paths_);
  if (!now) {
    // A pty that hung up stays told as such: it is not coming back.
    if (!identity_->pty) set_problem(PortFault::kNoDevice, ENOENT);
    return false;
  }
  if (identity_->pty || *now != *identity_) {
    set_problem(PortFault::kOtherDevice, 0);
    return false;
  }
  return true;
}

short TermiosPort::poll_events(WakeOn events) const {
  // A hang-up shows as POLLHUP or POLLERR, which poll reports whatever is
  // asked; POLLRDHUP asks a tty for nothing more, but takes the line into
  // the wait.
  return static_cast<short>((events.line_in ? POLLIN : 0) | (events.line_out ? POLLOUT : 0) |
                            (events.line_state ? POLLRDHUP : 0));
}

void TermiosPort::check_presence() {
  if (fd_) {
    pollfd p{fd_.get(), 0, 0};
    if (retry_eintr([&] { return ::poll(&p, 1, 0); }) > 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      close_port(PortFault::kVanished, 0);
    }
    return;
  }
  if (!watch_) return;
  if (!watch_->back()) {
    // The other device went too: the path leads to nothing again.
    if (problem().kind == PortFault::kOtherDevice) set_problem(PortFault::kNoDevice, ENOENT);
    return;
  }
  if (!same_device()) return;
  watch_.reset();
  clear_problem();
}

OpenResult TermiosPort::open() {
  if (fd_) return OpenResult::kOpen;
  if (!same_device()) return OpenResult::kFailed;
  UniqueFd opened(retry_eintr(
      [&] { return ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  const int fd = opened.get();
  if (fd < 0) {
    const int err = errno;
    const PortFault kind = open_fault(err);
    set_problem(kind, err, kind == PortFault::kNoAccess ? group_that_may_open(device_) : "");
    return kind == PortFault::kBusy ? OpenResult::kBusy : OpenResult::kFailed;
  }
  termios original{};
  if (retry_eintr([&] { return tcgetattr(fd, &original); }) != 0) {
    set_problem(PortFault::kNotSerial, errno);
    return OpenResult::kFailed;
  }
  // The lock that serial tools honour; a file system without flock has no
  // other user to keep out, so only a held lock stops us.
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
    set_problem(PortFault::kBusy, 0);
    return OpenResult::kBusy;
  }
  // Keeps later opens out (except root's); best effort.
  retry_eintr([&] { return ::ioctl(fd, TIOCEXCL); });
  // Raw at once, at the port's own speed, until the line setting comes: a
  // tty in its usual cooked mode would echo the controller's bytes back onto
  // the line while the help screens wait.
  termios raw = original;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD | HUPCL;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  retry_eintr([&] { return tcsetattr(fd, TCSANOW, &raw); });
  fd_ = std::move(opened);
  saved_ = original;
  saved_valid_ = true;
  blocked_ = false;
  reports_queue_ = !is_pty(fd);
  lost_unsent_ = 0;
  watch_.reset();
  clear_problem();
  if (!identity_) identity_ = device_identity(device_, paths_);
  return OpenResult::kOpen;
}

void TermiosPort::take_setting() {
  if (fd_) apply_settings();
}

bool TermiosPort::apply_settings() {
  const termios wanted = port_settings(*setting_);
  if (retry_eintr([&] { return tcsetattr(fd_.get(), TCSANOW, &wanted); }) != 0) {
    close_port(PortFault::kSetupFailed, errno);
    return false;
  }
  // tcsetattr succeeds when any part was taken; what the device refused
  // (a pty drops parity and forces 8 data bits) is noted, not an error.
  termios got{};
  if (retry_eintr([&] { return tcgetattr(fd_.get(), &got); }) == 0)
    refused_ = differences(wanted, got);
  return true;
}

// Gives the bytes still queued up to kDrainLimit to go out in the line
// setting they were sent in, before the port's own setting comes back.
void TermiosPort::drain_output() {
  constexpr std::chrono::milliseconds kPause{10};
  const timespec pause{0, std::chrono::nanoseconds(kPause).count()};
  int queued = 0;
  for (auto waited = kPause * 0; waited < kDrainLimit; waited += kPause) {
    if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    nanosleep(&pause, nullptr);
  }
}

void TermiosPort::release() {
  if (!fd_) return;
  // Output that a stuck line never took would hold close() up for the
  // driver's closing wait; it cannot go out anyway. A pty's close waits for
  // nothing, and its flush would drop what its peer has yet to read.
  if (blocked_ && reports_queue_) {
    retry_eintr([&] { return tcflush(fd_.get(), TCOFLUSH); });
  } else {
    drain_output();
  }
  if (saved_valid_) retry_eintr([&] { return tcsetattr(fd_.get(), TCSANOW, &saved_); });
  retry_eintr([&] { return ::ioctl(fd_.get(), TIOCNXCL); });
  retry_eintr([&] { return ::flock(fd_.get(), LOCK_UN); });
  // Not retried: on Linux the descriptor is gone even when close is interrupted.
  fd_.reset();
  saved_valid_ = false;
  blocked_ = false;
  pacer_.discard(clock_.now());
}

void TermiosPort::close_port(PortFault kind, int error) {
  lost_unsent_ = unsent();
  release();
  set_problem(kind, error);
}

unsigned TermiosPort::status() {
  // A closed port reads as ready to send, so that the caller goes on to the
  // send, which reopens the port or fails and gives the cable report; for
  // good while it may not reopen.
  if (!fd_) return kTransmitterEmpty | (reopen_allowed_ ? 0 : kTimeout);
  pollfd p{fd_.get(), POLLIN | POLLOUT, 0};
  if (retry_eintr([&] { return ::poll(&p, 1, 0); }) < 0) {
    close_port(PortFault::kVanished, errno);
    return status();
  }
  // A vanished device reports ready for ever: close it before anyone waits on it.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    close_port(PortFault::kVanished, 0);
    return status();
  }
  unsigned word = 0;
  if (p.revents & POLLIN) word |= kDataReady;
  if (p.revents & POLLOUT) {
    blocked_ = false;
    word |= kTransmitterEmpty;
  } else if (!blocked_) {
    blocked_ = true;
    blocked_since_ = clock_.now();
  } else if (clock_.now() - blocked_since_ >= kSendTimeout) {
    // The send that follows fails at once with kTimeout.
    word |= kTransmitterEmpty;
  }
  return word;
}

unsigned TermiosPort::send(unsigned char byte) {
  // A port that vanished may be back under the same path (an adapter replugged).
  if (!fd_) {
    if (!reopen_allowed_ || open() != OpenResult::kOpen) return kTimeout;
    if (setting_ && !apply_settings()) return kTimeout;
  }
  const ssize_t n = retry_eintr([&] { return ::write(fd_.get(), &byte, 1); });
  // Handed to the line. The caller tests bit 15 only, and a word that is never
  // 0 tells a sent byte from the 0 of a send that Esc stopped.
  if (n == 1) {
    pacer_.handed(clock_.now());
    return kTransmitterEmpty;
  }
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return kTimeout;
  close_port(PortFault::kVanished, errno);
  return kTimeout;
}

std::size_t TermiosPort::unsent() {
  if (!fd_) return lost_unsent_;
  std::size_t queued = 0;
  int outq = 0;
  if (fd_ && reports_queue_ && ::ioctl(fd_.get(), TIOCOUTQ, &outq) == 0 && outq > 0) {
    queued = static_cast<std::size_t>(outq);
  }
  return std::max(queued, pacer_.unsent(clock_.now()));
}

std::size_t TermiosPort::discard_unsent() {
  // What a port held when it was lost never went out.
  std::size_t dropped = fd_ ? 0 : lost_unsent_;
  if (fd_ && reports_queue_) {
    // The queue is read with the output held, so that no byte leaves it
    // between the count and the flush: what the flush drops is exactly what
    // was counted. The transmitter's own FIFO is not in the queue; its bytes
    // still go out.
    const bool held = retry_eintr([&] { return tcflow(fd_.get(), TCOOFF); }) == 0;
    int outq = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &outq) == 0 && outq > 0)
      dropped = static_cast<std::size_t>(outq);
    retry_eintr([&] { return tcflush(fd_.get(), TCOFLUSH); });
    if (held) retry_eintr([&] { return tcflow(fd_.get(), TCOON); });
  }
  // A pty is not flushed: all it took reaches its peer, as counted.
  pacer_.discard(clock_.now());
  lost_unsent_ = 0;
  return dropped;
}

std::optional<ModemLines> TermiosPort::modem_lines() const {
  int bits = 0;
  if (!fd_ || ::ioctl(fd_.get(), TIOCMGET, &bits) != 0) return std::nullopt;
  return ModemLines{(bits & TIOCM_DSR) != 0, (bits & TIOCM_CTS) != 0, (bits & TIOCM_CAR) != 0};
}

unsigned TermiosPort::receive() {
  if (!fd_) return kTimeout;
  unsigned char byte = 0;
  const ssize_t n = retry_eintr([&] { return ::read(fd_.get(), &byte, 1); });
  if (n == 1) return byte;
  if (n == 0) {
    // With VMIN 0 and VTIME 0 an empty line reads 0 too; a hung-up one also
    // polls as hung up, and status() closes it.
    status();
    return kTimeout;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return kTimeout;
  close_port(PortFault::kVanished, errno);
  return kTimeout;
}

}  // namespace vqr
