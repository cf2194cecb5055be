// The record of an unattended run as values: each command's result and the
// kind of that result, the run as a whole, and the summary counted from it.
// The driver (unattended_run.h) fills it from the outcomes of the link and
// what the port says; the writers (run_text.h, run_json.h, junit_report.h)
// turn it into lines and reports. Nothing here touches a file or a clock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/exchange_view.h"
#include "core/port_problem.h"

namespace vqr {

// Exit statuses of an unattended run.
inline constexpr int kRunOk = 0;
inline constexpr int kRunPortOrCable = 2;
inline constexpr int kRunNoStatus = 3;
inline constexpr int kRunStatusFault = 4;
inline constexpr int kRunNoInformation = 5;
inline constexpr int kRunUnexpectedInformation = 6;
inline constexpr int kRunBootImage = 7;
// Every command passed, but the results could not be written whole: the
// trace, or standard output (a full disk, a closed file).
inline constexpr int kRunOutputNotWritten = 8;
// The port is held by another program at the start (with --run or without),
// or its port server turned the run away as the port is in use: the bench is
// busy, which a rig may try again later, not a bad invocation.
inline constexpr int kExitPortBusy = 9;

// The kinds of result, in the order of the exit statuses.
enum class RunKind {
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
};
inline constexpr int kRunKinds = 8;

// The kind's code, the same in every language ("ok", "port_or_cable", ...).
const char* kind_code(RunKind kind);
// The exit status of a run whose first failure is of this kind.
int kind_exit_status(RunKind kind);

struct CommandRecord {
  char key = 0;
  RunKind kind = RunKind::kOk;
  std::string report;  // the texts the screen shows for the outcome
  std::string said;    // the outcome in the line's language
  std::optional<Reply> status;
  std::optional<Reply> information;
  std::optional<unsigned char> expected;
  std::optional<double> status_ms;
  std::optional<double> information_ms;
  std::optional<BootResult> boot;
  // kPortOrCable, kBootImage: why, as a code the same in every language
  // ("hung_up", "no_file", ...), and in the line's language. Every port
  // failure has one: what the port says was wrong, or else what the run saw
  // (a line that took nothing, modem lines that dropped).
  std::string reason;
  std::string why;
  // Bytes that waited on the line before the command's packet (or image)
  // went out, dropped so that none passes for its reply.
  int stray_dropped = 0;
  bool interrupted = false;  // a signal ended the program during this command
  double seconds = 0;        // how long the command took
};

// The exit status of a run whose first failure is `command`: its kind's, but
// a port that its port server holds for another client is a busy bench, as a
// local port that another program holds at the start.
int command_exit_status(const CommandRecord& command);

// A command's exchange: its result judged against the expectations. `port`
// is what the port says is wrong after it: a reply that never came because
// the device went during the wait is a port or cable failure, not the
// controller's silence.
CommandRecord record_exchange(char key, const ExchangeResult& exchange, const PortProblem& port,
                              int ncom, int maska, const std::vector<Expectation>& expectations);
// A boot transfer (the key 0) and its report, `port` as above.
CommandRecord record_boot(const BootResult& boot, const Report& report, const PortProblem& port,
                          int ncom);

// Whether the image was read and its bytes went out (or began to).
bool boot_sent_any(const BootResult& boot);
double boot_seconds(const BootResult& boot);
// Bytes a second over the transfer; 0 when it took no time.
double boot_rate(const BootResult& boot);
// The CRC-32 of what went out, eight upper-case hexadecimal digits.
std::string boot_crc_text(const BootResult& boot);

// How a run ended; the keys after the last command it ran were never reached.
enum class RunEnd {
  kComplete,          // every key ran
  kStoppedAtFailure,  // a command failed, and --keep-going was not given
  kInterrupted,       // a terminating signal ended it
  kOutputLost,        // standard output could not be written: nobody reads the results
  kRefused,           // the port kept it from starting (`refused` says why)
};

// The end's code, the same in every language ("complete", "interrupted", ...).
const char* end_code(RunEnd end);

struct RunRecord {
  std::string device;      // where the run ran: a path or a URL
  std::string port;        // the port the texts name, "COM1" or "COM2"
  std::string unit;        // the controller under test (--unit), or empty
  std::string version;     // the program's
  std::string keys;        // the keys it was given
  std::string started_at;  // when it began, ISO 8601
  double seconds = 0;      // how long it took
  // The commands in order; a signal that cut one short leaves it last, marked
  // interrupted.
  std::vector<CommandRecord> commands;
  RunEnd end = RunEnd::kComplete;
  int signal = 0;            // kInterrupted: the signal
  std::string output_error;  // kOutputLost: why standard output could not be written
  PortProblem refused;       // kRefused: what kept the run from starting
  int exit_status = 0;
};

// The keys the run never reached, in order.
std::string_view skipped_keys(const RunRecord& record);

// min / median / max of reply times, in milliseconds.
struct Spread {
  double min = 0, median = 0, max = 0;
};

struct RunSummary {
  int commands = 0;                     // with a result of some kind
  int interrupted = 0;                  // cut short by a signal: no result of any kind
  int skipped = 0;                      // keys never reached
  std::array<int, kRunKinds> counts{};  // by RunKind
  std::optional<Spread> status_ms;
  std::optional<Spread> information_ms;
};

RunSummary summary_of(const RunRecord& record);

}  // namespace vqr
