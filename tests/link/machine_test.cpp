// The exchange as a pure machine: fed line bytes, keys and time by a script
// instead of the program's driver, checked by what it asks for (the bytes it
// sends, when it sleeps and until when) and what it ends with.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/routine.h"
#include "link/exchange.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// A world that meets a routine's needs from a script: bytes and keys come at
// their instants after the start, a sleep lasts until its deadline or until
// the first thing it waits for, and the timer ticks from the start.
class Script {
 public:
  struct Arrival {
    Duration after;
    Bytes bytes;
  };
  struct Key {
    Duration after;
    int code;
  };
  Script(std::vector<Arrival> line, std::vector<Key> keys) {
    for (const Arrival& a : line) {
      for (unsigned char b : a.bytes) line_.push_back({start_ + a.after, b});
    }
    for (const Key& k : keys) keys_.push_back({start_ + k.after, k.code});
  }

  Moment at() const {
    const long ticks = (now_ - start_) / kTickPeriod;
    return {now_, ticks, start_ + kTickPeriod * (ticks + 1), now_ + 1s};
  }
  // Starts the routine and meets its needs until it is done.
  template <typename T>
  T run(Link& link, Routine<T> routine) {
    routine.start();
    return finish(link, routine);
  }
  // Meets the needs of a routine already started until it is done.
  template <typename T>
  T finish(Link& link, Routine<T>& routine) {
    while (!routine.done()) link.answer(meet(link.need()));
    return routine.take();
  }

  TimePoint start_ = TimePoint() + 1h;
  TimePoint now_ = start_;
  std::vector<std::pair<TimePoint, unsigned char>> sent;
  std::vector<TimePoint> wakes;  // when each sleep ended
  std::vector<TimePoint> taken;  // when each byte was taken off the line

 private:
  template <typename V>
  struct At {
    TimePoint at;
    V value;
  };
  bool byte_ready() const { return !line_.empty() && line_.front().at <= now_; }
  bool key_ready() const { return !keys_.empty() && keys_.front().at <= now_; }

  Answer meet(const Need& need) {
    Answer answer;
    switch (need.kind) {
      case Need::Kind::kLineStatus:
        answer.word = kTransmitterEmpty | (byte_ready() ? kDataReady : 0);
        break;
      case Need::Kind::kReceive:
        answer.word = line_.front().value;
        line_.pop_front();
        taken.push_back(now_);
        break;
      case Need::Kind::kSend:
        sent.push_back({now_, need.byte});
        answer.word = kTransmitterEmpty;
        break;
      case Need::Kind::kTakeKey:
        if (key_ready()) {
          answer.key = keys_.front().value;
          keys_.pop_front();
        }
        break;
      case Need::Kind::kWait: {
        TimePoint until = need.until;
        if (need.events.line_in && !line_.empty()) until = std::min(until, line_.front().at);
        if (need.events.key && !keys_.empty()) until = std::min(until, keys_.front().at);
        now_ = std::max(now_, until);
        wakes.push_back(now_);
        break;
      }
      case Need::Kind::kClock:
        answer.clock = at();
        break;
      default:
        break;
    }
    answer.now = now_;
    return answer;
  }

  std::deque<At<unsigned char>> line_;
  std::deque<At<int>> keys_;
};

struct ExchangeCase {
  const char* name;
  std::vector<Script::Arrival> line;
  std::vector<Script::Key> keys;
  Outcome outcome;
  Reply status;       // with a status reply
  Reply information;  // with an information reply
  // The sleeps of the whole exchange: each ends on a byte, a key, or the
  // end of a reply wait.
  std::size_t wakes;
};

class ExchangeMachineTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeMachineTest, SendsThePacketAndTakesEachReplyAsItComes) {
  const ExchangeCase& c = GetParam();
  Script script(c.line, c.keys);
  Link link(script.now_);
  State state;
  state.s = '5';
  state.BUFKEY[0] = '5';
  ExchangeView view;
  const ExchangeResult result = script.run(link, command_exchange(link, state, view, 1));

