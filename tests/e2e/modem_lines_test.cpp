// End-to-end tests of the modem lines that an rfc2217:// port server tells
// (NOTIFY-MODEMSTATE), with a server of the test's own on the loopback
// (support::HostileServer in Telnet mode) that tells what the test says: the
// main screen's port line shows them as they change, with no key pressed, and
// a boot transfer whose DSR drops ends as a port failure, as on a UART.
// ser2net itself on a pty tells nothing up and nothing changed, which the port
// line must not show as lines down: see network_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace vqr::e2e {
namespace {

using support::HostileScript;

// What a server tells of its lines, bit 7 DCD, bit 5 DSR, bit 4 CTS, the low
// bits the ones that changed.
constexpr unsigned char kAllUp = 0xB0;
constexpr unsigned char kDcdDropped = 0x38;  // DSR and CTS up, DCD changed
constexpr unsigned char kAllDropped = 0x0B;
constexpr unsigned char kDsrDropped = 0x92;  // DCD and CTS up, DSR changed

constexpr std::size_t kSkipped = 8192;
constexpr std::size_t kImageBytes = 11808;  // after the skipped part: 13.5 s on the line
constexpr std::size_t kDropAfter = 3000;
constexpr Duration kTransferSafety = std::chrono::seconds(40);

TEST(ModemLinesTest, ThePortLineShowsTheLinesTheServerTellsAsTheyChange) {
  HostilePeer server(HostileScript{.telnet = true, .modem_state = kAllUp});
  ASSERT_TRUE(server.error().empty()) << server.error();
  StationOptions options;
  options.device = server.url();
  options.pumped = {&server};
  Station station(options);
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  ASSERT_TRUE(station.wait_for([&] { return station.port_line() == "DSR CTS DCD"; }))
      << station.term().dump();
  const Fields before = station.fields();

  // Told while the program waits for a key: shown with none pressed.
  server.notify_modem_state(kDcdDropped);
  ASSERT_TRUE(station.wait_for([&] { return station.port_line() == "DSR CTS -DCD"; }))
      << station.term().dump();
  server.notify_modem_state(kAllDropped);
  ASSERT_TRUE(station.wait_for([&] { return station.port_line() == "-DSR -CTS -DCD"; }))
      << station.term().dump();
  EXPECT_EQ(station.fields(), before) << "only the port line changes";
  EXPECT_EQ(station.term().fg(place::kPortLineRow, place::kPortLineColumn), colour::kBlack);
  EXPECT_EQ(station.term().bg(place::kPortLineRow, place::kPortLineColumn), colour::kLightGrey);

  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
}

// DSR up as the transfer begins and told down part way: the transfer ends
// with the cable report at once, the trace and the JSON line naming the line.
TEST(ModemLinesTest, ABootTransferWhoseDsrTheServerTellsDroppedEndsAsAPortFailure) {
  TempDir dir;
  dir.write("boot.bin", random_bytes(kSkipped + kImageBytes, 21));
  HostilePeer server(HostileScript{.telnet = true, .modem_state = kAllUp});
  ASSERT_TRUE(server.error().empty()) << server.error();
  CommandOptions options;
  const std::string trace = dir.path() + "/line.trace";
  options.args = {"--run", "0", "--json", "--trace", trace, "--device", server.url()};
  options.cwd = dir.path();
  Command run(options);
  Session session({&run, &server});
  ASSERT_TRUE(session.wait_for([&] {
    return run.finished() || (server.connections() > 0 && server.received(0).size() >= kDropAfter);
  })) << run.err();
  ASSERT_FALSE(run.finished()) << run.out() << run.err();
  server.notify_modem_state(kDsrDropped);
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); }, kTransferSafety)) << run.err();

  EXPECT_EQ(run.exit_status(), 2) << run.out() << run.err();
  EXPECT_NE(run.out().find("\"result\":\"port_or_cable\""), std::string::npos) << run.out();
  EXPECT_NE(run.out().find("\"lines_dropped\":\"DSR\""), std::string::npos) << run.out();
  // The port itself says nothing is wrong: the drop is the reason.
  EXPECT_NE(run.out().find("\"reason\":\"lines_dropped\",\"port_problem\":\"modem lines dropped "
                           "during the transfer: DSR\""),
            std::string::npos)
      << run.out();
  EXPECT_LT(server.received(0).size(), kImageBytes) << "the sending went on after the drop";
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_NE(dir.read("line.trace").find("boot transfer ended: DSR dropped\n"), std::string::npos)
      << dir.read("line.trace");
}

}  // namespace
}  // namespace vqr::e2e
