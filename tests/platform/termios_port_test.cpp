#include "platform/termios_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/port_messages.h"
#include "fake_system.h"
#include "fakes/fakes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vqr {
namespace {

// A port's problem as the trace words it, for failure messages.
std::string said(const PortProblem& problem) {
  return port_problem_text(problem, Wording::kRecord);
}

// ---- The termios setting of a line setting, no device needed.

TEST(PortSettings, EachFieldOfTheLineSettingBecomesItsFlags) {
  struct Case {
    unsigned char init_byte;
    speed_t speed;
    tcflag_t data_bits;
    tcflag_t parity;
    bool two_stop_bits;
  };
  const Case cases[] = {
      {0xEB, B9600, CS8, PARENB | PARODD, false},  // 9600 8O1, the program's own
      {0x03, B110, CS8, 0, false},                 // 110 8N1
      {0x23, B150, CS8, 0, false},
      {0x43, B300, CS8, 0, false},
      {0x63, B600, CS8, 0, false},
      {0x83, B1200, CS8, 0, false},
      {0xA3, B2400, CS8, 0, false},
      {0xC3, B4800, CS8, 0, false},       // 4800 8N1
      {0xFB, B9600, CS8, PARENB, false},  // 9600 8E1
      {0xE7, B9600, CS8, 0, true},        // 9600 8N2
      {0x00, B110, CS5, 0, false},        // 110 5N1
      {0x01, B110, CS6, 0, false},        // 110 6N1
      {0x02, B110, CS7, 0, false},        // 110 7N1
  };
  for (const Case& c : cases) {
    const LineSetting setting = line_setting_of(c.init_byte);
    SCOPED_TRACE(line_setting_text(setting));
    const termios t = port_settings(setting);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.data_bits);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
  }
}

TEST(PortSettings, IsRawWithoutFlowControlForEveryInitByte) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const termios t = port_settings(line_setting_of(static_cast<unsigned char>(byte)));
    EXPECT_EQ(t.c_iflag, 0u);  // no IXON/IXOFF, no CR/NL mapping, no INPCK, no ISTRIP
    EXPECT_EQ(t.c_oflag, 0u);  // no OPOST
    EXPECT_EQ(t.c_lflag, 0u);  // no ICANON, ECHO, ISIG, IEXTEN
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_cflag & HUPCL, tcflag_t{HUPCL}) << "DTR must drop at the last close";
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// ---- The port on a real pseudo-terminal.

