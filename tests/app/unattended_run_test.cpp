/*
 * Drives run_unattended against a fake serial line and a fake clock, then checks the exit status
 * and what went to standard output and standard error. The fixture's send hook counts packet bytes
 * and, after the fifth, schedules the next scripted answer on the fake clock. One rig lives
 * through a whole test, so tests that run more than once must renew the script or the port's
 * trouble between runs. The boot tests add a temporary image file and a paced line to the same
 * fixture.
 */
#include "app/unattended_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <regex>

#include "core/crc32.h"
#include "core/line_pacer.h"
#include "core/line_setting.h"
#include "fakes/fakes.h"
#include "platform/signals.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A controller on the fake line: each packet gets the next scripted answer,
// given as (delay after the packet, bytes) pairs.
using Answer = std::vector<std::pair<SteadyClock::duration, Bytes>>;

// The second byte of the later pair is the information byte. 0xEF has bit 4 clear, and as the
// output lists bit 0 first it reads 11110111.
const Answer kNormal = {{20ms, {0xFF, 0x00}}, {300ms, {0xFF, 0xEF}}};
// Takes up one turn of the script without sending a byte, so the answers after it still meet their
// own packets.
const Answer kSilence = {};
const Answer kPacketFault = {{20ms, {0xFF, 0x80}}};
const Answer kStatusOnly = {{20ms, {0xFF, 0x00}}};

PortProblem port_problem(PortFault kind, std::string device) {
  PortProblem problem;
  problem.kind = kind;
  problem.device = std::move(device);
  return problem;
}

class UnattendedRunTest : public ::testing::Test {
 protected:
  // Replaces both the script and the send hook, which also drops a hook a test put there before.
  // The byte count is not reset, so the previous run must have ended on a whole packet.
  void answers(std::deque<Answer> script) {
    script_ = std::move(script);
    rig_.serial.before_send = [this](std::size_t) {
      // The fifth byte of each packet is its last.
      if (++bytes_in_packet_ < 5) return;
      // Reset before the check for an empty script, so that packets beyond its end are still
      // counted in fives.
      bytes_in_packet_ = 0;
      // Past the end of the script the controller is silent.
      if (script_.empty()) return;
      for (const auto& [after, bytes] : script_.front()) {
        // Both delays count from the same packet, not from one another: 20 ms and 300 ms bring the
        // second pair 280 ms after the first.
        rig_.serial.arrive(bytes, rig_.clock.now() + after);
      }
      script_.pop_front();
    };
  }
  // Runs once with both streams in memory and leaves their text in out_ and err_, replacing that
  // of the run before.
  int run(Options options) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    const int status = run_unattended(rig_.services, rig_.state, options, out, err, "9.9.9");
    // The buffer pointers are valid only after a flush or close, so the streams are closed before
    // the texts are copied, and the buffers are freed last.
    std::fclose(out);
    std::fclose(err);
    out_ = out_text;
    err_ = err_text;
    std::free(out_text);
    std::free(err_text);
    return status;
  }
  static Options keys(std::string k) {
    Options options;
    options.unattended = true;
    options.keys = std::move(k);
    return options;
  }

  FakeRig rig_;
  std::deque<Answer> script_;
  // Bytes of the current packet seen so far, 0 to 4 between calls of the hook.
  int bytes_in_packet_ = 0;
  std::string out_;
  std::string err_;
};

TEST_F(UnattendedRunTest, EveryCommandAnsweredIsExitStatusZero) {
  answers({kNormal, kNormal});
  EXPECT_EQ(run(keys("5a")), kRunOk);
  EXPECT_EQ(out_,
            "5: status FF 00; information FF EF; bits 0..7 11110111\n"
            "a: status FF 00; information FF EF; bits 0..7 11110111\n");
  EXPECT_NE(err_.find("2 commands: 2 ok, 0 port or cable"), std::string::npos) << err_;
  // The information reply comes 300 ms after the packet; the status reply is
  // taken at the first timer tick after it came.
  EXPECT_NE(err_.find("information reply ms min/median/max 300.000/300.000/300.000"),
            std::string::npos)
      << err_;
  EXPECT_EQ(rig_.serial.init_byte, kLineSetting);
}

