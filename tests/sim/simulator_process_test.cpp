#include "sim/simulator_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;

// Only stops a wait that would otherwise hang; no test relies on its length.
constexpr auto kSafety = std::chrono::seconds(20);

// The simulated controller: this test's one child.
pid_t only_child() {
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// The child's pty master, duplicated here, to see what it has not read.
UniqueFd master_of(pid_t child) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != "/dev/ptmx") continue;
    const int fd = std::stoi(entry.path().filename().string());
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0)));
  }
  return UniqueFd();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A SIGTERM to the whole process group (a service manager stopping a rig)
// reaches the simulated controller too: it writes the boot stream it has
// taken to the record before it goes, the bytes it held back to see whether
// they end in a packet among them.
TEST(SimulatorProcessTest, ASigtermWritesTheStreamTakenSoFarToTheRecordFirst) {
  char pattern[] = "/tmp/vqr_simproc_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string record = std::string(pattern) + "/record.bin";
  std::string error;
  std::unique_ptr<SimulatorProcess> process = SimulatorProcess::start(record, std::nullopt, error);
  ASSERT_TRUE(process) << error;
  const UniqueFd port(::open(process->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(port);
  // Far more than the line carries while the test looks: the controller is
  // mid-stream when the signal comes.
  std::string stream(3000, '\0');
  std::mt19937 random(5);
  for (char& byte : stream) byte = static_cast<char>(random() & 0x7F);
  ASSERT_EQ(::write(port.get(), stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  const pid_t child = only_child();
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  std::error_code ignored;
  while (fs::file_size(record, ignored) < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fs::file_size(record, ignored), 300u);

  // Held still, the controller has taken all but what its master still holds.
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  const UniqueFd master = master_of(child);
  ASSERT_TRUE(master);
  int unread = 0;
  ASSERT_EQ(::ioctl(master.get(), FIONREAD, &unread), 0);
  const std::size_t taken = stream.size() - static_cast<std::size_t>(unread);
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  process->stop();

  const std::string recorded = read_file(record);
  // On its way out it may take one receive FIFO more from the line.
  EXPECT_GE(recorded.size(), taken);
  EXPECT_LE(recorded.size(), taken + 16);
  EXPECT_TRUE(recorded == stream.substr(0, recorded.size())) << "the record differs";
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace vqr
