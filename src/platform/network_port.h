// The serial line of a controller on another machine, served over TCP by a
// port server such as ser2net: rfc2217://HOST:PORT speaks Telnet with the COM
// port option, which carries the line setting and purges; socket://HOST:PORT
// carries the bytes as they are and nothing else.
//
// The socket never blocks and nothing runs beside the program: connecting,
// reading and writing advance whenever the port is used, and the program's one
// wait blocks on the socket (fd(), poll_events()) as it does on a tty.
// - Connecting starts when the port is opened and again when a port that is
//   down is used (the next command after a lost connection), never inside a
//   stream the port is told to hold (set_reopen(false): a boot transfer). A
//   host name is looked up without blocking (getaddrinfo_a; a lookup that
//   outlives an attempt is waited for by the next one); its addresses are
//   tried as RFC 8305 (Happy Eyeballs) has it: the next one kNextAddressDelay
//   after the last was started, or at once when that one failed, the first to
//   connect wins and the others are closed; kConnectTimeout for it all, the
//   lookup included. The status reads "transmitter busy" meanwhile, so a send
//   waits with Esc working, and once it fails the send fails and the operator
//   gets the cable report. Another attempt starts at the next use after a
//   send, or kRetryPause after the failure was seen; a connection that ends
//   within kRetryPause of being made, before a byte was sent on it, counts as
//   a failed attempt, so that a server that turns clients away is not asked at
//   once again.
// - A new connection settles first: what the server sends on connecting (a
//   banner, an answer to a client before us) is dropped, never taken as a
//   reply. For its first kBannerWait the program sends it nothing, not even
//   Telnet's offers, so that a server that turns the client away closes a
//   connection that owes it nothing, and what it said arrives (a close with
//   bytes unread is a reset, which drops them). Settling ends kBannerWait
//   after the connection is made and, on
//   rfc2217://, once the server has answered the line setting (kAnswerWait
//   after it was sent at most; an answer that comes later still counts). The
//   transmitter reads busy meanwhile.
// - A connection that the server closes or that fails is closed at once and
//   reads as a vanished device. One that the server closes before a byte was
//   sent and within kRetryPause of its making was turned away: what the
//   server said before (kept until the first byte goes) is the reason, and a
//   text that says the port is in use makes it a busy port. The data bytes received before are still
//   there to be received (a reply that came with the close), and no new
//   connection is made while some wait.
// - What a peer fills is bounded: received data (kIncomingLimit; beyond it
//   the socket holds the rest), bytes for the server that the socket has not
//   taken (kOutgoingLimit: negotiation answers to a server that does not
//   read), a Telnet subnegotiation; a peer that overruns a bound has lost its
//   connection. One look at the socket reads kReadLimit bytes at most, so a
//   server that floods cannot hold the program.
// - The server and the network hold far more than the line carries, so what
//   has not gone out on the line is the larger of what the line's rate cannot
//   have carried yet and the data bytes that the socket still holds
//   (SIOCOUTQ; Telnet's own bytes are no line bytes). When the connection is
//   lost that count stays as it was, so that nothing is counted as sent that
//   was not known to be out before the loss. Discarding asks an rfc2217://
//   server to purge what it holds for the line; bytes still in the socket
//   reach the server before that request and go with it.
// - An rfc2217:// server tells its device's modem lines (NOTIFY-MODEMSTATE);
//   modem_lines() gives what it last told on the connection that is up, and
//   none before it told them, on socket://, or while no connection is up.
//   While the program waits for a key (WakeOn::line_state) what the server
//   sends ends the wait and check_presence() takes it in (and settles a
//   connection made meanwhile), so the lines show as soon as they change;
//   data bytes among it wait for the next command. After each look the
//   socket is left unwatched for news for kLineNewsInterval (look_again_at()),
//   so a flood of notices costs a few looks a second, each kReadLimit bytes
//   at most, and the last state told by then is the one shown. An answer to
//   a question asked (ask_server) is watched for at once.
// - An rfc2217:// server can be asked whether it still works: it must answer
//   SET-BAUDRATE 0 with the rate it uses (ser2net does at once). A server
//   told silent (server_silent()) is the port's problem until it has
//   answered every question asked; the connection stays up meanwhile, as a
//   server that was only stopped for a while goes on with it.
//
// Facts this rests on: on Linux a non-blocking connect() reports its end as
// POLLOUT, its error in SO_ERROR; a peer that closed reads 0 and polls
// readable for ever, so a lost connection must be closed at once; a send to a
// reset connection raises SIGPIPE unless MSG_NOSIGNAL is given. ser2net
// answers every part of a line setting with the value it took; on a port
// that is in use it says so in text and closes.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_pacer.h"
#include "core/network_address.h"
#include "core/telnet_client.h"
#include "platform/device_port.h"
#include "platform/unique_fd.h"

