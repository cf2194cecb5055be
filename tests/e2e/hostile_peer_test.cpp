// End-to-end tests of the real program against port servers that misbehave
// (support::HostileServer on the loopback) and a local device that is
// unplugged and plugged back in the middle of a boot transfer. Each case
// names the adversary: a server that cuts the connection, one that never
// reads and floods negotiation, one that floods data, one that answers and
// closes, a name whose first address is silent, a name that gets no answer.
// The lookups go through a hosts file and a resolver of the test's own, in
// mount and network namespaces of its own, so nothing of the machine changes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "harness.h"
#include "link/transport.h"
#include "private_names.h"

namespace vqr::e2e {
namespace {

using support::HostileScript;

constexpr std::size_t kSkipped = 8192;
constexpr std::size_t kImageBytes = 11808;  // after the skipped part
// The most the program may hold resident under any flood; not measured under
// AddressSanitizer, whose shadow memory and quarantine of freed blocks grow
// with every allocation.
constexpr long kMemoryBoundKib = 16 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
constexpr bool kMemoryMeasured = !__has_feature(address_sanitizer);
#else
constexpr bool kMemoryMeasured = true;
#endif
// What a controller answers to command 5: the status reply, the information.
const std::string kReply5("\xFF\x00\xFF\xEF", 4);
const std::string kLine5 = "5: status FF 00; information FF EF; bits 0..7 11110111\n";
// Transfers of 11808 bytes at the line's rate take 13.5 s.
constexpr Duration kTransferSafety = std::chrono::seconds(40);

// The number after "key": in a JSON line; -1 when it has none.
long json_number(const std::string& line, const std::string& key) {
  const std::string field = "\"" + key + "\":";
  const std::size_t at = line.find(field);
  if (at == std::string::npos) return -1;
  return std::stol(line.substr(at + field.size()));
}

// The program with no terminal, with `args`, in `cwd`.
CommandOptions program(std::vector<std::string> args, const std::string& cwd = {}) {
  CommandOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  return options;
}

// A boot.bin in `dir` with `bytes` to send after the skipped part.
void write_image(const TempDir& dir, std::size_t bytes = kImageBytes) {
  dir.write("boot.bin", random_bytes(kSkipped + bytes, 18));
}

struct Scheme {
  const char* name;
  bool telnet;
};
const Scheme kSchemes[] = {{"rfc2217", true}, {"socket", false}};

// A connection cut in the middle of a boot transfer, with a FIN or an RST:
// the transfer ends as a port failure, counts no more than the server was
// handed before the cut, and never connects again inside the transfer.
TEST(HostilePeerTest, ABootTransferOverAConnectionThatIsCutEndsAsAPortFailure) {
  constexpr std::size_t kCut = 3000;
  for (const Scheme& scheme : kSchemes) {
    for (const auto cut : {HostileScript::Cut::kFin, HostileScript::Cut::kRst}) {
      SCOPED_TRACE(std::string(scheme.name) +
                   (cut == HostileScript::Cut::kFin ? " with a FIN" : " with an RST"));
      TempDir dir;
      write_image(dir);
      HostilePeer server(HostileScript{.telnet = scheme.telnet, .cut_after = kCut, .cut = cut});
      ASSERT_TRUE(server.error().empty()) << server.error();
      Command run(program({"--run", "0", "--json", "--device", server.url()}, dir.path()));
      ASSERT_TRUE(
          Session({&run, &server}).wait_for([&] { return run.finished(); }, kTransferSafety))
          << run.err();
      EXPECT_EQ(run.exit_status(), 2) << run.out() << run.err();
      EXPECT_NE(run.out().find("\"result\":\"port_or_cable\""), std::string::npos) << run.out();
      ASSERT_EQ(server.connections(), 1u) << "connected again inside the transfer";
      EXPECT_EQ(server.received(0).size(), kCut);
      const long sent = json_number(run.out(), "sent");
      EXPECT_GE(sent, 0) << run.out();
      // No more than was handed to the server before the cut (what it read
      // and what it had not read yet), and the bytes still on their way to
      // it then: the program hands a byte on only while all but kSendAhead
      // of those before it are out.
      EXPECT_LE(static_cast<std::size_t>(sent), kCut + server.unread_at_cut(0) + kSendAhead)
          << run.out();
    }
  }
}

// A USB adapter that re-enumerates under the same path in the middle of a
// transfer: the transfer ends as a port failure, the new device gets none of
// the stream, and the next command opens it again.
TEST(HostilePeerTest, ADeviceReplugedInTheMiddleOfABootTransferEndsItAsAPortFailure) {
  constexpr std::size_t kUnplugAt = 2011;
  TempDir dir;
  write_image(dir);
  support::FakeSystem machine;
  SimLine line(&machine);
  ASSERT_TRUE(line.error().empty()) << line.error();
  CommandOptions options =
      program({"--run", "05", "--json", "--keep-going", "--device", kAdapterDevice}, dir.path());
  on_machine(machine, options.binary, options.args);
  Command run(options);
  Session session({&run, &line});
  ASSERT_TRUE(session.wait_for([&] {
    return line.controller().boot_stream().size() >= kUnplugAt || run.finished();
  })) << run.err();
  line.replug();
  const std::size_t before = line.controller().boot_stream().size();
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); }, kTransferSafety)) << run.err();
  EXPECT_EQ(run.exit_status(), 2) << run.out() << run.err();
  const std::string boot_line = run.out().substr(0, run.out().find('\n'));
  EXPECT_NE(boot_line.find("\"result\":\"port_or_cable\""), std::string::npos) << run.out();
  const long sent = json_number(boot_line, "sent");
  EXPECT_GE(sent, 0) << run.out();
  EXPECT_LT(static_cast<std::size_t>(sent), kImageBytes) << run.out();
  EXPECT_NE(boot_line.find("\"count_confirmed\":false"), std::string::npos) << run.out();
  EXPECT_EQ(line.controller().boot_stream().size(), before)
      << "the new device got the rest of the stream";
  // The next command opens the device plugged back in.
  EXPECT_NE(run.out().find("\"key\":\"5\",\"result\":\"ok\""), std::string::npos) << run.out();
}

