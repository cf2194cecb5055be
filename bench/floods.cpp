/*
 * Runs the test binary against servers that flood it and turns the outcome into report rows. For a
 * memory run, one poll loop serves both the server's sockets and the child's pidfd until the child
 * is reaped, which yields its exit status and peak memory together. The modem-line run instead
 * keeps the program on a terminal, steers it to the main screen and reads the kernel's counters
 * before and after an idle window. Results travel as plain structs, and the bars are applied only
 * when the rows are built.
 */
#include "floods.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <stdexcept>

#include "bench_failure.h"
#include "hostile_server.h"
#include "main_screen.h"
#include "proc_stats.h"
#include "screen_process.h"
#include "spawn.h"

namespace vqr::bench {
namespace {

using support::HostileScript;

// The bar for any flood: a peer never decides how much memory the program uses.
constexpr double kMaxFloodMiB = 16.0;
// A run that has not ended by then is stuck.
constexpr auto kSafety = std::chrono::seconds(60);
constexpr std::size_t kImageBytes = 8192 + 2048;

struct Case {
  const char* what;
  HostileScript script;
};

// mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. The
// caller removes the directory.
std::string temp_dir() {
  char pattern[] = "/tmp/vqr_bench_flood_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Throws when the server, the child or its pidfd cannot be set up; a child that merely ends with a
// bad status is still returned as a result.
FloodRun run_one(const SessionConfig& config, const Case& c) {
  FloodRun run{c.what};
  support::HostileServer server(c.script);
  if (!server.error().empty()) throw std::runtime_error(server.error());
  const std::string dir = temp_dir();
  {
    // The fixed seed gives the same image bytes in every run, so runs differ only by their server.
    std::mt19937 random(18);
    std::string image(kImageBytes, '\0');
    for (char& b : image) b = static_cast<char>(random());
    // The temporary stream closes at the end of this statement, so the image is completely written
    // before the child starts.
    std::ofstream(dir + "/boot.bin", std::ios::binary) << image;
  }
  // Copies made by dup2 do not inherit close-on-exec: descriptors 0, 1 and 2 survive the exec
  // while this one closes.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = support::spawn(
      config.test_vqr, {"--run", "50", "--keep-going", "--device", server.url()},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, dir,
      [null] {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      },
      error);
  ::close(null);
  if (pid < 0) throw std::runtime_error(error);
  UniqueFd pidfd = support::open_pidfd(pid, error);
  if (!pidfd) throw std::runtime_error(error);
  long peak_kib = 0;
  for (;;) {
    // The pidfd must stay in slot 0, because the server appends its entries after it and is handed
    // the array from slot 1. The list is rebuilt on each pass.
    std::vector<pollfd> fds{{pidfd.get(), POLLIN, 0}};
    server.add_polls(fds);
    ::poll(fds.data(), fds.size(), 100);
    server.handle(fds.data() + 1);
    // A pidfd turns readable when its process ends. Reaping is the only way out of the loop, so a
    // status is always collected before the return.
    if (fds[0].revents != 0) {
      if (const std::optional<int> status = support::reaped(pid, &peak_kib)) {
        run.exit_status = *status;
        break;
      }
    }
    // The loop goes on after the kill to reap the child. Until then the pid cannot be given to
    // another process, so repeating the kill on a later pass hits nothing else.
    if (std::chrono::steady_clock::now() - started > kSafety) {
      ::kill(pid, SIGKILL);
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // ru_maxrss is in KiB on Linux: 5120 becomes 5.0 MiB.
  run.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

// Pumps the program's terminal and the server until `done` holds or `until`.
bool pump(ScreenProcess& program, support::HostileServer& server,
          std::chrono::steady_clock::time_point until, const std::function<bool()>& done) {
  // The condition is tested before any waiting, so one that already holds returns true without
  // touching the terminal or the server.
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    // At the deadline or after the program's end the condition has the last word. A caller that
    // passes a condition that is never true therefore uses this as a timed wait.
    if (now >= until || !program.running()) return done();
    std::vector<pollfd> fds{{program.master_fd(), POLLIN, 0}};
    server.add_polls(fds);
    // The cast drops fractions: with 0.4 ms left it gives 0, and the 1 added below keeps poll from
    // spinning with a zero timeout. The cap of 100 ms makes the loop look again at whether the
    // program still runs.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count() + 1, 100)));
    if (fds[0].revents != 0) program.read_output();
    server.handle(fds.data() + 1);
  }
  return true;
}

}  // namespace

ModemFloodRun run_modem_state_flood(const SessionConfig& config) {
  support::HostileServer server({.telnet = true, .flood = HostileScript::Flood::kModemState});
  if (!server.error().empty()) throw std::runtime_error(server.error());
  ScreenProcess program({config.test_vqr, {"--device", server.url()}, ""});
  if (!program.error().empty()) throw BenchFailure("cannot start: " + program.error());
  // A function rather than a fixed instant, so each wait below gets its own full 60 s.
  const auto safety = [] { return std::chrono::steady_clock::now() + kSafety; };
  // Past the two help screens to the main screen, whose port line shows the
  // lines the server tells.
  for (const char* title : {"Схема проверки", "Протокол обмена информацией"}) {
    if (!pump(program, server, safety(), [&] { return program.row(1).find(title) != std::string::npos; }))
      throw BenchFailure(std::string("no help screen \"") + title + "\":\n" + program.dump());
    // Sent only once the title is on the screen, so each key answers the help screen it is meant
    // for.
    program.send(" ");
  }
  const auto port_line = [&] {
    return program.text(place::kPortLineRow, place::kPortLineColumn, place::kPortLineWidth);
  };
  if (!pump(program, server, safety(),
            [&] { return port_line().find("DSR CTS") != std::string::npos; }))
    throw BenchFailure("the port line never showed the lines told:\n" + program.dump());
  // One second of further pumping keeps the work of starting up and drawing out of the measured
  // window.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  pump(program, server, settled, [] { return false; });

  const auto runtime_before = cpu_runtime_ms(program.pid());
  const auto switches_before = voluntary_switches(program.pid());
  const std::uint64_t bytes_before = program.output_bytes();
  const auto from = std::chrono::steady_clock::now();
  pump(program, server, from + config.idle, [] { return false; });
  const auto runtime_after = cpu_runtime_ms(program.pid());
  const auto switches_after = voluntary_switches(program.pid());
  const auto to = std::chrono::steady_clock::now();
  if (!runtime_before || !runtime_after || !switches_before || !switches_after)
    throw BenchFailure("cannot read /proc/PID/sched");
  ModemFloodRun run;
  run.seconds = std::chrono::duration<double>(to - from).count();
  // Milliseconds of CPU per second of window, divided by 10, are percent: 250 ms over 10 s is 25
  // ms a second, or 2.5 %.
  run.cpu_percent = (*runtime_after - *runtime_before) / 10.0 / run.seconds;
  run.bytes_per_second = static_cast<double>(program.output_bytes() - bytes_before) / run.seconds;
  run.wakeups_per_second = static_cast<double>(*switches_after - *switches_before) / run.seconds;
  return run;
}

Row modem_state_flood_row(const ModemFloodRun& run) {
  char value[160];
  std::snprintf(value, sizeof value,
                "%.2f %% of one CPU, %.1f wake-ups/s, %.0f bytes/s to the terminal over %.0f s",
                run.cpu_percent, run.wakeups_per_second, run.bytes_per_second, run.seconds);
  // The verdict uses the unrounded figure, not the text printed beside it.
  return {"CPU at the idle main screen while an rfc2217:// server sends NOTIFY-MODEMSTATE "
          "without end",
          value, "—", "under 5 % of one CPU", run.cpu_percent < 5.0 ? "pass" : "FAIL"};
}

std::vector<FloodRun> run_floods(const SessionConfig& config) {
  const Case cases[] = {
      {"rfc2217:// server that never reads and sends IAC DO 44 IAC DONT 44 without end",
       {.telnet = true, .read_limit = 0, .flood = HostileScript::Flood::kNegotiation}},
      {"rfc2217:// server that reads and floods negotiation",
       {.telnet = true, .flood = HostileScript::Flood::kNegotiation}},
      {"rfc2217:// server that never reads and floods data",
       {.telnet = true, .read_limit = 0, .flood = HostileScript::Flood::kData}},
      {"socket:// server that floods data", {.flood = HostileScript::Flood::kData}},
  };
  std::vector<FloodRun> runs;
  // One server at a time, so no run shares the machine with another flood; results keep the order
  // of the cases.
  for (const Case& c : cases) runs.push_back(run_one(config, c));
  return runs;
}

std::vector<Row> flood_rows(const std::vector<FloodRun>& runs) {
  std::vector<Row> rows;
  for (const FloodRun& run : runs) {
    char value[96];
    std::snprintf(value, sizeof value, "%.2f MiB; exit %d after %.1f s", run.peak_mib,
                  run.exit_status, run.seconds);
    char bar[32];
    std::snprintf(bar, sizeof bar, "under %.0f MiB", kMaxFloodMiB);
    // Only the peak decides pass or FAIL; the exit status and time are there for the reader.
    rows.push_back({"peak resident memory against a " + run.what, value, "—", bar,
                    run.peak_mib < kMaxFloodMiB ? "pass" : "FAIL"});
  }
  return rows;
}

}  // namespace vqr::bench
