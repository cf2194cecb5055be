#include "core/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/keyboard.h"

namespace vqr {
namespace {

using std::chrono::milliseconds;

const TimePoint t0 = TimePoint{} + std::chrono::hours(1);

// Everything fed at once, taken when every decision is long made.
std::vector<int> decode(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.feed(bytes, t0);
  return decoder.take(t0 + std::chrono::seconds(1));
}

// One byte at a time, each 49 ms after the one before: still within the Esc
// delay, so the keys must be the same as when the bytes come together.
std::vector<int> decode_bytewise(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<int> keys;
  TimePoint when = t0;
  for (char b : bytes) {
    decoder.feed(std::string_view(&b, 1), when);
    for (int key : decoder.take(when)) keys.push_back(key);
    when += milliseconds(49);
  }
  for (int key : decoder.take(when + std::chrono::seconds(1))) keys.push_back(key);
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
};

const Case kCases[] = {
    // Printable keys with their US-layout scan codes.
    {"main 0", "0", {0x0B30}},
    {"main 1", "1", {0x0231}},
    {"main 5", "5", {0x0635}},
    {"main 9", "9", {0x0A39}},
    {"a", "a", {0x1E61}},
    {"b", "b", {0x3062}},
    {"c", "c", {0x2E63}},
    {"d", "d", {0x2064}},
    {"e", "e", {0x1265}},
    {"f", "f", {0x2166}},
    {"g", "g", {0x2267}},
    {"h", "h", {0x2368}},
    {"q", "q", {0x1071}},
    {"z", "z", {0x2C7A}},
    {"capital A", "A", {0x1E41}},
    {"capital H", "H", {0x2348}},
    {"space", " ", {0x3920}},
    {"shifted 1", "!", {0x0221}},
    {"shifted 0", ")", {0x0B29}},
    {"minus", "-", {0x0C2D}},
    {"equals", "=", {0x0D3D}},
    {"brackets", "[]{}", {0x1A5B, 0x1B5D, 0x1A7B, 0x1B7D}},
    {"semicolon and quote", ";:'\"", {0x273B, 0x273A, 0x2827, 0x2822}},
    {"backquote and tilde", "`~", {0x2960, 0x297E}},
    {"backslash and bar", "\\|", {0x2B5C, 0x2B7C}},
    {"comma, dot, slash", ",.<>/?", {0x332C, 0x342E, 0x333C, 0x343E, 0x352F, 0x353F}},
    // Control keys.
    {"Enter as CR", "\r", {0x1C0D}},
    {"Enter as LF", "\n", {0x1C0D}},
    {"Tab", "\t", {0x0F09}},
    {"Backspace as DEL", "\x7f", {0x0E08}},
    {"Backspace as BS", "\b", {0x0E08}},
    {"Ctrl-A", "\x01", {0x1E01}},
    {"Ctrl-C", "\x03", {0x2E03}},
    {"Ctrl-Z", "\x1a", {0x2C1A}},
    // F1 from every terminal, and the other function keys.
    {"F1 xterm", "\x1bOP", {0x3B00}},
    {"F1 rxvt", "\x1b[11~", {0x3B00}},
    {"F1 Linux console", "\x1b[[A", {0x3B00}},
    {"F2", "\x1bOQ\x1b[12~\x1b[[B", {0x3C00, 0x3C00, 0x3C00}},
    {"F3", "\x1bOR\x1b[13~\x1b[[C", {0x3D00, 0x3D00, 0x3D00}},
    {"F4", "\x1bOS\x1b[14~\x1b[[D", {0x3E00, 0x3E00, 0x3E00}},
    {"F5", "\x1b[15~\x1b[[E", {0x3F00, 0x3F00}},
    {"F6..F10",
     "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"F11, F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
    // Cursor and editing keys, in normal and application cursor mode.
    {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"arrows application", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"Home", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {0x4700, 0x4700, 0x4700, 0x4700}},
    {"End", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
    {"Insert, Delete", "\x1b[2~\x1b[3~", {0x5200, 0x5300}},
    {"PgUp, PgDn", "\x1b[5~\x1b[6~", {0x4900, 0x5100}},
    // Keypad in application mode.
    {"keypad 0 is no main 0", "\x1bOp", {0x5230}},
    {"keypad 1..9",
     "\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
     {0x4F31, 0x5032, 0x5133, 0x4B34, 0x4C35, 0x4D36, 0x4737, 0x4838, 0x4939}},
    {"keypad Enter", "\x1bOM", {0xE00D}},
    {"keypad operators",
     "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn",
     {0x4E2B, 0x4A2D, 0x372A, 0xE02F, 0x532E}},
    // Sequences with no BIOS code: one key each, no tail bytes as keys.
    {"Ctrl-Up", "\x1b[1;5A", {kKeyOther}},
    {"Shift-F5", "\x1b[15;2~", {kKeyOther}},
    {"Shift-Tab", "\x1b[Z", {kKeyOther}},
    {"unknown tilde key", "\x1b[99~", {kKeyOther}},
    {"bracketed paste start", "\x1b[200~", {kKeyOther}},
    {"unknown SS3", "\x1bOX", {kKeyOther}},
    {"SS3 with modifier", "\x1bO5P", {kKeyOther}},
    {"unknown Linux console key", "\x1b[[Z", {kKeyOther}},
    {"Alt-x", "\x1bx", {kKeyOther}},
    {"Alt-5 is no command",
     "\x1b"
     "5",
     {kKeyOther}},
    {"Alt-Cyrillic", "\x1b\xd0\xb4", {kKeyOther}},
    // A sequence cut short by the next key: one key for the stub, the next key whole.
    {"CSI cut by Esc", "\x1b[1\x1b[A", {kKeyOther, 0x4800}},
    {"SS3 cut by Esc", "\x1bO\x1bOP", {kKeyOther, 0x3B00}},
    {"Linux console cut by Enter", "\x1b[[\r", {kKeyOther, 0x1C0D}},
    {"Esc Esc", "\x1b\x1b", {0x011B, 0x011B}},
    {"three Escs", "\x1b\x1b\x1b", {0x011B, 0x011B, 0x011B}},
    // Alt sent as an Esc prefix: Esc and the sequence after it are one key.
    {"Alt-Up", "\x1b\x1b[A", {kKeyOther}},
    {"Alt-Up application", "\x1b\x1bOA", {kKeyOther}},
    {"Alt-F1 xterm", "\x1b\x1bOP", {kKeyOther}},
    {"Alt-F5 rxvt", "\x1b\x1b[15~", {kKeyOther}},
    {"Alt-F1 Linux console", "\x1b\x1b[[A", {kKeyOther}},
    {"Alt-keypad 0", "\x1b\x1bOp", {kKeyOther}},
    {"Alt-Ctrl-Up", "\x1b\x1b[1;5A", {kKeyOther}},
    {"Alt-Up then 5", "\x1b\x1b[A5", {kKeyOther, 0x0635}},
    {"Esc then Alt-Up", "\x1b\x1b\x1b[A", {0x011B, kKeyOther}},
    {"Esc then Alt-x", "\x1b\x1bx", {0x011B, kKeyOther}},
    {"Alt-Up cut by Esc", "\x1b\x1b[1\x1b[B", {kKeyOther, 0x5000}},
    // UTF-8: one key per character; bytes of no character one key each.
    {"Cyrillic", "\xd0\xb4", {kKeyOther}},
    {"three-byte character", "\xe2\x82\xac", {kKeyOther}},
    {"four-byte character", "\xf0\x9f\x98\x80", {kKeyOther}},
    {"Cyrillic word",
     "\xd0\xb4\xd0\xb0"
     "5",
     {kKeyOther, kKeyOther, 0x0635}},
    {"stray continuation byte", "\x80", {kKeyOther}},
    {"byte 0xFF", "\xff", {kKeyOther}},
    {"overlong slash", "\xc0\xaf", {kKeyOther, kKeyOther}},
    {"surrogate", "\xed\xa0\x80", {kKeyOther, kKeyOther, kKeyOther}},
    {"lead byte cut by a letter",
     "\xd0"
     "a",
     {kKeyOther, 0x1E61}},
    // A sequence longer than the decoder keeps is still one key, to its final
    // byte: none of its digits is a command.
    {"CSI of 40 digits", "\x1b[" + std::string(40, '1') + "~", {kKeyOther}},
    {"device attributes reply", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {kKeyOther}},
    {"SS3 of 40 digits", "\x1bO" + std::string(40, '2') + "P", {kKeyOther}},
    {"Alt and a CSI of 40 digits", "\x1b\x1b[" + std::string(40, '3') + "A", {kKeyOther}},
    {"long CSI then a command", "\x1b[" + std::string(40, '4') + "~5", {kKeyOther, 0x0635}},
    {"long CSI cut by Enter", "\x1b[" + std::string(40, '6') + "\r7", {kKeyOther, 0x1C0D, 0x0837}},
    {"long CSI cut by Esc", "\x1b[" + std::string(40, '8') + "\x1b[A", {kKeyOther, 0x4800}},
    {"two long CSIs",
     std::string("\x1b[") + std::string(33, '9') + "~\x1b[" + std::string(33, '9') + "~",
     {kKeyOther, kKeyOther}},
    // Mouse reports: one key each, whatever their bytes; a click at row 16
    // ends in '0', the boot command.
    {"X10 mouse press and release", "\x1b[M !0\x1b[M#!0", {kKeyOther, kKeyOther}},
    {"X10 mouse report then a command", "\x1b[M !05", {kKeyOther, 0x0635}},
    {"X10 mouse report of any bytes", "\x1b[M\x1b\xff\x0d", {kKeyOther}},
    {"SGR mouse press and release", "\x1b[<0;16;16M\x1b[<0;16;16m", {kKeyOther, kKeyOther}},
    {"urxvt mouse report", "\x1b[32;16;16M", {kKeyOther}},
    // Control strings, a terminal's answers: one key each up to their
    // terminator, none of their digits a command.
    {"OSC colour answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {kKeyOther}},
    {"OSC ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", {kKeyOther}},
    {"DCS capability answer", "\x1bP1+r436f=323536\x1b\\5", {kKeyOther, 0x0635}},
    {"APC, PM and SOS", "\x1b_Gi=31;OK\x1b\\\x1b^123\x1b\\\x1bX123\x07", {kKeyOther, kKeyOther, kKeyOther}},
    {"OSC of 100 digits then a command", "\x1b]" + std::string(100, '1') + "\x07" "5", {kKeyOther, 0x0635}},
    {"OSC cut by a sequence", "\x1b]12;3\x1b[A", {kKeyOther, 0x4800}},
    {"OSC cut by Esc Esc", "\x1b]12;3\x1b\x1b", {kKeyOther, kKeyEsc, kKeyEsc}},
    {"OSC of UTF-8 text with a byte 0x9C", "\x1b]2;\xd1\x9c" "1\x07" "2", {kKeyOther, 0x0332}},
    {"OSC of 8-bit controls", "\x9d" "11;1\x9c" "5", {kKeyOther, 0x0635}},
    {"OSC of C1 characters", "\xc2\x9d" "11;1\x9c" "2\xc2\x9c" "5", {kKeyOther, 0x0635}},
    {"DCS, APC, PM, SOS of 8-bit controls",
     "\x90" "1\x9c\x9f" "2\x9c\x9e" "3\x9c\x98" "4\x07",
     {kKeyOther, kKeyOther, kKeyOther, kKeyOther}},
    {"Esc before an 8-bit OSC", "\x1b\x9d" "1\x07" "\x1b\xc2\x9d" "2\x07", {kKeyOther, kKeyOther, kKeyOther, kKeyOther}},
    {"8-bit CSI and SS3", "\x9b" "15~\xc2\x9b" "A\x8fP", {0x3F00, 0x4800, 0x3B00}},
    {"8-bit device attributes reply", "\x9b?64;1;2c", {kKeyOther}},
    {"another C1 control", "\x85" "5", {kKeyOther, 0x0635}},
    {"OSC after a character cut short", "\xe2\x9d" "1\x07" "2", {kKeyOther, kKeyOther, 0x0332}},
    // Many keys in one read keep their order.
    {"mixed run",
     "5\x1bOPa\r\x1b[A0\x1bOq\x1b[1;5Ch",
     {0x0635, 0x3B00, 0x1E61, 0x1C0D, 0x4800, 0x0B30, 0x4F31, kKeyOther, 0x2368}},
};

TEST(KeyDecoderTest, TerminalInputBecomesBiosKeys) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.bytes), c.keys);
    EXPECT_EQ(decode_bytewise(c.bytes), c.keys);
  }
}

TEST(KeyDecoderTest, EveryPrintableCharacterKeepsItsCharacterWithAScanCode) {
  for (int ch = 0x20; ch <= 0x7E; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<int> keys = decode(std::string(1, static_cast<char>(ch)));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0] & 0xFF, ch);
    EXPECT_GE(keys[0] >> 8, 0x02);
    EXPECT_LE(keys[0] >> 8, 0x39);
  }
  for (char ch = 'a'; ch <= 'z'; ++ch) {
    SCOPED_TRACE(ch);
    const int scan = decode(std::string(1, ch))[0] >> 8;
    EXPECT_EQ(decode(std::string(1, static_cast<char>(ch - 'a' + 'A'))),
              std::vector<int>{scan * 256 + (ch - 'a' + 'A')});
    // Ctrl-H, I, J, M are Backspace, Tab and Enter.
    if (ch == 'h' || ch == 'i' || ch == 'j' || ch == 'm') continue;
    const char control = static_cast<char>(ch - 'a' + 1);
    EXPECT_EQ(decode(std::string(1, control)), std::vector<int>{scan * 256 + control});
  }
}

