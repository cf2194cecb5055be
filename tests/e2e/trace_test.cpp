// End-to-end tests of the line trace (--trace FILE): what it records is what
// the simulated controller saw on the line, and a trace that cannot be made
// stops the program before it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Bytes;
using sim::Step;

// A byte line of the trace: "<ms>.<us> > FF 01 ...   label" for bytes sent,
// "<" for bytes received; a boot transfer gives its count and CRC-32 instead.
struct ByteLine {
  double ms = 0;
  char direction = 0;
  Bytes bytes;
  std::string label;
  bool boot = false;
  unsigned long long boot_count = 0;
  std::uint32_t boot_crc = 0;
};

// A line goes to the header, or to exactly one of byte_lines, notes and unreadable. A line whose
// time stamp is read adds to stamps as well, even if the rest of it then proves unreadable.
struct ParsedTrace {
  std::string header;  // the first line
  std::vector<ByteLine> byte_lines;
  std::vector<std::string> notes;  // every other line, its time stamp cut
  std::vector<double> stamps;      // of every line, in file order
  std::vector<std::string> unreadable;
};

// Cuts a line into time stamp and rest, then sorts the rest by its form: a boot transfer, bytes,
// or a note, which begins with two spaces. Nothing is dropped: whatever fits no form is kept in
// unreadable, so a test can insist that it is empty.
ParsedTrace parse_trace(const std::string& text) {
  static const std::regex kLine(R"(^ *([0-9]+\.[0-9]{3}) (.*)$)");
  static const std::regex kBytes(
      R"(^([<>]) ((?:[0-9A-F]{2}|\[\+[0-9]+ ms\])(?: (?:[0-9A-F]{2}|\[\+[0-9]+ ms\]))*)   (.+)$)");
  static const std::regex kBoot(R"(^> ([0-9]+) bytes, CRC-32 ([0-9A-F]{8})   boot transfer$)");
  ParsedTrace parsed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The header counts only while nothing else has been seen; one found later, or a second one,
    // lacks a time stamp and ends up in unreadable.
    if (parsed.header.empty() && parsed.stamps.empty() && parsed.unreadable.empty() &&
        line.starts_with("test_vqr trace ")) {
      parsed.header = line;
      continue;
    }
    if (!std::regex_match(line, m, kLine)) {
      parsed.unreadable.push_back(line);
      continue;
    }
    const double ms = std::stod(m[1]);
    parsed.stamps.push_back(ms);
    // A copy of its own, because the next matches reuse m and leave it pointing into the string
    // they matched.
    const std::string rest = m[2];
    ByteLine byte_line;
    byte_line.ms = ms;
    if (std::regex_match(rest, m, kBoot)) {
      byte_line.direction = '>';
      byte_line.boot = true;
      byte_line.boot_count = std::stoull(m[1]);
      byte_line.boot_crc = static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16));
      byte_line.label = "boot transfer";
      parsed.byte_lines.push_back(byte_line);
    } else if (std::regex_match(rest, m, kBytes)) {
      byte_line.direction = m[1].str()[0];
      byte_line.label = m[3];
      std::istringstream tokens(m[2].str());
      for (std::string token; tokens >> token;) {
        // Splitting at blanks turns [+12 ms] into "[+12" and "ms]", neither two characters long,
        // so "FF [+12 ms] EF" yields just the bytes FF and EF.
        if (token.size() == 2 && token[0] != '[') {
          byte_line.bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
        }
      }
      parsed.byte_lines.push_back(byte_line);
    } else if (rest.rfind("  ", 0) == 0) {
      // For "12.345   key 5" the line pattern takes the stamp and one blank, leaving "  key 5";
      // cutting two characters gives "key 5".
      parsed.notes.push_back(rest.substr(2));
    } else {
      parsed.unreadable.push_back(line);
    }
  }
  return parsed;
}

