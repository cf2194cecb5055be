// End-to-end tests of the program as a lab runs it (docs/lab.md): the JUnit
// reports of several runs merged by npm's junit-report-merger keep their
// counts exactly and stay valid against the schema the package ships; and
// the lab page's GNU parallel example, run as it is written, tests 16
// simulated units (--simulate --serve) behind one ser2net over RFC 2217 and
// merges their reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using namespace std::chrono_literals;

// Long enough for a few runs of eight keys side by side on a busy machine.
constexpr Duration kLabSafety = 100s;

// What a test needs that tools/setup installs; empty when all is there.
std::string missing_tools() {
  if (::access(JRM_BINARY, X_OK) != 0) {
    return std::string(JRM_BINARY) + " is missing: tools/setup installs it from npm";
  }
  if (std::string(PARALLEL_BINARY).empty()) return "GNU parallel is missing: tools/setup installs it";
  return {};
}

// The directories of the programs the lab page calls: test_vqr, jrm, parallel.
std::string lab_path() {
  auto folder = [](std::string file) { return file.substr(0, file.rfind('/')); };
  const char* path = std::getenv("PATH");
  return folder(TEST_VQR_BINARY) + ":" + folder(JRM_BINARY) + ":" + folder(PARALLEL_BINARY) +
         ":" + (path ? path : "/usr/bin:/bin");
}

// A program other than test_vqr with `args` in `cwd`, to its end.
struct Tool {
  Tool(const std::string& binary, std::vector<std::string> args, const std::string& cwd)
      : command([&] {
          CommandOptions options;
          options.binary = binary;
          options.args = std::move(args);
          options.cwd = cwd;
          options.env = {{"PATH", lab_path()}, {"HOME", cwd}};
          return options;
        }()) {
    EXPECT_TRUE(command.error().empty()) << command.error();
    EXPECT_TRUE(Session({&command}).wait_for([&] { return command.finished(); }, kLabSafety))
        << command.out() << command.err();
  }
  Command command;
};

// Reports of every kind of verdict, merged: the merger's counts are the sums
// of the reports', and the schema takes the merge as it takes each report.
TEST(LabTest, MergedReportsKeepTheirExactCountsAndTheSchema) {
  ASSERT_EQ(missing_tools(), "");
  TempDir dir;  // no boot.bin in it
  ASSERT_EQ(::mkdir((dir.path() + "/results").c_str(), 0755), 0);
  struct Unit {
    std::vector<std::string> args;
    int status;
  };
  const Unit units[] = {
      // passed, and an information byte not the expected one
      {{"--simulate", "--run", "56", "--expect", "6=00", "--unit", "VQR-0001"}, 6},
      // passed, and no boot image
      {{"--simulate", "--run", "50", "--unit", "VQR-0002"}, 7},
      // two port errors: the adapter is not there
      {{"--device", dir.path() + "/ttyUSB-gone", "--run", "12", "--unit", "VQR-0003"}, 2},
  };
  std::vector<std::unique_ptr<Command>> runs;
  std::vector<Pumped*> pumped;
  for (const Unit& unit : units) {
    CommandOptions options;
    options.args = unit.args;
    options.args.insert(options.args.end(),
                        {"--keep-going", "--junit", "results/" + unit.args.back() + ".xml"});
    options.cwd = dir.path();
    runs.push_back(std::make_unique<Command>(options));
    pumped.push_back(runs.back().get());
  }
  ASSERT_TRUE(Session(pumped).wait_for([&] {
    for (const auto& run : runs) {
      if (!run->finished()) return false;
    }
    return true;
  }, kLabSafety));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->exit_status(), units[i].status) << runs[i]->err();
  }

  const Tool merge(JRM_BINARY, {"results/merged.xml", "results/VQR-*.xml"}, dir.path());
  ASSERT_EQ(merge.command.exit_status(), 0) << merge.command.out() << merge.command.err();
  const std::string merged = dir.path() + "/results/merged.xml";
  std::string why;
  EXPECT_TRUE(valid_junit(merged, why)) << why << "\n" << dir.read("results/merged.xml");
  struct Count {
    const char* name;
    const char* value;
  };
  for (const Count& count : {Count{"tests", "6"}, Count{"failures", "2"}, Count{"errors", "2"},
                             Count{"skipped", "0"}}) {
    SCOPED_TRACE(count.name);
    EXPECT_EQ(xpath(merged, std::string("string(/testsuites/@") + count.name + ")"), count.value);
    EXPECT_EQ(xpath(merged, std::string("sum(/testsuites/testsuite/@") + count.name + ")"),
              count.value);
  }
  EXPECT_EQ(xpath(merged, "count(//testsuite)"), "3");
  EXPECT_EQ(xpath(merged, "count(//testcase)"), "6");
  EXPECT_EQ(xpath(merged, "count(//testcase/failure[@type='unexpected_information'])"), "1");
  EXPECT_EQ(xpath(merged, "count(//testcase/failure[@type='boot_image'])"), "1");
  EXPECT_EQ(xpath(merged, "count(//testcase/error[@type='port_or_cable'])"), "2");
  EXPECT_EQ(xpath(merged, "count(//property[@name='unit'])"), "3");
}

