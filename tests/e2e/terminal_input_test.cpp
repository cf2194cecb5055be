// End-to-end tests of terminal input that is no key, through a real terminal
// emulator (tmux): mouse reports and the answers a terminal gives to queries
// send no command, nor do keys typed while the terminal is too small to show
// the screens; and the mouse modes an earlier program left on are off while
// the screens are up and given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main_screen.h"
#include "tmux.h"

namespace vqr::e2e {
namespace {

const std::string kOther = "other (character 00): no command";

// The program with --simulate and a trace in a tmux window, started by a
// shell that first writes `before` to the terminal, as an earlier program
// would have.
class Window {
 public:
  explicit Window(const std::string& before = "", const std::string& lang = "C.UTF-8")
      : tmux_(options(before, lang)) {}

  Tmux& tmux() { return tmux_; }

  bool reach_main() {
    if (!tmux_.wait_for([&] { return tmux_.shows("Схема проверки"); })) return false;
    tmux_.keys({"x"});
    if (!tmux_.wait_for([&] { return tmux_.shows("Протокол обмена информацией"); })) return false;
    tmux_.keys({"x"});
    return tmux_.wait_for([&] { return tmux_.shows("Время:"); });
  }
  // Sends `digit` at the main screen and waits until its command has been
  // answered: every key sent before it has then been taken.
  bool command(char digit) {
    tmux_.keys({std::string(1, digit)});
    return tmux_.wait_for([&] {
      return field(place::kHelpRow) == std::string("Передана команда:") + digit &&
             !field(place::kInformationRow).empty();
    });
  }
  // The keys the main screen took, as the trace names them.
  std::vector<std::string> keys_taken() const {
    std::vector<std::string> keys;
    std::istringstream lines(dir_.read("t.trace"));
    const std::string mark = "   key ";
    for (std::string line; std::getline(lines, line);) {
      if (const auto at = line.find(mark); at != std::string::npos) {
        keys.push_back(line.substr(at + mark.size()));
      }
    }
    return keys;
  }
  // How many bytes the program has read, from its terminal above all (with
  // --simulate nothing else is read while the line is quiet).
  long bytes_read() const {
    std::ifstream io("/proc/" + std::to_string(tmux_.pid()) + "/io");
    std::string name;
    long count = -1;
    while (io >> name >> count) {
      if (name == "rchar:") return count;
    }
    return -1;
  }

