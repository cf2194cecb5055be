// Reading the boot image: only a regular file is opened, and the open never
// blocks, so that a FIFO of that name (which would wait for a writer) or a
// serial device (whose modem lines an open raises) is refused with the kind
// of file it is. The file is read whole, and an image that changed while it
// was read (its size or its times moved) is refused rather than sent as a mix
// of two.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image_source.h"

namespace vqr {

class ImageFiles : public ImageSource {
 public:
  // The name is looked at before it is opened, and what was opened is
  // looked at again, in case the name was given to something else in between.
  std::optional<std::vector<unsigned char>> read_image(const std::string& path,
                                                       ImageProblem& problem) override;
};

}  // namespace vqr
