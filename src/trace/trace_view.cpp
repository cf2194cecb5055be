/*
 * Translates what an exchange and a boot transfer report into calls on the line trace: a packet, a
 * labelled group, or the notes around a transfer. boot_started sets a flag that boot_ended reads
 * and clears, so an end without a start becomes a single note. WithTrace joins this view to the
 * caller's when a trace is given.
 */
#include "trace/trace_view.h"

#include "core/escaped.h"
#include "core/port_messages.h"

namespace vqr {

void TraceView::packet_sent(bool /*sent*/, const Report& /*so_far*/) {
  trace_.packet();
}

void TraceView::stale_bytes_dropped() {
  trace_.group("stale bytes, dropped");
}

void TraceView::stray_byte_dropped() {
  trace_.group("stray byte, dropped");
}

void TraceView::status_reply(ReplyWait /*end*/, const Report& /*so_far*/) {
  trace_.group("status reply");
}

void TraceView::information_reply(ReplyWait /*end*/, const Report& /*so_far*/) {
  trace_.group("information reply");
}

void TraceView::boot_started(const std::string& image) {
  boot_ = true;
  trace_.begin_boot(image);
}

namespace {

// Why a transfer that had begun ended early; null when it ended well.
const char* ending_note(BootOutcome outcome) {
  switch (outcome) {
    case BootOutcome::kStopped:
      return "boot transfer stopped by Esc";
    case BootOutcome::kSendFailed:
      return "boot transfer ended: a byte could not be sent";
    case BootOutcome::kInterrupted:
      return "boot transfer ended by a signal";
    default:
      return nullptr;
  }
}

}  // namespace

void TraceView::boot_ended(const BootResult& result) {
  const std::string problem = boot_problem_text(result, Wording::kRecord);
  if (!boot_) {
    trace_.note("boot image " + escaped(result.image) + ": " + problem);
    return;
  }
  boot_ = false;
  // Dropped lines take precedence over the outcome's own note, so one reason is written and not
  // two.
  if (!result.lines_dropped.empty()) {
    trace_.note("boot transfer ended: " + result.lines_dropped + " dropped");
  } else if (const char* note = ending_note(result.outcome)) {
    trace_.note(problem.empty() ? note : std::string(note) + ": " + problem);
  }
  if (!result.count_confirmed) trace_.note("boot transfer count unconfirmed: the port was lost");
  trace_.end_boot(result.sent, result.crc);
}

WithTrace::WithTrace(ExchangeView& view, Trace* trace) : view_(view) {
  if (trace == nullptr) return;
  // both_ is built from the object in trace_view_, so that one must be filled first; without a
  // trace both stay empty and view() returns the caller's own view.
  trace_view_.emplace(*trace);
  both_.emplace(view_, *trace_view_);
}

}  // namespace vqr
