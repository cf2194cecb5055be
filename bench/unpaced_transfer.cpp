#include "unpaced_transfer.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/link_driver.h"
#include "console/fields.h"
#include "core/text_screen.h"
#include "link/boot_transfer.h"
#include "platform/image_file.h"
#include "platform/no_keyboard.h"
#include "platform/system_clock.h"
#include "bench_failure.h"

namespace vqr::bench {

namespace {

// Takes every byte at once and holds none: the queue a fast device reports.
class InstantPort : public SerialPort {
 public:
  unsigned bioscom(int cmd, unsigned char) override {
    if (cmd == kComSend) ++sent;
    // Every command gets this answer, a send included, so the transmitter never looks busy.
    return kTransmitterEmpty;
  }
  std::size_t unsent() override { return 0; }
  std::size_t discard_unsent() override { return 0; }
  void set_reopen(bool) override {}
  Duration byte_time() const override { return Duration::zero(); }
  std::size_t sent = 0;
};

// Nothing to wait for: the port never holds a byte back.
class NoWait : public Waiter {
 public:
  void wait_until(WakeOn, TimePoint) override {}
};

}  // namespace

double unpaced_bytes_per_second(std::size_t payload) {
  std::vector<unsigned char> image(static_cast<std::size_t>(kBootSkip) + payload);
  std::mt19937 random(11);
  for (unsigned char& byte : image) byte = static_cast<unsigned char>(random() & 0xFF);

  InstantPort port;
  NoKeyboard keyboard;
  SystemClock clock;
  NoWait waiter;
  ImageFiles images;  // not asked: the image is given whole
  Services services{port, keyboard, clock, waiter, images};
  State state;
  TextScreen screen;
  Fields fields(screen, services, state);  // the progress drawn as on the console
  const auto start = std::chrono::steady_clock::now();
  BootResult result;
  LinkDriver driver(services);
  Link link = driver.link();
  BootTransfer transfer(link, state, fields, result);
  driver.run(link, transfer.send_image(image, "boot.bin"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.outcome != BootOutcome::kSent || result.sent != payload || port.sent != payload) {
    throw BenchFailure("the unpaced transfer did not send its image");
  }
  return static_cast<double>(payload) / seconds;
}

}  // namespace vqr::bench
