// Event payload kinds of task creation, numbering, field edits, links and moves.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/task_refs.h"
#include "domain/field_value.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain::payload {

// `task_created`: opens the task with its number (in a project linked to the cloud service a
// provisional one, until `number_assigned` records the permanent one), its title, its parent task
// and its base branch.
struct TaskCreated {
  static constexpr std::size_t kIndex = 0;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> parent_id;
  std::optional<std::string> base_branch;
  bool operator==(const TaskCreated&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TaskCreated)

// `number_assigned`: records the permanent task number that the cloud service allocated for the
// task.
struct NumberAssigned {
  static constexpr std::size_t kIndex = 1;
  std::int64_t number = 0;
  bool operator==(const NumberAssigned&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(NumberAssigned)

// `title_changed`: sets the task's title.
struct TitleChanged {
  static constexpr std::size_t kIndex = 2;
  std::string title;
  bool operator==(const TitleChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TitleChanged)

// `description_changed`: sets the task's description.
struct DescriptionChanged {
  static constexpr std::size_t kIndex = 3;
  std::string description;
  bool operator==(const DescriptionChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(DescriptionChanged)

// `state_changed`: moves the task to another workflow state, with an optional reason.
struct StateChanged {
  static constexpr std::size_t kIndex = 4;
  TaskState state{};
  std::optional<std::string> reason;
  bool operator==(const StateChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StateChanged)

// `priority_changed`: sets the task's priority.
struct PriorityChanged {
  static constexpr std::size_t kIndex = 5;
  Priority priority{};
  bool operator==(const PriorityChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PriorityChanged)

// `due_date_changed`: sets or clears the task's due date.
struct DueDateChanged {
  static constexpr std::size_t kIndex = 6;
  std::optional<std::string> due_date;
  bool operator==(const DueDateChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(DueDateChanged)

// `start_date_changed`: sets or clears the task's start date.
struct StartDateChanged {
  static constexpr std::size_t kIndex = 7;
  std::optional<std::string> start_date;
  bool operator==(const StartDateChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StartDateChanged)

// `reminder_changed`: sets or clears how many days before the due date the task's reminder falls.
struct ReminderChanged {
  static constexpr std::size_t kIndex = 8;
  std::optional<std::int64_t> remind_days_before;
  bool operator==(const ReminderChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReminderChanged)

// `assignee_changed`: sets or clears the task's assignee.
struct AssigneeChanged {
  static constexpr std::size_t kIndex = 9;
  std::optional<std::string> assignee;
  bool operator==(const AssigneeChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(AssigneeChanged)

// `label_added`: puts a label, by its name, on the task.
struct LabelAdded {
  static constexpr std::size_t kIndex = 10;
  std::string label;
  bool operator==(const LabelAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelAdded)

// `label_removed`: takes a label, by its name, off the task.
struct LabelRemoved {
  static constexpr std::size_t kIndex = 11;
  std::string label;
  bool operator==(const LabelRemoved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(LabelRemoved)

// `initiative_changed`: sets or clears the initiative that the task belongs to.
struct InitiativeChanged {
  static constexpr std::size_t kIndex = 12;
  std::optional<std::string> initiative;
  bool operator==(const InitiativeChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeChanged)

// `model_changed`: sets or clears the agent model chosen for the task, with an optional effort
// level and an optional reason for the choice.
struct ModelChanged {
  static constexpr std::size_t kIndex = 13;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> reason;
  bool operator==(const ModelChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ModelChanged)

// `harness_changed`: sets or clears the agent harness (the agent command-line program) that the
// task's sessions run under.
struct HarnessChanged {
  static constexpr std::size_t kIndex = 14;
  std::optional<std::string> harness;
  bool operator==(const HarnessChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(HarnessChanged)

// `agent_config_changed`: sets or clears the agent configuration that the task's sessions use.
struct AgentConfigChanged {
  static constexpr std::size_t kIndex = 15;
  std::optional<std::string> agent_config;
  bool operator==(const AgentConfigChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(AgentConfigChanged)

// `base_branch_changed`: sets or clears the branch that the task's work is based on.
struct BaseBranchChanged {
  static constexpr std::size_t kIndex = 16;
  std::optional<std::string> base_branch;
  bool operator==(const BaseBranchChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(BaseBranchChanged)

// `edit_undone`: takes back the field edit made by the event `revertedEventId`; the field returns
// to `value`, the value it had just before that event.
struct EditUndone {
  static constexpr std::size_t kIndex = 17;
  std::string reverted_event_id;
  FieldValue value{};
  bool operator==(const EditUndone&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(EditUndone)

// `edit_redone`: reverses the `edit_undone` event `undoneEventId`; the field gets `value`, the
// value the undone edit had set, again.
struct EditRedone {
  static constexpr std::size_t kIndex = 18;
  std::string undone_event_id;
  FieldValue value{};
  bool operator==(const EditRedone&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(EditRedone)

// `subtask_base_changed`: sets where the task's branch starts when the task is a sub-task.
struct SubtaskBaseChanged {
  static constexpr std::size_t kIndex = 19;
  SubtaskBase subtask_base{};
  bool operator==(const SubtaskBaseChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SubtaskBaseChanged)

// `fork_parent_session_changed`: sets whether the task's agent sessions start as a fork of its
// parent task's session.
struct ForkParentSessionChanged {
  static constexpr std::size_t kIndex = 20;
  bool fork_parent_session = false;
  bool operator==(const ForkParentSessionChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ForkParentSessionChanged)

// `session_forked`: records that the task's agent session `sessionId` started as a fork of the
// session `fromSessionId` of the task `fromTaskId`.
struct SessionForked {
  static constexpr std::size_t kIndex = 21;
  std::string session_id;
  std::string from_task_id;
  std::string from_session_id;
  bool operator==(const SessionForked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionForked)

// `branch_changed`: pins or clears the name of the task's git branch.
struct BranchChanged {
  static constexpr std::size_t kIndex = 22;
  std::optional<std::string> branch;
  bool operator==(const BranchChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(BranchChanged)

// `parent_changed`: puts the task under another parent task, or at the top level when none.
struct ParentChanged {
  static constexpr std::size_t kIndex = 23;
  std::optional<std::string> parent_id;
  bool operator==(const ParentChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ParentChanged)

// `dependency_added`: makes the task depend on another task of the same project, named by its id.
struct DependencyAdded {
  static constexpr std::size_t kIndex = 24;
  std::string depends_on;
  bool operator==(const DependencyAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(DependencyAdded)

// `dependency_removed`: removes the task's dependency on another task of the same project, named
// by its id.
struct DependencyRemoved {
  static constexpr std::size_t kIndex = 25;
  std::string depends_on;
  bool operator==(const DependencyRemoved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(DependencyRemoved)

// `upstream_dependency_added`: makes the task depend on a task of another project.
struct UpstreamDependencyAdded {
  static constexpr std::size_t kIndex = 26;
  ProjectTaskRef upstream{};
  bool operator==(const UpstreamDependencyAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(UpstreamDependencyAdded)

// `upstream_dependency_removed`: removes the task's dependency on the task `taskId` of the
// project `project` (two plain strings, not a `ProjectTaskRef`).
struct UpstreamDependencyRemoved {
  static constexpr std::size_t kIndex = 27;
  std::string project;
  std::string task_id;
  bool operator==(const UpstreamDependencyRemoved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(UpstreamDependencyRemoved)

// `requested_by`: records, on a task that was filed as a request on behalf of a task of another
// project, the task that asked for it.
struct RequestedBy {
  static constexpr std::size_t kIndex = 28;
  ProjectTaskRef requester{};
  bool operator==(const RequestedBy&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(RequestedBy)

// `moved_to_project`: records, on a task that was moved to another project, the task that it
// became there.
struct MovedToProject {
  static constexpr std::size_t kIndex = 29;
  ProjectTaskRef destination{};
  bool operator==(const MovedToProject&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(MovedToProject)

// `moved_from_project`: records, on the task that a move created in this project, the task that
// it was moved from.
struct MovedFromProject {
  static constexpr std::size_t kIndex = 30;
  ProjectTaskRef origin{};
  bool operator==(const MovedFromProject&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(MovedFromProject)

// `filed_from_project`: records, on a task that another project filed into this one, the project
// that filed it.
struct FiledFromProject {
  static constexpr std::size_t kIndex = 31;
  ProjectRef origin{};
  bool operator==(const FiledFromProject&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FiledFromProject)

// `reported_by`: records who reported the task;
struct ReportedBy {
  static constexpr std::size_t kIndex = 32;
  std::string reporter;
  bool operator==(const ReportedBy&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReportedBy)

}  // namespace calvorine_core::domain::payload
