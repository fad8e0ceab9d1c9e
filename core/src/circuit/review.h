// What makes a circuit fit to run as a review (it only reads, runs on its own, has a reviewer),
// and the one verdict of a finished review run's reviewers. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/engine/validate.h"
#include "circuit/run_state.h"
#include "domain/review.h"

namespace calvorine_core::circuit::review {

// Every reason the circuit cannot serve as a review, all blocking.
std::vector<engine::Issue> issues(const Circuit& circuit);
bool is_review_circuit(const Circuit& circuit);
// Whether a review run may start a step of this step's kind.
bool allows(const Step& step);
bool allows(const StepKind& kind);

struct PanelVerdict {
  domain::ReviewVerdict verdict = domain::ReviewVerdict::Pass;
  std::string summary{};
  std::optional<std::string> not_checked{};
  bool operator==(const PanelVerdict&) const = default;
};

// None when no reviewer (agent_eval step) of the run reached a verdict.
std::optional<PanelVerdict> panel_verdict(const RunState& run);

}  // namespace calvorine_core::circuit::review
