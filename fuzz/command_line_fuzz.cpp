// The command line parser fed random argument lists (the input cut at NUL
// bytes into arguments).
//
// Properties:
// - It ends with a run, the usage report or an error, never a crash or an
//   exception; an error says what was wrong, in one line unless an argument
//   held a line break.
// - The options of a run hang together: the port is COM1 or COM2, a device is
//   named, --simulate and --device exclude each other, --sim-record and
//   --replay go with --simulate, --json, --keep-going, --expect, --expect-file
//   and --junit go with --run, the keys of --run and of each --expect are keys
//   the program runs, a unit's name holds no control byte.
// - A run's options, written back as a command line of their own, parse to
//   the same options.
#include <algorithm>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "console/command_input.h"
#include "fuzz_check.h"

namespace vqr {
namespace {

using fuzz::check;

bool same(const Options& a, const Options& b) {
  if (a.expectations.size() != b.expectations.size()) return false;
  for (std::size_t i = 0; i < a.expectations.size(); ++i) {
    if (a.expectations[i].key != b.expectations[i].key ||
        a.expectations[i].information != b.expectations[i].information) {
      return false;
    }
  }
  return a.ncom == b.ncom && a.device == b.device && a.simulate == b.simulate &&
         a.sim_record == b.sim_record && a.replay == b.replay && a.trace == b.trace &&
         a.unattended == b.unattended && a.keys == b.keys && a.json == b.json &&
         a.keep_going == b.keep_going && a.expect_file == b.expect_file && a.junit == b.junit &&
         a.unit == b.unit && a.help == b.help && a.version == b.version;
}

// The options as a command line: every value in the --name=value form.
std::vector<std::string> written_back(const Options& o) {
  std::vector<std::string> args{"test_vqr", o.ncom == 1 ? "2" : "1"};
  if (o.simulate) {
    args.push_back("--simulate");
  } else {
    args.push_back("--device=" + o.device);
  }
  if (!o.sim_record.empty()) args.push_back("--sim-record=" + o.sim_record);
  if (!o.replay.empty()) args.push_back("--replay=" + o.replay);
  if (!o.trace.empty()) args.push_back("--trace=" + o.trace);
  if (o.unattended) args.push_back("--run=" + o.keys);
  if (o.json) args.push_back("--json");
  if (o.keep_going) args.push_back("--keep-going");
  if (!o.expect_file.empty()) args.push_back("--expect-file=" + o.expect_file);
  if (!o.junit.empty()) args.push_back("--junit=" + o.junit);
  if (!o.unit.empty()) args.push_back("--unit=" + o.unit);
  for (const Expectation& e : o.expectations) {
    char text[8];
    std::snprintf(text, sizeof text, "%c=%02X", e.key, e.information);
    args.push_back(std::string("--expect=") + text);
  }
  if (o.help) args.push_back("--help");
  if (o.version) args.push_back("--version");
  return args;
}

void check_run(const Options& o) {
  check(o.ncom == 0 || o.ncom == 1, "a port other than COM1 and COM2");
  check(!o.device.empty(), "a run with no device");
  check(o.sim_record.empty() || o.simulate, "--sim-record without --simulate");
  check(o.replay.empty() || o.simulate, "--replay without --simulate");
  check(o.unattended || (!o.json && !o.keep_going && o.expectations.empty() &&
                         o.expect_file.empty() && o.junit.empty()),
        "--json, --keep-going, --expect, --expect-file or --junit without --run");
  for (char ch : o.unit) {
    check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F, "a unit with a control byte");
  }
  check(!o.unattended || !o.keys.empty(), "--run with no keys");
  for (char k : o.keys)
    check(k == '0' || is_command_character(k), "--run with a key it cannot run");
  for (const Expectation& e : o.expectations) {
    check(is_command_character(e.key), "--expect for a key that is no command key");
  }
}

}  // namespace
}  // namespace vqr

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  std::vector<std::string> args{"test_vqr"};
  std::string arg;
  for (std::size_t i = 0; i < size && args.size() < 24; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(arg);
  const bool newline_given = std::find(data, data + size, '\n') != data + size;

  const ParsedCommandLine parsed = parse_command_line(args);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kError:
      check(!parsed.error.empty(), "an error that says nothing");
      check(newline_given || parsed.error.find('\n') == std::string::npos,
            "an error that is not one line");
      break;
    case ParsedCommandLine::Kind::kUsage:
      break;
    case ParsedCommandLine::Kind::kOptions: {
      check_run(parsed.options);
      const ParsedCommandLine again = parse_command_line(written_back(parsed.options));
      check(again.kind == ParsedCommandLine::Kind::kOptions,
            "a run's own options do not parse: " + again.error);
      check(same(again.options, parsed.options), "a run's options written back parse differently");
      break;
    }
  }
  return 0;
}
