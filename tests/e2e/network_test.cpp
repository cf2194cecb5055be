// End-to-end tests of a controller on another machine: the simulated
// controller on a pty behind a real ser2net on 127.0.0.1, reached with
// --device rfc2217://127.0.0.1:PORT (Telnet with the COM port option) and
// socket://127.0.0.1:PORT (the bytes as they are). ser2net greets every client
// with a banner, which must never be taken for a reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Bytes;
using sim::Step;

constexpr std::size_t kSkipped = 8192;
constexpr std::size_t kBootBytes = 24 * 1024;
// 24 KiB take 28 s at the line's 872.7 bytes a second.
constexpr Duration kBootSafety = std::chrono::seconds(60);
constexpr std::string_view kLeaveScreens = "\x1b[?1049l";
// No FF or 00 in it, but more bytes than the status reply's ten cycles take.
const std::string kBanner = "bench7 ser2net: VQR controller\\r\\n";

struct Kind {
  const char* name;
  bool telnet;
};

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  return info.param.name;
}

class NetworkTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Options for a station whose program reaches its line through ser2net,
  // started before the program.
  StationOptions served(StationOptions options = {}) {
    options.serve = [this](SimLine& line) {
      server_.emplace(line, Ser2net::Config{GetParam().telnet, kBanner});
      if (!server_->start()) ADD_FAILURE() << server_->error();
      return server_->url();
    };
    return options;
  }
  Ser2net& server() { return *server_; }

 private:
  std::optional<Ser2net> server_;
};

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkTest,
                         ::testing::Values(Kind{"rfc2217", true}, Kind{"socket", false}),
                         kind_name);

TEST_P(NetworkTest, CommandsAndABootTransferGoThroughAsOnALocalPort) {
  TempDir dir;
  const std::string image = random_bytes(kSkipped + kBootBytes, 7);
  const std::string sent = image.substr(kSkipped);
  dir.write("boot.bin", image);
  const std::string trace_path = dir.path() + "/line.trace";
  StationOptions options;
  options.args = {"--trace", trace_path};
  options.cwd = dir.path();
  Station station(served(options));
  ASSERT_TRUE(station.reach_main()) << station.term().dump();

  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Передана команда:a", "FF 00", "FF 01", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();
  // The packets reach the controller as they are: the Telnet escape of FF is
  // undone by the server, and no negotiation byte reaches the line.
  EXPECT_EQ(station.controller().received(),
            (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35, 0xFF, 0x01, 0x00, 0x61, 0x61}));

  station.key("0");
  ASSERT_TRUE(station.wait_fields(
      {"0", "Передано " + std::to_string(kBootBytes) + " байт", "", "", "XXXXXXXX"}, kBootSafety))
      << station.fields() << "\n"
      << station.term().dump();
  ASSERT_TRUE(station.wait_for([&] {
    return station.controller().boot_stream().size() >= sent.size();
  })) << station.controller().boot_stream().size();
  const Bytes& stream = station.controller().boot_stream();
  ASSERT_EQ(stream.size(), sent.size());
  EXPECT_TRUE(std::string(stream.begin(), stream.end()) == sent) << "the stream differs";

  // Esc while the information reply is awaited ends the program at once.
  station.controller().script(Step::status_only());
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "", "XXXXXXXX"}))
      << station.fields() << "\n"
      << station.term().dump();
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);

  const std::string trace = dir.read("line.trace");
  const std::string answer = "port line setting answered by " + server().url() + ": ";
  if (GetParam().telnet) {
    EXPECT_NE(trace.find(answer + "9600 8O1, no flow control\n"), std::string::npos) << trace;
  } else {
    EXPECT_NE(trace.find(answer + "not sent: socket:// carries the data alone\n"),
              std::string::npos)
        << trace;
  }
}

