// End-to-end tests of the keypad through a real terminal emulator (tmux): the
// program keeps the terminal's keypad in application mode while its screens
// are up, so that the keypad's 0 and Enter are told from the main keyboard's
// and are no commands, and gives the mode back on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "main_screen.h"
#include "tmux.h"

namespace vqr::e2e {
namespace {

const std::string kInvalid = "Неверная команда, вводите снова.";

// The program with --simulate in a tmux window, started in a directory whose
// boot.bin holds 100 bytes after the 8192 that are skipped, so that the boot
// command would show at once.
class KeypadWindow {
 public:
  explicit KeypadWindow(const std::string& lang = "C.UTF-8",
                        std::vector<std::string> command = {TEST_VQR_BINARY, "--simulate"},
                        std::vector<std::pair<std::string, std::string>> env = {})
      : tmux_(options(lang, std::move(command), std::move(env))) {}

  Tmux& tmux() { return tmux_; }

  // A field of the main screen, trailing blanks cut.
  std::string field(int row) const {
    std::string text = tmux_.cells(row, place::kFieldColumn, place::kFieldWidth);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool wait_field(int row, const std::string& want) {
    return tmux_.wait_for([&] { return field(row) == want; });
  }
  bool reach_main() {
    if (!tmux_.wait_for([&] { return tmux_.shows("Схема проверки"); })) return false;
    tmux_.keys({"x"});
    if (!tmux_.wait_for([&] { return tmux_.shows("Протокол обмена информацией"); })) return false;
    tmux_.keys({"x"});
    return tmux_.wait_for([&] { return tmux_.shows("Время:"); });
  }
  // Sends a key at the main screen and waits until its command has been
  // answered (the Information field filled) or reported invalid.
  bool command(const std::string& key, char expected) {
    tmux_.keys({key});
    if (expected == 0) return wait_field(place::kHelpRow, kInvalid);
    return wait_field(place::kHelpRow, std::string("Передана команда:") + expected) &&
           tmux_.wait_for([&] { return !field(place::kInformationRow).empty(); });
  }

 private:
  TmuxOptions options(const std::string& lang, std::vector<std::string> command,
                      std::vector<std::pair<std::string, std::string>> env) {
    dir_.write("boot.bin", std::string(8192, '\0') + random_bytes(100, 3));
    TmuxOptions o;
    o.command = std::move(command);
    o.cwd = dir_.path();
    // The prompt of a shell in the window.
    o.env = {{"LANG", lang}, {"LC_ALL", lang}, {"PS1", "$ "}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return o;
  }

  TempDir dir_;
  Tmux tmux_;
};

TEST(KeypadTest, KeypadZeroAndEnterAreInvalidAndTheKeypadDigitsAreCommands) {
  for (const std::string lang : {"C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    KeypadWindow window(lang);
    Tmux& tmux = window.tmux();
    ASSERT_TRUE(tmux.error().empty()) << tmux.error();
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Схема проверки"); }));
    EXPECT_TRUE(tmux.keypad_mode()) << "on from the first screen";
    tmux.keys({"x"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Протокол обмена информацией"); }));
    EXPECT_TRUE(tmux.keypad_mode());
    tmux.keys({"x"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Время:"); }));
    EXPECT_TRUE(tmux.keypad_mode()) << "still on once the main screen has been drawn";

    ASSERT_TRUE(window.command("KP0", 0)) << tmux.row(18);
    EXPECT_EQ(window.field(place::kCommandRow), "?");
    ASSERT_TRUE(window.command("KPEnter", 0)) << tmux.row(18);
    const std::string digits = "123456789";
    for (char digit : digits) {
      SCOPED_TRACE(digit);
      ASSERT_TRUE(window.command(std::string("KP") + digit, digit)) << tmux.row(18);
    }
    // The main keyboard's 0 is the boot command.
    tmux.keys({"0"});
    ASSERT_TRUE(window.wait_field(place::kHelpRow, "Передано 100 байт")) << tmux.row(18);
    // The keypad's 0 still is none after a boot transfer and after F1.
    ASSERT_TRUE(window.command("KP0", 0)) << tmux.row(18);
    tmux.keys({"F1"});
    ASSERT_TRUE(window.reach_main());
    EXPECT_TRUE(tmux.keypad_mode());
    ASSERT_TRUE(window.command("KP0", 0)) << tmux.row(18);
  }
}

// Esc, Ctrl-C and the signals that end the program all leave the keypad as
// the terminal had it.
TEST(KeypadTest, EveryWayOutGivesTheKeypadModeBack) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // or the signal to send
    int signal;
  };
  const Case cases[] = {
      {"Esc", {"Escape"}, 0},
      {"Ctrl-C", {"C-c"}, 0},
      {"SIGTERM", {}, SIGTERM},
      {"SIGHUP", {}, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeypadWindow window;
    Tmux& tmux = window.tmux();
    ASSERT_TRUE(tmux.error().empty()) << tmux.error();
    ASSERT_TRUE(window.reach_main());
    ASSERT_TRUE(tmux.keypad_mode());
    if (c.signal != 0) {
      ASSERT_EQ(::kill(tmux.pid(), c.signal), 0);
    } else {
      tmux.keys(c.keys);
    }
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.ended(); }));
    EXPECT_FALSE(tmux.keypad_mode());
  }
}

// A crash (a fatal signal, sent here with kill) still gives the terminal
// back: the keypad out of application mode and the shell's settings as they
// were; and it still ends the program as the signal does, the status 128 + N
// that a shell sees of a process a signal killed. A shell runs the program
// and tells whether the settings are the same and the status; no core file is
// written.
TEST(KeypadTest, AFatalSignalGivesTheTerminalBackAndEndsAsACrash) {
  const std::string script =
      "ulimit -c 0; before=$(stty -g); \"$0\" --simulate; status=$?; "
      "[ \"$(stty -g)\" = \"$before\" ] && echo settings-kept; echo status-$status";
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    SCOPED_TRACE(strsignal(signal));
    // A sanitized build's runtime would report the signal and exit with 1
    // where the default action ends the process.
    KeypadWindow window("C.UTF-8", {"/bin/sh", "-c", script, TEST_VQR_BINARY},
                        {{"ASAN_OPTIONS",
                          "handle_segv=0:handle_sigbus=0:handle_abort=0:"
                          "handle_sigfpe=0:handle_sigill=0"}});
    Tmux& tmux = window.tmux();
    ASSERT_TRUE(tmux.error().empty()) << tmux.error();
    ASSERT_TRUE(window.reach_main());
    ASSERT_TRUE(tmux.keypad_mode());
    // The window's process is the shell; the program is its only child.
    const pid_t shell = tmux.pid();
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                           "/children");
    pid_t program = 0;
    ASSERT_TRUE(children >> program);
    ASSERT_EQ(::kill(program, signal), 0);
    const std::string status = "status-" + std::to_string(128 + signal);
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows(status); })) << tmux.row(1);
    EXPECT_TRUE(tmux.shows("settings-kept"));
    EXPECT_FALSE(tmux.keypad_mode());
  }
}

