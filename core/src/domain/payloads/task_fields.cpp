/*
 * Gives the payload structs for task creation, field edits, links and moves their JSON form,
 * through one compile-time record each and a matching macro line at the end. Records come first,
 * since a specialization must be declared before a use that would instantiate it. Two kinds of
 * optional member are kept apart: where null itself means "cleared", the field has no marks, and
 * where the value is only extra detail, it has omit_none and or_default. Mixing them up would lose
 * the difference between clearing a field and saying nothing about it.
 */
#include "domain/payloads/task_fields.h"

#include "json/record.h"

namespace calvorine_core::json {

// Both parentId and baseBranch are optional, yet only baseBranch is left out when empty. A
// top-level task 12 titled "Fix" without a base branch becomes
// {"number":12,"title":"Fix","parentId":null}.
template <>
constexpr auto record<domain::payload::TaskCreated> = [] {
  using P = domain::payload::TaskCreated;
  return record_def("variant EventPayload::TaskCreated",
    field("number", &P::number),
    field("title", &P::title),
    field("parentId", &P::parent_id),
    field("baseBranch", &P::base_branch).omit_none().or_default());
}();

// Uses the same number key as TaskCreated, so the permanent number arrives in the same form as the
// provisional one it replaces.
template <>
constexpr auto record<domain::payload::NumberAssigned> = [] {
  using P = domain::payload::NumberAssigned;
  return record_def("variant EventPayload::NumberAssigned",
    field("number", &P::number));
}();

template <>
constexpr auto record<domain::payload::TitleChanged> = [] {
  using P = domain::payload::TitleChanged;
  return record_def("variant EventPayload::TitleChanged",
    field("title", &P::title));
}();

template <>
constexpr auto record<domain::payload::DescriptionChanged> = [] {
  using P = domain::payload::DescriptionChanged;
  return record_def("variant EventPayload::DescriptionChanged",
    field("description", &P::description));
}();

// The new state is required, while the reason is dropped from the JSON when none was given. The
// previous state is not recorded, so it has to come from earlier events.
template <>
constexpr auto record<domain::payload::StateChanged> = [] {
  using P = domain::payload::StateChanged;
  return record_def("variant EventPayload::StateChanged",
    field("state", &P::state),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::PriorityChanged> = [] {
  using P = domain::payload::PriorityChanged;
  return record_def("variant EventPayload::PriorityChanged",
    field("priority", &P::priority));
}();

// A cleared date is written as {"dueDate":null}. With omit_none the object would be empty and the
// clearing would no longer be visible in it. The same holds for the other single-field records
// below whose member is optional.
template <>
constexpr auto record<domain::payload::DueDateChanged> = [] {
  using P = domain::payload::DueDateChanged;
  return record_def("variant EventPayload::DueDateChanged",
    field("dueDate", &P::due_date));
}();

template <>
constexpr auto record<domain::payload::StartDateChanged> = [] {
  using P = domain::payload::StartDateChanged;
  return record_def("variant EventPayload::StartDateChanged",
    field("startDate", &P::start_date));
}();

// Zero and null differ here: 0 puts the reminder on the due date itself, and null means there is
// no reminder.
template <>
constexpr auto record<domain::payload::ReminderChanged> = [] {
  using P = domain::payload::ReminderChanged;
  return record_def("variant EventPayload::ReminderChanged",
    field("remindDaysBefore", &P::remind_days_before));
}();

template <>
constexpr auto record<domain::payload::AssigneeChanged> = [] {
  using P = domain::payload::AssigneeChanged;
  return record_def("variant EventPayload::AssigneeChanged",
    field("assignee", &P::assignee));
}();

// Carries one label and not the whole set, so the labels of a task result from applying the added
// and removed events in order.
template <>
constexpr auto record<domain::payload::LabelAdded> = [] {
  using P = domain::payload::LabelAdded;
  return record_def("variant EventPayload::LabelAdded",
    field("label", &P::label));
}();

template <>
constexpr auto record<domain::payload::LabelRemoved> = [] {
  using P = domain::payload::LabelRemoved;
  return record_def("variant EventPayload::LabelRemoved",
    field("label", &P::label));
}();

template <>
constexpr auto record<domain::payload::InitiativeChanged> = [] {
  using P = domain::payload::InitiativeChanged;
  return record_def("variant EventPayload::InitiativeChanged",
    field("initiative", &P::initiative));
}();

// The three optionals are treated differently: model is the edited field and stays as null when
// cleared, while effort and reason are dropped when empty. Clearing the model without a reason
// gives {"model":null}.
template <>
constexpr auto record<domain::payload::ModelChanged> = [] {
  using P = domain::payload::ModelChanged;
  return record_def("variant EventPayload::ModelChanged",
    field("model", &P::model),
    field("effort", &P::effort).omit_none().or_default(),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::HarnessChanged> = [] {
  using P = domain::payload::HarnessChanged;
  return record_def("variant EventPayload::HarnessChanged",
    field("harness", &P::harness));
}();

template <>
constexpr auto record<domain::payload::AgentConfigChanged> = [] {
  using P = domain::payload::AgentConfigChanged;
  return record_def("variant EventPayload::AgentConfigChanged",
    field("agentConfig", &P::agent_config));
}();

template <>
constexpr auto record<domain::payload::BaseBranchChanged> = [] {
  using P = domain::payload::BaseBranchChanged;
  return record_def("variant EventPayload::BaseBranchChanged",
    field("baseBranch", &P::base_branch));
}();

// Carries the restored value itself, so applying an undo needs no search for the older event. If
// event e1 changed a title from "A" to "B", the undo has revertedEventId e1 and the value for "A".
template <>
constexpr auto record<domain::payload::EditUndone> = [] {
  using P = domain::payload::EditUndone;
  return record_def("variant EventPayload::EditUndone",
    field("revertedEventId", &P::reverted_event_id),
    field("value", &P::value));
}();

// Points at the undo event and not at the first edit. If e1 set "B" and e2 undid it, the redo has
// undoneEventId e2 and the value for "B".
template <>
constexpr auto record<domain::payload::EditRedone> = [] {
  using P = domain::payload::EditRedone;
  return record_def("variant EventPayload::EditRedone",
    field("undoneEventId", &P::undone_event_id),
    field("value", &P::value));
}();

// The member is not optional, so this setting can be changed but not cleared; the same is true of
// the fork flag below.
template <>
constexpr auto record<domain::payload::SubtaskBaseChanged> = [] {
  using P = domain::payload::SubtaskBaseChanged;
  return record_def("variant EventPayload::SubtaskBaseChanged",
    field("subtaskBase", &P::subtask_base));
}();

template <>
constexpr auto record<domain::payload::ForkParentSessionChanged> = [] {
  using P = domain::payload::ForkParentSessionChanged;
  return record_def("variant EventPayload::ForkParentSessionChanged",
    field("forkParentSession", &P::fork_parent_session));
}();

// All three ids are plain strings and required. The source needs both a task id and a session id,
// while the new session is named by its id alone.
template <>
constexpr auto record<domain::payload::SessionForked> = [] {
  using P = domain::payload::SessionForked;
  return record_def("variant EventPayload::SessionForked",
    field("sessionId", &P::session_id),
    field("fromTaskId", &P::from_task_id),
    field("fromSessionId", &P::from_session_id));
}();

template <>
constexpr auto record<domain::payload::BranchChanged> = [] {
  using P = domain::payload::BranchChanged;
  return record_def("variant EventPayload::BranchChanged",
    field("branch", &P::branch));
}();

// Uses the same parentId key as TaskCreated, also without omit_none: null moves the task to the
// top level.
template <>
constexpr auto record<domain::payload::ParentChanged> = [] {
  using P = domain::payload::ParentChanged;
  return record_def("variant EventPayload::ParentChanged",
    field("parentId", &P::parent_id));
}();

// One event adds one dependency; the matching removal uses the same dependsOn key, so the two can
// be paired by id.
template <>
constexpr auto record<domain::payload::DependencyAdded> = [] {
  using P = domain::payload::DependencyAdded;
  return record_def("variant EventPayload::DependencyAdded",
    field("dependsOn", &P::depends_on));
}();

template <>
constexpr auto record<domain::payload::DependencyRemoved> = [] {
  using P = domain::payload::DependencyRemoved;
  return record_def("variant EventPayload::DependencyRemoved",
    field("dependsOn", &P::depends_on));
}();

// The whole reference is nested under upstream, whereas the removal below has project and taskId
// at the top level. Code that pairs an addition with its removal has to compare across these two
// shapes.
template <>
constexpr auto record<domain::payload::UpstreamDependencyAdded> = [] {
  using P = domain::payload::UpstreamDependencyAdded;
  return record_def("variant EventPayload::UpstreamDependencyAdded",
    field("upstream", &P::upstream));
}();

template <>
constexpr auto record<domain::payload::UpstreamDependencyRemoved> = [] {
  using P = domain::payload::UpstreamDependencyRemoved;
  return record_def("variant EventPayload::UpstreamDependencyRemoved",
    field("project", &P::project),
    field("taskId", &P::task_id));
}();

template <>
constexpr auto record<domain::payload::RequestedBy> = [] {
  using P = domain::payload::RequestedBy;
  return record_def("variant EventPayload::RequestedBy",
    field("requester", &P::requester));
}();

// A move is recorded from both ends: this record names the destination on the task that left, and
// MovedFromProject names the origin on the task that was created.
template <>
constexpr auto record<domain::payload::MovedToProject> = [] {
  using P = domain::payload::MovedToProject;
  return record_def("variant EventPayload::MovedToProject",
    field("destination", &P::destination));
}();

template <>
constexpr auto record<domain::payload::MovedFromProject> = [] {
  using P = domain::payload::MovedFromProject;
  return record_def("variant EventPayload::MovedFromProject",
    field("origin", &P::origin));
}();

// Shares the origin key with MovedFromProject, but the value here is a ProjectRef, a project
// without a task, so the two cannot be read interchangeably.
template <>
constexpr auto record<domain::payload::FiledFromProject> = [] {
  using P = domain::payload::FiledFromProject;
  return record_def("variant EventPayload::FiledFromProject",
    field("origin", &P::origin));
}();

template <>
constexpr auto record<domain::payload::ReportedBy> = [] {
  using P = domain::payload::ReportedBy;
  return record_def("variant EventPayload::ReportedBy",
    field("reporter", &P::reporter));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// Each name must have a record above and a codec line in the header. The order of the lines does
// not set the payload index, which is the kIndex constant in each struct.
CALVORINE_JSON_PAYLOAD_IMPL(TaskCreated)
CALVORINE_JSON_PAYLOAD_IMPL(NumberAssigned)
CALVORINE_JSON_PAYLOAD_IMPL(TitleChanged)
CALVORINE_JSON_PAYLOAD_IMPL(DescriptionChanged)
CALVORINE_JSON_PAYLOAD_IMPL(StateChanged)
CALVORINE_JSON_PAYLOAD_IMPL(PriorityChanged)
CALVORINE_JSON_PAYLOAD_IMPL(DueDateChanged)
CALVORINE_JSON_PAYLOAD_IMPL(StartDateChanged)
CALVORINE_JSON_PAYLOAD_IMPL(ReminderChanged)
CALVORINE_JSON_PAYLOAD_IMPL(AssigneeChanged)
CALVORINE_JSON_PAYLOAD_IMPL(LabelAdded)
CALVORINE_JSON_PAYLOAD_IMPL(LabelRemoved)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeChanged)
CALVORINE_JSON_PAYLOAD_IMPL(ModelChanged)
CALVORINE_JSON_PAYLOAD_IMPL(HarnessChanged)
CALVORINE_JSON_PAYLOAD_IMPL(AgentConfigChanged)
CALVORINE_JSON_PAYLOAD_IMPL(BaseBranchChanged)
CALVORINE_JSON_PAYLOAD_IMPL(EditUndone)
CALVORINE_JSON_PAYLOAD_IMPL(EditRedone)
CALVORINE_JSON_PAYLOAD_IMPL(SubtaskBaseChanged)
CALVORINE_JSON_PAYLOAD_IMPL(ForkParentSessionChanged)
CALVORINE_JSON_PAYLOAD_IMPL(SessionForked)
CALVORINE_JSON_PAYLOAD_IMPL(BranchChanged)
CALVORINE_JSON_PAYLOAD_IMPL(ParentChanged)
CALVORINE_JSON_PAYLOAD_IMPL(DependencyAdded)
CALVORINE_JSON_PAYLOAD_IMPL(DependencyRemoved)
CALVORINE_JSON_PAYLOAD_IMPL(UpstreamDependencyAdded)
CALVORINE_JSON_PAYLOAD_IMPL(UpstreamDependencyRemoved)
CALVORINE_JSON_PAYLOAD_IMPL(RequestedBy)
CALVORINE_JSON_PAYLOAD_IMPL(MovedToProject)
CALVORINE_JSON_PAYLOAD_IMPL(MovedFromProject)
CALVORINE_JSON_PAYLOAD_IMPL(FiledFromProject)
CALVORINE_JSON_PAYLOAD_IMPL(ReportedBy)

}  // namespace calvorine_core::domain::payload
