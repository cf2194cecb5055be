// End-to-end tests of unattended runs (--run KEYS): the real program with no
// terminal against the simulated controller with scripted faults; its lines,
// its summary and its exit status as a test rig's script reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "harness.h"
#include "version.h"

namespace vqr::e2e {
namespace {

using sim::Step;

// ---- A JSON reader for the run's lines: objects, arrays, strings and numbers ----

struct Json {
  enum class Type { kString, kNumber, kObject, kArray, kLiteral };
  explicit Json(Type t, std::string value = {}, double n = 0)
      : type(t), text(std::move(value)), number(n) {}

  Type type;
  std::string text;  // a string's value, or the literal
  double number = 0;
  std::map<std::string, Json> members;
  std::vector<Json> items;  // an array's values in order

  bool has(const std::string& name) const { return members.count(name) != 0; }
  const Json& operator[](const std::string& name) const {
    static const Json kMissing(Type::kLiteral, "missing");
    auto it = members.find(name);
    return it == members.end() ? kMissing : it->second;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The one value that the whole text holds, or nothing when it is no JSON
  // (JSON text is UTF-8 and nothing else).
  std::optional<Json> read() {
    if (!valid_utf8(text_)) return std::nullopt;
    std::optional<Json> value = parse_value();
    skip_blanks();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string::npos) {
      ++at_;
    }
  }
  bool take(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<Json> parse_value() {
    skip_blanks();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') return parse_object();
    if (c == '[') return parse_array();
    if (c == '"') {
      std::optional<std::string> s = parse_string();
      if (!s) return std::nullopt;
      return Json(Json::Type::kString, *s);
    }
    for (const char* literal : {"true", "false", "null"}) {
      if (text_.substr(at_).rfind(literal, 0) == 0) {
        at_ += std::string_view(literal).size();
        return Json(Json::Type::kLiteral, literal);
      }
    }
    return parse_number();
  }

  std::optional<Json> parse_object() {
    Json object(Json::Type::kObject);
    take('{');
    if (take('}')) return object;
    do {
      skip_blanks();
      std::optional<std::string> name = parse_string();
      if (!name || !take(':')) return std::nullopt;
      std::optional<Json> value = parse_value();
      if (!value || object.members.count(*name)) return std::nullopt;
      object.members.emplace(*name, *value);
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return object;
  }

  std::optional<Json> parse_array() {
    Json array(Json::Type::kArray);
    take('[');
    if (take(']')) return array;
    do {
      std::optional<Json> value = parse_value();
      if (!value) return std::nullopt;
      array.items.push_back(*value);
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return array;
  }

  std::optional<std::string> parse_string() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    std::string out;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_];
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view means = "\"\\/\b\f\n\r\t";
      if (const auto k = simple.find(e); k != std::string_view::npos) {
        out += means[k];
      } else if (e == 'u' && at_ + 4 < text_.size()) {
        const std::string digits(text_.substr(at_ + 1, 4));
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return std::nullopt;
        }
        const auto code = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
        // The program writes no surrogate pairs: it escapes no character above U+FFFF.
        if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
        append_utf8(out, code);
        at_ += 4;
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<Json> parse_number() {
    static const std::regex kNumber(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    const std::string rest(text_.substr(at_));
    std::smatch m;
    if (!std::regex_search(rest, m, kNumber)) return std::nullopt;
    at_ += static_cast<std::size_t>(m.length(0));
    return Json(Json::Type::kNumber, m.str(0), std::stod(m.str(0)));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of `text` read as JSON; a line that is none fails the test.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> values;
  for (const std::string& line : lines_of(text)) {
    std::optional<Json> value = JsonReader(line).read();
    if (!value || value->type != Json::Type::kObject) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    values.push_back(*value);
  }
  return values;
}

// ---- Runs ----

struct RunSetup {
  RunSetup(std::vector<std::string> a, std::vector<Step> s = {}, std::string c = {},
           std::string d = {})
      : args(std::move(a)), script(std::move(s)), cwd(std::move(c)), device(std::move(d)) {}

  std::vector<std::string> args;  // --device and the line's path follow them
  std::vector<Step> script;       // the controller's answers, one per packet
  std::string cwd;                // empty: the test's own
  std::string device;             // empty: the simulated line
  std::vector<std::pair<std::string, std::string>> env{};  // as for a Command
};

// One unattended run to its end.
class RigRun {
 public:
  explicit RigRun(const RunSetup& setup) {
    for (const Step& step : setup.script) line_.controller().script(step);
    CommandOptions options;
    options.args = setup.args;
    options.args.insert(options.args.end(),
                        {"--device", setup.device.empty() ? line_.path() : setup.device});
    options.cwd = setup.cwd;
    options.env = setup.env;
    command_ = std::make_unique<Command>(options);
    session_ = std::make_unique<Session>(std::vector<Pumped*>{command_.get(), &line_});
  }

  bool wait_for(const std::function<bool()>& done) { return session_->wait_for(done); }
  bool finish() {
    return wait_for([this] { return command_->finished(); });
  }
  Command& command() { return *command_; }
  const sim::Controller& controller() const { return line_.controller(); }
  const std::string& line_path() const { return line_.path(); }

 private:
  SimLine line_;
  std::unique_ptr<Command> command_;
  std::unique_ptr<Session> session_;
};

// Lines with a boot transfer's seconds left out: how long a transfer takes
// is the machine's (a busy one took 4 ms to send nothing), not the outcome's.
std::vector<std::string> without_seconds(std::vector<std::string> lines) {
  static const std::regex kSeconds(R"( in [0-9]+\.[0-9]{3} s,)");
  for (std::string& line : lines) line = std::regex_replace(line, kSeconds, " in ... s,");
  return lines;
}

// The summary line of a run's standard error; empty when there is none.
std::string summary_line(const std::string& err) {
  static const std::regex kSummary(R"(^test_vqr: [0-9]+ commands?: .*)");
  std::string found;
  for (const std::string& line : lines_of(err)) {
    if (!std::regex_match(line, kSummary)) continue;
    if (!found.empty()) ADD_FAILURE() << "a second summary: " << line;
    found = line;
  }
  return found;
}

// The summary's counts in the order it names them.
std::string counts(int commands, int ok, int port, int no_status, int status_fault,
                   int no_information, int unexpected, int boot_image) {
  return "test_vqr: " + std::to_string(commands) + (commands == 1 ? " command: " : " commands: ") +
         std::to_string(ok) + " ok, " + std::to_string(port) + " port or cable, " +
         std::to_string(no_status) + " no status reply, " + std::to_string(status_fault) +
         " status fault, " + std::to_string(no_information) + " no information byte, " +
         std::to_string(unexpected) + " unexpected information byte, " +
         std::to_string(boot_image) + " boot image";
}

TEST(UnattendedRunTest, EachKindOfOutcomeHasItsExitStatusLineAndSummary) {
  TempDir no_image;
  TempDir short_image;
  short_image.write("boot.bin", random_bytes(8000, 3));
  TempDir skipped_image;  // its 8 KiB are all skipped: nothing goes out
  skipped_image.write("boot.bin", random_bytes(8192, 4));
  struct Case {
    const char* name;
    RunSetup setup;
    int status;
    std::vector<std::string> lines;  // on standard output
    std::string summary;             // the start of the summary on standard error
    std::size_t packets;             // that the controller answered
  };
  const std::string five_ok = "5: status FF 00; information FF EF; bits 0..7 11110111";
  // Each failing run is "55": it must stop after the first.
  const std::vector<Case> cases = {
      {"every command answered",
       {{"--run", "5a"}},
       0,
       {five_ok, "a: status FF 00; information FF 01; bits 0..7 10000000"},
       counts(2, 2, 0, 0, 0, 0, 0, 0),
       2},
      {"no device",
       {{"--run", "55"}, {}, "", "/nonexistent"},
       2,
       {"5: cable not connected to port COM1; cannot open /nonexistent: No such file or directory "
        "(no_device)"},
       counts(1, 0, 1, 0, 0, 0, 0, 0),
       0},
      {"no device, COM2",
       {{"2", "--run", "55"}, {}, "", "/nonexistent"},
       2,
       {"5: cable not connected to port COM2; cannot open /nonexistent: No such file or directory "
        "(no_device)"},
       counts(1, 0, 1, 0, 0, 0, 0, 0),
       0},
      {"silent controller",
       {{"--run", "55"}, {Step::silence()}},
       3,
       {"5: no answer from the controller"},
       counts(1, 0, 0, 1, 0, 0, 0, 0),
       1},
      {"FF 80",
       {{"--run", "55"}, {Step::status(0x80)}},
       4,
       {"5: status FF 80; packet fault"},
       counts(1, 0, 0, 0, 1, 0, 0, 0),
       1},
      {"FF C0",
       {{"--run", "55"}, {Step::status(0xC0)}},
       4,
       {"5: status FF C0; packet fault and controller RAM fault"},
       counts(1, 0, 0, 0, 1, 0, 0, 0),
       1},
      // Six seconds of real time: the information wait runs out.
      {"no information reply",
       {{"--run", "55"}, {Step::status_only()}},
       5,
       {"5: status FF 00; no information byte"},
       counts(1, 0, 0, 0, 0, 1, 0, 0),
       1},
      {"information byte not the expected one",
       {{"--run", "55", "--expect", "5=EE"}},
       6,
       {five_ok + "; expected EE"},
       counts(1, 0, 0, 0, 0, 0, 1, 0),
       1},
      {"no boot.bin",
       {{"--run", "05"}, {}, no_image.path()},
       7,
       {"0: image " + no_image.path() + "/boot.bin; No such file or directory"},
       counts(1, 0, 0, 0, 0, 0, 0, 1),
       0},
      {"boot.bin under 8 KiB",
       {{"--run", "05"}, {}, short_image.path()},
       7,
       {"0: image " + short_image.path() + "/boot.bin; shorter than 8 KiB"},
       counts(1, 0, 0, 0, 0, 0, 0, 1),
       0},
      {"boot.bin of 8 KiB exactly",
       {{"--run", "05"}, {}, skipped_image.path()},
       7,
       {"0: image " + skipped_image.path() +
        "/boot.bin; sent 0 bytes in 0.000 s, 0.000 bytes/s, CRC-32 00000000; nothing to send "
        "after the image's first 8 KiB, which are not sent"},
       counts(1, 0, 0, 0, 0, 0, 0, 0) + ", 1 nothing sent",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigRun run(c.setup);
    ASSERT_TRUE(run.command().error().empty()) << run.command().error();
    ASSERT_TRUE(run.finish()) << run.command().out() << run.command().err();
    EXPECT_EQ(run.command().exit_status(), c.status);
    EXPECT_EQ(without_seconds(lines_of(run.command().out())), without_seconds(c.lines));
    const std::string summary = summary_line(run.command().err());
    EXPECT_EQ(summary.rfind(c.summary, 0), 0u) << run.command().err();
    EXPECT_EQ(run.controller().packets().size(), c.packets);
    if (c.status == 2) {
      EXPECT_NE(run.command().err().find("cannot open /nonexistent: No such file or directory"),
                std::string::npos)
          << "the reason";
    }
  }
}

// The expectations file the package ships as an example holds for the rig it
// describes: every key of the simulated controller's loopback as expected.
TEST(UnattendedRunTest, TheShippedExpectationsExampleHoldsOnTheLoopback) {
  CommandOptions options;
  options.args = {"--simulate", "--run", "123456789abcdefgh", "--keep-going", "--expect-file",
                  std::string(EXAMPLES_DIR) + "/loopback.expect"};
  Command command(options);
  ASSERT_TRUE(command.error().empty()) << command.error();
  ASSERT_TRUE(Session({&command}).wait_for([&] { return command.finished(); })) << command.err();
  EXPECT_EQ(command.exit_status(), 0) << command.out();
  EXPECT_EQ(summary_line(command.err()).rfind(counts(17, 17, 0, 0, 0, 0, 0, 0), 0), 0u)
      << command.err();
}

TEST(UnattendedRunTest, SummaryGivesTheSpreadOfTheReplyTimes) {
  RigRun run({{"--run", "5a1"}});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 0);
  const std::string err = run.command().err();
  for (const char* reply : {"status reply", "information reply"}) {
    SCOPED_TRACE(reply);
    const std::regex spread(std::string(reply) +
                            R"( ms min/median/max ([0-9.]+)/([0-9.]+)/([0-9.]+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, spread)) << err;
    EXPECT_LE(std::stod(m[1]), std::stod(m[2]));
    EXPECT_LE(std::stod(m[2]), std::stod(m[3]));
  }
}

// Machine-read numbers keep their decimal point in a locale with a decimal
// comma (tools/setup generates ru_RU.UTF-8).
TEST(UnattendedRunTest, NumbersAreTheSameInEveryLocale) {
  for (const char* name : {"C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(name);
    const locale_t available = newlocale(LC_ALL_MASK, name, nullptr);
    ASSERT_NE(available, locale_t{}) << name << " is missing: run tools/setup";
    freelocale(available);
    for (bool json : {true, false}) {
      SCOPED_TRACE(json ? "--json" : "text");
      SimLine line;
      CommandOptions options;
      options.args = {"--run", "5a", "--device", line.path()};
      if (json) options.args.push_back("--json");
      options.env = {{"LANG", name}, {"LC_ALL", name}};
      Command run(options);
      Session session({&run, &line});
      ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
      EXPECT_EQ(run.exit_status(), 0) << run.err();
      if (json) {
        const std::vector<Json> lines = json_lines(run.out());
        ASSERT_EQ(lines.size(), 3u) << run.out();
        EXPECT_EQ(lines[0]["status_ms"].type, Json::Type::kNumber) << run.out();
        EXPECT_EQ(lines[2]["summary"]["status_ms"]["max"].type, Json::Type::kNumber) << run.out();
      } else {
        // The reply times, in whatever words the locale gives them.
        const std::regex spread(R"( [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}(;|$))");
        EXPECT_TRUE(std::regex_search(run.err(), spread)) << run.err();
      }
    }
  }
}

TEST(UnattendedRunTest, JsonLinesHoldTheRepliesTheBootTransferAndTheSummary) {
  TempDir dir;
  const std::string image = random_bytes(8192 + 300, 4);
  dir.write("boot.bin", image);
  RigRun run({{"--run", "5a0", "--json", "--expect", "a=01"}, {}, dir.path()});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 0);
  const std::vector<Json> lines = json_lines(run.command().out());
  ASSERT_EQ(lines.size(), 4u) << run.command().out();

  struct Want {
    const char* key;
    const char* information;
    const char* bits;
  };
  // The bits by bit number: EF has all but bit 4, 01 only bit 0.
  const Want exchanges[] = {{"5", "FF EF", "11110111"}, {"a", "FF 01", "10000000"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(exchanges[i].key);
    const Json& line = lines[i];
    EXPECT_EQ(line["key"].text, exchanges[i].key);
    EXPECT_EQ(line["result"].text, "ok");
    EXPECT_EQ(line["status"].text, "FF 00");
    EXPECT_EQ(line["information"].text, exchanges[i].information);
    ASSERT_EQ(line["bits"].type, Json::Type::kArray);
    ASSERT_EQ(line["bits"].items.size(), 8u);
    for (std::size_t bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(line["bits"].items[bit].number, exchanges[i].bits[bit] - '0') << "bit " << bit;
    }
    ASSERT_EQ(line["status_ms"].type, Json::Type::kNumber);
    ASSERT_EQ(line["information_ms"].type, Json::Type::kNumber);
    EXPECT_GE(line["status_ms"].number, 0);
    EXPECT_GE(line["information_ms"].number, line["status_ms"].number);
  }
  EXPECT_FALSE(lines[0].has("expected"));
  EXPECT_EQ(lines[1]["expected"].text, "01");

  const Json& boot = lines[2];
  EXPECT_EQ(boot["key"].text, "0");
  EXPECT_EQ(boot["result"].text, "ok");
  EXPECT_EQ(boot["sent"].number, 300);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", crc32_of(image.substr(8192)));
  EXPECT_EQ(boot["crc32"].text, crc);
  EXPECT_EQ(boot["report"].text, "Передано 300 байт");
  EXPECT_EQ(boot["image"].text, dir.path() + "/boot.bin");
  ASSERT_EQ(boot["seconds"].type, Json::Type::kNumber);
  EXPECT_GT(boot["seconds"].number, 0);
  EXPECT_NEAR(boot["bytes_per_second"].number, 300 / boot["seconds"].number,
              0.01 * boot["bytes_per_second"].number);

  const Json& summary = lines[3]["summary"];
  ASSERT_EQ(summary.type, Json::Type::kObject) << run.command().out();
  EXPECT_EQ(summary["commands"].number, 3);
  EXPECT_EQ(summary["ok"].number, 3);
  for (const char* kind : {"port_or_cable", "no_status", "status_fault", "no_information",
                           "unexpected_information", "boot_image"}) {
    EXPECT_EQ(summary[kind].number, 0) << kind;
  }
  EXPECT_EQ(summary["exit_status"].number, 0);
  for (const char* spread : {"status_ms", "information_ms"}) {
    SCOPED_TRACE(spread);
    const Json& s = summary[spread];
    ASSERT_EQ(s.type, Json::Type::kObject);
    EXPECT_LE(s["min"].number, s["median"].number);
    EXPECT_LE(s["median"].number, s["max"].number);
  }
}

TEST(UnattendedRunTest, KeepGoingRunsEveryCommandAndExitsWithTheFirstFailure) {
  TempDir no_image;
  // 5 ok, 6 no answer, 7 RAM fault, 8 not the expected byte, a ok and as
  // expected, 0 without boot.bin.
  RigRun run({{"--run", "5678a0", "--json", "--keep-going", "--expect", "8=00", "--expect", "a=01"},
              {Step::status(0x00), Step::silence(), Step::status(0x40)},
              no_image.path()});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 3) << "the status of the first failure";
  const std::vector<Json> lines = json_lines(run.command().out());
  ASSERT_EQ(lines.size(), 7u) << run.command().out();

  struct Want {
    const char* key;
    const char* result;
    const char* report;  // null: the line has none
  };
  const Want want[] = {
      {"5", "ok", nullptr},
      {"6", "no_status", "Нет ответа от контроллера ! Повторите запрос или выходите."},
      {"7", "status_fault", "Брак ОЗУ МИ!"},
      {"8", "unexpected_information", nullptr},
      {"a", "ok", nullptr},
      {"0", "boot_image", "Нет файла с именем boot.bin"},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(lines[i]["key"].text, want[i].key);
    EXPECT_EQ(lines[i]["result"].text, want[i].result);
    if (want[i].report) {
      EXPECT_EQ(lines[i]["report"].text, want[i].report);
    } else {
      EXPECT_FALSE(lines[i].has("report")) << lines[i]["report"].text;
    }
  }
  EXPECT_EQ(lines[2]["status"].text, "FF 40");
  EXPECT_FALSE(lines[2].has("information"));
  EXPECT_EQ(lines[3]["information"].text, "FF 7F");
  EXPECT_EQ(lines[3]["expected"].text, "00");

  const Json& summary = lines[6]["summary"];
  ASSERT_EQ(summary.type, Json::Type::kObject) << run.command().out();
  const std::map<std::string, double> want_counts = {{"commands", 6},
                                                     {"ok", 2},
                                                     {"port_or_cable", 0},
                                                     {"no_status", 1},
                                                     {"status_fault", 1},
                                                     {"no_information", 0},
                                                     {"unexpected_information", 1},
                                                     {"boot_image", 1},
                                                     {"exit_status", 3}};
  for (const auto& [name, count] : want_counts) {
    EXPECT_EQ(summary[name].number, count) << name;
  }
  EXPECT_EQ(run.controller().packets().size(), 5u);
}

TEST(UnattendedRunTest, LineHungUpDuringTheStatusWaitIsAPortOrCableFailure) {
  RigRun run({{"--run", "5"}, {Step::hang_up()}});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 2) << run.command().out();
  EXPECT_EQ(run.command().out(), "5: cable not connected to port COM1; device vanished: " +
                                     run.line_path() + ": hung up (hung_up)\n");
  EXPECT_NE(run.command().err().find("COM1: device vanished"), std::string::npos)
      << run.command().err();
}

// The pty of a --run hangs up after the first command and its path then
// leads to a new pty: the new pty, another program's terminal, gets nothing,
// and every command after the loss is a port failure that says why. The
// program is stopped while the line is swapped, so that the new pty is there
// when it looks.
TEST(UnattendedRunTest, APtyThatHungUpIsNeverOpenedAgainWhenItsPathLeadsToANewPty) {
  SimLine line;
  ASSERT_TRUE(line.error().empty()) << line.error();
  CommandOptions options;
  options.args = {"--run", "12345", "--keep-going", "--json", "--device", line.path()};
  Command run(options);
  Session session({&run, &line});
  // The first command's status and information replies have gone out.
  ASSERT_TRUE(session.wait_for([&] { return line.controller().sent().size() >= 4; }))
      << run.err();
  run.kill(SIGSTOP);
  siginfo_t stopped{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(run.pid()), &stopped, WSTOPPED | WNOWAIT), 0);
  const std::size_t received = line.controller().received().size();
  line.replug();
  run.kill(SIGCONT);
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();

  EXPECT_EQ(line.controller().received().size(), received) << "the new pty got bytes";
  EXPECT_EQ(run.exit_status(), 2) << run.out() << run.err();
  const std::vector<std::string> results = lines_of(run.out());
  ASSERT_GE(results.size(), 5u) << run.out();
  int other_device = 0;
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(results[i]);
    EXPECT_NE(results[i].find("\"result\":\"port_or_cable\""), std::string::npos);
    // The command under way when the line went may tell the hang-up itself.
    if (results[i].find("\"reason\":\"hung_up\"") != std::string::npos) continue;
    EXPECT_NE(results[i].find("\"reason\":\"other_device\""), std::string::npos);
    EXPECT_NE(results[i].find("another device is now at " + line.path()), std::string::npos);
    ++other_device;
  }
  EXPECT_GE(other_device, 3);
  EXPECT_NE(run.err().find("COM1: another device is now at " + line.path()), std::string::npos)
      << run.err();
}

// The languages a rig's records must read the same in.
const std::vector<std::pair<std::string, std::string>> kEnglish = {{"LANG", "C.UTF-8"},
                                                                   {"LC_ALL", "C.UTF-8"}};
const std::vector<std::pair<std::string, std::string>> kRussian = {{"LANG", "ru_RU.UTF-8"},
                                                                   {"LC_ALL", "ru_RU.UTF-8"}};

TEST(UnattendedRunTest, APortFailureCarriesItsReasonCodeTheSameInEveryLanguage) {
  SimLine unused;
  std::string refusing;  // a port that was free a moment ago: nothing listens on it
  {
    Ser2net server(unused, {});
    refusing = server.url();
  }
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string device;  // empty: the simulated line
    const char* reason;
    const char* english;  // the start of the problem's text in English
  };
  const Case cases[] = {
      {"no such device", {}, "/nonexistent", "no_device", "cannot open /nonexistent: "},
      {"hung up in the status wait", {Step::hang_up()}, "", "hung_up", "device vanished: "},
      {"refused connection", {}, refusing, "refused", "connection refused by "},
  };
  for (const Case& c : cases) {
    for (const auto& language : {kEnglish, kRussian}) {
      SCOPED_TRACE(std::string(c.name) + ", " + language[0].second);
      RunSetup setup({"--run", "5", "--json"}, c.script, "", c.device);
      setup.env = language;
      RigRun run(setup);
      ASSERT_TRUE(run.finish()) << run.command().err();
      EXPECT_EQ(run.command().exit_status(), 2) << run.command().out();
      const std::vector<Json> lines = json_lines(run.command().out());
      ASSERT_EQ(lines.size(), 2u) << run.command().out();
      EXPECT_EQ(lines[0]["result"].text, "port_or_cable");
      EXPECT_EQ(lines[0]["reason"].text, c.reason) << run.command().out();
      const std::string& text = lines[0]["port_problem"].text;
      if (language == kEnglish) {
        EXPECT_EQ(text.rfind(c.english, 0), 0u) << text;
      } else {
        EXPECT_NE(text.rfind(c.english, 0), 0u) << "not in Russian: " << text;
      }
      EXPECT_FALSE(lines[1]["summary"].has("reason")) << "the run itself could start";
    }
  }
}

// A port that another program holds is a bench that is busy: a status of its
// own, and with --json a summary that says why nothing ran.
TEST(UnattendedRunTest, ABusyPortHasAnExitStatusOfItsOwnAndASummaryThatSaysSo) {
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "--json" : "text");
    SimLine line;
    // What a serial tool holding the port takes: the lock on the device.
    const UniqueFd holder(::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(holder) << std::strerror(errno);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    CommandOptions options;
    options.args = {"--run", "5", "--device", line.path()};
    if (json) options.args.push_back("--json");
    Command run(options);
    ASSERT_TRUE(Session({&run, &line}).wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 9) << run.err();
    EXPECT_NE(run.err().find("is in use by another program"), std::string::npos) << run.err();
    EXPECT_TRUE(line.controller().packets().empty());
    if (!json) {
      EXPECT_EQ(run.out(), "");
      continue;
    }
    const std::vector<Json> lines = json_lines(run.out());
    ASSERT_EQ(lines.size(), 1u) << run.out();
    const Json& summary = lines[0]["summary"];
    EXPECT_EQ(summary["commands"].number, 0);
    EXPECT_EQ(summary["reason"].text, "in_use");
    EXPECT_EQ(summary["port_problem"].text, "busy: another program is using " + line.path());
    EXPECT_EQ(summary["exit_status"].number, 9);
    EXPECT_EQ(summary["device"].text, line.path());
  }
}

// Every line says when it was written, in ISO 8601 with the UTC offset, and
// the summary where, with which version and on which unit the run ran.
TEST(UnattendedRunTest, JsonLinesCarryTheirTimeAndTheSummaryTheDeviceVersionAndUnit) {
  const std::regex kIso8601(
      R"(^(20[0-9]{2})-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$)");
  // Zones as POSIX TZ strings, which need no time zone database.
  for (const char* zone : {"UTC0", "EST5", "IST-5:30"}) {
    SCOPED_TRACE(zone);
    RunSetup setup({"--run", "5a", "--json", "--unit", "стенд 7: \"VQR\" № 0042"});
    setup.env = {{"TZ", zone}};
    RigRun run(setup);
    ASSERT_TRUE(run.finish()) << run.command().err();
    EXPECT_EQ(run.command().exit_status(), 0) << run.command().err();
    const std::vector<Json> lines = json_lines(run.command().out());
    ASSERT_EQ(lines.size(), 3u) << run.command().out();
    std::string last;
    for (const Json& line : lines) {
      const std::string& time = line["time"].text;
      EXPECT_TRUE(std::regex_match(time, kIso8601)) << time;
      EXPECT_LE(last, time) << "in the order written";
      last = time;
    }
    const std::string offset = last.substr(last.size() - 6);
    const std::map<std::string, std::string> offsets = {
        {"UTC0", "+00:00"}, {"EST5", "-05:00"}, {"IST-5:30", "+05:30"}};
    EXPECT_EQ(offset, offsets.at(zone));
    const Json& summary = lines[2]["summary"];
    EXPECT_EQ(summary["device"].text, run.line_path());
    EXPECT_EQ(summary["version"].text, VQR_VERSION);
    EXPECT_EQ(summary["unit"].text, "стенд 7: \"VQR\" № 0042");
  }
}

TEST(UnattendedRunTest, AnExpectationFileChecksTheInformationBytesItLists) {
  TempDir dir;
  const std::string file = dir.write(
      "bench7.expect", "# bench 7, unit VQR-0042\n\n  5=EF\n\ta=00   # wrong on purpose\n");
  RigRun run({{"--run", "5a", "--json", "--keep-going", "--expect-file", file}});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 6) << run.command().err();
  const std::vector<Json> lines = json_lines(run.command().out());
  ASSERT_EQ(lines.size(), 3u) << run.command().out();
  EXPECT_EQ(lines[0]["result"].text, "ok");
  EXPECT_EQ(lines[0]["expected"].text, "EF");
  EXPECT_EQ(lines[1]["result"].text, "unexpected_information");
  EXPECT_EQ(lines[1]["expected"].text, "00");
}

// A file that cannot be a table of expectations stops the run before its
// first packet, saying why, and never waits on it.
TEST(UnattendedRunTest, AnExpectationFileThatCannotBeUsedIsAnErrorBeforeAnyPacket) {
  TempDir dir;
  const std::string fifo = dir.path() + "/expect.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string bad = dir.write("bad.expect", "5=EF\n# next is wrong\n\n6=XY\n");
  const std::string twice = dir.write("twice.expect", "5=EF\n5=EE\n");
  const std::string big = dir.write("big.expect", std::string(65 * 1024, '#'));
  struct Case {
    std::string file;
    std::string error;  // the whole line on standard error
  };
  const Case cases[] = {
      {bad, bad + ":4: '6=XY': give a command key and a hex byte, e.g. 5=EF"},
      {twice, twice + ":2: key 5 has two expectations"},
      {fifo, fifo + ": not a regular file"},
      {"/dev/null", "/dev/null: not a regular file"},
      {dir.path(), dir.path() + ": not a regular file"},
      {dir.path() + "/missing", dir.path() + "/missing: No such file or directory"},
      {big, big + ": larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RigRun run({{"--run", "56", "--expect-file", c.file}});
    ASSERT_TRUE(run.finish()) << run.command().err();
    EXPECT_EQ(run.command().exit_status(), 1);
    EXPECT_EQ(run.command().err(), "test_vqr: " + c.error + "\n");
    EXPECT_EQ(run.command().out(), "");
    EXPECT_TRUE(run.controller().packets().empty());
  }
}

TEST(UnattendedRunTest, CtrlCEndsTheRunWithStatus130AndTheSummarySoFar) {
  // The second command's information reply never comes: the run waits.
  RigRun run({{"--run", "55"}, {Step::status(0x00), Step::status_only()}});
  // Both replies of the first command and the status reply of the second.
  ASSERT_TRUE(run.wait_for([&] { return run.controller().sent().size() == 6; }));
  run.command().kill(SIGINT);
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 130);
  EXPECT_EQ(lines_of(run.command().out()),
            std::vector<std::string>{"5: status FF 00; information FF EF; bits 0..7 11110111"});
  const std::string summary = summary_line(run.command().err());
  EXPECT_EQ(summary.rfind(counts(1, 1, 0, 0, 0, 0, 0, 0), 0), 0u) << run.command().err();
  EXPECT_NE(summary.find("interrupted by signal 2"), std::string::npos) << run.command().err();
}

TEST(UnattendedRunTest, BootLoadsTheImageItNamesFromAnyDirectory) {
  TempDir images;
  TempDir elsewhere;
  const std::string image = random_bytes(8192 + 200, 9);
  images.write("vqr 2.bin", image);
  const std::string path = images.path() + "/vqr 2.bin";
  RigRun run({{"--run", "0", "--boot", path}, {}, elsewhere.path()});
  ASSERT_TRUE(run.finish()) << run.command().err();
  EXPECT_EQ(run.command().exit_status(), 0) << run.command().out() << run.command().err();
  const std::vector<std::string> lines = lines_of(run.command().out());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("0: image " + path + "; sent 200 bytes in ", 0), 0u) << lines[0];
  EXPECT_TRUE(run.wait_for([&] { return run.controller().boot_stream().size() >= 200; }));
  const sim::Bytes& got = run.controller().boot_stream();
  EXPECT_TRUE(std::string(got.begin(), got.end()) == image.substr(8192));
}

