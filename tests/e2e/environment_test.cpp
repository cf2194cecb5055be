// End-to-end tests of what the program takes from its environment: the
// language of its messages (LC_ALL, LC_MESSAGES, LANG), with the screens
// Russian and the machine-read output the same in every language, and NO_COLOR
// or a terminal without colours, where the bit states stay told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The program with no terminal, run to its end.
struct Ran {
  // What the two pipes gave, byte for byte; the tests compare most of it whole, down to the last
  // newline.
  std::string out;
  std::string err;
  // -1 stands for a run that gave no exit status, so a comparison with an expected status fails
  // rather than passing by chance.
  int status = -1;
};

// Starts the program on pipes and pumps a Session with this one part until it is finished. The
// checks are EXPECT and not ASSERT because ASSERT needs a function returning void; after a failure
// the caller still gets whatever output was gathered.
Ran run(std::vector<std::string> args, const Env& env, const std::string& cwd = {}) {
  CommandOptions options;
  options.args = std::move(args);
  options.env = env;
  options.cwd = cwd;
  Command command(options);
  EXPECT_TRUE(command.error().empty()) << command.error();
  EXPECT_TRUE(Session({&command}).wait_for([&] { return command.finished(); })) << command.err();
  return {command.out(), command.err(), command.exit_status().value_or(-1)};
}

// A plain substring search, for output whose other parts are long or change from run to run.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One environment and the language that must come of it. The answer is written out by hand, so the
// tests do not repeat the program's own rule for choosing a locale.
struct Language {
  const char* name;
  Env env;  // LC_ALL empty is LC_ALL unset
  bool russian;
};

// The rows cover the order LC_ALL, then LC_MESSAGES, then LANG. login_environment puts C.UTF-8
// into LC_ALL by default, and a value given here replaces that; without the empty LC_ALL, the rows
// about LANG and LC_MESSAGES would be overruled by the default and show nothing.
const std::vector<Language>& languages() {
  static const std::vector<Language> kLanguages = {
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}}, false},
      {"LANG=ru_RU.UTF-8", {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", ""}}, true},
      {"LC_MESSAGES over LANG",
       {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_ALL", ""}},
       true},
      {"LC_ALL over LANG", {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, false},
      {"LC_ALL=ru_RU.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_ALL", "ru_RU.UTF-8"}}, true},
  };
  return kLanguages;
}

// Picks the text of the run's language.
const char* in(const Language& language, const char* english, const char* russian) {
  return language.russian ? russian : english;
}

TEST(LanguageTest, EverythingButTheScreensIsSaidInTheLanguageOfTheLocale) {
  for (const Language& l : languages()) {
    SCOPED_TRACE(l.name);
    const Ran help = run({"--help"}, l.env);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // help begins with the line, without searching the rest of the text.
    EXPECT_EQ(help.out.rfind(in(l, "Test program for the VQR remote controller.\n",
                                "Программа тестирования удаленного контроллера VQR.\n"),
                             0),
              0u)
        << help.out;
    EXPECT_TRUE(contains(help.out, in(l, "  --json            the lines and the summary as JSON",
                                      "  --json            строки и итог в виде объектов JSON")))
        << help.out;

    const Ran bad = run({"--bogus"}, l.env);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, in(l,
                          "test_vqr: unknown option '--bogus'\n"
                          "Run 'test_vqr --help' to see the options.\n",
                          "test_vqr: неизвестный параметр '--bogus'\n"
                          "Запустите test_vqr --help, чтобы увидеть параметры.\n"));

    // The device path does not exist, so the command ends with the port's error: exit status 2,
    // the command's line on standard output, the summary and the port's problem on standard error.
    const Ran no_port = run({"--device", "/nonexistent", "--run", "5"}, l.env);
    EXPECT_EQ(no_port.status, 2);
    EXPECT_EQ(no_port.out,
              in(l,
                 "5: cable not connected to port COM1; cannot open /nonexistent: No such file or "
                 "directory (no_device)\n",
                 "5: не подключен кабель к порту COM1; не удается открыть /nonexistent: Нет такого "
                 "файла или каталога (no_device)\n"));
    EXPECT_TRUE(contains(no_port.err, in(l, "test_vqr: 1 command: 0 ok, 1 port or cable, ",
                                         "test_vqr: 1 команда: успешно 0, порт или кабель 1, ")))
        << no_port.err;
    EXPECT_TRUE(contains(no_port.err, in(l, "test_vqr: COM1: cannot open /nonexistent: ",
                                         "test_vqr: COM1: не удается открыть /nonexistent: ")))
        << no_port.err;

    // Two keys in one argument are two commands and give two lines. The bits are listed from bit 0
    // up: EF is 1110 1111 in binary and so reads 11110111, while 01 reads 10000000.
    const Ran two = run({"--simulate", "--run", "5a"}, l.env);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, in(l,
                          "5: status FF 00; information FF EF; bits 0..7 11110111\n"
                          "a: status FF 00; information FF 01; bits 0..7 10000000\n",
                          "5: статус FF 00; информация FF EF; биты 0..7 11110111\n"
                          "a: статус FF 00; информация FF 01; биты 0..7 10000000\n"));
    // The latencies keep their decimal point in every language.
    const std::regex summary(in(l,
                                R"(^test_vqr: 2 commands: 2 ok, .*; status reply ms )"
                                R"(min/median/max [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/)",
                                R"(^test_vqr: 2 команды: успешно 2, .*; статусный ответ, мс, )"
                                R"(мин/медиана/макс [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/)"));
    EXPECT_TRUE(std::regex_search(two.err, summary)) << two.err;
  }
}