  Bytes sent;
  for (const auto& [at, byte] : script.sent) sent.push_back(byte);
  EXPECT_EQ(sent, (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}));
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(script.wakes.size(), c.wakes);
  if (result.status_at) {
    EXPECT_EQ(result.status_reply, c.status);
    // A reply is taken the moment its last byte is on the line, also while
    // a cycle of the status wait waits for its tick.
    EXPECT_EQ(*result.status_at, script.taken.at(1));
    EXPECT_EQ(*result.status_at, script.start_ + c.line.front().after + 0ms);
  }
  if (result.information_at) {
    EXPECT_EQ(result.information_reply, c.information);
    EXPECT_EQ(*result.information_at, script.taken.back());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ExchangeMachineTest,
    ::testing::Values(
        ExchangeCase{"both_replies",
                     {{3ms, {0xFF, 0x00}}, {300ms, {0xFF, 0x5A}}},
                     {},
                     Outcome::kSuccess,
                     {0xFF, 0x00},
                     {0xFF, 0x5A},
                     2},
        ExchangeCase{"status_between_ticks",
                     {{20ms, {0xFF, 0x00}}, {320ms, {0xFF, 0x01}}},
                     {},
                     Outcome::kSuccess,
                     {0xFF, 0x00},
                     {0xFF, 0x01},
                     2},
        ExchangeCase{
            "status_fault", {{7ms, {0xFF, 0x80}}}, {}, Outcome::kStatusFault, {0xFF, 0x80}, {}, 1},
        ExchangeCase{"silence", {}, {}, Outcome::kNoStatus, {}, {}, 1},
        ExchangeCase{"no_information",
                     {{7ms, {0xFF, 0x00}}},
                     {},
                     Outcome::kNoInformation,
                     {0xFF, 0x00},
                     {},
                     2},
        ExchangeCase{"esc_in_the_status_wait", {}, {{200ms, kKeyEsc}}, Outcome::kEsc, {}, {}, 1},
        // A key that is no Esc is taken into c and the wait goes on as before.
        ExchangeCase{"other_key_in_the_status_wait",
                     {{500ms, {0xFF, 0x00}}, {800ms, {0xFF, 0x02}}},
                     {{200ms, 'x'}},
                     Outcome::kSuccess,
                     {0xFF, 0x00},
                     {0xFF, 0x02},
                     3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A silent status wait sleeps once, until the last of its ten cycles has
// received for its whole window: each cycle waits for the next tick after the
// one before it ended, then receives for kReceiveBudget.
TEST(StatusWaitMachine, SilenceEndsWhereTheTenthCycleWould) {
  Script script({}, {});
  const Moment start = script.at();
  Link link(start.now);
  State state;
  EXPECT_EQ(script.run(link, priem_otw_10(link, state)), ReplyWait::kNone);
  TimePoint end = start.now;
  for (int cycle = 0; cycle < kStatusCycles; ++cycle) end = d55ms(start, end) + kReceiveBudget;
  EXPECT_EQ(script.wakes, std::vector<TimePoint>{end});
}

// A byte that is no reply, taken while a cycle waits for its tick, spends that
// cycle as it would at the tick: ten such bytes, one in each cycle's wait for
// its tick, end the wait with no reply at the end of the tenth cycle's tick.
TEST(StatusWaitMachine, AByteBeforeItsTickCountsInItsCycle) {
  Script probe({}, {});
  std::vector<Script::Arrival> line;
  TimePoint cursor = probe.start_;
  for (int cycle = 0; cycle < kStatusCycles; ++cycle) {
    const TimePoint tick = d55ms(probe.at(), cursor);
    line.push_back({tick - 1ms - probe.start_, {0x55}});
    cursor = tick;  // the cycle ended on the byte, as at its tick
  }
  line.push_back({cursor + 1ms - probe.start_, {0xFF, 0x00}});  // after the last cycle: too late
  Script script(line, {});
  Link link(script.now_);
  State state;
  EXPECT_EQ(script.run(link, priem_otw_10(link, state)), ReplyWait::kNone);
  EXPECT_EQ(script.taken.size(), static_cast<std::size_t>(kStatusCycles));
  EXPECT_EQ(script.now_, cursor - 1ms) << "the last byte ended the last cycle";
}

// A routine abandoned where it waits ends with every routine it waits on, and
// a routine's value reaches the one that called it.
TEST(RoutineTest, NestedRoutinesAnswerAndAbandon) {
  Script script({{5ms, {0x42}}}, {});
  Link link(script.now_);
  State state;
  Routine<Received> receive = priem_bait(link, state);
  receive.start();
  ASSERT_TRUE(link.waiting());
  EXPECT_EQ(link.need().kind, Need::Kind::kLineStatus);
  const Received got = script.finish(link, receive);
  EXPECT_EQ(got, (Received{Got::kByte, 0x42}));

  Routine<ReplyWait> wait = priem_otw_end(link, state);
  wait.start();
  while (link.need().kind != Need::Kind::kWait) link.answer({.now = script.now_});
  wait.abandon();
  EXPECT_TRUE(wait.done());
}

}  // namespace
}  // namespace vqr
