// test_vqr against port servers that flood it or never read
// (support::HostileServer on 127.0.0.1): the peak resident memory it reaches
// (from wait4's ru_maxrss, the whole life of the process), how long the run
// took and the verdict it gave. Each run is `--run 50 --keep-going` with a boot
// image of 2 KiB after its skipped part: a command and a boot transfer, so the
// flood meets both the reply waits and the sending.
#pragma once

#include <string>
#include <vector>

#include "report.h"
#include "sessions.h"

namespace vqr::bench {

struct FloodRun {
  std::string what;  // the server, in words
  int exit_status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

// One run against each kind of hostile server.
std::vector<FloodRun> run_floods(const SessionConfig& config);
// A row per server: the peak memory beside its bar, the verdict and the time.
std::vector<Row> flood_rows(const std::vector<FloodRun>& runs);

// The main screen left idle for config.idle while an rfc2217:// server tells
// the modem lines without end (NOTIFY-MODEMSTATE, DCD up and down by turns,
// as fast as the socket takes them): the program's CPU over the window, from
// /proc/PID/sched, and the bytes it writes to its terminal a second (each
// redraw of the port line writes some).
struct ModemFloodRun {
  double seconds = 0;
  double cpu_percent = 0;
  double bytes_per_second = 0;
  double wakeups_per_second = 0;
};
ModemFloodRun run_modem_state_flood(const SessionConfig& config);
Row modem_state_flood_row(const ModemFloodRun& run);

}  // namespace vqr::bench
