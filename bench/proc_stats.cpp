#include "proc_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vqr::bench {

namespace {

std::optional<std::string> read_proc(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The number after "name  :" on a line of /proc/PID/sched.
std::optional<double> sched_value(pid_t pid, const std::string& name) {
  const auto sched = read_proc(pid, "sched");
  if (!sched) return std::nullopt;
  std::istringstream lines(*sched);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.find_first_not_of(' ', name.size()) != colon) continue;
    std::istringstream value(line.substr(colon + 1));
    double number = 0;
    if (value >> number) return number;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> cpu_ticks(pid_t pid) {
  const auto stat = read_proc(pid, "stat");
  if (!stat) return std::nullopt;
  const auto name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(name_end + 1));
  // Fields 3..13 come before utime.
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

long ticks_per_second() {
  return sysconf(_SC_CLK_TCK);
}

std::optional<double> cpu_runtime_ms(pid_t pid) {
  return sched_value(pid, "se.sum_exec_runtime");
}

std::optional<std::uint64_t> voluntary_switches(pid_t pid) {
  const auto value = sched_value(pid, "nr_voluntary_switches");
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::optional<std::uint64_t> peak_resident_kib(pid_t pid) {
  const auto status = read_proc(pid, "status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    std::istringstream value(line.substr(6));
    std::uint64_t kib = 0;
    if (value >> kib) return kib;
  }
  return std::nullopt;
}

}  // namespace vqr::bench
