// Watching for a lost device to come back, without opening it: an open of a
// tty raises DTR and RTS, so the program only looks at the path, through
// inotify on the deepest folder of it that exists (/dev for /dev/ttyUSB0;
// /dev/serial/by-id, or /dev while that folder is gone, for a by-id name). A
// node or link made there, moved in, or given new permissions wakes the watch;
// the path is then looked up again (stat). Waking for other names in the
// folder costs a stat, nothing more.
//
// Facts this rests on: devtmpfs makes a USB adapter's node when the adapter
// is plugged in, and udevd then sets its group and mode and makes the by-id
// links, each an inotify event in its folder; a folder that is removed ends
// its watch (IN_IGNORED), so the watch moves up and comes down again as the
// folders are made.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace vqr {

class DeviceWatch {
 public:
  // Starts watching; fd() is -1 where inotify is refused (too many watches),
  // and the device is then seen back at the next command only.
  explicit DeviceWatch(std::string path);
  // Readable when something changed in the watched folder.
  int fd() const { return inotify_.get(); }
  // Takes what inotify told and looks again: true when the path leads to a
  // file once more.
  bool back();

 private:
  // Watches the deepest folder of the path that exists.
  void arm();

  std::string path_;
  UniqueFd inotify_;
  std::string watched_;  // the folder watched, empty when none
  int watch_ = -1;
};

}  // namespace vqr
