/*
 * Logs a run's serial traffic as text: bytes collect in two lists, one per direction, and leave as
 * stamped hexadecimal lines when their group ends. Notes and the line of a boot transfer skip the
 * lists. All of them go out through write_line(), which drops a line once the descriptor is gone.
 * Stamps count from the moment the object was built, by the clock it was given. Between
 * begin_boot() and end_boot() sent bytes are ignored while received ones still collect.
 */
#include "trace/trace.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/escaped.h"
#include "core/line_setting.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "platform/output_file.h"
#include "platform/signals.h"

namespace vqr {

std::unique_ptr<Trace> Trace::create(const std::string& path, Clock& clock,
                                     const TraceHeader& header, std::string& error) {
  std::string why;
  UniqueFd file(open_output(path, OutputKind::kAny, true, why));
  if (!file) {
    error = formatted(_("cannot create the trace %s: %s"), escaped(path).c_str(), why.c_str());
    return nullptr;
  }
  write_at_end(file.get());
  auto trace = std::unique_ptr<Trace>(new Trace(std::move(file), path, clock));
  // A header that cannot be written does not make this return null; the failure is kept in
  // error(), like that of a later line.
  trace->write_line(header_line(header));
  return trace;
}

Trace::Trace(UniqueFd fd, std::string path, Clock& clock)
    : fd_(std::move(fd)), path_(std::move(path)), clock_(clock), start_(clock.now()) {}

Trace::~Trace() {
  finish();
}

void Trace::finish() {
  if (!fd_) return;
  // Both writes need the descriptor, so they come before it is released; with none left, a second
  // call, such as the destructor's, returns at once.
  if (boot_) note("boot transfer cut short");
  flush_pending("at the end of the run");
  // A file system that writes late (NFS, a full disk under it) reports here.
  if (const int err = close_output(fd_.release())) fail(err);
}

void Trace::fail(int err) {
  if (error_.empty()) {
    error_ =
        formatted(_("the trace %s could not be written: %s"), escaped(path_).c_str(),
                  std::strerror(err));
  }
}

std::string Trace::stamp(TimePoint at) const {
  // 1234567 microseconds after the start become "1234.567", with the milliseconds padded on the
  // left to ten places.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
  char text[32];
  std::snprintf(text, sizeof text, "%10lld.%03lld", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000));
  return text;
}

void Trace::write_line(const std::string& line) {
  if (!fd_) return;
  // On the way out after a signal no write may wait any more (a FIFO whose
  // reader stopped reading): what does not fit is lost and reported.
  if (!on_the_way_out_ && termination_signal() != 0) {
    on_the_way_out_ = true;
    never_wait(fd_.get());
  }
  // A full disk must not stop the operator's work; it is reported at the end.
  if (const int err = write_whole(fd_.get(), line + "\n")) fail(err);
}

void Trace::note(std::string_view text) {
  write_line(stamp(clock_.now()) + "   " + std::string(text));
}

void Trace::sent(unsigned char byte) {
  if (boot_) return;
  out_.push_back({byte, clock_.now()});
}

void Trace::received(unsigned char byte, std::optional<TimePoint> came) {
  in_.push_back({byte, came.value_or(clock_.now())});
}

// The bytes in hexadecimal; a byte that came a millisecond or more after the
// one before it carries its delay.
std::string Trace::byte_list(const std::vector<Byte>& bytes) const {
  std::string list;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char text[32];
    if (i > 0) {
      // The cast cuts fractions off: a second byte 50.7 ms after the first gives "FF [+50 ms] 00",
      // and a gap of 999 microseconds leaves no mark.
      const auto gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(bytes[i].at - bytes[i - 1].at);
      if (gap.count() >= 1) {
        std::snprintf(text, sizeof text, " [+%lld ms]", static_cast<long long>(gap.count()));
        list += text;
      }
      list += ' ';
    }
    std::snprintf(text, sizeof text, "%02X", bytes[i].value);
    list += text;
  }
  return list;
}

void Trace::group(std::string_view label) {
  if (out_.empty() && in_.empty()) {
    // The three blanks after the stamp make this a note to parse_line(), so a silent group is not
    // read back as bytes.
    write_line(stamp(clock_.now()) + "   (nothing)   " + std::string(label));
    return;
  }
  flush_pending(label);
}

void Trace::packet() {
  // Copied before group(), which empties out_.
  std::vector<unsigned char> bytes;
  for (const Byte& byte : out_) bytes.push_back(byte.value);
  group("packet");
  if (replayed_.empty()) return;
  // A packet the replayed trace never held gets a new count of 0 here, so it is noted like one
  // used up. A packet traced twice goes from 2 to 1 to 0, and its third sending brings the note.
  std::size_t& left = replay_left_[bytes];
  if (left == 0) {
    note("replay: " + escaped(replayed_) + " has no more exchanges for this packet: no answer");
  } else {
    --left;
  }
}

void Trace::replaying(const std::string& name, const TraceFile& replayed) {
  replayed_ = name;
  for (const TracedExchange& exchange : traced_exchanges(replayed)) ++replay_left_[exchange.packet];
  // Names and texts as the header writes them, so that the note stays one line.
  std::string text =
      "replay of " + escaped(name) + ", trace format " + std::to_string(replayed.version);
  if (const auto& header = replayed.header) {
    text += ", recorded " + escaped(header->time) + " on " + escaped(header->device);
    if (!header->unit.empty()) text += ", unit " + escaped(header->unit);
  }
  note(text);
}

void Trace::flush_pending(std::string_view label) {
  if (!out_.empty()) {
    write_line(stamp(out_.front().at) + " > " + byte_list(out_) + "   " + std::string(label));
  }
  if (!in_.empty()) {
    write_line(stamp(in_.front().at) + " < " + byte_list(in_) + "   " + std::string(label));
  }
  out_.clear();
  in_.clear();
}

void Trace::begin_boot(std::string_view image) {
  // What was held is written first, so that the flush in end_boot() lists just the bytes that came
  // during the transfer.
  flush_pending("before the boot transfer");
  // traced_exchanges() looks for the words "boot transfer of " to end the exchange before it, so
  // they must match there.
  note("boot transfer of " + escaped(image));
  boot_ = true;
  boot_start_ = clock_.now();
}

void Trace::end_boot(std::uint64_t sent, std::uint32_t crc) {
  boot_ = false;
  char text[96];
  std::snprintf(text, sizeof text, " > %llu bytes, CRC-32 %08X   boot transfer",
                static_cast<unsigned long long>(sent), crc);
  // Stamped with the time the transfer began, though it is written at its end.
  write_line(stamp(boot_start_) + text);
  flush_pending("during the boot transfer");
}

}  // namespace vqr
