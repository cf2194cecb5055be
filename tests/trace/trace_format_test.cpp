/*
 * Tests the trace's text format from both ends: what Trace and header_line write must come back
 * equal from parse_trace, and traced_exchanges must pair each packet with the bytes that answered
 * it. The writing tests drive a FakeClock, so stamps are exact, and let the Trace go before they
 * read its temporary file. The parsing tests feed literal text, with kVersion0 as the headerless
 * sample that three tests share.
 */
#include "trace/trace_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fakes/fakes.h"
#include "trace/trace.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

// Its unit is empty, yet the field is still written: the case below that appends a second unit
// expects it to count as a duplicate.
const TraceHeader kHeader{.time = "2026-12-25T21:30:05.123+03:00",
                          .port = "COM2",
                          .device = "/dev/serial/by-id/usb-FTDI_TTL232R-if00-port0",
                          .version = "1.2.0",
                          .line = "EB 9600 8O1",
                          .unit = {}};

// The trace of a program before the header: its first line names the
// program and the port.
const char* const kVersion0 =
    "         0.005   test_vqr 1.0.0-ge4be6f5: COM1 on /dev/pts/4\n"
    "         0.050   port line setting EB (9600 8O1); the device did not take: parity\n"
    "         0.055   key 5\n"
    "         0.091 > FF 01 00 35 35   packet\n"
    "        20.502 < FF [+50 ms] 40   status reply\n"
    "        70.917   report: 5: status FF 40; controller RAM fault\n"
    "        71.000   key 0\n"
    "        71.100   boot transfer of /bench/boot.bin\n"
    "        71.100 > 808 bytes, CRC-32 937F5AB0   boot transfer\n"
    "       998.000 < 33   during the boot transfer\n"
    "      1000.000   key 5\n"
    "      1000.100   (nothing)   stale bytes, dropped\n"
    "      1000.200 > FF 01 00 35 35   packet\n"
    "      1120.000   (nothing)   status reply\n";

TEST(TraceFormatTest, TheHeaderReadsBackAsWrittenWhateverItsTextsHold) {
  // The empty text, non-ASCII letters, and characters that would break a tab-separated line: tab,
  // newline, the escaping backslash itself and two control characters.
  const std::vector<std::string> units = {"", "VQR-0042", "контроллер №7",
                                          "tab\there, newline\nthere, a \\ and \x01\x7F"};
  for (const std::string& unit : units) {
    SCOPED_TRACE(unit);
    TraceHeader header = kHeader;
    header.unit = unit;
    header.device = "/dev/odd\tname";
    const std::string line = header_line(header);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(line.starts_with("test_vqr trace 1\ttime="));
    const ParsedTrace parsed = parse_trace(line + "\n");
    ASSERT_TRUE(parsed.trace) << parsed.error;
    EXPECT_EQ(parsed.trace->version, 1);
    EXPECT_EQ(parsed.trace->header, header);
    EXPECT_TRUE(parsed.trace->lines.empty());
  }
  EXPECT_EQ(line_field(0xEB), "EB 9600 8O1");
}

TEST(TraceFormatTest, WhatTheTraceWritesReadsBackLineByLine) {
  char pattern[] = "/tmp/vqr_trace_format_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FakeClock clock;
  {
    // The trace lives in this block alone, so it is destroyed before its file is read below.
    std::string error;
    auto trace = Trace::create(pattern, clock, kHeader, error);
    ASSERT_TRUE(trace) << error;
    clock.advance(1500us);
    trace->note("key 5");
    for (int b : {0xFF, 0x01, 0x00, 0x35, 0x35}) trace->sent(static_cast<unsigned char>(b));
    trace->packet();
    clock.advance(20250us);
    trace->received(0xFF);
    clock.advance(1100us);
    trace->received(0x00);
    clock.advance(50ms);
    trace->received(0x12);
    // The three bytes came at 21750, 22850 and 72850 us; the group is stamped with the first.
    trace->group("status reply");
    trace->begin_boot("/bench/boot.bin");
    clock.advance(2s);
    trace->end_boot(808, 0x937F5AB0);
  }
  std::ifstream in(pattern);
  std::stringstream text;
  text << in.rdbuf();
  // Removed before the checks, so a failed one leaves no file behind.
  std::remove(pattern);

  const ParsedTrace parsed = parse_trace(text.str());
  ASSERT_TRUE(parsed.trace) << parsed.error_line << ": " << parsed.error << "\n" << text.str();
  EXPECT_EQ(parsed.trace->header, kHeader);
  const std::vector<TraceLine>& lines = parsed.trace->lines;
  // A note, a packet, a reply and two for the boot transfer: begin_boot writes a note, end_boot
  // the count and CRC.
  ASSERT_EQ(lines.size(), 5u) << text.str();
  EXPECT_EQ(lines[0].kind, TraceLine::Kind::kNote);
  EXPECT_EQ(lines[0].text, "key 5");
  EXPECT_EQ(lines[0].at, 1500us);
  EXPECT_EQ(lines[1].kind, TraceLine::Kind::kSent);
  EXPECT_EQ(lines[1].text, "packet");
  EXPECT_EQ(lines[1].bytes, (std::vector<unsigned char>{0xFF, 0x01, 0x00, 0x35, 0x35}));
  EXPECT_EQ(lines[2].kind, TraceLine::Kind::kReceived);
  EXPECT_EQ(lines[2].at, 21750us);
  // Each pair below is a byte's index and its time since the line's first byte, not since the byte
  // before: 1 ms, then 1 + 50 = 51 ms.
  EXPECT_EQ(lines[2].bytes, (std::vector<unsigned char>{0xFF, 0x00, 0x12}));
  // Gaps are whole milliseconds: the 1.1 ms one is 1 ms.
  EXPECT_EQ(lines[2].offsets, (TimeSteps{{0, 0ms}, {1, 1ms}, {2, 51ms}}));
  EXPECT_EQ(lines[3].text, "boot transfer of /bench/boot.bin");
  EXPECT_EQ(lines[4].kind, TraceLine::Kind::kBoot);
  EXPECT_EQ(lines[4].boot_count, 808u);
  EXPECT_EQ(lines[4].boot_crc, 0x937F5AB0u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].number, i + 2);
}

