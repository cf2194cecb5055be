// End-to-end tests of --simulate --serve PATH: the simulated controller behind
// a link for other programs. A second test_vqr reaches it through the link
// as it would a USB adapter, again and again, until a signal ends the serve
// and the link goes; a PATH that exists is refused and left as it was, but a
// link an earlier serve left whose pty has gone; with --replay it answers as
// the traced controller did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using namespace std::chrono_literals;
using sim::Step;

// The serve's line once its link is there.
const std::string kServing = "test_vqr: serving the simulated controller at ";

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> link_target(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n < 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

// A serve of `path` with `extra` options, started and waited for until its
// link is there.
struct Serve {
  explicit Serve(const std::string& path, std::vector<std::string> extra = {})
      : command([&] {
          CommandOptions options;
          options.args = {"--simulate", "--serve", path};
          options.args.insert(options.args.end(), extra.begin(), extra.end());
          return options;
        }()) {}
  bool serving() {
    return Session({&command}).wait_for(
        [&] { return command.err().find(kServing) != std::string::npos || command.finished(); }) &&
           !command.finished();
  }
  Command command;
};

// The program's --run against `device`, to its end.
struct ClientRun {
  ClientRun(const std::string& device, const std::string& keys) : command([&] {
    CommandOptions options;
    options.args = {"--run", keys, "--keep-going", "--json", "--device", device};
    return options;
  }()) {
    EXPECT_TRUE(Session({&command}).wait_for([&] { return command.finished(); }, 60s))
        << command.err();
  }
  Command command;
};

TEST(ServeTest, AServedUnitAnswersThroughItsLinkUntilASignalAndItsLinkGoes) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const std::string path = dir.path() + "/unit01";
    Serve serve(path);
    ASSERT_TRUE(serve.serving()) << serve.command.err();
    const std::optional<std::string> pty = link_target(path);
    ASSERT_TRUE(pty);
    EXPECT_EQ(pty->rfind("/dev/pts/", 0), 0u) << *pty;
    EXPECT_NE(serve.command.err().find(path + " (" + *pty + ")"), std::string::npos)
        << serve.command.err();
    // Two programs one after the other: the line stays up between them.
    for (const char* keys : {"51", "5"}) {
      ClientRun run(path, keys);
      EXPECT_EQ(run.command.exit_status(), 0) << run.command.out() << run.command.err();
      EXPECT_NE(run.command.out().find("\"key\":\"5\",\"result\":\"ok\",\"status\":\"FF 00\","
                                       "\"status_ms\""),
                std::string::npos)
          << run.command.out();
      EXPECT_NE(run.command.out().find("\"information\":\"FF EF\""), std::string::npos);
    }
    serve.command.kill(signal);
    ASSERT_TRUE(Session({&serve.command}).wait_for([&] { return serve.command.finished(); }));
    EXPECT_EQ(serve.command.exit_status(), 128 + signal) << serve.command.err();
    EXPECT_FALSE(exists(path));
  }
}

TEST(ServeTest, APathThatExistsIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const sim::PtyPair live = sim::open_pty_pair();
  ASSERT_TRUE(live.error.empty()) << live.error;
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> target;  // a link to it; none: a file or a folder
  };
  const Case cases[] = {
      {"a file", dir.write("file", "keep"), std::nullopt},
      {"a folder", dir.path(), std::nullopt},
      {"a link to a file", dir.path() + "/to-file", dir.path() + "/file"},
      {"a link to a pty that is there", dir.path() + "/to-live-pty", live.slave_path},
      {"a dangling link out of /dev/pts", dir.path() + "/to-nothing", dir.path() + "/none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.target) {
      ASSERT_EQ(::symlink(c.target->c_str(), c.path.c_str()), 0) << strerror(errno);
    }
    Serve serve(c.path);
    ASSERT_TRUE(Session({&serve.command}).wait_for([&] { return serve.command.finished(); }));
    EXPECT_EQ(serve.command.exit_status(), 1);
    EXPECT_EQ(serve.command.err(),
              "test_vqr: --serve " + c.path +
                  ": the path exists; name one that does not (a link an earlier --serve left is "
                  "replaced once its pty has gone)\nRun 'test_vqr --help' to see the options.\n");
    EXPECT_EQ(link_target(c.path), c.target);
  }
  EXPECT_EQ(dir.read("file"), "keep");
}

// A serve that was killed leaves its link; its pty has gone with it, so the
// next serve takes the path over.
TEST(ServeTest, TheLinkOfAKilledServeIsTakenOverOnceItsPtyHasGone) {
  TempDir dir;
  const std::string path = dir.path() + "/unit01";
  // Another program on the machine may open a pty and get the dead one's
  // number before the new serve looks: the link then leads to a live pty
  // that is not the serve's, and the serve rightly refuses it. The case is
  // tried again until the dead pty's number stays free for the new serve.
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ::unlink(path.c_str());
    std::string old_pty;
    {
      Serve killed(path);
      ASSERT_TRUE(killed.serving()) << killed.command.err();
      old_pty = link_target(path).value_or("");
      killed.command.kill(SIGKILL);
      ASSERT_TRUE(Session({&killed.command}).wait_for([&] { return killed.command.finished(); }));
    }
    ASSERT_EQ(link_target(path), old_pty) << "SIGKILL leaves the link";
    struct stat info {};
    const auto taken = [&] { return ::stat(old_pty.c_str(), &info) == 0; };
    if (taken() && attempt < 10) continue;
    ASSERT_FALSE(taken()) << old_pty << " is still there";
    Serve serve(path);
    if (!serve.serving() && taken() && attempt < 10) continue;
    ASSERT_TRUE(serve.serving()) << serve.command.err();
    ClientRun run(path, "5");
    EXPECT_EQ(run.command.exit_status(), 0) << run.command.err();
    serve.command.kill(SIGTERM);
    ASSERT_TRUE(Session({&serve.command}).wait_for([&] { return serve.command.finished(); }));
    EXPECT_FALSE(exists(path));
    return;
  }
}

// A controller recorded in a trace, whose status reply tells a fault the
// built-in one never has, answers so again behind the link.
TEST(ServeTest, WithReplayItAnswersAsTheTracedController) {
  TempDir dir;
  const std::string trace = dir.path() + "/field.trace";
  {
    SimLine line;
    line.controller().script(Step::status(0x40));
    CommandOptions options;
    options.args = {"--run", "5", "--trace", trace, "--device", line.path()};
    Command recorded(options);
    ASSERT_TRUE(Session({&recorded, &line}).wait_for([&] { return recorded.finished(); }, 60s));
    ASSERT_EQ(recorded.exit_status(), 4) << recorded.err();
  }
  const std::string path = dir.path() + "/unit01";
  Serve serve(path, {"--replay", trace});
  ASSERT_TRUE(serve.serving()) << serve.command.err();
  ClientRun run(path, "5");
  EXPECT_EQ(run.command.exit_status(), 4) << run.command.out() << run.command.err();
  EXPECT_NE(run.command.out().find("\"status\":\"FF 40\""), std::string::npos)
      << run.command.out();
  serve.command.kill(SIGTERM);
  ASSERT_TRUE(Session({&serve.command}).wait_for([&] { return serve.command.finished(); }));
  EXPECT_EQ(serve.command.exit_status(), 128 + SIGTERM);
}

}  // namespace
}  // namespace vqr::e2e
