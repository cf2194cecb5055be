#include "core/key_decoder.h"

#include <array>
#include <span>

#include "core/keyboard.h"
#include "core/utf8.h"

namespace vqr {

namespace {

constexpr char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kStringTerminator = 0x9C;  // ST as a C1 control

// Most bytes of an escape sequence kept while it is decided. A longer one (a
// terminal's reply to a query, garbage) is swallowed to its final byte
// without being kept, so the input cannot grow the pending bytes without
// bound, and no byte of it is read as a key.
constexpr std::size_t kMaxSequence = 32;

// US-layout scan codes of the printable ASCII characters, by keyboard row:
// each row lists the unshifted and the shifted characters of consecutive keys.
struct KeyRow {
  int first_scan;
  const char* plain;
  const char* shifted;
};

constexpr KeyRow kKeyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", " "},
};

constexpr std::array<unsigned char, 128> make_scan_table() {
  std::array<unsigned char, 128> table{};
  for (const KeyRow& row : kKeyRows) {
    for (int i = 0; row.plain[i] != '\0'; ++i) {
      table[static_cast<unsigned char>(row.plain[i])] =
          static_cast<unsigned char>(row.first_scan + i);
      table[static_cast<unsigned char>(row.shifted[i])] =
          static_cast<unsigned char>(row.first_scan + i);
    }
  }
  return table;
}

constexpr std::array<unsigned char, 128> kScan = make_scan_table();

constexpr int key(int scan, int character) {
  return scan * 256 + character;
}

// A byte below 0x80 that is not Esc, as the BIOS reports the key that gives it.
int ascii_key(unsigned char b) {
  switch (b) {
    case '\r':
    case '\n':
      return kKeyEnter;
    case '\t':
      return 0x0F09;
    case 0x08:
    case 0x7F:
      return 0x0E08;
    case 0x00:
      return 0x0300;  // Ctrl-@
    case 0x1C:
      return 0x2B1C;  // Ctrl-backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl-]
    case 0x1E:
      return 0x071E;  // Ctrl-^
    case 0x1F:
      return 0x0C1F;  // Ctrl-_
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1A) return key(kScan['a' + b - 1], b);  // Ctrl-A..Ctrl-Z
  if (kScan[b] != 0) return key(kScan[b], b);
  return kKeyOther;
}

// A key by the last byte (or the number) of its sequence.
struct Entry {
  int from;
  int code;
};

int find_key(std::span<const Entry> table, int from) {
  for (const Entry& e : table) {
    if (e.from == from) return e.code;
  }
  return kKeyOther;
}

// Keys of the "ESC O x" form: xterm's F1..F4, the cursor keys in application
// mode, and the keypad in application mode (digits keep their character, so
// keypad 1..9 still type 1..9, but with keypad scan codes).
constexpr Entry kSs3Keys[] = {
    {'P', 0x3B00}, {'Q', 0x3C00}, {'R', 0x3D00}, {'S', 0x3E00},  // F1..F4
    {'A', 0x4800}, {'B', 0x5000}, {'C', 0x4D00}, {'D', 0x4B00},  // Up, Down, Right, Left
    {'H', 0x4700}, {'F', 0x4F00},                                // Home, End
    {'p', 0x5230}, {'q', 0x4F31}, {'r', 0x5032}, {'s', 0x5133},  // keypad 0..3
    {'t', 0x4B34}, {'u', 0x4C35}, {'v', 0x4D36}, {'w', 0x4737},  // keypad 4..7
    {'x', 0x4838}, {'y', 0x4939},                                // keypad 8, 9
    {'M', 0xE00D}, {'k', 0x4E2B}, {'m', 0x4A2D},                 // keypad Enter, +, -
    {'j', 0x372A}, {'o', 0xE02F}, {'n', 0x532E},                 // keypad *, /, .
};

// Keys of the "ESC [ n ~" form: VT220 editing and function keys; 7 and 8 are
// rxvt's Home and End.
constexpr Entry kTildeKeys[] = {
    {1, 0x4700},  {2, 0x5200},  {3, 0x5300},  {4, 0x4F00},   // Home, Insert, Delete, End
    {5, 0x4900},  {6, 0x5100},  {7, 0x4700},  {8, 0x4F00},   // PgUp, PgDn, Home, End
    {11, 0x3B00}, {12, 0x3C00}, {13, 0x3D00}, {14, 0x3E00},  // F1..F4
    {15, 0x3F00}, {17, 0x4000}, {18, 0x4100}, {19, 0x4200},  // F5..F8
    {20, 0x4300}, {21, 0x4400}, {23, 0x8500}, {24, 0x8600},  // F9..F12
};

// Keys of the "ESC [ x" form.
constexpr Entry kCsiKeys[] = {
    {'A', 0x4800}, {'B', 0x5000}, {'C', 0x4D00}, {'D', 0x4B00},  // Up, Down, Right, Left
    {'H', 0x4700}, {'F', 0x4F00},                                // Home, End
};

// A complete CSI sequence: its parameter and intermediate bytes, and the
// final byte. Anything with modifiers or not listed is a key with no code.
int csi_key(std::string_view params, char final) {
  if (params.empty()) return find_key(kCsiKeys, final);
  if (final != '~' || params.size() > 2) return kKeyOther;
  int n = 0;
  for (char p : params) {
    if (p < '0' || p > '9') return kKeyOther;
    n = n * 10 + (p - '0');
  }
  return find_key(kTildeKeys, n);
}

// The Linux console's "ESC [ [ A".."ESC [ [ E": F1..F5.
int linux_console_key(char final) {
  if (final >= 'A' && final <= 'E') return key(0x3B + (final - 'A'), 0);
  return kKeyOther;
}

// How the bytes at the head of the pending input stand.
struct Match {
  bool complete = false;  // false: more bytes may still change the key
  int code = 0;
  std::size_t length = 0;  // bytes the key takes when complete
  // The bytes open a control string, which goes on up to its terminator.
  StringForm string = StringForm::kNone;
};

constexpr Match incomplete() {
  return {};
}
constexpr Match complete(int code, std::size_t length) {
  return {true, code, length};
}
constexpr Match string_opener(StringForm form, std::size_t length) {
  return {true, kKeyOther, length, form};
}

// Bytes 0x20..0x3F inside a sequence: parameters and intermediates.
bool is_parameter(unsigned char b) {
  return b >= 0x20 && b <= 0x3F;
}
bool is_final(unsigned char b) {
  return b >= 0x40 && b <= 0x7E;
}

// A sequence of parameter bytes from `from` up to a final byte, after the
// introducer `s[0..from)`; `to_key` names the key of a complete one. A byte
// that fits no sequence ends it before that byte, as a key with no code.
template <typename ToKey>
Match sequence(std::string_view s, std::size_t from, bool final, ToKey to_key) {
  for (std::size_t i = from; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (is_final(b)) return complete(to_key(s.substr(from, i - from), s[i]), i + 1);
    if (!is_parameter(b)) return complete(kKeyOther, i);
  }
  if (final) return complete(kKeyOther, s.size());
  return incomplete();
}

// A CSI sequence whose parameters start at `from`, after its introducer.
Match csi_match(std::string_view s, std::size_t from, bool final) {
  if (s.size() > from && s[from] == 'M') {
    // An X10 mouse report: the button, the column and the row, each a byte
    // of any value.
    constexpr std::size_t kReportBytes = 3;
    if (s.size() >= from + 1 + kReportBytes) return complete(kKeyOther, from + 1 + kReportBytes);
    return final ? complete(kKeyOther, s.size()) : incomplete();
  }
  return sequence(s, from, final, csi_key);
}

// An SS3 sequence, its final byte at `from`. Modifier digits before it (an
// old xterm's "ESC O 5 P") keep the whole sequence one key.
Match ss3_match(std::string_view s, std::size_t from, bool final) {
  return sequence(s, from, final, [](std::string_view params, char last) {
    return params.empty() ? find_key(kSs3Keys, last) : kKeyOther;
  });
}

// The C1 control `code` (0x80..0x9F), `from` bytes long at the head of `s`:
// the 8-bit form of a CSI or SS3 sequence or of a control string's opener,
// or a control that is a key with no code.
Match c1_match(std::string_view s, std::size_t from, unsigned char code, StringForm form,
               bool final) {
  switch (code) {
    case 0x9B:
      return csi_match(s, from, final);
    case 0x8F:
      return ss3_match(s, from, final);
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9D:  // OSC
    case 0x9E:  // PM
    case 0x9F:  // APC
      return string_opener(form, from);
    default:
      return complete(kKeyOther, from);
  }
}

bool is_c1(unsigned char b) {
  return b >= 0x80 && b <= 0x9F;
}

// The key at the head of `s`, which starts with Esc. `final`: no byte will
// follow (the Esc delay has passed).
Match escape_match(std::string_view s, bool final) {
  if (s.size() < 2) return final ? complete(kKeyEsc, 1) : incomplete();
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 == kEsc) {
    // Terminals that send Alt as an Esc prefix (rxvt, PuTTY, xterm with
    // metaSendsEscape) give Alt+Up as ESC ESC [ A: an Esc that a sequence
    // follows is part of one key. Before an Esc that starts nothing, it is Esc.
    if (s.size() < 3) return final ? complete(kKeyEsc, 1) : incomplete();
    if (s[2] != '[' && s[2] != 'O') return complete(kKeyEsc, 1);
    const Match rest = escape_match(s.substr(1), final);
    return rest.complete ? complete(kKeyOther, 1 + rest.length) : incomplete();
  }
  if (b1 == '[') {
    if (s.size() >= 3 && s[2] == '[') {
      if (s.size() < 4) return final ? complete(kKeyOther, 3) : incomplete();
      const auto b3 = static_cast<unsigned char>(s[3]);
      if (b3 < 0x20 || b3 > 0x7E) return complete(kKeyOther, 3);
      return complete(linux_console_key(s[3]), 4);
    }
    return csi_match(s, 2, final);
  }
  if (b1 == 'O') return ss3_match(s, 2, final);
  // OSC, DCS, APC, PM and SOS.
  if (b1 == ']' || b1 == 'P' || b1 == '_' || b1 == '^' || b1 == 'X') {
    return string_opener(StringForm::kSevenBit, 2);
  }
  if (b1 >= 0x80) {
    // Alt with a non-ASCII character. Before a C1 control, which no key
    // gives, the Esc is a key of its own, so that the control still opens
    // what it opens.
    if (is_c1(b1)) return complete(kKeyOther, 1);
    const Utf8Head head = utf8_head(s.substr(1));
    switch (head.read) {
      case Utf8Read::kCharacter:
        if (b1 == 0xC2 && is_c1(static_cast<unsigned char>(s[2]))) return complete(kKeyOther, 1);
        return complete(kKeyOther, 1 + head.length);
      case Utf8Read::kIncomplete:
        return final ? complete(kKeyOther, s.size()) : incomplete();
      case Utf8Read::kInvalid:
        return complete(kKeyOther, 2);
    }
  }
  return complete(kKeyOther, 2);  // Alt with an ASCII key
}

