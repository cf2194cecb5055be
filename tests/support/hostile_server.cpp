/*
 * Runs a scripted TCP server without a thread of its own: the owner collects descriptors with
 * add_polls, polls them and passes the results to handle, which serves the known clients and then
 * accepts a new one. Bytes read go one at a time through a small Telnet decoder that counts data
 * and decides when to reply, stop or cut. What is to be sent is queued in the client's `out` and
 * leaves when the socket is writable. Closed clients stay in the list, so indexes remain valid for
 * the poll order and for the owner's questions.
 */
#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vqr::support {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kComPort = 44;
constexpr unsigned char kNotifyModemState = 107;
constexpr std::size_t kFloodChunk = 4096;

// Reads errno, so it has to be called before anything else can change it.
std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

sockaddr_in loopback(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// Data as it travels on a Telnet connection: every FF doubled.
std::string escaped(const std::string& data, bool telnet) {
  if (!telnet) return data;
  std::string out;
  for (char c : data) {
    out += c;
    // The bytes 41 FF 42 go out as 41 FF FF 42; a single FF would be read as the start of a
    // command.
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  return out;
}

// A NOTIFY-MODEMSTATE with `state`.
std::string modem_state_notice(unsigned char state) {
  // With state B8 the bytes are FF FA 2C 6B B8 FF F0. The state is escaped as well, since FF is a
  // possible value.
  return std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                     static_cast<char>(kNotifyModemState)} +
         escaped(std::string(1, static_cast<char>(state)), true) +
         std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

}  // namespace

HostileServer::HostileServer(HostileScript script, const std::string& address, int port)
    : script_(std::move(script)) {
  // A failure does not throw; it is left in error_, which the owner should look at before polling.
  listen_on(address, port, 16);
}

HostileServer HostileServer::silent(const std::string& address, int port) {
  HostileServer server;
  if (!server.listen_on(address, port, 0)) return server;
  // A backlog of 0 holds one connection: this one, never accepted.
  server.filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Uses the port the listener really got, as `port` may be 0.
  const sockaddr_in a = loopback(address, server.port_);
  // This socket is blocking, so when connect returns the handshake is done and the one place in
  // the queue is taken.
  if (::connect(server.filler_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    server.error_ = failure("connect to fill the backlog");
  }
  // Taken by nobody: the listener is never polled.
  server.listener_poll_ = false;
  return server;
}

bool HostileServer::listen_on(const std::string& address, int port, int backlog) {
  address_ = address;
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(address, port);
  socklen_t size = sizeof a;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), size) != 0 ||
      ::listen(listener_.get(), backlog) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    error_ = failure("listen on " + address);
    return false;
  }
  // getsockname has replaced `a` with the bound address, so a requested port of 0 has become the
  // one the kernel chose.
  port_ = ntohs(a.sin_port);
  return true;
}

std::string HostileServer::url() const {
  return std::string(script_.telnet ? "rfc2217://" : "socket://") + address_ + ":" +
         std::to_string(port_);
}

void HostileServer::notify_modem_state(unsigned char state) {
  for (Client& client : clients_) {
    // After a FIN nothing more can be sent, so cut clients are left out. The notice is only queued
    // here and goes out on a later POLLOUT.
    if (!client.closed && !client.cut) client.out += modem_state_notice(state);
  }
}

void HostileServer::add_polls(std::vector<pollfd>& fds) const {
  // The listener holds slot 0 even when it is not polled: poll skips a negative descriptor and
  // clears its revents. Client i is therefore at i + 1, which handle relies on.
  fds.push_back({listener_poll_ ? listener_.get() : -1, POLLIN, 0});
  for (const Client& c : clients_) {
    short events = 0;
    if (!c.closed) {
      // Read while counting, and after a cut to drop what comes; a client
      // that is no longer read is left to fill its buffers.
      if (c.reading || c.cut || c.fin_pending) events |= POLLIN;
      // POLLOUT is asked for only when there is something to send; an idle socket is nearly always
      // writable and would make every poll return at once.
      if (!c.out.empty() || (script_.flood != HostileScript::Flood::kNone && !c.cut)) {
        events |= POLLOUT;
      }
    }
    fds.push_back({c.closed ? -1 : c.fd.get(), events, 0});
  }
}