// A pty pair whose slave the port opens through a symlink in a temporary
// folder, so that a test can make the device vanish and come back.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/vqr_port_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr) << std::strerror(errno);
    dir_ = folder;
    link_ = dir_ + "/port";
    ASSERT_TRUE(new_master());
    point_link_at(slave_);
  }

  void TearDown() override {
    close_master();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Opens a new master; its slave's path goes to slave_.
  bool new_master() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    slave_ = ::ptsname(master_);
    return true;
  }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Moves the port's path to `target` in one step, as a replugged device reappears.
  void point_link_at(const std::string& target) {
    const std::string fresh = dir_ + "/port.new";
    ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::rename(fresh.c_str(), link_.c_str()), 0) << std::strerror(errno);
  }

  // Reads `count` bytes that the port sent, waiting at most a safety timeout.
  std::vector<unsigned char> read_master(std::size_t count) {
    std::vector<unsigned char> bytes;
    while (bytes.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      unsigned char buffer[64];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  void write_master(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits, with a safety timeout, until the port's descriptor has input.
  static void await_input(const TermiosPort& port) {
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no input reached the port";
  }

  // Opens the port and sets the program's line up on it.
  static void open_and_init(TermiosPort& port) {
    ASSERT_EQ(port.open(), OpenResult::kOpen) << said(port.problem());
    port.bioscom(kComInit, kLineSetting);
    ASSERT_GE(port.fd(), 0) << said(port.problem());
  }

  FakeClock clock_;
  std::string dir_;
  std::string link_;
  int master_ = -1;
  std::string slave_;
};

// Bytes that a cooked tty would change or swallow: NL (OPOST, ICRNL), CR,
// ^C (ISIG), XON/XOFF (IXON), DEL, 0x00 and 0xFF.
const std::vector<unsigned char> kAwkwardBytes = {0xFF, 0x0A, 0x0D, 0x03, 0x11,
                                                  0x13, 0x7F, 0x00, 0x35};

TEST_F(PtyPortTest, SentBytesArriveInOrderUnchanged) {
  TermiosPort port(link_, clock_);
  open_and_init(port);
  EXPECT_TRUE(port.problem().ok());
  for (unsigned char byte : kAwkwardBytes) {
    EXPECT_TRUE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
    EXPECT_EQ(port.bioscom(kComSend, byte) & kTimeout, 0u) << said(port.problem());
  }
  EXPECT_EQ(read_master(kAwkwardBytes.size()), kAwkwardBytes);
}

// Before the line setting comes (the help screens come first), the open port
// already neither echoes nor translates what the controller sends.
TEST_F(PtyPortTest, OpenPortIsRawBeforeTheLineSetting) {
  TermiosPort port(link_, clock_);
  ASSERT_EQ(port.open(), OpenResult::kOpen) << said(port.problem());
  write_master(kAwkwardBytes);
  for (unsigned char byte : kAwkwardBytes) {
    await_input(port);
    EXPECT_EQ(port.bioscom(kComReceive, 0), unsigned{byte});
  }
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing was echoed back onto the line";
}

TEST_F(PtyPortTest, ReceivedBytesComeInOrderAfterDataReady) {
  TermiosPort port(link_, clock_);
  open_and_init(port);
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kDataReady, 0u);
  write_master(kAwkwardBytes);
  for (unsigned char byte : kAwkwardBytes) {
    await_input(port);
    EXPECT_TRUE(port.bioscom(kComStatus, 0) & kDataReady);
    EXPECT_EQ(port.bioscom(kComReceive, 0), unsigned{byte});
  }
  // An empty line is a time-out, not a vanished device.
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kDataReady, 0u);
  EXPECT_EQ(port.bioscom(kComReceive, 0), kTimeout);
  EXPECT_GE(port.fd(), 0);
  EXPECT_TRUE(port.problem().ok());
}

TEST_F(PtyPortTest, NotesWhatThePtyRefusesAndStaysUsable) {
  // A pty forces 8 data bits and drops parity; a setting it takes whole
  // leaves nothing refused.
  struct {
    unsigned char init_byte;
    const char* refused;
  } cases[] = {{0xE3, ""}, {0xEB, "parity"}, {0xE2, "data bits"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_byte);
    TermiosPort port(link_, clock_);
    ASSERT_EQ(port.open(), OpenResult::kOpen) << said(port.problem());
    port.bioscom(kComInit, c.init_byte);
    EXPECT_EQ(port.refused(), c.refused);
    EXPECT_EQ(port.bioscom(kComSend, 0x5A) & kTimeout, 0u) << said(port.problem());
    EXPECT_EQ(read_master(1), std::vector<unsigned char>{0x5A});
  }
}

TEST_F(PtyPortTest, SecondPortOnTheSameDeviceIsBusy) {
  TermiosPort first(link_, clock_);
  open_and_init(first);
  TermiosPort second(link_, clock_);
  EXPECT_EQ(second.open(), OpenResult::kBusy);
  EXPECT_EQ(second.fd(), -1);
  EXPECT_EQ(second.problem(), (PortProblem{PortFault::kBusy, link_, 0, ""}));
  // The refused one leaves the holder's line alone.
  EXPECT_EQ(first.bioscom(kComSend, 0x42) & kTimeout, 0u) << said(first.problem());
  EXPECT_EQ(read_master(1), std::vector<unsigned char>{0x42});
}

