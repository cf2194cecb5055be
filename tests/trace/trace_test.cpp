/*
 * Runs a Trace against a FakeClock and compares the text it writes to a temporary file with exact
 * expected lines. Time moves only when a test advances the clock, so the timestamps are
 * reproducible. The fixture supplies the path and clock, and the last test checks creation failure
 * without it.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so this must be a writable array; path_ is copied from it
    // only afterwards.
    char pattern[] = "/tmp/vqr_trace_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The file as it stands now: every line is written when it happens.
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What follows the header line.
  std::string body() const {
    // With no newline, find gives npos and adding 1 wraps to 0, so the whole text is returned.
    const std::string text = contents();
    return text.substr(text.find('\n') + 1);
  }
  FakeClock clock_;
  std::string path_;
};

const TraceHeader kHeader{.time = "2026-12-25T21:30:05.123+03:00",
                          .port = "COM1",
                          .device = "/dev/ttyUSB0",
                          .version = "1.0.0",
                          .line = "EB 9600 8O1",
                          .unit = {}};

TEST_F(TraceTest, GroupsBytesPerExchangeWithTimesAndGaps) {
  std::string error;
  auto trace = Trace::create(path_, clock_, kHeader, error);
  ASSERT_TRUE(trace) << error;
  clock_.advance(1500us);
  trace->note("key 5");
  for (int b : {0xFF, 0x01, 0x00, 0x35, 0x35}) trace->sent(static_cast<unsigned char>(b));
  trace->group("packet");
  clock_.advance(20ms);
  trace->received(0xFF);
  clock_.advance(50ms);
  trace->received(0x00);
  trace->group("status reply");
  clock_.advance(6s);
  trace->group("information reply");
  // A group is stamped with its first byte's time: 1.5 + 20 = 21.500 ms, not the 71.500 at which
  // it closes. An empty group takes the time of the group call: 71.5 + 6000 = 6071.500.
  EXPECT_EQ(body(),
            "         1.500   key 5\n"
            "         1.500 > FF 01 00 35 35   packet\n"
            "        21.500 < FF [+50 ms] 00   status reply\n"
            "      6071.500   (nothing)   information reply\n");
}

TEST_F(TraceTest, ABootTransferIsOneLineWithItsCountAndCrc) {
  std::string error;
  auto trace = Trace::create(path_, clock_, kHeader, error);
  ASSERT_TRUE(trace) << error;
  trace->begin_boot("/bench/boot.bin");
  // The bytes the port takes are not listed: the line gives what went out.
  for (char ch : std::string("123456789")) trace->sent(static_cast<unsigned char>(ch));
  clock_.advance(10ms);
  // The count 7 deliberately differs from the nine bytes sent, proving the line uses these
  // arguments. Its time stays 0.000 despite the 10 ms advance.
  trace->end_boot(7, 0x12345678u);
  EXPECT_EQ(body(),
            "         0.000   boot transfer of /bench/boot.bin\n"
            "         0.000 > 7 bytes, CRC-32 12345678   boot transfer\n");
}

TEST(TraceCreate, AFileThatCannotBeMadeIsAnError) {
  FakeClock clock;
  std::string error;
  EXPECT_FALSE(Trace::create("/nonexistent/dir/trace.txt", clock, kHeader, error));
  EXPECT_NE(error.find("/nonexistent/dir/trace.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace vqr
