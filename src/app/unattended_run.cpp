#include "app/unattended_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/junit_report.h"
#include "app/progress_line.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "core/report.h"
#include "core/terminated.h"
#include "core/texts.h"
#include "core/utf8.h"
#include "link/boot_transfer.h"
#include "link/exchange.h"
#include "link/transport.h"
#include "platform/output_file.h"
#include "trace/trace_view.h"

namespace vqr {

namespace {

// The kinds of result, in the order of the exit statuses.
enum Kind {
  kOk,
  kPortOrCable,
  kNoStatus,
  kStatusFault,
  kNoInformation,
  kUnexpectedInformation,
  kBootImage,
  // A boot transfer that sent no byte: the image ends at the 8192 bytes that
  // are never sent. The screen reports it as any count ("Передано 0 байт"),
  // but the controller got nothing, so a rig must not read it as a load.
  kNothingSent,
  kKinds
};

constexpr std::array<const char*, kKinds> kKindNames = {
    "ok",           "port_or_cable",  "no_status",
    "status_fault", "no_information", "unexpected_information",
    "boot_image",   "nothing_sent"};
// How the summary line counts each kind.
constexpr std::array<const char*, kKinds> kKindCounts = {
    N_("%d ok"),           N_("%d port or cable"),       N_("%d no status reply"),
    N_("%d status fault"), N_("%d no information byte"), N_("%d unexpected information byte"),
    N_("%d boot image"),   N_("%d nothing sent")};
constexpr std::array<int, kKinds> kKindStatus = {
    kRunOk,          kRunPortOrCable,   kRunNoStatus,
    kRunStatusFault, kRunNoInformation, kRunUnexpectedInformation,
    kRunBootImage,   kRunBootImage};

struct CommandResult {
  char key = 0;
  Kind kind = kOk;
  std::string report;  // the texts the screen shows for the outcome
  std::string said;    // the outcome in the line's language
  std::optional<Reply> status;
  std::optional<Reply> information;
  std::optional<unsigned char> expected;
  std::optional<double> status_ms;
  std::optional<double> information_ms;
  std::optional<BootResult> boot;
  PortProblem port;          // kPortOrCable: what the port said was wrong
  bool interrupted = false;  // a signal ended the program during this command
};

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The bits as a JSON array indexed by bit number: [bit 0, ..., bit 7].
std::string json_bits(unsigned char byte) {
  std::string text = "[";
  for (char mark : bit_marks(byte, 1)) text += std::string(text.size() > 1 ? "," : "") + mark;
  return text + "]";
}

// What the line says of a fault in the status byte.
const char* status_fault_said(unsigned char bs) {
  switch (bs & 0xC0) {
    case 0xC0:
      return _("packet fault and controller RAM fault");
    case 0x80:
      return _("packet fault");
    default:
      return _("controller RAM fault");
  }
}

// A JSON string of `text`, UTF-8 whatever `text` holds: each byte that is not
// part of a UTF-8 character (a file name in another encoding) becomes U+FFFD,
// and where that matters the raw bytes go beside it (see image_hex).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : replace_invalid_utf8(text)) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The bytes of `text` in hexadecimal, two upper-case digits a byte.
std::string hex_bytes(std::string_view text) {
  std::string out;
  for (unsigned char byte : text) out += hex_byte(byte);
  return out;
}

// Milliseconds with three decimals and a decimal point in every locale:
// printf would write a decimal comma under ru_RU, which is no JSON number.
std::string number(double value) {
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  return error == std::errc() ? std::string(text, end) : std::string("0.000");
}

// A command the port or its cable failed: what the port says was wrong, and
// the line's words for it.
void port_or_cable(CommandResult& result, const SerialPort& port, int ncom) {
  result.kind = kPortOrCable;
  result.port = port.problem();
  result.said = formatted(_("cable not connected to port COM%d"), ncom + 1);
}

CommandResult run_exchange(Services& services, State& state, ExchangeView& view, char key,
                           const Options& options) {
  CommandResult result;
  result.key = key;
  state.BUFKEY[0] = static_cast<unsigned char>(key);
  state.s = static_cast<unsigned char>(key);
  state.c = kKeyEnter;
  const ExchangeResult exchange = command_exchange(services, state, view, 1);
  if (exchange.status_at) {
    result.status = exchange.status_reply;
    result.status_ms = ms_between(exchange.sent, *exchange.status_at);
  }
  if (exchange.information_at) {
    result.information = exchange.information_reply;
    result.information_ms = ms_between(exchange.sent, *exchange.information_at);
  }
  // A reply that never came because the device went during the wait is a
  // port or cable failure, not the controller's silence.
  const bool waited =
      exchange.outcome == Outcome::kNoStatus || exchange.outcome == Outcome::kNoInformation;
  const Outcome outcome =
      waited && !services.port.problem().ok() ? Outcome::kSendFailed : exchange.outcome;
  ExchangeResult judged = exchange;
  judged.outcome = outcome;
  result.report = report_of(judged, state.ncom, state.maska).line;
  switch (outcome) {
    case Outcome::kSendFailed:
      port_or_cable(result, services.port, state.ncom);
      break;
    case Outcome::kNoStatus:
      result.kind = kNoStatus;
      result.said = _("no answer from the controller");
      break;
    case Outcome::kStatusFault:
      result.kind = kStatusFault;
      result.said = status_fault_said(exchange.status_reply[1]);
      break;
    case Outcome::kNoInformation:
      result.kind = kNoInformation;
      result.said = _("no information byte");
      break;
    case Outcome::kSuccess:
    case Outcome::kEsc:  // no keyboard here: cannot happen
      result.kind = kOk;
      break;
  }
  for (const Expectation& expectation : options.expectations) {
    if (expectation.key != key || !result.information) continue;
    result.expected = expectation.information;
    if ((*result.information)[1] != expectation.information) result.kind = kUnexpectedInformation;
  }
  return result;
}

// A boot transfer's line from its result.
CommandResult boot_line(Services& services, State& state, const BootResult& boot) {
  CommandResult result;
  result.key = '0';
  result.boot = boot;
  result.report = report_of(boot, state.ncom).line;
  switch (boot.outcome) {
    case BootOutcome::kNoImage:
    case BootOutcome::kShortImage:
    case BootOutcome::kReadError:
      result.kind = kBootImage;
      result.said = boot_problem_text(boot, Wording::kOperator);
      break;
    case BootOutcome::kSendFailed:
      port_or_cable(result, services.port, state.ncom);
      break;
    case BootOutcome::kSent:
      if (boot.sent == 0) {
        result.kind = kNothingSent;
        result.said = _("nothing to send after the image's first 8 KiB, which are not sent");
      }
      break;
    case BootOutcome::kStopped:  // no keyboard here: cannot happen
      break;
    case BootOutcome::kInterrupted:
      result.interrupted = true;
      break;
  }
  return result;
}

double seconds_of(const BootResult& boot) {
  return std::chrono::duration<double>(boot.took).count();
}

// Bytes a second over the transfer; 0 when it took no time.
double rate_of(const BootResult& boot) {
  const double seconds = seconds_of(boot);
  return seconds > 0 ? static_cast<double>(boot.sent) / seconds : 0;
}

std::string crc_text(const BootResult& boot) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", boot.crc);
  return crc;
}

// Whether the image was read and its bytes went out (or began to).
bool boot_sent_any(const BootResult& boot) {
  return boot.outcome != BootOutcome::kNoImage && boot.outcome != BootOutcome::kShortImage;
}

std::string text_line(const CommandResult& r) {
  std::string line(1, r.key);
  line += ":";
  if (r.status) line += " " + formatted(_("status %s"), reply_text(*r.status).c_str()) + ";";
  if (r.information) {
    line += " " +
            formatted(_("information %s; bits 0..7 %s"), reply_text(*r.information).c_str(),
                      bit_marks((*r.information)[1], 1).c_str()) +
            ";";
  }
  if (r.expected && r.kind == kUnexpectedInformation) {
    line += " " + formatted(_("expected %s"), hex_byte(*r.expected).c_str()) + ";";
  }
  if (r.boot) {
    line += " " + formatted(_("image %s"), printable_utf8(r.boot->image).c_str()) + ";";
    if (boot_sent_any(*r.boot)) {
      line += " " +
              formatted(n_("sent %llu byte in %s s, %s bytes/s, CRC-32 %s",
                           "sent %llu bytes in %s s, %s bytes/s, CRC-32 %s", r.boot->sent),
                        static_cast<unsigned long long>(r.boot->sent),
                        number(seconds_of(*r.boot)).c_str(), number(rate_of(*r.boot)).c_str(),
                        crc_text(*r.boot).c_str()) +
              ";";
    }
  }
  if (r.interrupted) line += " " + std::string(_("interrupted")) + ";";
  if (!r.said.empty()) line += " " + r.said;
  if (line.back() == ';') line.pop_back();
  return line;
}

// The port's problem as its code and its text in the line's language; nothing
// for a port that works.
std::string port_problem_json(const PortProblem& problem) {
  const char* code = port_problem_code(problem);
  if (code == nullptr) return {};
  return ",\"reason\":" + json_string(code) +
         ",\"port_problem\":" + json_string(port_problem_text(problem, Wording::kOperator));
}

// The command's JSON object; `time` is when the line was written.
std::string json_line(const CommandResult& r, const std::string& time) {
  std::string line = "{\"key\":" + json_string(std::string(1, r.key)) + ",\"result\":" +
                     json_string(r.interrupted ? "interrupted" : kKindNames[r.kind]);
  if (r.status) line += ",\"status\":" + json_string(reply_text(*r.status));
  if (r.status_ms) line += ",\"status_ms\":" + number(*r.status_ms);
  if (r.information) {
    line += ",\"information\":" + json_string(reply_text(*r.information)) +
            ",\"bits\":" + json_bits((*r.information)[1]);
  }
  if (r.information_ms) line += ",\"information_ms\":" + number(*r.information_ms);
  if (r.expected) line += ",\"expected\":" + json_string(hex_byte(*r.expected));
  if (r.boot) {
    line += ",\"image\":" + json_string(r.boot->image);
    // A name that is not UTF-8 cannot be told from its text alone.
    if (!valid_utf8(r.boot->image))
      line += ",\"image_hex\":" + json_string(hex_bytes(r.boot->image));
    if (boot_sent_any(*r.boot)) {
      line += ",\"sent\":" + std::to_string(r.boot->sent) +
              ",\"seconds\":" + number(seconds_of(*r.boot)) +
              ",\"bytes_per_second\":" + number(rate_of(*r.boot)) +
              ",\"crc32\":" + json_string(crc_text(*r.boot));
      if (!r.boot->lines_dropped.empty())
        line += ",\"lines_dropped\":" + json_string(r.boot->lines_dropped);
    }
    if (const char* code = boot_problem_code(*r.boot)) {
      line += ",\"reason\":" + json_string(code) + ",\"image_problem\":" + json_string(r.said);
    }
  }
  if (!r.report.empty()) line += ",\"report\":" + json_string(r.report);
  return line + port_problem_json(r.port) + ",\"time\":" + json_string(time) + "}";
}

// min / median / max of the latencies, or nothing when there are none.
struct Spread {
  double min, median, max;
};
std::optional<Spread> spread(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{values.front(), median, values.back()};
}

class Summary {
 public:
  // A command that a signal cut short: it is no result of any kind.
  void add_interrupted() { ++interrupted_; }
  void add(const CommandResult& r) {
    ++commands_;
    ++counts_[r.kind];
    if (r.status_ms) status_ms_.push_back(*r.status_ms);
    if (r.information_ms) information_ms_.push_back(*r.information_ms);
  }

