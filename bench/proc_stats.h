// What the kernel counts for a running process, read from /proc by its pid.
//
// Facts this rests on:
// - /proc/PID/stat holds utime and stime (fields 14 and 15) in clock ticks of
//   sysconf(_SC_CLK_TCK), usually 100 a second: over 10 s one tick is 0.1 % of
//   one CPU, so an idle figure is only as fine as that.
// - The command name (field 2) is in parentheses and may itself hold spaces or
//   parentheses, so the fields are counted from the last ')'.
// - /proc/PID/status holds VmHWM, the peak resident set size, in kB.
// - /proc/PID/sched (where the kernel has it) holds the main thread's exact
//   time on a CPU, se.sum_exec_runtime in milliseconds with six decimals, and
//   nr_voluntary_switches, the times it blocked and so the times it woke up
//   (nr_switches would add the preemptions that other processes cause). The
//   measured programs are single-threaded, so that is all of them.
// - /proc/PID/smaps holds each mapping: a header line "start-end perms offset
//   dev inode [path]" (path empty for anonymous memory, "[heap]", "[stack]"
//   and the like for the kernel's own), then lines "Name: value kB", Rss among
//   them. Header lines begin with a lower-case hex digit, the others with a
//   capital letter.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vqr::bench {

// utime + stime of `pid` in clock ticks.
std::optional<std::uint64_t> cpu_ticks(pid_t pid);
// Clock ticks a second.
long ticks_per_second();
// The exact time on a CPU of the main thread of `pid`, in milliseconds.
std::optional<double> cpu_runtime_ms(pid_t pid);
// The times the main thread of `pid` blocked.
std::optional<std::uint64_t> voluntary_switches(pid_t pid);
// The peak resident set size of `pid` in KiB.
std::optional<std::uint64_t> peak_resident_kib(pid_t pid);
// The resident KiB of each mapping of `pid` with its path ("" for anonymous).
std::optional<std::vector<std::pair<std::string, std::uint64_t>>> resident_by_mapping(pid_t pid);
// The path of the executable of `pid`.
std::string executable(pid_t pid);

}  // namespace vqr::bench
