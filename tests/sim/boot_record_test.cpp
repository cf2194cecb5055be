/*
 * Checks how BootRecord writes boot bytes to a file, on a real file system in a temporary
 * directory removed after each test. open() picks the target and leaves its contents alone,
 * start() empties it for a new transfer, and append() adds bytes that are read back while the
 * record is still open. The first write error stays readable through error() across later
 * transfers.
 */
#include "sim/boot_record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vqr::sim {
namespace {

class BootRecordTest : public ::testing::Test {
 protected:
  BootRecordTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vqr_record_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~BootRecordTest() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void add(BootRecord& record, const std::string& bytes) {
    record.append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  std::filesystem::path dir_;
};

TEST_F(BootRecordTest, RefusesWhatIsNoRegularFileWithoutBlocking) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/null opens without trouble, so it takes a look at the file type to refuse it; a plain
  // open of the FIFO for writing would wait for a reader.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/null", "not a regular file"},
      {dir_.string(), "Is a directory"},
      {path("missing/record"), "No such file or directory"},
      {fifo, "a FIFO with no reader"},
  };
  for (const auto& [target, why] : cases) {
    SCOPED_TRACE(target);
    std::string error;
    EXPECT_FALSE(BootRecord::open(target, error));
    EXPECT_EQ(error, why);
  }
}

// The record is rewritten in place: a link stays a link, and the file it
// leads to keeps its inode and its mode.
TEST_F(BootRecordTest, WritesInPlaceKeepingTheFileAndItsMode) {
  const std::string target = path("target");
  const std::string link = path("link");
  std::ofstream(target) << "what was there before";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  std::filesystem::create_symlink(target, link);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  std::string error;
  std::optional<BootRecord> record = BootRecord::open(link, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(contents(target), "what was there before") << "no transfer yet";
  record->start();
  add(*record, "first ");
  add(*record, "transfer");
  // The record is still open here, so appended bytes have to reach the file at once and not sit in
  // a buffer.
  EXPECT_EQ(contents(target), "first transfer");
  record->start();
  // Shorter than the 14 bytes before it: had start() not emptied the file, it would now read
  // "secondtransfer".
  add(*record, "second");
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(record->error(), 0);

  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

// A write that fails (here past the file size limit, as on a full disk) is
// kept for the report; the next transfer is tried again.
TEST_F(BootRecordTest, AFailedWriteIsKept) {
  std::string error;
  std::optional<BootRecord> record = BootRecord::open(path("record"), error);
  ASSERT_TRUE(record) << error;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the limit raises SIGXFSZ, which ends the process by default; with it ignored, the
  // write fails with EFBIG instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  record->start();
  add(*record, std::string(60, 'a'));
  // Bytes 61 to 100 still fit, so 40 of these 60 are written and the rest fail; the "c" after them
  // is dropped.
  add(*record, std::string(60, 'b'));
  add(*record, "c");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(record->error(), EFBIG);
  EXPECT_EQ(contents(path("record")), std::string(60, 'a') + std::string(40, 'b'))
      << "nothing after the failure";
  record->start();
  add(*record, "next");
  EXPECT_EQ(contents(path("record")), "next");
  EXPECT_EQ(record->error(), EFBIG) << "the first failure is kept";
}

}  // namespace
}  // namespace vqr::sim
