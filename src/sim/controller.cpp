#include "sim/controller.h"

#include <algorithm>
#include <utility>

#include "sim/replay.h"

namespace vqr::sim {

namespace {

constexpr unsigned char kStatusNormal = 0x00;
constexpr unsigned char kStatusBadPacket = 0x80;
// Bits 7 and 6 of the status byte report faults; with both clear the
// information reply follows.
constexpr unsigned char kStatusFaults = 0xC0;

}  // namespace

unsigned char loopback_byte(unsigned char command) {
  if (command >= '1' && command <= '8') {
    return static_cast<unsigned char>(~(1u << (command - '1')));
  }
  if (command >= 'a' && command <= 'h') {
    return static_cast<unsigned char>(1u << (command - 'a'));
  }
  return 0xFF;  // inputs at rest: the active level is 0
}

Step Step::silence() {
  return make(Kind::kSilence);
}

Step Step::status(unsigned char bs) {
  Step step = make(Kind::kStatus);
  step.status_byte = bs;
  return step;
}

Step Step::lone_zero() {
  return make(Kind::kLoneZero);
}

Step Step::garbage_then_status(unsigned char garbage, unsigned char bs) {
  Step step = make(Kind::kGarbageThenStatus);
  step.first = garbage;
  step.status_byte = bs;
  return step;
}

Step Step::status_only() {
  return make(Kind::kStatusOnly);
}

Step Step::information_without_marker(unsigned char b0, unsigned char b1) {
  Step step = make(Kind::kInformationWithoutMarker);
  step.first = b0;
  step.second = b1;
  return step;
}

Step Step::late_second_byte() {
  return make(Kind::kLateSecondByte);
}

Step Step::hang_up() {
  return make(Kind::kHangUp);
}

Step Step::raw(std::vector<Chunk> chunks) {
  Step step = make(Kind::kRaw);
  step.chunks = std::move(chunks);
  return step;
}

Step Step::make(Kind kind) {
  Step step;
  step.kind = kind;
  return step;
}

namespace {

// Whether `bytes` are the start of a frame, FF n 00 I1..In KS, and not yet
// all of it.
bool starts_frame(const Bytes& bytes) {
  if (bytes.empty() || bytes[0] != kMarker) return false;
  if (bytes.size() == 1) return true;
  if (bytes[1] > kMaxCommandBytes || (bytes.size() >= 3 && bytes[2] != 0)) return false;
  return bytes.size() < std::size_t{bytes[1]} + 4;
}

}  // namespace

Controller::Controller(History history) : history_(history) {}

Controller::~Controller() = default;

void Controller::receive(const Bytes& bytes, TimePoint now) {
  if (bytes.empty()) return;
  // A gap since the last byte ended the previous burst even if nobody asked
  // the engine in between.
  settle(now);
  const bool quiet = !any_byte_ || now - last_byte_at_ >= kQuietGap;
  if (burst_.empty()) burst_after_quiet_ = quiet;
  any_byte_ = true;
  burst_.insert(burst_.end(), bytes.begin(), bytes.end());
  burst_at_.insert(burst_at_.end(), bytes.size(), now);
  if (history_ == History::kKept) received_.insert(received_.end(), bytes.begin(), bytes.end());
  last_byte_at_ = now;
  // Only the tail of a burst can be a packet.
  if (burst_.size() > kMaxFrame) {
    const std::size_t head = burst_.size() - kMaxFrame;
    to_boot_stream(0, head);
    burst_.erase(burst_.begin(), burst_.begin() + static_cast<std::ptrdiff_t>(head));
    burst_at_.erase(burst_at_.begin(), burst_at_.begin() + static_cast<std::ptrdiff_t>(head));
    burst_after_quiet_ = false;
  }
  if (replay_ && burst_after_quiet_ && replay_->expects(burst_)) judge_burst(Duration::zero());
}

Bytes Controller::take_boot_bytes() {
  Bytes taken;
  taken.swap(boot_untaken_);
  return taken;
}

void Controller::to_boot_stream(std::size_t begin, std::size_t end) {
  boot_untaken_.insert(boot_untaken_.end(), burst_.begin() + static_cast<std::ptrdiff_t>(begin),
                       burst_.begin() + static_cast<std::ptrdiff_t>(end));
  if (history_ == History::kKept) {
    boot_stream_.insert(boot_stream_.end(), burst_.begin() + static_cast<std::ptrdiff_t>(begin),
                        burst_.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

Bytes Controller::take_due(TimePoint now) {
  settle(now);
  Bytes due;
  auto end = outgoing_.upper_bound(now);
  for (auto it = outgoing_.begin(); it != end; ++it) {
    if (due.empty()) {
      due = std::move(it->second);  // a long reply is not copied
    } else {
      due.insert(due.end(), it->second.begin(), it->second.end());
    }
  }
  outgoing_.erase(outgoing_.begin(), end);
  if (history_ == History::kKept) sent_.insert(sent_.end(), due.begin(), due.end());
  return due;
}

std::optional<TimePoint> Controller::next_due() const {
  std::optional<TimePoint> due;
  auto earliest = [&due](TimePoint t) {
    if (!due || t < *due) due = t;
  };
  if (!burst_.empty()) earliest(last_byte_at_ + quiet_needed());
  if (!outgoing_.empty()) earliest(outgoing_.begin()->first);
  if (hang_up_at_) earliest(*hang_up_at_);
  return due;
}

bool Controller::hang_up_due(TimePoint now) {
  settle(now);
  return hang_up_at_ && now >= *hang_up_at_;
}

void Controller::drop_line() {
  to_boot_stream(0, burst_.size());
  burst_.clear();
  burst_at_.clear();
  outgoing_.clear();
  hang_up_at_.reset();
}

void Controller::settle(TimePoint now) {
  // The burst is judged when the quiet it needs is over, so a packet at the
  // end of a burst that looked like the start of a longer frame is answered
  // after the whole stall, not back in time at the quiet gap.
  const Duration quiet = quiet_needed();
  if (!burst_.empty() && now >= last_byte_at_ + quiet) judge_burst(std::max(quiet, kStatusDelay));
}

Duration Controller::quiet_needed() const {
  return burst_after_quiet_ && starts_frame(burst_) ? kFrameStall : kQuietGap;
}

void Controller::judge_burst(Duration answer_after) {
  // Does the burst end with a whole frame? The program sends one packet and
  // then waits, so a packet can only be the tail of a burst; whatever comes
  // before it in the same burst is the end of a boot stream.
  std::optional<std::size_t> frame_at;
  for (std::size_t n = 0; n <= std::size_t{kMaxCommandBytes} && !frame_at; ++n) {
    const std::size_t length = n + 4;
    if (burst_.size() < length) break;
    const std::size_t at = burst_.size() - length;
    if (burst_[at] == kMarker && burst_[at + 1] == n && burst_[at + 2] == 0) frame_at = at;
  }
  to_boot_stream(0, frame_at.value_or(burst_.size()));
  if (frame_at) {
    Packet packet;
    packet.bytes.assign(burst_.begin() + *frame_at, burst_.end());
    unsigned char sum = 0;
    for (std::size_t i = 3; i + 1 < packet.bytes.size(); ++i) {
      sum = static_cast<unsigned char>(sum + packet.bytes[i]);
    }
    packet.checksum_ok = sum == packet.bytes.back();
    packet.arrived_at = burst_at_[*frame_at];
    packet.answered_at = last_byte_at_ + answer_after;
    ++packet_count_;
    if (history_ == History::kKept) packets_.push_back(packet);
    answer(packet);
  }
  burst_.clear();
  burst_at_.clear();
}

void Controller::replay(ReplayScript replay) {
  replay_ = std::make_unique<ReplayScript>(std::move(replay));
}

void Controller::answer(const Packet& packet) {
  const TimePoint at = packet.answered_at;
  const TimePoint info_at = at + kInformationDelay;
  // The command byte the loopback rig acts on; an empty packet drives nothing.
  const unsigned char bi = packet.bytes.size() > 4 ? loopback_byte(packet.bytes[3]) : 0xFF;
  auto information_unless_fault = [&](unsigned char bs) {
    if ((bs & kStatusFaults) == 0) send_reply(info_at, kMarker, bi, Duration::zero());
  };

  if (replay_) {
    // As recorded, timed from the packet's first byte; what was due before
    // the packet could be judged goes out at once. What the last answer has
    // not sent yet came after this packet in the recording, so it is part of
    // this answer there: it does not go out twice.
    outgoing_.clear();
    TimePoint t = packet.arrived_at;
    for (Chunk& chunk : replay_->next(packet.bytes).value_or(std::vector<Chunk>{})) {
      t += chunk.delay;
      send_at(std::max(t, at), std::move(chunk.bytes));
    }
    return;
  }
  if (script_.empty()) {
    const unsigned char bs = packet.checksum_ok ? kStatusNormal : kStatusBadPacket;
    send_reply(at, kMarker, bs, Duration::zero());
    information_unless_fault(bs);
    return;
  }
  const Step step = std::move(script_.front());
  script_.pop_front();
  switch (step.kind) {
    case Step::Kind::kSilence:
      break;
    case Step::Kind::kStatus:
      send_reply(at, kMarker, step.status_byte, Duration::zero());
      information_unless_fault(step.status_byte);
      break;
    case Step::Kind::kLoneZero:
      send_at(at, {kStatusNormal});
      information_unless_fault(kStatusNormal);
      break;
    case Step::Kind::kGarbageThenStatus:
      send_at(at, {step.first});
      send_reply(at, kMarker, step.status_byte, Duration::zero());
      information_unless_fault(step.status_byte);
      break;
    case Step::Kind::kStatusOnly:
      send_reply(at, kMarker, kStatusNormal, Duration::zero());
      break;
    case Step::Kind::kInformationWithoutMarker:
      send_reply(at, kMarker, kStatusNormal, Duration::zero());
      send_reply(info_at, step.first, step.second, Duration::zero());
      break;
    case Step::Kind::kLateSecondByte:
      send_reply(at, kMarker, kStatusNormal, kLateByteDelay);
      send_reply(info_at, kMarker, bi, kLateByteDelay);
      break;
    case Step::Kind::kHangUp:
      hang_up_at_ = at;
      break;
    case Step::Kind::kRaw: {
      TimePoint t = at;
      for (const Chunk& chunk : step.chunks) {
        t += chunk.delay;
        send_at(t, chunk.bytes);
      }
      break;
    }
  }
}

void Controller::send_at(TimePoint at, Bytes bytes) {
  // Equal keys keep their insertion order, so the bytes go out as given.
  if (!bytes.empty()) outgoing_.emplace(at, std::move(bytes));
}

void Controller::send_reply(TimePoint at, unsigned char first, unsigned char second, Duration gap) {
  send_at(at, {first});
  send_at(at + gap, {second});
}

}  // namespace vqr::sim
