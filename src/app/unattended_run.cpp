#include "app/unattended_run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "app/boot.h"
#include "app/junit_report.h"
#include "app/link_driver.h"
#include "app/progress_line.h"
#include "app/run_json.h"
#include "app/run_text.h"
#include "core/messages.h"
#include "core/report.h"
#include "core/terminated.h"
#include "core/wall_time.h"
#include "link/exchange.h"
#include "link/transport.h"
#include "platform/output_file.h"
#include "trace/trace_view.h"

namespace vqr {

namespace {

double seconds_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// The record of a run with what it is given, before its first command.
RunRecord record_of(const Options& options, std::string_view version, Clock& clock) {
  RunRecord record;
  record.device = options.device;
  record.port = "COM" + std::to_string(options.ncom + 1);
  record.unit = options.unit;
  record.version = std::string(version);
  record.keys = options.keys;
  record.started_at = iso8601(clock.wall_now());
  return record;
}

// Standard output of the run: each line written and flushed as it is made,
// and the first reason one could not be written kept.
class RunOutput {
 public:
  explicit RunOutput(std::FILE* out) : out_(out) {}
  void write(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    if (std::fflush(out_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  // The errno of the first line that could not be written, or 0.
  int error() const { return error_; }

 private:
  std::FILE* out_;
  int error_ = 0;
};

// Writes the report to options.junit, if one is asked for; false, told on
// `err`, when it could not be written.
bool write_junit(const Options& options, const RunRecord& record, std::FILE* err) {
  if (options.junit.empty()) return true;
  std::string error;
  if (replace_file(options.junit, junit_xml(junit_suite(record)), error)) return true;
  std::fprintf(err, "test_vqr: %s\n",
               formatted(_("the JUnit report %s could not be written: %s"), options.junit.c_str(),
                         error.c_str())
                   .c_str());
  return false;
}

// Runs the exchange of the command key `key`.
CommandRecord run_exchange(LinkDriver& driver, State& state, ExchangeView& view, char key,
                           const Options& options) {
  state.BUFKEY[0] = static_cast<unsigned char>(key);
  state.s = static_cast<unsigned char>(key);
  state.c = kKeyEnter;
  Link link = driver.link();
  const ExchangeResult exchange = driver.run(link, command_exchange(link, state, view, 1));
  return record_exchange(key, exchange, driver.port_state().problem, state.ncom, state.maska,
                         options.expectations);
}

}  // namespace

int refuse_busy_port(const Options& options, const PortProblem& problem, Clock& clock,
                     std::string_view version, std::FILE* out, std::FILE* err) {
  if (!options.unattended) return kExitPortBusy;
  RunRecord record = record_of(options, version, clock);
  record.refused = problem;
  record.end = RunEnd::kRefused;
  record.exit_status = kExitPortBusy;
  write_junit(options, record, err);
  if (options.json) RunOutput(out).write(json_summary(record, iso8601(clock.wall_now())));
  return kExitPortBusy;
}

int run_unattended(Services& services, State& state, const Options& options, std::FILE* out,
                   std::FILE* err, std::string_view version, Trace* trace) {
  Clock& clock = services.clock;
  RunRecord record = record_of(options, version, clock);
  const TimePoint started = clock.now();
  RunOutput output(out);
  auto write_line = [&](const CommandRecord& command) {
    const std::string line =
        options.json ? json_line(command, iso8601(clock.wall_now())) : text_line(command);
    if (trace) trace->note("report: " + line);
    output.write(line);
  };
  std::optional<char> under_way;  // the key of the command that runs
  TimePoint command_started = started;
  std::optional<BootResult> boot;  // the transfer under way
  int status = kRunOk;
  LinkDriver driver(services);
  try {
    // Dropped before the next command's packet, counted in its record.
    int stray = 0;
    Link start = driver.link();
    if (driver.run(start, set_up_port(start))) {
      stray = 1;
      if (trace) trace->group("stray byte at start, dropped");
    }
    for (char key : options.keys) {
      if (trace) trace->note(std::string("key ") + key);
      under_way = key;
      command_started = clock.now();
      ProgressView progress(err);
      WithTrace traced(progress, trace);
      CommandRecord command;
      if (key == '0') {
        state.c = kKeyZero;
        const Report report = boot_transfer(driver, state, traced.view(), boot.emplace());
        command = record_boot(*boot, report, driver.port_state().problem, state.ncom);
        boot.reset();
      } else {
        // A reply that came after its wait ended must not pass for this
        // packet's: the line is let go quiet first.
        Link quiet = driver.link();
        const QuietLine line = driver.run(quiet, wait_for_quiet_line(quiet));
        stray += line.dropped;
        if (trace && line.dropped > 0) {
          trace->group(line.quiet ? "before the packet, dropped until the line was quiet"
                                  : "before the packet, dropped: the line was never quiet; "
                                    "the packet goes out all the same");
        }
        command = run_exchange(driver, state, traced.view(), key, options);
      }
      under_way.reset();
      command.stray_dropped += stray;
      stray = 0;
      command.seconds = seconds_between(command_started, clock.now());
      record.commands.push_back(command);
      write_line(command);
      if (command.kind != RunKind::kOk && status == kRunOk) {
        status = command_exit_status(command);
      }
      // Nobody reads the results any more (the reader of a pipe has gone, the
      // disk is full): the commands after this one would run unseen.
      if (output.error() != 0) {
        record.end = RunEnd::kOutputLost;
        record.output_error = std::strerror(output.error());
        break;
      }
      if (command.kind != RunKind::kOk && !options.keep_going) {
        record.end = RunEnd::kStoppedAtFailure;
        break;
      }
    }
  } catch (const Terminated& terminated) {
    record.end = RunEnd::kInterrupted;
    record.signal = terminated.signal;
    status = 128 + terminated.signal;
    if (under_way) {
      CommandRecord cut;
      if (boot) {
        // What went out before the signal is still this command's to report,
        // which the transfer cut short did not make.
        cut = record_boot(*boot, report_of(*boot, state.ncom), driver.port_state().problem,
                          state.ncom);
        write_line(cut);
      }
      cut.key = *under_way;
      cut.interrupted = true;
      cut.seconds = seconds_between(command_started, clock.now());
      record.commands.push_back(cut);
    }
  }
  const bool trace_lost = trace && !trace->error().empty();
  if ((trace_lost || output.error() != 0) && status == kRunOk) status = kRunOutputNotWritten;
  record.seconds = seconds_between(started, clock.now());
  record.exit_status = status;
  if (!write_junit(options, record, err) && status == kRunOk) status = kRunOutputNotWritten;
  if (options.json) {
    record.exit_status = status;
    output.write(json_summary(record, iso8601(clock.wall_now())));
  } else {
    std::fprintf(err, "%s\n", summary_text(summary_of(record), record.signal).c_str());
  }
  if (output.error() != 0) {
    std::fprintf(
        err, "test_vqr: %s\n",
        formatted(_("standard output could not be written: %s"), std::strerror(output.error()))
            .c_str());
    if (status == kRunOk) status = kRunOutputNotWritten;
  }
  return status;
}

}  // namespace vqr