TEST_F(PtyPortTest, GoneOwnerGivesTheSettingsBackAndTheDeviceFree) {
  termios before{};
  ASSERT_EQ(tcgetattr(master_, &before), 0);  // on a master this reads the slave's
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    TermiosPort port(link_, clock_);
    open_and_init(port);
    termios during{};
    ASSERT_EQ(tcgetattr(master_, &during), 0);
    ASSERT_FALSE(during.c_lflag & ICANON);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(master_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  TermiosPort next(link_, clock_);
  EXPECT_EQ(next.open(), OpenResult::kOpen) << said(next.problem());
}

// What first finds the hang-up after the controller's side goes.
enum class FirstCall { kStatus, kReceive, kSend };

class HangUpTest : public PtyPortTest, public ::testing::WithParamInterface<FirstCall> {};

TEST_P(HangUpTest, ClosesThePortAndSendsFail) {
  TermiosPort port(link_, clock_);
  open_and_init(port);
  close_master();
  // The path goes too, so that no other pty can take its number meanwhile.
  ASSERT_EQ(::unlink(link_.c_str()), 0);

  switch (GetParam()) {
    case FirstCall::kStatus:
      EXPECT_EQ(port.bioscom(kComStatus, 0) & kDataReady, 0u);
      break;
    case FirstCall::kReceive:
      EXPECT_EQ(port.bioscom(kComReceive, 0), kTimeout);
      break;
    case FirstCall::kSend:
      EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
      break;
  }
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem().kind, PortFault::kVanished) << said(port.problem());
  EXPECT_EQ(port.problem().device, link_);

  // The caller goes on to the send, which fails: the cable report.
  const unsigned status = port.bioscom(kComStatus, 0);
  EXPECT_TRUE(status & kTransmitterEmpty);
  EXPECT_FALSE(status & kDataReady);
  EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
  EXPECT_EQ(port.bioscom(kComReceive, 0), kTimeout);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem().kind, PortFault::kVanished) << "a pty that hung up is not coming back";
}

INSTANTIATE_TEST_SUITE_P(FirstCalls, HangUpTest,
                         ::testing::Values(FirstCall::kStatus, FirstCall::kReceive,
                                           FirstCall::kSend),
                         [](const ::testing::TestParamInfo<FirstCall>& case_info) {
                           switch (case_info.param) {
                             case FirstCall::kStatus:
                               return "Status";
                             case FirstCall::kReceive:
                               return "Receive";
                             case FirstCall::kSend:
                               break;
                           }
                           return "Send";
                         });

// A pty that hung up is never opened again: the next pty opened anywhere may
// take its number, and the path then leads to another program's terminal.
TEST_F(PtyPortTest, APtyThatHungUpIsNeverOpenedAgainAndAnotherAtItsPathGetsNothing) {
  TermiosPort port(link_, clock_);
  open_and_init(port);
  close_master();
  port.bioscom(kComStatus, 0);
  ASSERT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem().kind, PortFault::kVanished) << said(port.problem());

  ASSERT_TRUE(new_master());
  point_link_at(slave_);
  ASSERT_GE(port.watch_fd(), 0) << "the path is watched, so that the port line tells";
  port.check_presence();
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kOtherDevice, link_, 0, ""}));
  EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem().kind, PortFault::kOtherDevice) << said(port.problem());
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the new pty got a byte";

  // The path leads to nothing again.
  ASSERT_EQ(::unlink(link_.c_str()), 0);
  port.check_presence();
  EXPECT_EQ(port.problem().kind, PortFault::kNoDevice) << said(port.problem());
}

// A USB adapter on a made-up machine: its node leads to a pty of the test
// (through the fixture's link), and sysfs tells its vendor, product and
// serial number. Plugging in makes the node, unplugging removes it, as
// devtmpfs does.
class AdapterPortTest : public PtyPortTest {
 protected:
  static constexpr const char* kSerial = "A50285BI";

  void SetUp() override {
    PtyPortTest::SetUp();
    adapter_ = machine_.node("ttyUSB0");
    plug(kSerial);
  }

