// The simulated controller as a device for other programs (--simulate
// --serve PATH): the controller on the master of a new pty pair, PATH a
// symbolic link to its slave, until a terminating signal; then the link is
// removed. ser2net, a lab's rig or a second test_vqr open PATH as they would
// open a USB adapter.
//
// Facts this rests on:
// - The slave is held open for as long as the controller serves, so the line
//   stays up between its users' opens (ser2net opens it only while a client
//   is connected), and its /dev/pts number cannot pass to another program's
//   terminal meanwhile.
// - symlink(2) fails where PATH exists, so nothing there is ever replaced but
//   a link an earlier serve left behind: one into /dev/pts/ whose pty has
//   gone (a serve that was killed could not remove it), looked at before the
//   new pty is made, which may take the gone one's number. A link whose pty
//   is still there may be another serve's, and is refused like any other
//   file.
// - The link is removed at the end only while it still leads to this pty.
#pragma once

#include <functional>
#include <string>

#include "core/clock.h"
#include "sim/controller.h"

namespace vqr::sim {

class BootRecord;

struct Served {
  enum class End {
    kSignal,   // a terminating signal ended it, in `signal`
    kRefused,  // PATH exists, or cannot be made: `problem` says why
    kFailed,   // no pty could be made, or its line failed: `problem` says why
  } end = End::kSignal;
  int signal = 0;
  std::string problem;
};

// Serves `controller` behind `path` until a terminating signal comes (the
// program's signal handlers must be installed), writing each boot transfer to
// `record` (if not null) at the line's rate of one byte per `byte_time`.
// `serving` is told the pty's path once the link is there.
Served serve_on_link(const std::string& path, Controller& controller, BootRecord* record,
                     Duration byte_time, const std::function<void(const std::string&)>& serving);

}  // namespace vqr::sim