TEST_P(NetworkTest, AStoppedServerGivesTheCableReportAndTheNextCommandConnectsAgain) {
  TempDir dir;
  StationOptions options;
  options.args = {"--trace", dir.path() + "/line.trace"};
  Station station(served(options));
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();

  server().stop();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Не подключен кабель к порту COM1", "", "", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  EXPECT_TRUE(station.term().running());
  // The screen's port line names the server and the trouble.
  const std::string address = server().url().substr(server().url().find("://") + 3);
  EXPECT_TRUE(station.term().shows(address + ": соединение отклонено")) << station.term().dump();

  // Back again: the next command connects, and the banner that greets the
  // new connection while the packet goes out is not taken for its reply.
  ASSERT_TRUE(server().start()) << server().error();
  station.key("a");
  ASSERT_TRUE(station.wait_fields({"a", "Передана команда:a", "FF 00", "FF 01", "10000000"}))
      << station.fields() << "\n"
      << station.term().dump();
  ASSERT_EQ(station.controller().packets().size(), 2u);
  EXPECT_EQ(station.controller().packets()[1].bytes, (Bytes{0xFF, 0x01, 0x00, 0x61, 0x61}));

  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
  // Why, on standard error once the screens are given back.
  const std::string& output = station.term().output();
  const std::string after = output.substr(output.rfind(kLeaveScreens));
  EXPECT_NE(after.find("COM1: connection to " + server().url() + " lost\r\n"), std::string::npos)
      << after;
  const std::size_t refused = after.find("COM1: connection refused by " + server().url() + "\r\n");
  EXPECT_NE(refused, std::string::npos) << after << dir.read("line.trace");
  // The last command went through: the last state is told after the losses.
  EXPECT_NE(after.find("COM1: " + server().url() + " works again\r\n", refused), std::string::npos)
      << after;
}

