// End-to-end tests of --replay TRACE: a session recorded against the test
// controller, with every kind of reply it gives, replays through the real
// program as the same verdicts key by key, the same packets and the same
// reply bytes in the same order, as the traces of both runs tell them. When
// each reply byte comes is no matter for a test on a shared machine: the
// replay's timing is tested with fake time (tests/sim/replay_test.cpp), and
// the benchmark measures it against the recorded delays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "trace/trace_format.h"

namespace vqr::e2e {
namespace {

using namespace std::chrono_literals;
using sim::Chunk;
using sim::Step;

// Long enough for a run of many keys, with a six-second information wait in
// each run.
constexpr Duration kRunSafety = 90s;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A boot transfer's line without its time and rate, which no two runs share.
std::string verdict(const std::string& line) {
  static const std::regex kRate(R"( in [0-9.]+ s, [0-9.]+ bytes/s)");
  return std::regex_replace(line, kRate, "");
}

std::vector<std::string> verdicts(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out)) lines.push_back(verdict(line));
  return lines;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// The program with `args` to its end, beside the test controller `line` if given.
Finished run_program(std::vector<std::string> args, const std::string& cwd,
                     SimLine* line = nullptr) {
  CommandOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  Command command(options);
  std::vector<Pumped*> parts{&command};
  if (line != nullptr) parts.push_back(line);
  Session session(parts);
  EXPECT_TRUE(command.error().empty()) << command.error();
  EXPECT_TRUE(session.wait_for([&] { return command.finished(); }, kRunSafety))
      << command.out() << command.err();
  return {command.exit_status().value_or(-1), command.out(), command.err()};
}

TraceFile trace_in(const TempDir& dir, const std::string& name) {
  const ParsedTrace parsed = parse_trace(dir.read(name));
  EXPECT_TRUE(parsed.trace) << name << ": line " << parsed.error_line << ": " << parsed.error;
  return parsed.trace.value_or(TraceFile{});
}

std::string hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char byte[4];
  for (unsigned char b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    text += byte;
  }
  return text;
}

// Every recorded exchange came again in the replay, in its order: the same
// packet and the same bytes after it.
void expect_same_exchanges(const TraceFile& recorded, const TraceFile& replayed) {
  const std::vector<TracedExchange> want = traced_exchanges(recorded);
  const std::vector<TracedExchange> got = traced_exchanges(replayed);
  EXPECT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    SCOPED_TRACE("exchange " + std::to_string(i + 1) + ", packet " + hex(want[i].packet));
    EXPECT_EQ(hex(got[i].packet), hex(want[i].packet));
    EXPECT_EQ(hex(got[i].replies), hex(want[i].replies));
  }
}

bool has_note(const TraceFile& trace, const std::string& text) {
  for (const TraceLine& line : trace.lines) {
    if (line.kind == TraceLine::Kind::kNote && line.text == text) return true;
  }
  return false;
}

