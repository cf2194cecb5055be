/*
 * Runs boot_transfer through a LinkDriver against a fake port, keyboard, clock and screen, and
 * checks which bytes of boot.bin reach the line, what the result records and what the fields show.
 * A test writes the image into its own directory, sets the fake port or keyboard to misbehave if
 * need be, then starts the transfer; hooks called before a send place an event at an exact byte.
 * The first fixture's port has no line speed, so counts there are exact. The second gives the port
 * a timed line with a queue, so that bytes handed over and bytes carried differ, which matters
 * when a transfer is cut short. Sent bytes, bells and send counts run on from one transfer to the
 * next within a test.
 */
#include "app/boot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "console/screens.h"
#include "core/crc32.h"
#include "core/line_pacer.h"
#include "core/line_setting.h"
#include "core/terminated.h"
#include "fakes/fakes.h"
#include "link/boot_transfer.h"
#include "link/packet.h"
#include "link/transport.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs each test in a directory of its own, where boot.bin is looked for.
class BootTransferTest : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is saved before the change
  // and TearDown can go back to it.
  void SetUp() override {
    old_ = fs::current_path();
    // mkdtemp writes the name it made over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vqr_boot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  // Leaves the test's directory before removing it; the other order would leave the process in a
  // directory that no longer exists.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // The same size and seed give the same bytes on every run, as the standard fixes the output of
  // mt19937. A different seed gives an image that can be told from the first.
  static Bytes image(std::size_t size, unsigned seed = 1) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  }
  static void write_image(const Bytes& bytes) {
    // Opening truncates a file that is already there, so a shorter image leaves no tail of a
    // longer one. The temporary stream closes at the end of the statement, so the bytes are in the
    // file before a transfer looks for it.
    std::ofstream("boot.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // One transfer of boot.bin, told to `view`.
  BootResult transfer(ExchangeView& view) {
    // The result is filled in through a reference, not returned by boot_transfer. Each call makes
    // a new driver, while the port, screen and link state in rig_ carry over.
    BootResult result;
    LinkDriver driver(rig_.services);
    boot_transfer(driver, rig_.state, view, result);
    return result;
  }
  std::string help() const { return screen_text(rig_.screen, kFieldColumn, kHelpRow, 40); }
  // Checks the fields around the help line after a transfer that reported: command 0, status and
  // information blank, all eight bits X. The bell count runs from the start of the test, so this
  // holds only after exactly one transfer that rang.
  void expect_report_shape() const {
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kCommandRow, kFieldWidth), "0");
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kStatusRow, kFieldWidth), "");
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kInformationRow, kFieldWidth), "");
    for (int n = 0; n < 8; ++n) EXPECT_EQ(rig_.screen.cell(kBitColumn, bit_row(n)).ch, U'X');
    EXPECT_EQ(rig_.screen.bells(), 1);
  }

  // Googletest builds a new fixture for each test, so the rig starts fresh there, but nothing
  // resets it between the transfers of one test. Tests with several cases clear what they count or
  // measure from a baseline.
  FakeRig rig_;
  fs::path old_;
  fs::path dir_;
};

TEST_F(BootTransferTest, MissingOrUnreadableImageIsReportedAndNothingSent) {
  EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kNoImage);
  EXPECT_EQ(help(), "Нет файла с именем boot.bin");
  expect_report_shape();

  // Each kind of bad file takes the same name, so the one before has to be removed first. For the
  // link, remove takes away the link itself, not its target.
  fs::create_directory("boot.bin");
  EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kNoImage) << "a directory";
  fs::remove("boot.bin");
  fs::create_symlink("nowhere", "boot.bin");
  EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kNoImage) << "a broken link";
  fs::remove("boot.bin");
  // A plain blocking open of a FIFO for reading waits until a writer comes, and none does here, so
  // such an open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo("boot.bin", 0600), 0);
  EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kNoImage) << "a FIFO, never waited on";
  EXPECT_TRUE(rig_.serial.sent.empty());
}

