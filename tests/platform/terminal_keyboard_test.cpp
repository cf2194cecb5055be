#include "platform/terminal_keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fakes.h"

namespace vqr {
namespace {

using std::chrono::milliseconds;

// Stops a test whose key never comes instead of letting it hang.
constexpr int kSafetyMs = 5000;

// A pty pair: the test types at the master, the keyboard reads the slave,
// which is in raw mode as the program's terminal is.
struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Writes `bytes` in one go and returns once the slave can read them.
  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kSafetyMs), 1) << "typed bytes never reached the slave";
  }
  void hang_up() {
    close(master);
    master = -1;
  }

  int master = -1;
  int slave = -1;
};

// Blocks in poll on the terminal's input, as the program's waiter does. A
// deadline close ahead (a key being decided) passes on the fake clock when no
// byte is there; a far one is a wait for the operator, which must end in input.
class PtyWaiter : public Waiter {
 public:
  PtyWaiter(FakeClock& clock, int fd) : clock_(clock), fd_(fd) {}

  void wait_until(WakeOn events, TimePoint deadline) override {
    waits.push_back({events, deadline});
    if (on_wait) std::exchange(on_wait, nullptr)();
    const bool deciding = deadline - clock_.now() <= std::chrono::seconds(1);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, deciding ? 0 : kSafetyMs) > 0) return;
    if (!deciding) throw std::runtime_error("waited for a key that never came");
    clock_.advance_to(deadline);
  }

  struct Wait {
    WakeOn events;
    TimePoint deadline;
  };
  std::vector<Wait> waits;
  std::function<void()> on_wait;  // run once, at the next wait

 private:
  FakeClock& clock_;
  int fd_;
};

class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(pty_.slave, 0) << "no pty"; }

  Pty pty_;
  FakeClock clock_;
  PtyWaiter waiter_{clock_, pty_.slave};
  TerminalInput input_{pty_.slave, clock_};
  TerminalKeyboard keyboard_{input_, clock_, waiter_};
};

TEST_F(TerminalKeyboardTest, TypedKeysComeOutInOrder) {
  pty_.type("5\x1bOPa\r\x1b[A\x1bOq\x1bOp");
  EXPECT_EQ(keyboard_.bioskey(1), 0x0635);
  EXPECT_EQ(keyboard_.bioskey(1), 0x0635) << "bioskey(1) must leave the key waiting";
  for (int expected : {0x0635, 0x3B00, 0x1E61, 0x1C0D, 0x4800, 0x4F31, 0x5230}) {
    EXPECT_EQ(keyboard_.bioskey(0), expected);
  }
  EXPECT_EQ(keyboard_.bioskey(1), 0);
  EXPECT_TRUE(waiter_.waits.empty());
}

TEST_F(TerminalKeyboardTest, MoreKeysThanOneReadTakesKeepTheirOrder) {
  std::string typed;
  for (int i = 0; i < 600; ++i) typed += static_cast<char>('0' + i % 10);
  pty_.type(typed);
  for (int i = 0; i < 600; ++i) {
    const int digit = i % 10;
    const int scan = digit == 0 ? 0x0B : digit + 1;
    ASSERT_EQ(keyboard_.bioskey(0), scan * 256 + '0' + digit) << "key " << i;
  }
  EXPECT_EQ(keyboard_.bioskey(1), 0);
}

TEST_F(TerminalKeyboardTest, AFloodOfKeysIsKeptInTheTerminalNotInMemory) {
  pty_.type(std::string(3000, 'x'));
  input_.pump();
  // One read's keys at most: the rest waits in the terminal's queue.
  int kept = 0;
  while (input_.has_key()) {
    input_.pop();
    ++kept;
  }
  EXPECT_GE(kept, static_cast<int>(TerminalInput::kTypeAhead));
  EXPECT_LE(kept, static_cast<int>(TerminalInput::kTypeAhead) + 256);
  // Nothing is lost: the others come as they are taken.
  int rest = 0;
  while (keyboard_.bioskey(1) != 0) {
    EXPECT_EQ(keyboard_.bioskey(0), 0x2D78);
    ++rest;
  }
  EXPECT_EQ(kept + rest, 3000);
}

// Where the Esc delay ends is the decoder's (key_decoder_test); the keyboard
// adds that it blocks in the waiter until then.
TEST_F(TerminalKeyboardTest, LoneEscIsTakenAtItsDeadline) {
  const TimePoint typed_at = clock_.now();
  pty_.type("\x1b");
  EXPECT_EQ(keyboard_.bioskey(1), 0) << "Esc or a sequence: not decided yet";
  EXPECT_EQ(input_.decision_deadline(), typed_at + milliseconds(50));

  EXPECT_EQ(keyboard_.bioskey(0), kKeyEsc);
  ASSERT_EQ(waiter_.waits.size(), 1u);
  EXPECT_TRUE(waiter_.waits[0].events.key);
  EXPECT_EQ(waiter_.waits[0].deadline, typed_at + milliseconds(50));
  EXPECT_EQ(input_.decision_deadline(), std::nullopt);
}

TEST_F(TerminalKeyboardTest, WaitsInTheWaiterUntilAKeyIsTyped) {
  waiter_.on_wait = [this] { pty_.type("7"); };
  EXPECT_EQ(keyboard_.bioskey(0), 0x0837);
  ASSERT_FALSE(waiter_.waits.empty());
  EXPECT_TRUE(waiter_.waits[0].events.key);
}

TEST_F(TerminalKeyboardTest, HangUpGivesTheKeysTypedBeforeThenEsc) {
  pty_.type("5");
  EXPECT_EQ(keyboard_.bioskey(1), 0x0635);
  pty_.hang_up();
  EXPECT_EQ(keyboard_.bioskey(0), 0x0635);
  EXPECT_EQ(keyboard_.bioskey(0), kKeyEsc);
  EXPECT_TRUE(input_.ended());
  // Esc stays waiting, so that every later wait for a key ends too.
  EXPECT_EQ(keyboard_.bioskey(1), kKeyEsc);
  EXPECT_TRUE(input_.has_key());
  EXPECT_EQ(keyboard_.bioskey(0), kKeyEsc);
  EXPECT_TRUE(waiter_.waits.empty());
}

TEST_F(TerminalKeyboardTest, HangUpWithNothingTypedIsSeenAtOnce) {
  pty_.hang_up();
  EXPECT_EQ(keyboard_.bioskey(0), kKeyEsc);
  EXPECT_TRUE(waiter_.waits.empty());
}

TEST_F(TerminalKeyboardTest, HangUpCompletesAPendingSequenceWithoutWaiting) {
  pty_.type("\x1b[1");
  EXPECT_EQ(keyboard_.bioskey(1), 0);
  pty_.hang_up();
  EXPECT_EQ(keyboard_.bioskey(0), kKeyOther);
  EXPECT_EQ(keyboard_.bioskey(0), kKeyEsc);
  EXPECT_TRUE(waiter_.waits.empty());
}

}  // namespace
}  // namespace vqr
