#include "app/boot.h"

#include <optional>
#include <vector>

#include "core/report.h"
#include "link/boot_transfer.h"

namespace vqr {

Report boot_transfer(LinkDriver& driver, State& state, ExchangeView& view, BootResult& result) {
  ImageProblem problem;
  const std::optional<std::vector<unsigned char>> image =
      driver.read_image(state.boot_image, problem);
  if (!image) {
    result = {};
    result.image = whole_path(state.boot_image);
    result.named = state.boot_image;
    result.problem = problem;
    // A file that was opened and then could not be read whole is a read
    // error; one that could not be opened is no image.
    result.outcome =
        problem.read == ReadFault::kNone ? BootOutcome::kNoImage : BootOutcome::kReadError;
    view.boot_ended(result);
  } else {
    Link link = driver.link();
    BootTransfer transfer(link, state, view, result);
    driver.run(link, transfer.send_image(*image, state.boot_image),
               [&] { return transfer.interrupted(); });
  }
  Report report = report_of(result, state.ncom);
  view.report(report);
  return report;
}

}  // namespace vqr