TEST_F(BootTransferTest, ImageShorterThan8KiBIsReportedAndNothingSent) {
  // 8191 is the largest size that is still too short; 8192 is accepted by the next test and sends
  // nothing.
  for (std::size_t size : {0u, 8000u, 8191u}) {
    write_image(image(size));
    EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kShortImage) << size;
    EXPECT_EQ(help(), "Файл меньше 8кБ");
  }
  EXPECT_TRUE(rig_.serial.sent.empty());
}

TEST_F(BootTransferTest, SendsEveryByteAfterTheFirst8192InOrder) {
  struct Case {
    std::size_t size;
    const char* report;
  };
  // The two sizes sit on and just past the skipped part: 8192 - 8192 = 0 bytes and 8200 - 8192 = 8
  // bytes. An image with nothing left to send still counts as sent.
  for (const Case& c : {Case{8192, "Передано 0 байт"}, Case{8200, "Передано 8 байт"}}) {
    rig_.serial.sent.clear();
    const Bytes bytes = image(c.size);
    write_image(bytes);
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, BootOutcome::kSent);
    EXPECT_EQ(rig_.serial.sent, Bytes(bytes.begin() + kBootSkip, bytes.end()));
    EXPECT_EQ(help(), c.report);
  }
}

TEST_F(BootTransferTest, LargeImageGoesByteForByteAndItsReportStaysInTheField) {
  Bytes bytes = image(kBootSkip + (1u << 20) + 3);
  // A hundred bytes of 0xFF in a row, the value a command packet starts with. They lie beyond the
  // skipped 8192, so they go out and must arrive neither doubled nor dropped.
  std::fill(bytes.begin() + 9000, bytes.begin() + 9100, 0xFF);
  write_image(bytes);
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kSent);
  EXPECT_EQ(result.sent, (1u << 20) + 3);
  EXPECT_TRUE(rig_.serial.sent == Bytes(bytes.begin() + kBootSkip, bytes.end()));
  EXPECT_EQ(help(), "Передано 1048579 байт");
  // The field ends at column 77; the box border at 79 stays.
  EXPECT_EQ(screen_text(rig_.screen, kFieldColumn + kFieldWidth, kHelpRow, 3), "");
}

TEST_F(BootTransferTest, TwoTransfersInARowSendTheSameBytes) {
  const Bytes bytes = image(9000);
  write_image(bytes);
  transfer(rig_.fields);
  transfer(rig_.fields);
  // The port's record is not cleared between the transfers, so it must hold the 9000 - 8192 = 808
  // bytes twice over, with nothing between the copies.
  Bytes twice(bytes.begin() + kBootSkip, bytes.end());
  twice.insert(twice.end(), bytes.begin() + kBootSkip, bytes.end());
  EXPECT_EQ(rig_.serial.sent, twice);
  EXPECT_EQ(rig_.screen.bells(), 2);
}

TEST_F(BootTransferTest, EscStopsTheTransferAndReportsTheBytesSent) {
  write_image(image(kBootSkip + 1000));
  // The hook runs before the send with that index. Esc comes with indexes 0 to 299 already sent,
  // number 300 still goes, and that makes 301 bytes.
  rig_.serial.before_send = [&](std::size_t index) {
    if (index == 300) rig_.keyboard.press(kKeyEsc);
  };
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_EQ(rig_.serial.sent.size(), 301u) << "the byte being sent when Esc came goes out";
  EXPECT_EQ(result.sent, 301u);
  EXPECT_EQ(help(), "Передано 301 байт");
}

TEST_F(BootTransferTest, AStopCountsWhatThePortOnlyEstimatesAsOnItsWay) {
  // A pty: no queue to read, and its peer may have read every byte it took.
  write_image(image(kBootSkip + 1000));
  // The port claims 10 bytes are still ahead, but with no line set it has no queue to drop them
  // from. Taking the estimate off would give 291 instead of 301.
  rig_.serial.estimated_ahead = 10;
  rig_.serial.before_send = [&](std::size_t index) {
    if (index == 300) rig_.keyboard.press(kKeyEsc);
  };
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_EQ(result.sent, 301u) << "the flush took nothing back: all that left the program";
  EXPECT_EQ(help(), "Передано 301 байт");
}

