// The table of figures: each measured figure beside the bar it must meet, as
// a Markdown table that reads the same in a terminal and in the README.
//
// A figure that is one number per run is the median over the runs, with the
// lowest and highest run in brackets; a percentile is taken within each run
// and then the median of the runs. Percentiles are nearest-rank: p99 of 200
// samples is the 198th smallest, the third largest.
#pragma once

#include <string>
#include <vector>

#include "replay_timing.h"
#include "sessions.h"
#include "soak.h"

namespace vqr::bench {

// The median of `values`; 0 for none.
double median(std::vector<double> values);
// The nearest-rank percentile `p` (0..100] of `values`; 0 for none.
double percentile(std::vector<double> values, double p);

struct Row {
  std::string figure;
  std::string value;  // test_vqr's
  std::string peer;   // picocom's, doing the same work, or "—"
  std::string bar;
  std::string result;  // "pass", "FAIL", or "—" for a row with no bar
};

// The rows for the runs of test_vqr and, when there are any, of picocom.
std::vector<Row> figure_rows(const SessionConfig& config, const std::vector<VqrRun>& runs,
                             const std::vector<PeerRun>& peer_runs);
// The rows for the runs over ser2net, each figure beside the local one where
// there are local runs.
std::vector<Row> network_rows(const SessionConfig& config, const std::vector<NetworkRun>& runs,
                              const std::vector<VqrRun>& local);
// The replay's row: the worst and the p99 of how far a reply byte's time
// after its packet strayed from the recorded one.
Row replay_row(const std::vector<ReplayRun>& runs);
// The soak's row: exchanges checked and misreports, which must be none.
Row soak_row(const SoakResult& soak);
// The soak's counts per kind of script and per report, as Markdown lines.
std::string soak_counts(const SoakResult& soak);
// Whether every row with a bar passed.
bool all_passed(const std::vector<Row>& rows);
// The rows as a Markdown table, columns padded to line up.
std::string markdown_table(const std::vector<Row>& rows);

}  // namespace vqr::bench
