// test_vqr: the operator's console for testing the VQR remote controller over
// a serial line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/command_loop.h"
#include "app/port_list.h"
#include "app/unattended_run.h"
#include "core/escaped.h"
#include "core/line_setting.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "platform/curses_display.h"
#include "platform/image_file.h"
#include "platform/input_file.h"
#include "platform/line_port.h"
#include "platform/locale.h"
#include "platform/no_keyboard.h"
#include "platform/output_file.h"
#include "platform/poll_waiter.h"
#include "platform/signals.h"
#include "platform/stdin_wait.h"
#include "platform/system_clock.h"
#include "platform/terminal_keyboard.h"
#include "sim/boot_record.h"
#include "sim/served_line.h"
#include "sim/simulator_process.h"
#include "trace/trace.h"
#include "trace/trace_reader.h"
#include "trace/tracing_port.h"
#include "version.h"

namespace vqr {
namespace {

// Output is unbuffered so that the lines are on the terminal before the wait for a key begins. The
// exit status is 1 after a key, or 128 plus the signal number: signal 15 gives 143.
int usage_report() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (const char* line : kUsageLines) std::printf("%s", line);
  wait_for_key_without_taking_it();
  return termination_signal() != 0 ? 128 + termination_signal() : 1;
}

// ncom counts from zero, so 0 is shown as COM1.
std::string port_name(int ncom) {
  return "COM" + std::to_string(ncom + 1);
}

// Why the port could not be used, told once the screen is given back.
void report_port_problems(const Options& options, const LinePort& port) {
  const std::vector<PortProblem>& seen = port.problems_seen();
  const std::string name = port_name(options.ncom);
  for (const PortProblem& problem : seen) {
    std::fprintf(stderr, "test_vqr: %s: %s\n", name.c_str(),
                 port_problem_text(problem, Wording::kOperator).c_str());
  }
  // A loss told above may have passed: the port's last state ends the list,
  // so that a port that came back and worked is not left reported as lost.
  // A line setting the server did not take stays as told.
  if (!seen.empty() && seen.back().kind != PortFault::kSettingRefused && port.fd() >= 0 &&
      port.problem().kind == PortFault::kNone) {
    std::fprintf(stderr, "test_vqr: %s: %s\n", name.c_str(),
                 formatted(_("%s works again"), escaped(port.device()).c_str()).c_str());
  }
}

// The commands of --run, with no screen and no keyboard.
int run_keys(const Options& options, LinePort& line, SystemClock& clock, Trace* trace) {
  NoKeyboard keyboard;
  PollWaiter waiter(clock, nullptr, line);
  ImageFiles images;
  Services services{line, keyboard, clock, waiter, images};
  State state;
  state.ncom = options.ncom;
  state.boot_image = options.boot_image;
  const int status = run_unattended(services, state, options, stdout, stderr, VQR_VERSION, trace);
  report_port_problems(options, line);
  return status;
}

// The screens, the keys and the line, from the first help screen to Esc.
int run_console(const Options& options, LinePort& line, SystemClock& clock, Trace* trace) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "test_vqr: %s\n", _("standard input and output must be a terminal"));
    return 1;
  }
  int status = 0;
  std::vector<std::string> image_problems;
  {
    // Before the terminal is set up: a stop gives the screens' terminal back
    // first and takes it again after.
    catch_stop_signal();
    CursesDisplay display(options.palette);
    if (!display.ok()) {
      const char* term = std::getenv("TERM");
      std::fprintf(stderr, "test_vqr: %s\n",
                   formatted(_("cannot use this terminal (TERM=%s): %s"), term ? term : "",
                             display.problem().c_str())
                       .c_str());
      return 1;
    }
    TextScreen screen;
    TerminalInput keys(STDIN_FILENO, clock);
    PollWaiter waiter(clock, &keys, line);
    TerminalKeyboard keyboard(keys, clock, waiter);
    // Keys typed while the terminal is too small for the screens are not
    // acted on.
    keys.set_blind(!display.screens_fit());
    waiter.before_block = [&] { display.show(screen); };
    waiter.on_resize = [&] {
      display.resize();
      keys.set_blind(!display.screens_fit());
    };
    waiter.on_stop = [&] {
      display.suspend();
      stop_process();
      display.resume();
      keys.set_blind(!display.screens_fit());
    };
    ImageFiles images;
    Services services{line, keyboard, clock, waiter, images};
    State state;
    state.ncom = options.ncom;
    state.boot_image = options.boot_image;
    state.simulated = options.simulate;
    state.replay = options.replay;
    try {
      run_command_loop(services, state, screen, trace, image_problems);
      display.show(screen);
      display.end_and_clear();
    } catch (const Terminated& terminated) {
      status = 128 + terminated.signal;
      if (trace) trace->note("ended by signal " + std::to_string(terminated.signal));
    }
  }
  for (const std::string& problem : image_problems) {
    std::fprintf(stderr, "test_vqr: %s\n", problem.c_str());
  }
  report_port_problems(options, line);
  return status;
}