// Each row scripts a good answer for key 9 as well. That the output ends with the line for key 5
// shows the second command was not run. The unused answer does not reach the next row, because
// answers() replaces the script.
TEST_F(UnattendedRunTest, TheFirstFailureStopsTheRunAndNamesItsKind) {
  struct Case {
    Answer answer;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {kSilence, kRunNoStatus, "5: no answer from the controller\n"},
      {kPacketFault, kRunStatusFault, "5: status FF 80; packet fault\n"},
      {kStatusOnly, kRunNoInformation, "5: status FF 00; no information byte\n"},
  };
  for (const Case& c : cases) {
    answers({c.answer, kNormal});
    EXPECT_EQ(run(keys("59")), c.status) << c.line;
    EXPECT_EQ(out_, c.line) << "the run stops at the failure";
  }
}

TEST_F(UnattendedRunTest, ExpectationsAndKeepGoing) {
  answers({kNormal, kSilence, kNormal});
  Options options = keys("519");
  options.keep_going = true;
  // Key 5 gets EF where EE is expected and fails; key 9 gets what it expects. Key 1 has no
  // expectation and fails by silence. That makes one ok, one unexpected and one without status,
  // and the exit status is that of key 5, the earlier failure.
  options.expectations = {{'5', 0xEE}, {'9', 0xEF}};
  EXPECT_EQ(run(options), kRunUnexpectedInformation) << "the first failure's status";
  EXPECT_EQ(out_,
            "5: status FF 00; information FF EF; bits 0..7 11110111; expected EE\n"
            "1: no answer from the controller\n"
            "9: status FF 00; information FF EF; bits 0..7 11110111\n");
  EXPECT_NE(err_.find("3 commands: 1 ok, 0 port or cable, 1 no status reply, 0 status fault, "
                      "0 no information byte, 1 unexpected information byte, 0 boot image"),
            std::string::npos)
      << err_;
}

TEST_F(UnattendedRunTest, JsonGivesOneObjectPerCommandAndASummary) {
  answers({kNormal});
  Options options = keys("5");
  options.json = true;
  options.device = "/dev/ttyUSB7";
  EXPECT_EQ(run(options), kRunOk);
  // The fake clock starts at noon of 2026-12-25 in UTC+03:00; each line has
  // the time it was written, after the line's quiet gap (400 ms) and the
  // replies.
  const std::regex expected(
      "\\{\"key\":\"5\",\"result\":\"ok\",\"status\":\"FF 00\",\"status_ms\":([0-9.]+),"
      "\"information\":\"FF EF\",\"bits\":\\[1,1,1,1,0,1,1,1\\],\"information_ms\":300\\.000,"
      "\"stray_bytes_dropped\":0,\"time\":\"2026-12-25T12:00:00\\.7[0-9]{2}\\+03:00\","
      "\"format_version\":1\\}\n"
      "\\{\"summary\":\\{\"commands\":1,\"ok\":1,\"port_or_cable\":0,\"no_status\":0,"
      "\"status_fault\":0,\"no_information\":0,\"unexpected_information\":0,"
      "\"boot_image\":0,\"nothing_sent\":0,\"status_ms\":\\{\"min\":\\1,\"median\":\\1,\"max\":"
      "\\1\\},"
      "\"information_ms\":\\{\"min\":300\\.000,\"median\":300\\.000,\"max\":300\\.000\\},"
      "\"interrupted\":0,\"skipped\":0,\"ended\":\"complete\","
      "\"device\":\"/dev/ttyUSB7\",\"version\":\"9\\.9\\.9\","
      "\"exit_status\":0\\},\"time\":\"2026-12-25T12:00:00\\.7[0-9]{2}\\+03:00\","
      "\"format_version\":1\\}\n");
  // regex_match must cover the whole output, so an extra line or member fails as well.
  EXPECT_TRUE(std::regex_match(out_, expected)) << out_;
  EXPECT_EQ(err_, "");
}

