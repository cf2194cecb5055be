// A session that could not be completed, with what the screen showed.
#pragma once

#include <stdexcept>

namespace vqr::bench {

class BenchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vqr::bench
