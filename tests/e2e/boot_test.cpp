// End-to-end test of the key 0: boot.bin from the program's directory goes to
// the simulated controller over the pty, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/line_setting.h"
#include "harness.h"

namespace vqr::e2e {
namespace {

constexpr std::size_t kSkipped = 8192;

std::string as_string(const sim::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The program started in a directory of its own whose boot.bin holds the
// skipped 8 KiB and then `payload` random bytes.
struct BootStation {
  BootStation(std::size_t payload, unsigned seed)
      : image(random_bytes(kSkipped + payload, seed)),
        sent(image.substr(kSkipped)),
        station(with_image(dir, image)) {}

  static StationOptions with_image(TempDir& in, const std::string& bytes) {
    in.write("boot.bin", bytes);
    StationOptions options;
    options.cwd = in.path();
    return options;
  }

  TempDir dir;
  std::string image;
  std::string sent;  // what goes on the line
  Station station;
};

TEST(BootLoadTest, KeyZeroSendsEveryByteAfterTheFirst8KiBAndReportsTheCount) {
  BootStation boot(1000, 1);
  Station& station = boot.station;
  const std::string& sent = boot.sent;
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

// The controller takes the bytes at 872.7 a second, as on a 9600 8O1 line.
// Within 100 ms of line time is within this many bytes.
constexpr std::size_t kLineBound = 87;
// 8 KiB take 9.4 s of line time: the safety timeout of a wait for a whole
// transfer leaves room for a slow machine, and only stops a hung test.
constexpr auto kTransferSafety = std::chrono::seconds(40);

// The count of a progress text "Передано N из M байт", if the field shows one.
std::optional<std::size_t> progress_count(const std::string& help, std::size_t total) {
  static const std::regex kProgress("Передано ([0-9]+) из ([0-9]+) байт");
  std::smatch m;
  if (!std::regex_match(help, m, kProgress) || std::stoul(m[2]) != total) return std::nullopt;
  return std::stoul(m[1]);
}

// The count of a stopped transfer's report "Передано N байт", if the Help
// field shows one.
std::optional<std::size_t> stopped_count(Station& station) {
  static const std::regex kReport("Передано ([0-9]+) байт");
  const std::string help = station.field(place::kHelpRow);
  std::smatch m;
  if (!std::regex_match(help, m, kReport)) return std::nullopt;
  return std::stoul(m[1]);
}

TEST(BootLoadTest, OnALineTheTransferShowsProgressEndsWhenAllArrivedAndEscStopsItAtOnce) {
  BootStation boot(8192, 7);
  Station& station = boot.station;
  const std::string& sent = boot.sent;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();

  // The whole image: progress on the way, the report once it is all out.
  station.key("0");
  std::vector<std::size_t> counts;
  ASSERT_TRUE(station.wait_for(
      [&] {
        const std::string help = station.field(place::kHelpRow);
        if (auto n = progress_count(help, sent.size())) {
          if (counts.empty() || counts.back() != *n) counts.push_back(*n);
        }
        return help == "Передано 8192 байт";
      },
      kTransferSafety))
      << station.fields();
  const std::size_t got_at_report = station.controller().received().size();
  EXPECT_GE(got_at_report + kLineBound, sent.size()) << "the report came before the bytes";
  EXPECT_GE(counts.size(), 10u) << "about 9.4 s of progress, shown a few times a second";
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(station.term().bells(), 1);

  // Esc half way: the report's count is what the controller got, and the
  // next command's packet is the next thing on the line.
  station.key("0");
  ASSERT_TRUE(station.wait_for([&] {
    auto n = progress_count(station.field(place::kHelpRow), sent.size());
    return n && *n >= 3000;
  })) << station.fields();
  station.key("\x1b");
  std::optional<std::size_t> stopped;
  ASSERT_TRUE(station.wait_for([&] { return (stopped = stopped_count(station)).has_value(); }))
      << station.fields();
  const std::size_t reported = *stopped;
  EXPECT_LT(reported, sent.size());
  EXPECT_TRUE(station.term().running()) << "Esc in a transfer stops it, not the program";

  station.key("5");
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "FF EF", "11110111"}))
      << station.fields() << "\n"
      << station.term().dump();
  const std::string stream(station.controller().boot_stream().begin(),
                           station.controller().boot_stream().end());
  ASSERT_GE(stream.size(), sent.size());
  const std::size_t got = stream.size() - sent.size();
  // A pty tells no queue: the count is all that left the program, so it is
  // never fewer than the controller got.
  EXPECT_LE(got, reported) << "the controller got more than the report counts";
  EXPECT_LE(reported, got + kLineBound) << "the report counts bytes the controller never got";
  EXPECT_TRUE(stream.substr(sent.size()) == sent.substr(0, got)) << "the stream differs";
  EXPECT_EQ(station.controller().packets().size(), 1u);
}

// A pty whose reader is slower than the line: the bytes the program has
// counted as out pile up in the pty, more of them than the reader's side
// takes in (4 KiB), the rest held where a flush of the pty would drop them.
// After Esc the count is exactly what the controller gets, none of them
// dropped and none counted that never came.
TEST(BootLoadTest, OnAPtyWithASlowerReaderTheCountAfterEscIsWhatTheControllerGets) {
  BootStation boot(8192, 11);
  Station& station = boot.station;
  station.line().read_at(8 * line_byte_time(line_setting_of(kLineSetting)));
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.key("0");
  // 6000 counted, about 750 read: 5250 in the pty.
  ASSERT_TRUE(station.wait_for(
      [&] {
        auto n = progress_count(station.field(place::kHelpRow), boot.sent.size());
        return n && *n >= 6000;
      },
      kTransferSafety))
      << station.fields();
  station.key(keys::kEsc);
  std::optional<std::size_t> stopped;
  ASSERT_TRUE(station.wait_for([&] { return (stopped = stopped_count(station)).has_value(); }))
      << station.fields();
  const std::size_t reported = *stopped;
  // The controller reads on, now as fast as the bytes come.
  station.line().read_at(Duration::zero());
  ASSERT_TRUE(station.wait_for(
      [&] { return station.controller().boot_stream().size() >= reported; }, kTransferSafety))
      << station.controller().boot_stream().size() << " of " << reported;
  const std::string stream = as_string(station.controller().boot_stream());
  EXPECT_EQ(stream.size(), reported);
  EXPECT_TRUE(stream == boot.sent.substr(0, stream.size())) << "the stream differs";
}

// The screen names the file that --boot gave; standard error tells why it
// could not be read once the screen is given back, in the operator's language.
TEST(BootLoadTest, ABootImageThatIsNoFileIsNamedOnTheScreenAndItsReasonToldAtTheEnd) {
  struct Case {
    const char* language;
    const char* told;
  };
  for (const Case& c :
       {Case{"C.UTF-8", "test_vqr: boot image %s: a directory, not a regular file"},
        Case{"ru_RU.UTF-8", "test_vqr: загрузочный файл %s: каталог, а не обычный файл"}}) {
    SCOPED_TRACE(c.language);
    TempDir dir;
    const std::string images = dir.path() + "/images";
    ASSERT_EQ(::mkdir(images.c_str(), 0755), 0);
    StationOptions options;
    options.args = {"--boot", images};
    options.env = {{"LANG", c.language}, {"LC_ALL", c.language}};
    Station station(options);
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    for (int press = 1; press <= 2; ++press) {
      station.key("0");
      ASSERT_TRUE(station.wait_for([&] { return station.term().bells() == press; }));
      ASSERT_TRUE(station.wait_fields({"0", "Нет файла с именем images", "", "", "XXXXXXXX"}))
          << station.fields() << "\n"
          << station.term().dump();
    }
    EXPECT_TRUE(station.controller().received().empty());
    station.key(keys::kEsc);
    ASSERT_TRUE(station.wait_exit()) << station.term().dump();
    EXPECT_EQ(station.term().exit_status(), 0);
    char told[512];
    std::snprintf(told, sizeof told, c.told, images.c_str());
    const std::string& output = station.term().output();
    const std::size_t at = output.find(told);
    EXPECT_NE(at, std::string::npos)
        << output.substr(output.size() > 400 ? output.size() - 400 : 0);
    EXPECT_EQ(output.find(told, at + 1), std::string::npos) << "told once for both";
  }
}

}  // namespace
}  // namespace vqr::e2e
