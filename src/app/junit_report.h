// The JUnit XML report of an unattended run (--junit FILE), in the form the
// test reporters of CI servers read (Jenkins, GitLab, GitHub): one testsuite
// for the run, named after the device, with the run's facts as properties;
// one testcase per command with its time; a failure for a command the
// controller failed, an error for one the port or a signal kept from ending.
//
// Facts this rests on: XML 1.0 cannot hold the control characters other than
// tab, line feed and carriage return, not even as character references, and
// its text must be UTF-8 as declared; so every such character, and every byte
// that is not part of a UTF-8 character, becomes U+FFFD. In attribute values
// the tab and the line breaks are written as references, which keeps them
// through the parser's attribute normalisation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/run_record.h"

namespace vqr {

struct JunitCase {
  enum class Verdict { kPassed, kFailure, kError };
  std::string name;
  double seconds = 0;
  Verdict verdict = Verdict::kPassed;
  std::string type;     // not passed: the result code ("no_status", "port_or_cable", ...)
  std::string message;  // not passed: what went wrong, in one line
  std::string text;     // not passed: the run's line and the report the screen shows
};

struct JunitSuite {
  std::string name;       // the device
  std::string timestamp;  // when the run began, ISO 8601
  double seconds = 0;
  std::vector<std::pair<std::string, std::string>> properties;  // name, value, in order
  std::vector<JunitCase> cases;
};

// The suite of a run: named after the device, with where, with what and how
// it ran as properties; one testcase per command, or for a run the port kept
// from starting, one that is the port's error.
JunitSuite junit_suite(const RunRecord& record);
// The whole report, one <testsuites> holding the one <testsuite>.
std::string junit_xml(const JunitSuite& suite);

}  // namespace vqr
