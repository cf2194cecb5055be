#include "replay_timing.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "e2e/harness.h"
#include "sim/controller.h"
#include "trace/trace_format.h"

namespace vqr::bench {

namespace {

using namespace std::chrono_literals;
using sim::Step;

// Command keys whose information bytes all differ from one another.
constexpr std::string_view kKeys = "12345678abcdefgh";
// Four times through the keys: every answer below for eight keys each.
constexpr std::size_t kExchanges = 64;
// Stops a run that would otherwise hang the bench; no figure depends on it.
constexpr auto kRunSafety = std::chrono::seconds(120);

// The answer to the `n`th packet, for `key`: the kinds of reply whose bytes
// come at different times after their packet, each reply of two bytes.
Step answer(std::size_t n, char key) {
  const unsigned char bi = sim::loopback_byte(static_cast<unsigned char>(key));
  switch (n % 8) {
    case 0:
      return Step::status(0x00);
    case 1:
      return Step::late_second_byte();
    case 2:  // the information reply split in two
      return Step::raw({{20ms, {0xFF, 0x00}}, {300ms, {0xFF}}, {30ms, {bi}}});
    case 3:
      return Step::lone_zero();
    case 4:
      return Step::garbage_then_status(0x55, 0x00);
    case 5:
      return Step::status(0x40);
    case 6:  // two stray bytes, the status reply, the information reply split
      return Step::raw({{25ms, {0x55, 0x66}}, {10ms, {0xFF, 0x00}}, {300ms, {0xFF}}, {30ms, {bi}}});
    default:
      return Step::status(0x80);
  }
}

struct Finished {
  int status = -1;
  std::string out;
};

// test_vqr with `args` to its end, beside the controller `line` if given.
Finished run_to_end(const SessionConfig& config, std::vector<std::string> args,
                    const std::string& cwd, e2e::SimLine* line) {
  e2e::CommandOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  options.binary = config.test_vqr;
  e2e::Command command(options);
  if (!command.error().empty()) throw BenchFailure("cannot start test_vqr: " + command.error());
  std::vector<e2e::Pumped*> parts{&command};
  if (line != nullptr) parts.push_back(line);
  e2e::Session session(parts);
  if (!session.wait_for([&] { return command.finished(); }, kRunSafety)) {
    throw BenchFailure("test_vqr " + options.args.front() + " ... did not end: " + command.err());
  }
  return {command.exit_status().value_or(-1), command.out()};
}

std::vector<TracedExchange> exchanges_in(const e2e::TempDir& dir, const std::string& name) {
  const ParsedTrace parsed = parse_trace(dir.read(name));
  if (!parsed.trace) {
    throw BenchFailure(name + ": line " + std::to_string(parsed.error_line) + ": " + parsed.error);
  }
  return traced_exchanges(*parsed.trace);
}

double ms(TraceDuration d) {
  return static_cast<double>(d.count()) / 1000.0;
}

}  // namespace

ReplayRun run_replay(const SessionConfig& config) {
  e2e::TempDir dir;
  std::string keys;
  e2e::SimLine line;
  if (!line.error().empty()) throw BenchFailure("no line: " + line.error());
  for (std::size_t n = 0; n < kExchanges; ++n) {
    keys += kKeys[n % kKeys.size()];
    line.controller().script(answer(n, keys.back()));
  }
  const Finished recorded = run_to_end(
      config, {"--run", keys, "--keep-going", "--trace", "recorded.trace", "--device", line.path()},
      dir.path(), &line);
  const Finished replayed = run_to_end(config,
                                       {"--simulate", "--replay", "recorded.trace", "--run", keys,
                                        "--keep-going", "--trace", "replayed.trace"},
                                       dir.path(), nullptr);
  if (replayed.out != recorded.out || replayed.status != recorded.status) {
    throw BenchFailure("the replay's verdicts differ from the recorded ones:\n" + recorded.out +
                       "exit " + std::to_string(recorded.status) + "\nreplayed:\n" + replayed.out +
                       "exit " + std::to_string(replayed.status));
  }

  const std::vector<TracedExchange> want = exchanges_in(dir, "recorded.trace");
  const std::vector<TracedExchange> got = exchanges_in(dir, "replayed.trace");
  if (want.size() != kExchanges || got.size() != kExchanges) {
    throw BenchFailure("the traces hold " + std::to_string(want.size()) + " and " +
                       std::to_string(got.size()) + " exchanges for " + std::to_string(kExchanges) +
                       " keys");
  }
  ReplayRun run;
  run.exchanges = kExchanges;
  for (std::size_t i = 0; i < kExchanges; ++i) {
    if (got[i].packet != want[i].packet || got[i].replies != want[i].replies) {
      throw BenchFailure("exchange " + std::to_string(i + 1) + " (trace line " +
                         std::to_string(want[i].line) +
                         ") came back with other packet or reply bytes");
    }
    for (std::size_t b = 0; b < want[i].replies.size(); ++b) {
      run.delay_difference_ms.push_back(
          std::abs(ms(time_of(got[i].after_packet, b)) - ms(time_of(want[i].after_packet, b))));
    }
  }
  return run;
}

}  // namespace vqr::bench
