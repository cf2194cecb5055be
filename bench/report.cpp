#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace vqr::bench {

namespace {

// The 9600-baud line's rate with 8O1 framing: 11 bits a byte.
constexpr double kLineBytesPerSecond = 9600.0 / 11.0;
constexpr double kMinBootRatio = 100.0;
// The paced transfer: 16 KiB, at most 2 % over the line's time for them.
constexpr double kBootLineBytes = 16 << 10;
constexpr double kMaxBootOverPercent = 2.0;
constexpr double kMaxPeakMiB = 8.0;
// Growth of the peak resident set between the two readings that still counts
// as flat: a few pages of allocator and library noise, not a cost per command.
constexpr double kMaxGrowthKiB = 64.0;

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A number with thousands separated by commas: 1,048,576.
std::string grouped(double value) {
  const std::string digits = format("%.0f", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

template <typename Run>
std::vector<double> each(const std::vector<Run>& runs, const std::function<double(const Run&)>& f) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(f(run));
  return values;
}

// " [low–high]" over the runs, or nothing for a single run.
std::string spread(const std::vector<double>& values, const char* pattern) {
  if (values.size() < 2) return "";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return " [" + format(pattern, *low) + "–" + format(pattern, *high) + "]";
}

std::string verdict(bool ok) {
  return ok ? "pass" : "FAIL";
}

// Who wins a comparison where less is better, and by how much.
std::string winner(double vqr, double peer) {
  if (vqr == peer) return "tie";
  return vqr < peer ? "test_vqr wins" : "picocom wins";
}

std::string ratio(double vqr, double peer) {
  if (peer <= 0) return vqr <= 0 ? "equal" : "∞ (picocom none at all)";
  return format("%.2f×", vqr / peer);
}

// The exact idle CPU figures from /proc/PID/sched, when every run has them.
struct ExactIdle {
  double runtime_ms;
  double percent;
  double wakeups_per_second;
};

template <typename Run>
std::optional<ExactIdle> exact_idle(const std::vector<Run>& runs) {
  std::vector<double> runtime;
  std::vector<double> percent;
  std::vector<double> wakeups;
  for (const Run& run : runs) {
    if (!run.idle.runtime_ms || !run.idle.wakeups_per_second) return std::nullopt;
    runtime.push_back(*run.idle.runtime_ms);
    percent.push_back(100.0 * *run.idle.runtime_ms / 1000.0 / run.idle.seconds);
    wakeups.push_back(*run.idle.wakeups_per_second);
  }
  if (runs.empty()) return std::nullopt;
  return ExactIdle{median(runtime), median(percent), median(wakeups)};
}

std::string exact_text(const std::optional<ExactIdle>& exact) {
  if (!exact) return "";
  return format("; on a CPU %.3f ms", exact->runtime_ms) + format(" = %.4f %%", exact->percent) +
         format(", %.1f wake-ups/s", exact->wakeups_per_second);
}

std::size_t display_width(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<Row> figure_rows(const SessionConfig& config, const std::vector<VqrRun>& runs,
                             const std::vector<PeerRun>& peer_runs) {
  std::vector<Row> rows;
  const std::string idle_window = std::to_string(config.idle.count()) + " s";

  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.startup_ms; });
    const double value = median(values);
    rows.push_back({"start-up to the first help screen drawn",
                    format("%.1f ms", value) + spread(values, "%.1f"), "under 50 ms",
                    verdict(value < 50.0)});
  }
  const auto vqr_cpu = each<VqrRun>(runs, [](const VqrRun& r) { return r.idle.cpu_percent; });
  const auto vqr_ticks =
      each<VqrRun>(runs, [](const VqrRun& r) { return static_cast<double>(r.idle.cpu_ticks); });
  const auto vqr_exact = exact_idle(runs);
  {
    const double value = median(vqr_cpu);
    rows.push_back({"CPU while idle at the main screen, " + idle_window,
                    format("%.2f %%", value) + format(" (%.0f ticks)", median(vqr_ticks)) +
                        spread(vqr_cpu, "%.2f") + exact_text(vqr_exact),
                    "under 0.5 % of one CPU", verdict(value < 0.5)});
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.idle.bytes_per_second; });
    const double value = median(values);
    rows.push_back({"bytes written to the terminal per second while idle",
                    format("%.1f B/s", value) + spread(values, "%.1f"), "under 40 B/s",
                    verdict(value < 40.0)});
  }
  const auto key_p50 =
      each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.key_to_line_ms, 50); });
  const auto key_p99 =
      each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.key_to_line_ms, 99); });
  {
    const double p99 = median(key_p99);
    rows.push_back({"key press to the packet's first byte on the line, " +
                        std::to_string(config.latency_commands) + " commands",
                    format("p50 %.3f ms, ", median(key_p50)) + format("p99 %.3f ms", p99) +
                        spread(key_p99, "%.3f"),
                    "p99 under 2 ms", verdict(p99 < 2.0)});
  }
  {
    const auto p50 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.reply_to_bits_ms, 50); });
    const auto p99 =
        each<VqrRun>(runs, [](const VqrRun& r) { return percentile(r.reply_to_bits_ms, 99); });
    const double value = median(p99);
    rows.push_back(
        {"information reply's last byte to the bit column on the terminal, " +
             grouped(config.commands) + " commands",
         format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", value) + spread(p99, "%.3f"),
         "p99 under 5 ms", verdict(value < 5.0)});
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.no_answer_s; });
    const double value = median(values);
    rows.push_back({"time to the \"no answer\" report with a silent controller (from the key)",
                    format("%.3f s", value) + spread(values, "%.3f"), "between 0.45 and 1.5 s",
                    verdict(value >= 0.45 && value <= 1.5)});
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) { return r.no_information_s; });
    const double value = median(values);
    rows.push_back(
        {"time to the \"no information byte\" report (from the status reply's last byte)",
         format("%.3f s", value) + spread(values, "%.3f"), "6.0 s within 0.2 s",
         verdict(std::abs(value - 6.0) <= 0.2)});
  }
  {
    const auto values =
        each<VqrRun>(runs, [](const VqrRun& r) { return r.reply_wait_cpu_percent; });
    const double value = median(values);
    rows.push_back(
        {"CPU during the reply waits (the status wait and six seconds of the "
         "information wait)",
         format("%.2f %%", value) + spread(values, "%.2f"), "under 5 % of one CPU",
         verdict(value < 5.0)});
  }
  {
    const auto values = each<VqrRun>(runs, [](const VqrRun& r) {
      return 100.0 * (kLineBytesPerSecond / r.boot_bytes_per_second - 1.0);
    });
    const double value = median(values);
    const double line_s = kBootLineBytes / kLineBytesPerSecond;
    rows.push_back(
        {"boot transfer of 16 KiB through a controller taking 872.7 B/s (key to "
         "report), over the line's own time",
         format("%+.2f %%", value) + " of " + format("%.2f s", line_s) + spread(values, "%+.2f"),
         "at most 2 % over", verdict(value <= kMaxBootOverPercent)});
  }
  {
    const auto values = each<VqrRun>(
        runs, [](const VqrRun& r) { return static_cast<double>(r.boot_bytes_after_esc); });
    const double value = median(values);
    rows.push_back({"boot bytes on the line after Esc in a transfer (the Esc delay included)",
                    format("%.0f bytes", value) + " = " +
                        format("%.0f ms", 1000.0 * value / kLineBytesPerSecond) + " of line time" +
                        spread(values, "%.0f"),
                    "at most 100 ms of line time (87 bytes)",
                    verdict(1000.0 * value / kLineBytesPerSecond <= 100.0)});
  }
  {
    const auto cpu = each<VqrRun>(runs, [](const VqrRun& r) { return r.boot_cpu_percent; });
    const auto bytes =
        each<VqrRun>(runs, [](const VqrRun& r) { return r.boot_terminal_bytes_per_second; });
    rows.push_back({"during a boot transfer (progress and clock): CPU, bytes to the terminal",
                    format("%.2f %%", median(cpu)) + spread(cpu, "%.2f") + ", " +
                        format("%.0f B/s", median(bytes)) + spread(bytes, "%.0f"),
                    "under 1 % and under 200 B/s",
                    verdict(median(cpu) < 1.0 && median(bytes) < 200.0)});
  }
  {
    const auto values =
        each<VqrRun>(runs, [](const VqrRun& r) { return r.unpaced_bytes_per_second; });
    const double value = median(values);
    const double times = value / kLineBytesPerSecond;
    rows.push_back(
        {"boot transfer where nothing paces it (1 MiB to a port that drains at once, "
         "in-process)",
         grouped(value) + " B/s = " + format("%.0f×", times) + " 872.7 B/s" +
             spread(values, "%.0f"),
         "at least 100× 872.7 B/s", verdict(times >= kMinBootRatio)});
  }
  {
    const auto at_end =
        each<VqrRun>(runs, [](const VqrRun& r) { return static_cast<double>(r.peak_kib_at_end); });
    const auto at_checkpoint = each<VqrRun>(
        runs, [](const VqrRun& r) { return static_cast<double>(r.peak_kib_at_checkpoint); });
    const auto growth = each<VqrRun>(runs, [](const VqrRun& r) {
      return static_cast<double>(r.peak_kib_at_end) - static_cast<double>(r.peak_kib_at_checkpoint);
    });
    const double end_mib = median(at_end) / 1024.0;
    const double grew = median(growth);
    rows.push_back(
        {"peak resident memory (VmHWM) over a session of " + grouped(config.commands) + " commands",
         format("%.2f MiB at ", end_mib) + grouped(config.commands) +
             format(", %.2f MiB at ", median(at_checkpoint) / 1024.0) +
             grouped(config.memory_checkpoint) + format(" (%+.0f KiB)", grew),
         "under 8 MiB, growth under 64 KiB",
         verdict(end_mib < kMaxPeakMiB && grew < kMaxGrowthKiB)});
  }

  if (peer_runs.empty()) return rows;
  {
    const auto peer_cpu =
        each<PeerRun>(peer_runs, [](const PeerRun& r) { return r.idle.cpu_percent; });
    const auto peer_ticks = each<PeerRun>(
        peer_runs, [](const PeerRun& r) { return static_cast<double>(r.idle.cpu_ticks); });
    const auto peer_exact = exact_idle(peer_runs);
    // The exact CPU time decides where both have it: ticks of 10 ms hide an idle program.
    const bool exact = vqr_exact && peer_exact;
    const double vqr = exact ? vqr_exact->runtime_ms : median(vqr_ticks);
    const double peer = exact ? peer_exact->runtime_ms : median(peer_ticks);
    rows.push_back({"picocom: CPU while idle, " + idle_window + " (same pty set-up)",
                    format("%.2f %%", median(peer_cpu)) +
                        format(" (%.0f ticks)", median(peer_ticks)) + exact_text(peer_exact) +
                        "; test_vqr ÷ picocom = " + ratio(vqr, peer) +
                        (exact ? " (CPU time)" : " (ticks)"),
                    "—", winner(vqr, peer)});
  }
  {
    const auto p50 =
        each<PeerRun>(peer_runs, [](const PeerRun& r) { return percentile(r.key_to_line_ms, 50); });
    const auto p99 =
        each<PeerRun>(peer_runs, [](const PeerRun& r) { return percentile(r.key_to_line_ms, 99); });
    const double peer50 = median(p50);
    const double peer99 = median(p99);
    const double vqr50 = median(key_p50);
    const double vqr99 = median(key_p99);
    const std::string p50_winner = winner(vqr50, peer50);
    const std::string p99_winner = winner(vqr99, peer99);
    rows.push_back(
        {"picocom: key press to its byte on the line, " + std::to_string(config.latency_commands) +
             " keys",
         format("p50 %.3f ms, ", peer50) + format("p99 %.3f ms; ", peer99) +
             "test_vqr ÷ picocom = " + ratio(vqr50, peer50) + " (p50), " + ratio(vqr99, peer99) +
             " (p99)",
         "—",
         p50_winner == p99_winner ? p50_winner : "p50: " + p50_winner + ", p99: " + p99_winner});
  }
  return rows;
}

