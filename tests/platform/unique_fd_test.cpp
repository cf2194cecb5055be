/*
 * Pins the ownership rules of UniqueFd with pipe ends as throwaway descriptors, asking the kernel
 * after moves, scope exit, reset and release whether the number is still open.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vqr {
namespace {

bool is_open(int fd) {
  // F_GETFD changes nothing and fails on a closed number, so it tells open from closed.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, ClosesWhatItHoldsOnceAndOnlyOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[1]);
  const int fd = fds[0];
  {
    UniqueFd owner(fd);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner) << "the moved-from owner holds nothing";
    EXPECT_EQ(moved.get(), fd);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd)) << "closed when its last owner went";

  ASSERT_EQ(pipe(fds), 0);
  UniqueFd kept(fds[0]);
  kept.reset(fds[1]);
  EXPECT_FALSE(is_open(fds[0])) << "reset closes the one held before";
  const int released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open(released)) << "release gives it up open";
  ::close(released);
}

}  // namespace
}  // namespace vqr
