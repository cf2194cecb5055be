#include "platform/device_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vqr {
namespace {

// The deepest folder of `path` that exists: its own folder, or one above it.
std::string deepest_folder(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  while (!fs::is_directory(folder, error) && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  return folder.string();
}

}  // namespace

DeviceWatch::DeviceWatch(std::string path)
    : path_(std::move(path)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  arm();
}

void DeviceWatch::arm() {
  if (!inotify_) return;
  const std::string folder = deepest_folder(path_);
  if (folder == watched_ && watch_ >= 0) return;
  if (watch_ >= 0) ::inotify_rm_watch(inotify_.get(), watch_);
  constexpr uint32_t kEvents =
      IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  watch_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEvents);
  watched_ = watch_ >= 0 ? folder : std::string();
  // A watch refused leaves nothing to wait on: the next command looks.
  if (watch_ < 0) inotify_.reset();
}

bool DeviceWatch::back() {
  if (inotify_) {
    // Events are only a reason to look, and are dropped, as many as there are
    // (the kernel bounds its queue); only the end of the watch itself counts.
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(inotify_.get(), events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_IGNORED) != 0 && event->wd == watch_) watch_ = -1;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // The watched folder went, or a deeper one of the path came. Moving the
    // watch ends the old one with one more event, which is no reason to move.
    arm();
  }
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0;
}

}  // namespace vqr
