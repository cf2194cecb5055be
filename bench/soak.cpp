#include "soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "e2e/harness.h"
#include "sim/controller.h"

namespace vqr::bench {

namespace {

using namespace std::chrono_literals;
using e2e::Fields;
using e2e::Station;
using sim::Bytes;
using sim::Step;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// ---- What the controller sends ----

// Bytes that come one after another, `inside` apart (at most 50 ms: each can
// be the second byte of a reply to the one before), `at` after the answer.
// Bursts are 300 ms or more apart: a reply never spans two.
struct Burst {
  Duration at{};
  Bytes bytes;
  Duration inside{};
};

struct Schedule {
  std::vector<Burst> bursts;
};

// What the loopback rig reads back for a command key: keys 1..8 all ones with
// bit k-1 zero, keys a..h bit k set, any other key all ones.
unsigned char rig_reads(char key) {
  if (key >= '1' && key <= '8') return static_cast<unsigned char>(0xFF ^ (1 << (key - '1')));
  if (key >= 'a' && key <= 'h') return static_cast<unsigned char>(1 << (key - 'a'));
  return 0xFF;
}

bool fault(unsigned char bs) {
  return (bs & 0xC0) != 0;
}

// What the controller sends for a step of its script, as its kinds are
// described: the status reply at the answer, the information reply
// kInformationDelay later (after a status byte without faults).
Schedule schedule_of(const Step& step, char key) {
  const unsigned char bi = rig_reads(key);
  const Duration info = sim::kInformationDelay;
  Schedule s;
  auto information_unless_fault = [&](unsigned char bs) {
    if (!fault(bs)) s.bursts.push_back({info, {0xFF, bi}, {}});
  };
  switch (step.kind) {
    case Step::Kind::kSilence:
      break;
    case Step::Kind::kStatus:
      s.bursts.push_back({{}, {0xFF, step.status_byte}, {}});
      information_unless_fault(step.status_byte);
      break;
    case Step::Kind::kLoneZero:
      s.bursts.push_back({{}, {0x00}, {}});
      information_unless_fault(0x00);
      break;
    case Step::Kind::kGarbageThenStatus:
      s.bursts.push_back({{}, {step.first, 0xFF, step.status_byte}, {}});
      information_unless_fault(step.status_byte);
      break;
    case Step::Kind::kStatusOnly:
      s.bursts.push_back({{}, {0xFF, 0x00}, {}});
      break;
    case Step::Kind::kInformationWithoutMarker:
      s.bursts.push_back({{}, {0xFF, 0x00}, {}});
      s.bursts.push_back({info, {step.first, step.second}, {}});
      break;
    case Step::Kind::kLateSecondByte:
      s.bursts.push_back({{}, {0xFF, 0x00}, sim::kLateByteDelay});
      s.bursts.push_back({info, {0xFF, bi}, sim::kLateByteDelay});
      break;
    case Step::Kind::kHangUp:  // the line goes instead: no byte comes
      break;
    case Step::Kind::kRaw: {
      // Chunks of one byte `inside` apart make one burst; a longer delay
      // starts the next.
      Duration at{};
      for (const sim::Chunk& chunk : step.chunks) {
        at += chunk.delay;
        if (s.bursts.empty() || chunk.delay > 50ms) {
          s.bursts.push_back({at, chunk.bytes, {}});
        } else {
          s.bursts.back().inside = chunk.delay;
          s.bursts.back().bytes.insert(s.bursts.back().bytes.end(), chunk.bytes.begin(),
                                       chunk.bytes.end());
        }
      }
      break;
    }
  }
  return s;
}

// ---- The reply rules ----

const std::string kRepeat = "Повторите запрос или выходите.";
const std::string kNoAnswer = "Нет ответа от контроллера !";
const std::string kNoInformation = "Нет инф. байта в течении 3 сек !";

std::string dump(unsigned char first, unsigned char second) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X", first, second);
  return text;
}

std::string fault_text(unsigned char bs) {
  switch (bs >> 6) {
    case 3:
      return "Брак посылки и брак ОЗУ МИ!";
    case 2:
      return "Брак посылки!";
    default:
      return "Брак ОЗУ МИ!";
  }
}

struct Verdict {
  std::string report;  // the kind of report, for the counts
  Fields fields;
};

// The screen after the exchange, by the rules of the two waits and the table
// of reports. `bits` is what the bit column showed before. Bytes the waits
// leave on the line are dropped before the next packet goes out, so they
// change nothing after this exchange.
Verdict expected_screen(const Schedule& schedule, char key, const std::string& bits) {
  struct Byte {
    unsigned char value;
    std::size_t burst;
  };
  std::vector<Byte> line;
  for (std::size_t b = 0; b < schedule.bursts.size(); ++b) {
    for (unsigned char v : schedule.bursts[b].bytes) line.push_back({v, b});
  }
  const std::string command(1, key);
  std::size_t next = 0;
  // A byte taken, and whether the byte after it on the line can be the
  // second byte of its reply (it comes within 50 ms).
  auto second_follows = [&] {
    return next < line.size() && line[next].burst == line[next - 1].burst;
  };

  // The status reply: ten cycles, one byte each.
  std::optional<unsigned char> bs;
  for (int cycle = 0; cycle < 10 && next < line.size() && !bs; ++cycle) {
    const unsigned char b = line[next++].value;
    if (b == 0x00) {
      bs = 0x00;  // a lone 00 stands for FF 00
    } else if (b == 0xFF && second_follows()) {
      bs = line[next++].value;
    }  // any other byte, or a marker with no second byte: the cycle is spent
  }
  if (!bs) return {"no status reply", {command, kRepeat, kNoAnswer, "", bits}};
  const std::string status = dump(0xFF, *bs);
  if (fault(*bs)) return {"status fault", {command, fault_text(*bs), status, "", bits}};

  // The information reply: any two bytes that come together.
  while (next < line.size()) {
    const unsigned char b0 = line[next++].value;
    if (!second_follows()) continue;
    const unsigned char b1 = line[next++].value;
    std::string shown_bits;
    for (int n = 0; n < 8; ++n) shown_bits += ((b1 >> n) & 1) ? '1' : '0';
    return {"both replies",
            {command, "Передана команда:" + command, status, dump(b0, b1), shown_bits}};
  }
  return {"no information reply", {command, kRepeat, status, kNoInformation, "XXXXXXXX"}};
}

// ---- Random scripts of every kind ----

class Scripts {
 public:
  explicit Scripts(unsigned seed) : random_(seed) {}

