// The one driver loop: the only code above the platform that touches the
// port, the keyboard and the waiter. It runs a pure machine's routine
// (core/routine.h), meeting each of its needs on the services and feeding it
// what came of them with the clock as it reads then, until the routine is
// done. The command exchange, the boot transfer, the quiet line of an
// unattended run and the key input of the main screen all run through it.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/routine.h"
#include "core/services.h"
#include "core/terminated.h"

namespace vqr {

class LinkDriver {
 public:
  explicit LinkDriver(Services& services) : services_(services) {}

  // The clock as a routine reads it now.
  Moment moment();
  // A link whose routines start now.
  Link link() { return Link(services_.clock.now()); }
  // The port's state now, for the port line.
  PortState port_state() const { return vqr::port_state(services_.port); }
  // The boot image `path` read whole, or nothing with `problem` telling why.
  std::optional<std::vector<unsigned char>> read_image(const std::string& path,
                                                       ImageProblem& problem) {
    return services_.images.read_image(path, problem);
  }

  // Runs `routine` on `link` to its end and gives its value. A terminating
  // signal that comes in a wait ends the routine where it waits; with
  // `interrupted`, the machine's own ending is run then (it may not wait),
  // and Terminated goes on to the caller, which gives the terminal and the
  // port back.
  template <typename T>
  T run(Link& link, Routine<T> routine, std::function<Routine<>()> interrupted = {}) {
    routine.start();
    try {
      while (!routine.done()) meet(link);
    } catch (const Terminated&) {
      routine.abandon();
      if (interrupted) {
        Routine<> ending = interrupted();
        ending.start();
        while (!ending.done()) meet(link);
      }
      throw;
    }
    return routine.take();
  }

 private:
  // Meets the need of the routine that waits on `link`.
  void meet(Link& link);

  Services& services_;
};

}  // namespace vqr
