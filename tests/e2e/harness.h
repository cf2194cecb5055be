// The end-to-end harness: the real test_vqr binary on a pseudo-terminal, its
// screen read through libvterm as an xterm would show it, and the simulated
// controller on a second pty pair as its serial line.
//
// Everything runs on the test's one thread: a Session polls the terminal's
// master, the program's pidfd and the controller's master together and
// handles whatever is ready, so a test waits for what it expects to see with
// a generous safety timeout that only stops a hung test. Nothing sleeps for a
// fixed time and nothing asserts on how long a wait took.
//
// Facts this rests on:
// - The harness keeps a descriptor of the terminal's slave open, so the pty
//   outlives the program: its output can be read to the end and its line
//   setting read after the program has gone.
// - The controller's device path is a symlink in a temporary directory, so a
//   test can give the program a new pty under the same path, as when a USB
//   adapter is plugged back in. A hang-up removes the link, as the device node
//   of an unplugged adapter goes: the pty's number is free again and may be
//   given to another test's pty at once, which the link must not lead to.
// - A program run without a terminal (--run) gets standard input from
//   /dev/null and standard output and error on pipes of their own; it has
//   ended when its pidfd is readable, and its output is whole once both pipes
//   have reached their end.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_pacer.h"
#include "core/serial_port.h"
#include "fake_system.h"
#include "hostile_server.h"
#include "main_screen.h"
#include "sim/controller.h"
#include "sim/pty_runner.h"
#include "sim/ser2net_server.h"
#include "spawn.h"
#include "vterm_screen.h"

namespace vqr::e2e {

// The environment of a program a test starts: PATH and HOME as the test has
// them and a UTF-8 locale, then `extra`, which adds to or replaces any of
// them; nothing of the test's own terminal.
std::vector<std::string> login_environment(
    const std::vector<std::pair<std::string, std::string>>& extra);

using Duration = std::chrono::steady_clock::duration;

// Stops a wait that would otherwise hang the test run.
inline constexpr Duration kSafetyTimeout = std::chrono::seconds(15);

// The xterm-256color index of each DOS colour the program uses: the entry of
// the colour cube or the grey ramp nearest to the VGA palette's value, and
// the terminal's own black.
namespace colour {
inline constexpr int kBlack = 0;
inline constexpr int kRed = 124;        // #AF0000 for #AA0000
inline constexpr int kBlue = 19;        // #0000AF for #0000AA
inline constexpr int kLightGrey = 248;  // #A8A8A8 for #AAAAAA
inline constexpr int kLightRed = 203;   // #FF5F5F for #FF5555
inline constexpr int kLightGreen = 83;  // #5FFF5F for #55FF55
inline constexpr int kLightCyan = 87;   // #5FFFFF for #55FFFF
// A cell in the terminal's default colour.
inline constexpr int kDefault = support::kDefaultColour;
}  // namespace colour

// What the operator's keys send on an xterm.
namespace keys {
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF2 = "\x1bOQ";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kUpApplication = "\x1bOA";
inline constexpr std::string_view kKeypad0 = "\x1bOp";
inline constexpr std::string_view kKeypad5 = "\x1bOu";
inline constexpr std::string_view kCtrlC = "\x03";
}  // namespace keys

// One participant in a Session's poll loop.
class Pumped {
 public:
  virtual ~Pumped() = default;
  // Appends the descriptors to wait on.
  virtual void add_polls(std::vector<pollfd>& fds) const = 0;
  // Handles the descriptors it added (in the same order), ready or not.
  virtual void handle(const pollfd* fds, TimePoint now) = 0;
  // When handle() must run even without an event.
  virtual std::optional<TimePoint> deadline() const { return std::nullopt; }
};

struct TerminalOptions {
  std::vector<std::string> args;                         // after the program name
  std::string cwd;                                       // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added to, or replacing, the base
  int rows = 25;
  int cols = 80;
  std::string binary = TEST_VQR_BINARY;
  // What the terminal showed before the program started, like a shell prompt.
  std::string before = "$ test_vqr\r\n";
  // The user and group to run the program as (the tests run as root); none:
  // the test's own.
  std::optional<std::pair<uid_t, gid_t>> run_as;
};

// The program on a terminal of its own.
class Terminal : public Pumped {
 public:
  explicit Terminal(TerminalOptions options = {});
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Why the program could not be started; empty when it runs or ran.
  const std::string& error() const { return error_; }

  // What the terminal shows (see support::VtermScreen); colours are xterm
  // palette indexes, colour::kDefault for the terminal's default.
  std::string row(int row) const { return screen_.row(row); }
  std::string cells(int row, int col, int width) const { return screen_.cells(row, col, width); }
  std::string dump() const { return screen_.dump(); }
  bool shows(std::string_view text) const { return screen_.shows(text); }
  int fg(int row, int col) const { return screen_.fg(row, col); }
  int bg(int row, int col) const { return screen_.bg(row, col); }
  bool bold(int row, int col) const { return screen_.bold(row, col); }
  bool reverse(int row, int col) const { return screen_.reverse(row, col); }
  bool cursor_visible() const { return screen_.cursor_visible(); }
  std::pair<int, int> cursor() const { return screen_.cursor(); }
  int bells() const { return screen_.bells(); }
  // Every byte the program wrote to the terminal.
  const std::string& output() const { return output_; }
  int rows() const { return screen_.rows(); }
  int cols() const { return screen_.cols(); }

