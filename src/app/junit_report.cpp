/*
 * Turns the record of an unattended run into JUnit XML in two steps. junit_suite decides the
 * verdicts and lays out the cases: a refused port, then the commands that ran, then the keys
 * skipped. junit_xml only counts these cases and writes them. Escaping happens while writing, so
 * the strings in a suite are raw text and would be escaped twice if a caller did it beforehand.
 */
#include "app/junit_report.h"

#include <algorithm>
#include <string_view>

#include "app/run_text.h"
#include "core/decimal_text.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "core/utf8.h"

namespace vqr {
namespace {

// Whether XML 1.0 can hold the UTF-8 character that `ch` is.
bool xml_can_hold(std::string_view ch) {
  // The caller passes one whole character, never an empty view, since front() needs a byte.
  const auto first = static_cast<unsigned char>(ch.front());
  if (ch.size() == 1) return first >= 0x20 || first == '\t' || first == '\n' || first == '\r';
  // U+FFFE and U+FFFF, EF BF BE and EF BF BF, are no characters.
  return !(ch.size() == 3 && first == 0xEF && static_cast<unsigned char>(ch[1]) == 0xBF &&
           static_cast<unsigned char>(ch[2]) >= 0xBE);
}

// `text` as XML character data, or as an attribute's value in double quotes.
std::string escaped(std::string_view text, bool attribute) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8_length(text);
    // A length of 0 marks a byte that begins no valid character. It is taken alone, so every pass
    // removes at least one byte and the loop ends: of the bytes 61 FF 62 only the FF is replaced.
    const std::string_view ch = text.substr(0, length == 0 ? 1 : length);
    text.remove_prefix(ch.size());
    if (length == 0 || !xml_can_hold(ch)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      continue;
    }
    // Looking at the first byte is enough: a character of several bytes starts at 0x80 or above,
    // matches no case and is copied whole by the default.
    switch (ch.front()) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";  // so that "]]>" never appears
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += "&#13;";  // a parser would turn a bare one into a line feed
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + escaped(value, true) + "\"";
}

std::string seconds_text(double seconds) {
  // A negative time is written as zero, so -0.5 gives 0.000.
  return three_decimals(seconds < 0 ? 0 : seconds);
}

// The testcase's name: the command's place in the run and its key.
std::string case_name(std::size_t number, char key) {
  return std::to_string(number) + ": key " + key + (key == '0' ? " (boot image)" : "");
}

// A command's testcase: passed, a failure of the controller or the boot
// image, or an error of the port or of a signal that cut it short.
JunitCase command_case(const CommandRecord& r, std::size_t number, int signal) {
  JunitCase c;
  c.name = case_name(number, r.key);
  c.seconds = r.seconds;
  // What the command reported; nothing for an exchange cut short, which has
  // no line.
  const std::string line = r.interrupted && !r.boot ? std::string() : text_line(r);
  // Tested before the kind, so a command cut short becomes an error even if its kind reads kOk.
  if (r.interrupted) {
    const std::string said = formatted(_("interrupted by signal %d"), signal);
    c.verdict = JunitCase::Verdict::kError;
    c.type = "interrupted";
    c.message = said;
    // Only a boot transfer cut short still has a line here; for other exchanges the signal's text
    // stands in, so the case never has an empty body.
    c.text = line.empty() ? said : line;
    return c;
  }
  if (r.kind == RunKind::kOk) return c;
  c.verdict =
      r.kind == RunKind::kPortOrCable ? JunitCase::Verdict::kError : JunitCase::Verdict::kFailure;
  c.type = kind_code(r.kind);
  // substr throws when its start lies past the end; with the minimum, a line of two characters
  // starts at 2 and gives an empty message.
  c.message = line.substr(std::min<std::size_t>(3, line.size()));  // less "K: "
  c.text = line;
  if (!r.report.empty()) c.text += "\n" + r.report;
  // The reason's code, as the JSON line gives it.
  if (!r.reason.empty()) c.text += "\nreason: " + r.reason;
  return c;
}

}  // namespace

