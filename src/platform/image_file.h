// Opening the boot image for reading: only a regular file is opened, and the
// open never blocks, so that a FIFO of that name (which would wait for a
// writer) or a serial device (whose modem lines an open raises) is refused
// with the kind of file it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/image_problem.h"

namespace vqr {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ImageFile = std::unique_ptr<std::FILE, FileCloser>;

// The image opened for reading, or null with `problem` telling why. The name
// is looked at before it is opened, and what was opened is looked at again,
// in case the name was given to something else in between.
ImageFile open_image(const std::string& path, ImageProblem& problem);

// The size of an open file, 0 when it cannot be told.
std::uint64_t file_size(std::FILE* file);

}  // namespace vqr