  // Types bytes at the keyboard.
  void send(std::string_view bytes);
  // Resizes the window: the program gets SIGWINCH.
  void resize(int rows, int cols);

  bool running() const { return pid_ > 0 && !exit_status_; }
  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal that ended the program.
  std::optional<int> exit_status() const { return exit_status_; }
  // The line setting of the terminal before the program started, and now.
  const termios& termios_before() const { return termios_before_; }
  termios termios_now() const;

  // Pumps this terminal alone.
  bool wait_for(const std::function<bool()>& done, Duration safety = kSafetyTimeout);
  bool wait_exit(Duration safety = kSafetyTimeout);

  void add_polls(std::vector<pollfd>& fds) const override;
  void handle(const pollfd* fds, TimePoint now) override;

 private:
  void start(const TerminalOptions& options);
  void read_output();
  void reap();
  void write_to_master(const char* bytes, std::size_t size);

  support::VtermScreen screen_;
  UniqueFd master_;
  UniqueFd slave_;
  UniqueFd pidfd_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  termios termios_before_{};
  std::string output_;
  std::string error_;
};

// The device a program on a made-up machine opens for a SimLine behind a USB
// adapter, and the serial number the adapter has unless told another.
inline constexpr const char* kAdapterDevice = "/dev/ttyUSB0";
inline constexpr const char* kAdapterSerial = "A50285BI";

// Makes `binary` with `args` run on `machine` (tests/e2e/fake_machine), where
// /dev and /sys are the machine's.
void on_machine(const support::FakeSystem& machine, std::string& binary,
                std::vector<std::string>& args);

// The simulated controller as the program's serial device.
class SimLine : public Pumped {
 public:
  // With a `machine`, the line is behind a USB adapter of that made-up
  // machine: its path is the machine's node ttyUSB0, a link to the pty, and
  // sysfs there tells the adapter's vendor, product and `serial`; a program
  // run on the machine opens it as kAdapterDevice. Without one, the path is a
  // link in a folder of its own.
  explicit SimLine(support::FakeSystem* machine = nullptr, std::string serial = kAdapterSerial);
  ~SimLine() override;
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  // Why the line could not be made; empty when it is up or was hung up.
  const std::string& error() const { return error_; }
  // The device path to give the program with --device.
  const std::string& path() const { return link_; }
  sim::Controller& controller() { return controller_; }
  const sim::Controller& controller() const { return controller_; }
  bool up() const { return static_cast<bool>(pty_.master); }

  // Pulls the plug: the master closes and the program's port vanishes.
  void hang_up();
  // Plugs a new pty in under the same path; behind an adapter, the same
  // adapter is plugged back, or another one with `serial`.
  void replug();
  void replug(const std::string& serial);
  // From now on the controller takes one byte per `byte_time` (zero: at
  // once), a reader slower or faster than the line.
  void read_at(Duration byte_time);

  void add_polls(std::vector<pollfd>& fds) const override;
  void handle(const pollfd* fds, TimePoint now) override;
  std::optional<TimePoint> deadline() const override;

 private:
  void plug();

  support::FakeSystem* machine_;
  std::string serial_;
  Duration byte_time_;
  std::string dir_;
  std::string link_;
  sim::Controller controller_;
  sim::PtyPair pty_;
  std::optional<sim::SimulatorLine> line_;
  std::string error_;
};

struct CommandOptions {
  std::vector<std::string> args;                         // after the program name
  std::string cwd;                                       // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added to, or replacing, the base
  std::string binary = TEST_VQR_BINARY;
  std::optional<std::pair<uid_t, gid_t>> run_as;  // as for a Terminal
};

// The program with no terminal: standard input from /dev/null, standard output
// and standard error each collected from a pipe of its own.
class Command : public Pumped {
 public:
  explicit Command(CommandOptions options);
  ~Command() override;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Why the program could not be started; empty when it runs or ran.
  const std::string& error() const { return error_; }
  // What it wrote so far to standard output and to standard error.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  bool running() const { return pid_ > 0 && !exit_status_; }
  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal that ended the program.
  std::optional<int> exit_status() const { return exit_status_; }
  // Whether it has ended and both pipes are read to their end.
  bool finished() const { return exit_status_ && !out_fd_ && !err_fd_; }
  // The peak resident set size it reached, in KiB, once it has ended.
  long peak_resident_kib() const { return peak_kib_; }
  // Sends the program a signal, as Ctrl-C at its shell would.
  void kill(int signal) const;

  void add_polls(std::vector<pollfd>& fds) const override;
  void handle(const pollfd* fds, TimePoint now) override;

