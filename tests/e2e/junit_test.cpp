// End-to-end tests of the JUnit report (--run KEYS --junit FILE): the real
// program's report read by a schema-checking parser (xmllint against
// docs/junit.xsd) and by XPath, its counts set against the JSON summary
// of the same run; hostile names in it; files it must refuse.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Step;

// A count of the JSON summary line.
int summary_count(const std::string& summary, const std::string& name) {
  std::smatch m;
  const std::regex count("\"" + name + "\":([0-9]+)");
  return std::regex_search(summary, m, count) ? std::stoi(m[1]) : -1;
}

std::string last_line(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// One run with a result of every kind, the last one cut short by Ctrl-C and
// one key never reached: the report is whole, the schema takes it, its counts
// are the summary's, and every name in it is the unit's, not the device's.
TEST(JunitTest, ARunWithEveryKindOfResultGivesAReportTheSchemaTakesAndTheSummaryCounts) {
  TempDir dir;  // no boot.bin in it
  const std::string report = dir.path() + "/report.xml";
  // Behind a USB adapter, so that the adapter plugged back is opened again.
  support::FakeSystem machine;
  SimLine line(&machine);
  // 5 ok, 6 no answer, 7 RAM fault, 0 no boot.bin, 8 no information byte,
  // 9 not the expected byte, a the line hung up while it waits, b cut short,
  // c never reached.
  for (const Step& step :
       {Step::status(0x00), Step::silence(), Step::status(0x40), Step::status_only(),
        Step::status(0x00), Step::status_only(), Step::status_only()}) {
    line.controller().script(step);
  }
  CommandOptions options;
  options.args = {"--run",
                  "56708"
                  "9abc",
                  "--keep-going",
                  "--json",
                  "--expect",
                  "9=00",
                  "--junit",
                  report,
                  "--unit",
                  "VQR-0042",
                  "--device",
                  kAdapterDevice};
  options.cwd = dir.path();
  on_machine(machine, options.binary, options.args);
  Command run(options);
  Session session({&run, &line});
  // The status reply of a (the controller has sent 4 + 0 + 2 + 2 + 4 + 2
  // bytes): the program waits for the information byte.
  ASSERT_TRUE(session.wait_for([&] { return line.controller().sent().size() == 14; }))
      << run.out() << run.err();
  line.replug();  // the adapter is pulled out and plugged back
  // b on the new line, and its status reply: the program waits again.
  ASSERT_TRUE(session.wait_for([&] { return line.controller().sent().size() == 16; }))
      << run.out() << run.err();
  EXPECT_EQ(line.controller().packets().size(), 7u) << "every key but 0 sent its packet";
  run.kill(SIGINT);
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 130) << run.err();

  std::string why;
  ASSERT_TRUE(valid_junit(report, why)) << why << "\n" << dir.read("report.xml");

  const std::string summary = last_line(run.out());
  ASSERT_EQ(summary.rfind("{\"summary\":", 0), 0u) << run.out();
  const int commands = summary_count(summary, "commands");
  const int interrupted = summary_count(summary, "interrupted");
  EXPECT_EQ(commands, 7) << summary;
  EXPECT_EQ(interrupted, 1) << summary;
  const int failures =
      summary_count(summary, "no_status") + summary_count(summary, "status_fault") +
      summary_count(summary, "no_information") + summary_count(summary, "unexpected_information") +
      summary_count(summary, "boot_image");
  const int errors = summary_count(summary, "port_or_cable") + interrupted;
  const int skipped = summary_count(summary, "skipped");
  EXPECT_EQ(skipped, 1) << summary;
  EXPECT_NE(summary.find("\"ended\":\"interrupted\""), std::string::npos) << summary;
  for (const char* element : {"/testsuites", "/testsuites/testsuite"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(xpath(report, std::string("string(") + element + "/@tests)"),
              std::to_string(commands + interrupted + skipped));
    EXPECT_EQ(xpath(report, std::string("string(") + element + "/@skipped)"), "1");
    EXPECT_EQ(xpath(report, std::string("string(") + element + "/@failures)"),
              std::to_string(failures));
    EXPECT_EQ(xpath(report, std::string("string(") + element + "/@errors)"),
              std::to_string(errors));
  }
  EXPECT_EQ(failures, 5);
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(xpath(report, "count(//testcase)"), std::to_string(commands + interrupted + skipped));
  EXPECT_EQ(xpath(report, "string(/testsuites/testsuite/@name)"), "VQR-0042");
  EXPECT_EQ(xpath(report, "count(//testcase/failure)"), std::to_string(failures));
  EXPECT_EQ(xpath(report, "count(//testcase/error)"), std::to_string(errors));

  // Each testcase in the order of the keys, with the result code as its type.
  struct Want {
    const char* name;
    const char* verdict;  // "" for passed
    const char* type;
  };
  const Want want[] = {
      {"1: key 5", "", ""},
      {"2: key 6", "failure", "no_status"},
      {"3: key 7", "failure", "status_fault"},
      {"4: key 0 (boot image)", "failure", "boot_image"},
      {"5: key 8", "failure", "no_information"},
      {"6: key 9", "failure", "unexpected_information"},
      {"7: key a", "error", "port_or_cable"},
      {"8: key b", "error", "interrupted"},
      {"9: key c", "skipped", "interrupted"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const std::string testcase = "//testcase[" + std::to_string(i + 1) + "]";
    SCOPED_TRACE(testcase);
    EXPECT_EQ(xpath(report, "string(" + testcase + "/@name)"), want[i].name);
    EXPECT_EQ(xpath(report, "string(" + testcase + "/@classname)"), "VQR-0042");
    EXPECT_EQ(xpath(report, "count(" + testcase + "/*)"), *want[i].verdict ? "1" : "0");
    if (*want[i].verdict) {
      EXPECT_EQ(xpath(report, "string(" + testcase + "/" + want[i].verdict + "/@type)"),
                want[i].type);
    }
  }
  // The failure gives the line's words and the report the screen shows.
  EXPECT_EQ(xpath(report, "string(//testcase[2]/failure/@message)"),
            "no answer from the controller");
  EXPECT_NE(xpath(report, "string(//testcase[2]/failure)")
                .find("Нет ответа от контроллера ! Повторите запрос или выходите."),
            std::string::npos);
  EXPECT_TRUE(std::regex_match(xpath(report, "string(//testcase[6]/failure/@message)"),
                               std::regex("status FF 00; information FF [0-9A-F]{2}; bits 0..7 "
                                          "[01]{8}; expected 00")));
  // A port's error says what the port said, and the reason's code.
  EXPECT_NE(xpath(report, "string(//testcase[7]/error/@message)")
                .find("cable not connected to port COM1; device vanished: "),
            std::string::npos);
  EXPECT_NE(xpath(report, "string(//testcase[7]/error)").find("\nreason: hung_up"),
            std::string::npos);
  EXPECT_NE(xpath(report, "string(//testcase[4]/failure)").find("\nreason: "), std::string::npos)
      << "the boot image's reason";
  EXPECT_EQ(xpath(report, "string(//testcase[8]/error/@message)"), "interrupted by signal 2");
  EXPECT_EQ(xpath(report, "string(//testcase[9]/skipped/@message)"),
            "not run: interrupted by signal 2");

  const std::map<std::string, std::string> properties = {
      {"device", kAdapterDevice},  {"unit", "VQR-0042"},   {"keys", "567089abc"},
      {"ended", "interrupted"}, {"exit_status", "130"}, {"interrupted_by_signal", "2"}};
  for (const auto& [name, value] : properties) {
    EXPECT_EQ(xpath(report, "string(//property[@name='" + name + "']/@value)"), value) << name;
  }
  // No temporary file is left beside the report.
  DIR* listing = ::opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "report.xml"}));
}