std::vector<Row> network_rows(const SessionConfig& config, const std::vector<NetworkRun>& runs,
                              const std::vector<VqrRun>& local) {
  std::vector<Row> rows;
  const auto local_cpu =
      each<VqrRun>(local, [](const VqrRun& r) { return r.reply_wait_cpu_percent; });
  for (const bool telnet : {true, false}) {
    std::vector<NetworkRun> kind;
    for (const NetworkRun& run : runs) {
      if (run.telnet == telnet) kind.push_back(run);
    }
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
                      "p99 under 5 ms", verdict(value < 5.0)});
    }
    {
      const auto p50 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.reply_to_bits_ms, 50); });
      const auto p99 = each<NetworkRun>(
          kind, [](const NetworkRun& r) { return percentile(r.reply_to_bits_ms, 99); });
      rows.push_back({over + "information reply's last byte to the bit column",
                      format("p50 %.3f ms, ", median(p50)) + format("p99 %.3f ms", median(p99)) +
                          spread(p99, "%.3f"),
                      "—", "—"});
    }
    {
      const auto values =
          each<NetworkRun>(kind, [](const NetworkRun& r) { return r.reply_wait_cpu_percent; });
      const double value = median(values);
      // Within a tick's worth of the local figure: both are a few milliseconds of CPU.
      const double bar = local_cpu.empty() ? 5.0 : median(local_cpu) + 0.5;
      rows.push_back({over + "CPU during the reply waits",
                      format("%.2f %%", value) + spread(values, "%.2f"),
                      local_cpu.empty()
                          ? "under 5 % of one CPU"
                          : format("no more than the local %.2f %%", median(local_cpu)) + " (+0.5)",
                      verdict(value < bar)});
    }
  }
  return rows;
}

