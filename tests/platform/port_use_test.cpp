#include "platform/port_use.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_system.h"

namespace vqr {
namespace {

using support::FakeSystem;

// Process numbers above the kernel's largest (2^22), so that none is real.
constexpr int kPicocom = 5000001;
constexpr int kMinicom = 5000002;
constexpr int kCu = 5000003;
constexpr int kGone = 5000004;
constexpr int kKermit = 5000005;
constexpr int kScreen = 5000006;

std::string binary_pid(int pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

// Each way a holder shows, and what is no holder: a descriptor that leads
// elsewhere, a lock that only waits, a lock file whose program has gone.
TEST(PortUse, HoldersAreSeenInTheDescriptorsTheLocksAndTheLockFiles) {
  FakeSystem machine;
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4", "ttyPS4"}) {
    machine.add_serial_tty(name);
  }
  machine.add_by_id("usb-adapter", "ttyUSB0");
  // picocom opened the adapter by its by-id name: the descriptor leads to the
  // node. Its other descriptors lead to a socket, a pipe, another file.
  machine.add_process(kPicocom, "picocom",
                      {{0, "/dev/pts/3"},
                       {3, machine.node("ttyUSB0")},
                       {4, "socket:[4242]"},
                       {5, machine.node("ttyUSB4") + "-other"}});
  // minicom holds a flock on ttyUSB1; a second program waits for it.
  machine.add_process(kMinicom, "minicom", {});
  machine.add_lock(kMinicom, "FLOCK", machine.node("ttyUSB1"));
  std::ofstream(machine.root() + "/proc/locks", std::ios::app)
      << "2: -> FLOCK  ADVISORY  WRITE " << kScreen << " 00:00:0 0 EOF\n";
  // cu's lock file for ttyUSB2, in text; kermit's for ttyPS4 as an int.
  machine.add_process(kCu, "cu", {});
  machine.add_lock_file("ttyUSB2", "   " + std::to_string(kCu) + "\n");
  machine.add_process(kKermit, "kermit", {});
  machine.add_lock_file("ttyPS4", binary_pid(kKermit));
  // A stale lock file: its program has gone.
  machine.add_lock_file("ttyUSB3", std::to_string(kGone) + "\n");

  const std::vector<std::string> devices = {machine.node("ttyUSB0"), machine.node("ttyUSB1"),
                                            machine.node("ttyUSB2"), machine.node("ttyUSB3"),
                                            machine.node("ttyPS4"),   machine.node("ttyUSB9")};
  const std::vector<PortUse> uses = port_uses(devices, machine.paths());
  ASSERT_EQ(uses.size(), devices.size());
  using Holders = std::vector<PortHolder>;
  EXPECT_EQ(uses[0].holders, (Holders{{kPicocom, "picocom"}}));
  EXPECT_EQ(uses[1].holders, (Holders{{kMinicom, "minicom"}}));
  EXPECT_EQ(uses[2].holders, (Holders{{kCu, "cu"}}));
  EXPECT_EQ(uses[3].holders, Holders{});
  EXPECT_EQ(uses[4].holders, (Holders{{kKermit, "kermit"}}));
  EXPECT_EQ(uses[5].holders, Holders{});
  for (std::size_t i = 0; i + 1 < uses.size(); ++i) {
    EXPECT_FALSE(uses[i].node_missing) << devices[i];
    EXPECT_FALSE(uses[i].others_hidden) << devices[i];
  }
  EXPECT_TRUE(uses[5].node_missing);
}

// One program that holds a port in every way is one holder.
TEST(PortUse, HolderSeenInSeveralPlacesIsNamedOnce) {
  FakeSystem machine;
  machine.add_serial_tty("ttyUSB0");
  machine.add_process(kPicocom, "picocom",
                      {{3, machine.node("ttyUSB0")}, {4, machine.node("ttyUSB0")}});
  machine.add_lock(kPicocom, "POSIX", machine.node("ttyUSB0"));
  machine.add_lock_file("ttyUSB0", std::to_string(kPicocom) + "\n");
  const std::vector<PortUse> uses = port_uses({machine.node("ttyUSB0")}, machine.paths());
  EXPECT_EQ(uses[0].holders, (std::vector<PortHolder>{{kPicocom, "picocom"}}));
}

// The real /proc: a child process that holds a pty and locks it, as a serial
// program does, is seen; the program that asks is never its own holder.
TEST(PortUse, ProcessHoldingARealPtyIsSeenThroughProc) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int own = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(port_uses({slave}, SystemPaths{})[0].holders.empty()) << "its own descriptor";

  int ready[2];
  int stop[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(stop[1]);
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const char state = locked ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    char byte;
    (void)!::read(stop[0], &byte, 1);
    std::_Exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'y');
  const std::vector<PortUse> uses = port_uses({slave}, SystemPaths{});
  ASSERT_EQ(uses[0].holders.size(), 1u);
  EXPECT_EQ(uses[0].holders[0].pid, child);
  EXPECT_FALSE(uses[0].holders[0].name.empty());

  ::close(stop[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(port_uses({slave}, SystemPaths{})[0].holders.empty()) << "gone with its holder";
  for (int fd : {ready[0], ready[1], stop[0], own, master}) ::close(fd);
}

void become_nobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::fprintf(stderr, "cannot drop privileges\n");
    std::_Exit(2);
  }
}

// A user who is not root sees neither other users' descriptors nor a port
// that is not theirs to open, and says so rather than calling it free.
TEST(PortUseDeathTest, OtherUsersProgramsAndPortsOfAGroupAreToldAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
  FakeSystem machine;
  machine.add_serial_tty("ttyUSB0");
  machine.add_serial_tty("ttyPS1");
  ASSERT_EQ(::chown(machine.node("ttyUSB0").c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(machine.node("ttyUSB0").c_str(), 0660), 0);
  ASSERT_EQ(::chmod(machine.node("ttyPS1").c_str(), 0600), 0);
  machine.add_private_process(kScreen, "getty");

  const std::vector<PortUse> as_root =
      port_uses({machine.node("ttyUSB0"), machine.node("ttyPS1")}, machine.paths());
  EXPECT_FALSE(as_root[0].others_hidden);
  EXPECT_FALSE(as_root[0].no_access);
  EXPECT_EQ(::access(machine.root().c_str(), R_OK | X_OK), 0);
  EXPECT_EXIT(
      {
        become_nobody();
        const std::vector<PortUse> uses =
            port_uses({machine.node("ttyUSB0"), machine.node("ttyPS1")}, machine.paths());
        std::fprintf(stderr, "hidden %d %d access %d %d group '%s' '%s'\n", uses[0].others_hidden,
                     uses[1].others_hidden, uses[0].no_access, uses[1].no_access,
                     uses[0].group.c_str(), uses[1].group.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "hidden 1 1 access 1 1 group 'dialout' ''");
}

}  // namespace
}  // namespace vqr
