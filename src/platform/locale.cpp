#include "platform/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/messages.h"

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

void use_locale_of_environment() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kTextDomain, catalogue_dir().c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace vqr
