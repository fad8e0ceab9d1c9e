/*
 * Folds events into a Task, one at a time and in place. apply_event first moves the update time,
 * then offers the event to groups of kinds in turn until one reports that the kind is its own. The
 * group defined here covers plain fields, labels, dependencies and links between projects; most of
 * its cases overwrite a member, so the result depends on events arriving in stream order.
 * Task::apply is the entry for a single event, and FoldIndex prepares lookup room for folding a
 * whole run of events.
 */
#include "domain/task_fold.h"

#include <algorithm>
#include <utility>

#include "domain/project_config.h"
#include "domain/task_fold_internal.h"
#include "util/text.h"

namespace calvorine_core::domain {

namespace {

// Who made a title or description edit, and when.
// The provenance links and the reporter keep the first value they are given.
template <class T>
void keep_first(std::optional<T>& member, const T& value) {
  // With requester A stored, a later event naming B changes nothing; no case in this group clears
  // such a member again.
  if (!member) member = value;
}

}  // namespace

// A single event is applied without an index, so the work kinds must cope with a null one.
void Task::apply(const Event& e) { task_fold::apply_event(*this, e, nullptr); }

namespace task_fold {

// Counts the comment and commit events before any is applied, so that the room for both is
// reserved once and need not grow during the fold. No entries are made here. With 3 comments and 2
// commits among 10 events, 3 and 2 places are reserved.
FoldIndex::FoldIndex(std::span<const Event> events) {
  std::size_t comments = 0;
  std::size_t commits = 0;
  for (const Event& e : events) {
    comments += e.payload.index() == payload::CommentAdded::kIndex;
    commits += e.payload.index() == payload::CommitRecorded::kIndex;
  }
  first_comment.reserve(comments);
  // The local count hides the member of the same name, hence the explicit this.
  this->commits.reserve(commits);
  expected_comments = comments;
  expected_commits = commits;
}

void apply_event(Task& t, const Event& e, FoldIndex* index) {
  // The stamp is the one of the event applied last, not the greatest seen, and it moves even when
  // the event then changes nothing, such as adding a label already held.
  if (e.payload.index() != payload::ReadReceipt::kIndex) t.updated_at = e.timestamp;
  // The first group to return true ends the event, so a kind listed in two groups would only ever
  // reach the earlier one. The request kinds come last and take whatever is left.
  if (apply_field_kind(t, e)) return;
  if (apply_work_kind(t, e, index)) return;
  if (apply_review_kind(t, e)) return;
  apply_request_kind(t, e);
}

bool apply_field_kind(Task& t, const Event& e) {
  const EventPayload& p = e.payload;
  // The index chosen here tells which payload is held, so get_if is dereferenced without a null
  // check. That holds only while each case label and the type asked for in its body name the same
  // payload.
  switch (p.index()) {
    case payload::TaskCreated::kIndex:  // only the first event builds the task
    // Claimed although it changes no field, so that the later groups are not asked about it.
    case payload::SessionForked::kIndex:
      return true;
    case payload::NumberAssigned::kIndex:
      t.number = p.get_if<payload::NumberAssigned>()->number;
      return true;
    case payload::TitleChanged::kIndex:
      t.title = p.get_if<payload::TitleChanged>()->title;
      t.title_edit = FieldEdit::from(e);
      return true;
    case payload::DescriptionChanged::kIndex:
      t.description = p.get_if<payload::DescriptionChanged>()->description;
      t.description_edit = FieldEdit::from(e);
      return true;
    case payload::StateChanged::kIndex: {
      const auto& k = *p.get_if<payload::StateChanged>();
      t.state = k.state;
      // A reason only explains why the task needs attention; with any other state it is dropped.
      if (k.state == TaskState::NeedsAttention && k.reason) {
        t.attention_reason = k.reason;
      } else {
        // Also reached for NeedsAttention without a reason, so an explanation from an earlier
        // change does not linger.
        t.attention_reason.reset();
      }
      return true;
    }
    case payload::PriorityChanged::kIndex:
      t.priority = p.get_if<payload::PriorityChanged>()->priority;
      return true;
    case payload::DueDateChanged::kIndex:
      t.due_date = p.get_if<payload::DueDateChanged>()->due_date;
      return true;
    case payload::StartDateChanged::kIndex:
      t.start_date = p.get_if<payload::StartDateChanged>()->start_date;
      return true;
    case payload::ReminderChanged::kIndex:
      t.remind_days_before = p.get_if<payload::ReminderChanged>()->remind_days_before;
      return true;
    case payload::AssigneeChanged::kIndex:
      t.assignee = p.get_if<payload::AssigneeChanged>()->assignee;
      return true;
    case payload::LabelAdded::kIndex: {
      const std::string& label = p.get_if<payload::LabelAdded>()->label;
      const bool held =
          std::any_of(t.labels.begin(), t.labels.end(), [&](const std::string& l) { return labels_eq(l, label); });
      // The first spelling wins: a label that labels_eq matches to a held one is neither added nor
      // put in its place.
      if (!held) t.labels.push_back(util::trim(label));
      return true;
    }
    case payload::LabelRemoved::kIndex: {
      const std::string& label = p.get_if<payload::LabelRemoved>()->label;
      std::erase_if(t.labels, [&](const std::string& l) { return labels_eq(l, label); });
      return true;
    }
    case payload::InitiativeChanged::kIndex:
      t.initiative = p.get_if<payload::InitiativeChanged>()->initiative;
      return true;
    case payload::ModelChanged::kIndex: {
      const auto& k = *p.get_if<payload::ModelChanged>();
      // Model, effort and reason are replaced as one choice. An event carrying only a model thus
      // clears an earlier effort instead of keeping it.
      t.model = k.model;
      t.effort = k.effort;
      t.model_reason = k.reason;
      // Either value is enough to record who chose; when both are absent there is no choice left
      // to credit.
      if (k.model || k.effort) {
        t.model_choice_by = ChoiceAuthor::from(e);
      } else {
        t.model_choice_by.reset();
      }
      return true;
    }
    case payload::HarnessChanged::kIndex:
      t.harness = p.get_if<payload::HarnessChanged>()->harness;
      return true;
    case payload::AgentConfigChanged::kIndex:
      t.agent_config = p.get_if<payload::AgentConfigChanged>()->agent_config;
      return true;
    case payload::BaseBranchChanged::kIndex:
      t.base_branch = p.get_if<payload::BaseBranchChanged>()->base_branch;
      return true;
    case payload::EditUndone::kIndex:
      // The event carries the value to write, so undoing needs no search through earlier events.
      // Redo works the same way, and both stamp a title or description with this event rather than
      // with the edit they restore.
      t.set_field(p.get_if<payload::EditUndone>()->value, e);
      return true;
    case payload::EditRedone::kIndex:
      t.set_field(p.get_if<payload::EditRedone>()->value, e);
      return true;
    case payload::SubtaskBaseChanged::kIndex:
      t.subtask_base = p.get_if<payload::SubtaskBaseChanged>()->subtask_base;
      return true;
    case payload::ForkParentSessionChanged::kIndex:
      t.fork_parent_session = p.get_if<payload::ForkParentSessionChanged>()->fork_parent_session;
      return true;
    case payload::BranchChanged::kIndex:
      t.branch = p.get_if<payload::BranchChanged>()->branch;
      return true;
    case payload::ParentChanged::kIndex:
      t.parent_id = p.get_if<payload::ParentChanged>()->parent_id;
      return true;
    case payload::DependencyAdded::kIndex: {
      const std::string& dep = p.get_if<payload::DependencyAdded>()->depends_on;
      // A task never depends on itself, and a repeated add is dropped, so the list holds each id
      // once in the order first added.
      if (dep == t.id || std::find(t.depends_on.begin(), t.depends_on.end(), dep) != t.depends_on.end()) return true;
      t.depends_on.push_back(dep);
      return true;
    }
    case payload::DependencyRemoved::kIndex:
      std::erase(t.depends_on, p.get_if<payload::DependencyRemoved>()->depends_on);
      return true;
    case payload::UpstreamDependencyAdded::kIndex: {
      const ProjectTaskRef& up = p.get_if<payload::UpstreamDependencyAdded>()->upstream;
      const bool held = std::any_of(t.upstream_depends_on.begin(), t.upstream_depends_on.end(),
                                    [&](const ProjectTaskRef& r) { return r.same_task(up); });
      if (!held) t.upstream_depends_on.push_back(up);
      return true;
    }
    case payload::UpstreamDependencyRemoved::kIndex: {
      const auto& k = *p.get_if<payload::UpstreamDependencyRemoved>();
      // Project and task id alone identify the entry to remove; whatever else the stored reference
      // holds plays no part. If nothing matches, the list stays as it is.
      std::erase_if(t.upstream_depends_on,
                    [&](const ProjectTaskRef& r) { return r.project == k.project && r.task_id == k.task_id; });
      return true;
    }
    case payload::RequestedBy::kIndex:
      keep_first(t.requested_by, p.get_if<payload::RequestedBy>()->requester);
      return true;
    case payload::MovedToProject::kIndex:
      keep_first(t.moved_to, p.get_if<payload::MovedToProject>()->destination);
      return true;
    case payload::MovedFromProject::kIndex:
      keep_first(t.moved_from, p.get_if<payload::MovedFromProject>()->origin);
      return true;
    case payload::FiledFromProject::kIndex:
      keep_first(t.filed_from, p.get_if<payload::FiledFromProject>()->origin);
      return true;
    case payload::ReportedBy::kIndex:
      keep_first(t.reported_by, p.get_if<payload::ReportedBy>()->reporter);
      return true;
    default:
      // False means the kind belongs to another group, not that applying it failed. A new field
      // kind needs a case above that returns true even when it changes nothing.
      return false;
  }
}

}  // namespace task_fold

}  // namespace calvorine_core::domain
