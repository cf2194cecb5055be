/*
 * Exercises the simulator's pseudo-terminal side with real descriptors: one end serves the pty
 * master while the test plays the program that opens the slave by its path. Most tests run the
 * serving loop on its own thread and learn from its replies, or from joining it, when the
 * controller and the record file may be looked at. The last test calls the line handler directly
 * instead, with made-up times, so that the gaps which end a boot transfer need no real waiting.
 */
#include "sim/pty_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "sim/boot_record.h"

namespace vqr::sim {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only stops a wait that would otherwise hang; no test relies on its length.
constexpr auto kSafety = std::chrono::seconds(10);

// The key goes out twice after the three leading bytes: packet_for('5') is FF 01 00 35 35.
Bytes packet_for(unsigned char key) {
  return {0xFF, 0x01, 0x00, key, key};
}

// Copes with short writes and with a non-blocking descriptor such as the pty master. ASSERT_GT
// needs a void function and leaves only this one, so a caller goes on after a failure here.
void write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // A full buffer is waited out here for at most a second at a time, then the write is tried
      // again.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

// Reads `count` bytes, or fewer if the safety timeout or a hang-up comes first.
Bytes read_bytes(int fd, std::size_t count) {
  Bytes got;
  const auto deadline = SteadyClock::now() + kSafety;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to stop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    unsigned char buf[256];
    // Never takes more than is still wanted, so surplus bytes stay in the line for the next read.
    // The check for an echo depends on this.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
    // A hang-up shows as end of file on a slave and as an error on a master; both end the read
    // with what came so far.
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// O_NOCTTY keeps the pty from becoming the test process's controlling terminal. No terminal modes
// are set here, so the program sees the slave just as the pair was set up.
int open_as_program(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// A file that cannot be opened reads as empty, the same as an empty one.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A linear congruential sequence: the same size and seed give the same bytes on each run. The size
// must be at least 1, because a byte in the middle is overwritten.
Bytes random_image(std::size_t size, unsigned seed) {
  Bytes image(size);
  for (auto& b : image) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  // Puts at least one packet marker inside the stream, at index 2500 for a size of 5000, so the
  // image tests that a lone FF is not taken for a packet.
  image[size / 2] = 0xFF;
  return image;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X's in place, so it needs a string of its own that it may write to.
    std::string pattern = (std::filesystem::temp_directory_path() / "vqr_sim_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// run_simulator on its own thread, as --simulate runs it in its own process.
class Runner {
 public:
  // The thread works on the caller's pair, controller and record, so these must outlive the
  // Runner; declaring the Runner after them is enough, as its destructor joins the thread.
  Runner(PtyPair& pair, Controller& controller, BootRecord* record) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    stop_read_.reset(fds[0]);
    stop_write_.reset(fds[1]);
    thread_ = std::thread([&pair, &controller, record, this] {
      end_ = run_simulator(pair.master.get(), controller, record, stop_read_.get());
    });
  }
  ~Runner() { stop(); }
  // May be called more than once: the destructor's call after a test's own finds nothing to join.
  // The result is read only after the join, since the thread writes it without a lock.
  SimEnd stop() {
    stop_write_.reset();  // the stop descriptor reads end of file
    if (thread_.joinable()) thread_.join();
    return end_;
  }
  // Leaves the stop pipe open, so it returns only if the run ends for a reason of its own, such as
  // a scripted hang-up.
  SimEnd join() {
    if (thread_.joinable()) thread_.join();
    return end_;
  }

 private:
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  SimEnd end_ = SimEnd::kFailed;
  std::thread thread_;
};

TEST(PtyRunnerTest, PairHasARawSlaveAndANonBlockingMaster) {
  PtyPair pair = open_pty_pair();
  ASSERT_TRUE(pair.error.empty()) << pair.error;
  ASSERT_TRUE(pair.master);
  ASSERT_TRUE(pair.slave);
  EXPECT_TRUE(std::filesystem::exists(pair.slave_path));

  EXPECT_TRUE(fcntl(pair.master.get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(pair.master.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(pair.slave.get(), F_GETFD) & FD_CLOEXEC);

  termios t{};
  ASSERT_EQ(tcgetattr(pair.slave.get(), &t), 0);
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));

  // Bytes pass both ways untouched: no echo, no CR/LF translation.
  const Bytes bytes = {0x0D, 0x0A, 0xFF, 0x03, 0x11, 0x7F};
  const int program = open_as_program(pair.slave_path);
  ASSERT_GE(program, 0);
  // In a cooked terminal 0D would turn into 0A, 11 would be swallowed as flow control, 03 would
  // raise a signal and 7F would erase.
  write_all(pair.master.get(), bytes);
  EXPECT_EQ(read_bytes(program, bytes.size()), bytes);
  write_all(program, bytes);
  EXPECT_EQ(read_bytes(pair.master.get(), bytes.size()), bytes);
  unsigned char extra;
  // The master does not block, so with nothing to read this fails at once instead of waiting.
  EXPECT_LT(::read(pair.master.get(), &extra, 1), 0);  // nothing echoed back
  ::close(program);
}

TEST(PtyRunnerTest, AnswersPacketsAndRecordsEachBootTransfer) {
  TempDir dir;
  const auto record = dir.path() / "boot_stream.bin";
  PtyPair pair = open_pty_pair();
  ASSERT_TRUE(pair.error.empty()) << pair.error;
  pair.slave.reset();  // the runner holds its own slave
  Controller controller;
  std::string error;
  std::optional<BootRecord> file = BootRecord::open(record.string(), error);
  ASSERT_TRUE(file) << error;
  Runner runner(pair, controller, &*file);

  const int program = open_as_program(pair.slave_path);
  ASSERT_GE(program, 0);
  write_all(program, packet_for('5'));
  EXPECT_THAT(read_bytes(program, 4), ElementsAre(0xFF, 0x00, 0xFF, 0xEF));
  // The replies read above show that the packet has been handled, so an empty file here is not
  // just a slow runner.
  EXPECT_THAT(file_bytes(record), IsEmpty()) << "no boot stream yet";

  // The program closes its port and opens it again: the line stays up.
  ::close(program);
  const int again = open_as_program(pair.slave_path);
  ASSERT_GE(again, 0);

  // A transfer ended by the next packet is on file before that packet's
  // replies go out.
  const Bytes first = random_image(5000, 1);
  write_all(again, first);
  write_all(again, packet_for('a'));
  EXPECT_THAT(read_bytes(again, 4), ElementsAre(0xFF, 0x00, 0xFF, 0x01));
  // Having the replies is what makes this read free of a race: the transfer is on file before they
  // are sent.
  EXPECT_EQ(file_bytes(record), first);

  // A second transfer replaces the first on file.
  const Bytes second = random_image(700, 2);
  write_all(again, second);
  write_all(again, packet_for('2'));
  EXPECT_THAT(read_bytes(again, 4), ElementsAre(0xFF, 0x00, 0xFF, 0xFD));
  EXPECT_EQ(file_bytes(record), second);
  // Joins the thread, so the controller can be examined below without a lock.
  EXPECT_EQ(runner.stop(), SimEnd::kStopped);

  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  // The controller keeps both transfers, 5700 bytes in all, while the file holds only the last
  // 700.
  EXPECT_EQ(controller.boot_stream(), all);
  EXPECT_EQ(controller.packets().size(), 3u);
  ::close(again);
}

TEST(PtyRunnerTest, ScriptedHangUpEndsTheRunAndTheProgramSeesTheLineGo) {
  PtyPair pair = open_pty_pair();
  ASSERT_TRUE(pair.error.empty()) << pair.error;
  Controller controller;
  controller.script(Step::hang_up());
  Runner runner(pair, controller, nullptr);
  const int program = open_as_program(pair.slave_path);
  ASSERT_GE(program, 0);
  write_all(program, packet_for('5'));
  EXPECT_EQ(runner.join(), SimEnd::kHungUp);
  // The run has only returned; closing the master is what makes the slave report the hang-up.
  pair.master.reset();

  pollfd p{program, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  unsigned char byte;
  // A read on a hung-up slave may give end of file or an error, and either will do.
  EXPECT_LE(::read(program, &byte, 1), 0);
  ::close(program);
}

TEST(PtyRunnerTest, EndsWhenTheStopDescriptorBecomesReadable) {
  PtyPair pair = open_pty_pair();
  ASSERT_TRUE(pair.error.empty()) << pair.error;
  Controller controller;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd stop_read(fds[0]);
  UniqueFd stop_write(fds[1]);
  SimEnd end = SimEnd::kFailed;
  // Stopped by a byte in the pipe, where Runner stops by closing the write end. The variable `end`
  // may be read only after the join.
  std::thread thread([&] { end = run_simulator(pair.master.get(), controller, nullptr, fds[0]); });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  thread.join();
  EXPECT_EQ(end, SimEnd::kStopped);
}

// The record logic on fake time: the record is written as the stream comes,
// and a boot transfer counts as finished after a second of quiet line, so that
// the next bytes start the record afresh.
TEST(PtyRunnerTest, QuietLineEndsABootTransfer) {
  TempDir dir;
  const auto record = dir.path() / "boot_stream.bin";
  PtyPair pair = open_pty_pair();
  ASSERT_TRUE(pair.error.empty()) << pair.error;
  const int program = open_as_program(pair.slave_path);
  ASSERT_GE(program, 0);
  Controller controller;
  std::string error;
  std::optional<BootRecord> file = BootRecord::open(record.string(), error);
  ASSERT_TRUE(file) << error;
  SimulatorLine line(pair.master.get(), controller, &*file);
  const TimePoint t0 = TimePoint{} + std::chrono::hours(1);

  const Bytes image = random_image(3000, 4);
  // Nobody reads the master until this returns, so the image has to fit into the pty's buffer.
  write_all(program, image);
  pollfd p{pair.master.get(), POLLIN, 0};
  // Waiting for bytes uses the real clock; the times given to the handler are made up and do not
  // depend on the machine's speed.
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  std::size_t got = 0;
  TimePoint now = t0;
  while (got < image.size()) {
    ASSERT_EQ(line.handle(POLLIN, now), SimulatorLine::State::kRunning) << line.problem();
    got = controller.received().size();
    if (got < image.size()) {
      ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    }
    now += milliseconds(1);
  }
  // The loop steps the time once more after the last bytes. If they came in two pieces, at t0 and
  // t0 + 1ms, `now` ends at t0 + 2ms and `last` is t0 + 1ms.
  const TimePoint last = now - milliseconds(1);
  EXPECT_EQ(line.deadline(), last + kQuietGap);
  // No events, only the time: this is how a deadline that has passed is reported to the line.
  ASSERT_EQ(line.handle(0, last + kQuietGap), SimulatorLine::State::kRunning);
  EXPECT_EQ(line.deadline(), last + SimulatorLine::kTransferEnd);
  EXPECT_EQ(file_bytes(record), image) << "written as it came";
  // One millisecond short of the end nothing may change, the deadline included.
  ASSERT_EQ(line.handle(0, last + SimulatorLine::kTransferEnd - milliseconds(1)),
            SimulatorLine::State::kRunning);
  EXPECT_EQ(line.deadline(), last + SimulatorLine::kTransferEnd);
  ASSERT_EQ(line.handle(0, last + SimulatorLine::kTransferEnd), SimulatorLine::State::kRunning);
  EXPECT_EQ(file_bytes(record), image);
  EXPECT_EQ(line.deadline(), std::nullopt);

  // A run that stops in the middle of a transfer keeps what arrived.
  const Bytes part = random_image(200, 5);
  write_all(program, part);
  while (controller.received().size() < image.size() + part.size()) {
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    ASSERT_EQ(line.handle(POLLIN, now), SimulatorLine::State::kRunning) << line.problem();
  }
  // No quiet time has passed, so only this call closes the transfer. The file holds just the 200
  // new bytes because the earlier transfer had already ended.
  line.finish();
  EXPECT_EQ(file_bytes(record), part);
  EXPECT_THAT(controller.sent(), IsEmpty());
  ::close(program);
}

}  // namespace
}  // namespace vqr::sim
