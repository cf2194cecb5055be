// A text from outside (a file name, a line of a file, what a server said)
// made safe to quote on one line: the backslash, the tab, the newline and the
// other control bytes are escaped (\\, \t, \n, \xHH), so that an escape
// sequence in it never reaches a terminal and a NUL or a newline never cuts
// the line. The trace writes its values so, and the messages quote so.
#pragma once

#include <string>
#include <string_view>

namespace vqr {

std::string escaped(std::string_view text);

}  // namespace vqr
