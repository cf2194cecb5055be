// The simulated VQR controller as a pure protocol engine: bytes in with the
// instant they arrived, reply bytes out when they are due. It owns no
// descriptor and reads no clock, so a runner on a pty and a test with fake time
// points drive it alike.
//
// What it rests on:
// - The program frames a command as FF LL LH I1..IN KS (N = LL + 256 LH, at
//   most 6; KS the sum of I1..IN modulo 256) and then waits in silence for the
//   replies, while the boot image goes out as a continuous, unframed flow in
//   which 0xFF is an ordinary byte. So a burst of bytes is judged only once the
//   line has been quiet for kQuietGap: when the burst ends with a whole frame,
//   that frame is a packet and is answered; every other byte belongs to the
//   boot stream. A burst that came on a quiet line and is so far the start of
//   a frame waits up to kFrameStall for the rest of it: on a pty the program's
//   bytes come as it writes them, one at a time, and a busy machine can hold
//   the program up between two bytes of one packet far longer than kQuietGap.
// - The controller answers a good packet with the status reply FF 00 and, a
//   few hundred milliseconds later, the information reply FF BI; a packet with
//   a wrong checksum gets FF 80 and nothing more.
// - BI comes from a loopback rig whose inputs read back the ROA/ROB pattern of
//   the command table: keys 1..8 give the ROA byte (all ones, bit k-1 zero),
//   keys a..h the ROB byte (bit k set), anything else reads all ones.
// - Tests script faults, one step per answered packet, taken in order; once the
//   script is spent the controller behaves normally again. A replay of a
//   recorded session answers every packet from the recording instead
//   (sim/replay.h), and a burst that came on a quiet line and is a packet the
//   recording expects is answered at once, so that a reply recorded sooner
//   than kQuietGap after its packet comes as soon again. A boot stream never
//   starts a burst with a whole packet: the program hands it to the line a
//   few dozen bytes at a time.
// - A packet is at most kMaxFrame bytes, so a burst holds no more than that:
//   older bytes of a burst are boot stream at once. Without a history (the
//   controller of --simulate) its memory stays flat however long the stream.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/command_packet.h"

namespace vqr::sim {

class ReplayScript;

using Bytes = std::vector<unsigned char>;
using Duration = std::chrono::steady_clock::duration;

// How long the line must be quiet after a frame before it counts as a packet.
inline constexpr Duration kQuietGap = std::chrono::milliseconds(20);
// How long the start of a frame on a quiet line waits for the rest of it.
inline constexpr Duration kFrameStall = std::chrono::seconds(1);
// From the last byte of a packet to the status reply.
inline constexpr Duration kStatusDelay = std::chrono::milliseconds(20);
// From the status reply to the information reply.
inline constexpr Duration kInformationDelay = std::chrono::milliseconds(300);
// How late the second byte of a reply comes in the late-second-byte fault.
inline constexpr Duration kLateByteDelay = std::chrono::milliseconds(50);

inline constexpr unsigned char kMarker = 0xFF;
// Marker, two length bytes, the command bytes and the checksum.
inline constexpr std::size_t kMaxFrame = std::size_t{kMaxCommandBytes} + 4;

// The information byte the loopback rig reads back for a command byte.
unsigned char loopback_byte(unsigned char command);

// Bytes to write after a delay, counted from the previous chunk of the same
// step (the first chunk from the instant the packet is answered).
struct Chunk {
  Duration delay{};
  Bytes bytes;
};

// One scripted answer to one packet.
struct Step {
  // No reply at all.
  static Step silence();
  // FF bs; the information reply follows as usual when bits 7 and 6 of bs are
  // clear.
  static Step status(unsigned char bs);
  // A lone 00 for the status reply, then the information reply.
  static Step lone_zero();
  // A stray byte ahead of the status reply FF bs (bits 7, 6 decide as above).
  static Step garbage_then_status(unsigned char garbage, unsigned char bs);
  // FF 00 and no information reply.
  static Step status_only();
  // FF 00, then b0 b1 in place of FF BI.
  static Step information_without_marker(unsigned char b0, unsigned char b1);
  // Both replies as usual, each with its second byte kLateByteDelay late.
  static Step late_second_byte();
  // The controller drops the line instead of answering.
  static Step hang_up();
  // Exactly these bytes, nothing else.
  static Step raw(std::vector<Chunk> chunks);