void HostileServer::handle(const pollfd* fds) {
  const bool incoming = fds[0].revents != 0;
  // Clients are served before a new one is accepted: take_client appends to clients_, and the
  // newcomer has no entry in `fds`.
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (fds[i + 1].revents != 0) serve(clients_[i], fds[i + 1].revents);
  }
  if (incoming) take_client();
}

void HostileServer::take_client() {
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) return;
  Client client;
  client.fd = std::move(fd);
  // take checks the limit only after counting a byte, so a limit of 0 has to be applied here. An
  // empty optional does not compare equal to 0, so "read all" is unaffected.
  if (script_.read_limit == 0u) client.reading = false;
  clients_.push_back(std::move(client));
}

void HostileServer::serve(Client& client, short revents) {
  // poll reports POLLHUP and POLLERR without being asked, so a client that is no longer read is
  // still noticed when it goes.
  if (revents & (POLLIN | POLLHUP | POLLERR)) read_from(client);
  if (client.closed) return;
  if (revents & POLLOUT) {
    // Refilled only once the queue is empty, so flood bytes never land in the middle of a reply or
    // a half-sent Telnet sequence.
    if (client.out.empty() && !client.cut && !client.fin_pending) flood(client);
    const ssize_t n =
        ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send may take only part of the queue; the rest waits for the next POLLOUT.
    if (n > 0) client.out.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) client.closed = true;
  }
  if (client.fin_pending && client.out.empty()) {
    client.fin_pending = false;
    ::shutdown(client.fd.get(), SHUT_WR);
    client.cut = true;
  }
}

void HostileServer::read_from(Client& client) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero means the peer has closed. EAGAIN and EINTR are no end: they leave the loop below, and
    // poll reports the socket again if more has come.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      client.closed = true;
      client.fd.reset();
      return;
    }
    if (n < 0) return;
    // After a FIN cut whatever comes is dropped unread.
    if (!client.reading) continue;
    for (ssize_t i = 0; i < n; ++i) {
      if (!take(client, static_cast<unsigned char>(buffer[i]))) {
        // If 10 bytes were read and the one at index 6 was the last to count, 3 are left over;
        // what still waits in the kernel is added below. These are raw bytes, Telnet commands and
        // escapes included.
        client.unread_at_cut = static_cast<std::size_t>(n - i - 1);
        int waiting = 0;
        if (::ioctl(client.fd.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
          client.unread_at_cut += static_cast<std::size_t>(waiting);
        }
        client.reading = false;
        // take also returns false for the read limit and for a close after the reply, so the cut
        // is made only if its own count was reached.
        if (script_.cut_after && client.data.size() >= *script_.cut_after) cut(client);
        return;
      }
    }
  }
}