// Every port failure says why, in the line and in JSON: what the port says is
// wrong, or where it says nothing, that it took no byte in time.
TEST_F(UnattendedRunTest, APortThatCannotSendIsACableFailureWithItsReason) {
  struct Case {
    PortProblem trouble;
    const char* line;
    const char* json;
  };
  const Case cases[] = {
      {{},
       "5: cable not connected to port COM1; the port took no byte in time (send_timed_out)\n",
       "\"reason\":\"send_timed_out\",\"port_problem\":\"the port took no byte in time\""},
      {port_problem(PortFault::kConnectionLost, "rfc2217://bench:2217"),
       "5: cable not connected to port COM1; connection to rfc2217://bench:2217 lost "
       "(connection_lost)\n",
       "\"reason\":\"connection_lost\",\"port_problem\":\"connection to rfc2217://bench:2217 "
       "lost\""},
  };
  for (const Case& c : cases) {
    // Sends fail from the first one on, so no packet gets out and no answers are scripted. The
    // setting holds for both runs of the row, text and JSON.
    rig_.serial.fail_sends_from = 0;
    rig_.serial.trouble = c.trouble;
    EXPECT_EQ(run(keys("5")), kRunPortOrCable);
    EXPECT_EQ(out_, c.line);
    Options options = keys("5");
    options.json = true;
    EXPECT_EQ(run(options), kRunPortOrCable);
    EXPECT_NE(out_.find(std::string("\"result\":\"port_or_cable\",") + c.json), std::string::npos)
        << out_;
  }
}

// Bytes that waited before a packet (one left at the start, a late reply
// after the last one) are dropped and counted in that command's record.
TEST_F(UnattendedRunTest, EachCommandSaysHowManyStrayBytesWereDroppedBeforeItsPacket) {
  // The three extra bytes come 50 ms after the information reply. Key 5 is complete by then, so
  // they wait on the line and are counted for key a.
  const Answer kEchoed = {{20ms, {0xFF, 0x00}}, {300ms, {0xFF, 0xEF}}, {350ms, {0xFF, 0xEF, 0x55}}};
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    // The first round used up the script, so each round needs a new one.
    answers({kEchoed, kNormal});
    rig_.serial.arrive({0x42});
    Options options = keys("5a");
    options.json = json;
    EXPECT_EQ(run(options), kRunOk);
    if (json) {
      // In this regex syntax a dot does not match a line feed, so each .* stays within its own
      // line and the counts 1 and 3 are tied to their keys.
      const std::regex counts(
          "\\{\"key\":\"5\".*\"stray_bytes_dropped\":1,.*\n"
          "\\{\"key\":\"a\".*\"stray_bytes_dropped\":3,.*\n\\{\"summary\".*\n");
      EXPECT_TRUE(std::regex_match(out_, counts)) << out_;
    } else {
      EXPECT_EQ(out_,
                "5: 1 stray byte dropped before the packet; status FF 00; information FF EF; "
                "bits 0..7 11110111\n"
                "a: 3 stray bytes dropped before the packet; status FF 00; information FF EF; "
                "bits 0..7 11110111\n");
    }
  }
}

// A boot image in a file of its own, removed with the fixture.
class UnattendedBootTest : public UnattendedRunTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vqr_run_boot_XXXXXX";
    // mkstemp writes the final name into the array, so path_ is taken from it afterwards.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    path_ = pattern;
    // The first 8192 bytes of an image are not sent, which leaves 2000 to go out.
    const std::string image(8192 + 2000, '\x5A');
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ::close(fd);
    rig_.state.boot_image = path_;
    // Gives the fake line the byte time of the real setting; the seconds and the rate in the boot
    // results come from it.
    rig_.serial.line = FakeSerial::Line{line_byte_time(line_setting_of(kLineSetting)), 4096};
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  // The CRC-32 of the first `count` bytes after the skip, as --run writes it.
  static std::string crc_of_image(std::size_t count) {
    // The image is one repeated byte, so any stretch of this length has the same CRC and the file
    // need not be read.
    const std::vector<unsigned char> bytes(count, 0x5A);
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc32(0, bytes.data(), bytes.size()));
    return text;
  }
  std::string path_;
};

