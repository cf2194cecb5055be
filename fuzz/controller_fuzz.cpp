// The simulated controller's framing fed random bytes (frames among them, good
// and bad) in chunks at random instants, with scripted answers of every kind
// and the line dropped now and then.
//
// Properties:
// - Split anywhere: a burst (bytes with less than kQuietGap between them, or
//   less than kFrameStall after a burst that is so far the start of a frame) fed
//   in chunks, with the controller asked for its replies between them, gives
//   the same packets, boot stream and replies as the whole burst fed at the
//   instant of its last chunk.
// - Every byte counts once: each burst is either all boot stream or boot
//   stream followed by one packet, a whole frame FF n 00 I1..In KS (n at most
//   6) that ends the burst; a burst with no packet ends with no whole frame.
//   The checksum verdict is the sum of I1..In against KS, and the answer
//   comes once the burst is judged (the quiet that ends it is over), and no
//   sooner than a status delay after the packet's last byte.
// - When the line is quiet long enough for each answer to be out before the
//   next packet, the bytes of each answer are those its script step (or, with
//   no step, the packet's checksum) calls for, the first one at the instant of
//   the answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sim/controller.h"

namespace vqr::sim {
namespace {

using fuzz::check;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

struct Arrival {  // bytes reaching the controller
  TimePoint at;
  Bytes bytes;
  bool take_after = false;  // ask both controllers for replies right after
};

// What the loopback rig reads back: keys 1..8 the ROA byte with bit k-1 zero,
// keys a..h the ROB byte with bit k set, anything else all ones.
unsigned char rig_reads(unsigned char command) {
  if (command >= '1' && command <= '8')
    return static_cast<unsigned char>(0xFF ^ (1 << (command - '1')));
  if (command >= 'a' && command <= 'h') return static_cast<unsigned char>(1 << (command - 'a'));
  return 0xFF;
}

Bytes frame(FuzzedDataProvider& input) {
  const auto n = input.ConsumeIntegralInRange<unsigned char>(0, 6);
  Bytes f{0xFF, n, 0x00};
  unsigned char sum = 0;
  for (unsigned char i = 0; i < n; ++i) {
    const unsigned char b = input.ConsumeBool()
                                ? input.ConsumeIntegralInRange<unsigned char>('1', 'h')
                                : input.ConsumeIntegral<unsigned char>();
    f.push_back(b);
    sum = static_cast<unsigned char>(sum + b);
  }
  f.push_back(input.ConsumeBool() ? sum : input.ConsumeIntegral<unsigned char>());
  return f;
}

Step step(FuzzedDataProvider& input) {
  const auto b0 = input.ConsumeIntegral<unsigned char>();
  const auto b1 = input.ConsumeIntegral<unsigned char>();
  switch (input.ConsumeIntegralInRange<int>(0, 8)) {
    case 0:
      return Step::silence();
    case 1:
      return Step::status(b0);
    case 2:
      return Step::lone_zero();
    case 3:
      return Step::garbage_then_status(b0, b1);
    case 4:
      return Step::status_only();
    case 5:
      return Step::information_without_marker(b0, b1);
    case 6:
      return Step::late_second_byte();
    case 7:
      return Step::hang_up();
    default: {
      std::vector<Chunk> chunks(input.ConsumeIntegralInRange<std::size_t>(0, 3));
      for (Chunk& c : chunks) {
        c.delay = milliseconds(input.ConsumeIntegralInRange<int>(0, 300));
        c.bytes =
            input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, 4));
      }
      return Step::raw(std::move(chunks));
    }
  }
}

// The answer a step (or no step) calls for.
Bytes answer_bytes(const std::optional<Step>& s, const Packet& packet) {
  const unsigned char bi = packet.bytes.size() > 4 ? rig_reads(packet.bytes[3]) : 0xFF;
  auto with_information = [bi](Bytes status) {
    if ((status.back() & 0xC0) == 0) status.insert(status.end(), {0xFF, bi});
    return status;
  };
  if (!s) return packet.checksum_ok ? Bytes{0xFF, 0x00, 0xFF, bi} : Bytes{0xFF, 0x80};
  switch (s->kind) {
    case Step::Kind::kSilence:
    case Step::Kind::kHangUp:
      return {};
    case Step::Kind::kStatus:
      return with_information({0xFF, s->status_byte});
    case Step::Kind::kLoneZero:
      return {0x00, 0xFF, bi};
    case Step::Kind::kGarbageThenStatus: {
      Bytes b = with_information({0xFF, s->status_byte});
      b.insert(b.begin(), s->first);
      return b;
    }
    case Step::Kind::kStatusOnly:
      return {0xFF, 0x00};
    case Step::Kind::kInformationWithoutMarker:
      return {0xFF, 0x00, s->first, s->second};
    case Step::Kind::kLateSecondByte:
      return {0xFF, 0x00, 0xFF, bi};
    case Step::Kind::kRaw: {
      Bytes b;
      for (const Chunk& c : s->chunks) b.insert(b.end(), c.bytes.begin(), c.bytes.end());
      return b;
    }
  }
  return {};
}

