#include "platform/network_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/port_messages.h"
#include "fakes/fakes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sim/pty_runner.h"

namespace vqr {

// How a failing expectation shows a port's problem.
void PrintTo(const PortProblem& problem, std::ostream* out) {
  *out << "{" << port_problem_text(problem, Wording::kRecord) << "}";
}

namespace {

using ::testing::Contains;

// Waits for no longer than this for the other end of a loopback socket.
constexpr int kSafetyMs = 5000;

// A string literal with every byte in it, NULs too.
template <std::size_t N>
std::string_view raw(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kSafetyMs) == 1;
}

// A port server on 127.0.0.1 whose every byte the test writes and reads.
class Server {
 public:
  explicit Server(int backlog = 4) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(listener_.get(), backlog) == 0 &&
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  bool accept() {
    if (!wait_for(listener_.get(), POLLIN)) return false;
    client_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(client_);
  }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(client_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next `count` bytes from the port.
  std::string read(std::size_t count) {
    std::string bytes;
    char buffer[256];
    while (bytes.size() < count && wait_for(client_.get(), POLLIN)) {
      const ssize_t n =
          ::read(client_.get(), buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // Writes what the socket takes of `bytes` now.
  void write_some(std::string_view bytes) {
    static_cast<void>(::send(client_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT));
  }
  void hang_up() { client_.reset(); }
  int client() const { return client_.get(); }
  void stop_listening() { listener_.reset(); }
  int listener() const { return listener_.get(); }

 private:
  UniqueFd listener_;
  UniqueFd client_;
  int port_ = 0;
};

NetworkPort make_port(const std::string& url, Clock& clock) {
  std::string error;
  const std::optional<NetworkAddress> address = parse_network_device(url, error);
  EXPECT_TRUE(address) << error;
  return NetworkPort(address.value_or(NetworkAddress{}), url, clock);
}

// Lets what the other end sent arrive before the port looks.
unsigned status_when_readable(NetworkPort& port) {
  EXPECT_TRUE(wait_for(port.fd(), POLLIN));
  return port.bioscom(kComStatus, 0);
}

TEST(NetworkPortTest, Rfc2217SetsTheLineChecksTheAnswerAndEscapesFFBothWays) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("rfc2217");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen) << port_problem_text(port.problem(), Wording::kRecord);
  ASSERT_TRUE(server.accept());
  // Connected while the help screens wait; the line setting comes later.
  // Nothing goes before kBannerWait, in which a server may turn the client
  // away; then the offers and the setting.
  port.bioscom(kComStatus, 0);
  clock.advance(kBannerWait - std::chrono::milliseconds(1));
  port.bioscom(kComStatus, 0);
  pollfd sent{server.client(), POLLIN, 0};
  EXPECT_EQ(::poll(&sent, 1, 50), 0) << "a byte went before kBannerWait";
  clock.advance(std::chrono::seconds(5));
  unsigned word = port.bioscom(kComInit, kLineSetting);
  EXPECT_EQ(as_hex(server.read(9)), "FF FB 2C FF FB 00 FF FD 00");
  EXPECT_EQ(word & (kDataReady | kTransmitterEmpty), 0u) << "the answer is awaited";
  EXPECT_EQ(port.poll_events({.line_out = true}), POLLIN);

  // ser2net's greeting, its banner, and answers that say the parity was not
  // taken.
  server.write(
      raw("\xFF\xFD\x2C\xFF\xFB\x03\xFF\xFB\x01"
          "bench7\r\n"
          "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
          "\xFF\xFA\x2C\x67\x01\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0\xFF\xFA\x2C\x69\x01\xFF\xF0"));
  word = status_when_readable(port);
  EXPECT_EQ(word & (kDataReady | kTransmitterEmpty), kTransmitterEmpty)
      << "answered, and the banner was dropped";
  EXPECT_TRUE(port.problem().ok());
  EXPECT_EQ(as_hex(server.read(44)),
            "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 02 FF F0"
            " FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0 FF FD 03 FF FE 01");
  EXPECT_EQ(port.line_answer(), "9600 8N1, no flow control");
  EXPECT_EQ(port.refused(), "parity");
  EXPECT_THAT(port.problems_seen(),
              Contains(PortProblem{PortFault::kSettingRefused, url, 0, {}, "parity"}));
  EXPECT_TRUE(port.problem().ok()) << "a setting not taken leaves the port usable";

  EXPECT_EQ(port.byte_time(), line_byte_time(line_setting_of(kLineSetting)));

  EXPECT_EQ(port.bioscom(kComSend, 0xFF), kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(kComSend, 0x35), kTransmitterEmpty);
  EXPECT_EQ(as_hex(server.read(3)), "FF FF 35");
  EXPECT_GE(port.unsent(), 2u) << "the line cannot have carried them yet";
  port.discard_unsent();
  EXPECT_EQ(as_hex(server.read(7)), "FF FA 2C 0C 02 FF F0");

  // Data with Telnet commands among it: only the data reaches the program.
  server.write(raw("\xFF\xFF\x00\xFF\xF1\xFF\xFA\x2C\x6B\x00\xFF\xF0\xEF"));
  std::string received;
  for (word = status_when_readable(port); word & kDataReady; word = port.bioscom(kComStatus, 0)) {
    received += static_cast<char>(port.bioscom(kComReceive, 0) & 0xFF);
  }
  EXPECT_EQ(as_hex(received), "FF 00 EF");
  EXPECT_EQ(port.bioscom(kComReceive, 0), kTimeout);

  // The server goes: the next use connects again.
  server.hang_up();
  EXPECT_TRUE(wait_for(port.fd(), POLLIN));
  port.bioscom(kComStatus, 0);
  EXPECT_THAT(port.problems_seen(), Contains(PortProblem{PortFault::kConnectionLost, url, 0, {}}));
  EXPECT_GE(port.fd(), 0) << "connecting again";
  EXPECT_TRUE(server.accept());
}

TEST(NetworkPortTest, SocketCarriesTheBytesAsTheyAre) {
  FakeClock clock;
  Server server;
  NetworkPort port = make_port(server.url("socket"), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen) << port_problem_text(port.problem(), Wording::kRecord);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  server.write(raw("bench7\r\n"));
  EXPECT_EQ(status_when_readable(port) & (kDataReady | kTransmitterEmpty), 0u) << "settling";
  EXPECT_EQ(port.poll_events({.line_out = true}), POLLIN);
  clock.advance(kBannerWait);
  EXPECT_EQ(port.bioscom(kComStatus, 0) & (kDataReady | kTransmitterEmpty), kTransmitterEmpty);
  EXPECT_EQ(port.line_answer(), "not sent: socket:// carries the data alone");
  EXPECT_EQ(port.refused(), "");

  EXPECT_EQ(port.bioscom(kComSend, 0xFF), kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(kComSend, 0x01), kTransmitterEmpty);
  EXPECT_EQ(as_hex(server.read(2)), "FF 01") << "nothing before the data, nothing doubled";
  server.write(raw("\xFF\xFF\x00"));
  std::string received;
  for (unsigned word = status_when_readable(port); word & kDataReady;
       word = port.bioscom(kComStatus, 0)) {
    received += static_cast<char>(port.bioscom(kComReceive, 0) & 0xFF);
  }
  EXPECT_EQ(as_hex(received), "FF FF 00");
}

// The modem lines that an rfc2217:// server tells: none while it has told
// nothing of them (a device it cannot read), then what it last told, taken in
// while the program waits for a key, and none once the connection is gone;
// socket:// carries no such news.
TEST(NetworkPortTest, TheModemLinesAServerTellsAreReportedWhileItsConnectionIsUp) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("rfc2217");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kBannerWait);
  // ser2net's news on a pty: nothing up, nothing changed.
  server.write(
      raw("\xFF\xFD\x2C\xFF\xFA\x2C\x6B\x00\xFF\xF0"
          "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
          "\xFF\xFA\x2C\x67\x02\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0\xFF\xFA\x2C\x69\x01\xFF\xF0"));
  ASSERT_EQ(status_when_readable(port) & kTransmitterEmpty, kTransmitterEmpty) << "settled";
  EXPECT_EQ(port.modem_lines(), std::nullopt);