// Ctrl-Z under a shell with job control: the shell gets its terminal back with
// the keypad as it was, and after fg the screens come back with the keypad's
// mode on again.
TEST(KeypadTest, AStopGivesTheTerminalBackAndTakesItAgainAfter) {
  KeypadWindow window("C.UTF-8", {"/bin/bash", "--norc", "--noprofile", "-i"});
  Tmux& tmux = window.tmux();
  ASSERT_TRUE(tmux.error().empty()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("$"); }));
  tmux.keys({std::string(TEST_VQR_BINARY) + " --simulate", "Enter"});
  ASSERT_TRUE(window.reach_main());
  ASSERT_TRUE(tmux.keypad_mode());

  tmux.keys({"C-z"});
  ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Stopped"); }));
  EXPECT_FALSE(tmux.keypad_mode());
  EXPECT_TRUE(tmux.cursor_shown());

  tmux.keys({"fg", "Enter"});
  ASSERT_TRUE(tmux.wait_for([&] { return tmux.shows("Время:") && !tmux.shows("Stopped"); }));
  EXPECT_TRUE(tmux.keypad_mode());
  EXPECT_FALSE(tmux.cursor_shown());
  ASSERT_TRUE(window.command("KP0", 0)) << tmux.row(18);
  ASSERT_TRUE(window.command("KP7", '7')) << tmux.row(18);

  tmux.keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for([&] { return !tmux.shows("Время:"); }));
  EXPECT_FALSE(tmux.keypad_mode());
  EXPECT_TRUE(tmux.cursor_shown());
}

// Where no shell controls the job (the window runs the program itself), the
// kernel does not stop it: the program goes on at once, its keypad mode on.
TEST(KeypadTest, AStopThatDoesNotStopLeavesTheKeypadModeOn) {
  KeypadWindow window;
  Tmux& tmux = window.tmux();
  ASSERT_TRUE(tmux.error().empty()) << tmux.error();
  ASSERT_TRUE(window.reach_main());
  tmux.keys({"C-z"});
  ASSERT_TRUE(window.command("KP0", 0)) << tmux.row(18);
  EXPECT_TRUE(tmux.keypad_mode());
  ASSERT_TRUE(window.command("KP3", '3')) << tmux.row(18);
}

}  // namespace
}  // namespace vqr::e2e
