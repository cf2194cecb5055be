/*
 * Runs run_unattended() over a fake serial line and clock and checks the exit status, the text on
 * both output streams and the counts in the summary. answers() hooks the fake line so that the
 * last byte of a packet schedules the next scripted reply; run() then sends the keys and captures
 * what was printed. answers() has to come before run(), since a reply is queued only while its
 * packet is being sent.
 */
#include "unattended_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <regex>

#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A controller on the fake line: each packet gets the next scripted answer,
// given as (delay after the packet, bytes) pairs.
using Answer = std::vector<std::pair<SteadyClock::duration, Bytes>>;

// 0xEF has only bit 4 clear, so listed from bit 0 up it prints as 11110111.
const Answer kNormal = {{20ms, {0xFF, 0x00}}, {300ms, {0xFF, 0xEF}}};
const Answer kSilence = {};
const Answer kPacketFault = {{20ms, {0xFF, 0x80}}};
const Answer kStatusOnly = {{20ms, {0xFF, 0x00}}};

class UnattendedRunTest : public ::testing::Test {
 protected:
  void answers(std::deque<Answer> script) {
    script_ = std::move(script);
    rig_.serial.before_send = [this](std::size_t) {
      // The fifth byte of each packet is its last.
      if (++bytes_in_packet_ < 5) return;
      bytes_in_packet_ = 0;
      if (script_.empty()) return;
      for (const auto& [after, bytes] : script_.front()) {
        // Times count from the packet's last byte, not from the previous reply: in kNormal the
        // information comes 280 ms after the status.
        rig_.serial.arrive(bytes, rig_.clock.now() + after);
      }
      // An empty answer is used up too, so kSilence costs one packet its reply and the next packet
      // gets the next answer.
      script_.pop_front();
    };
  }
  int run(Options options) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    const int status = run_unattended(rig_.vqr, options, out, err);
    // open_memstream() settles the buffer pointer and size only on a flush or close, so the
    // streams are closed before the text is copied; the buffers are then the caller's to free.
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
  EXPECT_NE(err_.find("2 commands: 2 ok, 0 port_or_cable"), std::string::npos) << err_;
  // The information reply comes 300 ms after the packet; the status reply is
  // taken at the first timer tick after it came.
  EXPECT_NE(err_.find("information reply ms min/median/max 300.000/300.000/300.000"),
            std::string::npos)
      << err_;
  EXPECT_EQ(rig_.serial.init_byte, kLineSetting);
}

TEST_F(UnattendedRunTest, TheFirstFailureStopsTheRunAndNamesItsKind) {
  struct Case {
    Answer answer;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {kSilence, kRunNoStatus, "5: Нет ответа от контроллера ! Повторите запрос или выходите.\n"},
      {kPacketFault, kRunStatusFault, "5: status FF 80; Брак посылки!\n"},
      {kStatusOnly, kRunNoInformation,
       "5: status FF 00; Нет инф. байта в течении 3 сек ! Повторите запрос или выходите.\n"},
  };
  for (const Case& c : cases) {
    // The spare kNormal would answer key 9, so a run that wrongly went on would show up as a
    // second output line.
    answers({c.answer, kNormal});
    EXPECT_EQ(run(keys("59")), c.status) << c.line;
    EXPECT_EQ(out_, c.line) << "the run stops at the failure";
  }
}

TEST_F(UnattendedRunTest, ExpectationsAndKeepGoing) {
  answers({kNormal, kSilence, kNormal});
  Options options = keys("519");
  options.keep_going = true;
  // Key 5 gets EF instead of EE and fails, 1 meets silence and 9 matches; the exit status is that
  // of key 5 because it failed first.
  options.expectations = {{'5', 0xEE}, {'9', 0xEF}};
  EXPECT_EQ(run(options), kRunUnexpectedInformation) << "the first failure's status";
  EXPECT_EQ(out_,
            "5: status FF 00; information FF EF; bits 0..7 11110111; expected EE\n"
            "1: Нет ответа от контроллера ! Повторите запрос или выходите.\n"
            "9: status FF 00; information FF EF; bits 0..7 11110111\n");
  EXPECT_NE(err_.find("3 commands: 1 ok, 0 port_or_cable, 1 no_status, 0 status_fault, "
                      "0 no_information, 1 unexpected_information, 0 boot_image"),
            std::string::npos)
      << err_;
}

TEST_F(UnattendedRunTest, JsonGivesOneObjectPerCommandAndASummary) {
  answers({kNormal});
  Options options = keys("5");
  options.json = true;
  EXPECT_EQ(run(options), kRunOk);
  // The status time depends on the timer tick, so it is captured once and \1 requires min, median
  // and max to repeat it, as they must with a single command.
  const std::regex expected(
      "\\{\"key\":\"5\",\"result\":\"ok\",\"status\":\"FF 00\",\"status_ms\":([0-9.]+),"
      "\"information\":\"FF EF\",\"bits\":\"11110111\",\"information_ms\":300\\.000\\}\n"
      "\\{\"summary\":\\{\"commands\":1,\"ok\":1,\"port_or_cable\":0,\"no_status\":0,"
      "\"status_fault\":0,\"no_information\":0,\"unexpected_information\":0,"
      "\"boot_image\":0,\"status_ms\":\\{\"min\":\\1,\"median\":\\1,\"max\":\\1\\},"
      "\"information_ms\":\\{\"min\":300\\.000,\"median\":300\\.000,\"max\":300\\.000\\},"
      "\"exit_status\":0\\}\\}\n");
  EXPECT_TRUE(std::regex_match(out_, expected)) << out_;
  EXPECT_EQ(err_, "");
}

TEST_F(UnattendedRunTest, APortThatCannotSendIsACableFailure) {
  rig_.serial.fail_sends_from = 0;
  EXPECT_EQ(run(keys("5")), kRunPortOrCable);
  EXPECT_EQ(out_, "5: Не подключен кабель к порту COM1\n");
}

}  // namespace
}  // namespace vqr
