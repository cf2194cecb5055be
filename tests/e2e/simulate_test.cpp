// End-to-end tests of --simulate: the program with its own simulated
// controller in a child process, its boot record, and what happens when that
// child dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

constexpr std::size_t kSkipped = 8192;

// The simulated controller: the program's one child.
pid_t child_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '\0' : line[end + 2];
}

TEST(SimulateTest, BootRecordIsWrittenInPlaceThroughALinkKeepingItsMode) {
  TempDir dir;
  const std::string image = random_bytes(kSkipped + 1500, 7);
  dir.write("boot.bin", image);
  const std::string target = dir.write("record.bin", "old record");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string link = dir.path() + "/record";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  CommandOptions options;
  options.args = {"--simulate", "--sim-record", link, "--run", "05"};
  options.cwd = dir.path();
  Command run(options);
  Session session({&run});
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.out() << run.err();
  EXPECT_TRUE(dir.read("record.bin") == image.substr(kSkipped)) << "the record differs";
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SimulateTest, BootRecordThatCannotBeWrittenIsAnErrorBeforeAnything) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/null", "not a regular file"},
      {fifo, "a FIFO with no reader"},
      {"/nonexistent/dir/record", "No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    CommandOptions options;
    options.args = {"--simulate", "--sim-record", path, "--run", "5"};
    Command run(options);
    Session session({&run});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_NE(run.err().find("test_vqr: cannot start the simulated controller: --sim-record " +
                             path + ": " + why),
              std::string::npos)
        << run.err();
  }
}

// A record lost on the way (here past the file size limit, as on a full disk)
// is told when the program ends.
TEST(SimulateTest, BootRecordThatFailsIsReportedAtTheEnd) {
  TempDir dir;
  dir.write("boot.bin", random_bytes(kSkipped + 1500, 8));
  CommandOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c",
                  "ulimit -f 1; exec \"$0\" \"$@\"",
                  TEST_VQR_BINARY,
                  "--simulate",
                  "--sim-record",
                  dir.path() + "/record",
                  "--run",
                  "0"};
  options.cwd = dir.path();
  Command run(options);
  Session session({&run});
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  EXPECT_NE(run.err().find("test_vqr: the simulated controller could not write its boot record: "
                           "File too large"),
            std::string::npos)
      << run.err();
}

// When the simulated controller dies, its pty is gone for good: commands get
// the cable report, and the pty's number, which a new terminal of another
// program may get, is never opened again.
TEST(SimulateTest, DeadSimulatorGivesTheCableReportAndItsPtyIsNeverReopened) {
  TempDir dir;
  TerminalOptions options;
  options.args = {"--simulate", "--trace", dir.path() + "/trace"};
  Terminal term(options);
  Session session({&term});
  auto pass = [&](const char* text) { return session.wait_for([&] { return term.shows(text); }); };
  ASSERT_TRUE(pass("Схема проверки")) << term.dump();
  term.send(" ");
  ASSERT_TRUE(pass("Протокол")) << term.dump();
  term.send(" ");
  ASSERT_TRUE(pass("Время:")) << term.dump();
  term.send("5");
  ASSERT_TRUE(pass("FF EF")) << term.dump();
  // The operator can tell the simulation from a bench, in the screen's language.
  EXPECT_EQ(term.cells(place::kPortLineRow, place::kPortLineColumn, 31),
            "встроенный имитатор контроллера");

  std::smatch m;
  const std::string trace = dir.read("trace");
  ASSERT_TRUE(std::regex_search(trace, m, std::regex("\tport=COM1\tdevice=(/dev/pts/[0-9]+)\t")))
      << trace;
  const std::string device = m[1];
  const pid_t simulator = child_of(term.pid());
  ASSERT_GT(simulator, 0);
  ASSERT_EQ(::kill(simulator, SIGKILL), 0);
  // Dead once it is a zombie: its descriptors, the pty master among them, are closed.
  ASSERT_TRUE(session.wait_for([&] { return state_of(simulator) == 'Z'; }));

  term.send("5");
  ASSERT_TRUE(pass("Не подключен кабель к порту COM1")) << term.dump();
  EXPECT_EQ(term.cells(place::kPortLineRow, place::kPortLineColumn,
                       static_cast<int>(device.size()) - 5 + 22),
            device.substr(5) + ": устройство отключено");

  // Another program's new terminals: one of them gets the freed number if
  // the program let it go.
  std::vector<UniqueFd> terminals;
  bool got_the_number = false;
  for (int i = 0; i < 64 && !got_the_number; ++i) {
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    got_the_number = ptsname(master.get()) == device;
    terminals.push_back(std::move(master));
  }
  term.send("a");
  ASSERT_TRUE(session.wait_for([&] {
    return term.cells(17, 46, 1) == "a" && term.shows("Не подключен кабель к порту COM1");
  })) << term.dump();
  term.send("\x1b");
  ASSERT_TRUE(term.wait_exit()) << term.dump();
  EXPECT_EQ(term.exit_status(), 0);
  if (got_the_number) {
    char byte;
    EXPECT_LT(::read(terminals.back().get(), &byte, 1), 0) << "the program wrote into " << device;
  }
  const std::string told = "the simulated controller died during the run: killed by signal 9";
  EXPECT_NE(term.output().find("test_vqr: " + told), std::string::npos);
  EXPECT_NE(dir.read("trace").find(told), std::string::npos);
}

}  // namespace
}  // namespace vqr::e2e