// The key at the head of the non-empty `s`.
Match match(std::string_view s, bool final) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == kEsc) return escape_match(s, final);
  if (b0 < 0x80) return complete(ascii_key(b0), 1);
  if (is_c1(b0)) return c1_match(s, 1, b0, StringForm::kEightBit, final);
  const Utf8Head head = utf8_head(s);
  switch (head.read) {
    case Utf8Read::kCharacter: {
      const auto b1 = static_cast<unsigned char>(s[1]);
      if (b0 == 0xC2 && is_c1(b1)) return c1_match(s, 2, b1, StringForm::kSevenBit, final);
      return complete(kKeyOther, head.length);
    }
    case Utf8Read::kIncomplete:
      if (!final) return incomplete();
      break;
    case Utf8Read::kInvalid:
      break;
  }
  return complete(kKeyOther, 1);  // a byte that is no part of a character
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, TimePoint when) {
  for (char b : bytes) {
    if (pending() && when - pending_since_ >= kEscDelay) settle(true);
    pending_since_ = when;
    put(b);
  }
}

void KeyDecoder::put(char b) {
  const auto u = static_cast<unsigned char>(b);
  if (string_ != StringForm::kNone) {
    if (drop_string_byte(u)) return;
    pending_ += kEsc;
  } else if (swallowing_) {
    if (is_parameter(u)) return;
    // The sequence ends: with its final byte, or before a byte that fits
    // no sequence, which is then a key of its own.
    end_dropped();
    if (is_final(u)) return;
  }
  pending_ += b;
  settle(false);
}

