#include "core/port_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/messages.h"
#include "core/escaped.h"

namespace vqr {
namespace {

__attribute__((format_arg(1))) const char* worded(const char* msgid, Wording wording) {
  return wording == Wording::kOperator ? _(msgid) : msgid;
}

std::string error_text(int error, Wording wording) {
  if (wording == Wording::kOperator) return std::strerror(error);
  const char* english = strerrordesc_np(error);
  return english != nullptr ? english : "error " + std::to_string(error);
}

// What a port server said, quoted on one line: the line end it closed with
// left out, the rest escaped.
std::string server_text(std::string_view said) {
  while (!said.empty() && (said.back() == '\r' || said.back() == '\n' || said.back() == ' ')) {
    said.remove_suffix(1);
  }
  return escaped(said);
}

}  // namespace

std::string port_problem_text(const PortProblem& p, Wording w) {
  const char* device = p.device.c_str();
  const std::string error = error_text(p.error, w);
  switch (p.kind) {
    case PortFault::kNone:
      return {};
    case PortFault::kNoDevice:
    case PortFault::kOpenFailed:
      return formatted(worded(N_("cannot open %s: %s"), w), device, error.c_str());
    case PortFault::kNoAccess:
      if (p.group.empty()) {
        return formatted(worded(N_("cannot open %s: %s"), w), device, error.c_str());
      }
      return formatted(worded(N_("cannot open %s: %s; join the group '%s' that owns it"), w),
                       device, error.c_str(), p.group.c_str());
    case PortFault::kNotSerial:
      return formatted(worded(N_("not a serial port: %s: %s"), w), device, error.c_str());
    case PortFault::kBusy:
      // A port server that holds the port for another client says so itself.
      if (!p.detail.empty()) {
        return formatted(worded(N_("busy: the server of %s says \"%s\""), w), device,
                         server_text(p.detail).c_str());
      }
      return formatted(worded(N_("busy: another program is using %s"), w), device);
    case PortFault::kSetupFailed:
      return formatted(worded(N_("cannot set the line up on %s: %s"), w), device, error.c_str());
    case PortFault::kVanished:
      if (p.error == 0) return formatted(worded(N_("device vanished: %s: hung up"), w), device);
      return formatted(worded(N_("device vanished: %s: %s"), w), device, error.c_str());
    case PortFault::kOtherDevice:
      return formatted(worded(N_("another device is now at %s"), w), device);
    case PortFault::kConnectionRefused:
      return formatted(worded(N_("connection refused by %s"), w), device);
    case PortFault::kConnectionLost:
      if (!p.detail.empty()) {
        return formatted(worded(N_("connection to %s closed by the server: \"%s\""), w), device,
                         server_text(p.detail).c_str());
      }
      if (p.error != 0) {
        return formatted(worded(N_("connection to %s lost: %s"), w), device, error.c_str());
      }
      return formatted(worded(N_("connection to %s lost"), w), device);
    case PortFault::kNameNotFound:
      return formatted(worded(N_("cannot connect to %s: name not found (%s)"), w), device,
                       p.detail.c_str());
    case PortFault::kLookupTimedOut:
      return formatted(worded(N_("cannot connect to %s: the name lookup timed out"), w), device);
    case PortFault::kConnectFailed:
      return formatted(worded(N_("cannot connect to %s: %s"), w), device, error.c_str());
    case PortFault::kSettingRefused:
      return formatted(worded(N_("%s did not take the line setting: %s"), w), device,
                       p.detail.c_str());
    case PortFault::kServerSilent:
      return formatted(worded(N_("the port server %s stopped answering: no answer to a COM "
                                 "port request"),
                              w),
                       device);
  }
  return {};
}

const char* port_problem_code(const PortProblem& p) {
  switch (p.kind) {
    case PortFault::kNone:
      return nullptr;
    case PortFault::kNoDevice:
      return "no_device";
    case PortFault::kNoAccess:
      return "no_access";
    case PortFault::kNotSerial:
      return "not_serial";
    case PortFault::kBusy:
      return "in_use";
    case PortFault::kOpenFailed:
      return "open_failed";
    case PortFault::kSetupFailed:
      return "setup_failed";
    case PortFault::kVanished:
      // No error: the line was hung up (POLLHUP), as a closed pty or a USB
      // adapter's last close does; an error: the device went (EIO, ENXIO).
      return p.error == 0 ? "hung_up" : "vanished";
    case PortFault::kOtherDevice:
      return "other_device";
    case PortFault::kConnectionRefused:
      return "refused";
    case PortFault::kConnectionLost:
      return "connection_lost";
    case PortFault::kNameNotFound:
      return "name_not_found";
    case PortFault::kLookupTimedOut:
      return "lookup_timed_out";
    case PortFault::kConnectFailed:
      return "connect_failed";
    case PortFault::kSettingRefused:
      return "setting_refused";
    case PortFault::kServerSilent:
      return "server_not_answering";
  }
  return nullptr;
}

std::string boot_problem_text(const BootResult& result, Wording w) {
  switch (result.outcome) {
    case BootOutcome::kShortImage:
      return worded(N_("shorter than 8 KiB"), w);
    case BootOutcome::kNoImage:
    case BootOutcome::kReadError:
      break;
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