// Where the Esc delay ends: bytes fed at the given milliseconds, the keys
// taken at `take_at`, and the deadline left after that.
TEST(KeyDecoderTest, TheEscDelayDecidesBetweenEscAndASequence) {
  struct Feed {
    std::string bytes;
    int at;
  };
  struct DelayCase {
    const char* what;
    std::vector<Feed> feeds;
    int take_at;
    std::vector<int> keys;
    std::optional<int> deadline_after;
  };
  const DelayCase cases[] = {
      {"lone Esc just before the delay", {{"\x1b", 0}}, 49, {}, 50},
      {"lone Esc at the delay", {{"\x1b", 0}}, 50, {kKeyEsc}, std::nullopt},
      {"a byte within the delay continues it", {{"\x1b", 0}, {"OP", 49}}, 49, {kKeyF1}, {}},
      // Not taken in between: the feed itself decides the Esc first.
      {"a byte at the delay starts afresh",
       {{"\x1b", 0}, {"OP", 50}},
       50,
       {kKeyEsc, 0x184F, 0x1950},
       {}},
      {"each byte of a sequence starts the delay again", {{"\x1b", 0}, {"[", 40}}, 89, {}, 90},
      {"the delay counts from the last byte",
       {{"\x1b", 0}, {"[", 40}, {"1", 80}, {"5", 120}, {"~", 169}},
       169,
       {0x3F00},
       {}},
      {"a sequence split within the delay", {{"\x1b[", 0}, {"A", 49}}, 49, {0x4800}, {}},
      {"a byte after the delay is a key of its own",
       {{"\x1bO", 0}, {"P", 50}},
       50,
       {kKeyOther, 0x1950},
       {}},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    for (const Feed& feed : c.feeds) decoder.feed(feed.bytes, t0 + milliseconds(feed.at));
    EXPECT_EQ(decoder.take(t0 + milliseconds(c.take_at)), c.keys);
    if (c.deadline_after) {
      EXPECT_EQ(decoder.deadline(), t0 + milliseconds(*c.deadline_after));
    } else {
      EXPECT_EQ(decoder.deadline(), std::nullopt);
      EXPECT_TRUE(decoder.take(t0 + milliseconds(c.take_at + 200)).empty()) << "taken twice";
    }
  }
}