JunitSuite junit_suite(const RunRecord& record) {
  JunitSuite suite;
  suite.name = record.unit.empty() ? "test_vqr " + record.port : record.unit;
  suite.timestamp = record.started_at;
  suite.seconds = record.seconds;
  suite.properties = {
      {"device", record.device}, {"version", record.version}, {"keys", record.keys}};
  if (!record.unit.empty()) suite.properties.emplace_back("unit", record.unit);
  if (record.signal != 0) {
    suite.properties.emplace_back("interrupted_by_signal", std::to_string(record.signal));
  }
  suite.properties.emplace_back("ended", end_code(record.end));
  suite.properties.emplace_back("exit_status", std::to_string(record.exit_status));
  // The port's case takes no number, so the keys behind it still count from 1. The test also keeps
  // a working port away from port_problem_code, which can be null, and a std::string must not be
  // built from null.
  if (!record.refused.ok()) {
    const std::string said = port_problem_text(record.refused, Wording::kOperator);
    suite.cases.push_back(
        {"port", 0, JunitCase::Verdict::kError, port_problem_code(record.refused), said, said});
  }
  for (std::size_t i = 0; i < record.commands.size(); ++i) {
    suite.cases.push_back(command_case(record.commands[i], i + 1, record.signal));
  }
  const std::string why = end_text(record);
  // Skipped keys are numbered on from the commands that ran: after two commands the first skipped
  // key is 3. A key thus keeps the same testcase name whether the run reached it or not.
  std::size_t number = record.commands.size();
  for (char key : skipped_keys(record)) {
    suite.cases.push_back(
        {case_name(++number, key), 0, JunitCase::Verdict::kSkipped, end_code(record.end), why, ""});
  }
  return suite;
}

std::string junit_xml(const JunitSuite& suite) {
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  for (const JunitCase& c : suite.cases) {
    // Each comparison adds 0 or 1; passed cases show up only in the total, which also includes a
    // refused port's case.
    failures += c.verdict == JunitCase::Verdict::kFailure;
    errors += c.verdict == JunitCase::Verdict::kError;
    skipped += c.verdict == JunitCase::Verdict::kSkipped;
  }
  // One set of counts serves both the outer and the inner element, because the report holds a
  // single suite.
  const std::string counts = attribute("tests", std::to_string(suite.cases.size())) +
                             attribute("failures", std::to_string(failures)) +
                             attribute("errors", std::to_string(errors)) +
                             attribute("skipped", std::to_string(skipped)) +
                             attribute("time", seconds_text(suite.seconds));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites" + attribute("name", "test_vqr") + counts + ">\n";
  xml += "  <testsuite" + attribute("name", suite.name) + counts +
         attribute("timestamp", suite.timestamp) + ">\n";
  xml += "    <properties>\n";
  for (const auto& [name, value] : suite.properties) {
    xml += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
  }
  xml += "    </properties>\n";
  for (const JunitCase& c : suite.cases) {
    xml += "    <testcase" + attribute("name", c.name) + attribute("classname", suite.name) +
           attribute("time", seconds_text(c.seconds));
    if (c.verdict == JunitCase::Verdict::kPassed) {
      xml += "/>\n";
      continue;
    }
    if (c.verdict == JunitCase::Verdict::kSkipped) {
      xml += ">\n      <skipped" + attribute("type", c.type) + attribute("message", c.message) +
             "/>\n    </testcase>\n";
      continue;
    }
    // Passed and skipped cases have already gone on to the next turn, so what is not a failure
    // here is an error.
    const char* element = c.verdict == JunitCase::Verdict::kFailure ? "failure" : "error";
    // The message is escaped as an attribute and the text as character data, so line breaks become
    // references in the first and stay as they are in the second.
    xml += ">\n      <" + std::string(element) + attribute("type", c.type) +
           attribute("message", c.message) + ">" + escaped(c.text, false) + "</" + element +
           ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace vqr
