// The seam between the session commands and the circuit runner: what starting, cancelling and
// ending agent work hands to the runner, and the process-wide slot the runner is installed in.
// Any thread. The slot is guarded by its own mutex; no operation here takes another lock itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "domain/task.h"
#include "replica/replica.h"
#include "store/error.h"
#include "project/project.h"

namespace calvorine_machine::circuit::runner {

using calvorine_machine::replica::Result;
using ReplicaHandle = std::shared_ptr<calvorine_machine::replica::Replica>;

// Writable worktree paths first, then those of repositories the task may only read.
struct SplitPaths {
  std::vector<std::string> writable;
  std::vector<std::string> read_only;
  bool operator==(const SplitPaths&) const = default;
};

// The circuit runner as the session commands call it. The callers hold the task's start lock
// across `begin` (and `cancel` from cancelling a task) but never the application's ledger or
// registry mutex: an implementation takes those itself, through the replica, for its own reads
// and appends, and the lane's lock for its ticks.
class RunDriver {
 public:
  virtual ~RunDriver() = default;

  // ---- starting and ending runs ----
  // Moves the task to planning (plan) or in_progress by the system actor, gives a task without
  // assignee to the starter (else the signed-in user of the ledger's meta), starts the run
  // (run_started with a new run id) and ticks its lane once; the task as read after that tick.
  virtual Result<calvorine_core::domain::Task> begin(const ReplicaHandle& replica, const std::string& project_id,
                                                     const std::string& task_id, bool plan,
                                                     calvorine_core::circuit::Circuit circuit,
                                                     const std::optional<std::string>& starter) = 0;
  // Drops the run's pending asks, stops its headless and step sessions and ends the task's running
  // run with the reason.
  virtual Result<void> cancel(const ReplicaHandle& replica, const std::string& project_id,
                              const std::string& task_id, const std::string& reason) = 0;
  // Cancels the task's review lane ("<task id>#review") with the reason; nothing when none runs.
  virtual Result<void> cancel_review_lane(const ReplicaHandle& replica, const std::string& project_id,
                                          const std::string& task_id, const std::string& reason) = 0;
  // ---- choosing the circuit ----
  // Refuses a circuit whose validation finds blocking problems, naming it and joining them with "; ".
  virtual Result<void> ensure_runnable(const calvorine_core::circuit::Circuit& circuit) = 0;
  // The given circuit, else the task's, else the project's default, else the built-in default,
  // with the circuits it uses inlined.
  virtual Result<calvorine_core::circuit::Circuit> resolve_circuit(const ReplicaHandle& replica,
                                                                   const std::string& project_id,
                                                                   const calvorine_core::domain::Task& task,
                                                                   const std::optional<std::string>& circuit_id) = 0;
  // The circuit with every circuit it uses inlined.
  virtual Result<calvorine_core::circuit::Circuit> inline_used_circuits(
      const ReplicaHandle& replica, const calvorine_core::circuit::Circuit& circuit) = 0;
  // ---- the task's interactive session ----
  // Closes a session held on stand-by (tokens revoked, span closed, windows told); whether one was.
  virtual Result<bool> close_standby(const ReplicaHandle& replica, const std::string& project_id,
                                     const std::string& task_id) = 0;
  // The agent finished: stand-by or kill, records the stop "agent finished", hands the step its outcome.
  virtual Result<void> finish_session(const ReplicaHandle& replica, const std::string& project_id,
                                      const std::string& task_id, bool asked_by_user) = 0;
  // The agent's process exited. A notice naming an earlier generation than the task's current
  // session changes nothing.
  virtual Result<void> session_exited(const ReplicaHandle& replica, const std::string& project_id,
                                      const std::string& task_id, std::optional<std::uint64_t> generation,
                                      const std::string& reason) = 0;
  // ---- the task's worktrees ----
  // Adds worktrees for repositories missing from the task's workspace; the paths it added.
  virtual Result<std::vector<std::string>> fill_missing_worktrees(const ReplicaHandle& replica,
                                                                  const std::string& project_id,
                                                                  const std::string& task_id) = 0;
  // Whether a session left commits ahead of the base or uncommitted changes in any worktree on disk.
  virtual Result<bool> session_produced_work(const ReplicaHandle& replica, const std::string& project_id,
                                             const std::string& task_id) = 0;
  virtual Result<SplitPaths> split_read_only(const ReplicaHandle& replica, const std::string& project_id,
                                             const std::string& task_id, const std::vector<std::string>& paths) = 0;
  // For each repository of the project in order, the task's worktree path when it exists on disk.
  virtual std::vector<std::string> task_worktrees(const calvorine_machine::project::Project& project,
                                                  const std::string& task_id) = 0;
};

// Installs the runner the commands use (none uninstalls); the one installed before, if any.
std::shared_ptr<RunDriver> install_run_driver(std::shared_ptr<RunDriver> driver);
// The installed runner; none while no runner is installed.
std::shared_ptr<RunDriver> run_driver();
// The installed runner, or the refusal "the circuit runner is not running on this machine".
Result<std::shared_ptr<RunDriver>> require_run_driver();

}  // namespace calvorine_machine::circuit::runner
