// The key 0: the boot image read whole as the key is pressed (at most
// kImageLimit bytes), then sent by the boot transfer's machine through the
// driver, and its report told.
#pragma once

#include "app/link_driver.h"
#include "core/exchange_view.h"
#include "core/state.h"

namespace vqr {

// Runs one transfer of state.boot_image into `result`, telling `view` its
// steps and its report, which it gives back. The result is the caller's and
// kept up as the bytes go out: when a terminating signal (Terminated) ends the
// transfer, what the port still held has been dropped, the view has been told
// the end but no report, and `result` says kInterrupted with what went out.
Report boot_transfer(LinkDriver& driver, State& state, ExchangeView& view, BootResult& result);

}  // namespace vqr
