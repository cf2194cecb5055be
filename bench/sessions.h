// The measured sessions: one of test_vqr from its start to Esc, taking every
// figure on the way, and one of picocom doing the same jobs where the jobs are
// the same (sitting idle, sending one typed byte to the line).
//
// What the test_vqr session rests on:
// - The simulated controller answers each packet at once with a scripted raw
//   status reply FF 00 (after the engine's quiet gap); the information reply
//   FF BI is sent by the bench the moment the terminal shows that status, which
//   the program puts on the screen just before it blocks waiting for the
//   information byte. So the reply-to-bit-column figure starts while the
//   program waits for it, never while it sleeps out a timer tick, and a command
//   takes tens of milliseconds instead of the controller's usual 300 ms.
// - The keys cycle through 1..8 and a..h, whose information bytes all differ,
//   so every command changes the bit column and the end of each is visible.
// - The status reply's figure runs from the controller handing its last byte
//   to the line to the Status field showing it; the program waits for it from
//   the packet's last byte on, so the reply may come while the wait sleeps
//   towards its next cycle.
// - The controller takes the bytes at the line's rate (872.7 bytes a second),
//   so the program's queue is seen as on a real line.
// - The boot image holds the 8 KiB that the program skips and then 16 KiB, so
//   exactly 16 KiB goes on the line, in 18.8 s; a second transfer is stopped
//   with Esc once 3000 bytes have come.
// - Over the network the controller's pty is served by ser2net on 127.0.0.1
//   (rfc2217:// and socket://); the line's instants are taken on the pty as
//   on a local port, so the figures add the server's and the network's time.
// - A reply wait's cost is counted over the wait alone: the status wait from
//   the packet's last byte on the line, the information wait from the status
//   on the screen (drawn as the program begins to wait for the information
//   byte), each to its report on the screen.
// - picocom is measured doing what test_vqr's figures do where it can: idle
//   on a quiet line (which is also its wait on a silent line), a typed byte to
//   the line, and a byte from the line to its terminal.
// - Memory is split by the mappings of /proc/PID/smaps at the session's end:
//   the heap holds what the program, ncursesw and the C++ runtime allocate,
//   which the kernel cannot tell apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench_failure.h"

namespace vqr::bench {

struct SessionConfig {
  std::string test_vqr;  // the binary
  std::string picocom;   // empty: no peer
  int commands = 1000;
  int latency_commands = 200;   // key press to line: the first this many commands
  int memory_checkpoint = 100;  // the earlier peak-memory reading
  std::chrono::seconds idle{10};
};

struct IdleFigures {
  std::uint64_t cpu_ticks = 0;
  double seconds = 0;
  double cpu_percent = 0;  // from the ticks
  double bytes_per_second = 0;
  // From /proc/PID/sched, when the kernel has it.
  std::optional<double> runtime_ms;
  std::optional<double> wakeups_per_second;
};

// CPU time and wake-ups over one stretch of a program's run.
struct WaitFigures {
  double seconds = 0;
  // From the exact time on a CPU where the kernel has it, else from the ticks.
  double cpu_percent = 0;
  std::optional<double> wakeups_per_second;
};

// Resident memory by what it belongs to, in KiB, in the order of kMemoryParts.
using MemorySplit = std::vector<std::uint64_t>;
inline constexpr const char* kMemoryParts[] = {"program",
                                               "ncursesw",
                                               "C++ runtime",
                                               "C library and loader",
                                               "locale data",
                                               "heap",
                                               "stack and other anonymous"};

struct VqrRun {
  double startup_ms = 0;
  IdleFigures idle;
  std::vector<double> key_to_line_ms;    // one per command of the latency window
  std::vector<double> status_to_field_ms;  // one per command
  std::vector<double> reply_to_bits_ms;    // one per command
  std::uint64_t peak_kib_at_checkpoint = 0;
  std::uint64_t peak_kib_at_end = 0;
  MemorySplit resident_at_end;
  double no_answer_s = 0;
  double no_information_s = 0;
  // A silent controller: from the packet's last byte to the "no answer" report.
  WaitFigures status_wait;
  // No information reply: from the status on the screen to the report.
  WaitFigures information_wait;
  std::uint64_t boot_bytes = 0;
  double boot_bytes_per_second = 0;
  double boot_cpu_percent = 0;                // during the transfer
  double boot_terminal_bytes_per_second = 0;  // the progress and the clock
  std::uint64_t boot_bytes_after_esc = 0;     // came on the line after the Esc key
  // The transfer loop where nothing paces it: a port that takes every byte at
  // once, in the bench's own process.
  double unpaced_bytes_per_second = 0;
  int exit_status = -1;
};

// test_vqr with its line behind ser2net on 127.0.0.1.
struct NetworkRun {
  bool telnet = true;                    // rfc2217:// (true) or socket://
  std::vector<double> key_to_line_ms;    // one per command of the latency window
  std::vector<double> reply_to_bits_ms;  // one per command of the latency window
  WaitFigures information_wait;          // as VqrRun's
  int exit_status = -1;
};

struct PeerRun {
  double startup_ms = 0;  // to its "Terminal ready" banner
  IdleFigures idle;
  std::vector<double> key_to_line_ms;
  // A byte from the line to the terminal, as the reply to the bit column.
  std::vector<double> line_to_terminal_ms;
  std::uint64_t peak_kib = 0;
  MemorySplit resident_at_end;
};

// Runs test_vqr through every measurement once.
VqrRun run_test_vqr(const SessionConfig& config);
// Runs test_vqr through ser2net in front of the controller's pty: the
// latency window's commands and the reply waits.
NetworkRun run_over_ser2net(const SessionConfig& config, bool telnet);
// Runs picocom idle, then through config.latency_commands typed bytes and as
// many bytes from the line.
PeerRun run_picocom(const SessionConfig& config);

}  // namespace vqr::bench
