/*
 * Reduces the raw measurements of the bench's runs to rows of text, judges them against their bars
 * and lays them out as a Markdown table. The row builders boil each run down to one number per
 * figure, take the median over the runs and compare that with a limit. The unrounded number is
 * judged, while the row keeps only formatted strings. The whole-table check and the table writer
 * work from those strings alone, so the wording of a result is part of the contract between them.
 * Nothing is kept between calls.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>

namespace vqr::bench {

namespace {

// The 9600-baud line's rate with 8O1 framing: 11 bits a byte.
constexpr double kLineBytesPerSecond = 9600.0 / 11.0;
// A multiple of the line's rate, not a rate itself: 100 × 872.7 is about 87,273 B/s.
constexpr double kMinBootRatio = 100.0;
// The paced transfer: 16 KiB, at most 2 % over the line's time for them.
constexpr double kBootLineBytes = 16 << 10;
// The line needs 16384 / 872.7 = 18.77 s for the transfer, so 2 % leaves about 0.38 s. The bar's
// text in the row is written out separately and must be changed together with this.
constexpr double kMaxBootOverPercent = 2.0;
// The test is strict: a median peak of exactly 8192 KiB fails.
constexpr double kMaxPeakMiB = 8.0;
// Growth of the peak resident set between the two readings that still counts
// as flat: a few pages of allocator and library noise, not a cost per command.
constexpr double kMaxGrowthKiB = 64.0;
// Idle at the main screen: the clock's one wake-up a second (a window of 10 s
// may catch an eleventh), and its changed cells.
constexpr double kMaxIdleWakeups = 1.1;
constexpr double kMaxIdleBytesPerSecond = 12.0;
// Key to line against picocom's: two programs doing the same work differ by
// no more than the noise.
constexpr double kMaxKeyToLineRatio = 1.2;
// A reply wait on a silent line wakes for a byte, a key, a signal or its
// deadline: the status wait's one deadline, the clock's second.
constexpr double kMaxWaitWakeups = 2.0;
// The status reply reaches the screen as the information reply does.
constexpr double kMaxStatusToFieldP50Ms = 1.0;
// In percent of one CPU, so a 6 s wait may use just under 6 ms.
constexpr double kMaxWaitCpuPercent = 0.1;
// A replay's reply byte against its recorded time after the packet.
constexpr double kMaxReplayStrayMs = 5.0;

// The pattern must hold exactly one conversion, for a double, with a literal percent sign doubled.
// Output beyond 63 bytes is cut off by snprintf, so long wording is joined on outside the pattern.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A number with thousands separated by commas: 1,048,576.
std::string grouped(double value) {
  // Rounding to a whole number comes first, so the digits counted below are those shown. The value
  // should not be negative, as a sign would be counted as a digit.
  const std::string digits = format("%.0f", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in 1048576 that is
    // at i = 1 (six left) and i = 4 (three left). The test for i > 0 keeps 123456 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Callers must name the type, as in each<VqrRun>, because it cannot be deduced from a lambda
// passed for a std::function. The result has one value per run in the order of the runs, and is
// empty for no runs.
template <typename Run>
std::vector<double> each(const std::vector<Run>& runs, const std::function<double(const Run&)>& f) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(f(run));
  return values;
}

// " [low–high]" over the runs, or nothing for a single run.
std::string spread(const std::vector<double>& values, const char* pattern) {
  if (values.size() < 2) return "";
  // The size check above guarantees elements here, so both iterators can be dereferenced.
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return " [" + format(pattern, *low) + "–" + format(pattern, *high) + "]";
}

// all_passed compares against the text "FAIL", so the two must be changed together.
std::string verdict(bool ok) {
  return ok ? "pass" : "FAIL";
}

// A peer figure of 0 also arises when there were no samples, since percentile and median give 0
// for none. It is handled apart to avoid dividing by zero; otherwise 1.1 against 1.0 gives
// "1.10×".
std::string ratio(double vqr, double peer) {
  if (peer <= 0) return vqr <= 0 ? "equal" : "∞ (picocom none at all)";
  return format("%.2f×", vqr / peer);
}

// The exact idle CPU figures from /proc/PID/sched, when every run has them.
struct ExactIdle {
  double runtime_ms;
  // Share of one CPU, worked out from each run's own window length.
  double percent;
  double wakeups_per_second;
};

// All or nothing: a single run lacking either figure drops the exact figures for the whole set, so
// a median never covers only some of the runs. The three medians are taken independently and may
// come from different runs.
template <typename Run>
std::optional<ExactIdle> exact_idle(const std::vector<Run>& runs) {
  std::vector<double> runtime;
  std::vector<double> percent;
  std::vector<double> wakeups;
  for (const Run& run : runs) {
    if (!run.idle.runtime_ms || !run.idle.wakeups_per_second) return std::nullopt;
    runtime.push_back(*run.idle.runtime_ms);
    // Milliseconds become seconds and are then set against the window: 5 ms in 10 s gives 100 × 5
    // / 1000 / 10 = 0.05 %.
    percent.push_back(100.0 * *run.idle.runtime_ms / 1000.0 / run.idle.seconds);
    wakeups.push_back(*run.idle.wakeups_per_second);
  }
  // The loop cannot reject an empty set, and without this check the medians of nothing would
  // appear as measured zeros.
  if (runs.empty()) return std::nullopt;
  return ExactIdle{median(runtime), median(percent), median(wakeups)};
}

// Starts with its own separator, so a caller can append it to the coarser CPU figure without
// checking whether there is anything to add.
std::string exact_text(const std::optional<ExactIdle>& exact) {
  if (!exact) return "";
  return format("; on a CPU %.3f ms", exact->runtime_ms) + format(" = %.4f %%", exact->percent) +
         format(", %.1f wake-ups/s", exact->wakeups_per_second);
}

// Shared by both programs' cells in the wait rows, which keeps their wording and precision alike.
std::string wait_text(double wakeups_per_second, double cpu_percent) {
  return format("%.1f wake-ups/s, ", wakeups_per_second) +
         format("%.4f %% of one CPU", cpu_percent);
}

// The median of each part over the runs, in KiB, and their sum.
std::string split_text(const std::vector<MemorySplit>& splits) {
  // The total is the sum of the parts' medians, so it agrees with the parts listed after it but
  // can differ from the median of the runs' own totals.
  std::string text;
  double total = 0;
  for (std::size_t part = 0; part < std::size(kMemoryParts); ++part) {
    std::vector<double> values;
    for (const MemorySplit& split : splits) {
      // A split with fewer entries than there are part names counts as 0 KiB for the rest, so
      // every run has a say in each median.
      values.push_back(part < split.size() ? static_cast<double>(split[part]) : 0);
    }
    const double kib = median(values);
    total += kib;
    // Parts with a median of zero are left out of the list; the total does not change by it.
    if (kib == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(kMemoryParts[part]) + " " + grouped(kib) + " KiB";
  }
  return grouped(total) + " KiB: " + text;
}

// Counts the bytes that do not continue a UTF-8 character, so "—" is three bytes but one column.
// This treats every code point as one column wide, which holds for the dashes and signs used in
// this table but not for wide or combining characters.
std::size_t display_width(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Takes a copy because sorting would otherwise disturb the caller's order. An even count averages
// the middle two: 1, 3, 4, 10 gives 3.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The rank counts from one and is rounded up: p50 of five samples is ceil(2.5) = 3, the third
  // smallest. The result is therefore always a measured sample, never a value between two.
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  // The clamp keeps a p of 0 from reaching index -1 and a p above 100 from running past the end.
  // Its lower limit needs at least one value, which the early return ensures.
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Each figure is worked out in a block of its own, and the order of the blocks is the order of the
// table. There should be at least one run of test_vqr, because medians of nothing are 0 and would
// be judged like any other figure. Most bar texts are literals next to the comparison, so changing
// a limit means changing both.
std::vector<Row> figure_rows(const SessionConfig& config, const std::vector<VqrRun>& runs,
                             const std::vector<PeerRun>& peer_runs) {
  std::vector<Row> rows;
  const bool peer = !peer_runs.empty();
  // What a cell of the peer's column shows when it has no such figure.
  const std::string none = "—";
  const std::string idle_window = std::to_string(config.idle.count()) + " s";

  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.startup_ms; });
    const double value = median(values);
    const std::string peer_value =
        peer ? format(
                   "%.1f ms to its banner",
                   median(each<PeerRun>(peer_runs, [](const PeerRun& r) { return r.startup_ms; })))
             : none;
    rows.push_back({"start-up to the first help screen drawn",
                    format("%.1f ms", value) + spread(values, "%.1f"), peer_value, "under 50 ms",
                    verdict(value < 50.0)});
  }
  {
    // The verdict rests on cpu_percent alone. The tick count and the exact figures are shown
    // beside it to tell the reader how coarse that percentage is.
    const auto vqr_cpu = each<VqrRun>(runs, [](const VqrRun& r) { return r.idle.cpu_percent; });
    const auto vqr_ticks =
        each<VqrRun>(runs, [](const VqrRun& r) { return static_cast<double>(r.idle.cpu_ticks); });
    const double value = median(vqr_cpu);
    std::string peer_value = none;
    if (peer) {
      const auto peer_ticks = each<PeerRun>(
          peer_runs, [](const PeerRun& r) { return static_cast<double>(r.idle.cpu_ticks); });
      peer_value =
          format("%.2f %%", median(each<PeerRun>(
                                peer_runs, [](const PeerRun& r) { return r.idle.cpu_percent; }))) +
          format(" (%.0f ticks)", median(peer_ticks)) + exact_text(exact_idle(peer_runs));
    }
    rows.push_back({"CPU while idle at the main screen, " + idle_window,
                    format("%.2f %%", value) + format(" (%.0f ticks)", median(vqr_ticks)) +
                        spread(vqr_cpu, "%.2f") + exact_text(exact_idle(runs)),
                    peer_value, "under 0.5 % of one CPU", verdict(value < 0.5)});
  }
  {
    const auto vqr_exact = exact_idle(runs);
    const auto peer_exact = exact_idle(peer_runs);
    const std::string peer_value =
        peer_exact ? format("%.1f wake-ups/s", peer_exact->wakeups_per_second) : none;
    // Without exact figures from every run of test_vqr the row is left out altogether, so the
    // table's length can vary. Missing picocom figures only leave its cell at the dash.
    if (vqr_exact) {
      rows.push_back({"wake-ups while idle at the main screen",
                      format("%.1f wake-ups/s", vqr_exact->wakeups_per_second), peer_value,
                      "one a second (at most 1.1)",
                      verdict(vqr_exact->wakeups_per_second <= kMaxIdleWakeups)});
    }
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.idle.bytes_per_second; });
    const double value = median(values);
    const std::string peer_value =
        peer ? format("%.1f B/s",
                      median(each<PeerRun>(
                          peer_runs, [](const PeerRun& r) { return r.idle.bytes_per_second; })))
             : none;
    rows.push_back({"bytes written to the terminal per second while idle",
                    format("%.1f B/s", value) + spread(values, "%.1f"), peer_value,
                    "at most 12 B/s", verdict(value <= kMaxIdleBytesPerSecond)});
  }
  {
    const auto p50 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.key_to_line_ms, 50); });
    const auto p99 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.key_to_line_ms, 99); });
    // The slow tail is what gets judged; p50 is only shown, and the bracketed spread belongs to
    // p99.
    const double vqr99 = median(p99);
    std::string peer_value = none;
    std::string bar = "p99 under 2 ms";
    bool ok = vqr99 < 2.0;
    if (peer) {
      const double peer50 = median(each<PeerRun>(
          peer_runs, [](const PeerRun& r) { return percentile(r.key_to_line_ms, 50); }));
      const double peer99 = median(each<PeerRun>(
          peer_runs, [](const PeerRun& r) { return percentile(r.key_to_line_ms, 99); }));
      peer_value = format("p50 %.3f ms, ", peer50) + format("p99 %.3f ms", peer99) +
                   "; test_vqr ÷ picocom = " + ratio(vqr99, peer99) + " (p99)";
      bar = format("p99 at most %.1f×", kMaxKeyToLineRatio) + " picocom's";
      // Given picocom runs, this replaces the absolute limit of 2 ms rather than adding to it:
      // with a peer p99 of 1.0 ms the median p99 may be at most 1.2 ms, and with 4.0 ms it may be
      // 4.8 ms.
      ok = vqr99 <= kMaxKeyToLineRatio * peer99;
    }
    rows.push_back(
        {"key press to the packet's first byte on the line, " +
             std::to_string(config.latency_commands) + " commands",
         format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", vqr99) + spread(p99, "%.3f"),
         peer_value, bar, verdict(ok)});
  }
  {
    const auto p50 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.reply_to_bits_ms, 50); });
    const auto p99 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.reply_to_bits_ms, 99); });
    const double value = median(p99);
    std::string peer_value = none;
    // picocom's nearest equivalent is a different event, a byte passing from line to terminal, so
    // it is shown for comparison and takes no part in the verdict.
    if (peer) {
      peer_value = "a line byte to its terminal: " +
                   format("p50 %.3f ms, ", median(each<PeerRun>(peer_runs,
                                                                [](const PeerRun& r) {
                                                                  return percentile(
                                                                      r.line_to_terminal_ms, 50);
                                                                }))) +
                   format("p99 %.3f ms", median(each<PeerRun>(peer_runs, [](const PeerRun& r) {
                            return percentile(r.line_to_terminal_ms, 99);
                          })));
    }
    rows.push_back(
        {"information reply's last byte to the bit column on the terminal, " +
             grouped(config.commands) + " commands",
         format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", value) + spread(p99, "%.3f"),
         peer_value, "p99 under 2 ms", verdict(value < 2.0)});
  }
  {
    const auto p50 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.status_to_field_ms, 50); });
    const auto p99 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.status_to_field_ms, 99); });
    // Unlike the rows for the key and the information reply, the median run's p50 is judged here.
    // The p99 is shown with its own spread but cannot fail the row.
    const double value = median(p50);
    rows.push_back({"status reply's last byte to the Status field on the terminal, " +
                        grouped(config.commands) + " commands",
                    format("p50 %.3f ms", value) + spread(p50, "%.3f") +
                        format(", p99 %.3f ms", median(p99)) + spread(p99, "%.3f"),
                    none, format("p50 within %.0f ms", kMaxStatusToFieldP50Ms),
                    verdict(value <= kMaxStatusToFieldP50Ms)});
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.no_answer_s; });
    const double value = median(values);
    // The bar has two sides, both inclusive: a report that comes before 0.45 s fails just as one
    // after 1.5 s does.
    rows.push_back({"time to the \"no answer\" report with a silent controller (from the key)",
                    format("%.3f s", value) + spread(values, "%.3f"), none,
                    "between 0.45 and 1.5 s", verdict(value >= 0.45 && value <= 1.5)});
  }
  // picocom waiting on a silent line is picocom idle.
  const std::string peer_silent =
      peer
          ? wait_text(median(each<PeerRun>(
                          peer_runs,
                          [](const PeerRun& r) { return r.idle.wakeups_per_second.value_or(0); })),
                      median(each<PeerRun>(peer_runs,
                                           [](const PeerRun& r) {
                                             // Dividing by 10 is 100 / 1000 in one step: 5 ms over
                                             // 10 s is 5 / 10 / 10 = 0.05 %. The choice is made
                                             // run by run, so a set may mix exact and coarse
                                             // percentages, unlike exact_idle.
                                             return r.idle.runtime_ms
                                                        ? *r.idle.runtime_ms / 10.0 / r.idle.seconds
                                                        : r.idle.cpu_percent;
                                           }))) +
                " (idle on its silent line)"
          : none;
  // The pointer to member lets one body serve both waits. It appends to rows when called, so the
  // place of each call among the blocks sets the row's position. A run without a wake-up count
  // enters the median as 0.
  auto wait_row = [&](const std::string& figure, const WaitFigures VqrRun::*wait) {
    const auto wakeups = each<VqrRun>(
        runs, [wait](const VqrRun& r) { return (r.*wait).wakeups_per_second.value_or(0); });
    const auto cpu = each<VqrRun>(runs, [wait](const VqrRun& r) { return (r.*wait).cpu_percent; });
    const auto lasted = each<VqrRun>(runs, [wait](const VqrRun& r) { return (r.*wait).seconds; });
    const double w = median(wakeups);
    const double c = median(cpu);
    // The label carries the median length of the wait, to show over what time the rates were
    // taken. Both limits must hold: exactly 2 wake-ups a second passes, exactly 0.1 % CPU does
    // not.
    rows.push_back({figure + format(", %.1f s", median(lasted)),
                    wait_text(w, c) + spread(wakeups, "%.1f"), peer_silent,
                    format("at most %.0f wake-ups a second", kMaxWaitWakeups) +
                        ", under 0.1 % of one CPU",
                    verdict(w <= kMaxWaitWakeups && c < kMaxWaitCpuPercent)});
  };
  wait_row("the status wait with a silent controller (packet sent to report)",
           &VqrRun::status_wait);
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.no_information_s; });
    const double value = median(values);
    // Judged by distance from 6 s, so the report may come between about 5.8 and 6.2 s; arriving
    // early is a failure too.
    rows.push_back(
        {"time to the \"no information byte\" report (from the status reply's last byte)",
         format("%.3f s", value) + spread(values, "%.3f"), none, "6.0 s within 0.2 s",
         verdict(std::abs(value - 6.0) <= 0.2)});
  }
  wait_row("the information wait with no information reply (status shown to report)",
           &VqrRun::information_wait);
  {
    // Time is the inverse of rate, so the line's rate over the measured one gives the extra time:
    // 872.7 / 860 - 1 is +1.48 %. A faster transfer comes out negative and passes, while a rate of
    // 0 gives infinity and fails.
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) {
      return 100.0 * (kLineBytesPerSecond / r.boot_bytes_per_second - 1.0);
    });
    const double value = median(values);
    // Serves only to show the base of the percentage, 18.77 s; the verdict does not use it.
    const double line_s = kBootLineBytes / kLineBytesPerSecond;
    rows.push_back(
        {"boot transfer of 16 KiB through a controller taking 872.7 B/s (key to "
         "report), over the line's own time",
         format("%+.2f %%", value) + " of " + format("%.2f s", line_s) + spread(values, "%+.2f"),
         none, "at most 2 % over", verdict(value <= kMaxBootOverPercent)});
  }
  {
    const auto values = each<VqrRun>(
        runs, [](const VqrRun& r) { return static_cast<double>(r.boot_bytes_after_esc); });
    const double value = median(values);
    // Bytes are turned into line time before judging: 87 bytes take 99.7 ms and pass, 88 take
    // 100.8 ms and fail.
    rows.push_back({"boot bytes on the line after Esc in a transfer (the Esc delay included)",
                    format("%.0f bytes", value) + " = " +
                        format("%.0f ms", 1000.0 * value / kLineBytesPerSecond) + " of line time" +
                        spread(values, "%.0f"),
                    none, "at most 100 ms of line time (87 bytes)",
                    verdict(1000.0 * value / kLineBytesPerSecond <= 100.0)});
  }
  {
    const auto cpu = each<VqrRun>(runs, [](const VqrRun& r) { return r.boot_cpu_percent; });
    const auto bytes =
        each<VqrRun>(runs, [](const VqrRun& r) { return r.boot_terminal_bytes_per_second; });
    // One verdict covers two figures, so a failure may come from either; the two medians in the
    // value cell show which.
    rows.push_back({"during a boot transfer (progress and clock): CPU, bytes to the terminal",
                    format("%.2f %%", median(cpu)) + spread(cpu, "%.2f") + ", " +
                        format("%.0f B/s", median(bytes)) + spread(bytes, "%.0f"),
                    none, "under 1 % and under 200 B/s",
                    verdict(median(cpu) < 1.0 && median(bytes) < 200.0)});
  }
  {
    const auto values =
        each<VqrRun>(runs, [](const VqrRun& r) { return r.unpaced_bytes_per_second; });
    const double value = median(values);
    // The ratio is what is judged: 1,000,000 B/s is 1146 times the line's rate. The spread after
    // it is in B/s, not in multiples.
    const double times = value / kLineBytesPerSecond;
    rows.push_back(
        {"boot transfer where nothing paces it (1 MiB to a port that drains at once, "
         "in-process)",
         grouped(value) + " B/s = " + format("%.0f×", times) + " 872.7 B/s" +
             spread(values, "%.0f"),
         none, "at least 100× 872.7 B/s", verdict(times >= kMinBootRatio)});
  }
  {
    const auto at_end =
        each<VqrRun>(runs, [](const VqrRun& r) { return static_cast<double>(r.peak_kib_at_end); });
    const auto at_checkpoint = each<VqrRun>(
        runs, [](const VqrRun& r) { return static_cast<double>(r.peak_kib_at_checkpoint); });
    // The growth is taken within each run before the median, because the difference of two medians
    // could pair readings from different runs. Converting to double before subtracting keeps the
    // result right even if it is negative.
    const auto growth = each<VqrRun>(runs, [](const VqrRun& r) {
      return static_cast<double>(r.peak_kib_at_end) - static_cast<double>(r.peak_kib_at_checkpoint);
    });
    const double end_mib = median(at_end) / 1024.0;
    const double grew = median(growth);
    const std::string peer_value =
        peer ? format("%.2f MiB", median(each<PeerRun>(peer_runs,
                                                       [](const PeerRun& r) {
                                                         return static_cast<double>(r.peak_kib);
                                                       })) /
                                      1024.0)
             : none;
    rows.push_back(
        {"peak resident memory (VmHWM) over a session of " + grouped(config.commands) + " commands",
         format("%.2f MiB at ", end_mib) + grouped(config.commands) +
             format(", %.2f MiB at ", median(at_checkpoint) / 1024.0) +
             grouped(config.memory_checkpoint) + format(" (%+.0f KiB)", grew),
         peer_value, "under 8 MiB, growth under 64 KiB",
         verdict(end_mib < kMaxPeakMiB && grew < kMaxGrowthKiB)});
  }
  {
    // The splits are gathered whole rather than through each, which yields one double per run,
    // since split_text takes its medians part by part. The row has no bar, and its "—" result
    // never counts as a failure.
    std::vector<MemorySplit> vqr_splits;
    for (const VqrRun& r : runs) vqr_splits.push_back(r.resident_at_end);
    std::vector<MemorySplit> peer_splits;
    for (const PeerRun& r : peer_runs) peer_splits.push_back(r.resident_at_end);
    rows.push_back({"resident memory at the end by what it belongs to", split_text(vqr_splits),
                    peer ? split_text(peer_splits) : none, "—", "—"});
  }
  return rows;
}

// Runs are sorted into RFC 2217 and plain socket connections, and each kind gets its own three
// rows, judged apart. The local runs supply only the base for the CPU bar.
std::vector<Row> network_rows(const SessionConfig& config, const std::vector<NetworkRun>& runs,
                              const std::vector<VqrRun>& local) {
  std::vector<Row> rows;
  const auto local_cpu =
      each<VqrRun>(local, [](const VqrRun& r) { return r.information_wait.cpu_percent; });
  // The order of this list puts the rfc2217 rows before the socket rows.
  for (const bool telnet : {true, false}) {
    std::vector<NetworkRun> kind;
    for (const NetworkRun& run : runs) {
      if (run.telnet == telnet) kind.push_back(run);
    }
    // A kind without runs adds no rows, instead of rows full of zeros that would pass.
    if (kind.empty()) continue;
    const std::string over = std::string(telnet ? "rfc2217://" : "socket://") + " over ser2net: ";
    {
      const auto p50 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.key_to_line_ms, 50); });
      const auto p99 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.key_to_line_ms, 99); });
      const double value = median(p99);
      rows.push_back({over + "key press to the packet's first byte on the controller's pty, " +
                          std::to_string(config.latency_commands) + " commands",
                      format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", value) +
                          spread(p99, "%.3f"),
                      "—", "p99 under 5 ms", verdict(value < 5.0)});
    }
    {
      const auto p50 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.reply_to_bits_ms, 50); });
      const auto p99 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.reply_to_bits_ms, 99); });
      // Shown for information only: with no bar it cannot fail the table.
      rows.push_back({over + "information reply's last byte to the bit column",
                      format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", median(p99)) +
                          spread(p99, "%.3f"),
                      "—", "—", "—"});
    }
    {
      const auto values = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return r.information_wait.cpu_percent; });
      const double value = median(values);
      // Within a tick's worth of the local figure: both are a few milliseconds of CPU.
      const double bar = local_cpu.empty() ? 5.0 : median(local_cpu) + 0.5;
      // The limit is in percentage points over the local median: 0.02 % locally allows anything
      // below 0.52 %. Without local runs there is nothing to compare with, and the fixed 5 %
      // applies. The bar's text is chosen by the same test as the limit, so the two stay in step.
      rows.push_back({over + "CPU during the information wait with no information reply",
                      format("%.4f %%", value) + spread(values, "%.4f"), "—",
                      local_cpu.empty()
                          ? "under 5 % of one CPU"
                          : format("no more than the local %.4f %%", median(local_cpu)) + " (+0.5)",
                      verdict(value < bar)});
    }
  }
  return rows;
}

// Only "FAIL" counts against the table, so rows marked "—" are neutral and an empty table passes.
bool all_passed(const std::vector<Row>& rows) {
  return std::none_of(rows.begin(), rows.end(),
                      [](const Row& row) { return row.result == "FAIL"; });
}

// Works in two passes, since no line can be padded before the widest cell of each column is known.
// Cell text goes in unescaped, so it must hold no vertical bar or line break.
std::string markdown_table(const std::vector<Row>& rows) {
  // The header is an ordinary row at index 0, so it is measured and printed by the same code as
  // the rest.
  std::vector<Row> all{{"figure", "test_vqr", "picocom beside it", "bar", "result"}};
  all.insert(all.end(), rows.begin(), rows.end());
  constexpr int kCells = 5;
  std::size_t widths[kCells] = {};
  // Hands out pointers to avoid copying the strings; they stay valid because the rows in `all`
  // outlive each use. The order here is the column order and must match the header.
  auto cells_of = [](const Row& row) {
    return std::array<const std::string*, kCells>{&row.figure, &row.value, &row.peer, &row.bar,
                                                  &row.result};
  };
  for (const Row& row : all) {
    const auto cells = cells_of(row);
    for (int i = 0; i < kCells; ++i) widths[i] = std::max(widths[i], display_width(*cells[i]));
  }
  std::string out;
  auto line = [&](const Row& row) {
    const auto cells = cells_of(row);
    out += "|";
    for (int i = 0; i < kCells; ++i) {
      out += ' ';
      out += *cells[i];
      // Padding goes by displayed columns, not bytes, or cells with "—" or "×" would come out
      // short. The first pass made each width at least as large as any cell in its column, so the
      // unsigned subtraction cannot wrap.
      out.append(widths[i] - display_width(*cells[i]), ' ');
      out += " |";
    }
    out += "\n";
  };
  line(all[0]);
  out += "|";
  // Each rule is as long as its column, which the header keeps at three dashes or more, "bar"
  // being the shortest title.
  for (std::size_t width : widths) {
    out += ' ';
    out.append(width, '-');
    out += " |";
  }
  out += "\n";
  for (std::size_t i = 1; i < all.size(); ++i) line(all[i]);
  return out;
}

Row replay_row(const std::vector<ReplayRun>& runs) {
  // The 100th percentile is simply the largest stray of a run. The verdict takes the median of
  // these, so worst strays of 2, 3 and 9 ms are judged as 3 and pass, with the 9 still visible in
  // the spread.
  const auto worst = each<ReplayRun>(
      runs, [](const ReplayRun& r) { return percentile(r.delay_difference_ms, 100); });
  const auto p99 = each<ReplayRun>(
      runs, [](const ReplayRun& r) { return percentile(r.delay_difference_ms, 99); });
  // There is one difference per reply byte, so the sample count doubles as the number of bytes
  // compared.
  const double bytes = median(each<ReplayRun>(
      runs, [](const ReplayRun& r) { return static_cast<double>(r.delay_difference_ms.size()); }));
  const double exchanges = median(
      each<ReplayRun>(runs, [](const ReplayRun& r) { return static_cast<double>(r.exchanges); }));
  const double value = median(worst);
  return {"replay: reply delays against the recorded ones, " + grouped(bytes) + " reply bytes of " +
              grouped(exchanges) + " exchanges (--simulate --replay)",
          format("off by worst %.3f ms", value) + spread(worst, "%.3f") +
              format(", p99 %.3f ms", median(p99)) + spread(p99, "%.3f"),
          "—", format("at most %.0f ms", kMaxReplayStrayMs), verdict(value <= kMaxReplayStrayMs)};
}

Row soak_row(const SoakResult& soak) {
  std::string value = grouped(soak.exchanges) + " exchanges, " + grouped(soak.misreports) +
                      " misreports, " + grouped(soak.wrong_packets) + " wrong packets (" +
                      format("%.0f s", soak.seconds) + ")";
  // Mentioned only when it happened, so the usual row stays short.
  if (soak.bad_exits > 0) value += ", " + grouped(soak.bad_exits) + " lanes not ending with 0";
  // At least one exchange is required, otherwise a soak that checked nothing would pass with zero
  // misreports. Recorded failures also fail the row, although the value text does not count them.
  const bool ok = soak.exchanges > 0 && soak.misreports == 0 && soak.wrong_packets == 0 &&
                  soak.bad_exits == 0 && soak.failures.empty();
  return {
      "soak: exchanges against random reply scripts of every kind, each screen checked "
      "against the reply rules",
      value, "—", "0 misreports", verdict(ok)};
}

std::string soak_counts(const SoakResult& soak) {
  std::string out = "Soak scripts:";
  for (const auto& [kind, count] : soak.by_kind) out += " " + kind + " " + grouped(count) + ";";
  // Every entry ends in a semicolon, and the last one is turned into the full stop. With no
  // entries it is the heading's colon that is replaced, so the string is never empty here.
  out.back() = '.';
  out += "\nReports called for:";
  for (const auto& [report, count] : soak.by_report)
    out += " " + report + " " + grouped(count) + ";";
  out.back() = '.';
  return out + "\n";
}

}  // namespace vqr::bench
