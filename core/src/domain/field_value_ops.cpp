// Undoable field values against events and tasks: which value an event sets, a task's current
// value of a field, and writing a value into a task.
#include <utility>

#include "domain/event.h"
#include "domain/field_value.h"
#include "domain/task.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {

namespace {

using Field = FieldValue::Field;

// Members not set here keep their defaults. The defaulted == relies on that, since it compares
// each member and not only the one `field` picks.
FieldValue text_value(Field f, std::string text) {
  FieldValue v;
  v.field = f;
  v.text = std::move(text);
  return v;
}

// An empty optional is a value too: the result still names its field, and set_field then clears
// that field on the task.
FieldValue opt_value(Field f, std::optional<std::string> opt) {
  FieldValue v;
  v.field = f;
  v.opt = std::move(opt);
  return v;
}

}  // namespace

// Tests the payload against one kind after another. The two levels of optional differ: a result
// whose `opt` is empty means the event clears the field, while nullopt means it sets no field at
// all.
std::optional<FieldValue> FieldValue::set_by(const EventPayload& payload) {
  if (const auto* p = payload.get_if<payload::TitleChanged>()) return text_value(Field::Title, p->title);
  if (const auto* p = payload.get_if<payload::DescriptionChanged>()) {
    return text_value(Field::Description, p->description);
  }
  if (const auto* p = payload.get_if<payload::StateChanged>()) {
    FieldValue v;
    v.field = Field::State;
    // set_field drops the reason for a state other than NeedsAttention, so for such a state this
    // value can differ from what read_from gives once it is written.
    v.state = StateValue{p->state, p->reason};  // the reason kept whatever the state
    return v;
  }
  if (const auto* p = payload.get_if<payload::PriorityChanged>()) {
    FieldValue v;
    v.field = Field::Priority;
    v.priority = p->priority;
    return v;
  }
  if (const auto* p = payload.get_if<payload::DueDateChanged>()) return opt_value(Field::DueDate, p->due_date);
  if (const auto* p = payload.get_if<payload::StartDateChanged>()) return opt_value(Field::StartDate, p->start_date);
  if (const auto* p = payload.get_if<payload::ReminderChanged>()) {
    FieldValue v;
    v.field = Field::Reminder;
    v.reminder = p->remind_days_before;
    return v;
  }
  if (const auto* p = payload.get_if<payload::AssigneeChanged>()) return opt_value(Field::Assignee, p->assignee);
  if (const auto* p = payload.get_if<payload::InitiativeChanged>()) {
    return opt_value(Field::Initiative, p->initiative);
  }
  if (const auto* p = payload.get_if<payload::BaseBranchChanged>()) {
    return opt_value(Field::BaseBranch, p->base_branch);
  }
  // An undo or redo already carries a whole FieldValue, so a caller can treat it like a direct
  // edit of that field.
  if (const auto* p = payload.get_if<payload::EditUndone>()) return p->value;
  if (const auto* p = payload.get_if<payload::EditRedone>()) return p->value;
  return std::nullopt;
}

// Builds the result from defaults instead of changing a copy of *this, so leftover members of
// *this cannot upset a later ==.
FieldValue FieldValue::read_from(const Task& task) const {
  switch (field) {
    case Field::Title: return text_value(Field::Title, task.title);
    case Field::Description: return text_value(Field::Description, task.description);
    case Field::State: {
      FieldValue v;
      v.field = Field::State;
      v.state = StateValue{task.state, task.attention_reason};
      return v;
    }
    case Field::Priority: {
      FieldValue v;
      v.field = Field::Priority;
      v.priority = task.priority;
      return v;
    }
    case Field::DueDate: return opt_value(Field::DueDate, task.due_date);
    case Field::StartDate: return opt_value(Field::StartDate, task.start_date);
    case Field::Reminder: {
      FieldValue v;
      v.field = Field::Reminder;
      v.reminder = task.remind_days_before;
      return v;
    }
    case Field::Assignee: return opt_value(Field::Assignee, task.assignee);
    case Field::Initiative: return opt_value(Field::Initiative, task.initiative);
    case Field::BaseBranch: return opt_value(Field::BaseBranch, task.base_branch);
  }
  // Each enumerator returns above; this is reached only when `field` holds a number outside the
  // enum, and it gives the value back unchanged.
  return *this;
}

// Title and description also note the event that wrote them; the other fields ignore `event`. A
// `field` outside the enum leaves the task as it was.
void Task::set_field(const FieldValue& value, const Event& event) {
  switch (value.field) {
    case Field::Title:
      title = value.text;
      // Renewed even when the text equals the old one.
      title_edit = FieldEdit::from(event);
      return;
    case Field::Description:
      description = value.text;
      description_edit = FieldEdit::from(event);
      return;
    case Field::State:
      state = value.state.state;
      // A reason belongs only to needs_attention; with any other state it is dropped.
      if (state == TaskState::NeedsAttention && value.state.reason) {
        attention_reason = value.state.reason;
      } else {
        // Clears a reason left from an earlier NeedsAttention, and also covers NeedsAttention set
        // without a reason.
        attention_reason.reset();
      }
      return;
    case Field::Priority: priority = value.priority; return;
    // Here and for the fields below, an empty optional clears what the task held.
    case Field::DueDate: due_date = value.opt; return;
    case Field::StartDate: start_date = value.opt; return;
    case Field::Reminder: remind_days_before = value.reminder; return;
    case Field::Assignee: assignee = value.opt; return;
    case Field::Initiative: initiative = value.opt; return;
    case Field::BaseBranch: base_branch = value.opt; return;
  }
}

}  // namespace calvorine_core::domain