TEST_F(BootTransferTest, AFailedSendStopsTheTransferWithTheCableReport) {
  write_image(image(kBootSkip + 1000));
  // The cable report names the port by ncom plus one, so 1 must show as COM2.
  rig_.state.ncom = 1;
  // Sends 0 to 499 succeed and number 500 fails, hence 501 calls in all.
  rig_.serial.fail_sends_from = 500;
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kSendFailed);
  EXPECT_EQ(rig_.serial.send_calls, 501u) << "nothing is tried after the failure";
  EXPECT_EQ(help(), "Не подключен кабель к порту COM2");
  expect_report_shape();
}

// A send that fails with the port lost (an adapter pulled out) leaves the
// count as the driver saw it: unconfirmed. A failure with the port still
// there (a stuck line), or a stop by Esc, leaves it confirmed.
TEST_F(BootTransferTest, TheCountAfterThePortWasLostIsUnconfirmed) {
  struct Case {
    const char* name;
    PortFault fault;
    bool esc;
    BootOutcome outcome;
    bool confirmed;
  };
  const Case cases[] = {
      {"lost", PortFault::kVanished, false, BootOutcome::kSendFailed, false},
      {"stuck", PortFault::kNone, false, BootOutcome::kSendFailed, true},
      {"Esc", PortFault::kNone, true, BootOutcome::kStopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_image(image(kBootSkip + 1000));
    // The fault and the failing send of the case before would otherwise still be in force; the Esc
    // case needs a port whose sends succeed.
    rig_.serial.trouble = {};
    rig_.serial.fail_sends_from.reset();
    // The fake counts sends across all the cases, so the failure is set relative to the count so
    // far. The hook below uses the same base, so the fault is in place when that send fails.
    if (!c.esc) rig_.serial.fail_sends_from = rig_.serial.send_calls + 500;
    const std::size_t first = rig_.serial.send_calls;
    rig_.serial.before_send = [&](std::size_t index) {
      if (index != first + 500) return;
      rig_.serial.trouble.kind = c.fault;
      if (c.esc) rig_.keyboard.press(kKeyEsc);
    };
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.count_confirmed, c.confirmed);
  }
}

// The port may open again for the transfer's first byte (the next command
// after a loss), never after it, and again once the transfer has ended.
TEST_F(BootTransferTest, ThePortMayNotReopenFromTheFirstByteToTheEnd) {
  write_image(image(kBootSkip + 100));
  std::vector<bool> reopen;
  rig_.serial.before_send = [&](std::size_t) { reopen.push_back(rig_.serial.reopen); };
  transfer(rig_.fields);
  ASSERT_EQ(reopen.size(), 100u);
  EXPECT_TRUE(reopen.front());
  // With 100 sends, the first allowed and 99 not, every send after the first is covered.
  EXPECT_EQ(std::count(reopen.begin(), reopen.end(), false), 99);
  EXPECT_TRUE(rig_.serial.reopen) << "after the transfer";
}

// The same transfer on a line: the port takes bytes into a queue of 4 KiB that
// goes out at 872.7 bytes a second, as a UART at 9600 8O1 does.
class BootOnALineTest : public BootTransferTest {
 protected:
  // The base SetUp has to be called by hand, since this one overrides it; without it the test
  // would run in the directory it was started from.
  void SetUp() override {
    BootTransferTest::SetUp();
    rig_.serial.line = FakeSerial::Line{kByteTime, 4096};
  }
  // Bytes the line carries in `d`.
  double bytes_in(Duration d) const { return d / std::chrono::duration<double>(kByteTime); }