// A controller behind a one-shot bridge that answers and closes: the reply
// that came with the close is the reply, and the next command connects again.
TEST(HostilePeerTest, AReplyThatComesWithTheServersCloseIsTheReply) {
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(scheme.name);
    HostilePeer server(
        HostileScript{.telnet = scheme.telnet, .reply = kReply5, .close_after_reply = true});
    ASSERT_TRUE(server.error().empty()) << server.error();
    Command run(program({"--run", "55", "--expect", "5=EF", "--device", server.url()}));
    ASSERT_TRUE(Session({&run, &server}).wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 0) << run.out() << run.err();
    EXPECT_EQ(run.out(), kLine5 + kLine5) << run.err();
    EXPECT_EQ(server.connections(), 2u);
  }
}

// Peers that hold the program: each run ends in seconds with the verdict
// the line gave, and the program's memory stays small whatever they send.
TEST(HostilePeerTest, APeerThatFloodsOrNeverReadsEndsTheRunWithBoundedMemory) {
  struct Case {
    const char* what;
    HostileScript script;
    std::vector<int> statuses;  // the verdicts it may give
  };
  const Case cases[] = {
      {"never reads, floods negotiation",
       {.telnet = true, .read_limit = 0, .flood = HostileScript::Flood::kNegotiation},
       {2, 3}},
      {"reads, floods negotiation",
       {.telnet = true, .flood = HostileScript::Flood::kNegotiation},
       {2, 3}},
      {"never reads, floods data over Telnet",
       {.telnet = true, .read_limit = 0, .flood = HostileScript::Flood::kData},
       {2, 3}},
      {"floods data", {.flood = HostileScript::Flood::kData}, {2, 3}},
      {"never reads, says nothing", {.telnet = true, .read_limit = 0}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostilePeer server(c.script);
    ASSERT_TRUE(server.error().empty()) << server.error();
    TempDir dir;
    write_image(dir, 2048);
    Command run(program({"--run", "50", "--keep-going", "--device", server.url()}, dir.path()));
    ASSERT_TRUE(Session({&run, &server}).wait_for([&] { return run.finished(); }, kTransferSafety))
        << run.err();
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), *run.exit_status()), c.statuses.end())
        << *run.exit_status() << "\n"
        << run.out() << run.err();
    if (kMemoryMeasured) {
      EXPECT_LT(run.peak_resident_kib(), kMemoryBoundKib);
    }
  }
}

// URL schemes are told in any case.
TEST(HostilePeerTest, TheSchemeOfANetworkPortIsReadInAnyCase) {
  for (const Scheme& scheme : kSchemes) {
    HostilePeer server(HostileScript{.telnet = scheme.telnet, .reply = kReply5});
    ASSERT_TRUE(server.error().empty()) << server.error();
    std::string url = server.url();
    url[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[0])));
    if (scheme.telnet) url.replace(0, 3, "RFC");
    SCOPED_TRACE(url);
    Command run(program({"--run", "5", "--device", url}));
    ASSERT_TRUE(Session({&run, &server}).wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 0) << run.err();
    EXPECT_EQ(run.out(), kLine5);
  }
}

// A name with two addresses whose first answers no handshake (a dead route):
// the second is tried after a short delay and wins, within the connect time.
TEST(HostilePeerTest, ANameWhoseFirstAddressIsSilentIsReachedAtItsNext) {
  TempDir dir;
  support::PrivateNames names(dir.path(), {.hosts = "127.0.0.2 bench7\n127.0.0.1 bench7\n"});
  if (!names.error().empty()) GTEST_SKIP() << names.error();
  const std::vector<std::string> addresses = support::addresses_of("bench7");
  ASSERT_EQ(addresses.size(), 2u);
  // The silent one where the program looks first, the controller behind the other.
  HostilePeer silent(support::HostileServer::silent(addresses[0]));
  ASSERT_TRUE(silent.error().empty()) << silent.error();
  HostilePeer server(HostileScript{.reply = kReply5}, addresses[1], silent.port());
  ASSERT_TRUE(server.error().empty()) << server.error();
  const std::string url = "socket://bench7:" + std::to_string(server.port());
  Command run(program({"--run", "5", "--device", url}));
  ASSERT_TRUE(Session({&run, &silent, &server}).wait_for([&] { return run.finished(); }))
      << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  EXPECT_EQ(run.out(), kLine5);
}

// A resolver that never answers: the connect time ends and the reason says
// the lookup timed out.
TEST(HostilePeerTest, ANameLookupThatGetsNoAnswerSaysSo) {
  TempDir dir;
  support::PrivateNames names(dir.path(),
                              {.hosts = "127.0.0.1 localhost\n",
                               .resolv = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n",
                               .own_network = true});
  if (!names.error().empty()) GTEST_SKIP() << names.error();
  // The resolver's port, taken and never read: queries get no answer.
  UniqueFd resolver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(resolver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  Command run(program({"--run", "5", "--device", "socket://bench7:4001"}));
  ASSERT_TRUE(Session({&run}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 2) << run.err();
  EXPECT_NE(
      run.err().find("COM1: cannot connect to socket://bench7:4001: the name lookup timed out"),
      std::string::npos)
      << run.err();
}

}  // namespace
}  // namespace vqr::e2e
