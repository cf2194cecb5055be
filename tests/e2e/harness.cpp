/*
 * Runs the real program on a pseudo-terminal (Terminal) or on pipes (Command) and plays the
 * controller at the far end of a second pty (SimLine). These parts share one thread: a Session
 * collects their descriptors with add_polls, sleeps in ppoll until an event or the nearest
 * deadline, then calls handle on each part, and repeats this until a test's condition holds or
 * time runs out. The simulated controller therefore answers only while a Session that includes it
 * is pumped. Station joins a Terminal and a SimLine and reads the program's fields off the screen.
 * Set-up failures are kept as text in error_ and are not thrown.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/line_setting.h"
#include "core/serial_port.h"
#include "core/utf8.h"
#include "platform/wait_duration.h"

namespace vqr::e2e {

// Builds the environment from a short list and copies nothing else from the tester's shell, so a
// NO_COLOR or LC_MESSAGES set there does not reach the tests.
std::vector<std::string> login_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> vars;
  // Replaces a name already present, so no variable appears twice. With LANG=ru_RU.UTF-8 in extra,
  // the result has that one LANG and not the default beside it.
  auto set = [&vars](const std::string& name, const std::string& value) {
    auto it =
        std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (it != vars.end()) {
      it->second = value;
    } else {
      vars.emplace_back(name, value);
    }
  };
  const char* path = std::getenv("PATH");
  set("PATH", path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (const char* home = std::getenv("HOME")) set("HOME", home);
  set("LANG", "C.UTF-8");
  set("LC_ALL", "C.UTF-8");
  // The test's own values come last and so win over the defaults above.
  for (const auto& [name, value] : extra) set(name, value);
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

namespace {

// Reads errno, so it has to be called before another system call can change it.
std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Keeps a descriptor from leaking into the programs started later; one that inherited a pty end
// would hold it open after the harness closed its own.
bool set_cloexec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The read loops below run until EAGAIN; on a blocking descriptor they would stop the whole test
// once the data ran out.
bool set_nonblock(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The environment the program starts with: the basics of a login, the
// terminal type and a UTF-8 locale, then the test's own additions.
std::vector<std::string> environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  // TERM goes in before the additions, so a test can replace it, for example with vt100.
  std::vector<std::pair<std::string, std::string>> with_term = {{"TERM", "xterm-256color"}};
  with_term.insert(with_term.end(), extra.begin(), extra.end());
  return login_environment(with_term);
}

// SIGKILL cannot be caught or ignored, so the wait ends; waiting also keeps a zombie from staying
// behind. A wait broken off by a signal is repeated.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- Terminal ----

Terminal::Terminal(TerminalOptions options)
    // libvterm's answers to the program's queries (cursor position, device
    // attributes) go back as if the terminal had typed them.
    : screen_(options.rows, options.cols,
              [this](std::string_view answer) { write_to_master(answer.data(), answer.size()); }) {
  // Fed before the program starts, so this text is already on the screen when the program's first
  // output arrives.
  screen_.feed(options.before);
  start(options);
}

Terminal::~Terminal() {
  // A process that has been reaped must not be signalled: its number may already belong to another
  // one.
  if (running()) kill_and_reap(pid_);
}

void Terminal::start(const TerminalOptions& options) {
  int master = -1;
  int slave = -1;
  // The size is given to openpty itself, so the program finds it right at its first look.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(screen_.rows());
  size.ws_col = static_cast<unsigned short>(screen_.cols());
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    error_ = failure("openpty");
    return;
  }
  master_.reset(master);
  slave_.reset(slave);
  // Only the master becomes non-blocking; the slave is the program's terminal and keeps its usual
  // blocking reads.
  if (!set_cloexec(master) || !set_cloexec(slave) || !set_nonblock(master)) {
    error_ = failure("fcntl");
    return;
  }
  // Taken before the program can change anything, so that a test can compare it with the settings
  // left at the end.
  tcgetattr(slave, &termios_before_);

  const auto run_as = options.run_as;
  pid_ = support::spawn(
      options.binary, options.args, environment(options.env), options.cwd,
      [slave, run_as] {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // The order matters: groups and group id go first, because after setuid the process may no
        // longer change them. A failure ends the child with 126 and does not run the program under
        // the wrong user.
        if (run_as && (::setgroups(0, nullptr) != 0 || ::setgid(run_as->second) != 0 ||
                       ::setuid(run_as->first) != 0)) {
          ::_exit(126);
        }
      },
      error_);
  if (pid_ < 0) return;
  // The pidfd becomes readable when the process ends, so its end can be awaited in the same ppoll
  // as the output.
  pidfd_ = support::open_pidfd(pid_, error_);
}

// The number and order of entries are fixed, because handle finds them by index. Once the process
// is gone its place holds -1, which poll skips.
void Terminal::add_polls(std::vector<pollfd>& fds) const {
  fds.push_back({master_.get(), POLLIN, 0});
  fds.push_back({running() ? pidfd_.get() : -1, POLLIN, 0});
}

void Terminal::handle(const pollfd* fds, TimePoint) {
  if (fds[0].revents) read_output();
  if (fds[1].revents) reap();
}

void Terminal::read_output() {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: all read; EIO cannot come while the slave is held
  }
}

void Terminal::reap() {
  const std::optional<int> status = support::reaped(pid_);
  if (!status) return;
  // What the program wrote before it went is still in the pty.
  read_output();
  // Set after the last read, so a test that waits for the exit status finds the complete output.
  exit_status_ = status;
}

// A write may take just part of the bytes, so it goes on from where the last one stopped. It gives
// up on the rest when the pty stays full past the deadline or fails with another error.
void Terminal::write_to_master(const char* bytes, std::size_t size) {
  const TimePoint deadline = SteadyClock::now() + kSafetyTimeout;
  while (size > 0 && master_) {
    const ssize_t n = ::write(master_.get(), bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && SteadyClock::now() < deadline) {
      // The program is not reading its keyboard; its output may be what
      // fills the pty, so keep reading that while waiting for room.
      pollfd p{master_.get(), POLLOUT | POLLIN, 0};
      ::poll(&p, 1, 100);
      if (p.revents & POLLIN) read_output();
      continue;
    }
    return;
  }
}

void Terminal::send(std::string_view bytes) {
  write_to_master(bytes.data(), bytes.size());
}

void Terminal::resize(int rows, int cols) {
  // The emulated screen changes first: the ioctl makes the kernel send SIGWINCH, and the program's
  // redraw must meet a screen of the new size.
  screen_.resize(rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
}

termios Terminal::termios_now() const {
  termios t{};
  // Works after the program's exit too, because the harness holds its own descriptor of the slave.
  tcgetattr(slave_.get(), &t);
  return t;
}

bool Terminal::wait_for(const std::function<bool()>& done, Duration safety) {
  // Pumps this terminal alone; a SimLine gets no turn during this wait.
  return Session({this}).wait_for(done, safety);
}

bool Terminal::wait_exit(Duration safety) {
  return wait_for([this] { return exit_status_.has_value(); }, safety);
}

// ---- SimLine ----

void on_machine(const support::FakeSystem& machine, std::string& binary,
                std::vector<std::string>& args) {
  // The program becomes an argument of the wrapper. For binary P with --list, the wrapper is
  // called with the machine's root, P and --list. The old binary must be copied into args before
  // the next line overwrites it.
  args.insert(args.begin(), {machine.root(), binary});
  binary = FAKE_MACHINE;
}

SimLine::SimLine(support::FakeSystem* machine, std::string serial)
    : machine_(machine),
      serial_(std::move(serial)),
      byte_time_(line_byte_time(line_setting_of(kLineSetting))) {
  // On a fake machine the line is that machine's ttyUSB0 node; otherwise it is a link in a
  // temporary directory of its own.
  if (machine_) {
    link_ = machine_->node("ttyUSB0");
    plug();
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vqr_line_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = failure("mkdtemp");
    return;
  }
  // Stored only once mkdtemp has succeeded, so the destructor removes no directory that was not
  // made here.
  dir_ = pattern;
  // The program is given this name, which stays the same over a replug while the pty behind it
  // changes.
  link_ = dir_ + "/ttyVQR";
  plug();
}

SimLine::~SimLine() {
  // line_ works on the descriptor of pty_'s master, so it has to go first.
  line_.reset();
  pty_ = {};
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void SimLine::plug() {
  pty_ = sim::open_pty_pair();
  if (!pty_.error.empty()) {
    error_ = pty_.error;
    return;
  }
  if (machine_) {
    machine_->add_usb_tty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", serial_},
                          pty_.slave_path);
  } else {
    // Point the link at the new slave in one step, as a device node reappears.
    const std::string temp = link_ + ".new";
    ::unlink(temp.c_str());
    // symlink refuses a name that exists, while rename replaces it; hence the detour over a second
    // name.
    if (::symlink(pty_.slave_path.c_str(), temp.c_str()) != 0 ||
        ::rename(temp.c_str(), link_.c_str()) != 0) {
      error_ = failure("symlink " + link_);
      return;
    }
  }
  // The controller takes the bytes at the line's rate, as on a real line.
  line_.emplace(pty_.master.get(), controller_, nullptr, byte_time_);
}

void SimLine::hang_up() {
  ::unlink(link_.c_str());
  // The line goes before the descriptors it uses. Closing both ends then hangs up the slave that
  // the program has open, as pulling out an adapter would. controller_ itself stays, ready for the
  // next plug().
  line_.reset();
  controller_.drop_line();
  pty_.slave.reset();
  pty_.master.reset();
}

void SimLine::replug() {
  hang_up();
  plug();
}

void SimLine::read_at(Duration byte_time) {
  // Remembered as well as applied, so that it also holds for the line made by the next plug().
  byte_time_ = byte_time;
  if (line_) line_->set_byte_time(byte_time_);
}

void SimLine::replug(const std::string& serial) {
  serial_ = serial;
  replug();
}

void SimLine::add_polls(std::vector<pollfd>& fds) const {
  // An unplugged line still adds its one entry, with -1, so handle can rely on fds[0].
  fds.push_back({line_ ? pty_.master.get() : -1, line_ ? line_->events() : short{0}, 0});
}

void SimLine::handle(const pollfd* fds, TimePoint now) {
  if (!line_) return;
  switch (line_->handle(fds[0].revents, now)) {
    case sim::SimulatorLine::State::kRunning:
      break;
    case sim::SimulatorLine::State::kHungUp:
      hang_up();
      break;
    case sim::SimulatorLine::State::kFailed:
      // The text must be fetched before hang_up destroys line_.
      error_ = line_->problem();
      hang_up();
      break;
  }
}

std::optional<TimePoint> SimLine::deadline() const {
  return line_ ? line_->deadline() : std::nullopt;
}

// ---- Command ----

Command::Command(CommandOptions options) {
  start(options);
}

Command::~Command() {
  if (running()) kill_and_reap(pid_);
}

void Command::start(const CommandOptions& options) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = failure("pipe2");
    return;
  }
  out_fd_.reset(out[0]);
  // Owned here so that this process closes its copy on return. Otherwise the harness would hold
  // the write end open itself and never see the end of the output.
  UniqueFd out_writer(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    error_ = failure("pipe2");
    return;
  }
  err_fd_.reset(err[0]);
  UniqueFd err_writer(err[1]);
  if (!set_nonblock(out[0]) || !set_nonblock(err[0])) {
    error_ = failure("fcntl");
    return;
  }
  const int out_w = out[1];
  const int err_w = err[1];
  const auto run_as = options.run_as;
  pid_ = support::spawn(
      options.binary, options.args, environment(options.env), options.cwd,
      [out_w, err_w, run_as] {
        // Standard input is at its end from the start, so the program cannot wait for, or take,
        // what is typed at the tester's terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // If descriptor 0 was closed, open returns 0 itself; closing that would take the input
        // away again.
        if (null > 2) ::close(null);
        ::dup2(out_w, 1);
        ::dup2(err_w, 2);
        if (run_as && (::setgroups(0, nullptr) != 0 || ::setgid(run_as->second) != 0 ||
                       ::setuid(run_as->first) != 0)) {
          ::_exit(126);
        }
      },
      error_);
  if (pid_ < 0) return;
  pidfd_ = support::open_pidfd(pid_, error_);
}

void Command::kill(int signal) const {
  if (running()) ::kill(pid_, signal);
}

void Command::add_polls(std::vector<pollfd>& fds) const {
  fds.push_back({out_fd_.get(), POLLIN, 0});
  fds.push_back({err_fd_.get(), POLLIN, 0});
  fds.push_back({running() ? pidfd_.get() : -1, POLLIN, 0});
}

void Command::handle(const pollfd* fds, TimePoint) {
  // Output still in a pipe when the process ends is not lost: the pipe stays among the polled
  // descriptors until its end has been read.
  if (fds[0].revents) drain(out_fd_, out_);
  if (fds[1].revents) drain(err_fd_, err_);
  if (fds[2].revents) reap();
}

void Command::drain(UniqueFd& fd, std::string& into) {
  char buf[8192];
  while (fd) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // End of output. Closing the descriptor ends this loop and keeps the hung-up pipe from
      // waking every later poll.
      fd.reset();
    } else if (errno != EINTR) {
      // EAGAIN means that the pipe is empty for now, so it stays open; other errors close it.
      if (errno != EAGAIN) fd.reset();
      return;
    }
  }
}

void Command::reap() {
  exit_status_ = support::reaped(pid_, &peak_kib_);
}

// ---- Session ----

void Session::pump_once(TimePoint until) {
  std::vector<pollfd> fds;
  // Where each part's entries begin, since parts add different numbers of them. In a Station the
  // Terminal has entries 0 and 1, and the SimLine has entry 2.
  std::vector<std::size_t> first;
  TimePoint wake = until;
  for (Pumped* part : parts_) {
    first.push_back(fds.size());
    part->add_polls(fds);
    if (const auto due = part->deadline(); due && *due < wake) wake = *due;
  }
  const timespec timeout = timespec_of(wake - SteadyClock::now());
  // An interrupted wait still goes on to the handlers; revents are then 0, so just the work that
  // has fallen due is done.
  if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) return;
  const TimePoint now = SteadyClock::now();
  // Parts without events are called too, because a SimLine may have bytes to send at a set time.
  for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i]->handle(&fds[first[i]], now);
}

bool Session::wait_for(const std::function<bool()>& done, Duration safety) {
  const TimePoint deadline = SteadyClock::now() + safety;
  // The condition is tested before the clock, so one that already holds succeeds without pumping,
  // and one met by the last round still counts.
  while (!done()) {
    if (SteadyClock::now() >= deadline) return false;
    pump_once(deadline);
  }
  return true;
}

// ---- xmllint ----

std::pair<int, std::string> xmllint(std::vector<std::string> args) {
  CommandOptions options;
  options.binary = XMLLINT_BINARY;
  options.args = std::move(args);
  Command lint(options);
  // -1 is no exit status of xmllint, so a hang cannot pass for a result.
  if (!Session({&lint}).wait_for([&] { return lint.finished(); })) return {-1, "hung"};
  return {lint.exit_status().value_or(-1), lint.out() + lint.err()};
}

bool valid_junit(const std::string& file, std::string& why) {
  const auto [status, said] = xmllint({"--noout", "--schema", JUNIT_SCHEMA, file});
  // Filled on success too, so the return value and not an empty text tells whether the file is
  // valid.
  why = said;
  return status == 0;
}

std::string xpath(const std::string& file, const std::string& expression) {
  // The exit status is dropped; if the query fails, xmllint's message becomes the value and shows
  // up in the test's comparison.
  std::string value = xmllint({"--xpath", expression, file}).second;
  if (!value.empty() && value.back() == '\n') value.pop_back();  // xmllint ends it with one
  return value;
}

// ---- TempDir ----

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vqr_e2e_XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before its path is returned.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string random_bytes(std::size_t size, unsigned seed) {
  // The fixed seed makes the bytes repeatable: a test can compare a file with a second call and
  // need not keep a copy.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(byte(generator));
  return bytes;
}

// The common CRC-32, worked bit by bit from the lowest bit. The text 123456789 gives CBF43926, and
// empty input gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char b : bytes) {
    // Without the cast a char from 80 up could be negative and would flip the upper 24 bits as
    // well.
    crc ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// ---- Ser2net ----

namespace {

// The pty behind the line's link.
std::string pty_path(const SimLine& line) {
  std::error_code failed;
  // The answer holds until the next plug(), which puts another pty behind the link. If the path is
  // not a readable link, it is used as it is.
  const std::filesystem::path device = std::filesystem::read_symlink(line.path(), failed);
  return failed ? line.path() : device.string();
}

}  // namespace

Ser2net::Ser2net(const SimLine& line, Config config)
    : sim::Ser2netServer(pty_path(line), std::move(config)) {}

// ---- Station ----

std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{Команда: '" << f.command << "', Помощь: '" << f.help << "', Статус: '" << f.status
             << "', Информ.: '" << f.information << "', биты 0..7: '" << f.bits << "'}";
}

// line_ has to exist before term_, whose arguments include the line's path, and session_ points to
// both. options is passed on as a copy, so options.pumped is still there for session_.
Station::Station(StationOptions options)
    : line_(options.machine), term_(Station::options(options, line_)), session_(parts(term_, line_, options.pumped)) {}

std::vector<Pumped*> Station::parts(Terminal& term, SimLine& line, std::vector<Pumped*> others) {
  others.insert(others.begin(), {&term, &line});
  return others;
}

TerminalOptions Station::options(StationOptions given, SimLine& line) {
  // serve puts something between the program and the line and returns the device to open; that
  // replaces a device named in the options.
  if (given.serve) given.device = given.serve(line);
  if (given.machine && given.device.empty()) given.device = kAdapterDevice;
  TerminalOptions o;
  o.args = std::move(given.args);
  // With device_as_argument the path stands alone after the other arguments, as in "2 PATH";
  // otherwise it follows --device.
  if (!given.device_as_argument) o.args.push_back("--device");
  o.args.push_back(given.device.empty() ? line.path() : given.device);
  // Comes after all arguments are in place, because it puts the wrapper's own in front of them.
  if (given.machine) on_machine(*given.machine, o.binary, o.args);
  o.cwd = std::move(given.cwd);
  o.env = std::move(given.env);
  o.run_as = given.run_as;
  return o;
}

bool Station::reach_main() {
  // Each key waits for its screen, so it cannot be typed before the program is ready to take it
  // there.
  if (!wait_for([this] { return term_.shows("Схема проверки"); })) return false;
  key(" ");
  if (!wait_for([this] { return term_.shows("Протокол обмена информацией"); })) return false;
  key(" ");
  // The screen may come in pieces: the clock's label on row 23, the last row
  // an update draws, says that all of it has been drawn.
  return wait_for([this] {
    return term_.shows("Программа тестирования контроллера VQR") && fields().bits == "XXXXXXXX" &&
           term_.cells(place::kClockRow, place::kClockColumn, 6) == "Время:";
  });
}

std::string Station::field(int row) const {
  // The blanks that pad a field go, so an empty field compares equal to "".
  std::string text = term_.cells(row, place::kFieldColumn, place::kFieldWidth);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Station::port_line() const {
  std::string text =
      term_.cells(place::kPortLineRow, place::kPortLineColumn, place::kPortLineWidth);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Fields Station::fields() const {
  Fields f{field(place::kCommandRow), field(place::kHelpRow), field(place::kStatusRow),
           field(place::kInformationRow), ""};
  // Read downwards from bit 0, so the information byte EF gives 11110111, with bit 4 as the fifth
  // character.
  for (int n = 0; n < 8; ++n) f.bits += term_.cells(place::kFirstBitRow + n, place::kBitColumn, 1);
  return f;
}

bool Station::wait_fields(const Fields& want, Duration safety) {
  // All five fields must match at the same moment, so a half-drawn update does not count.
  return wait_for([&] { return fields() == want; }, safety);
}

}  // namespace vqr::e2e
