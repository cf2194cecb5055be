// What the fuzz targets share: a check that ends the run with a message when a
// property fails (libFuzzer then keeps the input that did it), and the set-up
// that makes a failure the fakes report through GoogleTest end it too.
#pragma once

#include <string>

namespace vqr::fuzz {

[[noreturn]] void fail(const std::string& what);

inline void check(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

// Makes every GoogleTest failure (a fake's ADD_FAILURE) end the process.
void stop_on_test_failures();

}  // namespace vqr::fuzz
