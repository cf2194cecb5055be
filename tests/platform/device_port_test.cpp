/*
 * Drives the shared part of DevicePort through a scripted subclass that opens no real device.
 * Calls to bioscom come back to the subclass as private overrides, which log themselves in order
 * and return fixed words, so a test can check both the routing and the results. Problems are
 * injected through small public wrappers, and the tests then compare the current problem with the
 * kept history.
 */
#include "platform/device_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serial_port.h"
#include "fakes/fakes.h"

namespace vqr {
namespace {

// A device whose trouble and calls a test decides and reads.
class ScriptedDevice : public DevicePort {
 public:
  explicit ScriptedDevice(Clock& clock) : DevicePort("/dev/scripted", clock) {}

  OpenResult open() override { return OpenResult::kOpen; }
  int fd() const override { return -1; }
  short poll_events(WakeOn) const override { return 0; }
  std::size_t unsent() override { return 0; }
  std::size_t discard_unsent() override { return 0; }

  void fail(int error) { set_problem({PortFault::kVanished, device_, error, {}}); }
  void recover() { clear_problem(); }
  void note_refused(const std::string& parts) {
    // Goes into the history only: unlike set_problem in fail(), this leaves problem() as it was.
    remember_problem({PortFault::kSettingRefused, device_, 0, {}, parts});
  }

  std::vector<std::string> calls;
  std::optional<LineSetting> setting_taken;

 private:
  void take_setting() override {
    // The base must have stored setting_ before it calls this, or the copy below would miss the
    // new line setting.
    calls.push_back("setting");
    setting_taken = setting_;
  }
  unsigned send(unsigned char byte) override {
    calls.push_back("send " + std::to_string(byte));
    return kTransmitterEmpty;
  }
  unsigned receive() override {
    calls.push_back("receive");
    return kDataReady | 0x41;
  }
  unsigned status() override {
    calls.push_back("status");
    return kTransmitterEmpty;
  }
};

TEST(DevicePortTest, BioscomGoesToTheDevicesOwnCallsAndInitSetsTheLineFirst) {
  FakeClock clock;
  ScriptedDevice port(clock);
  EXPECT_EQ(port.byte_time(), Duration::zero());
  EXPECT_EQ(port.bioscom(kComInit, kLineSetting), kTransmitterEmpty);
  EXPECT_EQ(port.setting_taken, line_setting_of(kLineSetting));
  EXPECT_EQ(port.byte_time(), line_byte_time(line_setting_of(kLineSetting)));
  EXPECT_EQ(port.bioscom(kComSend, 0x55), kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(kComReceive, 0), kDataReady | 0x41);
  EXPECT_EQ(port.bioscom(kComStatus, 0), kTransmitterEmpty);
  EXPECT_EQ(port.bioscom(7, 0), kTimeout);  // no such function
  // Init logs two entries, because its result is the status read after the setting is taken. 0x55
  // is logged as decimal 85, and function 7 reaches no override, so it leaves no entry.
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"setting", "status", "send 85", "receive", "status"}));
}

TEST(DevicePortTest, ProblemsSeenKeepTheLastOnesOnceEachInARow) {
  FakeClock clock;
  ScriptedDevice port(clock);
  port.fail(1);
  port.fail(1);  // the same again is not a new one
  EXPECT_EQ(port.problems_seen().size(), 1u);
  port.recover();
  EXPECT_TRUE(port.problem().ok());
  EXPECT_EQ(port.problems_seen().size(), 1u);  // a problem that passed is still told

  port.note_refused("parity");  // seen, but the port goes on working
  EXPECT_TRUE(port.problem().ok());
  EXPECT_EQ(port.problems_seen().back().kind, PortFault::kSettingRefused);

  // Past the limit the oldest go; the newest is the current one.
  for (int error = 2; error < 2 + static_cast<int>(LinePort::kProblemsKept) + 3; ++error) {
    port.fail(error);
  }
  ASSERT_EQ(port.problems_seen().size(), LinePort::kProblemsKept);
  // Two entries were there before the loop, which adds kProblemsKept + 3 more, so five are
  // dropped: error 1, the refused setting, and errors 2, 3 and 4.
  EXPECT_EQ(port.problems_seen().front().error, 5);
  EXPECT_EQ(port.problems_seen().back(), port.problem());
  EXPECT_EQ(port.problem().error, 1 + static_cast<int>(LinePort::kProblemsKept) + 3);
}

}  // namespace
}  // namespace vqr