// From the answer to its first byte: a raw step's chunks wait their delays.
Duration first_byte_after(const std::optional<Step>& s) {
  Duration after{};
  if (!s || s->kind != Step::Kind::kRaw) return after;
  for (const Chunk& c : s->chunks) {
    after += c.delay;
    if (!c.bytes.empty()) break;
  }
  return after;
}

// Whether `burst` ends with a whole frame of n command bytes, n at most 6.
// FF, FF n or FF n 00 I1..: a frame begun (n at most 6) and not yet whole.
bool starts_frame(const Bytes& burst) {
  if (burst.empty() || burst[0] != 0xFF) return false;
  if (burst.size() == 1) return true;
  if (burst[1] > 6 || (burst.size() >= 3 && burst[2] != 0)) return false;
  return burst.size() < std::size_t{burst[1]} + 4;
}

// The quiet after a burst, which began on a quiet line, that ends it.
Duration quiet_after(const Bytes& burst) {
  return starts_frame(burst) ? kFrameStall : kQuietGap;
}

bool ends_with_frame(const Bytes& burst) {
  for (std::size_t n = 0; n <= 6 && n + 4 <= burst.size(); ++n) {
    const std::size_t at = burst.size() - n - 4;
    if (burst[at] == 0xFF && burst[at + 1] == n && burst[at + 2] == 0) return true;
  }
  return false;
}

}  // namespace
}  // namespace vqr::sim

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  using namespace vqr::sim;
  FuzzedDataProvider input(data, size);
  // Sparse: each burst is followed by a quiet line long enough for its answer
  // (at most 0.3 s + 0.05 s, or three raw chunks of 0.3 s) to be out.
  const bool sparse = input.ConsumeBool();
  std::vector<std::optional<Step>> steps;
  const std::size_t step_count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < step_count; ++i) steps.emplace_back(step(input));

  // The chunks, and the bursts they make.
  std::vector<Arrival> chunks;
  std::vector<std::size_t> burst_end;  // index of each burst's last chunk
  Bytes so_far;                        // the bytes of the burst being made
  TimePoint now = kStart;
  while (input.remaining_bytes() > 0 && chunks.size() < 40) {
    const bool new_burst = chunks.empty() || input.ConsumeBool();
    if (new_burst && !chunks.empty()) burst_end.push_back(chunks.size() - 1);
    if (new_burst) {
      // Often exactly the quiet that ends the burst.
      const Duration quiet = quiet_after(so_far);
      now += sparse ? std::chrono::seconds(3)
             : input.ConsumeBool()
                 ? quiet
                 : quiet + microseconds(input.ConsumeIntegralInRange<int>(0, 40'000));
      so_far.clear();
    } else {
      now += input.ConsumeBool() ? kQuietGap - microseconds(1)
                                 : microseconds(input.ConsumeIntegralInRange<int>(0, 19'999));
    }
    Arrival chunk{now, {}, input.ConsumeBool()};
    if (input.ConsumeBool()) {
      chunk.bytes = frame(input);
    } else {
      chunk.bytes =
          input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(1, 12));
    }
    if (chunk.bytes.empty()) chunk.bytes.push_back(0xFF);
    so_far.insert(so_far.end(), chunk.bytes.begin(), chunk.bytes.end());
    chunks.push_back(std::move(chunk));
  }
  if (chunks.empty()) return 0;
  burst_end.push_back(chunks.size() - 1);

  Controller chunked;  // fed chunk by chunk
  Controller whole;    // fed each burst at once
  for (const auto& s : steps) {
    chunked.script(*s);
    whole.script(*s);
  }
  Bytes fed;
  std::vector<Bytes> bursts;
  std::vector<TimePoint> burst_last;
  std::vector<std::pair<TimePoint, Bytes>> replies;  // from `whole`, with their instants
  std::size_t packets_before = 0;

  // Each drop of the line: when, and how many bursts had come by then.
  std::vector<std::pair<TimePoint, std::size_t>> drops;
  // Takes the replies due at `at` from both; where a burst ends, a hang-up
  // that is due drops the line of both (inside a burst only `chunked` has
  // its first chunks, so the line stays up until the burst's end).
  auto take_both = [&](TimePoint at, bool at_burst_end) {
    const Bytes a = chunked.take_due(at);
    const Bytes b = whole.take_due(at);
    check(a == b, "replies differ with the burst fed in chunks");
    if (!b.empty()) replies.push_back({at, b});
    const bool hang_a = chunked.hang_up_due(at);
    const bool hang_b = whole.hang_up_due(at);
    check(hang_a == hang_b, "a hang-up differs with the burst fed in chunks");
    if (hang_b && at_burst_end) {
      chunked.drop_line();
      whole.drop_line();
      drops.push_back({at, bursts.size()});
    }
  };

  std::size_t next_end = 0;
  Bytes burst;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Arrival& c = chunks[i];
    chunked.receive(c.bytes, c.at);
    burst.insert(burst.end(), c.bytes.begin(), c.bytes.end());
    fed.insert(fed.end(), c.bytes.begin(), c.bytes.end());
    const bool ends = i == burst_end[next_end];
    if (ends) {
      whole.receive(burst, c.at);
      bursts.push_back(burst);
      burst_last.push_back(c.at);
      burst.clear();
      ++next_end;
    }
    if (c.take_after) take_both(c.at, ends);
    if (!ends) continue;
    // Where the burst ends: step through every due instant up to the next
    // burst, so that in a sparse run each answer is out before the next packet.
    const TimePoint until =
        i + 1 < chunks.size() ? chunks[i + 1].at : c.at + std::chrono::seconds(3);
    while (const auto due = whole.next_due()) {
      if (*due >= until) break;
      take_both(*due, true);
    }
    if (sparse) {
      const auto& packets = whole.packets();
      for (std::size_t p = packets_before; p < packets.size(); ++p) {
        const std::optional<Step> s = p < steps.size() ? steps[p] : std::nullopt;
        const Bytes want = answer_bytes(s, packets[p]);
        Bytes got;
        std::optional<TimePoint> first_at;
        for (const auto& [at, bytes] : replies) {
          if (at < packets[p].answered_at) continue;
          if (!first_at) first_at = at;
          got.insert(got.end(), bytes.begin(), bytes.end());
        }
        check(got == want, "an answer is not what its step calls for");
        if (!want.empty()) {
          check(*first_at == packets[p].answered_at + first_byte_after(s),
                "an answer began at the wrong instant");
        }
      }
      packets_before = packets.size();
      replies.clear();
    }
  }
  chunked.drop_line();
  whole.drop_line();

  check(chunked.packets().size() == whole.packets().size(),
        "packets differ with the burst fed in chunks");
  for (std::size_t p = 0; p < whole.packets().size(); ++p) {
    const Packet& a = chunked.packets()[p];
    const Packet& b = whole.packets()[p];
    check(a.bytes == b.bytes && a.checksum_ok == b.checksum_ok && a.answered_at == b.answered_at,
          "a packet differs with the burst fed in chunks");
  }
  check(chunked.boot_stream() == whole.boot_stream(),
        "the boot stream differs with the burst fed in chunks");

  // Each burst: boot stream, then at most one packet that ends it.
  Bytes boot;
  std::size_t p = 0;
  const auto& packets = whole.packets();
  for (std::size_t k = 0; k < bursts.size(); ++k) {
    const Bytes& b = bursts[k];
    const TimePoint judged = burst_last[k] + quiet_after(b);
    bool dropped = false;  // the line went before the burst was judged
    for (const auto& [t, came] : drops) dropped = dropped || (came == k + 1 && t < judged);
    const bool has_packet =
        p < packets.size() &&
        packets[p].answered_at == burst_last[k] + std::max(quiet_after(b), kStatusDelay);
    if (!has_packet) {
      check(dropped || !ends_with_frame(b), "a burst that ends with a whole frame got no answer");
      boot.insert(boot.end(), b.begin(), b.end());
      continue;
    }
    check(!dropped, "a burst answered after the line was dropped");
    const Packet& packet = packets[p++];
    const Bytes& f = packet.bytes;
    check(f.size() >= 4 && f.size() <= 10 && f[0] == 0xFF && f[1] == f.size() - 4 && f[2] == 0,
          "a packet that is no whole frame");
    check(b.size() >= f.size() &&
              std::equal(f.begin(), f.end(), b.end() - static_cast<long>(f.size())),
          "a packet that does not end its burst");
    unsigned char sum = 0;
    for (std::size_t i = 3; i + 1 < f.size(); ++i) sum = static_cast<unsigned char>(sum + f[i]);
    check(packet.checksum_ok == (sum == f.back()), "a wrong checksum verdict");
    boot.insert(boot.end(), b.begin(), b.end() - static_cast<long>(f.size()));
  }
  check(p == packets.size(), "a packet that came from no burst");
  check(whole.boot_stream() == boot, "the boot stream is not the bytes outside the packets");
  return 0;
}