// A mistake in the command line: what it is, and where the help is.
int usage_error(const std::string& problem) {
  std::fprintf(stderr, "test_vqr: %s\n%s\n", problem.c_str(),
               _("Run 'test_vqr --help' to see the options."));
  return 1;
}

// --simulate --serve: the simulated controller behind a link, for other
// programs, until a terminating signal.
int serve(const Options& options, std::optional<sim::ReplayScript> replay) {
  std::optional<sim::BootRecord> record;
  if (!options.sim_record.empty()) {
    std::string why;
    record = sim::BootRecord::open(options.sim_record, why);
    if (!record) {
      std::fprintf(stderr, "test_vqr: %s\n",
                   formatted(_("--sim-record %s: %s"), escaped(options.sim_record).c_str(), why.c_str())
                       .c_str());
      return 1;
    }
  }
  // Nothing of the run is kept beyond what the protocol needs: it may serve
  // for weeks.
  sim::Controller controller(sim::History::kNone);
  if (replay) controller.replay(std::move(*replay));
  const sim::Served served = sim::serve_on_link(
      options.serve, controller, record ? &*record : nullptr,
      line_byte_time(line_setting_of(kLineSetting)), [&](const std::string& pty) {
        std::fprintf(stderr, "test_vqr: %s\n",
                     formatted(_("serving the simulated controller at %s (%s) until SIGINT or "
                                 "SIGTERM"),
                               options.serve.c_str(), pty.c_str())
                         .c_str());
      });
  switch (served.end) {
    case sim::Served::End::kRefused:
      return usage_error(
          formatted(_("--serve %s: %s"), escaped(options.serve).c_str(), served.problem.c_str()));
    case sim::Served::End::kFailed:
      std::fprintf(
          stderr, "test_vqr: %s\n",
          formatted(_("cannot serve the simulated controller: %s"), served.problem.c_str())
              .c_str());
      return 1;
    case sim::Served::End::kSignal:
      break;
  }
  if (record && record->error() != 0) {
    std::fprintf(stderr, "test_vqr: %s\n",
                 formatted(_("the simulated controller could not write its boot record: %s"),
                           std::strerror(record->error()))
                     .c_str());
    return 1;
  }
  return 128 + served.signal;
}

// An expectation file is a table of at most 17 lines and their comments.
constexpr std::size_t kExpectFileLimit = 64 * 1024;

