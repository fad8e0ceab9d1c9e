// The step executors: the five kinds that finish inside the tick, the routing of every other kind
// to its work (a background job, a launched agent, a person), the task workspace and its worktrees,
// merge and cleanup. dispatch and run_synchronous run on the tick's thread under the lane lock;
// background work runs on the runner's executor; the workspace queries on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checks/shell.h"
#include "circuit/run_state.h"
#include "circuit/step.h"
#include "git/merge.h"
#include "json/value.h"
#include "runner/common.h"
#include "project/project.h"

namespace calvorine_machine::harness {
class Harness;
}

namespace calvorine_machine::circuit::steps {

using calvorine_core::circuit::RunState;
using calvorine_core::circuit::Step;
using calvorine_core::circuit::StepRun;
using calvorine_core::domain::Task;
using calvorine_core::json::Value;
using calvorine_machine::project::Project;

// Appends that belong just before a step's finish, made in the finish's transaction; true when
// they appended anything.
using WithFinish = std::function<Result<bool>(Connection&)>;

struct Finish {
  std::string port;
  Value output;
  // None for most steps: a workspace's pinned branch goes with its finish, one synced commit on
  // the way to the agent's start instead of two.
  WithFinish with_finish = {};
};

// ---- inside the tick ----
bool is_synchronous(const Step& step);
// The synchronous kinds that neither write nor call the host (start, gate, end): their result
// depends on the run as read alone, so the tick records their start and finish together.
bool runs_without_effects(const Step& step);
Result<Finish> run_synchronous(Replica& replica, const std::string& project_id, const std::string& task_id,
                               const Step& step, const RunState& run);

// ---- dispatch ----
Result<void> dispatch(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const Step& step, const std::string& step_run_id, bool review, const std::string& run_id);
using Work = std::function<Result<Finish>(Replica&)>;
using OpenWork = std::function<Result<void>(Replica&)>;
// Runs `work` on the runner's executor and finishes the step with its result; a job the executor
// cannot take finishes the step at once on the failure port.
void in_background(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   const std::string& step_run_id, std::string failure_port, Work work);
void in_background_open(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        const std::string& step_run_id, std::string failure_port, OpenWork work);
// The task's step run of that id while its finish is not yet recorded, else null.
const StepRun* open_step_run(const Task& task, const std::string& step_run_id);
// Whether the step run is there and its finish not yet recorded; false when the task cannot be read.
bool still_open(Replica& replica, const std::string& project_id, const std::string& task_id,
                const std::string& step_run_id);
// A person approved the gated action step: its actions run on the executor and finish the step
// with the host's port and output, or on "failed" with the error.
void run_approved_action_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                              const std::string& step_run_id, const std::vector<std::string>& actions);
// The agent program an agent step runs, with the step to start: none for other steps, a refusal
// as the error.
Result<std::optional<std::pair<Step, std::string>>> resolve_harness(Replica& replica, const std::string& project_id,
                                                                     const Task& task, const Step& step,
                                                                     const RunState& run);
// "claude", "codex" or "pi": the task's own choice, else the project's default.
std::string task_harness(Replica& replica, const std::string& project_id, const Task& task);

// ---- the workspace ----
std::filesystem::path workspace_path(const std::filesystem::path& data_dir, const std::string& task_id);
Result<std::filesystem::path> workspace_of(const std::string& task_id);
// The folder name of each repository's worktree, in the project's order: the last path component
// ("repo" when none), with "-2", "-3"... after repeated names so no two repositories share a folder.
std::vector<std::string> worktree_folders(const std::vector<std::string>& repo_paths);
std::string worktree_folder_of(const std::vector<std::string>& repo_paths, const std::string& repo_path);
std::string repo_name_of(const std::string& repo_path);
Result<Finish> prepare_workspace(Replica& replica, const std::string& project_id, const std::string& task_id);
Result<std::pair<std::string, std::optional<calvorine_machine::checks::ProvisionReport>>> add_repo_worktree(
    Replica& replica, const std::string& project_id, const Project& project, const Task& task,
    const std::filesystem::path& workspace, const std::string& branch, const std::string& repo_path);
std::vector<std::string> task_worktrees(const Project& project, const std::string& task_id);
// Adds the worktrees of repositories the project gained after the workspace was made.
std::vector<std::string> fill_missing_worktrees(Replica& replica, const std::string& project_id,
                                                const std::string& task_id);
// The given worktree paths split, in order, into (writable, read-only).
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> split_read_only(
    Replica& replica, const std::string& project_id, const std::string& task_id,
    const std::vector<std::string>& paths);
bool has_any_worktree(const std::string& task_id);
bool follows_parent_rule(const Task& task);
Result<std::pair<std::string, std::vector<std::string>>> workspace_roots(Replica& replica, const std::string& project_id,
                                                                         const std::string& task_id);
void emit_git_progress(Replica& replica, const std::string& task_id, const std::string& repo, std::string_view phase);
std::string git_progress_message(std::string_view phase, const std::string& repo);

