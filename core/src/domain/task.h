// The task read model: everything known about one task at the end of its event stream, its JSON
// form and the questions asked of it. Plain value (copies are deep); any thread.
//
// Defined elsewhere: `Task::apply` in task_fold.cpp; `Task::set_field` (writing one undoable
// field value, title and description stamped with their FieldEdit) in field_value_ops.cpp; the
// query methods in task_queries.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/run_state.h"
#include "domain/case_records.h"
#include "domain/claims.h"
#include "domain/commit_records.h"
#include "domain/field_edits.h"
#include "domain/field_value.h"
#include "domain/handoff.h"
#include "domain/notes.h"
#include "domain/plan_records.h"
#include "domain/review.h"
#include "domain/session_records.h"
#include "domain/task_claim.h"
#include "domain/task_queries.h"
#include "domain/task_refs.h"
#include "domain/task_sessions.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {

struct Event;

// Members in JSON order. Optional members are either written as null or left out, lists either
// always written or left out when empty, as the codec in task.cpp fixes; that form is stored in
// the ledger's task-state cache, so names and omissions must not change.
struct Task {
  std::string id{};  // also the id of its event stream
  std::int64_t number = 0;
  std::string title{};
  std::string description{};
  TaskState state = TaskState::Backlog;
  Priority priority = Priority::None;
  std::optional<std::string> due_date{};  // "YYYY-MM-DD"
  std::optional<std::int64_t> remind_days_before{};
  std::optional<std::string> start_date{};  // "YYYY-MM-DD"
  std::optional<std::string> assignee{};
  std::optional<std::string> initiative{};  // the initiative's name
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<std::string> model_reason{};
  std::optional<ChoiceAuthor> model_choice_by{};
  std::optional<std::string> harness{};  // "claude", "codex" or "pi"
  std::optional<std::string> agent_config{};
  std::optional<std::string> base_branch{};
  SubtaskBase subtask_base = SubtaskBase::ParentBranch;
  bool fork_parent_session = false;
  std::optional<std::string> branch{};
  std::optional<std::string> circuit_id{};
  std::optional<circuit::RunState> run{};         // set only by the run fold
  std::optional<circuit::RunState> review_run{};  // set only by the run fold
  std::optional<std::string> parent_id{};
  std::vector<std::string> depends_on{};
  std::vector<std::string> blocked_by{};  // filled by the ledger store on reading, never by the fold
  std::vector<ProjectTaskRef> upstream_depends_on{};
  std::optional<ProjectTaskRef> requested_by{};
  std::optional<ProjectTaskRef> moved_to{};
  std::optional<ProjectTaskRef> moved_from{};
  std::optional<ProjectRef> filed_from{};
  std::optional<std::string> reported_by{};
  std::vector<StartSuggestion> start_suggestions{};
  std::vector<PlanRevision> plan_revisions{};
  bool plan_awaits_user = false;
  std::vector<CaseRevision> case_revisions{};
  bool has_case = false;
  std::vector<SignOff> sign_offs{};
  std::vector<Handoff> handoffs{};
  std::optional<StartRequest> start_request{};
  std::optional<CloudStartRequest> cloud_start_request{};
  std::optional<TaskClaim> claim{};
  std::optional<SessionRequest> session_request{};
  std::optional<PlanDecisionRequest> plan_decision_request{};
  std::vector<std::string> labels{};
  std::vector<CodeRef> code_refs{};
  std::vector<Comment> comments{};
  std::optional<SessionInfo> session{};
  std::optional<PlanningInfo> planning{};
  std::optional<std::string> attention_reason{};  // only with state NeedsAttention
  std::vector<MergeRecord> merge_commits{};
  std::vector<PullRequest> pull_requests{};
  std::optional<TrackerLink> tracker{};
  std::vector<CommitRecord> commits{};
  std::vector<CheckRecord> checks{};
  std::vector<Attachment> attachments{};
  std::vector<ReviewFinding> review_findings{};
  ToolCallStats tool_call_stats{};
  std::optional<TaskProgress> progress{};
  std::optional<std::int64_t> description_seen_at{};
  std::int64_t child_count = 0;     // filled by the ledger store on reading, never by the fold
  bool number_pending = false;      // filled by the ledger store on reading, never by the fold
  std::optional<FieldEdit> title_edit{};
  std::optional<FieldEdit> description_edit{};
  std::int64_t created_at = 0;  // ms since the Unix epoch: the task_created event's time
  std::int64_t updated_at = 0;  // the last applied event other than a read receipt

  // The state is neither done nor canceled.
  bool is_open() const;

  // Applies one later event of the task's stream in place. Never fails; an event whose target
  // is missing changes only `updated_at`.
  void apply(const Event& event);

  // Writes one undoable field value; title and description also get their edit stamp from
  // `event` (its clock stamp, replica, author and timestamp). Touches nothing else.
  void set_field(const FieldValue& value, const Event& event);

  // ---- Queries: pure reads; pointers refer into the task and live while it is unchanged. ----

  // The newest case revision that is not superseded.
  const CaseRevision* current_case() const;
  // The newest plan revision whose status is not superseded.
  const PlanRevision* current_plan() const;
  // State planning and the current plan is split.
  bool splitting_plan() const;
  // The answer to `comment_id` in the first hand-off with `handoff_id` (later ones not searched).
  static FixAnswer* answer_mut(std::vector<Handoff>& handoffs, std::string_view handoff_id,
                               std::string_view comment_id);
  // The newest hand-off whose findings hold `comment_id`.
  const Handoff* handoff_carrying(std::string_view comment_id) const;
  // Findings still waiting for an answer, each judged by the newest hand-off carrying it;
  // hand-offs oldest first, findings within one hand-off newest first.
  std::vector<OwedAnswer> owed_answers() const;
  // Some hand-off is about other changes than this task's own.
  bool is_fix_task() const;
  // Whether the branch moved since `handoff`, given the branch's tips now; none when a
  // hand-off about this task has no tips to compare.
  std::optional<bool> moved_since(const Handoff& handoff, const std::vector<CaseTip>& current_tips) const;
  // The running run that holds a running step run with this id.
  std::optional<StepRunLane> lane_of_step_run(std::string_view step_run_id) const;
  // The claim, when another replica than `replica_id` holds it.
  const TaskClaim* claimed_elsewhere(std::string_view replica_id) const;
  // `now` in ms since the Unix epoch; a request counts only strictly before its expiry.
  bool start_request_is_actionable(std::int64_t now) const;
  std::optional<SessionRequestAction> session_request_is_actionable(std::int64_t now) const;
  const PlanDecisionRequest* plan_decision_request_is_actionable(std::int64_t now) const;

  bool operator==(const Task&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Task)

}  // namespace calvorine_core::domain
