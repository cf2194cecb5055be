/*
 * Ends the process through one abort, whether a property check fails or GoogleTest records a
 * failure.
 */
#include "fuzz_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vqr::fuzz {

namespace {

class StopOnFailure : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.failed()) {
      // GoogleTest gives a null file name when the location is unknown, and std::string must not
      // be built from null.
      fail(std::string(result.file_name() ? result.file_name() : "?") + ":" +
           std::to_string(result.line_number()) + ": " + result.message());
    }
  }
};

}  // namespace

void fail(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

void stop_on_test_failures() {
  // The listener list takes ownership and deletes the object.
  testing::UnitTest::GetInstance()->listeners().Append(new StopOnFailure);
}

}  // namespace vqr::fuzz