// Names the program does not choose: a device path with the characters XML
// gives meaning to and bytes it cannot hold, a unit with quotes, an image
// name with control bytes. The report stays valid and says them, the bytes
// XML cannot hold given as U+FFFD.
TEST(JunitTest, NamesWithMarkupAndControlBytesAreEscapedOrReplaced) {
  TempDir dir;
  SimLine line;
  const std::string odd = "bench <7> & \"A\" 'b' ]]> \x01\x1b\x7f \xff end";
  const std::string device = dir.path() + "/" + odd;
  ASSERT_EQ(::symlink(line.path().c_str(), device.c_str()), 0) << std::strerror(errno);
  const std::string image = dir.write("image\x02\tname\r.bin", "short");
  const std::string unit = "блок \"№ 7\" <A&B>";
  const std::string report = dir.path() + "/report.xml";
  CommandOptions options;
  options.args = {"--run", "50",      "--keep-going", "--boot",   image, "--unit",
                  unit,    "--junit", report,         "--device", device};
  Command run(options);
  ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 7) << run.err();
  std::string why;
  ASSERT_TRUE(valid_junit(report, why)) << why << "\n" << dir.read("report.xml");
  const std::string replaced = "bench <7> & \"A\" 'b' ]]> \uFFFD\uFFFD\x7f \uFFFD end";
  EXPECT_EQ(xpath(report, "string(//property[@name='device']/@value)"),
            dir.path() + "/" + replaced);
  EXPECT_EQ(xpath(report, "string(/testsuites/testsuite/@name)"), unit);
  EXPECT_EQ(xpath(report, "string(//testcase[1]/@classname)"), unit);
  EXPECT_EQ(xpath(report, "string(//property[@name='unit']/@value)"), unit);
  // The image's name keeps to the run's line it comes from: its control bytes
  // are U+FFFD there (the XML escaping of a tab and a CR is tested on its own).
  EXPECT_NE(xpath(report, "string(//testcase[2]/failure/@message)")
                .find("image\uFFFD\uFFFDname\uFFFD.bin"),
            std::string::npos)
      << dir.read("report.xml");
}

