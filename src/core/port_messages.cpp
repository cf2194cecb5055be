/*
 * Turns a port's or a boot image's trouble into a sentence or a record code, and a port's also
 * into screen words. Port trouble goes through one table, kFaults, indexed by the fault kind: the
 * public functions pick the row, then call its sentence function or read its code or screen text.
 * Boot trouble is worked out by switches over the outcome, the read fault, the errno and the file
 * kind. Both kinds of sentence pass message ids through worded() and system errors through
 * error_text(), so the caller's Wording decides the language.
 */
#include "core/port_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/messages.h"
#include "core/escaped.h"

namespace vqr {
namespace {

// Format strings pass through here before formatted() fills them in; format_arg lets the compiler
// go on checking the arguments against the message id.
__attribute__((format_arg(1))) const char* worded(const char* msgid, Wording wording) {
  return wording == Wording::kOperator ? _(msgid) : msgid;
}

// strerror() follows the locale, while strerrordesc_np() gives untranslated text, so records read
// alike everywhere. The latter returns null for a number it does not know: 9999 then becomes
// "error 9999".
std::string error_text(int error, Wording wording) {
  if (wording == Wording::kOperator) return std::strerror(error);
  const char* english = strerrordesc_np(error);
  return english != nullptr ? english : "error " + std::to_string(error);
}

// What a port server said, quoted on one line: the line end it closed with
// left out, the rest escaped.
std::string server_text(std::string_view said) {
  // "in use \r\n" becomes "in use"; text made only of these characters becomes empty.
  while (!said.empty() && (said.back() == '\r' || said.back() == '\n' || said.back() == ' ')) {
    said.remove_suffix(1);
  }
  return escaped(said);
}

// A sentence of a fault's row: the problem in words, to the operator
// (translated) or for the trace (English).
using Words = std::string (*)(const PortProblem& p, Wording w);

// Everything the program says of one kind of port trouble.
struct FaultRow {
  // Read only by the compile-time order check; lookups go by the row's position.
  PortFault kind;  // the row's fault: the rows stand in the enum's order
  // The records' code; a fault that can come without an error (errno 0) may
  // have another code for that.
  const char* code;
  const char* code_without_error;
  // The port line's words; the group that may use the device follows them
  // where the problem names one.
  const char* screen;
  // Never null, since port_problem_text() calls it unchecked; the kNone row has one that returns
  // an empty string.
  Words words;
};

std::string cannot_open(const PortProblem& p, Wording w) {
  return formatted(worded(N_("cannot open %s: %s"), w), p.device.c_str(),
                   error_text(p.error, w).c_str());
}

// N_() leaves the message id as it is and lets xgettext find it; the translation is looked up in
// worded() when the sentence is made. Lambdas without captures convert to plain function pointers,
// which lets the table be constexpr.
constexpr FaultRow kFaults[] = {
    {PortFault::kNone, nullptr, nullptr, "", [](const PortProblem&, Wording) {
       return std::string();
     }},
    {PortFault::kNoDevice, "no_device", nullptr, "нет устройства", cannot_open},
    {PortFault::kNoAccess, "no_access", nullptr, "нет доступа",
     [](const PortProblem& p, Wording w) {
       // Without a group to name there is no advice to give, so the plain sentence serves.
       if (p.group.empty()) return cannot_open(p, w);
       return formatted(worded(N_("cannot open %s: %s; join the group '%s' that owns it"), w),
                        p.device.c_str(), error_text(p.error, w).c_str(), p.group.c_str());
     }},
    {PortFault::kNotSerial, "not_serial", nullptr, "не последовательный порт",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("not a serial port: %s: %s"), w), p.device.c_str(),
                        error_text(p.error, w).c_str());
     }},
    {PortFault::kBusy, "in_use", nullptr, "занят другой программой",
     [](const PortProblem& p, Wording w) {
       // A port server that holds the port for another client says so itself.
       if (!p.detail.empty()) {
         return formatted(worded(N_("busy: the server of %s says \"%s\""), w), p.device.c_str(),
                          server_text(p.detail).c_str());
       }
       return formatted(worded(N_("busy: another program is using %s"), w), p.device.c_str());
     }},
    {PortFault::kOpenFailed, "open_failed", nullptr, "не открывается", cannot_open},
    {PortFault::kSetupFailed, "setup_failed", nullptr, "не настраивается",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("cannot set the line up on %s: %s"), w), p.device.c_str(),
                        error_text(p.error, w).c_str());
     }},
    // No error: the line was hung up (POLLHUP), as a closed pty or a USB
    // adapter's last close does; an error: the device went (EIO, ENXIO).
    {PortFault::kVanished, "vanished", "hung_up", "устройство отключено",
     [](const PortProblem& p, Wording w) {
       // Error 0 is tested first because error_text(0) would describe a success.
       if (p.error == 0) {
         return formatted(worded(N_("device vanished: %s: hung up"), w), p.device.c_str());
       }
       return formatted(worded(N_("device vanished: %s: %s"), w), p.device.c_str(),
                        error_text(p.error, w).c_str());
     }},
    {PortFault::kOtherDevice, "other_device", nullptr, "теперь другое устройство",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("another device is now at %s"), w), p.device.c_str());
     }},
    {PortFault::kConnectionRefused, "refused", nullptr, "соединение отклонено",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("connection refused by %s"), w), p.device.c_str());
     }},
    {PortFault::kConnectionLost, "connection_lost", nullptr, "соединение потеряно",
     [](const PortProblem& p, Wording w) {
       // The server's own words come before the errno, and the bare sentence is left for when
       // neither is there.
       if (!p.detail.empty()) {
         return formatted(worded(N_("connection to %s closed by the server: \"%s\""), w),
                          p.device.c_str(), server_text(p.detail).c_str());
       }
       if (p.error != 0) {
         return formatted(worded(N_("connection to %s lost: %s"), w), p.device.c_str(),
                          error_text(p.error, w).c_str());
       }
       return formatted(worded(N_("connection to %s lost"), w), p.device.c_str());
     }},
    {PortFault::kNameNotFound, "name_not_found", nullptr, "узел не найден",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("cannot connect to %s: name not found (%s)"), w),
                        p.device.c_str(), p.detail.c_str());
     }},
    {PortFault::kLookupTimedOut, "lookup_timed_out", nullptr, "нет ответа на поиск имени",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("cannot connect to %s: the name lookup timed out"), w),
                        p.device.c_str());
     }},
    {PortFault::kConnectFailed, "connect_failed", nullptr, "нет связи",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("cannot connect to %s: %s"), w), p.device.c_str(),
                        error_text(p.error, w).c_str());
     }},
    {PortFault::kSettingRefused, "setting_refused", nullptr, "не принял настройку линии",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("%s did not take the line setting: %s"), w), p.device.c_str(),
                        p.detail.c_str());
     }},
    {PortFault::kServerSilent, "server_not_answering", nullptr, "сервер не отвечает",
     [](const PortProblem& p, Wording w) {
       return formatted(worded(N_("the port server %s stopped answering: no answer to a COM "
                                  "port request"),
                               w),
                        p.device.c_str());
     }},
};

