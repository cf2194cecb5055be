// The key decoder fed terminal bytes in pieces at arbitrary instants, with
// keys taken at arbitrary instants between them.
//
// Properties:
// - Split anywhere: pieces that follow each other within kEscDelay are one
//   input, and a gap of kEscDelay or more ends whatever is pending. So the
//   keys of the whole run are the keys of each such group fed at once,
//   concatenated: where the input was cut, and when keys were taken, changes
//   nothing.
// - Every key is a BIOS code of 16 bits other than 0, and no byte is left
//   pending once kEscDelay has passed; the deadline is kEscDelay after the
//   last byte while bytes are pending.
// - A group of plain ASCII bytes with no Esc gives one key per byte carrying
//   that character, and a lone Esc gives the Esc key.
// - A group that is one escape sequence (ESC [ or ESC O, parameter bytes,
//   a final byte), one X10 mouse report (ESC [ M and any three bytes) or one
//   control string (an opener, a body with no byte that could end it, a
//   terminator) gives one key, however long it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/key_decoder.h"
#include "core/keyboard.h"
#include "fuzz_check.h"

namespace vqr {
namespace {

using fuzz::check;
using std::chrono::microseconds;

struct Piece {
  TimePoint at;
  std::string bytes;
  // Keys are taken at this instant before the next piece, if set.
  std::optional<TimePoint> take_at;
};

// A gap between two instants: often exactly at the Esc delay or just short
// of it, where the decision between Esc and a sequence falls, otherwise
// anything up to three delays.
SteadyClock::duration gap(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kEscDelay;
    case 1:
      return kEscDelay - microseconds(1);
    case 2:
      return {};
    default:
      return microseconds(input.ConsumeIntegralInRange<int>(0, 150'000));
  }
}

// The keys of `bytes` arriving at once with nothing after them.
std::vector<int> keys_at_once(const std::string& bytes) {
  KeyDecoder decoder;
  const TimePoint at{};
  decoder.feed(bytes, at);
  std::vector<int> keys = decoder.take(at + kEscDelay);
  check(!decoder.deadline(), "bytes left pending after the Esc delay");
  return keys;
}

// ESC [ or ESC O, any number of parameter bytes (0x20..0x3F), a final byte
// (0x40..0x7E).
bool one_sequence(const std::string& bytes) {
  if (bytes.size() < 3 || bytes[0] != 0x1B || (bytes[1] != '[' && bytes[1] != 'O')) return false;
  for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x3F) return false;
  }
  return bytes.back() >= 0x40 && bytes.back() <= 0x7E;
}

// ESC [ M and three bytes.
bool one_mouse_report(const std::string& bytes) {
  return bytes.size() == 6 && bytes.compare(0, 3, "\x1b[M") == 0;
}

// An OSC, DCS, APC, PM or SOS opener (ESC and ] P _ ^ X, a raw C1 byte, or a
// C1 character in UTF-8), a body of no Esc, BEL or byte 0x9C, and BEL or
// ESC \ (or ST in the opener's form).
bool one_string(const std::string& bytes) {
  const std::string_view s(bytes);
  static constexpr std::string_view kOpeners[] = {
      "\x1b]", "\x1bP", "\x1b_", "\x1b^", "\x1bX",
      "\x9d", "\x90", "\x9f", "\x9e", "\x98",
      "\xc2\x9d", "\xc2\x90", "\xc2\x9f", "\xc2\x9e", "\xc2\x98"};
  for (std::string_view opener : kOpeners) {
    if (!s.starts_with(opener)) continue;
    const std::string_view st = opener.size() == 1 ? "\x9c" : "\xc2\x9c";
    for (std::string_view end : {std::string_view("\x07"), std::string_view("\x1b\\"), st}) {
      if (s.size() < opener.size() + end.size() || !s.ends_with(end)) continue;
      const std::string_view body = s.substr(opener.size(), s.size() - opener.size() - end.size());
      if (body.find_first_of(std::string_view("\x1b\x07\x9c", 3)) == std::string_view::npos) {
        return true;
      }
    }
  }
  return false;
}

void check_group(const std::string& bytes, const std::vector<int>& keys) {
  check(keys.size() <= bytes.size(), "more keys than bytes");
  if (bytes == "\x1b") check(keys == std::vector<int>{kKeyEsc}, "a lone Esc is not the Esc key");
  if (one_sequence(bytes)) check(keys.size() == 1, "an escape sequence is not one key");
  if (one_mouse_report(bytes)) check(keys.size() == 1, "a mouse report is not one key");
  if (one_string(bytes)) check(keys == std::vector<int>{kKeyOther}, "a control string is not one key");
  bool plain = true;
  for (char b : bytes) plain = plain && b != 0x1B && static_cast<unsigned char>(b) < 0x80;
  if (!plain) return;
  check(keys.size() == bytes.size(), "plain ASCII bytes do not give one key each");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F) {
      check((keys[i] & 0xFF) == b && (keys[i] >> 8) != 0,
            "a printable character lost its character code or its scan code");
    }
  }
}

}  // namespace
}  // namespace vqr

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  FuzzedDataProvider input(data, size);

  // The pieces and their instants.
  std::vector<Piece> pieces;
  TimePoint now{};
  while (input.remaining_bytes() > 0 && pieces.size() < 64) {
    now += gap(input);
    Piece piece{now, input.ConsumeRandomLengthString(12), std::nullopt};
    if (input.ConsumeBool()) {
      piece.take_at = now + gap(input);
      now = *piece.take_at;
    }
    pieces.push_back(std::move(piece));
  }

  KeyDecoder decoder;
  std::vector<int> keys;
  TimePoint last_byte{};
  for (const Piece& piece : pieces) {
    decoder.feed(piece.bytes, piece.at);
    if (!piece.bytes.empty()) last_byte = piece.at;
    if (const auto due = decoder.deadline()) {
      check(*due == last_byte + kEscDelay, "the deadline is not the Esc delay after the last byte");
    }
    if (piece.take_at) {
      const std::vector<int> taken = decoder.take(*piece.take_at);
      keys.insert(keys.end(), taken.begin(), taken.end());
    }
  }
  const std::vector<int> taken = decoder.take(now + kEscDelay);
  keys.insert(keys.end(), taken.begin(), taken.end());
  check(!decoder.deadline(), "bytes left pending after the Esc delay");
  for (int key : keys) check(key > 0 && key <= 0xFFFF, "a key code that is no BIOS code");

  // The same bytes cut only where the line was quiet for the Esc delay.
  std::vector<int> expected;
  std::string group;
  TimePoint group_end{};
  auto end_group = [&] {
    const std::vector<int> group_keys = keys_at_once(group);
    check_group(group, group_keys);
    expected.insert(expected.end(), group_keys.begin(), group_keys.end());
    group.clear();
  };
  for (const Piece& piece : pieces) {
    if (piece.bytes.empty()) continue;
    if (!group.empty() && piece.at - group_end >= kEscDelay) end_group();
    group += piece.bytes;
    group_end = piece.at;
  }
  end_group();
  check(keys == expected, "the keys depend on where the input was cut or when they were taken");
  return 0;
}
