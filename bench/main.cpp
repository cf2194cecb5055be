// vqr_bench: measures the test_vqr binary as a whole process on ptys, with the
// simulated controller as its peer on the line and picocom beside it where
// the job is the same, and prints the table of figures and bars.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "floods.h"
#include "replay_timing.h"
#include "report.h"
#include "sessions.h"
#include "sim/ser2net_server.h"
#include "soak.h"

namespace vqr::bench {
namespace {

constexpr const char* kUsage =
    "usage: vqr_bench [--runs N] [--commands N] [--idle SECONDS] [--test-vqr PATH]\n"
    "                 [--picocom PATH | --no-peer] [--raw FILE] [--no-network | --network-only]\n"
    "                 [--soak N] [--soak-lanes N] [--soak-seed N] [--only-soak]\n"
    "                 [--no-floods | --only-floods]\n"
    "  --network-only  only the runs through ser2net (rfc2217:// and socket://)\n"
    "  --raw FILE      also writes every sample to FILE, one line each: run, figure, value\n"
    "  --soak N        exchanges of the soak after the measured runs (2000; 0: none)\n"
    "  --only-soak     the soak alone, no measured runs\n"
    "  --only-floods   only the runs against servers that flood or never read\n";

// What the command line asks for, with the defaults of a plain call. The two "only" flags do not
// clear the others; run() weighs them against each other when it picks the parts to carry out.
struct Arguments {
  SessionConfig config;
  SoakConfig soak;
  bool only_soak = false;
  int runs = 3;
  bool peer = true;
  bool local = true;    // the runs on a local pty
  bool network = true;  // the runs through ser2net
  bool floods = true;   // the runs against hostile servers
  bool only_floods = false;
  std::string raw;  // where every sample goes; empty: nowhere
};

// The first executable `name` on PATH, or empty.
std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset the search falls back to the two standard directories.
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    // find gives npos after the last colon, and min turns that into the end of the string. For
    // "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; from then becomes 14, past the size of
    // 13, and the loop ends.
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

// Defaults are set first and options overwrite them, so the last of a repeated option wins. False
// means the usage text should be shown: an unknown option, a missing value or a number out of
// range.
bool parse(int argc, char** argv, Arguments& args) {
  args.config.test_vqr = TEST_VQR_BINARY;
  args.config.picocom = find_in_path("picocom");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches below and ends in
    // the final else, so "--runs" alone is refused.
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      // atoi gives 0 for text that is no number, and the range check at the end refuses 0 here, as
      // it does for the commands, the idle time and the lanes.
      args.runs = std::atoi(argv[++i]);
    } else if (arg == "--commands" && has_value) {
      args.config.commands = std::atoi(argv[++i]);
    } else if (arg == "--idle" && has_value) {
      args.config.idle = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (arg == "--test-vqr" && has_value) {
      args.config.test_vqr = argv[++i];
    } else if (arg == "--picocom" && has_value) {
      args.config.picocom = argv[++i];
    } else if (arg == "--raw" && has_value) {
      args.raw = argv[++i];
    } else if (arg == "--soak" && has_value) {
      args.soak.exchanges = std::atoi(argv[++i]);
    } else if (arg == "--soak-lanes" && has_value) {
      args.soak.lanes = std::atoi(argv[++i]);
    } else if (arg == "--soak-seed" && has_value) {
      args.soak.seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--only-soak") {
      args.only_soak = true;
    } else if (arg == "--no-peer") {
      args.peer = false;
    } else if (arg == "--no-floods") {
      args.floods = false;
    } else if (arg == "--only-floods") {
      args.only_floods = true;
    } else if (arg == "--no-network") {
      args.network = false;
    } else if (arg == "--network-only") {
      // Picocom is measured on a local pty too, so it goes along with the local runs.
      args.local = false;
      args.peer = false;
    } else {
      return false;
    }
  }
  // The session needs the latency window and the memory checkpoint inside it.
  args.config.latency_commands = std::min(args.config.latency_commands, args.config.commands);
  args.config.memory_checkpoint = std::min(args.config.memory_checkpoint, args.config.commands);
  // Zero exchanges are allowed and mean no soak, except with --only-soak, where nothing would be
  // left to run.
  return args.runs >= 1 && args.config.commands >= 1 && args.config.idle.count() >= 1 &&
         args.soak.exchanges >= 0 && args.soak.lanes >= 1 &&
         (!args.only_soak || args.soak.exchanges > 0);
}

std::string cpu_model() {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    // The first matching line is enough, since the file repeats it for each CPU. Where the kernel
    // writes no such line the answer is "unknown".
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "unknown";
}

// Gives Markdown list items, each ending in a newline, so that run() can print its own items
// straight after them.
std::string machine() {
  utsname name{};
  uname(&name);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", &local);
  return "- date: " + std::string(date) +
         "\n- machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
         cpu_model() + "\n- kernel: " + name.sysname + " " + name.release + " " + name.machine +
         "\n";
}

// Every sample of every run, for a look at distributions the table sums up.
void write_raw(const std::string& path, const std::vector<VqrRun>& runs,
               const std::vector<PeerRun>& peer_runs, const std::vector<ReplayRun>& replays) {
  std::ofstream out(path);
  // Runs are numbered from 1 here, as in the progress messages, though the vectors count from 0.
  // The addition binds tighter than the stream operator, so the first sample of run 0 comes out as
  // "1 test_vqr_key_to_line_ms" and its value.
  auto samples = [&out](std::size_t run, const char* figure, const std::vector<double>& values) {
    for (double value : values) out << run + 1 << ' ' << figure << ' ' << value << '\n';
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    samples(r, "test_vqr_key_to_line_ms", runs[r].key_to_line_ms);
    samples(r, "test_vqr_status_to_field_ms", runs[r].status_to_field_ms);
    samples(r, "test_vqr_reply_to_bits_ms", runs[r].reply_to_bits_ms);
  }
  for (std::size_t r = 0; r < peer_runs.size(); ++r) {
    samples(r, "picocom_key_to_line_ms", peer_runs[r].key_to_line_ms);
    samples(r, "picocom_line_to_terminal_ms", peer_runs[r].line_to_terminal_ms);
  }
  for (std::size_t r = 0; r < replays.size(); ++r) {
    samples(r, "replay_delay_difference_ms", replays[r].delay_difference_ms);
  }
  // A stream keeps its error state, so a file that could not be opened is noticed here after all
  // the writing. It costs only a warning: the table is still printed and the exit status does not
  // change.
  if (!out) std::fprintf(stderr, "vqr_bench: cannot write %s\n", path.c_str());
}

double elapsed_s(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Measures first and reports afterwards: each part fills its own container, and a part left out
// leaves it empty. Returns 2 for a bad command line, 1 when a row fails or a measured program ends
// with a status other than 0, and 0 otherwise. Exceptions from the parts are left to main.
int run(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // No picocom on PATH and none given leaves the path empty, which skips the comparison instead of
  // failing the bench.
  const bool peer = args.peer && !args.config.picocom.empty();

  // Likewise, a machine without an executable ser2net loses only the network runs; the report then
  // says "none".
  const bool network = args.network && access(sim::kSer2netBinary, X_OK) == 0;
  std::vector<VqrRun> runs;
  std::vector<PeerRun> peer_runs;
  std::vector<NetworkRun> network_runs;
  std::vector<ReplayRun> replays;
  // Either "only" flag keeps the loop from starting. Within a round the kinds of run take turns,
  // so that a slow change in the machine's load falls on all of them and not on one kind.
  for (int r = 1; r <= args.runs && !args.only_soak && !args.only_floods; ++r) {
    auto started = std::chrono::steady_clock::now();
    if (args.local) {
      std::fprintf(stderr, "run %d/%d: test_vqr ...", r, args.runs);
      runs.push_back(run_test_vqr(args.config));
      std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
      // The clock is restarted before each part, so every progress line gives that part's time
      // alone.
      started = std::chrono::steady_clock::now();
      std::fprintf(stderr, "run %d/%d: a recorded session and its replay ...", r, args.runs);
      replays.push_back(run_replay(args.config));
      std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
    }
    for (const bool telnet : {true, false}) {
      if (!network) break;
      started = std::chrono::steady_clock::now();
      std::fprintf(stderr, "run %d/%d: test_vqr over ser2net, %s ...", r, args.runs,
                   telnet ? "rfc2217://" : "socket://");
      network_runs.push_back(run_over_ser2net(args.config, telnet));
      std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
    }
    if (peer) {
      started = std::chrono::steady_clock::now();
      std::fprintf(stderr, "run %d/%d: picocom ...", r, args.runs);
      peer_runs.push_back(run_picocom(args.config));
      std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
    }
  }

  std::vector<FloodRun> floods;
  std::optional<ModemFloodRun> modem_flood;
  // --only-floods overrules --no-floods, and --only-soak overrules both.
  if ((args.floods || args.only_floods) && !args.only_soak) {
    const auto started = std::chrono::steady_clock::now();
    std::fprintf(stderr, "test_vqr against servers that flood or never read ...");
    floods = run_floods(args.config);
    modem_flood = run_modem_state_flood(args.config);
    std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
  }

  // The soak comes after the measured runs, so that its lanes load no
  // figure's machine.
  std::optional<SoakResult> soak;
  if (args.soak.exchanges > 0 && !args.only_floods) {
    const auto started = std::chrono::steady_clock::now();
    std::fprintf(stderr, "soak: %d exchanges in %d lanes ...", args.soak.exchanges,
                 args.soak.lanes);
    soak = run_soak(args.soak);
    std::fprintf(stderr, " %.0f s\n", elapsed_s(started));
    for (const std::string& failure : soak->failures)
      std::fprintf(stderr, "soak: %s\n", failure.c_str());
  }

  // Written before the table is built. Only the local, replay and picocom runs have samples in
  // this file; the network, flood and soak results appear in the report alone.
  if (!args.raw.empty()) write_raw(args.raw, runs, peer_runs, replays);
  std::vector<Row> rows;
  // This assigns the whole vector while the later parts append to it, so it has to come first or
  // their rows would be lost.
  if (args.local && !args.only_soak && !args.only_floods)
    rows = figure_rows(args.config, runs, peer_runs);
  if (!replays.empty()) rows.push_back(replay_row(replays));
  for (Row& row : network_rows(args.config, network_runs, runs)) rows.push_back(std::move(row));
  // With no flood runs this yields no rows, so it needs no condition of its own.
  for (Row& row : flood_rows(floods)) rows.push_back(std::move(row));
  if (modem_flood) rows.push_back(modem_state_flood_row(*modem_flood));
  if (soak) rows.push_back(soak_row(*soak));
  // The report goes to stdout and progress to stderr, so redirecting stdout gives a clean Markdown
  // document.
  std::printf("## test_vqr benchmark\n\n%s", machine().c_str());
  std::printf("- binary: %s\n", args.config.test_vqr.c_str());
  std::printf("- peer: %s\n", peer ? args.config.picocom.c_str() : "none");
  std::printf("- network: %s\n", network ? "ser2net on 127.0.0.1 in front of the pty" : "none");
  std::printf(
      "- %d run%s; a value is the median of the runs, [brackets] give the lowest and highest "
      "run; percentiles are taken within a run\n\n",
      args.runs, args.runs == 1 ? "" : "s");
  std::fputs(markdown_table(rows).c_str(), stdout);
  if (soak) std::printf("\n%s", soak_counts(*soak).c_str());

  // Starts true, so that a call without local or network runs is judged by its rows alone. Exit
  // statuses from the flood runs are not counted here; their rows show them.
  bool exits_ok = true;
  for (const VqrRun& r : runs) exits_ok = exits_ok && r.exit_status == 0;
  for (const NetworkRun& r : network_runs) exits_ok = exits_ok && r.exit_status == 0;
  // Left out when no such run took place, since "0 in every run" would then claim something nobody
  // measured.
  if (!runs.empty() || !network_runs.empty()) {
    std::printf("\nExit status after Esc: %s.\n",
                exits_ok ? "0 in every run" : "NOT 0 in some run");
  }
  // The && binds tighter than the ?:, so 0 needs both good rows and good exits.
  return all_passed(rows) && exits_ok ? 0 : 1;
}

}  // namespace
}  // namespace vqr::bench

int main(int argc, char** argv) {
  try {
    // A failure in any measurement ends up in the handler below, so no partial table is printed
    // and the status is 2, distinct from the 1 of a missed bar.
    return vqr::bench::run(argc, argv);
  } catch (const std::exception& error) {
    // The leading newline ends a progress message that may still be waiting for its time on
    // stderr.
    std::fprintf(stderr, "\nvqr_bench: %s\n", error.what());
    return 2;
  }
}