TEST(KeyDecoderTest, IncompleteSequenceIsOneKeyAfterTheDelay) {
  struct Stub {
    const char* what;
    std::string bytes;
    std::vector<int> keys = {kKeyOther};
  };
  const Stub stubs[] = {
      {"CSI with a parameter", "\x1b[1"},
      {"CSI introducer", "\x1b["},
      {"SS3 introducer", "\x1bO"},
      {"Linux console introducer", "\x1b[["},
      {"CSI with a modifier", "\x1b[1;5"},
      {"Alt with half a character", "\x1b\xd0"},
      {"half a character", "\xd0"},
      {"X10 mouse report", "\x1b[M !"},
      {"OSC", "\x1b]11;rgb"},
      // The Esc of an ST cut short is no Esc key.
      {"OSC with half its ST", "\x1b]11;rgb\x1b"},
      {"8-bit OSC", "\x9d" "11"},
      // The cut character's first byte, then the string that its second opens.
      {"8-bit OSC after a character cut short", "\xe2\x9d", {kKeyOther, kKeyOther}},
  };
  for (const Stub& stub : stubs) {
    SCOPED_TRACE(stub.what);
    KeyDecoder decoder;
    decoder.feed(stub.bytes, t0);
    EXPECT_TRUE(decoder.take(t0 + milliseconds(49)).empty());
    EXPECT_EQ(decoder.take(t0 + milliseconds(50)), stub.keys);
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    // What follows later is a key of its own.
    decoder.feed("A", t0 + milliseconds(60));
    EXPECT_EQ(decoder.take(t0 + milliseconds(60)), std::vector<int>{0x1E41});
  }
}

