// What a circuit run's watched nodes have spent: each step run's attribution file (the sessions it
// spends through, with the usage they carried in), priced by model. Any thread; file updates are
// serialised by the spend lock.
#pragma once

#include <string>
#include <vector>

#include "circuit/run_state.h"
#include "domain/event.h"
#include "harness/harness_id.h"
#include "store/transcripts.h"
#include "runner/common.h"

namespace calvorine_machine::circuit::spend {

// One session a step run spends through, and its usage per model when the step run took it over.
struct Attribution {
  harness::HarnessId harness = harness::HarnessId::Claude;
  std::string session_id;
  std::vector<std::pair<std::string, store::transcripts::TokenUsage>> baseline;
  bool operator==(const Attribution&) const = default;
};

// A watched node with what its step runs spent. An unreadable attribution makes the watch
// unreadable: it is reported, never taken for zero.
struct PricedWatch {
  calvorine_core::circuit::BudgetWatch watch;
  double spent = 0.0;
  bool readable = true;
  std::string trouble;  // why, when unreadable
};

// "usage/steps/<step run id>.json" in the project's folder.
Result<std::filesystem::path> step_spend_path(const std::string& project_id, const std::string& step_run_id);
// The step run's attributions: none when it has no file; an error when the file cannot be read.
Result<std::vector<Attribution>> read(const std::string& project_id, const std::string& step_run_id);
Result<void> write(const std::string& project_id, const std::string& step_run_id, const std::vector<Attribution>& list);
// Records that the step run spends through the session, with the session's usage so far as baseline.
Result<void> attribute(const std::string& project_id, const std::string& step_run_id, harness::HarnessId harness,
                       const std::string& session_id);
double cost_of(const std::string& project_id, const Attribution& attribution);
std::vector<PricedWatch> meter(Replica& replica, const std::string& project_id,
                               const std::vector<calvorine_core::domain::Event>& events,
                               const calvorine_core::circuit::RunState& run);

}  // namespace calvorine_machine::circuit::spend