  std::string text(int interrupted_by) const {
    std::string line = "test_vqr: " + formatted(n_("%d command", "%d commands",
                                                   static_cast<unsigned long>(commands_)),
                                                commands_);
    for (int kind = 0; kind < kKinds; ++kind) {
      line += std::string(kind == 0 ? ": " : ", ") + formatted(_(kKindCounts[kind]), counts_[kind]);
    }
    for (const auto& [spread_text, values] :
         {std::pair{N_("status reply ms min/median/max %s/%s/%s"), &status_ms_},
          std::pair{N_("information reply ms min/median/max %s/%s/%s"), &information_ms_}}) {
      if (auto s = spread(*values)) {
        line += "; " + formatted(_(spread_text), number(s->min).c_str(), number(s->median).c_str(),
                                 number(s->max).c_str());
      }
    }
    if (interrupted_by != 0) {
      line += "; " + formatted(_("interrupted by signal %d"), interrupted_by);
    }
    return line;
  }

  // The summary's JSON object: the counts, the spreads, where and with what
  // the run ran, and `problem` when the port kept it from running at all.
  std::string json(const Options& options, std::string_view version, int interrupted_by, int status,
                   const std::string& time, const PortProblem& problem = {}) const {
    std::string line = "{\"summary\":{\"commands\":" + std::to_string(commands_);
    for (int kind = 0; kind < kKinds; ++kind) {
      line += ",\"" + std::string(kKindNames[kind]) + "\":" + std::to_string(counts_[kind]);
    }
    for (const auto& [name, values] :
         {std::pair{"status_ms", &status_ms_}, std::pair{"information_ms", &information_ms_}}) {
      if (auto s = spread(*values)) {
        line += std::string(",\"") + name + "\":{\"min\":" + number(s->min) +
                ",\"median\":" + number(s->median) + ",\"max\":" + number(s->max) + "}";
      }
    }
    line += ",\"interrupted\":" + std::to_string(interrupted_);
    if (interrupted_by != 0) line += ",\"interrupted_by_signal\":" + std::to_string(interrupted_by);
    line += ",\"device\":" + json_string(options.device) + ",\"version\":" + json_string(version);
    if (!options.unit.empty()) line += ",\"unit\":" + json_string(options.unit);
    line += port_problem_json(problem);
    return line + ",\"exit_status\":" + std::to_string(status) + "},\"time\":" + json_string(time) +
           "}";
  }

