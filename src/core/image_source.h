// Where a boot transfer takes its image from: the whole file, read when the
// key is pressed, so that the controller gets the image as it was then even
// when the file is written over, cut or replaced while the bytes go out (an
// operator copying the next build over boot.bin, a record written to the same
// file). The platform reads files (platform/image_file.h); tests give bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image_problem.h"

namespace vqr {

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The bytes of the image `path` names, at most kImageLimit of them; nothing,
  // with `problem` telling why, when it cannot be read whole.
  virtual std::optional<std::vector<unsigned char>> read_image(const std::string& path,
                                                               ImageProblem& problem) = 0;
};

}  // namespace vqr