  // At the main screen: the server's news ends the wait for a key, and the
  // look at the port takes it in; a data byte with it waits to be received.
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLIN | POLLRDHUP);
  server.write(raw("\xFF\xFA\x2C\x6B\xB0\xFF\xF0\x41"));
  ASSERT_TRUE(wait_for(port.fd(), POLLIN));
  port.check_presence();
  EXPECT_EQ(port.modem_lines(), (ModemLines{true, true, true}));
  EXPECT_TRUE(port.problem().ok());
  server.write(raw("\xFF\xFA\x2C\x6B\x38\xFF\xF0"));
  ASSERT_TRUE(wait_for(port.fd(), POLLIN));
  port.check_presence();
  EXPECT_EQ(port.modem_lines(), (ModemLines{true, true, false}));
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kDataReady, kDataReady);
  EXPECT_EQ(port.bioscom(kComReceive, 0), 0x41u);

  server.hang_up();
  ASSERT_TRUE(wait_for(port.fd(), POLLIN));
  port.check_presence();
  EXPECT_EQ(port.problem().kind, PortFault::kConnectionLost);
  EXPECT_EQ(port.modem_lines(), std::nullopt) << "the lines of a connection that is gone";

  // socket://: the same bytes are data.
  Server plain;
  NetworkPort socket_port = make_port(plain.url("socket"), clock);
  ASSERT_EQ(socket_port.open(), OpenResult::kOpen);
  ASSERT_TRUE(plain.accept());
  socket_port.bioscom(kComInit, kLineSetting);
  clock.advance(kBannerWait);
  socket_port.bioscom(kComStatus, 0);
  EXPECT_EQ(socket_port.poll_events({.line_state = true}), POLLRDHUP);
  plain.write(raw("\xFF\xFA\x2C\x6B\xB0\xFF\xF0"));
  EXPECT_EQ(status_when_readable(socket_port) & kDataReady, kDataReady);
  EXPECT_EQ(socket_port.modem_lines(), std::nullopt);
}

