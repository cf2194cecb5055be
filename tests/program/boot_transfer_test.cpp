/*
 * Drives boot_transfer() with real boot.bin files and a FakeRig, and checks the outcome returned,
 * the bytes that reach the fake serial line and the report left on the fake screen. The fixture
 * moves the process into a fresh temporary directory, so a test decides what stands under the name
 * boot.bin. The rig lives as long as one test: sent bytes and bells add up over its transfers.
 * Settings on the fake serial line bring in Esc or a send failure at a chosen byte.
 */
#include "boot_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "console/screens.h"
#include "fakes/fakes.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs each test in a directory of its own, where boot.bin is looked for.
class BootTransferTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is kept for TearDown() to
  // restore.
  void SetUp() override {
    old_ = fs::current_path();
    // mkdtemp() overwrites the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/vqr_boot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so the process doesn't stand in a removed one.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static Bytes image(std::size_t size, unsigned seed = 1) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  }
  static void write_image(const Bytes& bytes) {
    std::ofstream("boot.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string help() const { return screen_text(rig_.screen, kFieldColumn, kHelpRow, 40); }
  void expect_report_shape() const {
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kCommandRow, kFieldWidth), "0");
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kStatusRow, kFieldWidth), "");
    EXPECT_EQ(screen_text(rig_.screen, kFieldColumn, kInformationRow, kFieldWidth), "");
    for (int n = 0; n < 8; ++n) EXPECT_EQ(rig_.screen.cell(kBitColumn, bit_row(n)).ch, U'X');
    // Bells add up over the rig's life, so this check fits only after exactly one transfer in a
    // test.
    EXPECT_EQ(rig_.screen.bells(), 1);
  }

  FakeRig rig_;
  fs::path old_;
  fs::path dir_;
};

TEST_F(BootTransferTest, MissingOrUnreadableImageIsReportedAndNothingSent) {
  EXPECT_EQ(boot_transfer(rig_.vqr).outcome, BootOutcome::kNoImage);
  EXPECT_EQ(help(), "Нет файла с именем boot.bin");
  expect_report_shape();

  fs::create_directory("boot.bin");
  EXPECT_EQ(boot_transfer(rig_.vqr).outcome, BootOutcome::kNoImage) << "a directory";
  fs::remove("boot.bin");
  fs::create_symlink("nowhere", "boot.bin");
  EXPECT_EQ(boot_transfer(rig_.vqr).outcome, BootOutcome::kNoImage) << "a broken link";
  fs::remove("boot.bin");
  // Opening a FIFO for reading normally blocks until a writer comes; a transfer that did so would
  // hang the test here.
  ASSERT_EQ(mkfifo("boot.bin", 0600), 0);
  EXPECT_EQ(boot_transfer(rig_.vqr).outcome, BootOutcome::kNoImage) << "a FIFO, never waited on";
  EXPECT_TRUE(rig_.serial.sent.empty());
}

TEST_F(BootTransferTest, ImageShorterThan8KiBIsReportedAndNothingSent) {
  // 8191 is one byte short of the limit; 8192, in the next test, already counts as a complete
  // image with nothing to send.
  for (std::size_t size : {0u, 8000u, 8191u}) {
    write_image(image(size));
    EXPECT_EQ(boot_transfer(rig_.vqr).outcome, BootOutcome::kShortImage) << size;
    EXPECT_EQ(help(), "Файл меньше 8кБ");
  }
  EXPECT_TRUE(rig_.serial.sent.empty());
}

TEST_F(BootTransferTest, SendsEveryByteAfterTheFirst8192InOrder) {
  struct Case {
    std::size_t size;
    const char* report;
  };
  for (const Case& c : {Case{8192, "Передано 0 байт"}, Case{8200, "Передано 8 байт"}}) {
    rig_.serial.sent.clear();
    const Bytes bytes = image(c.size);
    write_image(bytes);
    const BootResult result = boot_transfer(rig_.vqr);
    EXPECT_EQ(result.outcome, BootOutcome::kSent);
    EXPECT_EQ(rig_.serial.sent, Bytes(bytes.begin() + kBootSkip, bytes.end()));
    EXPECT_EQ(help(), c.report);
  }
}

TEST_F(BootTransferTest, LargeImageGoesByteForByteAndItsReportStaysInTheField) {
  Bytes bytes = image(kBootSkip + (1u << 20) + 3);
  // Offset 9000 lies past the skipped 8192 bytes, so this run of 0xFF is part of what is sent.
  std::fill(bytes.begin() + 9000, bytes.begin() + 9100, 0xFF);
  write_image(bytes);
  const BootResult result = boot_transfer(rig_.vqr);
  EXPECT_EQ(result.outcome, BootOutcome::kSent);
  EXPECT_EQ(result.sent, (1u << 20) + 3);
  EXPECT_TRUE(rig_.serial.sent == Bytes(bytes.begin() + kBootSkip, bytes.end()));
  EXPECT_EQ(help(), "Передано 1048579 байт");
  // The field ends at column 77; the box border at 79 stays.
  EXPECT_EQ(screen_text(rig_.screen, kFieldColumn + kFieldWidth, kHelpRow, 3), "");
}

TEST_F(BootTransferTest, TwoTransfersInARowSendTheSameBytes) {
  const Bytes bytes = image(9000);
  write_image(bytes);
  boot_transfer(rig_.vqr);
  boot_transfer(rig_.vqr);
  Bytes twice(bytes.begin() + kBootSkip, bytes.end());
  twice.insert(twice.end(), bytes.begin() + kBootSkip, bytes.end());
  EXPECT_EQ(rig_.serial.sent, twice);
  EXPECT_EQ(rig_.screen.bells(), 2);
}

TEST_F(BootTransferTest, EscStopsTheTransferAndReportsTheBytesSent) {
  write_image(image(kBootSkip + 1000));
  rig_.serial.before_send = [&](std::size_t index) {
    // The index counts from 0, so Esc arrives as the 301st byte is about to go; that byte is sent
    // and the stop takes effect before the next.
    if (index == 300) rig_.keyboard.press(kKeyEsc);
  };
  const BootResult result = boot_transfer(rig_.vqr);
  EXPECT_EQ(result.outcome, BootOutcome::kStopped);
  EXPECT_EQ(rig_.serial.sent.size(), 301u) << "the byte being sent when Esc came goes out";
  EXPECT_EQ(result.sent, 301u);
  EXPECT_EQ(help(), "Передано 301 байт");
}

TEST_F(BootTransferTest, AFailedSendStopsTheTransferWithTheCableReport) {
  write_image(image(kBootSkip + 1000));
  rig_.vqr.ncom = 1;
  // Sends 0 to 499 succeed and the one with index 500 fails, which makes 501 calls.
  rig_.serial.fail_sends_from = 500;
  const BootResult result = boot_transfer(rig_.vqr);
  EXPECT_EQ(result.outcome, BootOutcome::kSendFailed);
  EXPECT_EQ(rig_.serial.send_calls, 501u) << "nothing is tried after the failure";
  EXPECT_EQ(help(), "Не подключен кабель к порту COM2");
  expect_report_shape();
}

}  // namespace
}  // namespace vqr
