// Remote loading: the boot image ("boot.bin" of the current directory unless
// --boot names another) goes to the controller as a plain byte stream, every
// byte after its first 8192 in file order, and the count sent is reported in
// the Help field.
//
// A byte counts as sent once it has gone out on the line, not when the port
// took it: the port's queue and the buffers behind it hold far more than the
// line carries in the time the operator waits (a 64 KiB image takes 65.7 s at
// 9600 8O1). So the transfer shows its progress from the count on the line,
// ends only when the last byte is out, and on Esc drops what the port still
// holds and reports what went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/signals.h"
#include "vqr.h"

namespace vqr {

inline constexpr const char* kBootImage = "boot.bin";
inline constexpr int kBootSkip = 8192;
inline constexpr const char* kNoImageText = "Нет файла с именем boot.bin";
inline constexpr const char* kShortImageText = "Файл меньше 8кБ";
inline constexpr const char* kReadErrorText = "Ошибка чтения boot.bin";
// How often the progress is shown while the bytes go out: three times a
// second, each a few cells to the terminal.
inline constexpr std::chrono::milliseconds kProgressPeriod{333};

enum class BootOutcome {
  kNoImage,      // missing, not a regular file, or unreadable
  kShortImage,   // fewer than 8192 bytes
  kReadError,    // reading the image failed part way
  kSent,         // every byte after the first 8192 went out
  kStopped,      // Esc stopped the sending
  kSendFailed,   // a byte could not be sent: the cable report
  kInterrupted,  // a terminating signal ended the program during the sending
};

struct BootResult {
  BootOutcome outcome = BootOutcome::kNoImage;
  std::string image;        // the image's whole path
  std::uint64_t total = 0;  // the bytes after the first 8192, by the image's size
  std::uint64_t sent = 0;   // bytes that went out on the line
  std::uint32_t crc = 0;    // CRC-32 of the bytes that went out
  Duration took{};          // from the first byte handed over to the end
};

// How far a transfer has come, told a few times a second.
struct BootProgress {
  std::uint64_t sent = 0;  // out on the line so far
  std::uint64_t total = 0;
  Duration elapsed{};
};
using BootProgressHook = std::function<void(const BootProgress&)>;

// Thrown in place of Terminated when a signal ends a transfer, with what had
// gone out by then; what the port still held has been dropped.
struct BootInterrupted : Terminated {
  BootResult result;
};

// Runs one transfer of vqr.boot_image and reports it through field_report;
// the Help field shows the progress meanwhile, and `on_progress` (may be
// empty) is told it too.
BootResult boot_transfer(Vqr& vqr, const BootProgressHook& on_progress = {});
// The same for an image already open for reading, named `image`; closes it.
BootResult send_image(Vqr& vqr, std::FILE* file, const std::string& image,
                      const BootProgressHook& on_progress = {});
// The transfer report's text for a count.
std::string sent_text(std::uint64_t count);
// The progress text for a count out of a total, kept to the field's width.
std::string progress_text(std::uint64_t sent, std::uint64_t total);

}  // namespace vqr
