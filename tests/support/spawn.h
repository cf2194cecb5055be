// Starting the program under test as a child process, for the end-to-end
// tests and the benchmark alike: fork and exec with a report of a failed
// exec, a pidfd that becomes readable when the child ends, and the exit
// status as a shell gives it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vqr::support {

// Starts `binary` with `args` and the environment `env` ("NAME=value") in a
// child that first runs `in_child` (async-signal-safe calls only: its
// descriptors, its session) and changes to `cwd` (when not empty). Returns
// the pid, or -1 when no child could be made; `error` says why, also when the
// exec failed (the child has then ended with 127 and is still to be reaped).
pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            std::vector<std::string> env, const std::string& cwd,
            const std::function<void()>& in_child, std::string& error);
// A descriptor that becomes readable when the child `pid` has ended, closed
// on exec; none with `error` set when the kernel gives none.
UniqueFd open_pidfd(pid_t pid, std::string& error);
// The exit status, or 128 + the signal, from a status of waitpid.
int exit_status_of(int wait_status);
// The exit status once `pid` has ended; nothing while it runs. With
// `peak_kib`, also the peak resident set size it reached, in KiB.
std::optional<int> reaped(pid_t pid, long* peak_kib = nullptr);

}  // namespace vqr::support
