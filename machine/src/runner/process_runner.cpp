#include "runner/process_runner.h"

namespace calvorine_machine::circuit::runner {

Runner& process_runner() {
  // Never destroyed: detached step work may still finish while the program exits.
  static auto* runner = new std::shared_ptr<Runner>(Runner::for_process());
  return **runner;
}

}  // namespace calvorine_machine::circuit::runner