 private:
  std::string field(int row) const {
    std::string text = tmux_.cells(row, place::kFieldColumn, place::kFieldWidth);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  TmuxOptions options(const std::string& before, const std::string& lang) {
    TmuxOptions o;
    o.command = {"/bin/sh", "-c", "printf '" + before + "'; exec \"$0\" --simulate --trace t.trace",
                 TEST_VQR_BINARY};
    o.cwd = dir_.path();
    o.env = {{"LANG", lang}, {"LC_ALL", lang}};
    return o;
  }

  TempDir dir_;
  Tmux tmux_;
};

TEST(TerminalInputTest, MouseReportsAreOffOnTheScreensAndAClickIsNoCommand) {
  // Normal tracking in the SGR form, as a crashed full-screen program leaves it.
  Window window("\\033[?1000h\\033[?1006h");
  Tmux& tmux = window.tmux();
  ASSERT_TRUE(tmux.error().empty()) << tmux.error();
  ASSERT_TRUE(window.reach_main());
  EXPECT_EQ(tmux.format("#{mouse_any_flag}"), "0") << "the terminal still reports the mouse";
  // A press and a release of the left button at column 1 of row 16, in
  // X10's form (its last byte is '0', the boot command) and in SGR's.
  tmux.bytes("\x1b[M !0\x1b[M#!0");
  tmux.bytes("\x1b[<0;1;16M\x1b[<0;1;16m");
  ASSERT_TRUE(window.command('5')) << tmux.row(18);
  EXPECT_EQ(window.keys_taken(), (std::vector<std::string>{kOther, kOther, kOther, kOther, "5"}));
}

TEST(TerminalInputTest, TheTerminalsAnswersAreNoCommands) {
  Window window;
  Tmux& tmux = window.tmux();
  ASSERT_TRUE(tmux.error().empty()) << tmux.error();
  ASSERT_TRUE(window.reach_main());
  // Answers to colour queries (OSC, ended by BEL and by ST), to a capability
  // query (DCS) and to a graphics command (APC).
  tmux.bytes("\x1b]11;rgb:0000/1111/2222\x07");
  tmux.bytes("\x1b]10;rgb:3333/4444/5555\x1b\\");
  tmux.bytes("\x1bP1+r6b6d6f7573=5c455b4d\x1b\\");
  tmux.bytes("\x1b_Gi=31;OK\x1b\\");
  ASSERT_TRUE(window.command('7')) << tmux.row(18);
  EXPECT_EQ(window.keys_taken(), (std::vector<std::string>{kOther, kOther, kOther, kOther, "7"}));
}

TEST(TerminalInputTest, KeysOnATooSmallTerminalAreNotActedOnButEscLeaves) {
  for (const std::string lang : {"C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    Window window("", lang);
    Tmux& tmux = window.tmux();
    ASSERT_TRUE(tmux.error().empty()) << tmux.error();
    ASSERT_TRUE(window.reach_main());
    // The message names the size the terminal has.
    tmux.resize(79, 25);
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("79x25"); })) << tmux.row(1);
    // A command, the boot and an invalid key, taken while the screens cannot
    // be seen.
    const long before = window.bytes_read();
    ASSERT_GE(before, 0);
    tmux.keys({"5", "0", "x"});
    ASSERT_TRUE(tmux.wait_for([&] { return window.bytes_read() >= before + 3; }));
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Время:"); })) << tmux.row(1);
    ASSERT_TRUE(window.command('6')) << tmux.row(18);
    EXPECT_EQ(window.keys_taken(), std::vector<std::string>{"6"});

    tmux.resize(80, 23);
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("80x23"); })) << tmux.row(1);
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.ended(); }));
    EXPECT_EQ(window.keys_taken(), (std::vector<std::string>{"6", "Esc"}));
  }
}

// The mouse modes are saved and turned off with the screens, and put back as
// saved on every way out, a crash's rescue too (on an xterm, whose
// description has the mouse key and which keeps saved modes).
TEST(TerminalInputTest, EveryWayOutGivesTheMouseModesBack) {
  const std::string off = "\x1b[?9;1000;1001;1002;1003s\x1b[?9;1000;1001;1002;1003l";
  const std::string back = "\x1b[?9;1000;1001;1002;1003r";
  for (const int signal : {0, SIGTERM, SIGSEGV}) {
    SCOPED_TRACE(signal);
    TerminalOptions options;
    options.args = {"--simulate"};
    // A sanitized build's runtime would take SIGSEGV itself.
    options.env = {{"ASAN_OPTIONS", "handle_segv=0"}};
    Terminal term(options);
    ASSERT_TRUE(term.error().empty()) << term.error();
    ASSERT_TRUE(term.wait_for([&] { return term.shows("Схема проверки"); })) << term.dump();
    term.send(" ");
    ASSERT_TRUE(term.wait_for([&] { return term.shows("Протокол обмена"); })) << term.dump();
    term.send(" ");
    ASSERT_TRUE(term.wait_for([&] { return term.shows("Время:"); })) << term.dump();
    EXPECT_NE(term.output().find(off), std::string::npos) << "the mouse modes were left on";
    if (signal == 0) {
      term.send(keys::kEsc);
    } else {
      ASSERT_EQ(::kill(term.pid(), signal), 0);
    }
    ASSERT_TRUE(term.wait_exit()) << term.dump();
    const std::string& output = term.output();
    ASSERT_NE(output.rfind(back), std::string::npos) << "the mouse modes are not given back";
    EXPECT_GT(output.rfind(back), output.rfind(off));
  }
}

}  // namespace
}  // namespace vqr::e2e
