// End-to-end test of the --json lines against their schema
// (docs/run-json.schema.json): the real program's lines, from runs that
// between them give every kind of result, checked by python3-jsonschema.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Step;

// What a run of the program gave: its exit status and standard output.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs the program with `args` on `line` (its path after --device, unless
// `args` names a device), with `cwd` as its directory; `until`, when given,
// is waited for and the program then sent SIGINT.
Ran run_on(SimLine& line, std::vector<std::string> args, const std::string& cwd,
           const std::function<bool()>& until = nullptr) {
  CommandOptions options;
  options.args = std::move(args);
  if (std::find(options.args.begin(), options.args.end(), "--device") == options.args.end()) {
    options.args.insert(options.args.end(), {"--device", line.path()});
  }
  options.cwd = cwd;
  Command run(options);
  Session session({&run, &line});
  if (until) {
    if (!session.wait_for(until)) return {};
    run.kill(SIGINT);
  }
  if (!session.wait_for([&] { return run.finished(); })) return {};
  return {run.exit_status().value_or(-1), run.out()};
}

// The values a member takes over every line of `text`.
std::set<std::string> values_of(const std::string& text, const std::string& member) {
  std::set<std::string> values;
  const std::regex value("\"" + member + "\":\"([a-z_]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), value);
       it != std::sregex_iterator(); ++it) {
    values.insert((*it)[1]);
  }
  return values;
}

TEST(JsonSchemaTest, EveryLineOfEveryKindOfRunIsOneTheSchemaTakes) {
  TempDir dir;
  const std::string image = random_bytes(8192 + 300, 7);
  // A name that is no UTF-8: the line gives it with U+FFFD and image_hex.
  const std::string odd_image = dir.write("boot\xff.bin", image);
  const std::string skipped_only = dir.write("skipped.bin", image.substr(0, 8192));
  const std::string long_image = dir.write("long.bin", random_bytes(8192 + 50000, 8));
  std::vector<std::pair<std::string, Ran>> runs;

  {
    // ok, no status reply, a RAM fault, no information byte, not the
    // expected byte.
    SimLine line;
    for (const Step& step : {Step::status(0x00), Step::silence(), Step::status(0x40),
                             Step::status_only(), Step::status(0x00)}) {
      line.controller().script(step);
    }
    runs.emplace_back("every reply", run_on(line,
                                            {"--run", "56789", "--json", "--keep-going", "--expect",
                                             "9=00", "--unit", "стенд 7 \"№ 42\""},
                                            dir.path()));
  }
  {
    SimLine line;
    runs.emplace_back("a boot",
                      run_on(line, {"--run", "0", "--json", "--boot", odd_image}, dir.path()));
  }
  {
    SimLine line;
    runs.emplace_back("nothing to send, a key skipped",
                      run_on(line, {"--run", "05", "--json", "--boot", skipped_only}, dir.path()));
  }
  {
    SimLine line;
    runs.emplace_back(
        "no boot image",
        run_on(line, {"--run", "0", "--json", "--boot", dir.path() + "/missing.bin"}, dir.path()));
  }
  {
    SimLine line;
    runs.emplace_back(
        "no device",
        run_on(line, {"--run", "5", "--json", "--device", "/nonexistent"}, dir.path()));
  }
  {
    SimLine line;
    runs.emplace_back("a boot cut short by Ctrl-C",
                      run_on(line, {"--run", "05", "--json", "--boot", long_image}, dir.path(),
                             [&] { return line.controller().boot_stream().size() > 100; }));
  }
  {
    SimLine line;
    const UniqueFd holder(::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(holder) << std::strerror(errno);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    runs.emplace_back("a busy port", run_on(line, {"--run", "5", "--json"}, dir.path()));
  }

  const int statuses[] = {3, 0, 7, 7, 2, 130, 9};
  std::vector<std::string> args = {JSON_LINES_CHECK, RUN_JSON_SCHEMA};
  std::string all;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& [name, ran] = runs[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(ran.status, statuses[i]) << ran.out;
    ASSERT_FALSE(ran.out.empty());
    args.push_back(dir.write("run" + std::to_string(i) + ".json", ran.out));
    all += ran.out;
  }
  // Between them the runs give every result, every end but a lost output
  // (whose summary no one can read), and the members that come only with some.
  EXPECT_EQ(values_of(all, "result"),
            (std::set<std::string>{"ok", "port_or_cable", "no_status", "status_fault",
                                   "no_information", "unexpected_information", "boot_image",
                                   "nothing_sent", "interrupted"}));
  EXPECT_EQ(values_of(all, "ended"), (std::set<std::string>{"complete", "stopped_at_failure",
                                                            "interrupted", "port_refused"}));
  for (const char* member : {"\"image_hex\":", "\"interrupted_by_signal\":", "\"unit\":",
                             "\"expected\":", "\"skipped\":1", "\"reason\":\"in_use\""}) {
    EXPECT_NE(all.find(member), std::string::npos) << member;
  }

  CommandOptions check;
  check.binary = PYTHON3_BINARY;
  check.args = args;
  Command checker(check);
  ASSERT_TRUE(Session({&checker}).wait_for([&] { return checker.finished(); }));
  EXPECT_EQ(checker.exit_status(), 0) << checker.out() << checker.err();
  EXPECT_EQ(checker.out(), "");
}

// The schema is strict where a reader relies on it: a line it takes stops
// being taken when a member is unknown, a code is no code, or the version
// is another.
TEST(JsonSchemaTest, TheSchemaRefusesWhatTheFormatIsNot) {
  TempDir dir;
  const std::string good =
      "{\"key\":\"5\",\"result\":\"port_or_cable\",\"reason\":\"hung_up\",\"port_problem\":\"x\","
      "\"stray_bytes_dropped\":0,\"time\":\"2026-12-25T21:30:05.123+03:00\",\"format_version\":1}";
  struct Case {
    const char* name;
    std::string from;
    std::string to;
  };
  const Case cases[] = {
      {"as written", "", ""},
      {"an unknown member", "\"stray_bytes_dropped\"", "\"extra\":1,\"stray_bytes_dropped\""},
      {"another version", "\"format_version\":1", "\"format_version\":2"},
      {"no reason", "\"reason\":\"hung_up\",\"port_problem\":\"x\",", ""},
      {"a time without its offset", "+03:00", ""},
      {"an image on a command key", "\"stray", "\"image\":\"boot.bin\",\"stray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = good;
    if (!c.from.empty()) line.replace(line.find(c.from), c.from.size(), c.to);
    CommandOptions check;
    check.binary = PYTHON3_BINARY;
    check.args = {JSON_LINES_CHECK, RUN_JSON_SCHEMA, dir.write("line.json", line + "\n")};
    Command checker(check);
    ASSERT_TRUE(Session({&checker}).wait_for([&] { return checker.finished(); }));
    EXPECT_EQ(checker.exit_status(), c.from.empty() ? 0 : 1) << checker.out() << checker.err();
  }
}

}  // namespace
}  // namespace vqr::e2e