// A connection made at start and lost while the program sat idle (the server
// restarted) is made again by the next command, not reported at once.
TEST(NetworkPortTest, AConnectionLostWhileIdleIsMadeAgainAtOnce) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("socket");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(std::chrono::minutes(1));
  server.hang_up();
  ASSERT_TRUE(wait_for(port.fd(), POLLIN));
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, 0u) << "connecting again";
  EXPECT_THAT(port.problems_seen(), Contains(PortProblem{PortFault::kConnectionLost, url, 0, {}}));
  EXPECT_TRUE(server.accept());
}

// A port that cannot be reached fails its sends, says why, and does not ask
// again before a send has failed.
TEST(NetworkPortTest, EachReasonForNoConnectionIsToldAndTheSendFails) {
  enum class Way { kNothingListens, kTurnedAway, kTurnedAwayLate, kNoAnswer };
  struct Case {
    const char* what;
    Way way;
    PortFault kind;
    int error;
    std::string_view said;  // what the server says before it closes
  };
  const Case cases[] = {
      {"nothing listens", Way::kNothingListens, PortFault::kConnectionRefused, ECONNREFUSED, ""},
      {"ser2net turns the client away: its port is in use", Way::kTurnedAway, PortFault::kBusy, 0,
       "Port already in use\r\n"},
      {"the same, said once the connection had settled, before a byte went",
       Way::kTurnedAwayLate, PortFault::kBusy, 0, "Port already in use\r\n"},
      {"another reason", Way::kTurnedAway, PortFault::kConnectionLost, 0,
       "Device open failure: Value or file not found\r\n"},
      {"no answer to the connect", Way::kNoAnswer, PortFault::kConnectFailed, ETIMEDOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    // A backlog of 0 is full with one connection that nobody accepts: the
    // next handshake is never answered.
    Server server(c.way == Way::kNoAnswer ? 0 : 4);
    UniqueFd waiting;
    if (c.way == Way::kNothingListens) server.stop_listening();
    if (c.way == Way::kNoAnswer) {
      waiting.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      socklen_t size = sizeof address;
      ::getsockname(server.listener(), reinterpret_cast<sockaddr*>(&address), &size);
      ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    }
    const std::string url = server.url(c.way == Way::kTurnedAwayLate ? "socket" : "rfc2217");
    NetworkPort port = make_port(url, clock);
    port.open();
    switch (c.way) {
      case Way::kNothingListens:
        if (port.fd() >= 0) wait_for(port.fd(), POLLOUT);
        break;
      case Way::kTurnedAway:
        // ser2net's negotiation and its words, and the close, before the
        // program has sent a byte.
        ASSERT_TRUE(server.accept());
        port.bioscom(kComStatus, 0);
        server.write("\xFF\xFB\x03" + std::string(c.said));
        server.hang_up();
        wait_for(port.fd(), POLLIN);
        break;
      case Way::kTurnedAwayLate:
        ASSERT_TRUE(server.accept());
        clock.advance(kBannerWait);
        ASSERT_NE(port.bioscom(kComStatus, 0) & kTransmitterEmpty, 0u) << "settled";
        server.write(c.said);
        server.hang_up();
        wait_for(port.fd(), POLLIN);
        break;
      case Way::kNoAnswer:
        EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, 0u) << "still connecting";
        clock.advance(kConnectTimeout);
        break;
    }
    const unsigned word = port.bioscom(kComStatus, 0);
    EXPECT_EQ(port.fd(), -1);
    EXPECT_NE(word & kTransmitterEmpty, 0u) << "so that the send fails at once";
    EXPECT_EQ(port.problem(), (PortProblem{c.kind, url, c.error, {}, std::string(c.said)}));
    EXPECT_EQ(port.bioscom(kComSend, 0x35), kTimeout);
    // What a settled connection received is there to be dropped as stale;
    // after the failed send the next use tries again.
    while (port.bioscom(kComStatus, 0) & kDataReady) port.bioscom(kComReceive, 0);
    if (c.way != Way::kNothingListens) {
      EXPECT_GE(port.fd(), 0) << "connecting again";
    }
  }
}

