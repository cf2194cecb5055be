// Remote loading: the boot image ("boot.bin" of the current directory unless
// --boot names another) goes to the controller as a plain byte stream, every
// byte after its first 8192 in file order, and the count sent is reported
// (the Help field shows it). The image is read whole when the key is pressed
// (core/image_source.h), so what goes out is the file as it was then.
//
// A byte counts as sent once it has gone out on the line, not when the port
// took it: the port's queue and the buffers behind it hold far more than the
// line carries in the time the operator waits (a 64 KiB image takes 65.7 s at
// 9600 8O1). So the transfer tells its progress from the count on the line,
// ends only when the last byte is out, and on Esc drops what the port still
// holds and reports what went out.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "core/exchange_view.h"
#include "core/services.h"
#include "core/state.h"

namespace vqr {

inline constexpr const char* kBootImage = "boot.bin";
inline constexpr int kBootSkip = 8192;
// How often the progress is told while the bytes go out: three times a
// second, each a few cells to the terminal.
inline constexpr std::chrono::milliseconds kProgressPeriod{333};

// Runs one transfer of state.boot_image (the image the key 0 sends) into
// `result`, telling `view` its start, its progress, a second of the clock,
// its end and its report. The result is the caller's and kept up as the bytes
// go out: when a terminating signal (Terminated, from a wait) ends the
// transfer, what the port still held has been dropped, the view has been told
// the end but no report, and `result` says kInterrupted with what went out.
void boot_transfer(Services& services, State& state, ExchangeView& view, BootResult& result);
// The same for the bytes of an image already read, named `name`.
void send_image(Services& services, State& state, ExchangeView& view,
                std::span<const unsigned char> image, const std::string& name,
                BootResult& result);

}  // namespace vqr
