/*
 * Connects the session commands to the circuit runner. One class answers questions about agent
 * programs from a fixed list of names, and the other passes each call on to the free functions of
 * the runner, session, steps and review lane code. The driver has no fields of its own, so what a
 * call works on comes in through its arguments, usually the replica handle. Two calls do more than
 * forward: cancelling a review takes the review lane's lock first, and splitting read-only paths
 * turns a pair into a named struct.
 */
#include "runner/run_driver.h"

#include "harness/harness.h"
#include "runner/circuit_runner.h"
#include "runner/handoff.h"
#include "runner/review_lane.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::runner {

using calvorine_core::circuit::Circuit;

// Names match exactly, so "Claude" with a capital finds nothing. An unknown name gives an empty
// optional, while a known one is answered from its harness driver: the display name and whether it
// has a plan mode.
std::optional<AgentPrograms::Harness> AgentPrograms::lookup(std::string_view harness) const {
  std::optional<harness::HarnessId> id;
  if (harness == "claude") id = harness::HarnessId::Claude;
  if (harness == "codex") id = harness::HarnessId::Codex;
  if (harness == "pi") id = harness::HarnessId::Pi;
  if (!id) return std::nullopt;
  const auto& h = harness::driver(*id);
  return Harness{std::string(h.display_name()), h.capabilities().plan_mode};
}

// The pairing runs both ways between "claude" and "codex". "pi" is known to lookup but has no
// opposite, so callers must handle an empty answer for a valid name.
std::optional<std::string> AgentPrograms::opposite(std::string_view harness) const {
  if (harness == "claude") return "codex";
  if (harness == "codex") return "claude";
  return std::nullopt;
}

namespace {

class CircuitRunDriver : public RunDriver {
 public:
  Result<Task> begin(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                         bool plan, Circuit circuit, const std::optional<std::string>& starter) override {
    return runner::begin(replica, project_id, task_id, plan, circuit, starter);
  }
  Result<void> cancel(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                          const std::string& reason) override {
    return runner::cancel(*replica, project_id, task_id, reason);
  }
  Result<void> cancel_review_lane(const ReplicaHandle& replica, const std::string& project_id,
                                      const std::string& task_id, const std::string& reason) override {
    // cancel_locked expects its caller to hold this lock. For task "T1" the lane's key is
    // "T1#review", separate from the task id itself. The named guard lives until the result has
    // been built; the calling thread must not hold another lane lock, which LaneLock asserts.
    LaneLock lane(replica->circuit_lock(task_id + "#review"));
    return review_lane::cancel_locked(*replica, project_id, task_id, reason);
  }
  Result<void> ensure_runnable(const Circuit& circuit) override {
    // The catalogue has no state, so one constant instance serves all calls and threads.
    static const AgentPrograms programs;
    return runner::ensure_runnable(circuit, programs);
  }
  Result<Circuit> resolve_circuit(const ReplicaHandle& replica, const std::string& project_id, const Task& task,
                                      const std::optional<std::string>& circuit_id) override {
    return runner::resolve_circuit(*replica, project_id, task, circuit_id);
  }
  Result<Circuit> inline_used_circuits(const ReplicaHandle& replica, const Circuit& circuit) override {
    return runner::inline_used_circuits(*replica, circuit);
  }
  Result<bool> close_standby(const ReplicaHandle& replica, const std::string& project_id,
                                 const std::string& task_id) override {
    return session::close_standby(*replica, project_id, task_id);
  }
  Result<void> finish_session(const ReplicaHandle& replica, const std::string& project_id,
                                  const std::string& task_id, bool asked_by_user) override {
    return session::finish_session(replica, project_id, task_id, asked_by_user);
  }
  Result<void> session_exited(const ReplicaHandle& replica, const std::string& project_id,
                                  const std::string& task_id, std::optional<std::uint64_t> generation,
                                  const std::string& reason) override {
    return session::session_exited(replica, project_id, task_id, generation, reason);
  }
  Result<std::vector<std::string>> fill_missing_worktrees(const ReplicaHandle& replica,
                                                              const std::string& project_id,
                                                              const std::string& task_id) override {
    return steps::fill_missing_worktrees(*replica, project_id, task_id);
  }
  Result<bool> session_produced_work(const ReplicaHandle& replica, const std::string& project_id,
                                         const std::string& task_id) override {
    return steps::session_produced_work(*replica, project_id, task_id);
  }
  Result<SplitPaths> split_read_only(const ReplicaHandle& replica, const std::string& project_id,
                                             const std::string& task_id,
                                             const std::vector<std::string>& paths) override {
    // The callee answers with a bare pair; its first and second lists become the two SplitPaths
    // members in that order, so a change to either order must be made in both places.
    auto split = steps::split_read_only(*replica, project_id, task_id, paths);
    if (!split) return std::unexpected(std::move(split).error());
    return SplitPaths{std::move(split->first), std::move(split->second)};
  }
  std::vector<std::string> task_worktrees(const calvorine_machine::project::Project& project,
                                          const std::string& task_id) override {
    return steps::task_worktrees(project, task_id);
  }
};

}  // namespace

// Each call makes a new driver, and since drivers hold no state, two of them behave alike.
std::shared_ptr<RunDriver> make_run_driver() { return std::make_shared<CircuitRunDriver>(); }

}  // namespace calvorine_machine::circuit::runner
