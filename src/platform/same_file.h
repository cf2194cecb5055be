// Whether two names given on the command line lead to the same file, so that
// a run never writes over a file it reads or writes through another name.
//
// Facts this rests on: the program opens its files through their links (a
// link to a file, or a path through a link to a directory, leads where the
// link does), a link that leads nowhere yet is followed when the file is
// made, and one file can have several names (hard links, bind mounts), which
// only its device and inode numbers tell apart.
#pragma once

#include <string>

namespace vqr {

// The same file: `first` and `second` lead to one path once every link on
// the way is followed (also where the file does not exist yet), or they are
// one existing file by its device and inode.
bool same_file(const std::string& first, const std::string& second);

}  // namespace vqr