  enum class Kind {
    kSilence,
    kStatus,
    kLoneZero,
    kGarbageThenStatus,
    kStatusOnly,
    kInformationWithoutMarker,
    kLateSecondByte,
    kHangUp,
    kRaw
  };
  Kind kind = Kind::kSilence;
  unsigned char status_byte = 0x00;
  unsigned char first = 0x00;   // the stray byte, or the first information byte
  unsigned char second = 0x00;  // the second information byte
  std::vector<Chunk> chunks;

 private:
  static Step make(Kind kind);
};

// A packet the controller answered.
struct Packet {
  Bytes bytes;  // the whole frame, marker to checksum
  bool checksum_ok = false;
  TimePoint arrived_at{};  // when its first byte came
  TimePoint answered_at{};
};

// Whether a controller keeps every byte and packet it has seen, for a test to
// look at afterwards.
enum class History { kKept, kNone };

class Controller {
 public:
  explicit Controller(History history = History::kKept);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  // Takes bytes read from the line at `now`.
  void receive(const Bytes& bytes, TimePoint now);
  // The reply bytes due by `now`, in order; each is returned once.
  Bytes take_due(TimePoint now);
  // When the engine next has something to do (a reply byte due, a burst to
  // judge, a hang-up); nullopt when it only waits for the line.
  std::optional<TimePoint> next_due() const;
  // Whether a scripted hang-up is due by `now`; it stays due until drop_line().
  bool hang_up_due(TimePoint now);
  // The line went away (hang-up, new pty): replies not yet sent are dropped,
  // bytes of an unjudged burst count as boot stream; the script and the
  // records stay.
  void drop_line();

  // Queues a scripted answer for a later packet.
  void script(Step step) { script_.push_back(std::move(step)); }
  // From now on every packet is answered as the recorded controller answered
  // it; the script is not used.
  void replay(ReplayScript replay);
  std::size_t script_left() const { return script_.size(); }

  // The boot stream bytes (those that are no part of an answered packet)
  // judged since the last call, in order.
  Bytes take_boot_bytes();
  // How many packets were answered.
  std::size_t packet_count() const { return packet_count_; }

  // The history, empty with History::kNone. Every byte received, in order.
  const Bytes& received() const { return received_; }
  // Every byte sent, in order.
  const Bytes& sent() const { return sent_; }
  // The bytes that were not part of an answered packet, in order.
  const Bytes& boot_stream() const { return boot_stream_; }
  const std::vector<Packet>& packets() const { return packets_; }

 private:
  // Judges the pending burst once the line has been quiet long enough.
  void settle(TimePoint now);
  // How long the line must be quiet after the pending burst to judge it.
  Duration quiet_needed() const;
  // Splits the pending burst into boot stream and packet, and answers the
  // packet from `answer_after` after its last byte on.
  void judge_burst(Duration answer_after);
  // Schedules the answer to a packet: the next script step, or the usual one.
  void answer(const Packet& packet);
  void send_at(TimePoint at, Bytes bytes);
  // A two-byte reply, the second byte `gap` after the first.
  void send_reply(TimePoint at, unsigned char first, unsigned char second, Duration gap);
  // Bytes [begin, end) of the burst become boot stream.
  void to_boot_stream(std::size_t begin, std::size_t end);

  History history_;
  Bytes burst_;                      // at most kMaxFrame bytes after receive()
  std::vector<TimePoint> burst_at_;  // when each byte of the burst came
  bool burst_after_quiet_ = true;    // the burst's first byte came on a quiet line
  bool any_byte_ = false;
  Bytes boot_untaken_;
  std::size_t packet_count_ = 0;
  TimePoint last_byte_at_{};
  // The replies to send, a run of bytes per instant: a recorded reply of
  // millions of bytes is one entry, not one for each.
  std::multimap<TimePoint, Bytes> outgoing_;
  std::optional<TimePoint> hang_up_at_;
  std::deque<Step> script_;
  std::unique_ptr<ReplayScript> replay_;
  Bytes received_;
  Bytes sent_;
  Bytes boot_stream_;
  std::vector<Packet> packets_;
};

}  // namespace vqr::sim
