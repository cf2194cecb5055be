#include "sessions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>

#include "core/line_pacer.h"
#include "core/line_setting.h"
#include "core/serial_port.h"
#include "main_screen.h"
#include "proc_stats.h"
#include "rig.h"
#include "sim/controller.h"
#include "sim/ser2net_server.h"
#include "unpaced_transfer.h"

namespace vqr::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's texts and places on its main screen, as the operator sees them.
constexpr std::string_view kDiagramTitle = "Схема проверки";
constexpr std::string_view kProtocolTitle = "Протокол обмена информацией";
constexpr std::string_view kContinuePrompt = "Для продолжения нажмите любую клавишу";
constexpr std::string_view kMainTitle = "Программа тестирования контроллера VQR";
constexpr std::string_view kClockLabel = "Время:";
constexpr std::string_view kNoAnswer = "Нет ответа от контроллера !";
constexpr std::string_view kNoInformation = "Нет инф. байта в течении 3 сек !";
using place::kBitColumn;
using place::kClockRow;
using place::kFieldColumn;
using place::kFieldWidth;
using place::kFirstBitRow;
using place::kHelpRow;
using place::kInformationRow;
using place::kStatusRow;

// Command keys whose information bytes all differ from one another.
constexpr std::string_view kCycle = "12345678abcdefgh";

// FF 01 00 K K: the packet of one command key.
constexpr std::size_t kPacketBytes = 5;
constexpr std::size_t kBootSkipped = 8192;
// 16 KiB: 18.8 s on the line.
constexpr std::size_t kBootPayload = 16 << 10;
// Into the transfer that Esc stops.
constexpr std::size_t kEscAfter = 3000;
// Lets the screen's last start-up writes and the first clock change pass
// before the idle window opens.
constexpr Duration kSettle = 1500ms;
// Time between typed bytes for the peer, about what one command of test_vqr
// takes, so that both are measured from a line and a CPU that sat idle alike.
constexpr Duration kPeerKeyGap = 50ms;

double ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// A directory removed with its boot image when the session ends.
class ImageDir {
 public:
  ImageDir() {
    char name[] = "/tmp/vqr_bench.XXXXXX";
    if (mkdtemp(name) == nullptr) throw BenchFailure("cannot make a temporary directory");
    path_ = name;
  }
  ~ImageDir() {
    ::unlink((path_ + "/boot.bin").c_str());
    ::rmdir(path_.c_str());
  }
  ImageDir(const ImageDir&) = delete;
  ImageDir& operator=(const ImageDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes boot.bin: the skipped head, then the payload; returns the payload.
  sim::Bytes write_image() const {
    std::mt19937 random(7);
    sim::Bytes image(kBootSkipped + kBootPayload);
    for (unsigned char& byte : image) byte = static_cast<unsigned char>(random());
    std::ofstream file(path_ + "/boot.bin", std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    if (!file) throw BenchFailure("cannot write boot.bin");
    return sim::Bytes(image.begin() + kBootSkipped, image.end());
  }

 private:
  std::string path_;
};

std::string field(const ScreenProcess& program, int row) {
  return program.text(row, kFieldColumn, kFieldWidth);
}

bool bits_show(const ScreenProcess& program, unsigned char bi) {
  for (int n = 0; n < 8; ++n) {
    const char* expected = ((bi >> n) & 1) ? "1" : "0";
    if (program.text(kFirstBitRow + n, kBitColumn, 1) != expected) return false;
  }
  return true;
}

std::string reply_text(unsigned char first, unsigned char second) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X", first, second);
  return text;
}

bool help_screen(const ScreenProcess& program, std::string_view title) {
  return program.row(1).find(title) != std::string::npos &&
         program.row(24).find(kContinuePrompt) != std::string::npos;
}

bool main_screen(const ScreenProcess& program) {
  return program.row(1).find(kMainTitle) != std::string::npos &&
         program.row(kClockRow).find(kClockLabel) != std::string::npos;
}

// The wake-up instant of a wait that must end, or the reason it did not.
TimePoint must(std::optional<TimePoint> at, const ScreenProcess& program, const std::string& what) {
  if (at) return *at;
  std::string why = "no " + what;
  if (!program.running()) {
    why += " (the program ended";
    if (program.exit_status()) why += " with status " + std::to_string(*program.exit_status());
    why += ")";
  }
  throw BenchFailure(why + "; the screen:\n" + program.dump());
}

void check_started(const ScreenProcess& program, const ControllerLine& line) {
  if (!line.error().empty()) throw BenchFailure("no line: " + line.error());
  if (!program.error().empty()) throw BenchFailure("cannot start: " + program.error());
}

// Sits idle for `window` and counts the CPU time and the terminal output.
IdleFigures measure_idle(Rig& rig, const ScreenProcess& program, Duration window) {
  rig.pump_until(Clock::now() + kSettle);
  const auto ticks_before = cpu_ticks(program.pid());
  const auto runtime_before = cpu_runtime_ms(program.pid());
  const auto switches_before = voluntary_switches(program.pid());
  const std::uint64_t bytes_before = program.output_bytes();
  const TimePoint from = Clock::now();
  rig.pump_until(from + window);
  const auto ticks_after = cpu_ticks(program.pid());
  const auto runtime_after = cpu_runtime_ms(program.pid());
  const auto switches_after = voluntary_switches(program.pid());
  const TimePoint to = Clock::now();
  if (!ticks_before || !ticks_after) throw BenchFailure("cannot read /proc/PID/stat");

  IdleFigures idle;
  idle.seconds = seconds(to - from);
  idle.cpu_ticks = *ticks_after - *ticks_before;
  idle.cpu_percent = 100.0 * static_cast<double>(idle.cpu_ticks) /
                     static_cast<double>(ticks_per_second()) / idle.seconds;
  idle.bytes_per_second = static_cast<double>(program.output_bytes() - bytes_before) / idle.seconds;
  if (runtime_before && runtime_after) idle.runtime_ms = *runtime_after - *runtime_before;
  if (switches_before && switches_after) {
    idle.wakeups_per_second =
        static_cast<double>(*switches_after - *switches_before) / idle.seconds;
  }
  return idle;
}

std::uint64_t peak_kib(const ScreenProcess& program) {
  const auto kib = peak_resident_kib(program.pid());
  if (!kib) throw BenchFailure("cannot read VmHWM from /proc/PID/status");
  return *kib;
}

// Where a mapping of `path` belongs in a MemorySplit (see kMemoryParts).
std::size_t memory_part(const std::string& path, const std::string& program) {
  const std::string name = path.substr(path.rfind('/') + 1);
  auto named = [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  if (!program.empty() && path == program) return 0;
  if (named("libncursesw.") || named("libtinfo.")) return 1;
  if (named("libstdc++.") || named("libgcc_s.") || named("libm.")) return 2;
  if (named("libc.") || named("ld-linux")) return 3;
  if (path.rfind("/usr/lib/locale/", 0) == 0 || path.find("/gconv/") != std::string::npos) {
    return 4;
  }
  if (path == "[heap]") return 5;
  return 6;
}

// The resident set of a running program by what it belongs to.
MemorySplit resident_split(const ScreenProcess& program) {
  const auto mappings = resident_by_mapping(program.pid());
  if (!mappings) throw BenchFailure("cannot read /proc/PID/smaps");
  const std::string binary = executable(program.pid());
  MemorySplit split(std::size(kMemoryParts), 0);
  for (const auto& [path, kib] : *mappings) split[memory_part(path, binary)] += kib;
  return split;
}

// What the kernel has counted for a program up to an instant.
struct Usage {
  TimePoint at;
  std::optional<std::uint64_t> ticks;
  std::optional<double> runtime_ms;
  std::optional<std::uint64_t> switches;
};

Usage usage_now(const ScreenProcess& program) {
  return {Clock::now(), cpu_ticks(program.pid()), cpu_runtime_ms(program.pid()),
          voluntary_switches(program.pid())};
}

WaitFigures between(const Usage& from, const Usage& to) {
  WaitFigures figures;
  figures.seconds = seconds(to.at - from.at);
  if (from.runtime_ms && to.runtime_ms) {
    figures.cpu_percent = 100.0 * (*to.runtime_ms - *from.runtime_ms) / 1000.0 / figures.seconds;
  } else if (from.ticks && to.ticks) {
    figures.cpu_percent = 100.0 * static_cast<double>(*to.ticks - *from.ticks) /
                          static_cast<double>(ticks_per_second()) / figures.seconds;
  }
  if (from.switches && to.switches) {
    figures.wakeups_per_second =
        static_cast<double>(*to.switches - *from.switches) / figures.seconds;
  }
  return figures;
}

// One command with both replies: the key's latency to the line, the status
// reply's latency to the Status field and the information reply's latency to
// the bit column.
void timed_command(Rig& rig, ScreenProcess& program, ControllerLine& line, char key, VqrRun& run,
                   bool keep_key_latency) {
  line.controller().script(sim::Step::raw({{Duration::zero(), {0xFF, 0x00}}}));
  line.mark();
  const TimePoint pressed = Clock::now();
  program.send(std::string_view(&key, 1));
  must(rig.wait_for([&] { return line.first_arrival().has_value(); }), program,
       std::string("packet for key ") + key);
  if (keep_key_latency) run.key_to_line_ms.push_back(ms(*line.first_arrival() - pressed));

  // The information field stays empty from the command's start until its
  // information reply, so this holds only once this command's status is in.
  const TimePoint status_shown = must(rig.wait_for([&] {
    return field(program, kStatusRow) == "FF 00" && field(program, kInformationRow).empty();
  }),
                                      program, std::string("status reply on the screen for key ") + key);
  if (!line.last_reply() || *line.last_reply() < pressed) {
    throw BenchFailure(std::string("the status reply for key ") + key + " is missing");
  }
  run.status_to_field_ms.push_back(ms(status_shown - *line.last_reply()));

  const unsigned char bi = sim::loopback_byte(static_cast<unsigned char>(key));
  const std::string shown_reply = reply_text(0xFF, bi);
  const TimePoint replied = line.send_now({0xFF, bi});
  const TimePoint shown = must(rig.wait_for([&] {
    return bits_show(program, bi) && field(program, kInformationRow) == shown_reply;
  }),
                               program, std::string("bit column for key ") + key);
  run.reply_to_bits_ms.push_back(ms(shown - replied));
}

// Every packet the controller saw is the one its key asked for.
void check_packets(const sim::Controller& controller, int commands) {
  const auto& packets = controller.packets();
  if (packets.size() != static_cast<std::size_t>(commands)) {
    throw BenchFailure("the controller saw " + std::to_string(packets.size()) + " packets for " +
                       std::to_string(commands) + " commands");
  }
  for (int i = 0; i < commands; ++i) {
    const auto key = static_cast<unsigned char>(kCycle[i % kCycle.size()]);
    const sim::Bytes expected{0xFF, 0x01, 0x00, key, key};
    if (packets[i].bytes != expected || !packets[i].checksum_ok) {
      throw BenchFailure("packet " + std::to_string(i + 1) + " is not the one for its key");
    }
  }
}

// A command whose status reply comes and whose information reply does not:
// the wait's cost from the status on the screen (drawn as the information
// wait begins) to the report; `no_information_s` gets the time from the
// status reply's last byte to the report.
WaitFigures information_wait(Rig& rig, ScreenProcess& program, ControllerLine& line,
                             double& no_information_s) {
  line.controller().script(sim::Step::status_only());
  const TimePoint status_key = Clock::now();
  program.send("2");
  must(rig.wait_for([&] {
    return field(program, kStatusRow) == "FF 00" && field(program, kInformationRow).empty();
  }),
       program, "status reply before the information wait");
  const Usage from = usage_now(program);
  const TimePoint no_information =
      must(rig.wait_for([&] { return field(program, kInformationRow) == kNoInformation; }), program,
           "\"no information byte\" report");
  const WaitFigures wait = between(from, usage_now(program));
  if (!line.last_reply() || *line.last_reply() < status_key) {
    throw BenchFailure("the status reply before the \"no information byte\" report is missing");
  }
  no_information_s = seconds(no_information - *line.last_reply());
  return wait;
}

// Passes both help screens to the main screen.
void reach_main(Rig& rig, ScreenProcess& program) {
  must(rig.wait_for([&] { return help_screen(program, kDiagramTitle); }), program,
       "first help screen");
  program.send(" ");
  must(rig.wait_for([&] { return help_screen(program, kProtocolTitle); }), program,
       "protocol screen");
  program.send(" ");
  must(rig.wait_for([&] { return main_screen(program); }), program, "main screen");
}

}  // namespace

VqrRun run_test_vqr(const SessionConfig& config) {
  ImageDir dir;
  const sim::Bytes payload = dir.write_image();
  // A controller that takes the bytes at the line's rate, as on 9600 8O1.
  ControllerLine line(line_byte_time(line_setting_of(kLineSetting)));
  ScreenProcess program({config.test_vqr, {"--device", line.device()}, dir.path()});
  check_started(program, line);
  Rig rig(program, line);
  VqrRun run;

  const TimePoint drawn = must(rig.wait_for([&] { return help_screen(program, kDiagramTitle); }),
                               program, "first help screen");
  run.startup_ms = ms(drawn - program.started_at());
  program.send(" ");
  must(rig.wait_for([&] { return help_screen(program, kProtocolTitle); }), program,
       "protocol screen");
  program.send(" ");
  must(rig.wait_for([&] { return main_screen(program); }), program, "main screen");

  run.idle = measure_idle(rig, program, config.idle);

  for (int i = 0; i < config.commands; ++i) {
    timed_command(rig, program, line, kCycle[i % kCycle.size()], run, i < config.latency_commands);
    if (i + 1 == config.memory_checkpoint) run.peak_kib_at_checkpoint = peak_kib(program);
  }
  run.peak_kib_at_end = peak_kib(program);
  run.resident_at_end = resident_split(program);
  check_packets(line.controller(), config.commands);

  // A silent controller: the report's time from the key, the wait's cost from
  // the packet's last byte on the line to the report.
  line.controller().script(sim::Step::silence());
  const std::size_t before_packet = line.received();
  const TimePoint silent_key = Clock::now();
  program.send("1");
  must(rig.wait_for([&] { return line.received() >= before_packet + kPacketBytes; }), program,
       "packet of the command to the silent controller");
  const Usage status_wait_from = usage_now(program);
  const TimePoint no_answer =
      must(rig.wait_for([&] { return field(program, kStatusRow) == kNoAnswer; }), program,
           "\"no answer\" report");
  run.status_wait = between(status_wait_from, usage_now(program));
  run.no_answer_s = seconds(no_answer - silent_key);

  run.information_wait = information_wait(rig, program, line, run.no_information_s);

  // The boot transfer: from the key to the report of the bytes sent, with
  // what the progress costs meanwhile.
  const std::size_t before_boot = line.received();
  const std::string sent_report = "Передано " + std::to_string(kBootPayload) + " байт";
  const auto boot_runtime_before = cpu_runtime_ms(program.pid());
  const std::uint64_t boot_output_before = program.output_bytes();
  const TimePoint boot_key = Clock::now();
  program.send("0");
  const TimePoint boot_done =
      must(rig.wait_for([&] { return field(program, kHelpRow) == sent_report; }, 300s), program,
           "boot transfer report");
  const double boot_s = seconds(boot_done - boot_key);
  run.boot_bytes = line.received() - before_boot;
  run.boot_bytes_per_second = static_cast<double>(kBootPayload) / boot_s;
  run.boot_terminal_bytes_per_second =
      static_cast<double>(program.output_bytes() - boot_output_before) / boot_s;
  if (const auto after = cpu_runtime_ms(program.pid()); boot_runtime_before && after) {
    run.boot_cpu_percent = 100.0 * (*after - *boot_runtime_before) / (boot_s * 1000.0);
  }
  const sim::Bytes& received = line.controller().received();
  if (run.boot_bytes != kBootPayload ||
      !std::equal(payload.begin(), payload.end(), received.end() - kBootPayload)) {
    throw BenchFailure("the line did not carry the boot image as it is: " +
                       std::to_string(run.boot_bytes) + " bytes");
  }

  // Esc in a transfer: the boot bytes the line still carries after it.
  const std::size_t before_stopped = line.received();
  program.send("0");
  must(rig.wait_for([&] { return line.received() - before_stopped >= kEscAfter; }, 30s), program,
       "boot transfer under way");
  const std::size_t at_esc = line.received();
  program.send("\x1b");
  must(rig.wait_for(
           [&] {
             return field(program, kHelpRow).rfind("Передано ", 0) == 0 &&
                    field(program, kHelpRow).find(" из ") == std::string::npos;
           },
           5s),
       program, "report of the stopped transfer");
  rig.pump_until(Clock::now() + 500ms);  // whatever still comes, comes by then
  run.boot_bytes_after_esc = line.received() - at_esc;
  run.unpaced_bytes_per_second = unpaced_bytes_per_second(1 << 20);

  program.send("\x1b");
  must(rig.wait_for([&] { return !program.running(); }, 5s), program, "exit after Esc");
  run.exit_status = program.exit_status().value_or(-1);
  return run;
}

NetworkRun run_over_ser2net(const SessionConfig& config, bool telnet) {
  ControllerLine line(line_byte_time(line_setting_of(kLineSetting)));
  if (!line.error().empty()) throw BenchFailure("no line: " + line.error());
  sim::Ser2netServer server(line.device(), {telnet, ""});
  if (!server.start(kSafetyTimeout)) throw BenchFailure(server.error());
  ScreenProcess program({config.test_vqr, {"--device", server.url()}, ""});
  check_started(program, line);
  Rig rig(program, line);
  NetworkRun run;
  run.telnet = telnet;
  reach_main(rig, program);
  // What the start-up's connection still had going settles before the first key.
  rig.pump_until(Clock::now() + kSettle);

  VqrRun timed;
  for (int i = 0; i < config.latency_commands; ++i) {
    timed_command(rig, program, line, kCycle[i % kCycle.size()], timed, true);
  }
  check_packets(line.controller(), config.latency_commands);
  run.key_to_line_ms = timed.key_to_line_ms;
  run.reply_to_bits_ms = timed.reply_to_bits_ms;
  double no_information_s = 0;
  run.information_wait = information_wait(rig, program, line, no_information_s);

  program.send("\x1b");
  must(rig.wait_for([&] { return !program.running(); }, 5s), program, "exit after Esc");
  run.exit_status = program.exit_status().value_or(-1);
  return run;
}

PeerRun run_picocom(const SessionConfig& config) {
  ControllerLine line(line_byte_time(line_setting_of(kLineSetting)));
  ScreenProcess peer({config.picocom, {"--baud", "9600", line.device()}, ""});
  check_started(peer, line);
  Rig rig(peer, line);
  PeerRun run;

  const TimePoint banner = must(rig.wait_for([&] {
    return peer.recent_output().find("Terminal ready") != std::string::npos;
  }),
                                peer, "picocom banner");
  run.startup_ms = ms(banner - peer.started_at());
  run.idle = measure_idle(rig, peer, config.idle);

  for (int i = 0; i < config.latency_commands; ++i) {
    rig.pump_until(Clock::now() + kPeerKeyGap);
    line.mark();
    const TimePoint pressed = Clock::now();
    peer.send("1");
    must(rig.wait_for([&] { return line.first_arrival().has_value(); }), peer,
         "typed byte on the line");
    run.key_to_line_ms.push_back(ms(*line.first_arrival() - pressed));
  }
  if (line.received() != static_cast<std::size_t>(config.latency_commands)) {
    throw BenchFailure("picocom put " + std::to_string(line.received()) +
                       " bytes on the line for " + std::to_string(config.latency_commands) +
                       " keys");
  }

  // What picocom does with a reply: a byte from the line onto the terminal.
  for (int i = 0; i < config.latency_commands; ++i) {
    rig.pump_until(Clock::now() + kPeerKeyGap);
    const std::uint64_t shown_before = peer.output_bytes();
    const TimePoint sent = line.send_now({'A'});
    const TimePoint shown = must(rig.wait_for([&] { return peer.output_bytes() > shown_before; }),
                                 peer, "line byte on the terminal");
    run.line_to_terminal_ms.push_back(ms(shown - sent));
  }
  run.peak_kib = peak_kib(peer);
  run.resident_at_end = resident_split(peer);

  peer.send("\x01\x18");  // C-a C-x: exit
  if (!rig.wait_for([&] { return !peer.running(); }, 5s)) peer.stop();
  return run;
}

}  // namespace vqr::bench