  // An adapter with `serial` plugged in, at the fixture's current pty.
  void plug(const std::string& serial) {
    machine_.add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", serial});
    machine_.link_node("ttyUSB0", slave_);
  }

  void unplug() {
    close_master();
    ASSERT_EQ(::unlink(adapter_.c_str()), 0);
  }

  support::FakeSystem machine_;
  std::string adapter_;
};

TEST_F(AdapterPortTest, TheSameAdapterPluggedBackIsOpenedByTheNextSendAnotherGetsNothing) {
  TermiosPort port(adapter_, clock_, machine_.paths());
  open_and_init(port);
  unplug();
  port.bioscom(kComStatus, 0);
  ASSERT_EQ(port.fd(), -1);

  // Another adapter under the same name: refused, and nothing reaches it.
  ASSERT_TRUE(new_master());
  plug("A9K3J7QX");
  EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kOtherDevice, adapter_, 0, ""}));
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the other adapter got a byte";
  unplug();

  // The first one back: the next send opens it and sets its line up again.
  ASSERT_TRUE(new_master());
  plug(kSerial);
  EXPECT_EQ(port.bioscom(kComSend, 0x0A) & kTimeout, 0u) << said(port.problem());
  EXPECT_GE(port.fd(), 0);
  EXPECT_TRUE(port.problem().ok());
  // The byte went out raw (no NL to CR NL): the line setting was applied again.
  EXPECT_EQ(read_master(1), std::vector<unsigned char>{0x0A});
  termios now{};
  ASSERT_EQ(tcgetattr(master_, &now), 0);
  EXPECT_FALSE(now.c_lflag & ICANON);
}

// While the program waits for a key: a hang-up is learnt by looking, with
// the line untouched, and the device coming back is seen at its path through
// the watch (another adapter there is told as such), which the port lets go
// once its own is back; the next send opens it.
TEST_F(AdapterPortTest, PresenceIsLearntByLookingAndTheAdapterBackByItsPath) {
  TermiosPort port(adapter_, clock_, machine_.paths());
  open_and_init(port);
  EXPECT_EQ(port.watch_fd(), -1);
  port.check_presence();
  EXPECT_TRUE(port.problem().ok()) << "a working port stays as it is";
  EXPECT_GE(port.fd(), 0);
  EXPECT_EQ(port.poll_events({.key = true, .line_state = true}) & (POLLIN | POLLOUT), 0)
      << "bytes on the line do not end a key wait";

  unplug();
  pollfd line{port.fd(), port.poll_events({.line_state = true}), 0};
  ASSERT_EQ(::poll(&line, 1, 0), 1) << "the hang-up ends the wait";
  port.check_presence();
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem().kind, PortFault::kVanished) << said(port.problem());
  ASSERT_GE(port.watch_fd(), 0);
  port.check_presence();
  EXPECT_EQ(port.problem().kind, PortFault::kVanished) << "still gone";

  ASSERT_TRUE(new_master());
  plug("A9K3J7QX");
  pollfd watch{port.watch_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 0), 1) << "a device at the path ends the wait";
  port.check_presence();
  EXPECT_EQ(port.problem().kind, PortFault::kOtherDevice) << said(port.problem());
  unplug();
  port.check_presence();
  EXPECT_EQ(port.problem().kind, PortFault::kNoDevice) << said(port.problem());

  ASSERT_TRUE(new_master());
  plug(kSerial);
  ASSERT_EQ(::poll(&watch, 1, 0), 1) << "the adapter's return ends the wait";
  port.check_presence();
  EXPECT_TRUE(port.problem().ok()) << said(port.problem());
  EXPECT_EQ(port.fd(), -1) << "not opened to learn it";
  EXPECT_EQ(port.watch_fd(), -1);
  EXPECT_EQ(port.problems_seen().back().kind, PortFault::kNoDevice) << "told at the end";

  EXPECT_EQ(port.bioscom(kComSend, 0x42) & kTimeout, 0u) << said(port.problem());
  EXPECT_EQ(read_master(1), std::vector<unsigned char>{0x42});
}