  // Set when the fixture is constructed, so it is ready before SetUp uses it. A byte of 8O1 takes
  // 11 bits (start, eight data, parity, stop), so 11 / 9600 s is about 1.146 ms.
  const Duration kByteTime = line_byte_time(line_setting_of(kLineSetting));
};

TEST_F(BootOnALineTest, TakesTheLinesTimeShowsProgressAndReportsOnceTheLastByteIsOut) {
  const Bytes bytes = image(kBootSkip + 57344);
  write_image(bytes);
  struct Seen {
    BootProgress progress;
    std::string help;
  };
  std::vector<Seen> seen;
  const TimePoint start = rig_.clock.now();
  // Told after the fields have shown it.
  struct Watcher : ExchangeView {
    std::function<void(const BootProgress&)> on_progress;
    void boot_progress(const BootProgress& p) override { on_progress(p); }
  } watcher;
  // Reading the help field here pairs each count with the text on the screen at that moment, which
  // works only because the fields are told first.
  watcher.on_progress = [&](const BootProgress& p) { seen.push_back({p, help()}); };
  BothViews views(rig_.fields, watcher);
  const BootResult result = transfer(views);
  const Duration took = rig_.clock.now() - start;

  EXPECT_EQ(result.outcome, BootOutcome::kSent);
  // 57344 bytes of 11 bits at 9600 baud take 65.7 s, on the rig's clock. A report made when the
  // last byte was only queued would still be within the 1 %, so the drain has its own check below.
  EXPECT_NEAR(std::chrono::duration<double>(took).count(), 65.7, 65.7 * 0.01);
  EXPECT_EQ(rig_.serial.on_line(), rig_.serial.sent.size()) << "reported before the drain";
  EXPECT_EQ(result.sent, 57344u);
  // The checksum covers only what is sent, not the skipped 8192 bytes.
  EXPECT_EQ(result.crc, crc32(0, bytes.data() + kBootSkip, 57344));
  EXPECT_TRUE(rig_.serial.sent == Bytes(bytes.begin() + kBootSkip, bytes.end()));
  EXPECT_EQ(help(), "Передано 57344 байт");
  expect_report_shape();

  // A few times a second, from the count on the line.
  ASSERT_GE(seen.size(), static_cast<std::size_t>(std::chrono::seconds(65) / kProgressPeriod));
  // Counts may stay equal from one report to the next but may not go back.
  std::uint64_t before = 0;
  for (const Seen& s : seen) {
    EXPECT_EQ(s.help, progress_text(s.progress.sent, 57344));
    EXPECT_EQ(s.progress.total, 57344u);
    EXPECT_GE(s.progress.sent, before);
    // Two bytes of slack allow for a byte that is partly out when the count is taken. A count of
    // bytes handed to the port would run further ahead than that.
    EXPECT_NEAR(static_cast<double>(s.progress.sent), bytes_in(s.progress.elapsed), 2.0);
    before = s.progress.sent;
  }
  EXPECT_EQ(seen[seen.size() / 2].help.rfind("Передано ", 0), 0u);
  EXPECT_NE(seen[seen.size() / 2].help.find(" из 57344 байт"), std::string::npos);
  // The clock ran meanwhile: 65 s after noon.
  EXPECT_EQ(screen_text(rig_.screen, kClockColumn, kClockRow, 20), "Время: 12:01:05");
}