// What a server says before a connection is used is no reason once it has
// carried a byte: a close after that is a lost connection.
TEST(NetworkPortTest, ACloseAfterTheFirstByteIsALostConnectionWhateverTheServerSaidBefore) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("socket");
  NetworkPort port = make_port(url, clock);
  port.open();
  ASSERT_TRUE(server.accept());
  server.write("bench7: port in use by nobody\r\n");
  clock.advance(kBannerWait);
  ASSERT_NE(status_when_readable(port) & kTransmitterEmpty, 0u);
  ASSERT_EQ(port.bioscom(kComSend, 0x35), kTransmitterEmpty);
  ASSERT_EQ(server.read(1), "5");
  server.hang_up();
  wait_for(port.fd(), POLLIN);
  port.bioscom(kComStatus, 0);
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kConnectionLost, url, 0, {}}));
}

// A host name is looked up without blocking the program; "localhost" gives
// ::1 first, where nothing listens, and then 127.0.0.1.
TEST(NetworkPortTest, AHostNameIsLookedUpAndEachOfItsAddressesTried) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("socket");
  NetworkPort port = make_port("socket://localhost" + url.substr(url.rfind(':')), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen) << port_problem_text(port.problem(), Wording::kRecord);
  // Until the lookup is done the status reads busy and there is no descriptor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
  while (port.fd() < 0 && port.problem().ok() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, 0u);
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ASSERT_TRUE(server.accept()) << port_problem_text(port.problem(), Wording::kRecord);
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kBannerWait);
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(kComSend, 0x35), kTransmitterEmpty);
  EXPECT_EQ(as_hex(server.read(1)), "35");
}

// A server that never reads and floods negotiation: the answers it does not
// take are no line bytes, and once they pass their bound the connection is
// lost, with what the port held kept as not sent.
TEST(NetworkPortTest, AnswersToAServerThatDoesNotReadAreBoundedAndNoLineBytes) {
  FakeClock clock;
  Server server;
  const int small = 4096;
  ::setsockopt(server.listener(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string url = server.url("rfc2217");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kAnswerWait);
  port.bioscom(kComStatus, 0);
  ASSERT_EQ(port.bioscom(kComSend, 0x35), kTransmitterEmpty);
  const std::size_t held = port.unsent();
  EXPECT_EQ(held, 1u) << "the one byte on its way";
  port.set_reopen(false);  // as inside a boot transfer

  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += raw("\xFF\xFD\x2C\xFF\xFE\x2C");
  for (int round = 0; round < 100000 && port.problem().ok(); ++round) {
    server.write_some(flood);
    port.bioscom(kComStatus, 0);
    if (port.problem().ok()) {
      EXPECT_LE(port.unsent(), held) << "answers counted as line bytes";
    }
  }
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kConnectionLost, url, ENOBUFS, {}}));
  EXPECT_EQ(port.unsent(), held) << "kept as it was when the connection was lost";
  EXPECT_EQ(port.bioscom(kComStatus, 0) & (kTimeout | kTransmitterEmpty),
            kTimeout | kTransmitterEmpty)
      << "lost for good while it may not connect again";
  EXPECT_EQ(port.fd(), -1);
  port.set_reopen(true);
  port.bioscom(kComStatus, 0);
  EXPECT_GE(port.fd(), 0) << "connecting again";
}

