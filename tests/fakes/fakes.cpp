/*
 * Lets a test script time, keys, serial traffic and image failures, and records what the code
 * under test does with them. Keyboard, serial port and waiter share one clock, and scripted input
 * counts as present once that clock reaches its instant. Nothing sleeps: a wait or a blocking key
 * read works out the next relevant instant and moves the clock there. Key and byte queues are read
 * from the front only, so input has to be scripted in time order.
 */
#include "fakes/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/image_file.h"

namespace vqr {

using namespace std::chrono;

std::optional<std::vector<unsigned char>> FakeImages::read_image(const std::string& path,
                                                                 ImageProblem& problem) {
  if (failure) {
    problem = *failure;
    return std::nullopt;
  }
  return ImageFiles().read_image(path, problem);
}

FakeClock::FakeClock(int hour, int minute, int second)
    : midnight_offset_(hours(hour) + minutes(minute) + seconds(second)) {}

// Wraps at 24 hours: a clock started at 23:59:59 reads one second past midnight after two seconds.
SteadyClock::duration FakeClock::since_midnight() const {
  return (now_.time_since_epoch() + midnight_offset_) % hours(24);
}

void FakeClock::gettime(time& t) {
  // Each field is cut, not rounded: 45,296,789 ms reads as 12:34:56 and 78 hundredths.
  auto ms = duration_cast<milliseconds>(since_midnight()).count();
  t.ti_hour = static_cast<unsigned char>(ms / 3600000);
  t.ti_min = static_cast<unsigned char>(ms / 60000 % 60);
  t.ti_sec = static_cast<unsigned char>(ms / 1000 % 60);
  t.ti_hund = static_cast<unsigned char>(ms / 10 % 100);
}

long FakeClock::biostime() {
  return static_cast<long>(duration<double>(since_midnight()).count() * kTicksPerSecond);
}

TimePoint FakeClock::next_tick() {
  double next = static_cast<double>(biostime() + 1) / kTicksPerSecond;
  // Rounded up: the first instant at which biostime() reads the next tick.
  auto at_next = ceil<SteadyClock::duration>(duration<double>(next));
  auto from_now = at_next - since_midnight();
  // The way through double can put at_next at or before the present instant; one nanosecond keeps
  // the result in the future, so that a wait for it still moves the clock.
  if (from_now <= SteadyClock::duration::zero()) from_now = nanoseconds(1);
  return now_ + from_now;
}

WallTime FakeClock::wall_now() {
  const minutes offset = hours(3);
  // Local midnight as a UTC instant, 21:00 on 24 December; a noon start thus gives 09:00 UTC on
  // the 25th.
  const auto midnight = sys_days(year(2026) / December / 25) - offset;
  return {midnight + duration_cast<system_clock::duration>(since_midnight()), offset};
}

// Strictly in the future: 0.75 s away when 0.25 s into a second, a full second away when exactly
// on one.
TimePoint FakeClock::next_second() {
  auto into = since_midnight() % seconds(1);
  return now_ + (seconds(1) - into);
}

int FakeKeyboard::bioskey(int cmd) {
  if (cmd == 1) {
    ++polls;
    if (!key_now()) return 0;
    // 0 already means "no key", so a key whose code is 0 is announced as -1; the read below still
    // returns 0 for it.
    return keys_.front().code == 0 ? -1 : keys_.front().code;
  }
  ++reads;
  ensure_key();
  // ensure_key() leaves at least one key queued, so the optional holds a value.
  if (!key_now()) clock_.advance_to(*next_key_time());
  int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

void FakeKeyboard::ensure_key() {
  if (!keys_.empty()) return;
  if (on_block) on_block();
  if (keys_.empty()) {
    ADD_FAILURE() << "the code under test waits for a key that never comes";
    press(kKeyEsc);
  }
}

void FakeKeyboard::press(int code, std::optional<TimePoint> at) {
  keys_.push_back({code, at.value_or(clock_.now())});
}

std::optional<TimePoint> FakeKeyboard::next_key_time() const {
  if (keys_.empty()) return std::nullopt;
  return keys_.front().at;
}

bool FakeKeyboard::key_now() const {
  return !keys_.empty() && keys_.front().at <= clock_.now();
}

unsigned FakeSerial::bioscom(int cmd, unsigned char byte) {
  switch (cmd) {
    case kComInit:
      init_byte = byte;
      return kTransmitterEmpty;
    case kComStatus: {
      ++status_reads;
      if (modem_at_next_status) modem = *std::exchange(modem_at_next_status, std::nullopt);
      // -1 marks a countdown not yet begun; each send sets it back. With busy_status_reads at 2
      // and room on the line, two reads say busy (2 to 1, 1 to 0) and the third says empty.
      if (busy_left_ < 0) busy_left_ = busy_status_reads;
      unsigned word = 0;
      const bool room = !line || unsent() < line->capacity;
      if (busy_left_ == 0 && room)
        word |= kTransmitterEmpty;
      else
        --busy_left_;
      if (waiting() > 0) word |= kDataReady;
      // A port lost while it may not reopen, as a real one reads.
      if (!trouble.ok() && !reopen) word |= kTimeout;
      return word;
    }
    case kComSend: {
      std::size_t index = send_calls++;
      // Runs before the checks below, so what it changes, such as the clock or fail_sends_from,
      // already applies to this byte.
      if (before_send) before_send(index);
      busy_left_ = -1;
      if (fail_sends_from && index >= *fail_sends_from) return kTimeout;
      sent.push_back(byte);
      sent_at.push_back(clock_.now());
      if (line) {
        // A byte starts when the one before it is out, or now if the line is idle. At 1 ms a byte,
        // two bytes sent at 0 ms are out at 1 and 2 ms, and one sent at 5 ms at 6 ms.
        const TimePoint start =
            out_at_.empty() ? clock_.now() : std::max(out_at_.back(), clock_.now());
        out_at_.push_back(start + line->byte_time);
      }
      return kTransmitterEmpty;
    }
    case kComReceive: {
      ++receives;
      if (waiting() == 0) return kTimeout;
      std::uint8_t value = incoming_.front().value;
      incoming_.pop_front();
      return value;
    }
  }
  ADD_FAILURE() << "bioscom with unknown function " << cmd;
  return kTimeout;
}

std::size_t FakeSerial::on_line() const {
  // The instants are in order: the line sends one byte after another.
  return static_cast<std::size_t>(std::upper_bound(out_at_.begin(), out_at_.end(), clock_.now()) -
                                  out_at_.begin());
}

std::size_t FakeSerial::unsent() {
  return (line ? out_at_.size() - on_line() : 0) + estimated_ahead;
}

// Bytes still queued are the tail of `sent`: with five sent and three out, the last two move to
// `discarded` and 2 is returned. sent, sent_at and out_at_ are cut together to stay in step. The
// estimate is dropped without being counted in the result.
std::size_t FakeSerial::discard_unsent() {
  estimated_ahead = 0;
  if (!line) return 0;
  const std::size_t out = on_line();
  const std::size_t dropped = out_at_.size() - out;
  discarded.insert(discarded.end(), sent.end() - static_cast<long>(dropped), sent.end());
  sent.resize(sent.size() - dropped);
  sent_at.resize(sent.size());
  out_at_.resize(out);
  return dropped;
}

void FakeSerial::arrive(const std::vector<std::uint8_t>& bytes, std::optional<TimePoint> at) {
  TimePoint when = at.value_or(clock_.now());
  for (auto b : bytes) incoming_.push_back({b, when});
}

std::optional<TimePoint> FakeSerial::next_arrival() const {
  if (incoming_.empty()) return std::nullopt;
  return incoming_.front().at;
}

std::size_t FakeSerial::waiting() const {
  std::size_t n = 0;
  for (const auto& b : incoming_) {
    // A byte not yet due hides those queued behind it, whatever their instants.
    if (b.at > clock_.now()) break;
    ++n;
  }
  return n;
}

ServerAsk FakeSerial::ask_server() {
  if (server == ServerAsk::kAsked) {
    ++questions;
    asked_at_ = clock_.now();
  }
  return server;
}

std::optional<TimePoint> FakeSerial::server_answer_at() const {
  if (!asked_at_ || !server_answers_after) return std::nullopt;
  return *asked_at_ + *server_answers_after;
}

// The answer takes effect when this is called, not when the clock passes its instant. It clears
// only a kServerSilent trouble; other troubles stay. With no question asked there is nothing to
// wait for, hence true.
bool FakeSerial::server_answered() {
  const std::optional<TimePoint> at = server_answer_at();
  if (!asked_at_) return true;
  if (!at || clock_.now() < *at) return false;
  if (trouble.kind == PortFault::kServerSilent) trouble = {};
  in_doubt = false;
  return true;
}

void FakeWaiter::wait_until(WakeOn events, TimePoint deadline) {
  ++waits;
  TimePoint until = deadline;
  // A wait for the server's words (line_state) with a question asked ends
  // at its answer.
  const bool asked = events.line_state && serial_.asked();
  if (const auto answer = serial_.server_answer_at(); asked && answer) {
    // An answer already past counts as now, so the wait ends without moving the clock.
    until = std::min(until, std::max(*answer, clock_.now()));
  }
  // Only a wait with nothing but a key to end it may call on_block or fail the test. This comes
  // before the key's instant is read, so a key pressed there can shorten the wait.
  if (events.key && !events.line_in && !events.line_out && !events.line_room && !asked)
    keyboard_.ensure_key();
  if (events.key) {
    if (auto k = keyboard_.next_key_time()) until = std::min(until, *k);
  }
  if (events.line_in) {
    if (auto b = serial_.next_arrival()) until = std::min(until, *b);
  }
  clock_.advance_to(until);
}

std::string as_hex(std::string_view bytes) {
  std::string text;
  for (char b : bytes) {
    // Room for a space, two digits and the terminating null.
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ",
                  static_cast<unsigned char>(b));
    text += pair;
  }
  return text;
}

std::string screen_text(const TextScreen& screen, int column, int row, int count) {
  std::string out = screen.text(column, row, count);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vqr
