/*
 * Renders hand-filled JunitSuite values with junit_xml and searches the result for exact pieces of
 * XML, so a changed attribute order or number format fails here too. One helper puts the same text
 * into the suite name, a property, a failure message and the failure's body, which lets one table
 * row check both attribute and content escaping. The other test covers the totals and the shape of
 * each verdict's element.
 */
#include "app/junit_report.h"

#include <gtest/gtest.h>

#include <string>

namespace vqr {
namespace {

// A suite whose one failing testcase carries `text` everywhere a text goes.
std::string report_with(const std::string& text) {
  JunitSuite suite;
  suite.name = text;
  suite.timestamp = "2026-12-25T21:30:05.123+03:00";
  suite.properties = {{"unit", text}};
  suite.cases = {{"1: key 5", 0.25, JunitCase::Verdict::kFailure, "no_status", text, text}};
  return junit_xml(suite);
}

TEST(JunitReportTest, TextsAreEscapedAndWhatXmlCannotHoldIsReplaced) {
  struct Case {
    const char* text;
    const char* attribute;  // as an attribute's value
    const char* content;    // as character data
  };
  // Attributes need &#9; and &#10; because an XML parser turns a raw tab or line feed there into a
  // space; a raw carriage return is changed in content too, so it is a reference in both. XML 1.0
  // cannot hold most control characters, U+FFFE or U+FFFF even as references, hence U+FFFD. Broken
  // UTF-8 gets one U+FFFD per bad byte, while 0x7F and Cyrillic pass unchanged.
  const Case cases[] = {
      {"<a & b>", "&lt;a &amp; b&gt;", "&lt;a &amp; b&gt;"},
      {"say \"hi\" 'x'", "say &quot;hi&quot; 'x'", "say \"hi\" 'x'"},
      {"end]]>", "end]]&gt;", "end]]&gt;"},
      {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;", "tab\tline\ncr&#13;"},
      {"nul\x01\x1b\x1f|", "nul\uFFFD\uFFFD\uFFFD|", "nul\uFFFD\uFFFD\uFFFD|"},
      {"latin1 \xe9t\xe9", "latin1 \uFFFDt\uFFFD", "latin1 \uFFFDt\uFFFD"},
      {"cut \xd0", "cut \uFFFD", "cut \uFFFD"},
      {"nonchar \xef\xbf\xbe\xef\xbf\xbf", "nonchar \uFFFD\uFFFD", "nonchar \uFFFD\uFFFD"},
      {"Передано 5 байт \x7f", "Передано 5 байт \x7f", "Передано 5 байт \x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string xml = report_with(c.text);
    EXPECT_NE(xml.find("<testsuite name=\"" + std::string(c.attribute) + "\""), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"unit\" value=\"" + std::string(c.attribute) + "\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("message=\"" + std::string(c.attribute) + "\">" + c.content + "</failure>"),
              std::string::npos)
        << xml;
  }
}

TEST(JunitReportTest, CountsAndTimesOfTheSuiteAndItsCases) {
  JunitSuite suite;
  suite.name = "/dev/ttyUSB0";
  suite.timestamp = "2026-12-25T21:30:05.123+03:00";
  suite.seconds = 7.5;
  // The suite's time is its own 7.5 seconds, not the 1.4214 its cases add up to. A passed case
  // adds to tests alone.
  suite.cases = {{"1: key 5", 0.3214, JunitCase::Verdict::kPassed, "", "", ""},
                 {"2: key 6", 1.1, JunitCase::Verdict::kFailure, "no_status", "m", "t"},
                 {"3: key 7", 0, JunitCase::Verdict::kError, "port_or_cable", "m", "t"},
                 {"4: key 8", 0, JunitCase::Verdict::kError, "interrupted", "m", "t"},
                 {"5: key 9", 0, JunitCase::Verdict::kSkipped, "interrupted", "not run", ""}};
  const std::string xml = junit_xml(suite);
  const std::string counts = "tests=\"5\" failures=\"1\" errors=\"2\" skipped=\"1\" time=\"7.500\"";
  EXPECT_NE(xml.find("<testsuites name=\"test_vqr\" " + counts + ">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testsuite name=\"/dev/ttyUSB0\" " + counts +
                     " timestamp=\"2026-12-25T21:30:05.123+03:00\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"1: key 5\" classname=\"/dev/ttyUSB0\" time=\"0.321\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<error type=\"interrupted\" message=\"m\">t</error>"), std::string::npos)
      << xml;
  // A skipped case with no body text gets a self-closing element.
  EXPECT_NE(xml.find("<testcase name=\"5: key 9\" classname=\"/dev/ttyUSB0\" time=\"0.000\">\n"
                     "      <skipped type=\"interrupted\" message=\"not run\"/>\n    </testcase>"),
            std::string::npos)
      << xml;
}

}  // namespace
}  // namespace vqr