TEST_F(BootOnALineTest, EscDropsWhatThePortHoldsReportsWhatWentOutAndFreesTheLine) {
  const Bytes bytes = image(kBootSkip + 57344);
  write_image(bytes);
  const TimePoint start = rig_.clock.now();
  // The key is set for a moment on the fake clock, which moves on as the transfer waits for the
  // line.
  rig_.keyboard.press(kKeyEsc, start + std::chrono::seconds(10));
  const BootResult result = transfer(rig_.fields);

  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_EQ(result.sent, rig_.serial.sent.size()) << "the count is what the line carried";
  EXPECT_FALSE(rig_.serial.discarded.empty()) << "the port's queue was dropped";
  // About 8727 bytes fit in the 10 s; the allowed 100 ms of the line is about 87 bytes either way.
  EXPECT_NEAR(static_cast<double>(result.sent), bytes_in(std::chrono::seconds(10)),
              bytes_in(std::chrono::milliseconds(100)));
  EXPECT_TRUE(
      rig_.serial.sent ==
      Bytes(bytes.begin() + kBootSkip, bytes.begin() + kBootSkip + static_cast<long>(result.sent)));
  EXPECT_EQ(help(), sent_text(result.sent));

  // The next packet is the next thing on the line, at once.
  const TimePoint stopped = rig_.clock.now();
  rig_.state.c = 0;
  rig_.state.BUFKEY[0] = '5';
  ASSERT_EQ(drive(rig_.services, pered_str, rig_.state, 1) & kTimeout, 0u);
  // The record still holds the transfer's bytes, so the packet is whatever follows the first
  // result.sent of them. This relies on the count having matched the record above.
  const Bytes packet(rig_.serial.sent.begin() + static_cast<long>(result.sent),
                     rig_.serial.sent.end());
  EXPECT_EQ(packet, (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35}));
  // The packet's first byte starts at the very time of the stop. Had any image bytes stayed in the
  // queue, it would have had to wait for them.
  EXPECT_EQ(rig_.serial.sent_at[result.sent], stopped);
}

TEST_F(BootOnALineTest, AStopCountsWhatLeftTheProgramButWhatTheQueueReallyDropped) {
  // The port's estimate runs 10 bytes ahead of its queue, as the pacer does
  // of a UART's TIOCOUTQ: only the queue's bytes are dropped.
  write_image(image(kBootSkip + 57344));
  rig_.serial.estimated_ahead = 10;
  rig_.keyboard.press(kKeyEsc, rig_.clock.now() + std::chrono::seconds(10));
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_FALSE(rig_.serial.discarded.empty());
  // Taking the estimate of 10 off the count, instead of what was really discarded, would report
  // fewer bytes than the line carried.
  EXPECT_EQ(result.sent, rig_.serial.sent.size()) << "never fewer than the line carried";
  EXPECT_EQ(help(), sent_text(result.sent));
}

TEST_F(BootOnALineTest, AWatchedModemLineThatDropsIsAPortFailure) {
  struct Case {
    const char* name;
    // The three values stand for DSR, CTS and DCD, in that order.
    ModemLines at_start;
    ModemLines after;
    BootOutcome outcome;
    const char* dropped;
  };
  // A line is watched only if it was up at the start, and CTS not even then. So a line that was
  // down from the beginning does not fail the transfer, nor does CTS going down.
  const Case cases[] = {
      {"DSR drops", {true, true, true}, {false, true, true}, BootOutcome::kSendFailed, "DSR"},
      {"DCD drops", {true, true, true}, {true, true, false}, BootOutcome::kSendFailed, "DCD"},
      {"both drop", {true, true, true}, {false, true, false}, BootOutcome::kSendFailed, "DSR DCD"},
      {"CTS is not watched", {true, true, true}, {true, false, true}, BootOutcome::kSent, ""},
      {"DCD was never up", {true, true, false}, {true, true, false}, BootOutcome::kSent, ""},
      {"neither was up", {false, true, false}, {false, false, false}, BootOutcome::kSent, ""},
  };
  const Bytes bytes = image(kBootSkip + 5000);
  write_image(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.serial.sent.clear();
    rig_.serial.modem = c.at_start;
    // Clearing the sent bytes does not restart the line's own count, so the count of this case is
    // taken as a difference.
    const std::size_t out_before = rig_.serial.on_line();  // of the cases before
    std::size_t out_at_drop = 0;
    rig_.serial.before_send = [&](std::size_t index) {
      if (index != 3000) return;
      out_at_drop = rig_.serial.on_line() - out_before;
      rig_.serial.modem = c.after;
    };
    // Starts the send index again at 0, so that the hook's 3000 means the same byte in each case.
    rig_.serial.send_calls = 0;
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.lines_dropped, c.dropped);
    if (c.outcome == BootOutcome::kSent) {
      EXPECT_EQ(result.sent, 5000u);
      continue;
    }
    EXPECT_LE(result.sent, out_at_drop) << "only what was out before the drop counts";
    // The count may lag behind the line, as the last look at it came before the drop, but by no
    // more than twice kSendAhead.
    EXPECT_GE(result.sent + 2 * kSendAhead, out_at_drop);
    EXPECT_LT(rig_.serial.send_calls, 3000u + 2 * kSendAhead) << "the sending stopped at once";
    EXPECT_EQ(help(), "Не подключен кабель к порту COM1");
  }
  // A port that reports no modem lines (a pty) has none to watch.
  rig_.serial.modem.reset();
  // The hook refers to locals of the loop above, which are gone by now, so it must not stay for
  // another transfer.
  rig_.serial.before_send = nullptr;
  EXPECT_EQ(transfer(rig_.fields).outcome, BootOutcome::kSent);
}