TEST(TraceFormatTest, AReplayIsNotedAndItsSpentPacketsToo) {
  char pattern[] = "/tmp/vqr_trace_format_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FakeClock clock;
  TraceFile replayed = parse_trace(kVersion0).trace.value();
  // The sample has no header, so one is put in by hand; the version stays 0, which is why the note
  // below names trace format 0 beside a time and a device.
  replayed.header = kHeader;
  replayed.header->unit = "VQR\n7";  // a name that would end the line
  {
    std::string error;
    auto trace = Trace::create(pattern, clock, kHeader, error);
    ASSERT_TRUE(trace) << error;
    trace->replaying("field.trace", replayed);
    // The trace holds two exchanges of 5 and none of a.
    for (const char key : std::string("555a")) {
      // Key 5 is 0x35, which makes the packet equal to the two recorded; a is 0x61 and matches
      // none. The first two packets use up the recorded exchanges, so the third 5 and the a each
      // get a note.
      const auto k = static_cast<unsigned char>(key);
      for (const unsigned char b : std::vector<unsigned char>{0xFF, 0x01, 0x00, k, k})
        trace->sent(b);
      trace->packet();
    }
  }
  std::ifstream in(pattern);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(pattern);
  const ParsedTrace parsed = parse_trace(text.str());
  ASSERT_TRUE(parsed.trace) << parsed.error_line << ": " << parsed.error << "\n" << text.str();
  std::vector<std::string> notes;
  for (const TraceLine& line : parsed.trace->lines) {
    if (line.kind == TraceLine::Kind::kNote) notes.push_back(line.text);
  }
  const std::string spent = "replay: field.trace has no more exchanges for this packet: no answer";
  // The order is part of the check: the replay note comes first. The unit's newline shows as an
  // escape, which keeps the note to one line.
  EXPECT_EQ(notes,
            (std::vector<std::string>{"replay of field.trace, trace format 0, recorded " +
                                          kHeader.time + " on " + kHeader.device + ", unit VQR\\n7",
                                      spent, spent}));
}

TEST(TraceFormatTest, ATraceWithoutHeaderIsVersion0) {
  const ParsedTrace parsed = parse_trace(kVersion0);
  ASSERT_TRUE(parsed.trace) << parsed.error_line << ": " << parsed.error;
  EXPECT_EQ(parsed.trace->version, 0);
  EXPECT_FALSE(parsed.trace->header);
  EXPECT_EQ(parsed.trace->lines.size(), 14u);
}

