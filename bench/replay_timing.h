// A recorded session replayed, timed: test_vqr runs keys with --trace against
// the simulated controller answering in several ways (both replies, second
// bytes 50 ms late, an information reply split in two, stray bytes first, a
// lone 00, status faults), then the same keys with --simulate --replay of
// that trace and a trace of its own. The figure is how far each reply byte's
// time after its packet in the replay's trace is from its time in the
// recorded one.
//
// What it rests on:
// - Both traces stamp a packet with the instant its first byte went out and a
//   received byte with the instant it came, so a byte's time after its packet
//   is the controller's delay and the line time of what came before it; the
//   replay must give the same times for the program to see the same run.
// - The recording's controller takes the program's bytes at the line's rate,
//   as --simulate does.
// - Both runs are whole processes without a terminal (--run), so the times
//   include the wake-ups of the program and of the simulated controller on
//   this machine.
#pragma once

#include <cstddef>
#include <vector>

#include "sessions.h"

namespace vqr::bench {

struct ReplayRun {
  std::size_t exchanges = 0;
  // |replayed - recorded| time after its packet, one per reply byte.
  std::vector<double> delay_difference_ms;
};

// Records one session and replays it.
ReplayRun run_replay(const SessionConfig& config);

}  // namespace vqr::bench
