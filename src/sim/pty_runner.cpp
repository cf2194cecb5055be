#include "sim/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/wait_duration.h"
#include "sim/boot_record.h"

namespace vqr::sim {

namespace {

std::string failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

int open_slave(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string slave_name(int master_fd) {
  char name[128];
  if (ptsname_r(master_fd, name, sizeof name) != 0) return {};
  return name;
}

}  // namespace

PtyPair open_pty_pair() {
  PtyPair pair;
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) {
    pair.error = failure("posix_openpt");
    return pair;
  }
  if (grantpt(master.get()) != 0) {
    pair.error = failure("grantpt");
    return pair;
  }
  if (unlockpt(master.get()) != 0) {
    pair.error = failure("unlockpt");
    return pair;
  }
  const std::string path = slave_name(master.get());
  if (path.empty()) {
    pair.error = failure("ptsname");
    return pair;
  }
  UniqueFd slave(open_slave(path));
  if (!slave) {
    pair.error = failure(("open " + path).c_str());
    return pair;
  }
  termios raw{};
  if (tcgetattr(slave.get(), &raw) != 0) {
    pair.error = failure("tcgetattr");
    return pair;
  }
  cfmakeraw(&raw);
  if (tcsetattr(slave.get(), TCSANOW, &raw) != 0) {
    pair.error = failure("tcsetattr");
    return pair;
  }
  const int flags = fcntl(master.get(), F_GETFL);
  if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    pair.error = failure("fcntl");
    return pair;
  }
  pair.master = std::move(master);
  pair.slave = std::move(slave);
  pair.slave_path = path;
  return pair;
}

SimulatorLine::SimulatorLine(int master_fd, Controller& controller, BootRecord* record,
                             Duration byte_time)
    : master_fd_(master_fd), controller_(controller), record_(record), rate_(byte_time) {
  controller_.take_boot_bytes();  // what came before this line is no transfer on it
  packets_seen_ = controller_.packet_count();
}

short SimulatorLine::events() const {
  // While the line has not carried what waits, the deadline says when it has.
  const short in = rate_.next_at() ? 0 : POLLIN;
  return out_taken_ == out_.size() ? in : static_cast<short>(in | POLLOUT);
}

std::optional<TimePoint> SimulatorLine::deadline() const {
  std::optional<TimePoint> due = controller_.next_due();
  if (transfer_end_at_ && (!due || *transfer_end_at_ < *due)) due = transfer_end_at_;
  if (const auto next_byte = rate_.next_at(); next_byte && (!due || *next_byte < *due)) {
    due = next_byte;
  }
  return due;
}

SimulatorLine::State SimulatorLine::handle(short revents, TimePoint now) {
  if (revents & POLLNVAL) {
    problem_ = "the pty master is not open";
    return State::kFailed;
  }
  // At the line's rate: only what the line has carried (none yet says that
  // more waits, and the deadline comes when the line has carried it).
  const std::size_t allowed = rate_.allowed(now);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 || rate_.next_at()) {
    Bytes in;
    unsigned char buf[4096];
    bool ended = false;
    for (;;) {
      const std::size_t room = std::min(sizeof buf, allowed - in.size());
      if (room == 0) break;
      const ssize_t n = ::read(master_fd_, buf, room);
      if (n > 0) {
        in.insert(in.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // EIO: no slave is open at all; end of file: a socket's peer closed.
      // Nothing more can come; what came before still counts.
      problem_ = n == 0 ? std::string("the line reads end of file") : failure("read");
      ended = true;
      break;
    }
    rate_.took(now, in.size(), allowed);
    if (!in.empty()) {
      controller_.receive(in, now);
      transfer_end_at_ = now + kTransferEnd;
    }
    if (ended) return State::kFailed;
  }

  Bytes due = controller_.take_due(now);
  if (out_.empty()) {
    out_ = std::move(due);
  } else if (!due.empty()) {
    // What the master took goes before more is added, so that a long reply
    // the program reads 4 KiB at a time costs no copy of what is left per read.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_taken_));
    out_taken_ = 0;
    out_.insert(out_.end(), due.begin(), due.end());
  }

  // A packet ends the boot transfer before it; so does a quiet line.
  record_boot_bytes();
  if (controller_.packet_count() != packets_seen_) {
    packets_seen_ = controller_.packet_count();
    in_transfer_ = false;
  } else if (transfer_end_at_ && now >= *transfer_end_at_) {
    transfer_end_at_.reset();
    in_transfer_ = false;
  }

  while (out_taken_ < out_.size()) {
    const ssize_t n = ::write(master_fd_, out_.data() + out_taken_, out_.size() - out_taken_);
    if (n > 0) {
      out_taken_ += static_cast<std::size_t>(n);
      if (out_taken_ == out_.size()) {
        out_.clear();
        out_taken_ = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // the rest goes out on POLLOUT
    problem_ = failure("write");
    return State::kFailed;
  }

  return controller_.hang_up_due(now) ? State::kHungUp : State::kRunning;
}

void SimulatorLine::finish() {
  controller_.drop_line();
  record_boot_bytes();
  in_transfer_ = false;
}

void SimulatorLine::record_boot_bytes() {
  const Bytes bytes = controller_.take_boot_bytes();
  if (bytes.empty() || record_ == nullptr) return;
  // A record that cannot be written leaves the line running; the record
  // keeps the failure for the owner to report.
  if (!in_transfer_) record_->start();
  in_transfer_ = true;
  record_->append(bytes.data(), bytes.size());
}

SimEnd run_simulator(int master_fd, Controller& controller, BootRecord* record, int stop_fd,
                     Duration byte_time, const std::function<bool()>& stopping) {
  // The caller may hold a slave too; if the program has already taken the
  // line exclusively this open fails, and the program's own descriptor keeps
  // the line up.
  UniqueFd hold(open_slave(slave_name(master_fd)));
  SimulatorLine line(master_fd, controller, record, byte_time);
  for (;;) {
    pollfd fds[2] = {{master_fd, line.events(), 0}, {stop_fd, POLLIN, 0}};
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (const auto deadline = line.deadline()) {
      timeout = timespec_of(*deadline - SteadyClock::now());
      timeout_ptr = &timeout;
    }
    const int ready = ppoll(fds, 2, timeout_ptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SimEnd::kFailed;
    }
    const bool stop = fds[1].revents != 0 && (!stopping || stopping());
    switch (line.handle(fds[0].revents, SteadyClock::now())) {
      case SimulatorLine::State::kRunning:
        if (stop) {
          line.finish();
          return SimEnd::kStopped;
        }
        break;
      case SimulatorLine::State::kHungUp:
        line.finish();
        return SimEnd::kHungUp;
      case SimulatorLine::State::kFailed:
        line.finish();
        return SimEnd::kFailed;
    }
  }
}

}  // namespace vqr::sim
