// Fakes of the platform services for unit tests: a clock that moves only when
// told, a keyboard and a serial line that deliver scripted input at scripted
// instants, and a waiter that "blocks" by moving the clock to the next event.
// Calls are counted so that tests can check the program's polling.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/link_driver.h"
#include "console/fields.h"
#include "core/clock.h"
#include "core/image_source.h"
#include "core/keyboard.h"
#include "core/serial_port.h"
#include "core/services.h"
#include "core/state.h"
#include "core/text_screen.h"
#include "core/waiter.h"

namespace vqr {

// Monotonic and wall time advance together; the wall time starts at a given
// time of day.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int hour = 12, int minute = 0, int second = 0);
  void gettime(time& t) override;
  long biostime() override;
  TimePoint now() override { return now_; }
  TimePoint next_tick() override;
  TimePoint next_second() override;
  // 2026-12-25 at the time of day of gettime(), in UTC+03:00.
  WallTime wall_now() override;

  void advance(SteadyClock::duration d) { now_ += d; }
  void advance_to(TimePoint when) {
    if (when > now_) now_ = when;
  }
  // Time since local midnight now.
  SteadyClock::duration since_midnight() const;

 private:
  TimePoint now_{};
  SteadyClock::duration midnight_offset_;
};

// Keys become available at their instants, in order.
class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}
  int bioskey(int cmd) override;

  // A key that can be taken from `at` on (now when omitted).
  void press(int code, std::optional<TimePoint> at = std::nullopt);
  std::optional<TimePoint> next_key_time() const;
  bool key_now() const;
  // When no key is scripted at all: lets on_block press one, or fails the
  // test and presses Esc so that the code under test ends.
  void ensure_key();

  // Called when the code under test would wait for a key with none scripted
  // (bioskey(0), or a wait for nothing but a key); it may press one.
  std::function<void()> on_block;
  int polls = 0;  // bioskey(1) calls
  int reads = 0;  // bioskey(0) calls

 private:
  struct Key {
    int code;
    TimePoint at;
  };
  FakeClock& clock_;
  std::deque<Key> keys_;
};

// A serial line: bytes arrive at scripted instants, sent bytes are recorded
// with their instants, and sends can be made to fail.
class FakeSerial : public SerialPort {
 public:
  explicit FakeSerial(FakeClock& clock) : clock_(clock) {}
  unsigned bioscom(int cmd, unsigned char byte) override;
  PortProblem problem() const override { return trouble; }
  // Without a line model every byte taken is out at once.
  std::size_t unsent() override;
  std::size_t discard_unsent() override;
  void set_reopen(bool allowed) override { reopen = allowed; }
  std::optional<ModemLines> modem_lines() const override { return modem; }
  Duration byte_time() const override { return line ? line->byte_time : Duration::zero(); }
  // What set_reopen() said last.
  bool reopen = true;

  // A line behind the port, as a UART's or an adapter's: the bytes taken
  // queue up to `capacity` and go out one per `byte_time`, one after another;
  // unsent() reports the queue, as TIOCOUTQ does, and the transmitter reads
  // empty while the queue has room.
  struct Line {
    Duration byte_time{};
    std::size_t capacity = 4096;
  };
  std::optional<Line> line;
  // With a line model: how many of `sent` have gone out on the line by now.
  std::size_t on_line() const;
  // The bytes that were taken but dropped by discard_unsent(), never sent.
  std::vector<std::uint8_t> discarded;
  // Bytes the port counts as on their way beyond its queue, as a pacer's
  // estimate does (a pty's peer may already have read them): unsent() adds
  // them, discard_unsent() cannot take them back.
  std::size_t estimated_ahead = 0;
  // What modem_lines() reports; none, as on a pty, unless a test sets them.
  std::optional<ModemLines> modem;
  // Lines the port takes in at its next status read, as a network port takes
  // in what its server told: modem_lines() reports them from then on.
  std::optional<ModemLines> modem_at_next_status;

