// What the exchange and the boot transfer tell, written to the line trace.
#pragma once

#include <optional>
#include <string>

#include "core/exchange_view.h"
#include "trace/trace.h"

namespace vqr {

// The trace's view of the exchange and the boot transfer: a line per packet,
// per dropped byte and per reply wait, and the transfer's lines.
class TraceView : public ExchangeView {
 public:
  explicit TraceView(Trace& trace) : trace_(trace) {}
  void packet_sent(bool sent, const Report& so_far) override;
  void stale_bytes_dropped() override;
  void stray_byte_dropped() override;
  void status_reply(ReplyWait end, const Report& so_far) override;
  void information_reply(ReplyWait end, const Report& so_far) override;
  void boot_started(const std::string& image) override;
  void boot_ended(const BootResult& result) override;

 private:
  Trace& trace_;
  bool boot_ = false;  // between boot_started and boot_ended
};

// A view and, when there is a trace, the trace's view beside it.
class WithTrace {
 public:
  WithTrace(ExchangeView& view, Trace* trace);
  ExchangeView& view() { return both_ ? static_cast<ExchangeView&>(*both_) : view_; }

 private:
  ExchangeView& view_;
  std::optional<TraceView> trace_view_;
  std::optional<BothViews> both_;
};

}  // namespace vqr