// Runs at compile time: row i must hold the fault whose value is i. Swapping the rows of kBusy (4)
// and kOpenFailed (5), for example, makes kFaults[4].kind 5 and stops the build.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    if (static_cast<std::size_t>(kFaults[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "a row for each PortFault, in the enum's order");

// The index is not checked, so `kind` must be an enumerator that has a row; a new fault needs its
// row at the same position as in the enum.
const FaultRow& row_of(PortFault kind) {
  return kFaults[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string port_problem_text(const PortProblem& p, Wording w) {
  return row_of(p.kind).words(p, w);
}

const char* port_problem_code(const PortProblem& p) {
  const FaultRow& row = row_of(p.kind);
  // Only kVanished has a second code: errno 0 gives "hung_up", EIO gives "vanished". For kNone the
  // row's code is null.
  return p.error == 0 && row.code_without_error != nullptr ? row.code_without_error : row.code;
}

std::string port_fault_screen_text(const PortProblem& p) {
  const std::string words = row_of(p.kind).screen;
  // The group is added whatever the kind, so it has to stay empty for faults it does not concern.
  return p.group.empty() ? words : words + " (группа " + p.group + ")";
}

// The first cause found wins, in the order outcome, read fault, errno, file kind. A directory with
// read kNone and error 0, for example, passes the first three and gets its sentence from the last
// switch.
std::string boot_problem_text(const BootResult& result, Wording w) {
  switch (result.outcome) {
    case BootOutcome::kShortImage:
      return worded(N_("shorter than 8 KiB"), w);
    case BootOutcome::kNoImage:
    case BootOutcome::kReadError:
      break;
    // Sent, stopped, interrupted or failed on the line: the image is not the trouble.
    default:
      return {};
  }
  switch (result.problem.read) {
    case ReadFault::kTooLarge:
      return formatted(worded(N_("larger than %zu MiB, the most an image may have"), w),
                       kImageLimit / (1024 * 1024));
    case ReadFault::kChanged:
      return worded(N_("changed while it was read: written, cut or replaced"), w);
    case ReadFault::kFailed:
    case ReadFault::kNone:
      break;
  }
  if (result.problem.error != 0) return error_text(result.problem.error, w);
  switch (result.problem.kind) {
    case FileKind::kDirectory:
      return worded(N_("a directory, not a regular file"), w);
    case FileKind::kFifo:
      return worded(N_("a FIFO, not a regular file"), w);
    case FileKind::kCharacterDevice:
      return worded(N_("a character device, not a regular file"), w);
    case FileKind::kBlockDevice:
      return worded(N_("a block device, not a regular file"), w);
    case FileKind::kSocket:
      return worded(N_("a socket, not a regular file"), w);
    case FileKind::kRegular:
    case FileKind::kOther:
      break;
  }
  return worded(N_("not a regular file"), w);
}

// Unlike the sentence, the code keeps kReadError and kNoImage apart: a read that failed is
// "read_error" whatever its errno, and only kNoImage has its errno sorted into codes.
const char* boot_problem_code(const BootResult& result) {
  switch (result.outcome) {
    case BootOutcome::kShortImage:
      return "short_image";
    case BootOutcome::kReadError:
      if (result.problem.read == ReadFault::kTooLarge) return "too_large";
      if (result.problem.read == ReadFault::kChanged) return "changed_while_read";
      return "read_error";
    case BootOutcome::kNoImage:
      break;
    default:
      return nullptr;
  }
  switch (result.problem.error) {
    // Without a system error the file was turned down for its kind; one code covers directories,
    // FIFOs, devices and sockets.
    case 0:
      return "not_regular_file";
    case ENOENT:
    case ENOTDIR:  // a part of the path is a file
      return "no_file";
    case EACCES:
    case EPERM:
      return "no_access";
    case ENAMETOOLONG:
      return "name_too_long";
    default:
      return "open_failed";
  }
}

}  // namespace vqr
