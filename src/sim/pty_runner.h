// The simulated controller on a pseudo-terminal: the program opens the slave
// side as its serial device and the controller speaks through the master.
//
// Facts this rests on:
// - A new pty slave echoes and translates bytes until it is set raw; the
//   program sets its own line setting only once it has opened the port, so the
//   slave is set raw at once and no byte the controller writes bounces back.
// - The master reads EIO while no slave descriptor is open (after the program
//   closed its port, or before it has opened it after a close), and a line
//   setting survives such a close. So whoever runs the controller keeps a
//   slave descriptor open for as long as the line should stay up.
// - Closing every descriptor of the master hangs the line up: the program's
//   reads give EIO or 0 and poll reports POLLHUP, as with an adapter pulled out.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/unique_fd.h"
#include "sim/controller.h"
#include "sim/line_rate.h"

namespace vqr::sim {

struct PtyPair {
  UniqueFd master;  // O_NONBLOCK | O_CLOEXEC
  UniqueFd slave;   // O_CLOEXEC, raw; keeps the line up while it is open
  std::string slave_path;
  std::string error;  // why no pair could be made; empty on success
};

// A new pty pair with its slave set raw.
PtyPair open_pty_pair();

class BootRecord;

// The controller on one pty master (or on a connected socket, as the host end
// of an emulated machine's UART): reads what the program sends, writes the
// replies when they are due, and writes each boot transfer to a record as it
// comes.
// Single-threaded: the owner polls the master for events() and calls handle()
// with the result, at the latest at deadline().
class SimulatorLine {
 public:
  // How long the line is quiet before a boot transfer counts as finished.
  static constexpr Duration kTransferEnd = std::chrono::seconds(1);

  enum class State { kRunning, kHungUp, kFailed };

  // `record` may be null: no record is written. With a `byte_time` the
  // controller takes the program's bytes at the line's rate, one per
  // byte_time, as its UART does, and leaves the rest queued in the pty;
  // without one it takes whatever has come at once.
  SimulatorLine(int master_fd, Controller& controller, BootRecord* record,
                Duration byte_time = Duration::zero());
  SimulatorLine(const SimulatorLine&) = delete;
  SimulatorLine& operator=(const SimulatorLine&) = delete;

  // The poll events to wait for on the master.
  short events() const;
  // When handle() must run next even without an event.
  std::optional<TimePoint> deadline() const;
  // Reads what arrived, writes what is due, adds the boot stream to the
  // record; kHungUp when a scripted hang-up is due (the owner then closes the
  // master), kFailed when the master cannot be used or reads end of file
  // (what came before it is taken first).
  State handle(short revents, TimePoint now);
  // From now on takes the program's bytes at one per `byte_time` (zero: at
  // once), as a reader of a pty that speeds up or slows down.
  void set_byte_time(Duration byte_time) { rate_ = LineRate(byte_time); }
  // Ends the run: the line is dropped (an unjudged burst counts as boot
  // stream) and the boot bytes not yet recorded are written.
  void finish();
  // Why the line failed; empty while it runs.
  const std::string& problem() const { return problem_; }

 private:
  // Takes the boot stream judged so far into the record.
  void record_boot_bytes();

  int master_fd_;
  Controller& controller_;
  BootRecord* record_;
  Bytes out_;                  // reply bytes due, not yet taken by the master from out_taken_ on
  std::size_t out_taken_ = 0;  // how many of out_ the master has taken
  bool in_transfer_ = false;  // the record holds the start of the running transfer
  std::size_t packets_seen_ = 0;
  std::optional<TimePoint> transfer_end_at_;
  std::string problem_;
  LineRate rate_;
};

enum class SimEnd { kStopped, kHungUp, kFailed };

// Runs the controller on `master_fd` until `stop_fd` becomes readable or
// reports a hang-up (its writer wrote or went away), or a scripted hang-up is
// due, or the master fails. With `stopping`, a wake of `stop_fd` ends the run
// only when `stopping` says so (it empties what woke it: a signal's wake pipe
// is woken by signals that stop nothing). Holds its own slave descriptor open
// meanwhile so the master never reads EIO between the program's opens of the
// port. Each boot transfer is written to `record` (if not null) from its
// start, as it comes. The caller closes the master afterwards; that is the
// hang-up the program sees. `byte_time` as for SimulatorLine.
SimEnd run_simulator(int master_fd, Controller& controller, BootRecord* record, int stop_fd,
                     Duration byte_time = Duration::zero(),
                     const std::function<bool()>& stopping = {});

}  // namespace vqr::sim