bool HostileServer::take(Client& client, unsigned char b) {
  using T = Client::Telnet;
  // The decoder's state lives in the client, so a command split across two reads is still
  // understood. Returning true early skips the counting; breaking out of the switch leads to it.
  if (script_.telnet) {
    switch (client.state) {
      case T::kData:
        if (b == kIac) {
          client.state = T::kCommand;
          return true;
        }
        break;
      case T::kCommand:
        client.state = T::kData;
        if (b == kIac) break;  // FF FF: a data byte FF
        if (b == kSb) {
          client.sub.clear();
          client.state = T::kSub;
          return true;
        }
        // The four option verbs are 251 to 254, and 255 was handled above, so one comparison finds
        // them. The option byte follows.
        if (b >= kWill) {
          client.verb = b;
          client.state = T::kOption;
          return true;
        }
        return true;  // a command of its own: no data
      case T::kOption:
        client.state = T::kData;
        if (b == kComPort && client.verb == kWill) {
          client.out +=
              {static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(kComPort)};
          // Queued right behind the DO, so the client has the state before any answer to its line
          // settings.
          if (script_.modem_state) client.out += modem_state_notice(*script_.modem_state);
        }
        return true;
      case T::kSub:
        if (b == kIac) {
          client.state = T::kSubIac;
        } else {
          client.sub += static_cast<char>(b);
        }
        return true;
      case T::kSubIac:
        // Inside a subnegotiation FF FF stands for one FF; any other byte after FF ends it.
        if (b == kIac) {
          client.sub += static_cast<char>(b);
          client.state = T::kSub;
          return true;
        }
        answer_subnegotiation(client);
        client.state = T::kData;
        return true;
    }
  }
  client.data += static_cast<char>(b);
  const std::size_t count = client.data.size();
  // With reply_every 5 the replies go at counts 5, 10, 15; replied_at moves up each time.
  if (!script_.reply.empty() && count - client.replied_at >= script_.reply_every) {
    client.replied_at = count;
    client.out += escaped(script_.reply, script_.telnet);
    if (script_.close_after_reply) {
      // The reply goes out, then the FIN.
      client.fin_pending = true;
      return false;
    }
  }
  // Checked after the reply, so a reply due at the same byte is already queued. The byte that
  // reaches the limit is itself counted.
  if (script_.cut_after && count >= *script_.cut_after) return false;
  if (script_.read_limit && count >= *script_.read_limit) return false;
  return true;
}

void HostileServer::answer_subnegotiation(Client& client) {
  // A COM port command 1..12 is answered with its code + 100 and the value.
  if (client.sub.size() < 2 || static_cast<unsigned char>(client.sub[0]) != kComPort) return;
  std::string answer = client.sub;
  // Setting the baud rate to 9600 arrives as 2C 01 00 00 25 80 and is answered as 2C 65 00 00 25
  // 80. The decoder has undone the escapes, so the answer is escaped again before it is sent.
  answer[1] = static_cast<char>(static_cast<unsigned char>(answer[1]) + 100);
  client.out += {static_cast<char>(kIac), static_cast<char>(kSb)};
  client.out += escaped(answer, true);
  client.out += {static_cast<char>(kIac), static_cast<char>(kSe)};
}

void HostileServer::cut(Client& client) {
  if (script_.cut == HostileScript::Cut::kRst) {
    // Lingering switched on with a time of zero makes the close send an RST, so it must be set
    // before the descriptor is reset.
    const linger now{1, 0};
    ::setsockopt(client.fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    client.fd.reset();
    client.closed = true;
    return;
  }
  ::shutdown(client.fd.get(), SHUT_WR);
  // The descriptor stays open: with `cut` set, add_polls keeps asking for input, which is dropped,
  // and the flood stops.
  client.cut = true;
}

void HostileServer::flood(Client& client) const {
  switch (script_.flood) {
    case HostileScript::Flood::kNone:
      return;
    case HostileScript::Flood::kData:
      // 'U' is not FF, so the chunk needs no escaping and serves both schemes.
      client.out.assign(kFloodChunk, 'U');
      return;
    case HostileScript::Flood::kNegotiation:
      // Only whole sequences are added, so the chunk runs slightly over: 683 rounds of 6 bytes
      // make 4098.
      while (client.out.size() < kFloodChunk) {
        client.out +=
            {static_cast<char>(kIac), static_cast<char>(kDo),   static_cast<char>(kComPort),
             static_cast<char>(kIac), static_cast<char>(kDont), static_cast<char>(kComPort)};
      }
      return;
    case HostileScript::Flood::kModemState:
      // Each notice is 7 bytes, so 586 of them make 4102. That number is even, so a chunk starting
      // with DCD up ends with it down and the alternation holds across chunks.
      for (bool dcd = true; client.out.size() < kFloodChunk; dcd = !dcd) {
        client.out += modem_state_notice(dcd ? 0xB8 : 0x38);
      }
      return;
  }
}

}  // namespace vqr::support
