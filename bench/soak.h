// The soak: many exchanges of the real test_vqr binary against the simulated
// controller, each answered by a random reply script, and each screen the
// program shows checked against what the reply rules say it must show.
//
// What it rests on:
// - The expected screen is worked out from the bytes the controller sends and
//   when, by the rules of the two reply waits (ten tick cycles for the status
//   reply, each taking one byte; six seconds for the information reply; the
//   second byte of a reply taken when it comes within 50 ms of the first, a
//   byte that comes 300 ms or more later starting a new reply) and by the
//   table of reports of the exchange. It never asks the program's code.
// - The scripts keep their timing well inside or well outside those limits,
//   so the expected screen does not depend on where a tick falls or on how
//   busy the machine is. Bytes a script leaves on the line after its replies
//   must be dropped before the next packet, and so change nothing after.
// - Several lanes (a program, its terminal and its line each) run side by side
//   on the bench's one thread; an exchange is over when the program's trace
//   holds its report line, and it is checked once the screen shows it.
// - The rig is the end-to-end harness's (tests/e2e/harness.h), each program on
//   a made-up machine of its own with the line behind its USB adapter: after
//   the controller hangs up, the same adapter is plugged back in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vqr::bench {

struct SoakConfig {
  int exchanges = 2000;
  int lanes = 16;
  unsigned seed = 1;
};

struct SoakResult {
  int exchanges = 0;   // checked, right or wrong
  int misreports = 0;  // screens other than the reply rules call for
  int wrong_packets = 0;
  int bad_exits = 0;                     // lanes that did not end with status 0 on Esc
  std::map<std::string, int> by_kind;    // exchanges per kind of script
  std::map<std::string, int> by_report;  // exchanges per report expected
  std::vector<std::string> failures;     // what went wrong, the first few in full
  double seconds = 0;
};

// Runs the soak with the test_vqr binary the bench was built with.
SoakResult run_soak(const SoakConfig& config);

}  // namespace vqr::bench
