/*
 * Exercises the cycle behind edits and their undoing: FieldValue::set_by turns an event payload
 * into the value it sets, read_from takes the present value of the same kind out of a task, and
 * Task::set_field writes a value into a task. The kind in `field` decides which member of the
 * value counts. Reading and converting copy what they find, while set_field is the step that
 * applies rules, such as dropping a state's reason or stamping who edited a text. The last test
 * joins the three into an undo.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "domain/task.h"

namespace calvorine_core::domain {
namespace {

using Field = FieldValue::Field;

// Builds a state value with its reason exactly as given, even for states where set_field will drop
// the reason.
FieldValue state_value(TaskState s, std::optional<std::string> reason) {
  FieldValue v;
  v.field = Field::State;
  v.state = StateValue{s, std::move(reason)};
  return v;
}

// For the kinds that keep their value in `opt`: due date, start date, assignee, initiative and
// base branch. An empty `opt` is still a value, one that clears the field.
FieldValue opt_value(Field f, std::optional<std::string> opt) {
  FieldValue v;
  v.field = f;
  v.opt = std::move(opt);
  return v;
}

// An event for set_field to take its stamp from. The wall clock 5000 and the timestamp 5001 differ
// on purpose, so a test can tell which one ended up where. The payload stays at its default,
// because the value to write is passed separately.
Event applied_event(std::optional<std::string> author) {
  Event e;
  e.id = "e-1";
  e.task_id = "t-1";
  e.hlc = Hlc{5000, 3};
  e.replica_id = "mac-9";
  e.timestamp = 5001;
  e.author_user_id = std::move(author);
  return e;
}

// set_by copies without judging: the reason `x` stays with InProgress here, although set_field
// would not keep it.
TEST(FieldValueOps, SetByTakesPayloadMembersAsTheyAre) {
  EXPECT_EQ(FieldValue::set_by(payload::StateChanged{TaskState::InProgress, "x"}),
            state_value(TaskState::InProgress, "x"));
  // `field` is not set because a default FieldValue is already a title; later tests lean on this
  // as well.
  FieldValue title;
  title.text = "New";
  EXPECT_EQ(FieldValue::set_by(payload::TitleChanged{"New"}), title);
  FieldValue priority;
  priority.field = Field::Priority;
  priority.priority = Priority::Urgent;
  EXPECT_EQ(FieldValue::set_by(payload::PriorityChanged{Priority::Urgent}), priority);
  FieldValue reminder;
  reminder.field = Field::Reminder;
  reminder.reminder = -3;
  EXPECT_EQ(FieldValue::set_by(payload::ReminderChanged{-3}), reminder);

  // The start date row carries nothing and must still give a value. `Sets the field to none` and
  // `sets no field` are different answers, and only the second is an empty result.
  const std::vector<std::pair<EventPayload, FieldValue>> optional_kinds = {
      {payload::DueDateChanged{"2025-01-02"}, opt_value(Field::DueDate, "2025-01-02")},
      {payload::StartDateChanged{std::nullopt}, opt_value(Field::StartDate, std::nullopt)},
      {payload::AssigneeChanged{"bo"}, opt_value(Field::Assignee, "bo")},
      {payload::InitiativeChanged{"Auth"}, opt_value(Field::Initiative, "Auth")},
      {payload::BaseBranchChanged{"dev"}, opt_value(Field::BaseBranch, "dev")},
  };
  for (const auto& [p, expected] : optional_kinds) EXPECT_EQ(FieldValue::set_by(p), expected) << p.type_name();

  FieldValue desc;
  desc.field = Field::Description;
  desc.text = "d";
  EXPECT_EQ(FieldValue::set_by(payload::DescriptionChanged{"d"}), desc);
}

// Undo and redo events carry the value to write, so set_by hands it back as it is; the first
// argument, an id, has no influence on it.
TEST(FieldValueOps, SetByUndoAndRedoGiveTheCarriedValue) {
  const FieldValue carried = opt_value(Field::Assignee, "ana");
  EXPECT_EQ(FieldValue::set_by(payload::EditRedone{"u-1", carried}), carried);
  EXPECT_EQ(FieldValue::set_by(payload::EditUndone{"e-1", carried}), carried);
}

// An empty result means there is no single field value to read back or restore. TaskCreated
// belongs here too, although it carries a title.
TEST(FieldValueOps, SetByGivesNoneForKindsWithoutFieldValue) {
  const std::vector<EventPayload> kinds = {
      payload::LabelAdded{"bug"},
      payload::LabelRemoved{"bug"},
      payload::ModelChanged{"m", std::nullopt, std::nullopt},
      payload::HarnessChanged{"pi"},
      payload::AgentConfigChanged{"c"},
      payload::TaskCreated{1, "t", std::nullopt, std::nullopt},
      payload::BranchChanged{"b"},
      payload::ParentChanged{"p"},
  };
  for (const EventPayload& p : kinds) EXPECT_EQ(FieldValue::set_by(p), std::nullopt) << p.type_name();
}

// The value it is called on serves as a selector: its kind picks the task field, and its own
// contents are ignored. `ignored` as a due date therefore reads as `2025-05-05`, and `x` as a
// start date reads as none.
TEST(FieldValueOps, ReadFromUsesOnlyTheKind) {
  Task t;
  t.title = "T";
  t.description = "D";
  t.state = TaskState::NeedsAttention;
  t.attention_reason = "stuck";
  t.priority = Priority::Low;
  t.due_date = "2025-05-05";
  t.remind_days_before = 1;
  t.assignee = "ana";
  t.base_branch = "dev";

  FieldValue selector = opt_value(Field::DueDate, "ignored");
  EXPECT_EQ(selector.read_from(t), opt_value(Field::DueDate, "2025-05-05"));
  EXPECT_EQ(opt_value(Field::StartDate, "x").read_from(t), opt_value(Field::StartDate, std::nullopt));
  EXPECT_EQ(opt_value(Field::Assignee, std::nullopt).read_from(t), opt_value(Field::Assignee, "ana"));
  EXPECT_EQ(opt_value(Field::Initiative, "x").read_from(t), opt_value(Field::Initiative, std::nullopt));
  EXPECT_EQ(opt_value(Field::BaseBranch, std::nullopt).read_from(t), opt_value(Field::BaseBranch, "dev"));

  EXPECT_EQ(state_value(TaskState::Todo, std::nullopt).read_from(t), state_value(TaskState::NeedsAttention, "stuck"));
  t.state = TaskState::Done;
  // Reading does not filter the reason by state: a Done task that still holds `stuck` gives both.
  EXPECT_EQ(state_value(TaskState::Todo, std::nullopt).read_from(t), state_value(TaskState::Done, "stuck"));
  t.attention_reason.reset();
  // With the task's reason gone the result has none, and the selector's `x` must not leak into it.
  EXPECT_EQ(state_value(TaskState::Todo, "x").read_from(t), state_value(TaskState::Done, std::nullopt));

  FieldValue title;
  title.text = "old";
  FieldValue expected_title;
  expected_title.text = "T";
  EXPECT_EQ(title.read_from(t), expected_title);
  FieldValue reminder;
  reminder.field = Field::Reminder;
  FieldValue expected_reminder = reminder;
  expected_reminder.reminder = 1;
  EXPECT_EQ(reminder.read_from(t), expected_reminder);
}

// The reason is replaced on every state write and never merged with the old one.
TEST(FieldValueOps, SetFieldStateKeepsReasonOnlyForNeedsAttention) {
  Task t;
  t.attention_reason = "old";
  const Event e = applied_event(std::nullopt);
  // Neither the old reason nor the `x` passed in may survive a state other than NeedsAttention.
  t.set_field(state_value(TaskState::InProgress, "x"), e);
  EXPECT_EQ(t.state, TaskState::InProgress);
  EXPECT_EQ(t.attention_reason, std::nullopt);

  t.set_field(state_value(TaskState::NeedsAttention, "why"), e);
  EXPECT_EQ(t.attention_reason, "why");
  // The state stays the same, but the missing reason still clears `why`.
  t.set_field(state_value(TaskState::NeedsAttention, std::nullopt), e);
  EXPECT_EQ(t.state, TaskState::NeedsAttention);
  EXPECT_EQ(t.attention_reason, std::nullopt);
}

// Title and description remember their last edit; the other kinds are written without a stamp.
TEST(FieldValueOps, SetFieldStampsOnlyTitleAndDescription) {
  Task t;
  const Event e = applied_event(std::nullopt);
  FieldValue title;
  title.text = "New";
  t.set_field(title, e);
  EXPECT_EQ(t.title, "New");
  ASSERT_TRUE(t.title_edit);
  // The clock and replica come from the event as they are, `at` is its timestamp 5001, and an
  // event without an author leaves the author empty.
  EXPECT_EQ(*t.title_edit, (FieldEdit{Hlc{5000, 3}, "mac-9", std::nullopt, 5001}));
  EXPECT_EQ(t.description_edit, std::nullopt);

  FieldValue desc;
  desc.field = Field::Description;
  desc.text = "body";
  t.set_field(desc, applied_event("u-7"));
  EXPECT_EQ(t.description, "body");
  ASSERT_TRUE(t.description_edit);
  EXPECT_EQ(t.description_edit->author_user_id, "u-7");

  // Kept to show that a priority write by another author changes neither stamp nor `updated_at`.
  const Task before = t;
  FieldValue priority;
  priority.field = Field::Priority;
  priority.priority = Priority::High;
  t.set_field(priority, applied_event("u-8"));
  EXPECT_EQ(t.priority, Priority::High);
  EXPECT_EQ(t.title_edit, before.title_edit);
  EXPECT_EQ(t.description_edit, before.description_edit);
  EXPECT_EQ(t.updated_at, before.updated_at);
}

TEST(FieldValueOps, SetFieldNoneClearsOptionalFields) {
  Task t;
  t.due_date = "2025-01-01";
  t.start_date = "2024-12-01";
  t.remind_days_before = 3;
  t.assignee = "ana";
  t.initiative = "Auth";
  t.base_branch = "dev";
  const Event e = applied_event(std::nullopt);
  for (Field f : {Field::DueDate, Field::StartDate, Field::Assignee, Field::Initiative, Field::BaseBranch}) {
    t.set_field(opt_value(f, std::nullopt), e);
  }
  // Cleared apart from the loop because a reminder lives in its own member and not in `opt`.
  FieldValue reminder;
  reminder.field = Field::Reminder;
  t.set_field(reminder, e);
  // Comparing with a fresh task shows both that the six fields are empty and that clearing them
  // left no other trace.
  Task cleared;
  EXPECT_EQ(t, cleared);

  t.set_field(opt_value(Field::Initiative, "Billing"), e);
  EXPECT_EQ(t.initiative, "Billing");
}

TEST(FieldValueOps, UndoValueRestoresTheEarlierTask) {
  // The value an edit set, read back from the task before it and written again, undoes it.
  Task before;
  before.assignee = "ana";
  // The dereference relies on AssigneeChanged being a kind that has a field value.
  const FieldValue set = *FieldValue::set_by(payload::AssigneeChanged{"bo"});
  Task after = before;
  after.set_field(set, applied_event(std::nullopt));
  EXPECT_EQ(after.assignee, "bo");
  // `set` holds `bo` but acts only as the selector, so reading it from `before` gives `ana`. The
  // tasks end up fully equal because an assignee write leaves no stamp; a title write would leave
  // one.
  after.set_field(set.read_from(before), applied_event(std::nullopt));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace calvorine_core::domain
