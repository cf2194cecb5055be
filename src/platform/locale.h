// The locale of the program, from the environment; the messages of
// core/messages.h are then in the user's language.
#pragma once

namespace vqr {

// Takes the character set and the message language from the environment
// (LC_ALL, LC_CTYPE / LC_MESSAGES, LANG), with UTF-8 characters where the
// locale has other ones, and finds the catalogues: beside the binary as built
// (locale/), else where it is installed (../share/locale from its bin/).
// Numbers, times and the rest keep the C locale, so that what the program
// writes for machines reads the same in every language.
void use_locale_of_environment();

}  // namespace vqr
