/*
 * Starts a child by fork and execve and follows it to its end. spawn() waits until the exec has
 * succeeded or failed, so its caller knows at once which it was; open_pidfd() then gives something
 * to poll, and reaped() collects the status without blocking. The pid stays the caller's to reap,
 * also when the exec failed.
 */
#include "spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vqr::support {

namespace {

std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The pointers lead into `strings`, which must stay alive and unchanged until the exec. The null
// at the end is what execve takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

}  // namespace

pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            std::vector<std::string> env, const std::string& cwd,
            const std::function<void()>& in_child, std::string& error) {
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = failure("pipe2");
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = failure("fork");
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    in_child();
    // A failed chdir skips the exec, so the program never runs in the wrong directory; its errno
    // goes through the same pipe.
    int err = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      err = errno;
    } else {
      ::execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  // The parent's write end is closed by now, so this read ends: with 0 bytes when the exec closed
  // the child's end, or with the child's errno.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == sizeof err) {
    // failure() reads errno, so the child's value is put there first.
    errno = err;
    error = failure("cannot start " + binary);
  }
  return pid;
}

UniqueFd open_pidfd(pid_t pid, std::string& error) {
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) {
    error = failure("pidfd_open");
  } else {
    fcntl(fd.get(), F_SETFD, fcntl(fd.get(), F_GETFD) | FD_CLOEXEC);
  }
  return fd;
}

// A child that exited with 3 gives 3, one killed by SIGKILL (9) gives 137; a status that is
// neither, such as a stop, gives -1.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::optional<int> reaped(pid_t pid, long* peak_kib) {
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = ::wait4(pid, &status, WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  // wait4 gives 0 while the child runs and -1 when there is no such child; both come out as
  // nothing. Once it gives the pid, the child is reaped and a second call finds nothing.
  if (got != pid) return std::nullopt;
  if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
  return exit_status_of(status);
}

}  // namespace vqr::support
