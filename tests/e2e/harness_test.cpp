// The harness itself, against /bin/sh: what a terminal shows and answers, how
// a program's end is seen, and the simulated line under its device path.
#include "harness.h"

#include <gtest/gtest.h>

namespace vqr::e2e {
namespace {

// Only the program and its arguments change. The default `before` text stays, so it takes row 1
// and a script's own output starts on row 2.
TerminalOptions shell(const std::string& script) {
  TerminalOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

TEST(HarnessTest, ReadsTextColoursBellsAndCursorOfTheScreen) {
  Terminal term(
      shell("printf '\\033[?25l\\033[34;47mblue\\033[0m \\033[94;100m\\342\\224\\214x\\007\\007'; "
            "read line; printf '\\033[?25h'; exit 3"));
  ASSERT_TRUE(term.error().empty()) << term.error();
  // The bells are the last bytes of the first printf, so once both are counted everything before
  // them is on the screen. The shell then blocks in `read`, which keeps the screen still for the
  // checks below.
  ASSERT_TRUE(term.wait_for([&] { return term.bells() == 2; })) << term.dump();

  EXPECT_EQ(term.row(1).rfind("$ test_vqr", 0), 0u) << "what was there before stays";
  // Rows and columns count from 1, but substr counts bytes: 5 for "blue ", 3 for the corner, 1 for
  // the x.
  EXPECT_EQ(term.row(2).substr(0, 9), "blue \u250cx") << term.dump();
  EXPECT_EQ(term.row(2).size(), 80u + 2u) << "80 cells, one of them 3 bytes of UTF-8";
  // SGR 34 and 47 give palette entries 4 and 7; the bright 94 and 100 give 8 + 4 = 12 and 8 + 0 =
  // 8. Column 5 is the blank printed after the reset.
  EXPECT_EQ(term.fg(2, 1), 4);
  EXPECT_EQ(term.bg(2, 4), 7);
  EXPECT_EQ(term.fg(2, 5), colour::kDefault);
  EXPECT_EQ(term.fg(2, 6), 12);
  EXPECT_EQ(term.bg(2, 7), 8);
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_EQ(term.cursor(), std::make_pair(2, 8));
  EXPECT_NE(term.output().find("\033[34;47m"), std::string::npos);

  // The line discipline turns the carriage return into the newline that `read` waits for.
  term.send("ok\r");
  ASSERT_TRUE(term.wait_exit()) << term.dump();
  EXPECT_EQ(term.exit_status(), 3);
  EXPECT_TRUE(term.cursor_visible());
}

TEST(HarnessTest, SeesWhetherTheLineSettingWasGivenBack) {
  struct Case {
    const char* script;
    bool restored;
  };
  for (const Case& c :
       {Case{"stty raw -echo; stty sane; exit 0", true}, Case{"stty raw -echo; exit 0", false}}) {
    SCOPED_TRACE(c.script);
    Terminal term(shell(c.script));
    ASSERT_TRUE(term.wait_exit()) << term.dump();
    const termios before = term.termios_before();
    const termios after = term.termios_now();
    EXPECT_TRUE(before.c_lflag & ECHO);
    EXPECT_TRUE(before.c_lflag & ICANON);
    // Just these two flags are compared, since `stty sane` need not bring back every other bit.
    // The case without it must show a difference.
    EXPECT_EQ((after.c_lflag & (ECHO | ICANON)) == (before.c_lflag & (ECHO | ICANON)), c.restored);
  }
}

TEST(HarnessTest, StartsWithTheGivenSizeDirectoryAndEnvironment) {
  TempDir dir;
  TerminalOptions options = shell("stty size; pwd; echo \"$TERM $LC_ALL $EXTRA\"; exit 0");
  // Differs from the default of 25, so "24 80" proves that the option reached the pty.
  options.rows = 24;
  options.cwd = dir.path();
  options.env = {{"EXTRA", "given"}};
  Terminal term(options);
  ASSERT_TRUE(term.wait_exit()) << term.dump();
  EXPECT_EQ(term.rows(), 24);
  EXPECT_TRUE(term.shows("24 80")) << term.dump();
  EXPECT_TRUE(term.shows(dir.path())) << term.dump();
  EXPECT_TRUE(term.shows("xterm-256color C.UTF-8 given")) << term.dump();
}

TEST(HarnessTest, AnswersTheProgramsQueries) {
  // Cursor position report: the program asks, the terminal types the answer.
  Terminal term(shell("stty raw -echo; printf '\\033[6n'; head -c 6 | od -An -c; stty sane"));
  ASSERT_TRUE(term.wait_exit()) << term.dump();
  EXPECT_TRUE(term.shows("033   [   2   ;   1   R")) << term.dump();
}

TEST(HarnessTest, ReportsAProgramThatCannotStart) {
  TerminalOptions options;
  options.binary = "/nonexistent/test_vqr";
  Terminal term(options);
  EXPECT_NE(term.error().find("No such file"), std::string::npos) << term.error();
  // A failed start yields an exit status too, 127 as a shell gives for a command not found, so
  // this wait ends.
  ASSERT_TRUE(term.wait_exit());
  EXPECT_EQ(term.exit_status(), 127);
}

TEST(HarnessTest, SimLineAnswersOnItsPathAndCanBeUnpluggedAndReplugged) {
  SimLine line;
  ASSERT_TRUE(line.error().empty()) << line.error();
  // The step is used up by the first packet; the second gets the controller's usual answer.
  line.controller().script(sim::Step::hang_up());
  // One exchange per line typed: a packet out, whatever comes back in hex.
  const std::string exchange =
      "read go; printf '\\377\\001\\000\\065\\065' > \"$DEV\"; "
      "head -c 4 < \"$DEV\" | od -An -tx1; echo \"done $go\"; ";
  // Each exchange opens the path afresh, so the second reaches the new pty. Its `read` holds it
  // back until the test has replugged the line.
  TerminalOptions options = shell(exchange + exchange + "exit 0");
  options.env = {{"DEV", line.path()}};
  Terminal term(options);
  // The controller answers from this same thread, so waiting on the terminal alone would leave the
  // shell's packet unanswered.
  Session session(term, line);

  // The scripted hang-up: the program's read ends with nothing.
  term.send("one\r");
  ASSERT_TRUE(session.wait_for([&] { return term.shows("done one"); })) << term.dump();
  EXPECT_FALSE(line.up());
  EXPECT_FALSE(term.shows(" ff 00"));

  // A new pty under the same path, and the controller answers as usual.
  line.replug();
  ASSERT_TRUE(line.up());
  term.send("two\r");
  ASSERT_TRUE(session.wait_for([&] { return term.shows("done two"); })) << term.dump();
  EXPECT_TRUE(term.shows(" ff 00 ff ef")) << term.dump();
  // One controller serves both ptys, so the packet that met the hang-up counts as well.
  EXPECT_EQ(line.controller().packets().size(), 2u);
  ASSERT_TRUE(session.wait_for([&] { return term.exit_status().has_value(); }));
  EXPECT_EQ(term.exit_status(), 0);
}

}  // namespace
}  // namespace vqr::e2e