TEST_F(UnattendedBootTest, TheBootLineGivesTheImageBytesSecondsRateAndCrc) {
  Options options = keys("0");
  options.json = true;
  // No answers are scripted: the boot command ends ok without a reply from the controller. At
  // 872.7 bytes a second, 2000 bytes take about 2.292 s, which the pattern takes as 2.29 and one
  // more digit. path_ can stand in the pattern unescaped because mkstemp fills in letters and
  // digits.
  EXPECT_EQ(run(options), kRunOk);
  // 2000 bytes at 872.7 a second on the fake line.
  const std::regex expected(
      "\\{\"key\":\"0\",\"result\":\"ok\",\"image\":\"" + path_ +
      "\",\"sent\":2000,\"seconds\":2\\.29[0-9],\"bytes_per_second\":87[0-9]\\.[0-9]{3},"
      "\"crc32\":\"" +
      crc_of_image(2000) +
      "\",\"stray_bytes_dropped\":0,\"report\":\"Передано 2000 "
      "байт\",\"time\":\"[^\"]+\",\"format_version\":1\\}\n[\\s\\S]*");
  EXPECT_TRUE(std::regex_match(out_, expected)) << out_;
  EXPECT_EQ(err_, "") << "no progress line where standard error is no terminal";
}

// An image that ends at the bytes that are never sent is reported as any
// count on the screen, but the controller got nothing: no "ok" for a rig.
TEST_F(UnattendedBootTest, AnImageOfNothingButTheSkippedBytesSendsNothingAndFails) {
  // Cuts the image to exactly the skipped length, so 0 bytes are left to send.
  ASSERT_EQ(::truncate(path_.c_str(), 8192), 0);
  // An answer for key 5, which is not reached: the summary counts one command and the line has
  // sent nothing.
  answers({kNormal});
  Options options = keys("05");
  options.json = true;
  // The exit status is shared with boot image failures, yet the summary counts this under
  // nothing_sent and leaves boot_image at 0.
  EXPECT_EQ(run(options), kRunBootImage);
  const std::regex expected(
      "\\{\"key\":\"0\",\"result\":\"nothing_sent\",\"image\":\"" + path_ +
      "\",\"sent\":0,\"seconds\":[0-9.]+,\"bytes_per_second\":0\\.000,\"crc32\":\"00000000\","
      "\"stray_bytes_dropped\":0,\"report\":\"Передано 0 байт\",\"time\":\"[^\"]+\","
      "\"format_version\":1\\}\n"
      "\\{\"summary\":\\{\"commands\":1,\"ok\":0,.*\"boot_image\":0,\"nothing_sent\":1,"
      ".*\"exit_status\":7\\}.*\n");
  EXPECT_TRUE(std::regex_match(out_, expected)) << out_;
  EXPECT_TRUE(rig_.serial.sent.empty());

  options.json = false;
  EXPECT_EQ(run(options), kRunBootImage);
  EXPECT_EQ(out_, "0: image " + path_ +
                      "; sent 0 bytes in 0.000 s, 0.000 bytes/s, CRC-32 00000000; nothing to send "
                      "after the image's first 8 KiB, which are not sent\n");
  EXPECT_NE(err_.find(", 0 boot image, 1 nothing sent"), std::string::npos) << err_;
}

// A port lost inside the transfer: the count is the driver's, and the
// records say it is unconfirmed.
TEST_F(UnattendedBootTest, ACountAfterThePortWasLostIsToldUnconfirmed) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    out_.clear();
    // Without this the JSON round would start with the port still lost from the text round.
    rig_.serial.trouble = {};
    // send_calls goes on counting over both rounds, so the failing call is set relative to it. It
    // falls about halfway through the 2000 bytes.
    rig_.serial.fail_sends_from = rig_.serial.send_calls + 1000;
    const std::size_t loss = rig_.serial.send_calls + 1000;
    // Reports the device as gone at the same call from which sends fail, so the failure has a lost
    // port as its reason and not a timeout.
    rig_.serial.before_send = [&](std::size_t index) {
      if (index == loss) rig_.serial.trouble = {PortFault::kVanished, "/dev/ttyUSB0", EIO, ""};
    };
    Options options = keys("0");
    options.json = json;
    EXPECT_EQ(run(options), kRunPortOrCable);
    const std::string told = json ? "\"count_confirmed\":false"
                                  : "; the count is unconfirmed: the port was lost;";
    EXPECT_NE(out_.find(told), std::string::npos) << out_;
  }
}

