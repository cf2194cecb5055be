// The command exchange: what waits on the line is dropped, so that a late
// reply cannot pass for this one; a command key's character goes out as a
// packet, the status reply is shown and decoded, then the information reply is
// shown with the eight bits of its information byte. Every outcome lands in the
// fields of the main screen.
#pragma once

#include <optional>

#include "vqr.h"

namespace vqr {

inline constexpr const char* kNoAnswerText = "Нет ответа от контроллера !";
inline constexpr const char* kRepeatText = "Повторите запрос или выходите.";
inline constexpr const char* kPacketFaultText = "Брак посылки!";
inline constexpr const char* kRamFaultText = "Брак ОЗУ МИ!";
inline constexpr const char* kBothFaultsText = "Брак посылки и брак ОЗУ МИ!";
inline constexpr const char* kNoInformationText = "Нет инф. байта в течении 3 сек !";

enum class Outcome {
  kSendFailed,     // the cable report
  kNoStatus,       // no answer from the controller
  kStatusFault,    // a fault in the status byte
  kNoInformation,  // no information byte in time
  kSuccess,        // both replies shown
  kEsc,            // the operator pressed Esc during a reply wait
};

struct ExchangeResult {
  Outcome outcome = Outcome::kSendFailed;
  unsigned char status_reply[2] = {0, 0};
  unsigned char information_reply[2] = {0, 0};
  TimePoint sent{};                    // when the packet was out
  std::optional<TimePoint> status_at;  // when the status reply was in
  std::optional<TimePoint> information_at;
};

// The fault message for a status byte, or null when bits 7 and 6 are clear.
const char* status_fault_text(unsigned char bs);

// Runs one exchange for the dl_str command bytes in BUFKEY. On kEsc nothing
// more has been written; the caller ends the program.
ExchangeResult command_exchange(Vqr& vqr, int dl_str);

}  // namespace vqr