TEST(KeyDecoderTest, LongSequenceIsSwallowedWhateverItsLengthAndTiming) {
  // Far longer than any buffer, in pieces within the delay: one key at its
  // final byte.
  KeyDecoder decoder;
  decoder.feed("\x1b[", t0);
  TimePoint when = t0;
  for (int i = 0; i < 10'000; ++i) {
    when += milliseconds(49);
    decoder.feed("12;", when);
    ASSERT_TRUE(decoder.take(when).empty()) << "after " << i << " pieces";
    ASSERT_EQ(decoder.deadline(), when + milliseconds(50));
  }
  decoder.feed("~", when);
  EXPECT_EQ(decoder.take(when), std::vector<int>{kKeyOther});
  EXPECT_EQ(decoder.deadline(), std::nullopt);

  // Cut by a silence of the Esc delay: one key for what came, and what
  // follows is read afresh.
  decoder.feed("\x1b[" + std::string(40, '1'), when);
  EXPECT_TRUE(decoder.take(when + milliseconds(49)).empty());
  EXPECT_EQ(decoder.take(when + milliseconds(50)), std::vector<int>{kKeyOther});
  decoder.feed("1~", when + milliseconds(60));
  EXPECT_EQ(decoder.take(when + milliseconds(60)), (std::vector<int>{0x0231, 0x297E}));

  // The same silence noticed by the next feed rather than a take.
  decoder.feed("\x1b[" + std::string(40, '1'), when + milliseconds(100));
  decoder.feed("2", when + milliseconds(150));
  EXPECT_EQ(decoder.take(when + milliseconds(150)), (std::vector<int>{kKeyOther, 0x0332}));
}