TEST(JunitTest, AReportFileThatIsNoRegularFileIsRefusedBeforeAnyPacket) {
  TempDir dir;
  const std::string fifo = dir.path() + "/report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string cases[] = {fifo, "/dev/null", dir.path(), dir.path() + "/missing/report.xml"};
  for (const std::string& file : cases) {
    SCOPED_TRACE(file);
    SimLine line;
    CommandOptions options;
    options.args = {"--run", "5", "--junit", file, "--device", line.path()};
    Command run(options);
    ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(run.err().rfind("test_vqr: cannot write the JUnit report " + file + ": ", 0), 0u)
        << run.err();
    EXPECT_TRUE(line.controller().packets().empty());
  }
}

// A link leads to the file it names, which is replaced whole and keeps its
// mode; the link stays a link.
TEST(JunitTest, ALinkedReportIsReplacedWholeWhereItIs) {
  TempDir dir;
  const std::string target = dir.write("ci-report.xml", std::string(100000, 'x'));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir.path() + "/latest.xml";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  SimLine line;
  CommandOptions options;
  options.args = {"--run", "5", "--junit", link, "--device", line.path()};
  Command run(options);
  ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  struct stat info {};
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::string why;
  EXPECT_TRUE(valid_junit(target, why)) << why;
  EXPECT_EQ(dir.read("ci-report.xml").find('x' + std::string(99, 'x')), std::string::npos);
}