int run(const std::vector<std::string>& args) {
  // First of all, so that no wait can be ended by a signal without the
  // terminal given back.
  install_signal_handlers();
  const ParsedCommandLine parsed = parse_command_line(args);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kUsage:
      return usage_report();
    case ParsedCommandLine::Kind::kError:
      return usage_error(parsed.error);
    case ParsedCommandLine::Kind::kOptions:
      break;
  }
  Options options = parsed.options;
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("test_vqr %s\n", VQR_VERSION);
    return 0;
  }
  if (options.list) return list_ports();
  // Only the screens have colours: a bench's palette is no concern of --run.
  if (const std::string problem =
          options.unattended ? std::string()
                             : take_palette_of_environment(options, std::getenv(kPaletteVariable));
      !problem.empty()) {
    std::fprintf(stderr, "test_vqr: %s\n", problem.c_str());
    return 1;
  }
  // Before any file is opened: an output made first would already have
  // emptied the input it shares a file with.
  if (const std::string shared = shared_file(options); !shared.empty()) return usage_error(shared);
  if (const std::string refusal = console_refusal(options, SystemPaths{}); !refusal.empty()) {
    std::fprintf(stderr, "test_vqr: %s\n", refusal.c_str());
    return 1;
  }
  if (!options.expect_file.empty()) {
    std::string error;
    const std::optional<std::string> text =
        read_small_file(options.expect_file, kExpectFileLimit, error);
    const std::string problem =
        text ? add_expectation_file(options, *text) : escaped(options.expect_file) + ": " + error;
    if (!problem.empty()) {
      std::fprintf(stderr, "test_vqr: %s\n", problem.c_str());
      return 1;
    }
  }

  // Refused before anything runs: a report that could not be written at the
  // end would leave a rig with no verdict.
  if (std::string error; !options.junit.empty() && !can_replace(options.junit, error)) {
    std::fprintf(
        stderr, "test_vqr: %s\n",
        formatted(_("cannot write the JUnit report %s: %s"), escaped(options.junit).c_str(),
                  error.c_str())
            .c_str());
    return 1;
  }

  std::optional<TraceFile> replayed;
  if (!options.replay.empty()) {
    std::string error;
    replayed = read_trace(options.replay, error);
    if (!replayed) {
      std::fprintf(stderr, "test_vqr: %s\n", error.c_str());
      return 1;
    }
  }
  if (!options.serve.empty()) {
    std::optional<sim::ReplayScript> replay;
    if (replayed) replay.emplace(traced_exchanges(*replayed));
    return serve(options, std::move(replay));
  }
  std::unique_ptr<SimulatorProcess> simulator;
  if (options.simulate) {
    std::string error;
    std::optional<sim::ReplayScript> replay;
    if (replayed) replay.emplace(traced_exchanges(*replayed));
    simulator = SimulatorProcess::start(options.sim_record, std::move(replay), error);
    if (!simulator) {
      std::fprintf(
          stderr, "test_vqr: %s\n",
          formatted(_("cannot start the simulated controller: %s"), error.c_str()).c_str());
      return 1;
    }
    options.device = simulator->device();
  }

  SystemClock clock;
  std::unique_ptr<Trace> trace;
  if (!options.trace.empty()) {
    std::string error;
    const TraceHeader header{.time = iso8601(clock.wall_now()),
                             .port = port_name(options.ncom),
                             .device = options.device,
                             .version = VQR_VERSION,
                             .line = line_field(kLineSetting),
                             .unit = options.unit};
    trace = Trace::create(options.trace, clock, header, error);
    if (!trace) {
      std::fprintf(stderr, "test_vqr: %s\n", error.c_str());
      return 1;
    }
    if (replayed) trace->replaying(options.replay, *replayed);
  }
  // The simulated controller's line is a pty, which is never opened again
  // once it has gone.
  std::unique_ptr<LinePort> line_port = make_line_port(options.device, clock);
  LinePort& port = *line_port;
  if (port.open() == OpenResult::kBusy) {
    std::fprintf(stderr, "test_vqr: %s\n",
                 formatted(_("%s (%s) is in use by another program"),
                           port_name(options.ncom).c_str(), options.device.c_str())
                     .c_str());
    if (trace) trace->note("port: " + port_problem_text(port.problem(), Wording::kRecord));
    return refuse_busy_port(options, port.problem(), clock, VQR_VERSION, stdout, stderr);
  }
  std::optional<TracingPort> tracing;
  if (trace) tracing.emplace(port, *trace);
  // From here on the run holds the line through one handle, traced or not.
  LinePort& line = tracing ? *tracing : port;
  int status = options.unattended ? run_keys(options, line, clock, trace.get())
                                  : run_console(options, line, clock, trace.get());
  if (simulator) {
    // Told in the user's language; the trace is the same in every language.
    for (const SimulatorProblem& problem : simulator->stop()) {
      std::fprintf(stderr, "test_vqr: %s\n",
                   formatted(_(problem.format), problem.detail.c_str()).c_str());
      if (trace) trace->note(formatted(problem.format, problem.detail.c_str()));
    }
  }
  if (trace) {
    trace->finish();
    if (!trace->error().empty()) {
      std::fprintf(stderr, "test_vqr: %s\n", trace->error().c_str());
      if (options.unattended && status == kRunOk) status = kRunOutputNotWritten;
    }
  }
  return status;
}

}  // namespace
}  // namespace vqr

int main(int argc, char** argv) {
  // Comes before run so that translated messages, including those about the command line, follow
  // the user's locale.
  vqr::use_locale_of_environment();
  // Catching the exception here guarantees that the stack is unwound, so the display and port
  // objects are destroyed before the message is printed.
  try {
    return vqr::run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "test_vqr: %s\n", error.what());
    return 1;
  }
}