TEST(ReplayTest, EveryKindOfReplyReplaysAsRecordedKeyByKey) {
  TempDir dir;
  const std::string image = random_bytes(8192 + 200, 7);
  dir.write("boot.bin", image);
  // One script step per packet, in the order of the keys; the same key
  // again and again, so that its exchanges must come back in their order.
  const std::string keys = "5555aaa0111cccc";
  SimLine line;
  for (const Step& step : {
           Step::status(0x00),                            // 5: success
           Step::status(0x80),                            // 5: packet fault
           Step::status(0x40),                            // 5: RAM fault
           Step::status(0xC0),                            // 5: both faults
           Step::status(0x05),                            // a: bits 7 and 6 clear: success
           Step::silence(),                               // a: no status reply
           Step::status_only(),                           // a: no information byte
           Step::lone_zero(),                             // 1: a lone 00 for the status reply
           Step::late_second_byte(),                      // 1: both second bytes 50 ms late
           Step::garbage_then_status(0x55, 0x00),         // 1: a stray byte before the marker
           Step::information_without_marker(0x12, 0x34),  // c
           Step::raw({{25ms, {0x55, 0x66}},               // c: two stray bytes, then the
                      {10ms, {0xFF, 0x00}},               // status reply, then the
                      {300ms, {0xFF}},                    // information reply split
                      {30ms, {0x7E}}}),
           Step::raw({{20ms, {0xFF, 0x00}},   // c: a byte after the information reply,
                      {300ms, {0xFF, 0x7E}},  // which comes after the next packet
                      {100ms, {0x99}}}),
       }) {
    line.controller().script(step);
  }
  const Finished recorded = run_program({"--run", keys, "--keep-going", "--trace", "recorded.trace",
                                         "--unit", "VQR №7", "--device", line.path()},
                                        dir.path(), &line);
  ASSERT_EQ(lines_of(recorded.out).size(), keys.size()) << recorded.out << recorded.err;

  const TraceFile recorded_trace = trace_in(dir, "recorded.trace");
  ASSERT_TRUE(recorded_trace.header);
  EXPECT_EQ(recorded_trace.header->unit, "VQR №7");
  EXPECT_EQ(recorded_trace.header->device, line.path());
  std::vector<std::string> want = verdicts(recorded.out);
  want.push_back("5: no answer from the controller");

  // One more 5 than the trace holds: no answer, and the trace says so.
  const Finished replayed =
      run_program({"--simulate", "--replay", "recorded.trace", "--sim-record", "record.bin",
                   "--run", keys + "5", "--keep-going", "--trace", "replayed.trace"},
                  dir.path());
  // The boot transfer was taken as the simulated controller takes any.
  EXPECT_TRUE(dir.read("record.bin") == image.substr(8192)) << "the boot record differs";
  EXPECT_EQ(verdicts(replayed.out), want) << replayed.err;
  EXPECT_EQ(replayed.status, recorded.status);
  const TraceFile replayed_trace = trace_in(dir, "replayed.trace");
  EXPECT_TRUE(has_note(replayed_trace, "replay of recorded.trace, trace format 1, recorded " +
                                           recorded_trace.header->time + " on " + line.path() +
                                           ", unit VQR №7"));
  EXPECT_TRUE(has_note(replayed_trace,
                       "replay: recorded.trace has no more exchanges for this packet: no answer"));
  expect_same_exchanges(recorded_trace, replayed_trace);
  // The boot transfer was taken as the simulated controller takes any.
  EXPECT_EQ(dir.read("recorded.trace").find("> 200 bytes, CRC-32") != std::string::npos,
            dir.read("replayed.trace").find("> 200 bytes, CRC-32") != std::string::npos);
}

// A trace of the program before the trace had a header: key 5 got a RAM
// fault 8 ms after its packet (the packet's line time and 2 ms), key a a lone
// 00 and its information 50 ms late in its second byte.
const char* const kHeaderless =
    "         0.005   test_vqr 1.0.0-ge4be6f5: COM1 on /dev/ttyUSB0\n"
    "         0.050   port line setting EB (9600 8O1)\n"
    "      1000.055   key 5\n"
    "      1000.091 > FF 01 00 35 35   packet\n"
    "      1008.191 < FF [+1 ms] 40   status reply\n"
    "      1025.917   report: 5: status FF 40; controller RAM fault\n"
    "      2000.000   key a\n"
    "      2000.100 > FF 01 00 61 61   packet\n"
    "      2030.000 < 00   status reply\n"
    "      2400.000 < FF [+50 ms] 02   information reply\n"
    "      2450.100   report: a: status FF 00; information FF 02; bits 0..7 01000000\n";