// The block of the lab page that the tests run as it is.
std::string tested_block() {
  std::ifstream in(LAB_PAGE);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t mark = page.find("<!-- The tests run the block below as it is. -->");
  if (mark == std::string::npos) return {};
  const std::string fence = "```sh\n";
  const std::size_t start = page.find(fence, mark);
  const std::size_t end = page.find("\n```", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return page.substr(start + fence.size(), end + 1 - (start + fence.size()));
}

TEST(LabTest, TheParallelExampleTestsSixteenServedUnitsThroughOneSer2net) {
  ASSERT_EQ(missing_tools(), "");
  const std::string script = tested_block();
  ASSERT_NE(script.find("parallel"), std::string::npos) << "no tested block in " << LAB_PAGE;
  constexpr int kUnits = 16;
  TempDir dir;
  // ser2net locks each device by its name: names no other test's are.
  const std::string prefix = dir.path() + "/" + dir.path().substr(dir.path().rfind('/') + 1);
  std::vector<std::string> links;
  std::vector<std::unique_ptr<Command>> serves;
  std::vector<Pumped*> pumped;
  for (int i = 1; i <= kUnits; ++i) {
    links.push_back(prefix + "-unit" + std::to_string(i));
    CommandOptions options;
    options.args = {"--simulate", "--serve", links.back()};
    serves.push_back(std::make_unique<Command>(options));
    pumped.push_back(serves.back().get());
  }
  Session serving(pumped);
  ASSERT_TRUE(serving.wait_for([&] {
    for (const auto& serve : serves) {
      if (serve->err().find("serving the simulated controller") == std::string::npos) return false;
    }
    return true;
  })) << serves.front()->err();

  sim::Ser2netServer server(links, {});
  ASSERT_TRUE(server.error().empty()) << server.error();
  ASSERT_TRUE(server.start(kSafetyTimeout)) << server.error();
  std::string units;
  std::set<std::string> names;
  for (int i = 0; i < kUnits; ++i) {
    const std::string name = "VQR-" + std::to_string(101 + i);
    names.insert(name);
    units += name + " " + server.url(static_cast<std::size_t>(i)) + "\n";
  }
  dir.write("units.txt", units);

  const Tool example("/bin/sh", {"-c", script}, dir.path());
  EXPECT_EQ(example.command.exit_status(), 0) << example.command.out() << example.command.err();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(dir.read("results/" + name + ".json").find("\"unit\":\"" + name + "\""),
              std::string::npos);
    EXPECT_NE(dir.read("results/" + name + ".json").find("\"exit_status\":0}"),
              std::string::npos)
        << dir.read("results/" + name + ".json");
  }
  const std::string merged = dir.path() + "/results/merged.xml";
  std::string why;
  EXPECT_TRUE(valid_junit(merged, why)) << why;
  EXPECT_EQ(xpath(merged, "count(//testsuite)"), std::to_string(kUnits));
  EXPECT_EQ(xpath(merged, "string(/testsuites/@tests)"), std::to_string(kUnits * 8));
  EXPECT_EQ(xpath(merged, "string(/testsuites/@failures)"), "0");
  EXPECT_EQ(xpath(merged, "string(/testsuites/@errors)"), "0");
  std::set<std::string> merged_units;
  for (int i = 1; i <= kUnits; ++i) {
    merged_units.insert(
        xpath(merged, "string(//testsuite[" + std::to_string(i) + "]//property[@name='unit']/@value)"));
  }
  EXPECT_EQ(merged_units, names);
  EXPECT_EQ(xpath(merged, "count(//property[@name='exit_status'][@value='0'])"),
            std::to_string(kUnits));
  // The job log: a header, and a line a unit with its own status.
  const std::string log = dir.read("results/jobs.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kUnits + 1) << log;

  server.stop();
  for (const auto& serve : serves) serve->kill(SIGTERM);
  ASSERT_TRUE(serving.wait_for([&] {
    for (const auto& serve : serves) {
      if (!serve->finished()) return false;
    }
    return true;
  }));
  for (std::size_t i = 0; i < serves.size(); ++i) {
    EXPECT_EQ(serves[i]->exit_status(), 128 + SIGTERM) << serves[i]->err();
    struct stat info {};
    EXPECT_NE(::lstat(links[i].c_str(), &info), 0) << links[i] << " is left";
  }
}

}  // namespace
}  // namespace vqr::e2e
