/*
 * Builds the report as one string and leaves writing it to the caller. junit_xml counts the
 * verdicts first, because the totals stand in the opening tags ahead of the cases, then writes
 * properties and cases in the order given. The suite's texts pass through escaped(), directly or
 * by way of attribute(), so callers hand over raw text and must not escape it themselves.
 */
#include "app/junit_report.h"

#include <charconv>
#include <string_view>

#include "core/utf8.h"

namespace vqr {
namespace {

// Whether XML 1.0 can hold the UTF-8 character that `ch` is.
bool xml_can_hold(std::string_view ch) {
  // `ch` must not be empty, as front() needs a first byte; escaped() passes at least one.
  const auto first = static_cast<unsigned char>(ch.front());
  // A single byte from 0x20 up passes, 0x7F included; below that only tab, line feed and carriage
  // return do.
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
    // A length of 0 marks a byte that begins no valid character. Taking one byte then keeps the
    // loop moving: "A", FF, "B" becomes "A", U+FFFD, "B".
    const std::string_view ch = text.substr(0, length == 0 ? 1 : length);
    text.remove_prefix(ch.size());
    if (length == 0 || !xml_can_hold(ch)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      continue;
    }
    // Looking at the first byte is enough: the characters handled here are ASCII, and a longer
    // UTF-8 character starts at 0x80 or above, so it falls to the default and is copied whole.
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

// The leading space lets calls be chained straight after an element's name. `name` is written as
// it stands, so it must already be a valid XML name.
std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + escaped(value, true) + "\"";
}

// Seconds with three decimals and a decimal point whatever the locale.
std::string seconds_text(double seconds) {
  char text[32];
  // A negative time is written as 0.000, and 1.5 as 1.500. to_chars adds no terminating zero,
  // hence the string built from `end`.
  const auto [end, error] = std::to_chars(text, text + sizeof text, seconds < 0 ? 0 : seconds,
                                          std::chars_format::fixed, 3);
  // to_chars fails when the digits do not fit in `text`; the attribute then still holds a number.
  return error == std::errc() ? std::string(text, end) : std::string("0.000");
}

}  // namespace

std::string junit_xml(const JunitSuite& suite) {
  int failures = 0;
  int errors = 0;
  for (const JunitCase& c : suite.cases) {
    failures += c.verdict == JunitCase::Verdict::kFailure;
    errors += c.verdict == JunitCase::Verdict::kError;
  }
  // Shared by <testsuites> and <testsuite>: with a single suite the totals of both are the same.
  const std::string counts = attribute("tests", std::to_string(suite.cases.size())) +
                             attribute("failures", std::to_string(failures)) +
                             attribute("errors", std::to_string(errors)) +
                             attribute("skipped", "0") +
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
    // Passed cases have already gone on to the next turn, so what is not a failure here is an
    // error.
    const char* element = c.verdict == JunitCase::Verdict::kFailure ? "failure" : "error";
    xml += ">\n      <" + std::string(element) + attribute("type", c.type) +
           attribute("message", c.message) + ">" + escaped(c.text, false) + "</" + element +
           ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace vqr
