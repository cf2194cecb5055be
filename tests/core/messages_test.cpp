// The messages in both languages: the Russian catalogue as the build compiled
// it, its plural forms, and the wording of port problems for the operator and
// for the trace.
#include "core/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <set>
#include <string>

#include "core/port_messages.h"

namespace vqr {
namespace {

// The messages of the locale `name` for the length of a test.
class MessagesIn {
 public:
  // Sets up gettext for the life of the object. Only LC_MESSAGES changes, so number formatting and
  // character classification stay as the process had them. A test must check ok() before it
  // compares any text.
  explicit MessagesIn(const char* name) {
    bindtextdomain(kTextDomain, VQR_BUILD_LOCALEDIR);
    // gettext otherwise converts a translation to the character set of LC_CTYPE, which this class
    // leaves alone. In the "C" locale the Cyrillic letters would be lost, and comparisons with the
    // UTF-8 literals would fail.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    // setlocale returns null for a locale the system does not have and leaves the current one in
    // force, so the messages would then come out in the wrong language rather than fail.
    ok_ = std::setlocale(LC_MESSAGES, name) != nullptr;
  }
  // The locale belongs to the whole process, so a Russian test must not leave it behind for later
  // ones. It goes back to "C", not to what was set before, so two of these objects must not be
  // nested.
  ~MessagesIn() { std::setlocale(LC_MESSAGES, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The full count chooses the plural form; it is narrowed afterwards because %d takes an int.
// Counts must therefore fit in an int.
std::string commands(unsigned long n) {
  return formatted(n_("%d command", "%d commands", n), static_cast<int>(n));
}

// Time, rate and checksum are fixed text, so the count alone decides how the sentence differs from
// one call to the next.
std::string bytes_sent(unsigned long long n) {
  return formatted(n_("sent %llu byte in %s s, %s bytes/s, CRC-32 %s",
                      "sent %llu bytes in %s s, %s bytes/s, CRC-32 %s", n),
                   n, "1.000", "872.700", "CBF43926");
}

TEST(MessagesTest, EnglishHasOneFormForOneAndAnotherForTheRest) {
  MessagesIn english("C.UTF-8");
  ASSERT_TRUE(english.ok());
  EXPECT_EQ(commands(1), "1 command");
  EXPECT_EQ(commands(0), "0 commands");
  EXPECT_EQ(commands(2), "2 commands");
  // English looks at the whole number, not its last digit: 21 is plural here, while the Russian
  // test expects the singular form for it.
  EXPECT_EQ(commands(21), "21 commands");
  EXPECT_EQ(bytes_sent(1), "sent 1 byte in 1.000 s, 872.700 bytes/s, CRC-32 CBF43926");
  EXPECT_EQ(bytes_sent(57344), "sent 57344 bytes in 1.000 s, 872.700 bytes/s, CRC-32 CBF43926");
}

TEST(MessagesTest, RussianHasThreeFormsByTheLastDigits) {
  MessagesIn russian("ru_RU.UTF-8");
  ASSERT_TRUE(russian.ok()) << "no locale ru_RU.UTF-8: run tools/setup";
  struct Case {
    unsigned long n;
    const char* commands;
    const char* bytes;
  };
  // The last two digits decide first, then the last one. 111 ends in 11 and takes the many-form,
  // but 101 ends in 01 and takes the form for one. 57344 ends in 44, outside 11 to 14, so its
  // final 4 gives the form of 2 and 4.
  const Case cases[] = {
      {1, "1 команда", "передан 1 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {2, "2 команды", "передано 2 байта за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {4, "4 команды", "передано 4 байта за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {5, "5 команд", "передано 5 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {0, "0 команд", "передано 0 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      // 11 to 14 take the many-form whatever their last digit.
      {11, "11 команд", "передано 11 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {12, "12 команд", "передано 12 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {14, "14 команд", "передано 14 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {21, "21 команда", "передан 21 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {22, "22 команды", "передано 22 байта за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {111, "111 команд", "передано 111 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {112, "112 команд", "передано 112 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {101, "101 команда", "передан 101 байт за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
      {57344, "57344 команды", "передано 57344 байта за 1.000 с, 872.700 байт/с, CRC-32 CBF43926"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands(c.n), c.commands) << c.n;
    // In this sentence the verb changes with the count as well as the noun: "передан" for 1, 21
    // and 101, "передано" for the others.
    EXPECT_EQ(bytes_sent(c.n), c.bytes) << c.n;
  }
}

TEST(MessagesTest, PortProblemsAreTranslatedForTheOperatorAndEnglishInTheRecord) {
  MessagesIn russian("ru_RU.UTF-8");
  ASSERT_TRUE(russian.ok()) << "no locale ru_RU.UTF-8: run tools/setup";
  const PortProblem no_access{PortFault::kNoAccess, "/dev/ttyUSB0", EACCES, "dialout"};
  // The record stays English even under a Russian locale, including the system's words for EACCES,
  // so traces read the same on every machine.
  EXPECT_EQ(port_problem_text(no_access, Wording::kRecord),
            "cannot open /dev/ttyUSB0: Permission denied; join the group 'dialout' that owns it");
  // Only the parts around the system's error words are compared. Those words come from the C
  // library's own catalogue, which need not be installed along with this program's. Finding the
  // text at position 0 means the message starts with it.
  const std::string said = port_problem_text(no_access, Wording::kOperator);
  EXPECT_EQ(said.rfind("не удается открыть /dev/ttyUSB0: ", 0), 0u) << said;
  EXPECT_NE(said.find("; вступите в группу 'dialout'"), std::string::npos) << said;
}

TEST(MessagesTest, EveryKindOfPortProblemIsWorded) {
  // The values of a problem are its kind, the device or address, the errno value (0 when there is
  // none), the group that owns the device and, where given, the server's own words.
  struct Case {
    PortProblem problem;
    const char* record;
  };
  // No locale is chosen here, so the messages are the untranslated ones. The errno value can
  // change the wording within one kind: kVanished with 0 reads "hung up", with EIO it reads the
  // system's text.
  const Case cases[] = {
      {{PortFault::kNone, "/dev/ttyUSB0", 0, ""}, ""},
      {{PortFault::kNoDevice, "/dev/ttyUSB0", ENOENT, ""},
       "cannot open /dev/ttyUSB0: No such file or directory"},
      {{PortFault::kNoAccess, "/dev/ttyUSB0", EACCES, ""},
       "cannot open /dev/ttyUSB0: Permission denied"},
      {{PortFault::kNotSerial, "/dev/null", ENOTTY, ""},
       "not a serial port: /dev/null: Inappropriate ioctl for device"},
      {{PortFault::kBusy, "/dev/ttyUSB0", 0, ""}, "busy: another program is using /dev/ttyUSB0"},
      {{PortFault::kOpenFailed, "/dev/ttyUSB0", EIO, ""},
       "cannot open /dev/ttyUSB0: Input/output error"},
      {{PortFault::kSetupFailed, "/dev/ttyUSB0", EIO, ""},
       "cannot set the line up on /dev/ttyUSB0: Input/output error"},
      {{PortFault::kVanished, "/dev/ttyUSB0", 0, ""}, "device vanished: /dev/ttyUSB0: hung up"},
      {{PortFault::kVanished, "/dev/ttyUSB0", EIO, ""},
       "device vanished: /dev/ttyUSB0: Input/output error"},
      {{PortFault::kOtherDevice, "/dev/ttyUSB0", 0, ""}, "another device is now at /dev/ttyUSB0"},
      {{PortFault::kConnectionRefused, "rfc2217://bench7:4001", ECONNREFUSED, ""},
       "connection refused by rfc2217://bench7:4001"},
      {{PortFault::kConnectionLost, "rfc2217://bench7:4001", 0, ""},
       "connection to rfc2217://bench7:4001 lost"},
      // A server's own words are quoted on one line: the line end it closed
      // with left out, its controls (a terminal's title escape) escaped, its
      // other characters kept.
      {{PortFault::kBusy, "socket://bench7:4001", 0, {}, "Port already in use\r\n"},
       "busy: the server of socket://bench7:4001 says \"Port already in use\""},
      {{PortFault::kConnectionLost, "rfc2217://bench7:4001", 0, {},
        "\x1B]0;pwned\x07 \\ a\tb\r\nc \xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\r\n"},
       "connection to rfc2217://bench7:4001 closed by the server: "
       "\"\\x1B]0;pwned\\x07 \\\\ a\\tb\\x0D\\nc порт\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port_problem_text(c.problem, Wording::kRecord), c.record);
    // Without a catalogue for the locale the operator reads the same.
    EXPECT_EQ(port_problem_text(c.problem, Wording::kOperator), c.record);
  }
}

// The codes are what rigs match on: each kind keeps its own, and no two
// kinds share one.
TEST(MessagesTest, EveryKindOfPortProblemHasACodeOfItsOwn) {
  struct Case {
    PortFault kind;
    int error;
    const char* code;
  };
  // A code may depend on the error as well as the kind: kVanished gives "vanished" with EIO but
  // "hung_up" with 0, which is why it is listed twice.
  const Case cases[] = {
      {PortFault::kNoDevice, ENOENT, "no_device"},
      {PortFault::kNoAccess, EACCES, "no_access"},
      {PortFault::kNotSerial, ENOTTY, "not_serial"},
      {PortFault::kBusy, 0, "in_use"},
      {PortFault::kOpenFailed, EIO, "open_failed"},
      {PortFault::kSetupFailed, EIO, "setup_failed"},
      {PortFault::kVanished, EIO, "vanished"},
      {PortFault::kVanished, 0, "hung_up"},
      {PortFault::kOtherDevice, 0, "other_device"},
      {PortFault::kConnectionRefused, ECONNREFUSED, "refused"},
      {PortFault::kConnectionLost, 0, "connection_lost"},
      {PortFault::kNameNotFound, 0, "name_not_found"},
      {PortFault::kLookupTimedOut, 0, "lookup_timed_out"},
      {PortFault::kConnectFailed, ETIMEDOUT, "connect_failed"},
      {PortFault::kSettingRefused, 0, "setting_refused"},
      {PortFault::kServerSilent, 0, "server_not_answering"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const char* code = port_problem_code({c.kind, "/dev/ttyUSB0", c.error, ""});
    // A null pointer must end the test here, since building the std::string for the set below from
    // it would be undefined behaviour.
    ASSERT_NE(code, nullptr) << c.code;
    EXPECT_STREQ(code, c.code);
    // insert reports false in its second value when the code is already in the set, which catches
    // a code used twice.
    EXPECT_TRUE(seen.insert(code).second) << "two kinds share " << code;
  }
  // No problem has no code: the result is a null pointer, not an empty string, so a caller must
  // test for it before using the text.
  EXPECT_EQ(port_problem_code({PortFault::kNone, "/dev/ttyUSB0", 0, ""}), nullptr);
}

}  // namespace
}  // namespace vqr