  // A step for the command key, and the name of its kind.
  std::pair<Step, std::string> next() {
    switch (pick(9)) {
      case 0:
        return {Step::silence(), "silence"};
      case 1:
        return {Step::status(status_byte()), "status byte"};
      case 2:
        return {Step::lone_zero(), "lone 00"};
      case 3:
        return {Step::garbage_then_status(garbage(), status_byte()), "stray byte, then status"};
      case 4:
        return {Step::status_only(), "status only"};
      case 5:
        return {Step::information_without_marker(any(), any()), "information without marker"};
      case 6:
        return {Step::late_second_byte(), "second bytes 50 ms late"};
      case 7:
        return {Step::hang_up(), "hang-up"};
      default:
        return {Step::raw(raw()), "raw bytes"};
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  unsigned char any() { return static_cast<unsigned char>(pick(256)); }
  unsigned char garbage() { return static_cast<unsigned char>(1 + pick(254)); }
  // Each of the four fault classes of bits 7 and 6 as often, 00 as often.
  unsigned char status_byte() {
    const int cls = pick(5);
    return cls == 4 ? 0x00 : static_cast<unsigned char>(cls * 0x40 + pick(0x40));
  }
  Duration inside() { return pick(2) ? Duration{} : std::chrono::milliseconds(pick(41)); }

  // Bursts of a status phase and an information phase, turned into chunks.
  std::vector<sim::Chunk> raw() {
    std::vector<Burst> bursts;
    auto add = [&](Duration at, Bytes bytes, Duration in = {}) {
      bursts.push_back({at, std::move(bytes), in});
    };
    const unsigned char bs = status_byte();
    bool information = !fault(bs);
    switch (pick(8)) {
      case 0:  // FF BS
        add({}, {0xFF, bs}, inside());
        break;
      case 1:  // a lone 00
        add({}, {0x00});
        information = true;
        break;
      case 2: {  // stray bytes, then FF BS
        Bytes b(1 + pick(4));
        for (auto& g : b) g = garbage();
        b.insert(b.end(), {0xFF, bs});
        add({}, b);
        break;
      }
      case 3:  // a marker alone, then 350 ms later a lone 00
        add({}, {0xFF});
        add(350ms, {0x00});
        information = true;
        break;
      case 4:  // a marker alone, then a stray byte and FF BS
        add({}, {0xFF});
        add(350ms, {garbage(), 0xFF, bs});
        break;
      case 5: {  // stray bytes only: no status reply
        Bytes b(1 + pick(10));
        for (auto& g : b) g = garbage();
        add({}, b);
        information = false;
        break;
      }
      case 6:  // a marker alone: no status reply
        add({}, {0xFF});
        information = false;
        break;
      default:  // both replies at once
        if (fault(bs)) {
          add({}, {0xFF, bs});
        } else {
          add({}, {0xFF, bs, any(), any()});
        }
        information = false;
    }
    if (information) {
      const Duration at = bursts.back().at + std::chrono::milliseconds(600 + pick(900));
      const unsigned char b0 = pick(2) ? 0xFF : any();
      switch (pick(5)) {
        case 0:  // a whole information reply
          add(at, {b0, any()}, inside());
          break;
        case 1:  // none
          break;
        case 2:  // its first byte alone
          add(at, {b0});
          break;
        case 3:  // a first byte alone, then a whole reply 400 ms later
          add(at, {b0});
          add(at + 400ms, {any(), any()}, inside());
          break;
        default:  // two lone bytes 400 ms apart
          add(at, {b0});
          add(at + 400ms, {any()});
      }
    }
    std::vector<sim::Chunk> chunks;
    Duration last{};
    for (const Burst& b : bursts) {
      for (std::size_t i = 0; i < b.bytes.size(); ++i) {
        if (i > 0 && b.inside == Duration{}) {
          chunks.back().bytes.push_back(b.bytes[i]);
          continue;
        }
        const Duration at = i == 0 ? b.at : last + b.inside;
        chunks.push_back({at - last, {b.bytes[i]}});
        last = at;
      }
    }
    // Now and then bytes after the last one, at the same instant: what the
    // waits leave of them must be dropped before the next packet. (A byte that
    // came later could come after the next packet, and be its reply.)
    if (pick(4) == 0) {
      for (int n = 1 + pick(3); n > 0; --n) chunks.back().bytes.push_back(any());
    }
    return chunks;
  }

  std::mt19937 random_;
};

// ---- The lanes ----

constexpr std::string_view kCommandKeys = "123456789abcdefgh";
// How long one exchange may take before its screen counts as wrong: far more
// than the six-second information wait and the script's delays.
constexpr Duration kExchangeLimit = 20s;
constexpr std::size_t kFailuresKept = 5;

std::string describe(const Fields& f) {
  std::ostringstream out;
  out << f;
  return out.str();
}

class Lane {
 public:
  Lane(unsigned seed, int exchanges) : scripts_(seed), random_(seed + 1), left_(exchanges) {
    trace_ = dir_.path() + "/trace";
    e2e::StationOptions options;
    options.args = {"--trace", trace_};
    // Behind a USB adapter of a made-up machine: a pty's path is never taken
    // up again after its hang-up, while the same adapter plugged back is.
    options.machine = &machine_;
    station_ = std::make_unique<Station>(options);
    if (!station_->reach_main())
      throw std::runtime_error("soak: no main screen\n" + station_->term().dump());
  }

  Station& station() { return *station_; }
  bool done() const { return done_; }

  // Moves the lane on: checks a finished exchange and starts the next.
  void advance(SoakResult& result) {
    if (done_) return;
    if (ending_) {
      if (auto status = station_->term().exit_status()) {
        if (*status != 0) {
          ++result.bad_exits;
          fail(result, "exit status " + std::to_string(*status) + " after Esc");
        }
        done_ = true;
      } else if (Clock::now() > deadline_) {
        ++result.bad_exits;
        fail(result, "no exit after Esc");
        done_ = true;
      }
      return;
    }
    if (running_) {
      if (station_->fields() == expected_.fields && reports() > reports_before_) {
        finish(result);
      } else if (Clock::now() > deadline_) {
        ++result.misreports;
        ++result.exchanges;
        fail(result, "misreport for key " + std::string(1, key_) + ", script " + kind_ +
                         ": expected " + describe(expected_.fields) + ", shown " +
                         describe(station_->fields()) + "\n" + trace_tail());
        done_ = true;  // the lane's program is no longer where the soak thinks
        return;
      } else {
        return;
      }
    }
    if (left_ == 0) {
      station_->key(e2e::keys::kEsc);
      ending_ = true;
      deadline_ = Clock::now() + kExchangeLimit;
      return;
    }
    start();
  }

 private:
  void start() {
    char key;
    do {
      key = kCommandKeys[std::uniform_int_distribution<std::size_t>(
          0, kCommandKeys.size() - 1)(random_)];
    } while (key == key_);  // a new key, so that the Command field shows each exchange begin
    key_ = key;
    auto [step, kind] = scripts_.next();
    kind_ = kind;
    expected_ = expected_screen(schedule_of(step, key), key, bits_);
    hang_up_ = step.kind == Step::Kind::kHangUp;
    station_->controller().script(std::move(step));
    reports_before_ = reports();
    station_->key(std::string_view(&key_, 1));
    deadline_ = Clock::now() + kExchangeLimit;
    running_ = true;
    --left_;
  }

  void finish(SoakResult& result) {
    running_ = false;
    ++result.exchanges;
    ++result.by_kind[kind_];
    ++result.by_report[expected_.report];
    bits_ = expected_.fields.bits;
    ++packets_;
    const auto& packets = station_->controller().packets();
    const Bytes want{0xFF, 0x01, 0x00, static_cast<unsigned char>(key_),
                     static_cast<unsigned char>(key_)};
    if (packets.size() != packets_ || packets.back().bytes != want || !packets.back().checksum_ok) {
      ++result.wrong_packets;
      fail(result, "wrong packet for key " + std::string(1, key_));
    }
    if (hang_up_) station_->line().replug();
  }

  // The report lines in the program's trace: one per exchange, once it is over.
  int reports() const {
    std::ifstream in(trace_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (std::size_t at = text.find("report: "); at != std::string::npos;
         at = text.find("report: ", at + 1)) {
      ++count;
    }
    return count;
  }

  std::string trace_tail() const {
    std::ifstream in(trace_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "trace, the last lines:\n" + text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
  }

  void fail(SoakResult& result, const std::string& what) {
    if (result.failures.size() < kFailuresKept) result.failures.push_back(what);
  }

  e2e::TempDir dir_;
  std::string trace_;
  support::FakeSystem machine_;
  std::unique_ptr<Station> station_;
  Scripts scripts_;
  std::mt19937 random_;
  int left_;
  std::size_t packets_ = 0;
  bool running_ = false;
  bool ending_ = false;
  bool done_ = false;
  bool hang_up_ = false;
  char key_ = 0;
  std::string kind_;
  Verdict expected_;
  std::string bits_ = "XXXXXXXX";  // the main screen's marks
  int reports_before_ = 0;
  Clock::time_point deadline_{};
};

}  // namespace

SoakResult run_soak(const SoakConfig& config) {
  const auto started = Clock::now();
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < config.lanes; ++i) {
    const int share =
        config.exchanges / config.lanes + (i < config.exchanges % config.lanes ? 1 : 0);
    lanes.push_back(std::make_unique<Lane>(config.seed * 1000 + static_cast<unsigned>(i), share));
  }
  std::vector<e2e::Pumped*> parts;
  for (auto& lane : lanes) {
    parts.push_back(&lane->station().term());
    parts.push_back(&lane->station().line());
  }
  e2e::Session session(parts);
  SoakResult result;
  for (;;) {
    bool all_done = true;
    for (auto& lane : lanes) {
      lane->advance(result);
      all_done = all_done && lane->done();
    }
    if (all_done) break;
    // Wakes on any output, line byte or exit, and at the latest every 100 ms
    // for the lanes' limits.
    session.pump_once(Clock::now() + 100ms);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

}  // namespace vqr::bench