// A port that knows its lines only once it is used, and takes in a change
// only when its status is read (a network port, told by its server): the
// lines at the first byte are watched, and a drop told while the last bytes
// drain ends the transfer too.
TEST_F(BootOnALineTest, LinesThatAPortTakesInWithItsStatusAreWatchedToTheLastByte) {
  struct Case {
    const char* name;
    // Send indexes run from 0 to 999, so 999 is the last byte: the drop is told when nothing is
    // left to send and only the wait for the queue can notice it.
    std::size_t drop_before;  // the send before which the drop is told
    const char* dropped;
  };
  const Case cases[] = {
      {"DSR drops mid-way", 600, "DSR"},
      {"DCD drops while the last bytes drain", 999, "DCD"},
  };
  write_image(image(kBootSkip + 1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.serial.sent.clear();
    rig_.serial.send_calls = 0;
    rig_.serial.modem.reset();  // not known before the port is used
    rig_.serial.modem_at_next_status = ModemLines{true, true, true};
    // The names are made into strings because comparing two char pointers would compare addresses.
    // "DSR" gives {false, true, true} and "DCD" gives {true, true, false}.
    const ModemLines after{std::string(c.dropped) != "DSR", true, std::string(c.dropped) != "DCD"};
    rig_.serial.before_send = [&](std::size_t index) {
      if (index == c.drop_before) rig_.serial.modem_at_next_status = after;
    };
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, BootOutcome::kSendFailed);
    EXPECT_EQ(result.lines_dropped, c.dropped);
    EXPECT_LT(result.sent, 1000u) << "not all of it is known to have gone out";
    EXPECT_EQ(help(), "Не подключен кабель к порту COM1");
  }
}

TEST_F(BootOnALineTest, EscWhileTheLastBytesDrainStopsThereToo) {
  write_image(image(kBootSkip + 1000));
  // The last byte is handed over about 37 ms before the line has carried it.
  const TimePoint last_out = rig_.clock.now() + kByteTime * 1000;
  // 10 ms before the end the line still has about 9 bytes to carry (10 / 1.146), so the key falls
  // after the last handover and before the end of the drain.
  rig_.keyboard.press(kKeyEsc, last_out - std::chrono::milliseconds(10));
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(rig_.serial.send_calls, 1000u) << "every byte was handed over before the Esc";
  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_EQ(result.sent, rig_.serial.sent.size());
  EXPECT_LT(result.sent, 1000u);
  EXPECT_FALSE(rig_.serial.discarded.empty());
  EXPECT_EQ(help(), sent_text(result.sent));
}