// The server stops while the program waits at the main screen: the port line
// says so with no key pressed.
TEST_P(NetworkTest, AServerThatStopsAtTheMainScreenShowsWithoutAKey) {
  Station station(served());
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  // ser2net tells the modem lines of a pty as nothing up and nothing changed:
  // a device whose lines it cannot read, not lines that are down.
  ASSERT_EQ(station.port_line(), "");

  server().stop();
  const std::string address = server().url().substr(server().url().find("://") + 3);
  ASSERT_TRUE(station.wait_for([&] {
    return station.port_line() == address + ": соединение потеряно";
  })) << station.term().dump();
  EXPECT_EQ(station.fields(), (Fields{"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}));
  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
}

TEST_P(NetworkTest, UnattendedRunThroughTheServer) {
  SimLine line;
  Ser2net server(line, {GetParam().telnet, kBanner});
  ASSERT_TRUE(server.start()) << server.error();
  CommandOptions options;
  options.args = {"--run", "5a", "--device", server.url()};
  Command run(options);
  Session session({&run, &line});
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  EXPECT_EQ(run.out(),
            "5: status FF 00; information FF EF; bits 0..7 11110111\n"
            "a: status FF 00; information FF 01; bits 0..7 10000000\n");
}

// Two runs on one bench: while another client holds the port, ser2net tells
// the run's connection "Port already in use" and closes it. The run sends
// nothing, quotes the server, and ends as a busy bench does.
TEST_P(NetworkTest, APortThatTheServerHoldsForAnotherClientIsABusyBench) {
  SimLine line;
  Ser2net server(line, {GetParam().telnet, kBanner});
  ASSERT_TRUE(server.start()) << server.error();
  const std::string url = server.url();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Once the holder is greeted, ser2net has given it the port.
  std::string greeted;
  const TimePoint give_up = SteadyClock::now() + kSafetyTimeout;
  while (greeted.find("bench7") == std::string::npos && SteadyClock::now() < give_up) {
    pollfd ready{holder.get(), POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    char buffer[256];
    const ssize_t n = ::recv(holder.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    greeted.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(greeted.find("bench7"), std::string::npos) << greeted;

  TempDir dir;
  CommandOptions options;
  options.args = {"--run", "5a", "--keep-going", "--json", "--device", url,
                  "--junit", dir.path() + "/run.xml"};
  Command run(options);
  ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 9) << run.out() << run.err();
  const std::string said = "busy: the server of " + url + " says \\\"Port already in use\\\"";
  EXPECT_NE(run.out().find("{\"key\":\"5\",\"result\":\"port_or_cable\""), std::string::npos)
      << run.out();
  EXPECT_NE(run.out().find("\"reason\":\"in_use\",\"port_problem\":\"" + said + "\""),
            std::string::npos)
      << run.out();
  EXPECT_NE(run.out().find("\"exit_status\":9"), std::string::npos) << run.out();
  EXPECT_NE(dir.read("run.xml").find("in_use"), std::string::npos) << dir.read("run.xml");
  EXPECT_TRUE(line.controller().received().empty()) << "a packet reached the held port";
}

// ser2net stopped for a while (SIGSTOP, then SIGCONT) in the middle of a
// run. Over rfc2217:// the program asks it, and the commands it held fail as
// the port's, never as a silent controller's; once it goes on, the replies it
// held come late and are dropped, so no command takes an earlier one's
// (5 and a answer differently). Over socket:// nothing can ask: the "no
// answer" says that the server's part cannot be told apart.
TEST_P(NetworkTest, AServerThatStopsForAWhileIsTheServersFailureNotTheControllers) {
  SimLine line;
  Ser2net server(line, {GetParam().telnet, kBanner});
  ASSERT_TRUE(server.start()) << server.error();
  TempDir dir;
  CommandOptions options;
  options.args = {"--run",    "5a5a5a5a5a", "--keep-going", "--json",  "--expect",
                  "5=EF",     "--expect",   "a=01",         "--junit", dir.path() + "/run.xml",
                  "--device", server.url()};
  Command run(options);
  Session session({&run, &line});
  auto lines = [&] { return std::count(run.out().begin(), run.out().end(), '\n'); };
  ASSERT_TRUE(session.wait_for([&] { return lines() >= 1; })) << run.out() << run.err();
  server.pause();
  ASSERT_TRUE(session.wait_for([&] { return lines() >= 3; }, std::chrono::seconds(60)))
      << run.out() << run.err();
  server.resume();
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); }, std::chrono::seconds(120)))
      << run.out() << run.err();

  std::vector<std::string> results;
  for (std::size_t at = 0, end; (end = run.out().find('\n', at)) != std::string::npos;
       at = end + 1) {
    results.push_back(run.out().substr(at, end - at));
  }
  ASSERT_EQ(results.size(), 11u) << run.out();
  EXPECT_NE(results[0].find("\"result\":\"ok\""), std::string::npos) << results[0];
  if (GetParam().telnet) {
    EXPECT_EQ(run.exit_status(), 2) << run.out();
    EXPECT_NE(results[1].find("\"reason\":\"server_not_answering\""), std::string::npos)
        << results[1];
    for (std::size_t i = 1; i < 10; ++i) {
      const bool ok = results[i].find("\"result\":\"ok\"") != std::string::npos;
      const bool server_failed =
          results[i].find("\"reason\":\"server_not_answering\"") != std::string::npos;
      EXPECT_TRUE(ok || server_failed) << i << ": " << results[i];
    }
    EXPECT_NE(results[9].find("\"result\":\"ok\""), std::string::npos)
        << "the run goes on once the server does:\n"
        << run.out();
  } else {
    EXPECT_EQ(run.exit_status(), 3) << run.out();
    EXPECT_NE(results[1].find("\"result\":\"no_status\""), std::string::npos) << results[1];
    const std::string report = dir.read("run.xml");
    EXPECT_NE(report.find("message=\"no answer from the controller; the port server's part "
                          "cannot be told apart (socket:// cannot ask it)\""),
              std::string::npos)
        << report;
  }
}

TEST(NetworkPortTest, APortNobodyServesGivesTheCableReportAndTheReason) {
  // A port that was free a moment ago: nothing listens on it.
  SimLine line;
  std::string url;
  {
    Ser2net unused(line, {});
    url = unused.url();
  }
  CommandOptions options;
  options.args = {"--run", "5", "--device", url};
  Command run(options);
  ASSERT_TRUE(run.error().empty()) << run.error();
  ASSERT_TRUE(Session({&run}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 2);
  EXPECT_EQ(run.out(),
            "5: cable not connected to port COM1; connection refused by " + url + " (refused)\n");
  EXPECT_NE(run.err().find("COM1: connection refused by " + url + "\n"), std::string::npos)
      << run.err();
}

}  // namespace
}  // namespace vqr::e2e