// A server that agrees to the COM port option and never answers the line
// setting holds the port no longer than kAnswerWait; an answer that comes
// later still counts.
TEST(NetworkPortTest, ALineSettingNeverAnsweredHoldsThePortForTheAnswerWaitAtMost) {
  FakeClock clock;
  Server server;
  NetworkPort port = make_port(server.url("rfc2217"), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  server.write(raw("\xFF\xFD\x2C"));
  EXPECT_EQ(status_when_readable(port) & kTransmitterEmpty, 0u) << "the answer is awaited";
  clock.advance(kAnswerWait - std::chrono::milliseconds(1));
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, 0u) << "still awaited";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kTransmitterEmpty, kTransmitterEmpty);
  EXPECT_EQ(port.line_answer(), "no answer within 1 s");
  EXPECT_TRUE(port.problem().ok());

  server.write(
      raw("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
          "\xFF\xFA\x2C\x67\x02\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0\xFF\xFA\x2C\x69\x01\xFF\xF0"));
  status_when_readable(port);
  EXPECT_EQ(port.line_answer(), "9600 8O1, no flow control");
  EXPECT_EQ(port.refused(), "");
}

// An rfc2217:// server is asked whether it still works with SET-BAUDRATE 0;
// told silent, it is the port's problem until it answers, and the
// connection stays up. socket:// cannot ask.
TEST(NetworkPortTest, AnRfc2217ServerIsAskedWhetherItStillWorks) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("rfc2217");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kBannerWait);
  port.bioscom(kComStatus, 0);
  server.read(9);  // the offers
  server.write(raw("\xFF\xFD\x2C"));
  status_when_readable(port);
  server.read(38);  // the line setting
  clock.advance(kAnswerWait);
  port.bioscom(kComStatus, 0);
  ASSERT_TRUE(port.problem().ok());

  ASSERT_EQ(port.ask_server(), ServerAsk::kAsked);
  EXPECT_EQ(as_hex(server.read(10)), "FF FA 2C 01 00 00 00 00 FF F0");
  EXPECT_FALSE(port.server_answered());
  port.server_silent();
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kServerSilent, url, 0, {}}));
  EXPECT_TRUE(port.server_in_doubt());
  EXPECT_EQ(port_problem_text(port.problem(), Wording::kRecord),
            "the port server " + url + " stopped answering: no answer to a COM port request");
  EXPECT_GE(port.fd(), 0) << "the connection stays up";
  // The answers to the line setting, then to the question: it works again.
  server.write(
      raw("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
          "\xFF\xFA\x2C\x67\x02\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0\xFF\xFA\x2C\x69\x01\xFF\xF0"));
  status_when_readable(port);
  EXPECT_FALSE(port.server_answered()) << "the setting's answer is not the question's";
  EXPECT_EQ(port.problem().kind, PortFault::kServerSilent);
  server.write(raw("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"));
  status_when_readable(port);
  EXPECT_TRUE(port.problem().ok());
  EXPECT_TRUE(port.server_in_doubt()) << "until the one who asked has seen the answer";
  EXPECT_TRUE(port.server_answered());
  EXPECT_FALSE(port.server_in_doubt());

  Server plain;
  NetworkPort socket_port = make_port(plain.url("socket"), clock);
  socket_port.open();
  EXPECT_EQ(socket_port.ask_server(), ServerAsk::kCannotAsk);
}

// A server that opens a subnegotiation and never ends it has lost its
// connection once the subnegotiation passes the bound of what is kept.
TEST(NetworkPortTest, ASubnegotiationThatNeverEndsLosesTheConnection) {
  FakeClock clock;
  Server server;
  const std::string url = server.url("rfc2217");
  NetworkPort port = make_port(url, clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kAnswerWait);
  port.bioscom(kComStatus, 0);
  ASSERT_TRUE(port.problem().ok());
  server.write(std::string(raw("\xFF\xFA\x2C")) + std::string(kMaxSubnegotiation, '\x01'));
  status_when_readable(port);
  EXPECT_EQ(port.problem(), (PortProblem{PortFault::kConnectionLost, url, ENOBUFS, {}}));
}

