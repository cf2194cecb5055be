// A port server on the loopback that misbehaves on purpose, for the
// end-to-end tests and the benchmark: it listens on 127.0.0.x, takes every
// client, and does to each what its script says: cut the connection (FIN or
// RST) after so many data bytes, stop reading, never read, flood data or
// Telnet negotiation, answer each packet and perhaps close after the answer.
// It owns no thread: its owner polls its descriptors and hands it the events,
// as the end-to-end harness does with every participant.
//
// In Telnet mode it speaks as much of RFC 854 and RFC 2217 as a client needs
// to settle at once: it agrees to the COM port option and answers each line
// setting part with the value asked for; data bytes are counted with the
// Telnet escapes undone and the commands left out, so a count is one of line
// bytes whatever the scheme. It tells the modem lines of its device
// (NOTIFY-MODEMSTATE) as its script says and when its owner changes them.
//
// Facts this rests on: a listening socket whose backlog is full answers no
// handshake, so a connect to it neither succeeds nor fails (a silent address);
// shutdown(SHUT_WR) sends a FIN and leaves the socket readable; a close with
// SO_LINGER set to zero sends an RST; on Linux a close with unread data sends
// an RST too, so the FIN cut keeps reading (and drops what it reads).
#pragma once

#include <poll.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vqr::support {

struct HostileScript {
  bool telnet = false;  // rfc2217:// (true) or socket://
  // Cut the connection once this many data bytes have come; none: never.
  std::optional<std::size_t> cut_after{};
  enum class Cut { kFin, kRst } cut = Cut::kFin;
  // Read this many data bytes and then no more (0: never read); none: read all.
  std::optional<std::size_t> read_limit{};
  // Sent without end, as fast as the socket takes it; kModemState (Telnet):
  // NOTIFY-MODEMSTATE with DCD up and down by turns.
  enum class Flood { kNone, kData, kNegotiation, kModemState } flood = Flood::kNone;
  // Sent each time `reply_every` more data bytes have come (a packet's five),
  // as data; empty: none.
  std::string reply{};
  std::size_t reply_every = 5;
  bool close_after_reply = false;  // with a FIN, after the first reply
  // Telnet: the modem state told to each client as it offers the COM port
  // option, before the answers to its line setting; none: never told.
  std::optional<unsigned char> modem_state{};
};

class HostileServer {
 public:
  // Listens on `address` (127.0.0.1 unless told), on `port` (0: one that is
  // free).
  explicit HostileServer(HostileScript script, const std::string& address = "127.0.0.1",
                         int port = 0);
  // A listener that answers no handshake: its backlog of one is filled by a
  // connection of its own that nobody accepts.
  static HostileServer silent(const std::string& address, int port = 0);

  // Why it could not listen; empty when it does.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The --device for the program: rfc2217://ADDRESS:PORT or socket://...
  std::string url() const;

  // The clients it has taken so far.
  std::size_t connections() const { return clients_.size(); }
  // The data bytes each client sent before it was cut or stopped being read.
  const std::string& received(std::size_t client) const { return clients_[client].data; }
  // The bytes each client had sent beyond its count, unread when it was cut
  // or stopped being read.
  std::size_t unread_at_cut(std::size_t client) const { return clients_[client].unread_at_cut; }

  // Telnet: tells every client still connected a new modem state.
  void notify_modem_state(unsigned char state);

  // Adds the descriptors to poll; handle() takes them back in the same order.
  void add_polls(std::vector<pollfd>& fds) const;
  void handle(const pollfd* fds);

 private:
  struct Client {
    UniqueFd fd;
    std::string data;
    std::string out;           // still to send
    bool reading = true;       // what comes is counted
    bool fin_pending = false;  // a FIN goes once `out` has gone
    bool cut = false;          // FIN sent: what comes now is dropped
    bool closed = false;
    std::size_t unread_at_cut = 0;
    std::size_t replied_at = 0;  // data bytes when the last reply went
    // Telnet decoding between reads.
    enum class Telnet { kData, kCommand, kOption, kSub, kSubIac } state = Telnet::kData;
    unsigned char verb = 0;
    std::string sub;
  };

  HostileServer() = default;
  bool listen_on(const std::string& address, int port, int backlog);
  void take_client();
  void serve(Client& client, short revents);
  void read_from(Client& client);
  // Takes one byte the client sent; false once no more may be counted.
  bool take(Client& client, unsigned char byte);
  void answer_subnegotiation(Client& client);
  void cut(Client& client);
  void flood(Client& client) const;

  HostileScript script_;
  std::string address_;
  UniqueFd listener_;
  UniqueFd filler_;            // the connection that fills a silent listener's backlog
  bool listener_poll_ = true;  // false for a silent listener: nobody accepts
  int port_ = 0;
  std::vector<Client> clients_;
  std::string error_;
};

}  // namespace vqr::support