// The screens of one replay of kHeaderless in `dir`, its trace to replayed.trace.
void replay_headerless_on_the_screens(const TempDir& dir) {
  TerminalOptions options;
  options.args = {"--simulate", "--replay", "field.trace", "--trace", "replayed.trace"};
  options.cwd = dir.path();
  Terminal term(options);
  auto field = [&](int row) {
    std::string text = term.cells(row, place::kFieldColumn, 32);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  auto bits = [&] {
    std::string column;
    for (int n = 0; n < 8; ++n) column += term.cells(place::kFirstBitRow + n, place::kBitColumn, 1);
    return column;
  };
  ASSERT_TRUE(term.wait_for([&] { return term.shows("Схема проверки"); })) << term.dump();
  term.send(" ");
  ASSERT_TRUE(term.wait_for([&] { return term.shows("Протокол обмена информацией"); }));
  term.send(" ");
  ASSERT_TRUE(term.wait_for([&] { return bits() == "XXXXXXXX"; })) << term.dump();
  // The operator can tell a replay from a bench.
  EXPECT_TRUE(term.wait_for([&] {
    return term.cells(place::kPortLineRow, place::kPortLineColumn, 33) ==
           "имитатор по протоколу field.trace";
  })) << term.dump();

  term.send("5");
  ASSERT_TRUE(term.wait_for([&] { return field(place::kHelpRow) == "Брак ОЗУ МИ!"; }))
      << term.dump();
  EXPECT_EQ(field(place::kStatusRow), "FF 40");
  EXPECT_EQ(field(place::kInformationRow), "");
  term.send("a");
  ASSERT_TRUE(term.wait_for([&] { return bits() == "01000000"; })) << term.dump();
  EXPECT_EQ(field(place::kStatusRow), "FF 00");
  EXPECT_EQ(field(place::kInformationRow), "FF 02");
  // The trace has no more 5: no answer.
  term.send("5");
  ASSERT_TRUE(term.wait_for([&] {
    return field(place::kStatusRow) == "Нет ответа от контроллера !";
  })) << term.dump();
  term.send(keys::kEsc);
  ASSERT_TRUE(term.wait_exit());
  EXPECT_EQ(term.exit_status(), 0);
}

TEST(ReplayTest, AHeaderlessTraceReplaysOnTheScreens) {
  TempDir dir;
  dir.write("field.trace", kHeaderless);
  const TraceFile recorded = parse_trace(kHeaderless).trace.value();
  EXPECT_EQ(recorded.version, 0);
  replay_headerless_on_the_screens(dir);
  const TraceFile replayed = trace_in(dir, "replayed.trace");
  EXPECT_EQ(replayed.version, kTraceFormatVersion);
  EXPECT_TRUE(has_note(replayed, "replay of field.trace, trace format 0"));
  EXPECT_TRUE(
      has_note(replayed, "replay: field.trace has no more exchanges for this packet: no answer"));
  expect_same_exchanges(recorded, replayed);
}

// A reply line of millions of bytes replays as the trace has it: its first
// bytes at their recorded delay, so the verdict is the trace's, with memory
// that goes with the bytes (the benchmark measures how much).
TEST(ReplayTest, AReplyLineOfMillionsOfBytesReplaysWithTheTracesVerdict) {
  TempDir dir;
  const std::string header =
      "test_vqr trace 1\ttime=2026-12-25T21:30:05.123+03:00\tport=COM1\tdevice=/dev/ttyUSB0"
      "\tversion=1.0.0\tline=EB 9600 8O1\tunit=\n";
  constexpr std::size_t kLongReply = std::size_t{8} << 20;
  std::string trace = header;
  trace.reserve(header.size() + 3 * kLongReply + 200);
  trace += "      1000.000   key 5\n";
  trace += "      1000.100 > FF 01 00 35 35   packet\n";
  trace += "      1020.100 < FF 00   status reply\n";
  trace += "      1320.100 < FF EF";
  for (std::size_t i = 0; i < kLongReply; ++i) trace += " 5A";
  trace += "   information reply\n";
  trace += "      1320.200   report: 5: status FF 00; information FF EF; bits 0..7 11110111\n";
  dir.write("long.trace", trace);
  trace.clear();
  trace.shrink_to_fit();

  const Finished run = run_program({"--simulate", "--replay", "long.trace", "--run", "5"},
                                   dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "5: status FF 00; information FF EF; bits 0..7 11110111\n") << run.err;
}

TEST(ReplayTest, ATraceThatCannotBeReplayedIsAnErrorNamingItsLine) {
  TempDir dir;
  const std::string header =
      "test_vqr trace 1\ttime=2026-12-25T21:30:05.123+03:00\tport=COM1\tdevice=/dev/ttyUSB0"
      "\tversion=1.0.0\tline=EB 9600 8O1\tunit=\n";
  dir.write("later.trace", "test_vqr trace 7\tsomething=new\n");
  dir.write("cut.trace", header + "         1.000 > FF 01 00 35 35   packet\n        21.0");
  dir.write("notes.txt", "Bench 7: the controller answers oddly.\n");
  dir.write("bad.trace", header + "         1.000 > FF 01 00 35 35   packet\n1.000 < FF 00\n");
  const std::string fifo = dir.path() + "/fifo.trace";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--simulate", "--replay", "later.trace"},
       "cannot replay later.trace: line 1: trace format version 7"},
      {{"--simulate", "--replay", "cut.trace"}, "cannot replay cut.trace: line 3: "},
      {{"--simulate", "--replay", "notes.txt"}, "cannot replay notes.txt: line 1: not a trace"},
      {{"--simulate", "--replay", "bad.trace"}, "cannot replay bad.trace: line 3: "},
      // A FIFO is never opened to wait for a writer.
      {{"--simulate", "--replay", fifo}, "cannot read the trace " + fifo + ": not a regular file"},
      {{"--simulate", "--replay", "/dev/zero"}, "not a regular file"},
      {{"--simulate", "--replay", "missing.trace"}, "No such file or directory"},
      {{"--replay", "later.trace", "--device", "/nonexistent"}, "--replay needs --simulate"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--run", "5"});
    SCOPED_TRACE(args[2]);
    const Finished run = run_program(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace vqr::e2e
