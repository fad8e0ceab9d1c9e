// One run of a project action from start to end: its ground (the checkout, the task's worktree or
// a worktree cut for the run alone), the ground lock, the registry record, the command through the
// one shell runner, clean-up, the windows told and the triggers fired. Any thread, never with the
// application state's lock held; the lock table is guarded by its own mutex (`locks_mu` in the .cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "actions/registry_ops.h"
#include "json/codec.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::actions {

using Params = calvorine_core::json::StringMap;

// Who asked for a run, as its record says.
inline constexpr std::string_view kByUser = "user";
inline constexpr std::string_view kByAgent = "agent";
inline constexpr std::string_view kByCircuit = "circuit";

inline constexpr std::string_view kActionGone = "that action no longer exists";

struct RunRequest {
  std::string project_id;
  std::string action_id;
  Params params;
  std::optional<std::string> branch;  // blank counts as none
  std::string requested_by;
  std::optional<std::string> task_id;
};

// Holds one (ground, action) entry of the lock table until it goes.
class GroundLock {
 public:
  // Refuses, naming the action holding it and `label`, when the action already runs on the ground.
  static OpResult<GroundLock> acquire(const std::filesystem::path& ground, std::string_view label,
                                      const std::string& run_id, const std::string& action_id,
                                      const std::string& action_name);
  GroundLock(GroundLock&& other) noexcept;
  GroundLock& operator=(GroundLock&&) = delete;
  GroundLock(const GroundLock&) = delete;
  ~GroundLock();

 private:
  GroundLock(std::string ground, std::string action_id) : ground_(std::move(ground)), action_id_(std::move(action_id)) {}
  std::string ground_;
  std::string action_id_;
  bool held_ = true;
};

// The name of the action holding the (ground, action) lock, when one does.
std::optional<std::string> holder_of(const std::filesystem::path& ground, const std::string& action_id);
// The task's worktree of the repository: its workspace folder and the repository's folder name.
OpResult<std::filesystem::path> task_ground(const std::string& task_id, const std::string& repo);
// The repository's base branch setting when set, else git's default branch.
OpResult<std::string> default_run_branch(AppState& state, const std::string& project_id, const std::string& repo);

// Runs the action to its end on this thread and answers the finished record; a refusal before the
// start records nothing. `on_started` receives the record once the start is recorded.
OpResult<ActionRun> run_action(App& app, AppState& state, const RunRequest& request,
                               const std::function<void(const ActionRun&)>& on_started = {});
// The same on a thread of its own; answers once the run has started (or was refused).
OpResult<ActionRun> run_started(App& app, RunRequest request);

// "{name} — {outcome} in {seconds}s".
std::string summarize_run(const ActionRun& run);

// What runs once a run's record is complete (the triggers waiting on the action); installed at
// start-up, none in tests that never install one.
using RunFinishedHook = std::function<void(App& app, const std::string& project_id, const ActionRun& run)>;
void install_run_finished_hook(RunFinishedHook hook);

}  // namespace calvorine_lib::actions
