/*
 * Runs the test program once against each of four scripted servers and turns its memory use into
 * table rows. run_floods() goes through its cases one after another; run_one() starts a server and
 * the program, then serves both from a single poll loop until the process is reaped. The peak
 * comes from that reaping, so a run has no figure until its process has ended.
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
#include <fstream>
#include <random>
#include <stdexcept>

#include "hostile_server.h"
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

std::string temp_dir() {
  char pattern[] = "/tmp/vqr_bench_flood_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

FloodRun run_one(const SessionConfig& config, const Case& c) {
  FloodRun run{c.what};
  support::HostileServer server(c.script);
  if (!server.error().empty()) throw std::runtime_error(server.error());
  const std::string dir = temp_dir();
  {
    // The fixed seed gives each run the same image bytes.
    std::mt19937 random(18);
    std::string image(kImageBytes, '\0');
    for (char& b : image) b = static_cast<char>(random());
    std::ofstream(dir + "/boot.bin", std::ios::binary) << image;
  }
  // O_CLOEXEC closes this descriptor when the program is executed, while the copies dup2 makes at
  // 0, 1 and 2 lack the flag and stay open.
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
    // The list is rebuilt on each turn because add_polls() adds the server's descriptors anew. The
    // pidfd must stay first: the server gets its entries back from index 1.
    std::vector<pollfd> fds{{pidfd.get(), POLLIN, 0}};
    server.add_polls(fds);
    ::poll(fds.data(), fds.size(), 100);
    server.handle(fds.data() + 1);
    if (fds[0].revents != 0) {
      if (const std::optional<int> status = support::reaped(pid, &peak_kib)) {
        run.exit_status = *status;
        break;
      }
    }
    // The kill does not leave the loop: a later turn reaps the process, so a stuck run still
    // yields its peak and status. The 100 ms poll timeout gets this check made even when nothing
    // happens.
    if (std::chrono::steady_clock::now() - started > kSafety) {
      ::kill(pid, SIGKILL);
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

}  // namespace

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
    // Only the peak decides the verdict; exit status and time are just shown. The unrounded figure
    // is compared, so 15.996 prints as 16.00 MiB and still passes.
    rows.push_back({"peak resident memory against a " + run.what, value, "—", bar,
                    run.peak_mib < kMaxFloodMiB ? "pass" : "FAIL"});
  }
  return rows;
}

}  // namespace vqr::bench
