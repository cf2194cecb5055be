// What keeps a serial port from being used, as a value: a kind that the screen
// and the messages name in the operator's words, the device it concerns, the
// system's error number where one was given, and the group that may open the
// device when access was refused. Every kind of port (a local tty, a network
// port) reports its trouble with these kinds.
#pragma once

#include <string>

namespace vqr {

enum class PortFault {
  kNone,               // the port works
  kNoDevice,           // no such device (ENOENT, ENODEV, ENXIO at open)
  kNoAccess,           // the user may not open it (EACCES, EPERM)
  kNotSerial,          // it opens but is no tty
  kBusy,               // another program holds it
  kOpenFailed,         // it cannot be opened for another reason
  kSetupFailed,        // the line setting could not be applied
  kVanished,           // it went away while in use (unplugged, hung up)
  kOtherDevice,        // the path leads to another device than the one it was opened on
  kConnectionRefused,  // a network port's server refused the connection
  kConnectionLost,     // a network port's connection dropped
  kNameNotFound,       // a network port's host name is not known (detail: why)
  kLookupTimedOut,     // a network port's host name had no answer in the connect time
  kConnectFailed,      // a network port's server cannot be reached (no route, timed out)
  kSettingRefused,     // a network port's server did not take the line setting
  kServerSilent,       // a network port's server did not answer a COM port request
};

struct PortProblem {
  PortFault kind = PortFault::kNone;
  std::string device{};  // the path or address of the port
  int error = 0;       // the errno behind it, 0 when there is none
  std::string group{};   // kNoAccess: the group that may read and write the device
  // kConnectionLost, kBusy at a port server: what the server said before it
  // closed the connection, as it came;
  // kSettingRefused: the parts it did not take; kNameNotFound: the resolver's
  // reason.
  std::string detail{};

  bool ok() const { return kind == PortFault::kNone; }
  bool operator==(const PortProblem&) const = default;
};

}  // namespace vqr
