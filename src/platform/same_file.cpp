#include "platform/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string_view>
#include <vector>

namespace vqr {

namespace {

// As many links as the kernel follows in one path before ELOOP.
constexpr int kLinkLimit = 40;

std::deque<std::string> parts_of(std::string_view path) {
  std::deque<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// The path from the root that `path` leads to: every link on the way
// followed, as far as the names exist; what does not exist yet is taken as
// written, "." and ".." resolved on the way.
std::string resolved(const std::string& path) {
  std::deque<std::string> left = parts_of(path);
  std::vector<std::string> done;
  if (path.empty() || path.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      for (const std::string& part : parts_of(cwd)) done.push_back(part);
    }
  }
  int links = 0;
  bool missing = false;  // a name on the way does not exist: the rest is as written
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    if (missing) continue;
    const std::string at = joined(done);
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode) || ++links > kLinkLimit) continue;
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) continue;
    const std::string_view to(target.data(), static_cast<std::size_t>(n));
    done.pop_back();
    if (!to.empty() && to.front() == '/') done.clear();
    std::deque<std::string> through = parts_of(to);
    left.insert(left.begin(), through.begin(), through.end());
  }
  return joined(done);
}

}  // namespace

bool same_file(const std::string& first, const std::string& second) {
  struct stat a {}, b {};
  if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return true;
  }
  return resolved(first) == resolved(second);
}

}  // namespace vqr