TEST_F(UnattendedBootTest, ASignalInTheTransferStillGivesItsLine) {
  rig_.serial.before_send = [](std::size_t index) {
    // Throwing from the hook stands in for a signal that arrives during the transfer; no real
    // signal is raised.
    if (index == 1000) throw Terminated{SIGINT};
  };
  // SIGINT is 2, so the status is 130. Key 5 gets no line, since the pattern has to match all of
  // the output.
  EXPECT_EQ(run(keys("05")), 128 + SIGINT);
  const std::regex line("0: image " + path_ +
                        "; sent 9[0-9]{2} bytes in [0-9.]+ s, [0-9.]+ bytes/s, CRC-32 "
                        "[0-9A-F]{8}; interrupted\n");
  EXPECT_TRUE(std::regex_match(out_, line)) << out_;
  EXPECT_NE(err_.find("interrupted by signal 2"), std::string::npos) << err_;
}

// Results that cannot be written (standard output on a full disk) are no
// success, whatever the controller answered.
TEST_F(UnattendedRunTest, OutputThatCannotBeWrittenIsExitStatusEight) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    answers({kNormal});
    Options options = keys("5");
    options.json = json;
    // Opening /dev/full succeeds and writing to it fails with ENOSPC. A short line can wait in the
    // stream's buffer, so the error has to come out by a flush before run_unattended returns.
    // run() always captures to memory, hence the call made by hand here.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    char* err_text = nullptr;
    std::size_t err_size = 0;
    std::FILE* err = open_memstream(&err_text, &err_size);
    EXPECT_EQ(run_unattended(rig_.services, rig_.state, options, full, err, "9.9.9"),
              kRunOutputNotWritten);
    std::fclose(full);
    std::fclose(err);
    const std::string told = err_text;
    std::free(err_text);
    EXPECT_NE(told.find("test_vqr: standard output could not be written: No space left on device"),
              std::string::npos)
        << told;
  }
}

// The device going during a reply wait is no silence of the controller.
TEST_F(UnattendedRunTest, ALineLostDuringAReplyWaitIsACableFailure) {
  struct Case {
    Answer answer;
    const char* line;
  };
  const Case cases[] = {
      {kSilence,
       "5: cable not connected to port COM1; device vanished: /dev/ttyUSB0: hung up "
       "(hung_up)\n"},
      {kStatusOnly,
       "5: status FF 00; cable not connected to port COM1; device vanished: "
       "/dev/ttyUSB0: hung up (hung_up)\n"},
  };
  for (const Case& c : cases) {
    // Also puts the plain hook back, so the wrapper made below does not wrap the one from the row
    // before.
    answers({c.answer});
    rig_.serial.trouble = {};
    // The device goes right after the packet is out.
    auto send = rig_.serial.before_send;
    // A packet is five sends, so its last byte is four calls after the next one.
    const std::size_t last_byte = rig_.serial.send_calls + 4;
    // Calls the scripted hook first, so the answer is scheduled before the port is marked as lost.
    // In the second row the status reply is therefore still received and printed ahead of the
    // cable failure.
    rig_.serial.before_send = [this, send, last_byte](std::size_t index) {
      send(index);
      if (index == last_byte)
        rig_.serial.trouble = port_problem(PortFault::kVanished, "/dev/ttyUSB0");
    };
    EXPECT_EQ(run(keys("5")), kRunPortOrCable) << c.line;
    EXPECT_EQ(out_, c.line);
  }
}

}  // namespace
}  // namespace vqr
