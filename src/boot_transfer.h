// Remote loading: the boot image "boot.bin" of the current directory goes to
// the controller as a plain byte stream, every byte after its first 8192 in
// file order, and the count sent is reported in the Help field.
#pragma once

#include <cstdint>

#include "vqr.h"

namespace vqr {

inline constexpr const char* kBootImage = "boot.bin";
inline constexpr int kBootSkip = 8192;
inline constexpr const char* kNoImageText = "Нет файла с именем boot.bin";
inline constexpr const char* kShortImageText = "Файл меньше 8кБ";

enum class BootOutcome {
  kNoImage,     // missing, not a regular file, or unreadable
  kShortImage,  // fewer than 8192 bytes
  kSent,        // every byte after the first 8192 went out
  kStopped,     // Esc stopped the sending
  kSendFailed,  // a byte could not be sent: the cable report
};

struct BootResult {
  BootOutcome outcome = BootOutcome::kNoImage;
  std::uint64_t sent = 0;  // bytes that went out on the line
  std::uint32_t crc = 0;   // CRC-32 of the bytes sent
};

// Runs one transfer and reports it through field_report.
BootResult boot_transfer(Vqr& vqr);
// The transfer report's text for a count.
std::string sent_text(std::uint64_t count);

}  // namespace vqr