bool all_passed(const std::vector<Row>& rows) {
  return std::none_of(rows.begin(), rows.end(),
                      [](const Row& row) { return row.result == "FAIL"; });
}

std::string markdown_table(const std::vector<Row>& rows) {
  std::vector<Row> all{{"figure", "value", "bar", "result"}};
  all.insert(all.end(), rows.begin(), rows.end());
  std::size_t widths[4] = {0, 0, 0, 0};
  for (const Row& row : all) {
    const std::string* cells[4] = {&row.figure, &row.value, &row.bar, &row.result};
    for (int i = 0; i < 4; ++i) widths[i] = std::max(widths[i], display_width(*cells[i]));
  }
  std::string out;
  auto line = [&](const Row& row) {
    const std::string* cells[4] = {&row.figure, &row.value, &row.bar, &row.result};
    out += "|";
    for (int i = 0; i < 4; ++i) {
      out += ' ';
      out += *cells[i];
      out.append(widths[i] - display_width(*cells[i]), ' ');
      out += " |";
    }
    out += "\n";
  };
  line(all[0]);
  out += "|";
  for (std::size_t width : widths) {
    out += ' ';
    out.append(width, '-');
    out += " |";
  }
  out += "\n";
  for (std::size_t i = 1; i < all.size(); ++i) line(all[i]);
  return out;
}

}  // namespace vqr::bench