std::vector<int> KeyDecoder::take(TimePoint now) {
  if (pending() && now - pending_since_ >= kEscDelay) settle(true);
  std::vector<int> keys;
  keys.swap(ready_);
  return keys;
}

std::optional<TimePoint> KeyDecoder::deadline() const {
  if (!pending()) return std::nullopt;
  return pending_since_ + kEscDelay;
}

void KeyDecoder::settle(bool final) {
  if (final && (swallowing_ || string_ != StringForm::kNone)) end_dropped();
  while (!pending_.empty()) {
    const Match m = match(pending_, final);
    if (!m.complete) {
      // Only a sequence's parameter bytes can run this long.
      if (pending_.size() >= kMaxSequence) {
        pending_.clear();
        swallowing_ = true;
      }
      return;
    }
    if (m.string != StringForm::kNone) {
      // What follows the opener (bytes that were held with it, as in a
      // character cut short before it) is the string's.
      const std::string rest = pending_.substr(m.length);
      pending_.clear();
      string_ = m.string;
      string_last_ = 0;
      for (char b : rest) put(b);
      if (final) settle(true);
      return;
    }
    ready_.push_back(m.code);
    pending_.erase(0, m.length);
  }
}

bool KeyDecoder::drop_string_byte(unsigned char b) {
  const unsigned char last = string_last_;
  string_last_ = b;
  if (last == static_cast<unsigned char>(kEsc)) {
    // ESC \ is ST; an Esc before anything else ends the string all the same.
    end_dropped();
    return b == '\\';
  }
  if (b == static_cast<unsigned char>(kEsc)) return true;
  const bool terminator =
      b == kBel || (b == kStringTerminator && (string_ == StringForm::kEightBit || last == 0xC2));
  if (terminator) end_dropped();
  return true;
}

void KeyDecoder::end_dropped() {
  swallowing_ = false;
  string_ = StringForm::kNone;
  string_last_ = 0;
  ready_.push_back(kKeyOther);
}

}  // namespace vqr
