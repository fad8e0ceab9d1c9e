// What makes a circuit fit to run as a review (it only reads, runs on its own, has a reviewer),
// and the one verdict of a finished review run's reviewers. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "circuit_engine/validate.h"
#include "domain/review.h"

namespace calvorine_core::circuit_engine::review {

// Every reason the circuit cannot serve as a review, all blocking.
std::vector<circuit_engine::Issue> issues(const circuit::Circuit& circuit);
bool is_review_circuit(const circuit::Circuit& circuit);
// Whether a review run may start a step of this step's kind.
bool allows(const circuit::Step& step);
bool allows(const circuit::StepKind& kind);

struct PanelVerdict {
  domain::ReviewVerdict verdict = domain::ReviewVerdict::Pass;
  std::string summary{};
  std::optional<std::string> not_checked{};
  bool operator==(const PanelVerdict&) const = default;
};

// None when no reviewer (agent_eval step) of the run reached a verdict.
std::optional<PanelVerdict> panel_verdict(const circuit::RunState& run);

}  // namespace calvorine_core::circuit_engine::review