namespace vqr {

inline constexpr std::chrono::seconds kConnectTimeout{3};
// RFC 8305's connection attempt delay: long enough for a working address to
// answer, short enough that a silent one costs the operator little.
inline constexpr std::chrono::milliseconds kNextAddressDelay{250};
// Long enough for a server that turns a client away to say so and close
// before the first packet goes, on a loaded machine too.
inline constexpr std::chrono::milliseconds kBannerWait{200};
inline constexpr std::chrono::seconds kAnswerWait{1};
inline constexpr std::chrono::seconds kRetryPause{1};
// How long the socket may refuse more data before a send fails.
inline constexpr std::chrono::milliseconds kNetworkSendTimeout{2000};
// Received data bytes held for the program; beyond this the socket is left
// to hold the rest until the program has taken some.
inline constexpr std::size_t kIncomingLimit = 4096;
// Bytes for the server that the socket has not taken: a few packets and the
// answers to a burst of negotiation. More is a server that does not read.
inline constexpr std::size_t kOutgoingLimit = 4096;
// Bytes read from the socket at one look.
inline constexpr std::size_t kReadLimit = 16384;
// How often news of the modem lines is taken in while the program waits for
// a key: four times a second shows a change at once to the eye, and a server
// that tells them without end (a line that flaps, a hostile server) wakes the
// program no more often.
inline constexpr std::chrono::milliseconds kLineNewsInterval{250};

class NetworkPort : public DevicePort {
 public:
  NetworkPort(NetworkAddress address, std::string device, Clock& clock);
  ~NetworkPort() override;
  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  OpenResult open() override;
  std::size_t unsent() override;
  std::size_t discard_unsent() override;
  int fd() const override;
  short poll_events(WakeOn events) const override;
  // A connection that the server closed or that failed is lost at once.
  void check_presence() override;
  std::optional<ModemLines> modem_lines() const override;
  // rfc2217:// asks with SET-BAUDRATE 0; socket:// cannot ask.
  ServerAsk ask_server() override;
  bool server_answered() override;
  void server_silent() override;
  bool server_in_doubt() const override { return in_doubt_; }
  std::optional<TimePoint> look_again_at() const override;

 private:
  enum class State { kDown, kResolving, kConnecting, kSettling, kOpen };

  // A name looked up by glibc's getaddrinfo_a on a thread of its own, which
  // writes the result into the request when it is done.
  struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
  };

  // Starts connecting: to an address at once, to a name once it is looked up.
  void start_connect();
  // Takes the lookup's result when it is there (or gives up at kConnectTimeout).
  void take_lookup();
  // Takes the addresses of `found` (and frees it) and starts on the first.
  void connect_to(addrinfo* found);
  // Starts the next address's attempt when it is due; a connect that fails
  // at once moves on to the next address.
  void start_due_attempts();
  // Takes the attempts that have ended: the first that connected wins.
  void take_ended_attempts();
  // The problem of a connect that failed with `error`.
  PortProblem connect_problem(int error) const;
  void connect_failed(const PortProblem& why);
  // Moves a connect or a settling on as far as it has come.
  void advance();
  void connected();
  void settle_if_due();
  // Reads what the server sent, writes what waits for it.
  void read_socket();
  void write_socket();
  // Adds bytes for the server; `data` when they carry one line byte last.
  void queue_output(std::string_view bytes, bool data);
  // The data bytes the program or the socket still holds for the server.
  std::size_t data_in_socket();
  // The connection ended: `error` 0 when the server closed it.
  void lose(int error);
  void close_socket();
  // Sends the line setting on a connection that carries it.
  void send_setting();
  void take_answer();
  // A port that is not connected yet sends it once it is.
  void take_setting() override;
  unsigned status() override;
  unsigned send(unsigned char byte) override;
  unsigned receive() override;

  NetworkAddress address_;
  State state_ = State::kDown;
  UniqueFd fd_;  // the connection, once made

  std::unique_ptr<Lookup> lookup_;  // a lookup not taken yet
  std::vector<sockaddr_storage> addresses_;
  std::vector<socklen_t> address_sizes_;
  std::size_t next_address_ = 0;    // the next address to try
  std::vector<UniqueFd> attempts_;  // connects under way, the latest last
  TimePoint next_attempt_at_{};
  int attempt_error_ = 0;  // why the last attempt that ended failed
  TimePoint connect_started_{};
  TimePoint connected_at_{};
  bool used_ = false;  // a byte was sent on this connection
  bool attempt_failed_ = false;
  TimePoint failed_at_{};

  std::optional<TelnetClient> telnet_;  // on rfc2217:// connections
  std::string incoming_;                // data bytes not yet received
  std::size_t incoming_at_ = 0;
  std::string outgoing_;  // bytes the socket has not taken yet
  // Bytes handed to the socket on this connection, and where in that stream
  // each data byte not yet known to have left it ends.
  std::uint64_t streamed_ = 0;
  std::deque<std::uint64_t> data_ends_;
  std::string greeting_;  // what the server sent before the first byte went
  bool blocked_ = false;
  TimePoint blocked_since_{};

  bool in_doubt_ = false;  // told silent, not yet seen to answer a question since
  // The next look for the server's news is not before this.
  TimePoint news_due_{};

  bool awaiting_answer_ = false;
  TimePoint asked_at_{};  // when the line setting went to the server
};

}  // namespace vqr