// A file name on standard error keeps to its line: its control bytes are
// written as the trace writes them, so that an escape sequence in a name
// never reaches the operator's terminal.
TEST(UnattendedRunTest, AFileNameWithControlBytesIsQuotedEscaped) {
  TempDir dir;
  const std::string odd = "no\x1B]0;owned\x07\nline";
  const std::string shown = "no\\x1B]0;owned\\x07\\nline";
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const Case cases[] = {
      {{"--expect-file", dir.path() + "/" + odd},
       "test_vqr: " + dir.path() + "/" + shown + ": No such file or directory\n"},
      {{"--trace", dir.path() + "/" + odd + "/t"},
       "test_vqr: cannot create the trace " + dir.path() + "/" + shown + "/t: "},
      {{"--junit", dir.path() + "/" + odd + "/r.xml"},
       "test_vqr: cannot write the JUnit report " + dir.path() + "/" + shown + "/r.xml: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    CommandOptions options;
    options.args = {"--simulate", "--run", "5"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    Command run(options);
    Session session({&run});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.exit_status(), 1);
    EXPECT_EQ(run.err().rfind(c.told, 0), 0u) << run.err();
    EXPECT_EQ(run.err().find('\x1B'), std::string::npos) << run.err();
  }
}

// The image is read whole when the key is pressed: a new build copied over
// it, or the file cut, while its bytes go out changes nothing of what the
// unit gets, and the run tells what went out.
TEST(UnattendedRunTest, AnImageWrittenOverOrCutDuringTheTransferGoesOutAsItWas) {
  TempDir dir;
  const std::string old_image = random_bytes(8192 + 6000, 21);
  const std::string old_stream = old_image.substr(8192);
  const std::string new_build = dir.write("new.bin", random_bytes(8192 + 6000, 22));
  struct Case {
    const char* what;
    std::function<void(const std::string& image)> change;
  };
  const Case cases[] = {
      {"a new build copied over it",
       [&](const std::string& image) {
         std::filesystem::copy_file(new_build, image,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"cut short", [](const std::string& image) { std::filesystem::resize_file(image, 9000); }},
  };
  // 6000 bytes take 6.9 s at the line's rate; the bound only stops a hung test.
  constexpr auto kSafety = std::chrono::seconds(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir.write("boot.bin", old_image);
    SimLine line;
    ASSERT_EQ(line.error(), "");
    CommandOptions options;
    options.args = {"--run", "0", "--json", "--device", line.path(), "--boot", image};
    Command run(options);
    Session session({&run, &line});
    // A few hundred bytes in, with thousands still to come from the file.
    ASSERT_TRUE(session.wait_for([&] { return line.controller().boot_stream().size() >= 300; }))
        << run.err();
    c.change(image);
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); }, kSafety)) << run.err();
    EXPECT_EQ(run.exit_status(), 0) << run.out() << run.err();
    const std::vector<Json> lines = json_lines(run.out());
    ASSERT_EQ(lines.size(), 2u) << run.out();
    EXPECT_EQ(lines[0]["result"].text, "ok");
    EXPECT_EQ(lines[0]["sent"].number, 6000);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", crc32_of(old_stream));
    EXPECT_EQ(lines[0]["crc32"].text, crc);
    // The last bytes of the stream are judged once the line has gone quiet.
    ASSERT_TRUE(session.wait_for(
        [&] { return !line.up() || line.controller().boot_stream().size() >= old_stream.size(); }));
    const sim::Bytes& got = line.controller().boot_stream();
    EXPECT_TRUE(std::string(got.begin(), got.end()) == old_stream) << "the unit got another image";
  }
}

