#include "platform/network_port.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/messages.h"
#include "platform/retry_eintr.h"

namespace vqr {

namespace {

// How much of what the server sends before the first byte is kept for a report.
constexpr std::size_t kGreetingKept = 200;

// Whether a server that turned a client away said that its port is held:
// ser2net says "Port already in use".
bool says_in_use(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("in use") != std::string::npos || lower.find("busy") != std::string::npos;
}

}  // namespace

NetworkPort::NetworkPort(NetworkAddress address, std::string device, Clock& clock)
    : DevicePort(std::move(device), clock), address_(std::move(address)) {}

NetworkPort::~NetworkPort() {
  // What the socket has not taken yet gets one more chance; what it holds
  // the kernel still sends after the close.
  if (state_ == State::kOpen) write_socket();
  close_socket();
  if (lookup_) {
    // A lookup still running writes its result into the request when it
    // ends: that memory is left to it.
    if (::gai_cancel(&lookup_->request) == EAI_NOTCANCELED) {
      static_cast<void>(lookup_.release());
    } else if (lookup_->request.ar_result != nullptr) {
      ::freeaddrinfo(lookup_->request.ar_result);
    }
  }
}

OpenResult NetworkPort::open() {
  if (state_ == State::kDown) {
    start_connect();
    advance();
  }
  return state_ == State::kDown ? OpenResult::kFailed : OpenResult::kOpen;
}

void NetworkPort::start_connect() {
  close_socket();
  addresses_.clear();
  address_sizes_.clear();
  next_address_ = 0;
  attempt_error_ = 0;
  lost_unsent_ = 0;
  connect_started_ = clock_.now();

  // An address written as numbers needs no lookup and no thread.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found);
  if (rc == 0) {
    connect_to(found);
    return;
  }
  // A name: looked up without blocking. A lookup that outlived an earlier
  // attempt is still the one to wait for.
  state_ = State::kResolving;
  if (lookup_) return;
  lookup_ = std::make_unique<Lookup>();
  lookup_->host = address_.host;
  lookup_->service = address_.port;
  lookup_->hints.ai_family = AF_UNSPEC;
  lookup_->hints.ai_socktype = SOCK_STREAM;
  lookup_->hints.ai_flags = AI_NUMERICSERV;
  lookup_->request.ar_name = lookup_->host.c_str();
  lookup_->request.ar_service = lookup_->service.c_str();
  lookup_->request.ar_request = &lookup_->hints;
  gaicb* requests[] = {&lookup_->request};
  if (const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); started != 0) {
    lookup_.reset();
    connect_failed({PortFault::kNameNotFound, device_, 0, {}, ::gai_strerror(started)});
  }
}

void NetworkPort::take_lookup() {
  const int rc = ::gai_error(&lookup_->request);
  if (rc == EAI_INPROGRESS) {
    if (clock_.now() - connect_started_ >= kConnectTimeout) {
      connect_failed({PortFault::kLookupTimedOut, device_, 0, {}});
    }
    return;
  }
  addrinfo* found = lookup_->request.ar_result;
  lookup_.reset();
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    if (found != nullptr) ::freeaddrinfo(found);
    connect_failed({PortFault::kNameNotFound, device_, 0, {}, reason});
    return;
  }
  connect_to(found);
}

void NetworkPort::connect_to(addrinfo* found) {
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
    addresses_.push_back(storage);
    address_sizes_.push_back(a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  attempt_error_ = EADDRNOTAVAIL;  // a name with no address
  state_ = State::kConnecting;
  next_attempt_at_ = clock_.now();
  start_due_attempts();
  if (state_ == State::kConnecting && attempts_.empty()) {
    connect_failed(connect_problem(attempt_error_));
  }
}

PortProblem NetworkPort::connect_problem(int error) const {
  return {error == ECONNREFUSED ? PortFault::kConnectionRefused : PortFault::kConnectFailed,
          device_,
          error,
          {}};
}

void NetworkPort::start_due_attempts() {
  while (state_ == State::kConnecting && next_address_ < addresses_.size() &&
         (attempts_.empty() || clock_.now() >= next_attempt_at_)) {
    const auto& address = addresses_[next_address_];
    const socklen_t size = address_sizes_[next_address_];
    ++next_address_;
    UniqueFd socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) {
      attempt_error_ = errno;
      continue;
    }
    // Every byte goes out at once: the line is slow, the wait for a reply is not.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
    if (rc == 0) {
      fd_ = std::move(socket);
      connected();
      return;
    }
    if (errno != EINPROGRESS) {
      attempt_error_ = errno;
      continue;
    }
    attempts_.push_back(std::move(socket));
    next_attempt_at_ = clock_.now() + kNextAddressDelay;
  }
}