// A bench that another program holds gives a report too: one error, in use.
TEST(JunitTest, ABusyPortGivesAReportOfItsOneError) {
  TempDir dir;
  SimLine line;
  const UniqueFd holder(::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(holder) << std::strerror(errno);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  const std::string report = dir.path() + "/report.xml";
  CommandOptions options;
  options.args = {"--run", "5", "--junit", report, "--device", line.path()};
  Command run(options);
  ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 9) << run.err();
  std::string why;
  ASSERT_TRUE(valid_junit(report, why)) << why << "\n" << dir.read("report.xml");
  EXPECT_EQ(xpath(report, "string(//testcase/error/@type)"), "in_use");
  EXPECT_EQ(xpath(report, "string(/testsuites/testsuite/@errors)"), "1");
  EXPECT_EQ(xpath(report, "string(//property[@name='exit_status']/@value)"), "9");
  EXPECT_EQ(xpath(report, "string(//testcase[2]/@name)"), "1: key 5");
  EXPECT_EQ(xpath(report, "string(//testcase[2]/skipped/@message)"),
            "not run: busy: another program is using " + line.path());
}

// CI follows a testcase's history by its suite, classname and name, so none
// of them may change from run to run of a bench: without --unit they name the
// program and the port, never the device (a pty here, a URL in a lab). The
// keys a run never reached are skipped testcases that say why, and a run cut
// short says so, also when it was its standard output that broke.
TEST(JunitTest, NamesStayTheSameFromRunToRunAndKeysNeverReachedAreSkippedWithTheReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before --junit, for the device at $2
    const char* shell;              // how bash runs the program, "$0" "$@"
    std::vector<Step> script;
    int status;
    const char* suite;
    const char* ended;
    const char* skipped_message;
  };
  const Case cases[] = {
      {"stopped at the first failure",
       {"--run", "565"},
       "\"$0\" \"$@\"",
       {Step::status(0x00), Step::silence()},
       3,
       "test_vqr COM1",
       "stopped_at_failure",
       "not run: the run stopped at the first failure (--keep-going runs every key)"},
      {"COM2, standard output broken",
       {"2", "--run", "555555555555"},
       "\"$0\" \"$@\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}",
       {},
       8,
       "test_vqr COM2",
       "output_not_written",
       "not run: standard output could not be written: Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string report = dir.path() + "/report.xml";
    SimLine line;
    for (const Step& step : c.script) line.controller().script(step);
    CommandOptions options;
    options.binary = "/bin/bash";
    options.args = {"-c", c.shell, TEST_VQR_BINARY};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    for (const std::string& arg :
         {std::string("--junit"), report, std::string("--device"), line.path()}) {
      options.args.push_back(arg);
    }
    Command run(options);
    ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), c.status) << run.err();
    std::string why;
    ASSERT_TRUE(valid_junit(report, why)) << why << "\n" << dir.read("report.xml");
    EXPECT_EQ(xpath(report, "string(/testsuites/testsuite/@name)"), c.suite);
    EXPECT_EQ(xpath(report, "count(//testcase[@classname!='" + std::string(c.suite) + "'])"), "0");
    EXPECT_EQ(xpath(report, "string(//property[@name='ended']/@value)"), c.ended);
    const std::string keys = c.args[c.args.size() - 1];
    EXPECT_EQ(xpath(report, "count(//testcase)"), std::to_string(keys.size()))
        << "a testcase for every key";
    const std::string skipped = xpath(report, "string(/testsuites/testsuite/@skipped)");
    ASSERT_NE(skipped, "0") << dir.read("report.xml");
    EXPECT_EQ(xpath(report, "count(//testcase/skipped)"), skipped);
    EXPECT_EQ(xpath(report, "string(//testcase[last()]/@name)"),
              std::to_string(keys.size()) + ": key " + keys.back());
    EXPECT_EQ(xpath(report, "string(//testcase[last()]/skipped/@type)"), c.ended);
    EXPECT_EQ(xpath(report, "string(//testcase[last()]/skipped/@message)"), c.skipped_message);
  }
}

}  // namespace
}  // namespace vqr::e2e