// A name is bytes: --json stays UTF-8 JSON for one that is not UTF-8, marks
// each stray byte with U+FFFD and gives the bytes themselves in image_hex; the
// text line stays one line, a control character shown as U+FFFD too.
TEST(UnattendedRunTest, JsonLinesStayUtf8ForAnImageNameThatIsNot) {
  TempDir images;
  const std::string image = random_bytes(8192 + 20, 5);
  struct Case {
    std::string name;   // of the file in `images`
    std::string shown;  // what "image" gives after the directory
    bool hex;           // whether image_hex is there
    std::string line;   // what the text line gives after the directory
  };
  const Case cases[] = {
      {"\xEE\xE2\xF0.bin", "\uFFFD\uFFFD\uFFFD.bin", true,
       "\uFFFD\uFFFD\uFFFD.bin"},  // code page 1251
      {"a\"b\\c\x01\xD0.bin", "a\"b\\c\x01\uFFFD.bin", true, "a\"b\\c\uFFFD\uFFFD.bin"},
      {"two\nlines.bin", "two\nlines.bin", false, "two\uFFFDlines.bin"},
      {"\xEF\xBF\xBD.bin", "\uFFFD.bin", false, "\uFFFD.bin"},  // a real U+FFFD: it is the name
      {"образ.bin", "образ.bin", false, "образ.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    images.write(c.name, image);
    const std::string path = images.path() + "/" + c.name;
    RigRun run({{"--run", "0", "--json", "--boot", path}});
    ASSERT_TRUE(run.finish()) << run.command().err();
    EXPECT_EQ(run.command().exit_status(), 0) << run.command().err();
    const std::vector<Json> lines = json_lines(run.command().out());
    ASSERT_EQ(lines.size(), 2u) << run.command().out();
    EXPECT_EQ(lines[0]["result"].text, "ok");
    EXPECT_EQ(lines[0]["image"].text, images.path() + "/" + c.shown);
    if (c.hex) {
      std::string bytes;
      const std::string& hex = lines[0]["image_hex"].text;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      EXPECT_EQ(bytes, path) << hex;
    } else {
      EXPECT_FALSE(lines[0].has("image_hex"));
    }
    RigRun text({{"--run", "0", "--boot", path}});
    ASSERT_TRUE(text.finish()) << text.command().err();
    const std::vector<std::string> text_lines = lines_of(text.command().out());
    ASSERT_EQ(text_lines.size(), 1u) << text.command().out();
    const std::string begins = "0: image " + images.path() + "/" + c.line + "; sent 20 bytes";
    EXPECT_EQ(text_lines[0].rfind(begins, 0), 0u) << text_lines[0];
  }
}

// A name that leads to no image the program can read: the run's line gives
// the reason in the line's words and in JSON's "reason" (the same in every
// language), the trace names it, and the report the screen would show names
// the file as it was given ("Нет файла с именем boot.bin" for boot.bin). A
// FIFO and a device are never opened: the run neither blocks on the FIFO nor
// touches the device.
TEST(UnattendedRunTest, ABootImageThatCannotBeReadIsToldWithItsReason) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir images;
  ASSERT_EQ(::chmod(images.path().c_str(), 0755), 0);
  const std::string dir = images.path();
  ASSERT_EQ(::mkdir((dir + "/images").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.bin").c_str(), 0644), 0);
  const std::string locked = images.write("locked.bin", random_bytes(8192 + 10, 6));
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  const std::string plain = images.write("plain.bin", random_bytes(8192 + 10, 7));
  ASSERT_EQ(::symlink("loop.bin", (dir + "/loop.bin").c_str()), 0);
  // Holes, not 16 MiB of disk: its size alone refuses it.
  const std::string huge = images.write("huge.bin", "");
  std::filesystem::resize_file(huge, 16 * 1024 * 1024 + 1);
  const std::string long_name = std::string(300, 'x') + "-vqr.bin";
  TempDir traces;  // written by nobody too
  ASSERT_EQ(::chmod(traces.path().c_str(), 0777), 0);

  struct Case {
    const char* name;
    std::string boot;    // --boot, or empty for boot.bin of the run's directory
    std::string image;   // the line's "image"
    std::string reason;  // in the line's words
    const char* code;    // --json's "reason"
    std::string report;
    bool as_nobody = false;
  };
  const std::vector<Case> cases = {
      {"boot.bin missing", "", dir + "/boot.bin", "No such file or directory", "no_file",
       "Нет файла с именем boot.bin"},
      {"a named file missing", dir + "/vqr 2.bin", dir + "/vqr 2.bin", "No such file or directory",
       "no_file", "Нет файла с именем vqr 2.bin"},
      {"a directory", dir + "/images/", dir + "/images/", "a directory, not a regular file",
       "not_regular_file", "Нет файла с именем images"},
      {"a FIFO", dir + "/fifo.bin", dir + "/fifo.bin", "a FIFO, not a regular file",
       "not_regular_file", "Нет файла с именем fifo.bin"},
      {"a device", "/dev/null", "/dev/null", "a character device, not a regular file",
       "not_regular_file", "Нет файла с именем null"},
      {"a file the user may not read", locked, locked, "Permission denied", "no_access",
       "Нет файла с именем locked.bin", true},
      {"a name too long", dir + "/" + long_name, dir + "/" + long_name, "File name too long",
       "name_too_long", "Нет файла с именем …xxxx-vqr.bin"},
      {"a link to itself", dir + "/loop.bin", dir + "/loop.bin",
       "Too many levels of symbolic links", "open_failed", "Нет файла с именем loop.bin"},
      {"a file taken for a directory", plain + "/boot.bin", plain + "/boot.bin", "Not a directory",
       "no_file", "Нет файла с именем boot.bin"},
      {"a file larger than an image may be", huge, huge,
       "larger than 16 MiB, the most an image may have", "too_large",
       "Ошибка чтения huge.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = traces.path() + "/trace.txt";
    ::unlink(trace.c_str());
    for (bool json : {true, false}) {
      SCOPED_TRACE(json ? "--json" : "text");
      CommandOptions options;
      options.args = {"--run", "0", "--device", "/nonexistent", "--trace", trace};
      if (json) options.args.push_back("--json");
      if (!c.boot.empty()) options.args.insert(options.args.end(), {"--boot", c.boot});
      options.cwd = dir;
      if (c.as_nobody) options.run_as = std::pair{nobody->pw_uid, nobody->pw_gid};
      Command run(options);
      Session session({&run});
      ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
      EXPECT_EQ(run.exit_status(), 7) << run.out() << run.err();
      if (json) {
        const std::vector<Json> lines = json_lines(run.out());
        ASSERT_EQ(lines.size(), 2u) << run.out();
        EXPECT_EQ(lines[0]["result"].text, "boot_image");
        EXPECT_EQ(lines[0]["image"].text, c.image);
        EXPECT_EQ(lines[0]["reason"].text, c.code);
        EXPECT_EQ(lines[0]["image_problem"].text, c.reason);
        EXPECT_EQ(lines[0]["report"].text, c.report);
        EXPECT_FALSE(lines[0].has("sent"));
      } else {
        EXPECT_EQ(lines_of(run.out()),
                  std::vector<std::string>{"0: image " + c.image + "; " + c.reason});
      }
      const std::string traced = traces.read("trace.txt");
      EXPECT_NE(traced.find("boot image " + c.image + ": " + c.reason), std::string::npos)
          << traced;
    }
  }
}

// A reader that goes away (| head -c 1): the write that finds the pipe
// closed ends the run there, with exit status 8 and the reason on standard
// error, not the next command with SIGPIPE's 141.
TEST(UnattendedRunTest, StandardOutputClosedEndsTheRunAtOnceWithStatus8) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    SimLine line;
    CommandOptions options;
    options.binary = "/bin/bash";
    options.args = {"-c",
                    "\"$0\" \"$@\" | head -c 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"",
                    TEST_VQR_BINARY,
                    "--run",
                    "55555555",
                    "--device",
                    line.path()};
    if (json) options.args.push_back("--json");
    Command run(options);
    Session session({&run, &line});
    ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
    EXPECT_EQ(run.out(), "status 8\n") << run.err();
    EXPECT_NE(run.err().find("standard output could not be written: Broken pipe"),
              std::string::npos)
        << run.err();
    EXPECT_LT(line.controller().packets().size(), 8u) << "the run went on unread";
  }
}

// The replies carry no sequence number: a reply that comes after its wait has
// ended, or one that the line delivers twice, must not pass for the answer to
// the next packet, nor push every later command one reply along. The run lets
// the line go quiet before each packet and drops what came (the trace tells
// it), so the command that such a reply lands in is the only one it spoils.
TEST(UnattendedRunTest, AStrayReplySpoilsNoLaterCommand) {
  using std::chrono::milliseconds;
  // Both replies of a command as the controller gives them, and then again.
  const auto twice = [](unsigned char key) {
    const unsigned char bi = sim::loopback_byte(key);
    return Step::raw({{milliseconds(20), {0xFF, 0x00}},
                      {milliseconds(300), {0xFF, bi}},
                      {milliseconds(5), {0xFF, 0x00, 0xFF, bi}}});
  };
  const std::string five = "5: status FF 00; information FF EF; bits 0..7 11110111";
  const std::string a = "a: status FF 00; information FF 01; bits 0..7 10000000";
  const std::string one = "1: status FF 00; information FF FE; bits 0..7 01111111";
  // A command's line after `count` stray bytes were dropped before its packet.
  const auto dropped = [](int count, const std::string& line) {
    return line.substr(0, 3) + std::to_string(count) + " stray bytes dropped before the packet; " +
           line.substr(3);
  };
  struct Case {
    const char* name;
    std::vector<Step> script;
    int status;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // The information reply 6.25 s after the status reply, after the 6 s
      // wait: that command has none, and the reply is dropped.
      {"an information reply 6.25 s late",
       {Step::raw({{milliseconds(20), {0xFF, 0x00}}, {milliseconds(6250), {0xFF, 0xEF}}})},
       5,
       {"5: status FF 00; no information byte", dropped(2, a), five, one}},
      {"every command's replies twice",
       {twice('5'), twice('a'), twice('5'), twice('1')},
       0,
       {five, dropped(4, a), dropped(4, five), dropped(4, one)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string trace = dir.path() + "/trace.txt";
    RigRun run({{"--run", "5a51", "--keep-going", "--trace", trace}, c.script});
    ASSERT_TRUE(run.finish()) << run.command().err();
    EXPECT_EQ(run.command().exit_status(), c.status) << run.command().err();
    EXPECT_EQ(lines_of(run.command().out()), c.lines);
    EXPECT_EQ(run.controller().packets().size(), 4u);
    const std::string traced = dir.read("trace.txt");
    EXPECT_NE(traced.find("FF EF   before the packet, dropped until the line was quiet"),
              std::string::npos)
        << traced;
  }
}

// Signals that whoever started the run ignores (nohup: SIGHUP; a background
// job of a script: SIGINT) stay ignored, and the run goes on to its end.
TEST(UnattendedRunTest, SignalsIgnoredAtTheStartStayIgnored) {
  SimLine line;
  CommandOptions options;
  options.binary = "/bin/sh";
  options.args = {
      "-c",       "trap '' HUP INT; exec \"$0\" \"$@\"", TEST_VQR_BINARY, "--run", "55", "--device",
      line.path()};
  Command run(options);
  Session session({&run, &line});
  ASSERT_TRUE(session.wait_for([&] { return line.controller().packets().size() == 1; }))
      << run.err();
  run.kill(SIGHUP);
  run.kill(SIGINT);
  ASSERT_TRUE(session.wait_for([&] { return run.finished(); })) << run.err();
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  EXPECT_EQ(lines_of(run.out()).size(), 2u) << run.out();
}

}  // namespace
}  // namespace vqr::e2e
