#include "platform/poll_waiter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "platform/terminal_input.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end stands for the far end of a line or a terminal.
struct Pipe {
  Pipe() { ok = ::pipe(fds) == 0; }
  ~Pipe() {
    for (int fd : fds) ::close(fd);
  }
  void put(std::string_view bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int read_end() const { return fds[0]; }
  bool ok = false;
  int fds[2] = {-1, -1};
};

// A line whose descriptor is the read end of a pipe: readable when a byte came.
class PipeLine : public LinePort {
 public:
  explicit PipeLine(int fd) : fd_(fd) {}
  OpenResult open() override { return OpenResult::kOpen; }
  int fd() const override { return fd_; }
  short poll_events(WakeOn events) const override { return events.line_in ? POLLIN : 0; }
  const std::string& device() const override { return name_; }
  const std::vector<PortProblem>& problems_seen() const override { return problems_; }
  const std::string& refused() const override { return name_; }
  const std::string& line_answer() const override { return name_; }
  unsigned bioscom(int, unsigned char) override { return 0; }
  std::size_t unsent() override { return 0; }
  std::size_t discard_unsent() override { return 0; }
  void set_reopen(bool) override {}
  Duration byte_time() const override { return {}; }

 private:
  int fd_;
  std::string name_;
  std::vector<PortProblem> problems_;
};

// Each wait is given a deadline far off, so that only the event it waits for
// can end it; a wait meant to last to its deadline is given a short one.
constexpr auto kFar = 60s;
constexpr auto kShort = 20ms;

class PollWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line_.ok && terminal_.ok);
    waiter_.before_block = [this] { ++shown_; };
  }

  Pipe line_;
  Pipe terminal_;
  SystemClock clock_;
  PipeLine port_{line_.read_end()};
  TerminalInput keys_{terminal_.read_end(), clock_};
  PollWaiter waiter_{clock_, &keys_, port_};
  int shown_ = 0;  // how often the screen was shown before blocking
};

TEST_F(PollWaiterTest, APassedDeadlineReturnsWithoutBlocking) {
  waiter_.wait_until({.key = true, .line_in = true}, clock_.now() - 1ms);
  EXPECT_EQ(shown_, 0);
}

TEST_F(PollWaiterTest, AByteOnTheLineEndsAWaitForIt) {
  line_.put("A");
  const TimePoint deadline = clock_.now() + kFar;
  waiter_.wait_until({.line_in = true}, deadline);
  EXPECT_LT(clock_.now(), deadline);
  EXPECT_EQ(shown_, 1) << "the screen is shown before every block";
}

TEST_F(PollWaiterTest, AKeyEndsAWaitForAKeyAndIsThereToTake) {
  terminal_.put("5");
  const TimePoint deadline = clock_.now() + kFar;
  waiter_.wait_until({.key = true}, deadline);
  EXPECT_LT(clock_.now(), deadline);
  ASSERT_TRUE(keys_.has_key());
  EXPECT_EQ(keys_.front(), 0x0635);
}

TEST_F(PollWaiterTest, AKeyWaitingAlreadyEndsTheWaitAtOnce) {
  terminal_.put("5");
  waiter_.wait_until({.key = true}, clock_.now() + kFar);
  shown_ = 0;
  waiter_.wait_until({.key = true}, clock_.now() + kFar);
  EXPECT_EQ(shown_, 0) << "no block for a key that is there";
}

// What a wait does not ask for does not end it: it lasts to its deadline.
TEST_F(PollWaiterTest, AByteOnTheLineDoesNotEndAWaitForAKey) {
  line_.put("A");
  const TimePoint deadline = clock_.now() + kShort;
  waiter_.wait_until({.key = true}, deadline);
  EXPECT_GE(clock_.now(), deadline);
}

TEST_F(PollWaiterTest, AKeyDoesNotEndAWaitForTheLine) {
  terminal_.put("5");
  const TimePoint deadline = clock_.now() + kShort;
  waiter_.wait_until({.line_in = true}, deadline);
  EXPECT_GE(clock_.now(), deadline);
  EXPECT_FALSE(keys_.has_key()) << "the terminal is not read for a wait that takes no key";
}

TEST(PollWaiterWithoutTerminal, AWaitForAKeyLastsToItsDeadline) {
  Pipe line;
  ASSERT_TRUE(line.ok);
  SystemClock clock;
  PipeLine port(line.read_end());
  PollWaiter waiter(clock, nullptr, port);
  const TimePoint deadline = clock.now() + kShort;
  waiter.wait_until({.key = true}, deadline);
  EXPECT_GE(clock.now(), deadline);
}

TEST(PollWaiterWithoutTerminal, AClosedLineIsNotWaitedOn) {
  SystemClock clock;
  PipeLine closed(-1);
  PollWaiter waiter(clock, nullptr, closed);
  const TimePoint deadline = clock.now() + kShort;
  waiter.wait_until({.line_in = true}, deadline);
  EXPECT_GE(clock.now(), deadline);
}

}  // namespace
}  // namespace vqr
