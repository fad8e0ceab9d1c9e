/*
 * Defines how a Task is laid out as JSON and when it counts as open. One table pairs each key with
 * a member and says, per key, whether it may be left out on writing and whether it may be absent
 * on reading. The codec for Task rests on that table, so a change to a key or its options changes
 * the stored form. is_open treats Done and Canceled as closed and all other states as open, so a
 * task in NeedsAttention is still open.
 */
#include "domain/task.h"

#include "json/record.h"

namespace calvorine_core::json {

// Table order is the stored member order of the task-state cache.
using domain::Task;
// Each omit_ option here is paired with or_default, because a key left out on writing must also be
// accepted as missing on reading. A field with or_default alone is written each time but may be
// absent from the input: numberPending appears even when false, whereas hasCase appears only when
// true. Fields with neither option, such as assignee, are written even without a value, as null. A
// key added later needs or_default if cached tasks written before it are still to be read.
template <>
constexpr auto record<Task> = record_def(
    "Task", field("id", &Task::id), field("number", &Task::number), field("title", &Task::title),
    field("description", &Task::description), field("state", &Task::state), field("priority", &Task::priority),
    field("dueDate", &Task::due_date).omit_none().or_default(),
    field("remindDaysBefore", &Task::remind_days_before).omit_none().or_default(),
    field("startDate", &Task::start_date).omit_none().or_default(), field("assignee", &Task::assignee),
    field("initiative", &Task::initiative), field("model", &Task::model),
    field("effort", &Task::effort).omit_none().or_default(),
    field("modelReason", &Task::model_reason).omit_none().or_default(),
    field("modelChoiceBy", &Task::model_choice_by).omit_none().or_default(), field("harness", &Task::harness),
    field("agentConfig", &Task::agent_config), field("baseBranch", &Task::base_branch),
    field("subtaskBase", &Task::subtask_base).or_default(),
    field("forkParentSession", &Task::fork_parent_session).or_default(), field("branch", &Task::branch),
    field("circuitId", &Task::circuit_id), field("run", &Task::run),
    field("reviewRun", &Task::review_run).omit_none().or_default(), field("parentId", &Task::parent_id),
    field("dependsOn", &Task::depends_on).or_default(), field("blockedBy", &Task::blocked_by).or_default(),
    field("upstreamDependsOn", &Task::upstream_depends_on).omit_empty().or_default(),
    field("requestedBy", &Task::requested_by).omit_none().or_default(),
    field("movedTo", &Task::moved_to).omit_none().or_default(),
    field("movedFrom", &Task::moved_from).omit_none().or_default(),
    field("filedFrom", &Task::filed_from).omit_none().or_default(),
    field("reportedBy", &Task::reported_by).omit_none().or_default(),
    field("startSuggestions", &Task::start_suggestions).or_default(),
    field("planRevisions", &Task::plan_revisions).omit_empty().or_default(),
    field("planAwaitsUser", &Task::plan_awaits_user).omit_false().or_default(),
    field("caseRevisions", &Task::case_revisions).omit_empty().or_default(),
    field("hasCase", &Task::has_case).omit_false().or_default(),
    field("signOffs", &Task::sign_offs).omit_empty().or_default(),
    field("handoffs", &Task::handoffs).omit_empty().or_default(),
    field("startRequest", &Task::start_request).omit_none().or_default(),
    field("cloudStartRequest", &Task::cloud_start_request).omit_none().or_default(),
    field("claim", &Task::claim).omit_none().or_default(),
    field("sessionRequest", &Task::session_request).omit_none().or_default(),
    field("planDecisionRequest", &Task::plan_decision_request).omit_none().or_default(),
    field("labels", &Task::labels), field("codeRefs", &Task::code_refs), field("comments", &Task::comments),
    field("session", &Task::session), field("planning", &Task::planning),
    field("attentionReason", &Task::attention_reason), field("mergeCommits", &Task::merge_commits).or_default(),
    field("pullRequests", &Task::pull_requests).or_default(),
    field("tracker", &Task::tracker).omit_none().or_default(), field("commits", &Task::commits).or_default(),
    field("checks", &Task::checks).or_default(), field("attachments", &Task::attachments).or_default(),
    field("reviewFindings", &Task::review_findings).or_default(),
    field("toolCallStats", &Task::tool_call_stats).or_default(), field("progress", &Task::progress),
    field("descriptionSeenAt", &Task::description_seen_at).omit_none().or_default(),
    field("childCount", &Task::child_count).or_default(),
    field("numberPending", &Task::number_pending).or_default(), field("titleEdit", &Task::title_edit),
    field("descriptionEdit", &Task::description_edit), field("createdAt", &Task::created_at),
    field("updatedAt", &Task::updated_at));

// Counts the entries of the table, not the members of Task. A new member needs its own field entry
// above, and then the number goes from 67 to 68. The order of the entries is not covered by the
// count: swapping two keys still compiles but changes the stored form.
static_assert(std::tuple_size_v<decltype(record<Task>.fields)> == 67);

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(Task)

bool Task::is_open() const { return state != TaskState::Done && state != TaskState::Canceled; }

}  // namespace calvorine_core::domain
