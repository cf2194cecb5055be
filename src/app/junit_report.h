// The JUnit XML report of an unattended run (--junit FILE), in the form the
// test reporters of CI servers read (Jenkins, GitLab, GitHub): one testsuite
// for the run with the run's facts as properties; one testcase per key with
// its time; a failure for a command the controller failed, an error for one
// the port or a signal kept from ending, and a skip, with the reason, for a
// key the run never reached.
//
// CI keeps a history per suite and testcase name and classname: these stay
// the same from run to run of a unit. The suite and the classnames are named
// after the unit (--unit), else after the program and its port ("test_vqr
// COM1"); never after the device, which under --simulate is a new pty each
// run and in a lab a server's URL. A testcase is named by the key's place and
// the key ("3: key 7").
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
  enum class Verdict { kPassed, kFailure, kError, kSkipped };
  std::string name;
  double seconds = 0;
  Verdict verdict = Verdict::kPassed;
  std::string type;     // not passed: the result code ("no_status", "port_or_cable", ...)
  std::string message;  // not passed: what went wrong, or why it did not run, in one line
  std::string text;     // failure, error: the run's line and the report the screen shows
};

struct JunitSuite {
  std::string name;       // the unit, or the program and its port
  std::string timestamp;  // when the run began, ISO 8601
  double seconds = 0;
  std::vector<std::pair<std::string, std::string>> properties;  // name, value, in order
  std::vector<JunitCase> cases;
};

// The suite of a run, with where, with what and how it ran as properties;
// one testcase per key, and for a run the port kept from starting, first one
// that is the port's error.
JunitSuite junit_suite(const RunRecord& record);
// The whole report, one <testsuites> holding the one <testsuite>.
std::string junit_xml(const JunitSuite& suite);

}  // namespace vqr