void NetworkPort::take_ended_attempts() {
  std::vector<pollfd> polls;
  for (const UniqueFd& attempt : attempts_) polls.push_back({attempt.get(), POLLOUT, 0});
  if (retry_eintr([&] { return ::poll(polls.data(), polls.size(), 0); }) <= 0) return;
  std::vector<UniqueFd> going;
  for (std::size_t i = 0; i < attempts_.size(); ++i) {
    if (polls[i].revents == 0) {
      going.push_back(std::move(attempts_[i]));
      continue;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(polls[i].fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    if (err == 0 && !fd_) {
      fd_ = std::move(attempts_[i]);
    } else if (err != 0) {
      attempt_error_ = err;
    }
  }
  attempts_ = std::move(going);
  if (fd_) {
    attempts_.clear();  // the others lose the race and are closed
    connected();
    return;
  }
  // A failed attempt lets the next address go at once.
  if (attempts_.empty()) next_attempt_at_ = clock_.now();
}

void NetworkPort::connect_failed(const PortProblem& why) {
  close_socket();
  state_ = State::kDown;
  attempt_failed_ = true;
  failed_at_ = clock_.now();
  set_problem(why);
}

void NetworkPort::advance() {
  if (state_ == State::kResolving) take_lookup();
  if (state_ == State::kConnecting) {
    take_ended_attempts();
    start_due_attempts();
    if (state_ == State::kConnecting) {
      if (attempts_.empty()) {
        connect_failed(connect_problem(attempt_error_));
      } else if (clock_.now() - connect_started_ >= kConnectTimeout) {
        connect_failed(connect_problem(ETIMEDOUT));
      }
    }
  }
  if (state_ == State::kSettling || state_ == State::kOpen) {
    read_socket();
    if (state_ != State::kDown) write_socket();
    settle_if_due();
  }
}

void NetworkPort::connected() {
  state_ = State::kSettling;
  connected_at_ = clock_.now();
  outgoing_.clear();
  streamed_ = 0;
  data_ends_.clear();
  greeting_.clear();
  blocked_ = false;
  used_ = false;
  in_doubt_ = false;  // a new connection: nothing of the old one comes on it
  if (address_.telnet) {
    telnet_.emplace();
    queue_output(telnet_->take_output(), false);
  }
  send_setting();
}

void NetworkPort::settle_if_due() {
  if (state_ != State::kSettling) return;
  const TimePoint now = clock_.now();
  if (now - connected_at_ < kBannerWait) return;
  if (awaiting_answer_) {
    if (now - asked_at_ < kAnswerWait) return;
    // Told, and replaced by the answer should it come after all.
    line_answer_ = "no answer within " + std::to_string(kAnswerWait.count()) + " s";
  }
  state_ = State::kOpen;
  clear_problem();
  attempt_failed_ = false;
}

void NetworkPort::send_setting() {
  if (!setting_) return;
  if (!telnet_) {
    line_answer_ = "not sent: socket:// carries the data alone";
    return;
  }
  telnet_->set_line(com_setting(*setting_));
  queue_output(telnet_->take_output(), false);
  awaiting_answer_ = true;
  asked_at_ = clock_.now();
  line_answer_.clear();
  refused_.clear();
}

void NetworkPort::take_answer() {
  if (!awaiting_answer_) return;
  if (telnet_->com_port_declined()) {
    line_answer_ = "none: the server declined the COM port option";
    refused_ = refused_parts(*setting_, LineSetting{});
  } else if (const std::optional<ComSetting> got = telnet_->answered()) {
    line_answer_ = setting_text(*got);
    refused_ = refused_parts(*setting_, line_setting_of(*got));
  } else {
    return;
  }
  awaiting_answer_ = false;
  if (!refused_.empty()) {
    remember_problem({PortFault::kSettingRefused, device_, 0, {}, refused_});
  }
}

void NetworkPort::read_socket() {
  char buffer[4096];
  for (std::size_t read = 0;
       read < kReadLimit && incoming_.size() - incoming_at_ < kIncomingLimit;) {
    const std::size_t room =
        std::min(sizeof buffer, kIncomingLimit - (incoming_.size() - incoming_at_));
    const ssize_t n = retry_eintr([&] { return ::recv(fd_.get(), buffer, room, 0); });
    if (n == 0) {
      lose(0);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      lose(errno);
      return;
    }
    read += static_cast<std::size_t>(n);
    // Acknowledged at once: a server that holds its next bytes until the
    // last ones are acknowledged (Nagle) would otherwise wait out the
    // delayed acknowledgement, 40 ms, in the middle of a reply. Linux turns
    // this off again by itself, so it is set after every read.
    const int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    std::string data(buffer, static_cast<std::size_t>(n));
    if (telnet_) {
      telnet_->feed(data);
      data = telnet_->take_data();
      queue_output(telnet_->take_output(), false);
      // The answers go at once: only those the server does not take count.
      if (!outgoing_.empty()) write_socket();
      if (state_ == State::kDown) return;
      if (telnet_->overrun() || outgoing_.size() > kOutgoingLimit) {
        lose(ENOBUFS);
        return;
      }
      take_answer();
      // A server that stopped answering works again once it has answered.
      if (problem().kind == PortFault::kServerSilent && telnet_->baud_rate_answered()) {
        clear_problem();
      }
    }
    // What the server says before the first byte goes out is kept to tell
    // why, should it close the connection then.
    if (!used_) greeting_ += data.substr(0, kGreetingKept - std::min(kGreetingKept, greeting_.size()));
    if (state_ != State::kSettling) {
      // What was received already goes, so the buffer holds no more than
      // kIncomingLimit and one read however long a flood lasts.
      incoming_.erase(0, incoming_at_);
      incoming_at_ = 0;
      incoming_ += data;
    }
  }
}

void NetworkPort::queue_output(std::string_view bytes, bool data) {
  outgoing_ += bytes;
  streamed_ += bytes.size();
  if (data) data_ends_.push_back(streamed_);
}

void NetworkPort::write_socket() {
  // A new connection is sent nothing for kBannerWait: a server that turns the
  // client away closes it meanwhile, and a close with bytes of ours unread
  // would be a reset that loses what it said.
  if (state_ == State::kSettling && clock_.now() - connected_at_ < kBannerWait) return;
  while (!outgoing_.empty()) {
    const ssize_t n = retry_eintr([&] {
      return ::send(fd_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    if (n > 0) {
      outgoing_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    lose(errno);
    return;
  }
  if (outgoing_.empty()) {
    blocked_ = false;
  } else if (!blocked_) {
    blocked_ = true;
    blocked_since_ = clock_.now();
  }
}

std::size_t NetworkPort::data_in_socket() {
  int in_socket = 0;
  if (!fd_ || ::ioctl(fd_.get(), SIOCOUTQ, &in_socket) != 0 || in_socket < 0) in_socket = 0;
  // Every byte before this has left the socket.
  const std::uint64_t left = streamed_ - outgoing_.size() - static_cast<std::uint64_t>(in_socket);
  while (!data_ends_.empty() && data_ends_.front() <= left) data_ends_.pop_front();
  return data_ends_.size();
}

void NetworkPort::lose(int error) {
  lost_unsent_ = unsent();
  PortProblem why{PortFault::kConnectionLost, device_, error, {}};
  // A server that turns a client away says why and closes at once, before
  // anything was sent: "Port already in use" is a port that is busy.
  const bool at_once = !used_ && clock_.now() - connected_at_ < kRetryPause;
  if (at_once && !greeting_.empty()) {
    why.detail = greeting_;
    if (says_in_use(greeting_)) why.kind = PortFault::kBusy;
  }
  close_socket();
  state_ = State::kDown;
  // A connection that ends as soon as it is made, before it was used, is no
  // reason to try again at once: the server would only turn us away again.
  if (at_once) {
    attempt_failed_ = true;
    failed_at_ = clock_.now();
  }
  set_problem(why);
}

void NetworkPort::close_socket() {
  pacer_.discard(clock_.now());
  fd_.reset();
  attempts_.clear();
  telnet_.reset();
  outgoing_.clear();
  data_ends_.clear();
  blocked_ = false;
  awaiting_answer_ = false;
}

void NetworkPort::take_setting() {
  if (state_ == State::kSettling || state_ == State::kOpen) {
    send_setting();
    write_socket();
  }
}

unsigned NetworkPort::status() {
  advance();
  const bool unread = incoming_at_ < incoming_.size();
  // Bytes that came before a loss are still to be received: they may be the
  // reply, and a new connection is for the next command.
  if (state_ == State::kDown && reopen_allowed_ && !unread &&
      (!attempt_failed_ || clock_.now() - failed_at_ >= kRetryPause)) {
    start_connect();
    advance();
  }
  unsigned word = unread ? kDataReady : 0;
  switch (state_) {
    case State::kDown:
      // Ready to send, so that the send fails and the operator gets the
      // cable report; for good while the port may not connect again.
      word |= kTransmitterEmpty | (reopen_allowed_ ? 0 : kTimeout);
      break;
    case State::kResolving:
    case State::kConnecting:
    case State::kSettling:
      break;
    case State::kOpen:
      if (outgoing_.empty() || (blocked_ && clock_.now() - blocked_since_ >= kNetworkSendTimeout)) {
        word |= kTransmitterEmpty;
      }
      break;
  }
  return word;
}

unsigned NetworkPort::send(unsigned char byte) {
  // The next use of a port that is down may try to connect again.
  attempt_failed_ = false;
  if (state_ != State::kOpen) return kTimeout;
  if (!outgoing_.empty()) {
    lose(ETIMEDOUT);  // the server has taken nothing for kNetworkSendTimeout
    return kTimeout;
  }
  const char data = static_cast<char>(byte);
  if (telnet_) {
    telnet_->send_data(std::string_view(&data, 1));
    queue_output(telnet_->take_output(), true);
  } else {
    queue_output(std::string_view(&data, 1), true);
  }
  write_socket();
  pacer_.handed(clock_.now());
  used_ = true;
  // Handed over. A word that is never 0 tells a sent byte from the 0 of a
  // send that Esc stopped.
  return state_ == State::kOpen ? kTransmitterEmpty : kTimeout;
}

std::size_t NetworkPort::unsent() {
  if (state_ == State::kDown) return lost_unsent_;
  return std::max(data_in_socket(), pacer_.unsent(clock_.now()));
}

std::size_t NetworkPort::discard_unsent() {
  // What the server holds for its line is out of sight: the line's estimate.
  const std::size_t dropped = unsent();
  if (telnet_ && state_ == State::kOpen) {
    telnet_->purge_line_output();
    queue_output(telnet_->take_output(), false);
    write_socket();
  }
  pacer_.discard(clock_.now());
  lost_unsent_ = 0;
  return dropped;
}

unsigned NetworkPort::receive() {
  if (incoming_at_ >= incoming_.size()) return kTimeout;
  return static_cast<unsigned char>(incoming_[incoming_at_++]);
}

int NetworkPort::fd() const {
  // Of several attempts the latest is waited on; the others are looked at
  // whenever the port is used.
  if (state_ == State::kConnecting && !attempts_.empty()) return attempts_.back().get();
  return fd_.get();
}

short NetworkPort::poll_events(WakeOn events) const {
  switch (state_) {
    case State::kDown:
    case State::kResolving:  // no descriptor tells: the waits' own slices look again
      return 0;
    case State::kConnecting:
      // The end of a connect shows as writable.
      return events.line_out ? POLLOUT : 0;
    case State::kSettling:
      // The server's answers end it.
      return (events.line_in || events.line_out || events.line_state) ? POLLIN : 0;
    case State::kOpen: {
      // The server's close shows as POLLRDHUP, a reset as POLLHUP or POLLERR;
      // an rfc2217:// server's news of the modem lines as bytes to read, for
      // as long as there is room for the data that may come with it, once
      // kLineNewsInterval has passed since the last look (an answer asked
      // for, at once).
      const bool room = incoming_.size() - incoming_at_ < kIncomingLimit;
      const bool due = telnet_ && (clock_.now() >= news_due_ || !telnet_->baud_rate_answered());
      const bool line_news = events.line_state && due && room;
      return static_cast<short>((events.line_in || line_news ? POLLIN : 0) |
                                (events.line_out && !outgoing_.empty() ? POLLOUT : 0) |
                                (events.line_state ? POLLRDHUP : 0));
    }
  }
  return 0;
}

void NetworkPort::check_presence() {
  // A connection made while the help screens were up settles here as well,
  // and what an rfc2217:// server sent meanwhile is taken in: its modem
  // lines, or its close.
  if (state_ == State::kSettling || (state_ == State::kOpen && telnet_)) advance();
  if (state_ != State::kOpen) return;
  news_due_ = clock_.now() + kLineNewsInterval;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  if (retry_eintr([&] { return ::poll(&p, 1, 0); }) <= 0 ||
      (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return;
  }
  // What came before the close is kept; the close itself reads as 0.
  read_socket();
  if (state_ == State::kOpen) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    lose(error);
  }
}

ServerAsk NetworkPort::ask_server() {
  if (!address_.telnet) return ServerAsk::kCannotAsk;
  if (state_ != State::kOpen) return ServerAsk::kNoServer;
  // A server that declined the COM port option answers no such question.
  if (!telnet_->ask_baud_rate()) return ServerAsk::kCannotAsk;
  queue_output(telnet_->take_output(), false);
  write_socket();
  return ServerAsk::kAsked;
}

bool NetworkPort::server_answered() {
  const bool answered = state_ == State::kOpen && telnet_->baud_rate_answered();
  if (answered) in_doubt_ = false;
  return answered;
}

void NetworkPort::server_silent() {
  if (state_ != State::kOpen) return;
  set_problem({PortFault::kServerSilent, device_, 0, {}});
  in_doubt_ = true;
}

std::optional<TimePoint> NetworkPort::look_again_at() const {
  if (state_ != State::kOpen || !telnet_ || clock_.now() >= news_due_) return std::nullopt;
  return news_due_;
}

std::optional<ModemLines> NetworkPort::modem_lines() const {
  if (!telnet_) return std::nullopt;
  return telnet_->modem_lines();
}

}  // namespace vqr
