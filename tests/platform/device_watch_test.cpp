#include "platform/device_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vqr {
namespace {

namespace fs = std::filesystem;

// Whether the watch has something to tell now (inotify queues an event in
// the call that caused it).
bool woken(const DeviceWatch& watch) {
  pollfd p{watch.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

class DeviceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vqr_watch_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A by-id name whose folders went with the device: the watch waits on what
// is left of the path, comes down as the folders come back, and tells the
// device back once the link is there; other names in the folder wake it but
// are no device.
TEST_F(DeviceWatchTest, SeesThePathComeBackFolderByFolder) {
  const fs::path device = dir_ / "serial" / "by-id" / "usb-adapter";
  DeviceWatch watch(device.string());
  ASSERT_GE(watch.fd(), 0);
  EXPECT_FALSE(woken(watch));
  EXPECT_FALSE(watch.back());

  std::ofstream(dir_ / "unrelated") << "x";
  EXPECT_TRUE(woken(watch));
  EXPECT_FALSE(watch.back());
  EXPECT_FALSE(woken(watch)) << "what was told is taken";

  fs::create_directory(dir_ / "serial");
  EXPECT_TRUE(woken(watch));
  EXPECT_FALSE(watch.back());
  fs::create_directory(dir_ / "serial" / "by-id");
  EXPECT_TRUE(woken(watch)) << "watching serial/ now";
  EXPECT_FALSE(watch.back());
  fs::create_symlink("/dev/null", device);
  EXPECT_TRUE(woken(watch)) << "watching serial/by-id/ now";
  EXPECT_TRUE(watch.back());
}

// A node made again in its folder, and a link that leads nowhere yet.
TEST_F(DeviceWatchTest, NodeMadeAgainIsBackAndADanglingLinkIsNot) {
  const fs::path device = dir_ / "ttyUSB0";
  DeviceWatch watch(device.string());
  fs::create_symlink(dir_ / "missing", device);
  EXPECT_TRUE(woken(watch));
  EXPECT_FALSE(watch.back()) << "it leads to nothing";
  fs::remove(device);
  std::ofstream(device.string()) << "";
  EXPECT_TRUE(woken(watch));
  EXPECT_TRUE(watch.back());
}

}  // namespace
}  // namespace vqr