// ---- the check step ----
// One declared check of a repository of the project.
struct DeclaredCheck {
  std::string repo_name;  // the repository's worktree name
  std::string repo_path;
  calvorine_machine::project::RepoCheck check;
};
// One run of a declared check; it succeeded exactly when it exited with 0 and was neither killed
// at its deadline nor stopped.
struct CheckOutcome {
  std::string name;
  std::string repo;
  std::string command;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::uint64_t duration_ms = 0;
  std::string output_tail;
  std::optional<std::string> commit;
  bool dirty = false;
  bool succeeded() const { return exit_code == 0 && !timed_out && !stopped; }
};
// "name", "repo", "command", "exitCode", "timedOut", "stopped", "durationMs", "outputTail",
// "commit", "dirty", in this order; no exit code and no commit as null.
void write_json(std::string& out, const CheckOutcome& o);
// The project's checks with a command, repository by repository in the project's order.
Result<std::vector<DeclaredCheck>> declared_checks(Replica& replica, const std::string& project_id);
// Runs the named checks (all when none are named) one after another in the task's worktrees,
// records each result on the task under `actor` and narrates the run as "checks://progress" and
// "checks://output". Refuses a name no repository declares, a task without a workspace, and a run
// stopped through `stop_checks` (naming the check it stopped in).
Result<std::vector<CheckOutcome>> run_declared_checks(
    Replica& replica, const std::string& project_id, const std::string& task_id, const std::vector<std::string>& names,
    const calvorine_core::domain::Actor& actor = calvorine_core::domain::Actor::system());
// A check record's output: the shell runner's tail and notes with every non-empty string of
// `masked` replaced by "***", last of all.
std::string record_tail(std::string tail, std::span<const std::string> masked);
// One check in one worktree (its HEAD and whether it is dirty read first); records nothing. Its
// tail is the record's.
CheckOutcome run_check_in(const std::filesystem::path& worktree, const std::string& repo_name,
                          const calvorine_machine::project::RepoCheck& check, const checks::EnvPairs& env,
                          checks::OutputCallback on_output, checks::StopFlag stop);
// Raises the stop flag of the task's check run; false when none is under way.
bool stop_checks(const std::string& task_id);
// "{name} ({repo}) — {status} in {s}s", one line per outcome.
std::string summarize(const std::vector<CheckOutcome>& outcomes);
// "passed" or "failed" with {ran, passed, failed, summary}; a project without checks passes.
Result<Finish> run_checks(Replica& replica, const std::string& project_id, const std::string& task_id,
                          const std::vector<std::string>& names);

// ---- merge and cleanup ----
Result<Finish> merge(Replica& replica, const std::string& project_id, const std::string& task_id);
calvorine_machine::git::MergeStrategy merge_strategy(const std::vector<StepRun>& step_runs);
// A merge step the program was killed in whose work is in the base all the same (git finished the
// merge alone): the landing is recorded as a merge of the step's own and its "merged" finish is
// the answer. None when some writable repository's branch is not in its base, or no branch is
// found at all; the caller settles the cut-off merges first.
Result<std::optional<Finish>> merge_landed_unseen(Replica& replica, const std::string& project_id,
                                                  const std::string& task_id);
Result<Finish> cleanup(Replica& replica, const std::string& project_id, const std::string& task_id,
                       bool delete_branch);
// The task's pinned branch, else the one the project's template gives it.
std::string task_branch(const Project& project, const Task& task);

// ---- the agent session step ----
Result<void> spawn_agent_session(const std::shared_ptr<Replica>& replica, const std::string& project_id,
                                 const std::string& task_id, const Step& step, const std::string& step_run_id);
// A step's or the task's model, kept only for the harness it belongs to.
std::optional<std::string> resolve_step_model(const std::optional<std::string>& step_model, const std::string& harness,
                                              const std::optional<std::string>& task_model,
                                              const std::optional<std::string>& task_harness,
                                              const std::optional<std::string>& default_model,
                                              const std::optional<std::string>& default_harness);
// Where a task's first session starts from: a copy of another task's last conversation.
struct ForkSource {
  Task task;               // the task whose conversation is copied
  std::string session_id;  // its last session
  std::string worktree;    // the folder that session worked in
};
// No fork for a task with a session of its own or on a harness that cannot fork; else the task
// named by a fix task's first hand-off, or the parent of a task set to fork from its parent, when
// that task's last conversation still exists.
Result<std::optional<ForkSource>> fork_source(Replica& replica, const std::string& project_id,
                                              const harness::Harness& harness, const Task& task);
// The note put before the brief of a forked session: whose conversation it holds, and that the
// session now works its own task in its own worktrees (`writable`: the other writable roots).
std::string fork_orientation(const std::string& project_key, const Task& task, const ForkSource& source,
                             const std::string& first_root, const std::vector<std::string>& writable,
                             const std::string& branch);
// Did the agent leave work (commits ahead of the base, or uncommitted changes) in any worktree?
Result<bool> session_produced_work(Replica& replica, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::circuit::steps
