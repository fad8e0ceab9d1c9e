/*
 * Checks how the task state, priority and park cause enums are written as JSON names and read
 * back, and how command arguments are turned into them. The same input goes through up to three
 * routes: straight from text, from a parsed in-memory value, and from held event content. They
 * differ in small ways, such as whether an error carries a position and whether an empty object
 * may stand for a variant's missing content. The argument tests then wrap these reads in messages
 * that name the command and key.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "task_values/workflow.h"

namespace calvorine_core::domain {
namespace {

// Gives the wire name on success and the error otherwise, so one expected string covers both
// outcomes. Errors on this route end with line and column.
template <class E>
std::string from_text_result(std::string_view text) {
  auto r = json::from_text<E>(text);
  return r ? std::string(to_string(*r)) : r.error().display();
}
template <class E>
std::string from_value_result(std::string_view text) {
  auto v = json::parse(text);
  // The prefix keeps a mistake in the test's own JSON from passing for the refusal a row expects.
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<E>(*v);
  return r ? std::string(to_string(*r)) : r.error().display();
}
template <class E>
std::string from_held_result(std::string_view text) {
  auto v = json::parse_held(text);
  if (!v) return "parse: " + v.error().display();
  // The document is moved into the read, so `v` must not be used afterwards.
  auto r = json::from_held<E>(std::move(*v));
  return r ? std::string(to_string(*r)) : r.error().display();
}

// The error lists the names in declaration order, so adding, renaming or moving a state means
// changing this text as well as the table of wire names.
constexpr std::string_view kStates =
    "one of `backlog`, `todo`, `planning`, `in_progress`, `in_review`, `changes_requested`, `needs_attention`, "
    "`on_hold`, `done`, `canceled`";
constexpr std::string_view kPriorities = "one of `none`, `low`, `medium`, `high`, `urgent`";

// Builds the message without a position, as the value and held routes report it; the text route
// adds its position at the end.
std::string unknown(std::string_view found, std::string_view expected) {
  return "unknown variant `" + std::string(found) + "`, expected " + std::string(expected);
}

TEST(TaskValues, WireNamesAndDisplayFormsInDeclarationOrder) {
  struct Row {
    TaskState state;
    std::string_view wire;
    std::string_view display;
  };
  const Row rows[] = {
      {TaskState::Backlog, "backlog", "Backlog"},
      {TaskState::Todo, "todo", "Todo"},
      {TaskState::Planning, "planning", "Planning"},
      {TaskState::InProgress, "in_progress", "InProgress"},
      {TaskState::InReview, "in_review", "InReview"},
      {TaskState::ChangesRequested, "changes_requested", "ChangesRequested"},
      {TaskState::NeedsAttention, "needs_attention", "NeedsAttention"},
      {TaskState::OnHold, "on_hold", "OnHold"},
      {TaskState::Done, "done", "Done"},
      {TaskState::Canceled, "canceled", "Canceled"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.wire);
    // Fixes the numeric values too: they count up from 0 in the order of the table, so inserting a
    // state in the middle breaks this check.
    EXPECT_EQ(static_cast<std::size_t>(row.state), i);
    EXPECT_EQ(json::to_text(row.state), "\"" + std::string(row.wire) + "\"");
    EXPECT_EQ(to_value(row.state), json::Value(row.wire));
    // The display form is spelled like the enumerator, "InProgress", and not like the wire name
    // "in_progress".
    EXPECT_EQ(display_name(row.state), row.display);
    EXPECT_EQ(*json::from_text<TaskState>(json::to_text(row.state)), row.state);
  }

  const Priority priorities[] = {Priority::None, Priority::Low, Priority::Medium, Priority::High, Priority::Urgent};
  const std::string_view priority_names[] = {"none", "low", "medium", "high", "urgent"};
  for (std::size_t i = 0; i < std::size(priorities); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(priorities[i]), i);
    EXPECT_EQ(json::to_text(priorities[i]), "\"" + std::string(priority_names[i]) + "\"");
  }
  EXPECT_EQ(json::to_text(ParkCause::Budget), "\"budget\"");
  EXPECT_EQ(json::to_text(ParkCause::Member), "\"member\"");
}

TEST(TaskValues, StateNamesMatchExactly) {
  struct Row {
    std::string_view text;
    std::string expected;
  };
  // Nothing is normalised: a capital, a hyphen, a dropped underscore, a leading space or a doubled
  // letter each makes the name unknown.
  const Row rows[] = {
      {R"("in_progress")", "in_progress"},
      {R"("In_progress")", unknown("In_progress", kStates)},
      {R"("in-progress")", unknown("in-progress", kStates)},
      {R"("inprogress")", unknown("inprogress", kStates)},
      {R"(" in_progress")", unknown(" in_progress", kStates)},
      {R"("cancelled")", unknown("cancelled", kStates)},
      {R"("canceled")", "canceled"},
      {R"("\u0064one")", "done"},  // compared after unescaping
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(from_value_result<TaskState>(row.text), row.expected);
    EXPECT_EQ(from_held_result<TaskState>(row.text), row.expected);
  }
  // Column 13 is the closing quote: eleven letters and underscores plus two quotes.
  EXPECT_EQ(from_text_result<TaskState>(R"("In_progress")"), unknown("In_progress", kStates) + " at line 1 column 13");
}

// The same JSON read as an in-memory document and as held event content.
TEST(TaskValues, ObjectFormsPerSetting) {
  struct Row {
    std::string_view text;
    std::string value;
    std::string held;
  };
  const std::string single = "invalid value: map, expected map with a single key";
  // The two routes part on one row only: `{"done":{}}` is refused in memory but accepted as held
  // content. An object that is not empty is refused by both, and so is an object with no key or
  // two keys, before any name is looked at.
  const Row rows[] = {
      {R"({"done":null})", "done", "done"},
      {R"({"done":null,"todo":null})", single, single},
      {R"({})", single, single},
      {R"({"done":1})", "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"done":{}})", "invalid type: map, expected unit", "done"},
      {R"({"done":{"a":null}})", "invalid type: map, expected unit", "invalid type: map, expected unit"},
      {R"({"finished":null})", unknown("finished", kStates), unknown("finished", kStates)},
      {R"(3)", "invalid type: integer `3`, expected string or map", "invalid type: integer `3`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map", "invalid type: null, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map",
       "invalid type: boolean `true`, expected string or map"},
      {R"(["done"])", "invalid type: sequence, expected string or map", "invalid type: sequence, expected string or map"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(from_value_result<TaskState>(row.text), row.value);
    EXPECT_EQ(from_held_result<TaskState>(row.text), row.held);
  }
}

TEST(TaskValues, TextSettingRefusals) {
  EXPECT_EQ(from_text_result<TaskState>(R"({"done":null})"), "done");
  // The column points at the offending digit, the ninth character of `{"done":1}`.
  EXPECT_EQ(from_text_result<TaskState>(R"({"done":1})"), "invalid type: integer `1`, expected unit at line 1 column 9");
  // From text, a bare number fails as "expected value", where the parsed routes say "invalid type:
  // integer `3`, expected string or map".
  EXPECT_EQ(from_text_result<TaskState>("3"), "expected value at line 1 column 1");
  EXPECT_EQ(from_text_result<TaskState>(" null"), "expected value at line 1 column 2");
  // Only held event content takes an empty object as the unit.
  EXPECT_EQ(from_text_result<Priority>(R"({"high":{}})"), "invalid type: map, expected unit at line 1 column 8");
}

TEST(TaskValues, PriorityAndParkCause) {
  EXPECT_EQ(from_held_result<Priority>(R"({"high":{}})"), "high");
  EXPECT_EQ(from_value_result<Priority>(R"({"high":{}})"), "invalid type: map, expected unit");
  EXPECT_EQ(from_value_result<Priority>(R"("critical")"), unknown("critical", kPriorities));
  EXPECT_EQ(from_value_result<Priority>(R"("none")"), "none");
  // With two variants the message joins them with "or" and drops the "one of" used for longer
  // lists.
  EXPECT_EQ(from_value_result<ParkCause>(R"("quota")"), unknown("quota", "`budget` or `member`"));
  EXPECT_EQ(from_held_result<ParkCause>(R"({"member":null})"), "member");
}

// An absent priority is null and Priority::None is the string "none"; the two must stay apart in
// both directions.
TEST(TaskValues, AbsentPriorityIsNotNone) {
  EXPECT_EQ(json::to_text(std::optional<Priority>{}), "null");
  EXPECT_EQ(json::to_text(std::optional<Priority>{Priority::None}), "\"none\"");
  EXPECT_EQ(*json::from_text<std::optional<Priority>>("null"), std::nullopt);
  EXPECT_EQ(*json::from_text<std::optional<Priority>>("\"none\""), Priority::None);
}

// The parse result is dereferenced unchecked, so `text` has to be valid JSON. False marks the
// arguments as JSON and not a bytes payload.
CommandArgs args(std::string_view text) { return CommandArgs{*json::parse(text), false}; }

// An argument that is wrongly accepted yields "ok" and so shows up as a mismatch. Argument errors
// must also carry no position, as they are read from a value that is already parsed.
template <class T>
std::string arg_error(const json::Result<T>& r) {
  if (r) return "ok";
  EXPECT_FALSE(r.error().position().has_value());
  return r.error().display();
}

TEST(TaskValuesArgs, RequiredStateAndPriority) {
  EXPECT_EQ(*required_state_arg(args(R"({"newState":"on_hold","taskId":"t"})"), "change_state", "newState"),
            TaskState::OnHold);
  // Arguments accept the single-key object form as well as the plain string.
  EXPECT_EQ(*required_priority_arg(args(R"({"priority":{"urgent":null}})"), "set_priority", "priority"),
            Priority::Urgent);

  struct Row {
    CommandArgs in;
    std::string expected;
  };
  const std::string prefix = "invalid args `newState` for command `change_state`: ";
  const std::string missing = prefix + "command change_state missing required key newState";
  // Keys match by exact case, and an array of arguments has no keys, so both count as missing. A
  // null is present but of the wrong type. `{"done":{}}` is refused, which shows that arguments
  // follow the in-memory rules and not those for held content. A bytes payload gets its own
  // message, although its value is empty.
  const Row rows[] = {
      {args(R"({"taskId":"t"})"), missing},
      {args(R"(["in_progress"])"), missing},
      {args(R"({"newstate":"todo"})"), missing},
      {args(R"({"newState":null})"), prefix + "invalid type: null, expected string or map"},
      {args(R"({"newState":3})"), prefix + "invalid type: integer `3`, expected string or map"},
      {args(R"({"newState":{"done":{}}})"), prefix + "invalid type: map, expected unit"},
      {args(R"({"newState":"cancelled"})"), prefix + unknown("cancelled", kStates)},
      {CommandArgs{json::Value(), true},
       prefix + "command change_state expected a value for key newState but the IPC call used a bytes payload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(arg_error(required_state_arg(row.in, "change_state", "newState")), row.expected);
  }

  EXPECT_EQ(arg_error(required_priority_arg(args(R"({"priority":"critical"})"), "set_priority", "priority")),
            "invalid args `priority` for command `set_priority`: " + unknown("critical", kPriorities));
}

TEST(TaskValuesArgs, OptionalStatesList) {
  using States = std::optional<std::vector<TaskState>>;
  // A missing key and a null both give no list, while `[]` gives a list that is present but empty;
  // callers can tell the two apart.
  EXPECT_EQ(*optional_states_arg(args(R"({"query":"x"})"), "search_tasks", "states"), States{});
  EXPECT_EQ(*optional_states_arg(args(R"({"states":null})"), "search_tasks", "states"), States{});
  EXPECT_EQ(*optional_states_arg(args(R"({"states":[]})"), "search_tasks", "states"), States{std::vector<TaskState>{}});
  EXPECT_EQ(*optional_states_arg(args(R"({"states":["todo",{"done":null}]})"), "search_tasks", "states"),
            (States{{TaskState::Todo, TaskState::Done}}));

  const std::string prefix = "invalid args `states` for command `search_tasks`: ";
  // One unknown name fails the whole list, and the message does not say at which index it stood.
  EXPECT_EQ(arg_error(optional_states_arg(args(R"({"states":["todo","nope"]})"), "search_tasks", "states")),
            prefix + unknown("nope", kStates));
  EXPECT_EQ(arg_error(optional_states_arg(args(R"({"states":5})"), "search_tasks", "states")),
            prefix + "invalid type: integer `5`, expected a sequence");
  // A single name is not wrapped into a list of one.
  EXPECT_EQ(arg_error(optional_states_arg(args(R"({"states":"todo"})"), "search_tasks", "states")),
            prefix + "invalid type: string \"todo\", expected a sequence");
  // Being optional does not excuse a bytes payload: it is an error here, not an absent list.
  EXPECT_EQ(arg_error(optional_states_arg(CommandArgs{json::Value(), true}, "search_tasks", "states")),
            prefix + "command search_tasks expected a value for key states but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace calvorine_core::domain
