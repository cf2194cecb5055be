// Reply reception over the fakes: the status-reply wait or the
// information-reply wait, with bytes arriving at random instants and keys
// (Esc among them) pressed at random instants.
//
// Three kinds of input, each with its properties:
// - Everything on the line already, and no Esc: the outcome follows from the
//   bytes alone by the reply rules, written out below, and keys other than
//   Esc change nothing.
// - A clean reply: its first byte within the wait (the status wait's first
//   0.4 s, the information wait's first 5.9 s), its second at most 50 ms
//   after it, nothing else on the line and no Esc: that reply is taken.
// - Anything: the wait ends in bounded time; it ends on Esc only when Esc was
//   pressed; a reply it reports is made of bytes that came in that order; a
//   wait that reports none leaves the second byte of BUFPRI as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <vector>

#include "fakes/fakes.h"
#include "fuzz_check.h"
#include "link/replies.h"
#include "link/transport.h"

namespace vqr {
namespace {

using fuzz::check;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Arrival {
  SteadyClock::duration after;  // from the start of the wait
  std::uint8_t byte;
};

std::uint8_t reply_byte(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return 0xFF;
    case 1:
      return 0x00;
    default:
      return input.ConsumeIntegral<std::uint8_t>();
  }
}

int other_key(FuzzedDataProvider& input) {
  constexpr std::array<int, 4> kKeys = {kKeyEnter, kKeyF1, 0x2D78 /* x */, kKeyZero};
  return kKeys[input.ConsumeIntegralInRange<std::size_t>(0, kKeys.size() - 1)];
}

// The reply rules applied to bytes that are all on the line when the wait
// begins. The status wait runs ten cycles, each taking one byte: a byte other
// than FF and 00 is dropped, a lone 00 stands for FF 00, FF takes the next
// byte as BS (with no next byte the cycle is lost). The information wait
// takes the first two bytes as they are.
struct Expected {
  bool reply = false;
  std::uint8_t first;
  std::uint8_t second;
  std::size_t taken = 0;  // bytes taken from the line
};

Expected status_rules(const std::vector<std::uint8_t>& bytes, std::uint8_t first,
                      std::uint8_t second) {
  Expected e{false, first, second, 0};
  for (int cycle = 0; cycle < kStatusCycles && e.taken < bytes.size(); ++cycle) {
    const std::uint8_t b = bytes[e.taken++];
    if (b == 0x00) return {true, 0xFF, 0x00, e.taken};
    if (b != 0xFF) continue;
    e.first = 0xFF;
    if (e.taken == bytes.size()) continue;
    e.second = bytes[e.taken++];
    e.reply = true;
    return e;
  }
  return e;
}

Expected information_rules(const std::vector<std::uint8_t>& bytes, std::uint8_t first,
                           std::uint8_t second) {
  if (bytes.empty()) return {false, first, second, 0};
  if (bytes.size() == 1) return {false, bytes[0], second, 1};
  return {true, bytes[0], bytes[1], 2};
}

}  // namespace
}  // namespace vqr

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vqr::fuzz::stop_on_test_failures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  FuzzedDataProvider input(data, size);
  const bool status_wait = input.ConsumeBool();
  const int kind = input.ConsumeIntegralInRange<int>(0, 2);
  const std::uint8_t first_before = input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t second_before = input.ConsumeIntegral<std::uint8_t>();

  std::vector<Arrival> arrivals;
  struct Press {
    SteadyClock::duration after;
    int code;
  };
  std::vector<Press> presses;
  if (kind == 0) {  // everything there already
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 14);
    for (std::size_t i = 0; i < count; ++i) arrivals.push_back({{}, reply_byte(input)});
  } else if (kind == 1) {  // a clean reply
    const auto latest = status_wait ? milliseconds(400) : milliseconds(5900);
    const auto at =
        microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, latest.count() * 1000));
    const auto gap = microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 50'000));
    arrivals.push_back({at, status_wait ? std::uint8_t{0xFF} : reply_byte(input)});
    arrivals.push_back({at + gap, reply_byte(input)});
  } else {  // anything
    SteadyClock::duration at{};
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < count; ++i) {
      at += microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 700'000));
      arrivals.push_back({at, reply_byte(input)});
    }
  }
  const std::size_t key_count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  SteadyClock::duration key_at{};
  for (std::size_t i = 0; i < key_count; ++i) {
    key_at += microseconds(input.ConsumeIntegralInRange<std::int64_t>(0, 3'000'000));
    const bool esc = kind == 2 && input.ConsumeBool();
    presses.push_back({key_at, esc ? kKeyEsc : other_key(input)});
  }

  FakeRig rig;
  Services& services = rig.services;
  State& state = rig.state;
  state.c = kKeyEnter;  // as the command input leaves it
  state.BUFPRI[0] = first_before;
  state.BUFPRI[1] = second_before;
  const TimePoint start = rig.clock.now();
  for (const Arrival& a : arrivals) rig.serial.arrive({a.byte}, start + a.after);
  for (const Press& p : presses) rig.keyboard.press(p.code, start + p.after);

  const ReplyWait wait =
      status_wait ? drive(services, priem_otw_10, state) : drive(services, priem_otw_end, state);
  const TimePoint end = rig.clock.now();
  const bool reply = wait == ReplyWait::kReply;

  // A bound on the wait: the status wait's ten cycles of a tick and two
  // receives; the information wait's six seconds, the cycle that began
  // before they were up and the one that finds them up, each of two receives.
  const auto bound = status_wait ? kStatusCycles * (milliseconds(56) + 2 * kReceiveBudget)
                                 : std::chrono::seconds(kInformationSeconds) + 4 * kReceiveBudget;
  check(end - start <= bound, "the wait ran past its limit");

  // The bytes taken, in the order they came.
  std::vector<std::uint8_t> line;
  for (const Arrival& a : arrivals) line.push_back(a.byte);
  const auto taken = static_cast<std::size_t>(rig.serial.receives);
  check(taken <= line.size(), "more bytes taken than came");

  bool esc_pressed = false;
  for (const Press& p : presses)
    esc_pressed = esc_pressed || (p.code == kKeyEsc && start + p.after <= end);
  check((wait == ReplyWait::kEsc) == (state.c == kKeyEsc), "the wait's end and c disagree on Esc");
  if (wait == ReplyWait::kEsc) check(esc_pressed, "the wait ended on Esc that nobody pressed");
  if (presses.size() == 1 && esc_pressed)
    check(state.c == kKeyEsc, "Esc pressed during the wait was not taken");

  if (kind == 0) {
    const Expected e = status_wait ? status_rules(line, first_before, second_before)
                                   : information_rules(line, first_before, second_before);
    check(reply == e.reply, "the outcome differs from the reply rules");
    check(state.BUFPRI[0] == e.first && state.BUFPRI[1] == e.second,
          "BUFPRI differs from the reply rules");
    check(taken == e.taken, "the bytes taken differ from the reply rules");
  } else if (kind == 1) {
    check(reply, "a clean reply within the wait was not taken");
    check(state.BUFPRI[0] == line[0] && state.BUFPRI[1] == line[1],
          "a clean reply was taken wrong");
  }

  if (reply) {
    check(taken >= 1 && state.BUFPRI[1] == line[taken - 1],
          "the reply's second byte is not the last byte taken");
    if (status_wait) {
      check(state.BUFPRI[0] == 0xFF, "a status reply without its marker");
      check(line[taken - 1] == 0x00 || (taken >= 2 && line[taken - 2] == 0xFF),
            "a status reply that is neither FF BS nor a lone 00");
    } else {
      check(taken >= 2 && state.BUFPRI[0] == line[taken - 2],
            "an information reply not taken in one piece");
    }
  } else if (wait == ReplyWait::kNone) {
    check(state.BUFPRI[1] == second_before, "a wait with no reply changed BS or BI");
  }
  return 0;
}
