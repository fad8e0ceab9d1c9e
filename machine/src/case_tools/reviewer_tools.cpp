/*
 * Serves a reviewer's reads and writes around findings, working from the ledger on each call.
 * Reading the Fix Report and checking an answer both start from the newest hand-off on the
 * Changes, so a check is tied to the hand-off that is latest when the call runs. Findings come
 * from the event lists of the Changes' tasks, joined into one report. The review-eval read wraps
 * its single task as Changes and takes the same path.
 */
#include "case_tools/reviewer_tools.h"

#include <algorithm>

#include "case_tools/findings.h"
#include "case_tools/fix_report.h"
#include "case_tools/tool_texts.h"
#include "domain/actor.h"
#include "domain/payloads/plans_reviews.h"
#include "json/write.h"
#include "project/task_branch.h"
#include "store/events.h"
#include "task_tools/targets.h"
#include "util/text.h"

namespace calvorine_machine::mcp::review {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::EvidenceVerdict;
using calvorine_core::domain::Handoff;
using calvorine_core::domain::Task;

namespace {

std::optional<std::string> status_filter(const json::Value& arguments) {
  const json::Value* status = arguments.find("status");
  if (status == nullptr || !status->is_string()) return std::nullopt;
  return status->as_string();  // compared as given: " open" matches nothing
}

// Reads each task's events over one connection and keeps the groups in the order of `tasks`. A
// failed read of one task fails the whole report, so a partial list does not pass for a full one.
Refusable<std::string> report_of(ToolHost& host, const std::string& project_id, const std::vector<std::string>& tasks,
                                 const json::Value& arguments) {
  auto conn = CV_TRY(host.open_ledger(project_id));
  std::vector<findings::TaskGroup> groups;
  for (const std::string& id : tasks) groups.push_back({id, CV_TRY(events::list_events(conn, id))});
  return json::to_string_pretty(findings::findings_report(groups, status_filter(arguments)));
}

// A missing, non-string or unknown word gives the same nullopt, and `check_answer` then refuses
// with the accepted words. The match is exact: "Holds" is unknown.
std::optional<EvidenceVerdict> verdict_of(const json::Value& arguments) {
  const json::Value* v = arguments.find("verdict");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string& word = v->as_string();
  if (word == "holds") return EvidenceVerdict::Holds;
  if (word == "does_not_hold") return EvidenceVerdict::DoesNotHold;
  if (word == "could_not_check") return EvidenceVerdict::CouldNotCheck;
  return std::nullopt;
}

}  // namespace

Refusable<std::pair<Task, Handoff>> fix_report(ToolHost& host, const std::string& project_id,
                                               const ReviewerChanges& changes) {
  auto conn = CV_TRY(host.open_ledger(project_id));
  auto latest = CV_TRY(fix_report::latest_handoff_for(conn, changes.subject));
  // Having no hand-off is an ordinary state, not a store failure, so it becomes a refusal that
  // tells the agent what has to happen first.
  if (!latest) {
    return std::unexpected(refuse(
        "nothing has been handed back on these Changes yet, so there is no Fix Report: the reader sends findings to "
        "the agent with Send to Agent, and its answers come back here"));
  }
  return std::move(*latest);
}

Refusable<std::string> get_fix_report(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes) {
  auto [task, handoff] = CV_TRY(fix_report(host, scope.project_id, changes));
  std::optional<std::string> branch;
  // The branch is optional: when the project lookup yields nothing, the report is still rendered
  // without it.
  if (auto project = host.project(scope.project_id)) branch = calvorine_machine::project::task_branch_name(*project, task);
  return fix_report::render(task, handoff, branch);
}

Refusable<std::string> check_answer(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes,
                                    const json::Value& arguments) {
  auto [task, handoff] = CV_TRY(fix_report(host, scope.project_id, changes));
  const json::Value* id_value = arguments.find("comment_id");
  // Trimmed, so an id pasted with spaces still matches; a missing or non-string value becomes
  // empty and is refused below.
  const std::string comment_id =
      id_value != nullptr && id_value->is_string() ? calvorine_core::util::trim(id_value->as_string()) : "";
  if (comment_id.empty()) {
    return std::unexpected(refuse("`comment_id` is required: the finding's `commentId`, from `get_fix_report`"));
  }
  // Tested before the answer lookup, so an unknown id and a finding still unanswered get different
  // refusals.
  if (!handoff.carries(comment_id)) {
    return std::unexpected(
        refuse("the latest Fix Report has no finding `" + comment_id + "` — `get_fix_report` lists the ones it carries"));
  }
  if (handoff.answer_to(comment_id) == nullptr) {
    return std::unexpected(refuse("finding `" + comment_id +
                                  "` has no answer yet, so there is nothing to check. Tell the reader it is unanswered."));
  }
  const auto verdict = verdict_of(arguments);
  if (!verdict) return std::unexpected(refuse("`verdict` must be holds, does_not_hold or could_not_check"));
  const json::Value* note_value = arguments.find("note");
  std::string note = note_value != nullptr && note_value->is_string() ? calvorine_core::util::trim(note_value->as_string()) : "";
  // The note is already trimmed, so one made of blanks counts as missing. Only `holds` may go
  // without a reason.
  if (note.empty() && *verdict != EvidenceVerdict::Holds) {
    return std::unexpected(refuse("say why in `note`: an answer that does not hold, or could not be checked, is only "
                                  "useful to the reader with the reason"));
  }
  // The connection inside `fix_report` ended with that call, so the write opens its own. The event
  // goes on the task that holds the hand-off and carries the hand-off's id, which ties the check
  // to this round.
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  CV_TRY_VOID(events::append_event(conn, task.id, calvorine_core::domain::review_session_actor(changes.session),
                                   payload::FindingAnswerChecked{handoff.id, comment_id, *verdict, std::move(note)},
                                   tools::now_millis()));
  host.task_updated(scope.project_id, task.id);
  return "Recorded beside the answer to finding `" + comment_id + "`: " + std::string(to_string(*verdict)) +
         ". The reader decides whether to accept it.";
}

Refusable<std::string> get_findings(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes,
                                    const json::Value& arguments) {
  // The Changes' own task comes first, then the Slices in their order. The duplicate test keeps
  // one task from becoming two groups: own task a with Slices a, b gives a, b.
  std::vector<std::string> tasks;
  if (const auto* own = std::get_if<ChangesSubject::Task>(&changes.subject.v)) tasks.push_back(own->id);
  for (const std::string& slice : changes.slice_tasks) {
    if (std::find(tasks.begin(), tasks.end(), slice) == tasks.end()) tasks.push_back(slice);
  }
  return report_of(host, scope.project_id, tasks, arguments);
}

Refusable<std::string> filing_task(const ReviewerChanges& changes, const std::optional<std::string>& slice_task,
                                   bool prefer_slice) {
  const auto* own = std::get_if<ChangesSubject::Task>(&changes.subject.v);
  if (!slice_task) {
    if (own != nullptr) return own->id;
    return std::unexpected(refuse(
        "these Changes are an Initiative's, and its Whole has no task to file a finding on — pass `slice_task_id`, "
        "the Slice whose work the finding is about (`get_review_context` lists them, and `get_scope_diff` says which "
        "Slice last touched each hunk)"));
  }
  const bool is_own = own != nullptr && own->id == *slice_task;
  const bool is_slice = std::ranges::find(changes.slice_tasks, *slice_task) != changes.slice_tasks.end();
  // Checked before `prefer_slice` is looked at, so a task outside the Changes is refused even when
  // the filing would have gone to the own task.
  if (!is_own && !is_slice) {
    return std::unexpected(refuse("slice_task_id " + *slice_task +
                                  " is not one of the Slices of the Changes this session reviews — "
                                  "`get_review_context` lists them"));
  }
  // With own task a and Slice b named, the result is a, or b when `prefer_slice` is set.
  if (own == nullptr || prefer_slice) return *slice_task;
  return own->id;
}

}  // namespace calvorine_machine::mcp::review

namespace calvorine_machine::mcp::review_eval {

case_::Refusable<std::string> get_findings(ToolHost& host, const TaskScope& scope,
                                           const calvorine_core::json::Value& arguments) {
  // The shared read uses the subject and the Slices but not the session, so the session id can
  // stay empty; with no Slices the list is just the scope's task.
  return review::get_findings(
      host, scope,
      review::ReviewerChanges{calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{scope.task_id}},
                              "", {}},
      arguments);
}

}  // namespace calvorine_machine::mcp::review_eval
