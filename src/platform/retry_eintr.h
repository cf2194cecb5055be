// A system call made again for as long as a signal interrupts it.
#pragma once

#include <cerrno>

namespace vqr {

template <typename Call>
auto retry_eintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace vqr
