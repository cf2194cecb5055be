// Terminal input bytes to BIOS key codes (scan code x 256 + character code).
// A pure object: fed bytes with the time they arrived, and asked for keys as
// time passes. A lone Esc becomes the Esc key once kEscDelay has passed with no
// further byte; an escape sequence the terminal sends for one key (arrows,
// function keys, keypad keys in application mode, or any sequence not known
// here) is one key, never Esc; so is an Esc followed by such a sequence within
// kEscDelay (Alt with that key, where Alt is sent as an Esc prefix). A
// sequence is one key whatever its length: past the bytes kept to decide it,
// the rest is dropped up to its final byte as it comes. So is an X10 mouse
// report (ESC [ M and three bytes of any value), and a control string (OSC,
// DCS, APC, PM, SOS: a terminal's answer to a query), up to its terminator
// (ST or BEL) and without any of it kept. The 8-bit forms of these (a C1
// control as a raw byte or as a UTF-8 character) count as the 7-bit ones.
// Bytes that stop for kEscDelay end any of them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/key_codes.h"

namespace vqr {

inline constexpr std::chrono::milliseconds kEscDelay{50};

// How a control string was opened, which decides its terminators: with Esc or
// as a UTF-8 character (kSevenBit), or with a raw C1 byte (kEightBit), which
// a raw ST byte then ends.
enum class StringForm { kNone, kSevenBit, kEightBit };

class KeyDecoder {
 public:
  // Bytes that arrived at `when`.
  void feed(std::string_view bytes, TimePoint when);
  // Keys complete at `now`, in order; pending bytes (a lone Esc, a sequence
  // cut short) complete once kEscDelay has passed since the last of them
  // arrived.
  std::vector<int> take(TimePoint now);
  // When pending bytes become a key without more input, if any are pending.
  std::optional<TimePoint> deadline() const;

 private:
  // Moves the keys complete at the head of pending_ into ready_. `final`: no
  // byte will follow, so what is pending becomes keys now.
  void settle(bool final);
  // Byte `b`, arrived within kEscDelay of the one before.
  void put(char b);
  // Drops byte `b` of the control string being dropped, ending it at its
  // terminator. False: an Esc before `b` ended the string without being its
  // terminator; the Esc and `b` are to be read afresh.
  bool drop_string_byte(unsigned char b);
  // The sequence or control string being dropped ends, as one key.
  void end_dropped();
  bool pending() const {
    return swallowing_ || string_ != StringForm::kNone || !pending_.empty();
  }

  std::string pending_;
  // A sequence too long to keep is being dropped up to its final byte.
  bool swallowing_ = false;
  // A control string is being dropped up to its terminator; its last byte,
  // for the terminators of two bytes.
  StringForm string_ = StringForm::kNone;
  unsigned char string_last_ = 0;
  TimePoint pending_since_{};  // when the last pending byte arrived
  std::vector<int> ready_;
};

}  // namespace vqr
