#include "sim/served_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/messages.h"
#include "platform/signals.h"
#include "sim/pty_runner.h"

namespace vqr::sim {

namespace {

// Where a link leads, or nothing when `path` is no link.
std::optional<std::string> link_target(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

// Whether `path` is a link an earlier serve left: into /dev/pts/, its pty gone.
bool left_by_earlier_serve(const std::string& path) {
  const std::optional<std::string> target = link_target(path);
  struct stat info {};
  return target && target->rfind("/dev/pts/", 0) == 0 && ::stat(path.c_str(), &info) != 0 &&
         errno == ENOENT;
}

// PATH, a link to the pty's slave for as long as this lives.
class Link {
 public:
  Link(std::string path, std::string target)
      : path_(std::move(path)), target_(std::move(target)) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (made_ && link_target(path_) == target_) ::unlink(path_.c_str());
  }

  // Makes it; what is wrong with PATH otherwise.
  std::string make() {
    if (::symlink(target_.c_str(), path_.c_str()) == 0) {
      made_ = true;
      return {};
    }
    if (errno == EEXIST) {
      return _("the path exists; name one that does not (a link an earlier --serve left is "
               "replaced once its pty has gone)");
    }
    return std::strerror(errno);
  }

 private:
  std::string path_;
  std::string target_;
  bool made_ = false;
};

}  // namespace

Served serve_on_link(const std::string& path, Controller& controller, BootRecord* record,
                     Duration byte_time, const std::function<void(const std::string&)>& serving) {
  Served served;
  // Before the new pty is made, which may take the number of the one gone.
  if (left_by_earlier_serve(path)) ::unlink(path.c_str());
  PtyPair pair = open_pty_pair();
  if (!pair.error.empty()) {
    served.end = Served::End::kFailed;
    served.problem = pair.error;
    return served;
  }
  Link link(path, pair.slave_path);
  if (std::string problem = link.make(); !problem.empty()) {
    served.end = Served::End::kRefused;
    served.problem = std::move(problem);
    return served;
  }
  serving(pair.slave_path);
  // A wake of the signal pipe that is no terminating signal (a resize) goes on.
  const auto stopping = [] {
    drain_signal_wake();
    return termination_signal() != 0;
  };
  // A signal that came before the wait began has woken the pipe already.
  const SimEnd end =
      run_simulator(pair.master.get(), controller, record, signal_wake_fd(), byte_time, stopping);
  if (end == SimEnd::kStopped) {
    served.signal = termination_signal();
  } else {
    served.end = Served::End::kFailed;
    served.problem = "the pty's master failed";
  }
  return served;
}

}  // namespace vqr::sim