TEST(TraceFormatTest, WhatCannotBeReplayedIsAnErrorAtItsLine) {
  const std::string header = header_line(kHeader) + "\n";
  const std::string body = "         0.055   key 5\n";
  struct Case {
    const char* name;
    std::string text;
    // The line the error is reported at, counted from 1; 0 when the text has no line at all.
    std::size_t line;
    const char* says;
  };
  // The later version carries an unknown field too and must still be refused for its version.
  // substr(0, 30) ends inside the time, and a last line with no newline counts as cut even when
  // its bytes read well. Extra fields are appended to a fresh header_line, since header already
  // ends in a newline.
  const std::vector<Case> cases = {
      {"an empty file", "", 0, "empty"},
      {"some other file", "hello\n", 1, "not a trace of test_vqr"},
      {"a note first that does not name the program", body, 1, "not a trace of test_vqr"},
      {"a later version", "test_vqr trace 2\tanything=new\n" + body, 1, "version 2"},
      {"a version that is no number", "test_vqr trace x\n", 1, "without its version"},
      {"a cut last line", header + "         0.091 > FF 01 00", 2, "cut"},
      {"a cut header", header.substr(0, 30), 1, "cut"},
      {"a header without a field", "test_vqr trace 1\ttime=now\n", 1, "no field 'port'"},
      {"a header field of no version", header_line(kHeader) + "\tcolour=blue\n", 1, "'colour'"},
      {"a header field twice", header_line(kHeader) + "\tunit=x\n", 1, "'unit' twice"},
      {"a bad escape", "test_vqr trace 1\ttime=\\q\n", 1, "escape"},
      {"a line with no stamp", header + body + "key 5\n", 3, "time stamp"},
      {"a stamp without its microseconds", header + "        12 > FF   packet\n", 2, "time stamp"},
      {"a byte that is no hex", header + "     1.000 > FF 0G   packet\n", 2, "bytes"},
      {"a lower-case byte", header + "     1.000 > ff   packet\n", 2, "bytes"},
      {"a gap with no byte after it", header + "     1.000 < FF [+5 ms]   status reply\n", 2,
       "bytes"},
      {"a byte line without its label", header + "     1.000 < FF 00\n", 2, "label"},
      {"a boot line without its CRC", header + "     1.000 > 808 bytes   boot transfer\n", 2,
       "CRC-32"},
      {"an empty line", header + body + "\n" + body, 3, "empty line"},
      {"DOS line ends", header + "         0.055   key 5\r\n", 2, "carriage return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedTrace parsed = parse_trace(c.text);
    EXPECT_FALSE(parsed.trace);
    EXPECT_EQ(parsed.error_line, c.line) << parsed.error;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
  }
}

TEST(TraceFormatTest, AnExchangeIsWhatCameAfterItsPacketUntilTheNextOrABootTransfer) {
  const ParsedTrace parsed = parse_trace(kVersion0);
  ASSERT_TRUE(parsed.trace);
  const std::vector<TracedExchange> exchanges = traced_exchanges(*parsed.trace);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].packet, (std::vector<unsigned char>{0xFF, 0x01, 0x00, 0x35, 0x35}));
  EXPECT_EQ(exchanges[0].line, 4u);
  // What came during the boot transfer belongs to no exchange.
  EXPECT_EQ(exchanges[0].replies, (std::vector<unsigned char>{0xFF, 0x40}));
  // 20.502 - 0.091 ms gives 20411 us for FF, and the 50 ms gap puts 40 at 70411 us. Times count
  // from the packet here, not from the reply's first byte as in a line's offsets.
  EXPECT_EQ(exchanges[0].after_packet, (TimeSteps{{0, 20411us}, {1, 70411us}}));
  EXPECT_EQ(exchanges[1].line, 13u);
  // The (nothing) lines hold no bytes, so an unanswered packet is an exchange with empty replies,
  // not a missing one.
  EXPECT_TRUE(exchanges[1].replies.empty());
}

TEST(TraceFormatTest, BytesDroppedBeforeTheNextPacketBelongToTheExchangeBefore) {
  // The order of lines, not of times, decides which exchange a byte belongs to. Byte 34 falls at
  // 2003.5 ms, after the second packet's 2001.0, but its line stands before that packet and goes
  // to the first exchange; 55 is stamped before that packet and still goes to the second.
  const std::string text = header_line(kHeader) +
                           "\n"
                           "         1.000 > FF 01 00 35 35   packet\n"
                           "        21.000 < FF 80   status reply\n"
                           "      2000.000   key 5\n"
                           "      2000.500 < 12 [+3 ms] 34   stale bytes, dropped\n"
                           "      2001.000 > FF 01 00 35 35   packet\n"
                           "      2000.900 < 55   packet\n";
  const ParsedTrace parsed = parse_trace(text);
  ASSERT_TRUE(parsed.trace) << parsed.error;
  const std::vector<TracedExchange> exchanges = traced_exchanges(*parsed.trace);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].replies, (std::vector<unsigned char>{0xFF, 0x80, 0x12, 0x34}));
  // FF and 80 share a time, so the step at index 0 covers both and index 1 has none. 12 came
  // 2000.5 - 1.0 = 1999.5 ms after the packet, and 34 came 3 ms later.
  EXPECT_EQ(exchanges[0].after_packet, (TimeSteps{{0, 20ms}, {2, 1999500us}, {3, 2002500us}}));
  // A byte never counts as earlier than its packet.
  EXPECT_EQ(exchanges[1].replies, (std::vector<unsigned char>{0x55}));
  // 2000.900 - 2001.000 ms would be -100 us; it is held at 0.
  EXPECT_EQ(exchanges[1].after_packet, (TimeSteps{{0, 0us}}));
}

}  // namespace
}  // namespace vqr