 private:
  int commands_ = 0;
  int interrupted_ = 0;
  std::array<int, kKinds> counts_{};
  std::vector<double> status_ms_;
  std::vector<double> information_ms_;
};

std::string wall_time_now(Clock& clock) {
  return iso8601(clock.wall_now());
}

double seconds_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// The testcase's name: the command's place in the run and its key.
std::string junit_name(std::size_t number, char key) {
  return std::to_string(number) + ": key " + key + (key == '0' ? " (boot image)" : "");
}

// A command's testcase: passed, a failure of the controller or the boot
// image, or an error of the port; `line` is the command's text line.
JunitCase junit_case(const CommandResult& r, std::size_t number, double seconds,
                     const std::string& line) {
  JunitCase c;
  c.name = junit_name(number, r.key);
  c.seconds = seconds;
  if (r.kind == kOk) return c;
  c.verdict = r.kind == kPortOrCable ? JunitCase::Verdict::kError : JunitCase::Verdict::kFailure;
  c.type = kKindNames[r.kind];
  c.message = line.substr(std::min<std::size_t>(3, line.size()));  // less "K: "
  c.text = line;
  if (!r.report.empty()) c.text += "\n" + r.report;
  if (!r.port.ok()) {
    const std::string problem = port_problem_text(r.port, Wording::kOperator);
    c.message += ": " + problem;
    c.text += "\n" + problem;
  }
  // The reason's code, as the JSON line gives it.
  const char* code = r.boot ? boot_problem_code(*r.boot) : nullptr;
  if (code == nullptr) code = port_problem_code(r.port);
  if (code != nullptr) c.text += "\nreason: " + std::string(code);
  return c;
}

// The command under way when a signal ended the run; `line` is what it
// reported, if anything.
JunitCase junit_interrupted(char key, std::size_t number, double seconds, int signal,
                            const std::string& line) {
  const std::string said = formatted(_("interrupted by signal %d"), signal);
  return {junit_name(number, key), seconds, JunitCase::Verdict::kError,
          "interrupted",           said,    line.empty() ? said : line};
}

// The suite of the run: named after the device, with where, with what and
// how it ran as properties.
JunitSuite junit_suite(const Options& options, std::string_view version, std::string timestamp,
                       double seconds, std::vector<JunitCase> cases, int status,
                       int interrupted_by) {
  JunitSuite suite;
  suite.name = options.device;
  suite.timestamp = std::move(timestamp);
  suite.seconds = seconds;
  suite.properties = {
      {"device", options.device}, {"version", std::string(version)}, {"keys", options.keys}};
  if (!options.unit.empty()) suite.properties.emplace_back("unit", options.unit);
  if (interrupted_by != 0) {
    suite.properties.emplace_back("interrupted_by_signal", std::to_string(interrupted_by));
  }
  suite.properties.emplace_back("exit_status", std::to_string(status));
  suite.cases = std::move(cases);
  return suite;
}

// Writes the report to options.junit, if one is asked for; false, told on
// `err`, when it could not be written.
bool write_junit(const Options& options, const JunitSuite& suite, std::FILE* err) {
  if (options.junit.empty()) return true;
  std::string error;
  if (replace_file(options.junit, junit_xml(suite), error)) return true;
  std::fprintf(err, "test_vqr: %s\n",
               formatted(_("the JUnit report %s could not be written: %s"), options.junit.c_str(),
                         error.c_str())
                   .c_str());
  return false;
}

}  // namespace