 private:
  void start(const CommandOptions& options);
  // Reads what is there; closes the pipe at its end.
  static void drain(UniqueFd& fd, std::string& into);
  void reap();

  UniqueFd out_fd_;
  UniqueFd err_fd_;
  UniqueFd pidfd_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  long peak_kib_ = 0;
  std::string out_;
  std::string err_;
  std::string error_;
};

// A hostile port server (support::HostileServer) in a Session.
class HostilePeer : public Pumped, public support::HostileServer {
 public:
  using support::HostileServer::HostileServer;
  explicit HostilePeer(support::HostileServer server) : support::HostileServer(std::move(server)) {}
  void add_polls(std::vector<pollfd>& fds) const override {
    support::HostileServer::add_polls(fds);
  }
  void handle(const pollfd* fds, TimePoint) override { support::HostileServer::handle(fds); }
};

// The terminal and the line pumped together.
class Session {
 public:
  explicit Session(std::vector<Pumped*> parts) : parts_(std::move(parts)) {}
  Session(Terminal& terminal, SimLine& line) : parts_{&terminal, &line} {}

  // Pumps until `done` holds; false if the safety timeout came first.
  bool wait_for(const std::function<bool()>& done, Duration safety = kSafetyTimeout);
  // Handles whatever is ready or due by `until`, blocking until then at most.
  void pump_once(TimePoint until);

 private:
  std::vector<Pumped*> parts_;
};

// xmllint with `args`, to its end: its exit status and standard output.
std::pair<int, std::string> xmllint(std::vector<std::string> args);
// Whether `file` is well-formed XML that the JUnit schema accepts; the
// parser's complaint in `why` otherwise.
bool valid_junit(const std::string& file, std::string& why);
// The value of an XPath expression over `file` (a string or a number).
std::string xpath(const std::string& file, const std::string& expression);

// A directory that is removed with everything in it when the owner goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in it and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // The bytes of a file in it; empty when there is none.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

// `size` bytes of the fixed pseudo-random sequence that `seed` picks: a boot
// image with any byte values, 0xFF and frame-like runs among them.
std::string random_bytes(std::size_t size, unsigned seed);
// The CRC-32 of IEEE 802.3 (as zlib and the trace compute it), bit by bit.
std::uint32_t crc32_of(std::string_view bytes);

// What the fields of the main screen and its bit column show, each field's
// trailing blanks cut.
struct Fields {
  std::string command;
  std::string help;
  std::string status;
  std::string information;
  std::string bits;  // bit 0 first
  bool operator==(const Fields&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Fields& fields);

struct StationOptions {
  std::vector<std::string> args;    // after the program name; --device follows them
  std::string cwd;                  // empty: the test's own
  std::string device;               // empty: the simulated line's path
  bool device_as_argument = false;  // the device alone after args, with no --device
  std::vector<std::pair<std::string, std::string>> env;  // as for a Terminal
  std::optional<std::pair<uid_t, gid_t>> run_as;         // as for a Terminal
  // Run with the simulated line before the program starts; gives the device
  // to use instead of the line's path (a port server in front of it).
  std::function<std::string(SimLine&)> serve;
  // Pumped with the terminal and the line (a port server of the test's own).
  std::vector<Pumped*> pumped;
  // The program runs on this made-up machine and the line is behind its USB
  // adapter (kAdapterDevice), unless `device` names another.
  support::FakeSystem* machine = nullptr;
};

// ser2net on 127.0.0.1 serving a simulated line's pty (the pty's own path).
class Ser2net : public sim::Ser2netServer {
 public:
  Ser2net(const SimLine& line, Config config);
  // Starts it and waits until it listens.
  bool start() { return sim::Ser2netServer::start(kSafetyTimeout); }
};

// The operator's place: the program on a terminal of its own, the simulated
// controller as its serial device, both pumped together.
class Station {
 public:
  explicit Station(StationOptions options = {});

  Terminal& term() { return term_; }
  const Terminal& term() const { return term_; }
  SimLine& line() { return line_; }
  sim::Controller& controller() { return line_.controller(); }

  // Types bytes at the keyboard.
  void key(std::string_view bytes) { term_.send(bytes); }
  bool wait_for(const std::function<bool()>& done, Duration safety = kSafetyTimeout) {
    return session_.wait_for(done, safety);
  }
  bool wait_exit() {
    return wait_for([this] { return term_.exit_status().has_value(); });
  }
  // Passes both help screens and waits for the main screen with its bit
  // column reset.
  bool reach_main();

  // One field's text, trailing blanks cut.
  std::string field(int row) const;
  // The port line under the received-byte table, trailing blanks cut.
  std::string port_line() const;
  Fields fields() const;
  // Waits until the fields show `want`.
  bool wait_fields(const Fields& want, Duration safety = kSafetyTimeout);

 private:
  static TerminalOptions options(StationOptions given, SimLine& line);
  static std::vector<Pumped*> parts(Terminal& term, SimLine& line, std::vector<Pumped*> others);

  SimLine line_;
  Terminal term_;
  Session session_;
};

}  // namespace vqr::e2e