  // Bytes that arrive at `at` (now when omitted), one after another.
  void arrive(const std::vector<std::uint8_t>& bytes, std::optional<TimePoint> at = std::nullopt);
  std::optional<TimePoint> next_arrival() const;
  std::size_t waiting() const;

  std::vector<std::uint8_t> sent;
  std::vector<TimePoint> sent_at;
  // Sends fail (kTimeout) from this send on (0 = the first).
  std::optional<std::size_t> fail_sends_from;
  // The transmitter reads busy for this many status reads before each send.
  int busy_status_reads = 0;
  // Called before each send; a test can press keys or move time here.
  std::function<void(std::size_t index)> before_send;
  std::size_t send_calls = 0;
  int status_reads = 0;
  int receives = 0;
  std::optional<unsigned char> init_byte;
  // What problem() reports.
  PortProblem trouble;

  // A port server between the port and the line: what ask_server() says,
  // and how long after each question it answers (none: it does not answer
  // as long as this stays none). An answer clears a kServerSilent trouble.
  ServerAsk server = ServerAsk::kNoServer;
  std::optional<Duration> server_answers_after;
  int questions = 0;
  ServerAsk ask_server() override;
  bool server_answered() override;
  void server_silent() override {
    trouble = {PortFault::kServerSilent, "rfc2217://bench7:4001", 0, {}};
    in_doubt = true;
  }
  bool server_in_doubt() const override { return in_doubt; }
  bool in_doubt = false;
  // When the last question is answered, if it is.
  std::optional<TimePoint> server_answer_at() const;
  bool asked() const { return asked_at_.has_value(); }

 private:
  std::optional<TimePoint> asked_at_;
  struct Byte {
    std::uint8_t value;
    TimePoint at;
  };
  FakeClock& clock_;
  std::deque<Byte> incoming_;
  int busy_left_ = -1;
  std::vector<TimePoint> out_at_;  // with a line model: when each sent byte is out
};

// Blocks by moving the fake clock to the deadline or to the first event it
// waits for, whichever comes first.
class FakeWaiter : public Waiter {
 public:
  FakeWaiter(FakeClock& clock, FakeKeyboard& keyboard, FakeSerial& serial)
      : clock_(clock), keyboard_(keyboard), serial_(serial) {}
  void wait_until(WakeOn events, TimePoint deadline) override;
  int waits = 0;

 private:
  FakeClock& clock_;
  FakeKeyboard& keyboard_;
  FakeSerial& serial_;
};

// Bytes as two upper-case hexadecimal digits each, a space between: "FF 01 00".
std::string as_hex(std::string_view bytes);

// `count` cells of `row` from `column` on, as UTF-8, trailing blanks cut.
std::string screen_text(const TextScreen& screen, int column, int row, int count);

// The boot images as the platform reads them from the file system, or, once
// `failure` is set, a read that fails so.
class FakeImages : public ImageSource {
 public:
  std::optional<std::vector<unsigned char>> read_image(const std::string& path,
                                                       ImageProblem& problem) override;
  std::optional<ImageProblem> failure;
};

// The whole program state on fakes.
struct FakeRig {
  FakeClock clock;
  FakeKeyboard keyboard{clock};
  FakeSerial serial{clock};
  FakeWaiter waiter{clock, keyboard, serial};
  TextScreen screen;
  FakeImages images;
  Services services{serial, keyboard, clock, waiter, images};
  State state;
  Fields fields{screen, services, state};  // the main screen's fields on `screen`
};

// Runs `routine(link, args...)` on the services through the program's driver
// loop, as the program runs it, and gives its value.
template <typename R, typename... Params, typename... Args>
R drive(Services& services, Routine<R> (*routine)(Link&, Params...), Args&&... args) {
  LinkDriver driver(services);
  Link link = driver.link();
  return driver.run(link, routine(link, static_cast<Params>(std::forward<Args>(args))...));
}

}  // namespace vqr