int refuse_busy_port(const Options& options, const PortProblem& problem, Clock& clock,
                     std::string_view version, std::FILE* out, std::FILE* err) {
  if (!options.unattended) return kExitPortBusy;
  const std::string said = port_problem_text(problem, Wording::kOperator);
  write_junit(
      options,
      junit_suite(options, version, wall_time_now(clock), 0,
                  {{"port", 0, JunitCase::Verdict::kError, port_problem_code(problem), said, said}},
                  kExitPortBusy, 0),
      err);
  if (options.json) {
    const std::string line =
        Summary().json(options, version, 0, kExitPortBusy, wall_time_now(clock), problem);
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }
  return kExitPortBusy;
}

int run_unattended(Services& services, State& state, const Options& options, std::FILE* out,
                   std::FILE* err, std::string_view version, Trace* trace) {
  Clock& clock = services.clock;
  const std::string started_at = wall_time_now(clock);
  const TimePoint started = clock.now();
  std::vector<JunitCase> cases;
  std::optional<char> under_way;  // the key of the command that runs
  TimePoint command_started = started;
  Summary summary;
  int status = kRunOk;
  int interrupted_by = 0;
  int out_error = 0;  // why a line of `out` could not be written
  auto flush_out = [&] {
    if (std::fflush(out) != 0 && out_error == 0) out_error = errno != 0 ? errno : EIO;
  };
  auto write_line = [&](const CommandResult& result) {
    const std::string line =
        options.json ? json_line(result, wall_time_now(clock)) : text_line(result);
    if (trace) trace->note("report: " + line);
    std::fprintf(out, "%s\n", line.c_str());
    flush_out();
  };
  std::optional<BootResult> boot;  // the transfer under way
  try {
    if (set_up_port(services) && trace) trace->group("stray byte at start, dropped");
    for (char key : options.keys) {
      if (trace) trace->note(std::string("key ") + key);
      under_way = key;
      command_started = clock.now();
      ProgressView progress(err);
      WithTrace traced(progress, trace);
      CommandResult result;
      if (key == '0') {
        state.c = kKeyZero;
        boot_transfer(services, state, traced.view(), boot.emplace());
        result = boot_line(services, state, *boot);
        boot.reset();
      } else {
        // A reply that came after its wait ended must not pass for this
        // packet's: the line is let go quiet first.
        const QuietLine line = wait_for_quiet_line(services);
        if (trace && line.dropped > 0) {
          trace->group(line.quiet ? "before the packet, dropped until the line was quiet"
                                  : "before the packet, dropped: the line was never quiet; "
                                    "the packet goes out all the same");
        }
        result = run_exchange(services, state, traced.view(), key, options);
      }
      summary.add(result);
      under_way.reset();
      cases.push_back(junit_case(result, cases.size() + 1,
                                 seconds_between(command_started, clock.now()), text_line(result)));
      write_line(result);
      if (result.kind != kOk) {
        if (status == kRunOk) status = kKindStatus[result.kind];
        if (!options.keep_going) break;
      }
      // Nobody reads the results any more (the reader of a pipe has gone, the
      // disk is full): the commands after this one would run unseen.
      if (out_error != 0) break;
    }
  } catch (const Terminated& terminated) {
    std::string interrupted_line;  // what the command cut short reported
    if (boot) {
      // What went out before the signal is still this command's to report.
      const CommandResult cut = boot_line(services, state, *boot);
      interrupted_line = text_line(cut);
      write_line(cut);
    }
    interrupted_by = terminated.signal;
    status = 128 + terminated.signal;
    if (under_way) {
      summary.add_interrupted();
      cases.push_back(junit_interrupted(*under_way, cases.size() + 1,
                                        seconds_between(command_started, clock.now()),
                                        terminated.signal, interrupted_line));
    }
  }
  const bool trace_lost = trace && !trace->error().empty();
  if ((trace_lost || out_error != 0) && status == kRunOk) status = kRunOutputNotWritten;
  const JunitSuite suite =
      junit_suite(options, version, started_at, seconds_between(started, clock.now()),
                  std::move(cases), status, interrupted_by);
  if (!write_junit(options, suite, err) && status == kRunOk) status = kRunOutputNotWritten;
  if (options.json) {
    std::fprintf(
        out, "%s\n",
        summary.json(options, version, interrupted_by, status, wall_time_now(clock)).c_str());
    flush_out();
  } else {
    std::fprintf(err, "%s\n", summary.text(interrupted_by).c_str());
  }
  if (out_error != 0) {
    std::fprintf(
        err, "test_vqr: %s\n",
        formatted(_("standard output could not be written: %s"), std::strerror(out_error)).c_str());
    if (status == kRunOk) status = kRunOutputNotWritten;
  }
  return status;
}

}  // namespace vqr
