// End-to-end test of the key 0: boot.bin from the program's directory goes to
// the simulated controller over the pty, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace vqr::e2e {
namespace {

constexpr std::size_t kSkipped = 8192;

std::string as_string(const sim::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(BootLoadTest, KeyZeroSendsEveryByteAfterTheFirst8KiBAndReportsTheCount) {
  TempDir dir;
  const std::string image = random_bytes(kSkipped + 1000, 1);
  const std::string sent = image.substr(kSkipped);
  dir.write("boot.bin", image);
  StationOptions options;
  options.cwd = dir.path();
  Station station(options);
  ASSERT_TRUE(station.reach_main()) << station.term().dump();

  // A command first, so that the report visibly replaces its fields.
  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  const std::size_t packet_bytes = station.controller().received().size();

  // Any number of transfers send the same bytes.
  for (int transfer = 1; transfer <= 2; ++transfer) {
    SCOPED_TRACE("transfer " + std::to_string(transfer));
    station.key("0");
    ASSERT_TRUE(station.wait_for([&] { return station.term().bells() == transfer; }))
        << station.term().dump();
    ASSERT_TRUE(station.wait_fields({"0", "Передано 1000 байт", "", "", "XXXXXXXX"}))
        << station.fields() << "\n"
        << station.term().dump();
    // The controller has the stream once the line has been quiet a while.
    ASSERT_TRUE(station.wait_for([&] {
      return station.controller().boot_stream().size() >= transfer * sent.size();
    })) << station.controller().boot_stream().size();
  }
  const std::string stream = as_string(station.controller().boot_stream());
  ASSERT_EQ(stream.size(), 2 * sent.size());
  EXPECT_TRUE(stream.substr(0, sent.size()) == sent) << "first transfer differs";
  EXPECT_TRUE(stream.substr(sent.size()) == sent) << "second transfer differs";
  EXPECT_EQ(station.controller().received().size(), packet_bytes + 2 * sent.size())
      << "nothing else went out";
  EXPECT_EQ(station.controller().packets().size(), 1u) << "the stream was taken for a packet";
  EXPECT_TRUE(station.term().running());
}

}  // namespace
}  // namespace vqr::e2e