TEST_F(BootOnALineTest, ALineThatCarriesNothingFailsWithTheCableReport) {
  // Replaces the line from SetUp with one that needs 10 s for a single byte. The transfer has to
  // give up by itself, as carrying all 1000 bytes would take 10000 s.
  rig_.serial.line = FakeSerial::Line{std::chrono::seconds(10), 4096};
  write_image(image(kBootSkip + 1000));
  const BootResult result = transfer(rig_.fields);
  EXPECT_EQ(result.outcome, BootOutcome::kSendFailed);
  EXPECT_EQ(help(), "Не подключен кабель к порту COM1");
  expect_report_shape();
}

TEST_F(BootOnALineTest, ASignalEndsTheTransferWithWhatWentOut) {
  write_image(image(kBootSkip + 57344));
  rig_.serial.before_send = [](std::size_t index) {
    if (index == 5000) throw Terminated{SIGTERM};
  };
  // Declared outside the try block and passed by reference, so it can still be read after the
  // exception. The helper transfer() would lose it, since it returns nothing when boot_transfer
  // throws.
  BootResult result;
  try {
    LinkDriver driver(rig_.services);
    boot_transfer(driver, rig_.state, rig_.fields, result);
    FAIL() << "the signal did not end the transfer";
  } catch (const Terminated& terminated) {
    EXPECT_EQ(terminated.signal, SIGTERM);
  }
  EXPECT_EQ(result.outcome, BootOutcome::kInterrupted);
  EXPECT_EQ(result.sent, rig_.serial.sent.size());
  // 5000 bytes were handed over when the signal came; those still in the port's queue are dropped
  // and not counted, and fewer than 200 may be missing.
  EXPECT_GT(result.sent, 4800u);
  EXPECT_FALSE(rig_.serial.discarded.empty());
}

TEST_F(BootTransferTest, AnImageThatCannotBeReadWholeIsAReadErrorAndNothingGoesOut) {
  write_image(image(kBootSkip + 2000));
  for (const ReadFault fault : {ReadFault::kFailed, ReadFault::kTooLarge, ReadFault::kChanged}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // The help text is the same in all three cases, so the screen is cleared to prove that each
    // transfer wrote it.
    rig_.screen.clear();
    // The file on disk is whole; the failure is injected where the rig reads images. Only kFailed
    // carries a system error, the other two leave it 0.
    rig_.images.failure = ImageProblem{.error = fault == ReadFault::kFailed ? EIO : 0,
                                       .read = fault};
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, BootOutcome::kReadError);
    EXPECT_EQ(result.problem.read, fault);
    EXPECT_EQ(result.sent, 0u);
    EXPECT_TRUE(rig_.serial.sent.empty());
    EXPECT_EQ(help(), "Ошибка чтения boot.bin");
  }
}

// The file is read when the key is pressed: written over or cut while the
// bytes go out, it still goes out whole as it was.
TEST_F(BootTransferTest, TheImageGoesOutAsItWasWhenTheKeyWasPressed) {
  const Bytes old_image = image(kBootSkip + 12000, 1);
  // Same size but another seed, so neither the length nor the count would give away a mix of the
  // two images; only the bytes and the checksum do.
  const Bytes new_image = image(kBootSkip + 12000, 2);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"written over in place, as cp does", [&] { write_image(new_image); }},
      {"cut to half", [] { fs::resize_file("boot.bin", (kBootSkip + 12000) / 2); }},
      {"removed", [] { fs::remove("boot.bin"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_image(old_image);
    rig_.serial.sent.clear();
    rig_.serial.before_send = [&](std::size_t index) {
      if (index == 100) c.change();
    };
    const BootResult result = transfer(rig_.fields);
    EXPECT_EQ(result.outcome, BootOutcome::kSent);
    EXPECT_EQ(result.sent, 12000u);
    EXPECT_TRUE(rig_.serial.sent == Bytes(old_image.begin() + kBootSkip, old_image.end()));
    // The checksum too must be that of the old image, so that the result describes what went out
    // and not what the file holds afterwards.
    EXPECT_EQ(result.crc, crc32(0, old_image.data() + kBootSkip, 12000));
  }
}

}  // namespace
}  // namespace vqr