// Looks for the text inside each note, so neither its place in the file nor how often it occurs is
// checked.
bool has_note(const ParsedTrace& trace, const std::string& text) {
  for (const std::string& note : trace.notes) {
    if (note.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(LineTraceTest, TraceHoldsExactlyTheBytesTheControllerSaw) {
  TempDir dir;
  // 8192 skipped bytes and 1000 sent, 0xFF among them.
  const std::string image = random_bytes(8192 + 1000, 2);
  const std::string boot_sent = image.substr(8192);
  dir.write("boot.bin", image);
  const std::string trace_path = dir.path() + "/line.trace";
  StationOptions options;
  options.args = {"--trace", trace_path};
  options.cwd = dir.path();
  Station station(options);
  ASSERT_TRUE(station.reach_main()) << station.term().dump();

  // A successful command, one the controller keeps silent on, a boot transfer.
  station.key("5");
  // The last field lists the bits from 0 upwards: in EF, binary 11101111, only bit 4 is clear, so
  // the fifth character is the 0.
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  // Scripted before the key is sent, so that this packet is the one left unanswered.
  station.controller().script(Step::silence());
  station.key("a");
  // The bits field still shows the first command's value, as no new reply replaced it.
  ASSERT_TRUE(station.wait_fields(
      {"a", "Повторите запрос или выходите.", "Нет ответа от контроллера !", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  station.key("0");
  ASSERT_TRUE(station.wait_fields({"0", "Передано 1000 байт", "", "", "XXXXXXXX"}))
      << station.fields() << "\n"
      << station.term().dump();
  // The message on the screen does not show that the controller has taken in the bytes, and the
  // comparisons below need the whole stream.
  ASSERT_TRUE(station.wait_for([&] { return station.controller().boot_stream().size() >= 1000; }));
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);

  const std::string text = dir.read("line.trace");
  SCOPED_TRACE("the trace:\n" + text);
  const ParsedTrace trace = parse_trace(text);
  EXPECT_TRUE(trace.unreadable.empty()) << trace.unreadable.front();
  // The header names the port, the device and the line setting.
  EXPECT_TRUE(trace.header.starts_with("test_vqr trace 1\ttime=2")) << trace.header;
  // The tabs on both sides make the whole field match: a device ending in 1 would not pass for one
  // ending in 12.
  EXPECT_NE(trace.header.find("\tport=COM1\tdevice=" + station.line().path() + "\t"),
            std::string::npos);
  EXPECT_NE(trace.header.find("\tline=EB 9600 8O1\t"), std::string::npos);

  // Each exchange's lines, in order, with what they hold.
  std::vector<std::pair<char, std::string>> groups;
  Bytes listed_out;
  Bytes listed_in;
  const ByteLine* boot = nullptr;
  for (const ByteLine& line : trace.byte_lines) {
    groups.emplace_back(line.direction, line.label);
    if (line.boot) {
      boot = &line;
    } else {
      Bytes& listed = line.direction == '>' ? listed_out : listed_in;
      listed.insert(listed.end(), line.bytes.begin(), line.bytes.end());
    }
  }
  const std::vector<std::pair<char, std::string>> want_groups = {{'>', "packet"},
                                                                 {'<', "status reply"},
                                                                 {'<', "information reply"},
                                                                 {'>', "packet"},
                                                                 {'>', "boot transfer"}};
  EXPECT_EQ(groups, want_groups);
  EXPECT_TRUE(has_note(trace, "(nothing)   status reply")) << "the silent controller";

  const Bytes& received = station.controller().received();
  // 0x35 and 0x61 are the characters 5 and a, the two keys sent.
  const Bytes packets = {0xFF, 0x01, 0x00, 0x35, 0x35, 0xFF, 0x01, 0x00, 0x61, 0x61};
  // Has to stop the test on a mismatch, since the slices below reach packets.size() bytes into
  // received: 10 for the packets, then 1000 for the boot transfer.
  ASSERT_EQ(received.size(), packets.size() + boot_sent.size());
  EXPECT_EQ(listed_out, Bytes(received.begin(), received.begin() + packets.size()));
  EXPECT_EQ(listed_out, packets);
  EXPECT_EQ(listed_in, station.controller().sent());
  EXPECT_EQ(listed_in, (Bytes{0xFF, 0x00, 0xFF, 0xEF}));
  ASSERT_NE(boot, nullptr);
  const std::string boot_received(received.begin() + packets.size(), received.end());
  EXPECT_TRUE(boot_received == boot_sent) << "the controller got another stream";
  EXPECT_EQ(boot->boot_count, boot_sent.size());
  // Computed over what arrived, not over the file, so the trace's sum is held against the line
  // itself.
  EXPECT_EQ(boot->boot_crc, crc32_of(boot_received));

  // The operator's keys and what the screen showed for each.
  for (const char* key : {"key 5", "key a", "key 0", "key Esc"}) {
    EXPECT_TRUE(has_note(trace, key)) << key;
  }
  EXPECT_TRUE(has_note(trace, "Статус: FF 00 | Информ.: FF EF | биты 0..7: 11110111"));
  EXPECT_TRUE(has_note(trace, "port line setting EB (9600 8O1)"));
  EXPECT_TRUE(has_note(trace, "Статус: Нет ответа от контроллера !"));
  EXPECT_TRUE(has_note(trace, "Помощь: Передано 1000 байт"));
  // Milliseconds from the start of the run, never going back.
  for (std::size_t i = 1; i < trace.stamps.size(); ++i) {
    // Equal neighbours pass, as two lines can carry the same stamp. The number counts stamped
    // lines, so the header is not in it.
    EXPECT_LE(trace.stamps[i - 1], trace.stamps[i]) << "line " << i + 1;
  }
}

TEST(LineTraceTest, TraceThatCannotBeCreatedIsAnErrorBeforeAnything) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/dir/x", "No such file or directory"},
      // Opening it would wait for a reader for ever.
      {fifo, "a FIFO with no reader"},
  };
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad);
    const std::string message = "cannot create the trace " + bad + ": " + reason;
    {
      SCOPED_TRACE("console");
      SimLine line;
      TerminalOptions options;
      options.args = {"--trace", bad, "--device", line.path()};
      Terminal term(options);
      Session session(term, line);
      ASSERT_TRUE(session.wait_for([&] { return term.exit_status().has_value(); })) << term.dump();
      EXPECT_EQ(term.exit_status(), 1);
      EXPECT_NE(term.output().find(message), std::string::npos) << term.output();
      // This sequence switches a terminal to its alternate screen, so its absence shows that the
      // program stopped before drawing.
      EXPECT_EQ(term.output().find("\x1b[?1049h"), std::string::npos) << "a screen was drawn";
      EXPECT_TRUE(line.controller().received().empty());
    }
    {
      SCOPED_TRACE("--run");
      SimLine line;
      CommandOptions options;
      options.args = {"--trace", bad, "--device", line.path(), "--run", "5"};
      Command run(options);
      Session session({&run, &line});
      ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
      EXPECT_EQ(run.exit_status(), 1);
      EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
      EXPECT_EQ(run.out(), "");
      EXPECT_TRUE(line.controller().received().empty());
    }
  }
}

// A trace on a FIFO whose reader has stopped reading: the program blocks in a
// write, and a signal must still end it, the lines it then still has lost.
TEST(LineTraceTest, SignalEndsAProgramBlockedInATraceWrite) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read end comes first: opening a FIFO for writing with O_NONBLOCK fails while it has no
  // reader. It then stays open unread, since without a reader the program's write would fail
  // instead of blocking.
  UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const std::string fill(4096, 'x');
  // Writes of 4096 bytes go in whole or not at all, so the FIFO ends up full: with Linux's default
  // of 65536 bytes, sixteen succeed and the next fails with EAGAIN.
  while (::write(writer.get(), fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the FIFO is full";

  SimLine line;
  CommandOptions options;
  options.args = {"--trace", fifo, "--device", line.path(), "--run", "5"};
  Command run(options);
  Session session({&run, &line});
  // Blocked in its first line. Nothing wakes the session while the program
  // waits there, so it looks every few milliseconds.
  auto blocked = [&] {
    // Linux gives here the name of the kernel function the process sleeps in; a longer name that
    // contains pipe_write counts too.
    std::ifstream wchan("/proc/" + std::to_string(run.pid()) + "/wchan");
    std::string where;
    wchan >> where;
    return where.find("pipe_write") != std::string::npos;
  };
  const auto safety = std::chrono::steady_clock::now() + kSafetyTimeout;
  while (!blocked() && std::chrono::steady_clock::now() < safety) {
    session.pump_once(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  }
  // Asked again because the loop also ends when the time runs out.
  ASSERT_TRUE(blocked());
  run.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  // 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(run.exit_status(), 143);
  EXPECT_NE(run.err().find("test_vqr: the trace " + fifo + " could not be written"),
            std::string::npos)
      << run.err();
}

// A trace whose lines are lost (a full disk; /dev/full fails every write)
// does not stop the work, but is reported when the program ends, and in
// --run the status says so.
TEST(LineTraceTest, TraceThatCannotBeWrittenIsReportedAtTheEnd) {
  const std::string message = "test_vqr: the trace /dev/full could not be written: ";
  {
    SCOPED_TRACE("--run");
    SimLine line;
    CommandOptions options;
    options.args = {"--trace", "/dev/full", "--device", line.path(), "--run", "5"};
    Command run(options);
    Session session({&run, &line});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    // The command itself succeeds and prints its whole result, so the 8 below comes from the lost
    // trace.
    EXPECT_EQ(run.out(), "5: status FF 00; information FF EF; bits 0..7 11110111\n");
    EXPECT_EQ(run.exit_status(), 8);
    EXPECT_NE(run.err().find(message + "No space left on device"), std::string::npos) << run.err();
  }
  {
    SCOPED_TRACE("--run with a failure of its own");
    SimLine line;
    // With the controller silent and the trace lost, both failures occur; the status can name one,
    // while the message on the trace is still printed.
    line.controller().script(Step::silence());
    CommandOptions options;
    options.args = {"--trace", "/dev/full", "--device", line.path(), "--run", "5"};
    Command run(options);
    Session session({&run, &line});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 3) << "the controller's failure comes first";
    EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
  }
  {
    SCOPED_TRACE("console");
    StationOptions options;
    options.args = {"--trace", "/dev/full"};
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
    // Unlike --run, the console ends with 0 here, so only the message tells of the lost lines.
    EXPECT_EQ(station.term().exit_status(), 0);
    EXPECT_NE(station.term().output().find(message), std::string::npos);
  }
}

}  // namespace
}  // namespace vqr::e2e