// A server that floods data while the program waits for a key: once the
// port holds kIncomingLimit of it the wait no longer watches for more, so the
// flood cannot keep waking the program; the server's close is still watched.
TEST(NetworkPortTest, DataFloodingWhileTheProgramWaitsForAKeyStopsWakingItAtTheBound) {
  FakeClock clock;
  Server server;
  NetworkPort port = make_port(server.url("rfc2217"), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kAnswerWait);
  port.bioscom(kComStatus, 0);
  ASSERT_EQ(port.poll_events({.line_state = true}), POLLIN | POLLRDHUP);
  server.write(std::string(kIncomingLimit + 100, 'U'));
  // Each look once the news is due again, so that only the bound stops them.
  for (int look = 0; look < 100 && (port.poll_events({.line_state = true}) & POLLIN) != 0; ++look) {
    ASSERT_TRUE(wait_for(port.fd(), POLLIN));
    port.check_presence();
    clock.advance(kLineNewsInterval);
  }
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLRDHUP);
  EXPECT_TRUE(port.problem().ok());
  EXPECT_EQ(port.bioscom(kComStatus, 0) & kDataReady, kDataReady);
}

// A server that tells the modem lines without end: after each look the
// socket is not watched for news for kLineNewsInterval, so the flood wakes
// the program a few times a second at most; the next look shows the last
// state told, and a question asked meanwhile is watched for at once.
TEST(NetworkPortTest, AFloodOfModemStateNoticesIsTakenInAFewTimesASecond) {
  FakeClock clock;
  Server server;
  NetworkPort port = make_port(server.url("rfc2217"), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  server.write(raw("\xFF\xFD\x2C"));
  status_when_readable(port);
  server.write(
      raw("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
          "\xFF\xFA\x2C\x67\x02\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0\xFF\xFA\x2C\x69\x01\xFF\xF0"));
  clock.advance(kBannerWait);
  ASSERT_NE(status_when_readable(port) & kTransmitterEmpty, 0u) << "settled";
  const std::string all_up(raw("\xFF\xFA\x2C\x6B\xB0\xFF\xF0"));
  const std::string dsr_only(raw("\xFF\xFA\x2C\x6B\x20\xFF\xF0"));
  ASSERT_EQ(port.poll_events({.line_state = true}), POLLIN | POLLRDHUP);
  EXPECT_EQ(port.look_again_at(), std::nullopt);

  server.write(all_up + dsr_only + all_up);
  ASSERT_TRUE(wait_for(port.fd(), POLLIN));
  port.check_presence();
  EXPECT_EQ(port.modem_lines(), (ModemLines{true, true, true}));
  server.write(dsr_only + all_up + dsr_only);
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLRDHUP) << "watched again at once";
  EXPECT_EQ(port.look_again_at(), clock.now() + kLineNewsInterval);
  clock.advance(kLineNewsInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLRDHUP);
  // A question asked is watched for however soon.
  ASSERT_EQ(port.ask_server(), ServerAsk::kAsked);
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLIN | POLLRDHUP);
  server.write(raw("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"));
  status_when_readable(port);
  ASSERT_TRUE(port.server_answered());
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLRDHUP);

  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(port.look_again_at(), std::nullopt);
  EXPECT_EQ(port.poll_events({.line_state = true}), POLLIN | POLLRDHUP);
  port.check_presence();
  EXPECT_EQ(port.modem_lines(), (ModemLines{true, false, false})) << "the last state told";
}

// Received data stays there to be received after the server has closed, and
// no new connection is made while some of it waits.
TEST(NetworkPortTest, BytesReceivedBeforeTheServerClosedAreStillReceived) {
  FakeClock clock;
  Server server;
  NetworkPort port = make_port(server.url("socket"), clock);
  ASSERT_EQ(port.open(), OpenResult::kOpen);
  ASSERT_TRUE(server.accept());
  port.bioscom(kComInit, kLineSetting);
  clock.advance(kBannerWait);
  port.bioscom(kComStatus, 0);
  server.write(raw("\xFF\xEF"));
  server.hang_up();
  std::string received;
  for (unsigned word = status_when_readable(port); word & kDataReady;
       word = port.bioscom(kComStatus, 0)) {
    EXPECT_EQ(port.fd(), -1) << "connected again with bytes still to take";
    received += static_cast<char>(port.bioscom(kComReceive, 0) & 0xFF);
  }
  EXPECT_EQ(as_hex(received), "FF EF");
  // A connection that ended unused within kRetryPause is tried again after it.
  clock.advance(kRetryPause);
  port.bioscom(kComStatus, 0);
  EXPECT_GE(port.fd(), 0) << "connecting again once they are taken";
}

}  // namespace
}  // namespace vqr
