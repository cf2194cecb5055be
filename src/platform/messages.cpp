/*
 * Formats printf-style text into strings and sets up gettext for the user's language. The
 * catalogue directory is worked out from the running binary's own path, with a fixed directory
 * when that path can't be read.
 */
#include "platform/messages.h"

#include <langinfo.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace vqr {
namespace {

// Where the catalogues are: the build writes them to locale/ beside the
// binary; an installed binary finds them through its bin/ folder.
std::string catalogue_dir() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path binary = fs::read_symlink("/proc/self/exe", error);
  if (error) return VQR_INSTALLED_LOCALEDIR;
  const fs::path built = binary.parent_path() / "locale";
  if (fs::is_directory(built, error)) return built;
  return (binary.parent_path() / VQR_LOCALEDIR_FROM_BINDIR).lexically_normal();
}

}  // namespace

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // For "ab", size is 2 and vsnprintf writes 3 bytes, the last being the string's own terminator.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void use_locale_of_environment() {
  std::setlocale(LC_CTYPE, "");
  // nl_langinfo reports on the locale just set, so this check must follow it.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kTextDomain, catalogue_dir().c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace vqr
