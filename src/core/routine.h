// The program's routines as pure machines. A routine (peredcom, priem_bait,
// priem_otw_10, the exchange, the boot transfer, the key input) is a coroutine that runs until it
// needs something of the world: the line's status, a byte handed over or taken, a key, the port's
// queue, or a wait until an instant for given events. It hands that need to its driver and is
// resumed with what came of it, the instant included. A routine performs no I/O, reads no clock and
// throws nothing: the driver (app/link_driver.h) is the one that touches the port, the keyboard and
// the waiter, so a test can feed a routine bytes, keys and time and read what it asks for next.
//
// A routine calls another with co_await, as the blocking routines called each
// other: the inner one's needs go to the same driver, and its value comes back
// when it is done. A co_await never stands in the condition of an if: GCC 12
// does not suspend there (the routine would go on without its answer), so its
// value is taken into a name first.
#pragma once

#include <cassert>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/serial_port.h"
#include "core/waiter.h"

namespace vqr {

// What a routine needs in order to go on.
struct Need {
  enum class Kind {
    kLineStatus,      // the line status word, read without waiting (bioscom kComStatus)
    kReceive,         // the byte waiting on the line (bioscom kComReceive)
    kSend,            // `byte` handed to the port (bioscom kComSend)
    kInit,            // the line set up from the init byte `byte` (bioscom kComInit)
    kTakeKey,         // a waiting key taken, if there is one
    kUnsent,          // how many bytes taken by the port have not gone out
    kDiscard,         // the bytes not yet out dropped, wherever they are queued
    kByteTime,        // how long one byte takes on the line
    kModemLines,      // the modem lines as the port reports them
    kReopen,          // whether a lost port may open again: `allowed`
    kPresence,        // a look whether the port was lost or is back (check_presence)
    kAskServer,       // the port's server asked whether it still works (ask_server)
    kServerAnswered,  // whether it has answered, and the port's problem
    kServerSilent,    // the port told that its server did not answer in time
    kServerInDoubt,   // whether a server told silent has not answered a question since
    kClock,           // the clock read: ticks, the next tick and second, the time of day
    kWait,            // a sleep until `until` or one of `events`
  };
  Kind kind = Kind::kLineStatus;
  unsigned char byte = 0;  // kSend, kInit
  bool allowed = false;    // kReopen
  WakeOn events{};         // kWait
  TimePoint until{};       // kWait
};

// The clock as a routine reads it (kClock).
struct Moment {
  TimePoint now{};
  long ticks = 0;           // timer ticks since local midnight (biostime)
  TimePoint next_tick{};    // when `ticks` next advances
  TimePoint next_second{};  // when the second of the time of day next changes
  time of_day{};            // the time of day (gettime)
};

// What came of a need.
struct Answer {
  TimePoint now{};                         // the monotonic clock as the need was met
  Moment clock{};                          // kClock
  PortState port{};                        // kPresence; kServerAnswered: the problem
  ServerAsk asked = ServerAsk::kNoServer;  // kAskServer
  bool server = false;                     // kServerAnswered: answered; kServerInDoubt: in doubt
  unsigned word = 0;                       // kLineStatus, kReceive, kSend, kInit: the port's word
  std::optional<int> key{};                // kTakeKey: the key code taken, none when none waited
  std::size_t count = 0;                   // kUnsent, kDiscard
  Duration byte_time{};                    // kByteTime
  std::optional<ModemLines> lines{};       // kModemLines
};

// The channel between the routines of one machine and its driver: the need
// of the routine that waits, and where to resume it.
class Link {
 public:
  // The need the driver has to meet; valid while a routine waits on it.
  const Need& need() const { return need_; }
  // Meets the need with `answer` and runs the routines on to their next need
  // or their end.
  void answer(const Answer& answer) {
    assert(waiting_);
    answer_ = answer;
    now_ = answer.now;
    std::exchange(waiting_, {}).resume();
  }
  // The monotonic clock as of the last answer.
  TimePoint now() const { return now_; }
  // Whether a routine waits on a need.
  bool waiting() const { return static_cast<bool>(waiting_); }

  // co_await link.ask(need): suspends the routine until the driver meets the
  // need, and gives the answer.
  auto ask(const Need& need) {
    struct Awaiter {
      Link& link;
      Need need;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> routine) noexcept {
        link.need_ = need;
        link.waiting_ = routine;
      }
      Answer await_resume() const noexcept { return link.answer_; }
    };
    return Awaiter{*this, need};
  }
  auto line_status() { return ask({.kind = Need::Kind::kLineStatus}); }
  auto receive() { return ask({.kind = Need::Kind::kReceive}); }
  auto send(unsigned char byte) { return ask({.kind = Need::Kind::kSend, .byte = byte}); }
  auto take_key() { return ask({.kind = Need::Kind::kTakeKey}); }
  auto read_clock() { return ask({.kind = Need::Kind::kClock}); }
  auto wait(WakeOn events, TimePoint until) {
    return ask({.kind = Need::Kind::kWait, .events = events, .until = until});
  }

  // Starts the link at `now`, before the first routine runs.
  explicit Link(TimePoint now) : now_(now) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  Need need_;
  Answer answer_;
  TimePoint now_;
  std::coroutine_handle<> waiting_;
};

namespace routine_detail {

// What a routine leaves behind: its value, and the routine that called it.
template <typename T>
struct Result {
  std::optional<T> value;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() { return std::move(*value); }
};
template <>
struct Result<void> {
  void return_void() {}
  void take() {}
};

}  // namespace routine_detail

// A routine that ends with a T. It starts when it is awaited (by another
// routine) or started (by its machine), and is destroyed with its handle.
template <typename T = void>
class [[nodiscard]] Routine {
 public:
  struct promise_type : routine_detail::Result<T> {
    std::coroutine_handle<> caller;
    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Back {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
          const std::coroutine_handle<> back = done.promise().caller;
          return back ? back : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
      };
      return Back{};
    }
    // A routine throws nothing: what goes wrong is a value it returns.
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Routine() { reset(); }

  // A routine awaited by another runs at once, and its caller goes on with
  // its value once it is done.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    handle_.promise().caller = caller;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // For a machine: runs the routine from its start to its first need or its end.
  void start() { handle_.resume(); }
  bool done() const { return !handle_ || handle_.done(); }
  // The value of a routine that is done.
  T take() { return handle_.promise().take(); }
  // Ends a routine where it waits, and every routine it waits on.
  void abandon() { reset(); }

 private:
  explicit Routine(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace vqr