TEST(KeyDecoderTest, EscBeforeAnEscWaitsForWhatFollowsTheSecond) {
  KeyDecoder decoder;
  decoder.feed("\x1b\x1b", t0);
  EXPECT_TRUE(decoder.take(t0).empty()) << "an Alt-prefixed sequence may follow";
  EXPECT_EQ(decoder.deadline(), t0 + milliseconds(50));
  EXPECT_EQ(decoder.take(t0 + milliseconds(50)), (std::vector<int>{kKeyEsc, kKeyEsc}));
}

TEST(KeyDecoderTest, EscAndASequenceAreOneKeyOnlyWithinTheDelay) {
  {
    SCOPED_TRACE("within");
    KeyDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.feed("\x1b", t0 + milliseconds(49));
    decoder.feed("[A", t0 + milliseconds(98));
    EXPECT_EQ(decoder.take(t0 + milliseconds(98)), std::vector<int>{kKeyOther});
  }
  {
    SCOPED_TRACE("at the delay");
    KeyDecoder decoder;
    decoder.feed("\x1b", t0);
    decoder.feed("\x1b[A", t0 + milliseconds(50));
    EXPECT_EQ(decoder.take(t0 + milliseconds(50)), (std::vector<int>{kKeyEsc, 0x4800}));
  }
}

TEST(KeyDecoderTest, NothingPendingHasNoDeadline) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.feed("5\x1b[A", t0);
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  EXPECT_EQ(decoder.take(t0), (std::vector<int>{0x0635, 0x4800}));
}

}  // namespace
}  // namespace vqr
