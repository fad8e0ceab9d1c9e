// Landing a task's branches on their bases and taking a landing back: the merge command's answer
// records, the summary and ancestor-target rules, recording a landing in the ledger, the direct
// merge of every repository, and the undo. Git runs with no state lock held (a landing or an undo
// holds each repository's base lock, git/base_lock.h); each ledger step takes the state's lock
// alone. Any thread (blocking).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/commit_records.h"
#include "git/merge.h"
#include "git/merge_block.h"
#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

using calvorine_core::domain::MergeRecord;
using calvorine_core::domain::MergeTarget;
using calvorine_machine::git::MergeStrategy;

// A refused merge as the interface shows it: the block's flat keys, then `asking`.
struct MergeBlockedReport : calvorine_machine::git::MergeBlocked {
  std::optional<std::string> asking;
  bool operator==(const MergeBlockedReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeBlockedReport)

struct MergeTaskResult {
  Task task;
  std::optional<MergeBlockedReport> blocked;  // always written, null on a landing
};
CALVORINE_JSON_RECORD_CODEC(MergeTaskResult)

// "{repo}: {shortSha}" for each merge, joined with ", ".
std::string merge_summary(const std::vector<MergeRecord>& merges);
// The nearest ancestor whose branch some merge landed on; none without merges or a parent.
CmdResult<std::optional<MergeTarget>> merge_target(AppState& state, const std::string& project_id,
                                                   const Project& project, const Task& task,
                                                   const std::vector<MergeRecord>& merges);
// Appends `merged` (and `subtask_merged` on the receiving ancestor), as the system at `at`; the summary.
CmdResult<std::string> record_merge(AppState& state, const std::string& project_id, const Project& project,
                                    const Task& task, const std::vector<MergeRecord>& merges, std::int64_t at);

// Told (repository worktree name, step) as each repository's git phase starts, then ("", "done").
using MergeProgress = std::function<void(const std::string& repo, const std::string& step)>;

// What a merge by hand does about the task's circuit run and agent session, by the first rule that
// applies: a running session stops first or refuses; no live run proceeds; a waiting approval is
// answered; ready steps or a running step other than an agent session stop first or refuse; else
// the run is closed and the merge proceeds.
struct MergePlan {
  enum class Kind : std::uint8_t { Proceed, ProceedClosingRun, AnswerStep, Refuse, StopFirst };
  Kind kind = Kind::Proceed;
  bool session = false;       // Refuse / StopFirst: the session is the cause, not the circuit
  std::string step_run_id{};  // AnswerStep
};
MergePlan plan_merge(const Task& task, bool session_running, bool stop_work);

// Merges every writable repository of the project that holds the task's work. A run waiting for
// the person's approval is answered "approved" instead, and its own merge step awaited. A block answers the
// report; a landing is recorded, moves the task to done and clears its workspace. A landing that
// stops partway records the repositories that did land, and says so.
CmdResult<MergeTaskResult> merge_task(AppState& state, const std::string& project_id, const std::string& task_id,
                                      bool stop_work, MergeStrategy strategy, const MergeProgress& progress = {});

// Takes the task's latest landing back in every repository, rebuilds its worktrees on the branch of
// the right generation, records `merge_undone` and in_review; the task read back.
CmdResult<Task> undo_merge(AppState& state, const std::string& project_id, const std::string& task_id);

// Records each undo a kill cut off, as far as git got: the repositories whose base was set back
// as undone, and when that was every one, the rest of a finished undo; a line each on standard error.
// Start-up, before commands run.
void settle_interrupted_undos(AppState& state);

// The undo plan: the latest record of each repository, newest first.
std::vector<MergeRecord> undo_plan(const std::vector<MergeRecord>& merges);
// max(merged − merge_undone, 1) − 1 over the counts given.
std::uint64_t branch_generation(std::uint64_t merged, std::uint64_t undone);
// The branch of generation `generation`: the name itself, then "{name}-v{generation + 1}".
std::string branch_of_generation(const std::string& name, std::uint64_t generation);

}  // namespace calvorine_lib::git_commands
