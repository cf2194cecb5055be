// The line trace of a run (--trace FILE): every byte sent and received, with
// its direction and the milliseconds since the start of the run, grouped per
// exchange (one line for the packet, one per reply, one per boot transfer with
// its byte count and the CRC-32 of what was sent), and the operator's keys and
// the report shown for each. A line goes out with one write(2) as soon as it
// is complete (a packet once sent, a reply once its wait ends, a boot
// transfer once it ends), so what is written survives a crash or a kill; a
// run ended by a signal writes what it still holds. A line that cannot be
// written (a full disk, /dev/full) does not stop the run; the failure is kept
// for the program to report at the end. The first line is the header of the
// trace format (trace/trace_format.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/exchange_view.h"
#include "platform/unique_fd.h"
#include "trace/trace_format.h"

namespace vqr {

class Trace {
 public:
  // Creates (or empties) the file and writes the header; never blocks (a
  // FIFO with no reader is refused). Null with `error` set when it cannot.
  static std::unique_ptr<Trace> create(const std::string& path, Clock& clock,
                                       const TraceHeader& header, std::string& error);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // A line of its own.
  void note(std::string_view text);
  // A byte that went out or came in; kept until the group it belongs to ends.
  // A byte received is stamped with the instant it `came`, where the port
  // knew it before the byte was read, else now.
  void sent(unsigned char byte);
  void received(unsigned char byte, std::optional<TimePoint> came = std::nullopt);
  // Writes the bytes since the last group as one line per direction, under
  // `label`; a group with no bytes says that nothing came.
  void group(std::string_view label);
  // The group of a packet. In a replay, a packet that the replayed trace has
  // no more exchanges for is noted after it: the controller will not answer.
  void packet();
  // The run replays the trace `replayed`, read from the file `name`: noted,
  // and its exchanges counted for packet().
  void replaying(const std::string& name, const TraceFile& replayed);
  // From here to end_boot() sent bytes are not listed: the transfer is
  // written as one line with the count and the CRC-32 of what went out on
  // the line, after a line that names the image.
  void begin_boot(std::string_view image);
  void end_boot(std::uint64_t sent, std::uint32_t crc);
  // Writes what is still held and closes the file; later calls write nothing.
  void finish();
  // Why the trace is incomplete (the first write that failed); empty when
  // every line was written.
  const std::string& error() const { return error_; }

 private:
  struct Byte {
    unsigned char value;
    TimePoint at;
  };
  Trace(UniqueFd fd, std::string path, Clock& clock);
  void fail(int err);
  // Writes the bytes kept so far, if any, under `label`.
  void flush_pending(std::string_view label);
  std::string stamp(TimePoint at) const;
  void write_line(const std::string& line);
  std::string byte_list(const std::vector<Byte>& bytes) const;

  UniqueFd fd_;                  // none once finished
  bool on_the_way_out_ = false;  // writes no longer wait
  std::string path_;
  std::string error_;
  Clock& clock_;
  TimePoint start_;
  std::vector<Byte> out_;
  std::vector<Byte> in_;
  bool boot_ = false;
  TimePoint boot_start_{};
  // In a replay: the replayed trace, and how many exchanges it has left for
  // each packet.
  std::string replayed_;
  std::map<std::vector<unsigned char>, std::size_t> replay_left_;
};

}  // namespace vqr
