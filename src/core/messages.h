// The program's messages in the user's language, through gettext: the English
// text is the message id, and a catalogue per language (po/LANG.po, compiled
// into LANG/LC_MESSAGES/test_vqr.mo) gives its translation, chosen as usual by
// LC_ALL, LC_MESSAGES or LANG. The screens keep their own Russian texts; they
// are no messages.
//
// Mark a message with _() where it is said, with N_() where it is only stored
// (it is said through _() later), and use n_() for one that holds a count.
// xgettext finds them by these names (the `pot` target of the build). The
// locale is taken from the environment by platform/locale.h.
#pragma once

#include <libintl.h>

#include <string>

namespace vqr {

inline constexpr const char* kTextDomain = "test_vqr";

// The translation of `msgid`, or `msgid` itself where there is none.
__attribute__((format_arg(1))) inline const char* _(const char* msgid) {
  return dgettext(kTextDomain, msgid);
}

// Marks a message that is translated where it is used.
inline constexpr const char* N_(const char* msgid) {
  return msgid;
}

// The form of a message for the count `n`, by the plural rule of the language.
__attribute__((format_arg(1))) __attribute__((format_arg(2))) inline const char* n_(
    const char* singular, const char* plural, unsigned long n) {
  return dngettext(kTextDomain, singular, plural, n);
}

// A printf-style text as a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vqr
