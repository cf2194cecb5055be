// A small check that runs inside the guest machine of the serial driver tests,
// on the guest's own emulated UART:
//   line_check settings DEVICE XX...  holds DEVICE through the program's own
//       port, applies each init byte XX (hex) and prints the driver's setting
//       as `stty -F DEVICE -a` reads it, with what the port says it refused;
//   line_check with-sigint PROGRAM ARGS...  runs PROGRAM with SIGINT taken
//       as it is by default: a job of a shell without job control (init's)
//       starts with it ignored;
//   line_check drop-dsr DEVICE  drops DSR under the program that holds DEVICE,
//       as a controller that resets does: the UART's loopback makes DSR follow
//       DTR (and takes the transmitter off the line), then DTR goes down.
// It refuses to run anywhere but in that guest (vqr_case= on the kernel's
// command line): the host's own serial ports are its console.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/serial_port.h"
#include "platform/system_clock.h"
#include "platform/termios_port.h"

namespace {

// The modem control bit of the UART's loopback (asm-generic/termios.h), which
// glibc's headers leave out.
constexpr int kLoopback = 0x8000;

bool in_the_guest() {
  std::ifstream cmdline("/proc/cmdline");
  std::stringstream text;
  text << cmdline.rdbuf();
  return text.str().find("vqr_case=") != std::string::npos;
}

int settings(const std::string& device, int count, char** init_bytes) {
  vqr::SystemClock clock;
  for (int n = 0; n < count; ++n) {
    const auto init_byte = static_cast<unsigned char>(std::strtoul(init_bytes[n], nullptr, 16));
    vqr::TermiosPort port(device, clock);
    if (port.open() != vqr::OpenResult::kOpen) {
      std::printf("@@setting %02X not opened\n", init_byte);
      continue;
    }
    port.bioscom(vqr::kComInit, init_byte);
    std::fflush(stdout);
    const std::string stty = "stty -F " + device + " -a 2>&1 | tr '\\n' ' '";
    std::printf("@@setting %02X refused=[%s] ", init_byte, port.refused().c_str());
    std::fflush(stdout);
    if (std::system(stty.c_str()) != 0) std::printf("stty failed");
    std::printf("\n");
  }
  return 0;
}

int drop_dsr(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(device.c_str());
    return 1;
  }
  int loop = kLoopback;
  int dtr = TIOCM_DTR;
  const bool done = ::ioctl(fd, TIOCMBIS, &loop) == 0 && ::ioctl(fd, TIOCMBIC, &dtr) == 0;
  int lines = 0;
  ::ioctl(fd, TIOCMGET, &lines);
  std::printf("@@dropped %s dsr=%d\n", done ? "yes" : "no", (lines & TIOCM_DSR) != 0);
  // Not the last close: the program still holds the port.
  ::close(fd);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!in_the_guest()) {
    std::fprintf(stderr, "line_check: runs only in the guest machine of the tests\n");
    return 2;
  }
  const std::string what = argc > 2 ? argv[1] : "";
  if (what == "settings") return settings(argv[2], argc - 3, argv + 3);
  if (what == "drop-dsr" && argc == 3) return drop_dsr(argv[2]);
  if (what == "with-sigint") {
    std::signal(SIGINT, SIG_DFL);
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
  }
  std::fprintf(
      stderr,
      "usage: line_check settings DEVICE XX... | with-sigint PROGRAM ARGS... | drop-dsr DEVICE\n");
  return 2;
}
