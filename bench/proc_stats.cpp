/*
 * Reads counters of one process out of its text files under /proc. Each function that parses takes
 * the whole file as one string through read_proc() and then searches that copy. An empty optional
 * means that the file could not be opened, as after the process has ended, or, for a single
 * number, that it was not found. Nothing is kept between calls.
 */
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
    // Only blanks may stand between the name and the colon; otherwise a longer name with the same
    // beginning would match.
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
  // For 7 (a) b) S 1 the text left is S 1, so the first word read is field 3.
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
    // Skips the six characters of VmHWM: and reads up to the blank before kB.
    std::istringstream value(line.substr(6));
    std::uint64_t kib = 0;
    if (value >> kib) return kib;
  }
  return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, std::uint64_t>>> resident_by_mapping(pid_t pid) {
  const auto smaps = read_proc(pid, "smaps");
  if (!smaps) return std::nullopt;
  std::vector<std::pair<std::string, std::uint64_t>> mappings;
  std::istringstream lines(*smaps);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
      std::istringstream fields(line);
      std::string skipped;
      for (int field = 1; field <= 5; ++field) fields >> skipped;
      std::string path;
      // getline keeps blanks inside a path; with nothing after the fifth field it fails and path
      // stays empty.
      std::getline(fields >> std::ws, path);
      mappings.emplace_back(path, 0);
    } else if (line.rfind("Rss:", 0) == 0 && !mappings.empty()) {
      // An Rss line belongs to the header before it, so it goes to the entry added last.
      std::istringstream value(line.substr(4));
      value >> mappings.back().second;
    }
  }
  return mappings;
}

std::string executable(pid_t pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  // readlink writes no terminating zero, so its count sets the length; a failure gives an empty
  // string.
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace vqr::bench