// The empty directory has no boot.bin, so the run ends in status 7 with a report that must stay
// Russian under an English locale too. The outputs are gathered over all languages, stripped of
// what may differ, and compared at the end.
TEST(LanguageTest, JsonIsTheSameInEveryLanguageAndKeepsTheScreensReport) {
  TempDir no_image;
  std::vector<std::string> outputs;
  for (const Language& l : languages()) {
    SCOPED_TRACE(l.name);
    const Ran json =
        run({"--simulate", "--run", "50", "--json", "--keep-going"}, l.env, no_image.path());
    EXPECT_EQ(json.status, 7) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(contains(json.out, R"("report":"Нет файла с именем boot.bin")")) << json.out;
    EXPECT_TRUE(contains(json.out, R"("reason":"no_file","image_problem":")")) << json.out;
    EXPECT_TRUE(std::regex_search(json.out, std::regex(R"("status_ms":[0-9]+\.[0-9]{3},)")))
        << json.out;
    // The latencies, the times and the simulator's pty differ from run to run,
    // and "image_problem" is in the locale's language; the rest is the same
    // everywhere.
    std::string same = std::regex_replace(
        json.out, std::regex(R"re("(time|device|image_problem)":"[^"]*")re"), "$1");
    // Numbers with three decimals, such as 12.345, become N. The replacement before this one has
    // cut each varying member down to its bare key, so a key that is missing in one language still
    // makes the outputs differ.
    outputs.push_back(std::regex_replace(same, std::regex(R"([0-9]+\.[0-9]{3})"), "N"));
  }
  for (const std::string& output : outputs) EXPECT_EQ(output, outputs.front());
}

// The SGR sequences in `output` that set a colour (30-37, 38, 40-47, 48,
// 90-97, 100-107).
std::vector<std::string> colour_sequences(const std::string& output) {
  // Group 1 holds the parameters between the bracket and the m, for example 0;1;97, or nothing.
  static const std::regex kSgr("\x1b\\[([0-9;]*)m");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kSgr);
       it != std::sregex_iterator(); ++it) {
    const std::string params = (*it)[1];
    std::size_t at = 0;
    // With <= an empty list is still visited once, as is an empty last parameter. For 0;1;97 the
    // parameters start at 0, 2 and 4, and 97 is the one that counts.
    while (at <= params.size()) {
      const std::size_t end = std::min(params.find(';', at), params.size());
      const std::string p = params.substr(at, end - at);
      // An omitted SGR parameter means 0, the reset; std::stoi would throw on the empty text.
      const int n = p.empty() ? 0 : std::stoi(p);
      // 39 and 49 stay out, since they select the default colours and do not set one.
      if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) ||
          (n >= 100 && n <= 107)) {
        // The escape byte is dropped so that a failure message prints readable text and does not
        // recolour the terminal. One hit is enough, and stopping here keeps the numbers after a 38
        // or 48 from being taken for codes of their own.
        found.push_back(it->str().substr(1));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

TEST(NoColourTest, NoColourSequenceAndTheBitsToldApartByBoldAndReverse) {
  struct Case {
    const char* name;
    Env env;
  };
  const Case cases[] = {
      {"NO_COLOR=1", {{"NO_COLOR", "1"}}},
      {"a terminal without colours", {{"TERM", "vt100"}}},
  };
  // The environment is fixed when the program starts, so each case needs a Station of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationOptions options;
    options.env = c.env;
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    station.key("5");
    ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
        << station.fields() << "\n"
        << station.term().dump();
    // The output is everything since the start, so the two screens before the main one are checked
    // as well.
    EXPECT_EQ(colour_sequences(station.term().output()), std::vector<std::string>{});
    const Terminal& term = station.term();
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE("bit " + std::to_string(n));
      const int row = place::kFirstBitRow + n;
      EXPECT_EQ(term.fg(row, place::kBitColumn), colour::kDefault);
      // EF: every bit 1 but bit 4; a 1 is bold, a 0 is not, both on the
      // reverse video of the screen's light grey.
      EXPECT_EQ(term.bold(row, place::kBitColumn), n != 4);
      EXPECT_TRUE(term.reverse(row, place::kBitColumn));
    }
    // The screen's own text is plain reverse video.
    EXPECT_FALSE(term.bold(place::kFirstBitRow, place::kBitColumn - 5));
    EXPECT_TRUE(term.reverse(place::kFirstBitRow, place::kBitColumn - 5));
    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << term.dump();
  }
}

// The same exchange as above, with the opposite result expected.
TEST(NoColourTest, AnEmptyNoColorKeepsTheColours) {
  StationOptions options;
  options.env = {{"NO_COLOR", ""}};
  Station station(options);
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.term().dump();
  // In EF bit 4 is the one 0: the first row must be green and the row four below it red.
  EXPECT_EQ(station.term().fg(place::kFirstBitRow, place::kBitColumn), colour::kLightGreen);
  EXPECT_EQ(station.term().fg(place::kFirstBitRow + 4, place::kBitColumn), colour::kLightRed);
  // This also shows that colour_sequences finds colours where there are some, which gives the
  // empty result of the test above its meaning.
  EXPECT_FALSE(colour_sequences(station.term().output()).empty());
}

}  // namespace
}  // namespace vqr::e2e