TEST_F(PtyPortTest, StuckOutputEndsInAFailedSendAfterTheSendTimeout) {
  TermiosPort port(link_, clock_);
  open_and_init(port);
  // Output stopped as by an XOFF that never ends.
  ASSERT_EQ(tcflow(port.fd(), TCOOFF), 0);

  EXPECT_FALSE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  clock_.advance(kSendTimeout - std::chrono::milliseconds(1));
  EXPECT_FALSE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
  EXPECT_GE(port.fd(), 0) << "a stuck line is not a vanished device";

  // Once the line moves, the time limit starts afresh at the next stop.
  ASSERT_EQ(tcflow(port.fd(), TCOON), 0);
  EXPECT_TRUE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  ASSERT_EQ(tcflow(port.fd(), TCOOFF), 0);
  EXPECT_FALSE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  clock_.advance(kSendTimeout - std::chrono::milliseconds(1));
  EXPECT_FALSE(port.bioscom(kComStatus, 0) & kTransmitterEmpty);
  ASSERT_EQ(tcflow(port.fd(), TCOON), 0);
}

// ---- Devices that cannot be used.

TEST(TermiosPort, MissingDeviceFailsWithTheSystemsReason) {
  FakeClock clock;
  TermiosPort port("/nonexistent/ttyVQR0", clock);
  EXPECT_EQ(port.open(), OpenResult::kFailed);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem(),
            (PortProblem{PortFault::kNoDevice, "/nonexistent/ttyVQR0", ENOENT, ""}));
  port.bioscom(kComInit, kLineSetting);
  EXPECT_EQ(port.bioscom(kComSend, 0x31), kTimeout);
}

TEST(TermiosPort, DeviceThatIsNoTtyFails) {
  FakeClock clock;
  TermiosPort port("/dev/null", clock);
  EXPECT_EQ(port.open(), OpenResult::kFailed);
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kNotSerial, "/dev/null", ENOTTY, ""}));
}

// Runs the rest of a death-test child as an ordinary user.
void become_nobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::fprintf(stderr, "cannot drop privileges\n");
    std::_Exit(2);
  }
}

TEST(TermiosPortDeathTest, PermissionDeniedNamesTheGroupToJoin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
  const gid_t gid = dialout->gr_gid;
  char folder[] = "/tmp/vqr_perm_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string device = dir + "/ttyVQR";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const int fd = ::open(device.c_str(), O_CREAT | O_WRONLY, 0660);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chown(device.c_str(), 0, gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);

  const PortProblem want{PortFault::kNoAccess, device, EACCES, "dialout"};
  EXPECT_EXIT(
      {
        become_nobody();
        FakeClock clock;
        TermiosPort port(device, clock);
        const bool failed = port.open() == OpenResult::kFailed;
        std::fprintf(stderr, "%s\n", said(port.problem()).c_str());
        std::_Exit(failed && port.problem() == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      device + ": " + std::strerror(EACCES) + "; join the group 'dialout' that owns it");

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST(TermiosPortDeathTest, OpenPortKeepsOtherUsersOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
  FakeClock clock;
  {
    TermiosPort port(slave, clock);
    ASSERT_EQ(port.open(), OpenResult::kOpen) << said(port.problem());

    // TIOCEXCL refuses the open itself, before any lock is tried.
    EXPECT_EXIT(
        {
          become_nobody();
          const bool refused =
              ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0 && errno == EBUSY;
          TermiosPort other(slave, clock);
          const bool busy = other.open() == OpenResult::kBusy;
          std::fprintf(stderr, "%s\n", said(other.problem()).c_str());
          std::_Exit(refused && busy ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "busy");
  }
  // Once the port goes, the device is open to others again.
  EXPECT_EXIT(
      {
        become_nobody();
        TermiosPort other(slave, clock);
        std::fprintf(stderr, "%s\n", said(other.problem()).c_str());
        std::_Exit(other.open() == OpenResult::kOpen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::close(master);
}

}  // namespace
}  // namespace vqr
