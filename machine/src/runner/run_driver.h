// The circuit runner as the session commands reach it: the runner's side of their run-driver
// slot, and the catalogue of agent programs this machine drives that circuit checks use. Any thread.
#pragma once

#include <memory>

#include "circuit_engine/validate.h"
#include "runner/driver.h"

namespace calvorine_machine::circuit::runner {

// The three agent programs by their exact names, whether or not installed here.
class AgentPrograms : public calvorine_core::circuit_engine::HarnessCatalog {
 public:
  std::optional<Harness> lookup(std::string_view harness) const override;
  bool knows_which_exist() const override { return true; }
  std::optional<std::string> opposite(std::string_view harness) const override;
};

// A run driver over this runner; install it with `install_run_driver`.
std::shared_ptr<RunDriver> make_run_driver();

}  // namespace calvorine_machine::circuit::runner
