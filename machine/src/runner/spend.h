// What a circuit run's watched nodes have spent: each step run's attribution file (the sessions it
// spends through, with the usage they carried in), priced by model. Any thread; file updates are
// serialised by the spend lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "circuit/run_state.h"
#include "domain/event.h"
#include "harness/harness_id.h"
#include "data_dir/transcripts.h"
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

// One session credited to a step run from the task's events; carried in when the task used it
// before the step run began, so only what it spends afterwards counts.
struct Credited {
  std::string session_id;
  bool carried_in = false;
  harness::HarnessId harness = harness::HarnessId::Claude;
  bool operator==(const Credited&) const = default;
};

// The readout of one watched node; `unreadable` says why its spend could not be told.
struct BudgetSpend {
  std::string node_id;
  double usd = 0.0;
  double spent = 0.0;
  std::optional<std::string> unreadable;
  calvorine_core::json::Value to_json() const;
};

// Which sessions each agent_session step run of the run worked through, from the task's events.
std::map<std::string, std::vector<Credited>> from_ledger(const std::vector<calvorine_core::domain::Event>& events,
                                                         const calvorine_core::circuit::RunState& run);
// The step run's spend: records the attributions its credited sessions lack, then prices them
// all. An unreadable attribution file is the error, never zero.
Result<double> step_run_spend(const std::string& project_id, const std::string& step_run_id,
                              const std::vector<Credited>& credited);
// One readout per watched node, in the run's order.
std::vector<BudgetSpend> readout(Replica& replica, const std::string& project_id,
                                 const std::vector<calvorine_core::domain::Event>& events,
                                 const calvorine_core::circuit::RunState& run);

// What each step run of the run is known to have spent, for the run's insights; writes nothing. A
// step run is left out when it has no attribution, when its file cannot be read, or when a session
// it took over has no baseline recorded yet (what it spent before the step run cannot be told).
std::map<std::string, double> recorded(const std::string& project_id,
                                       const std::vector<calvorine_core::domain::Event>& events,
                                       const calvorine_core::circuit::RunState& run);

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
