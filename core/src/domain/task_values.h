// Task workflow values carried by task events: state, priority, park cause, and one undoable field.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class TaskState : std::uint8_t {
  Backlog,
  Todo,
  Planning,
  InProgress,
  InReview,
  ChangesRequested,
  NeedsAttention,
  OnHold,
  Done,
  Canceled,
};
CALVORINE_JSON_ENUM(TaskState, "backlog", "todo", "planning", "in_progress", "in_review", "changes_requested",
                    "needs_attention", "on_hold", "done", "canceled")

// The state as agents read it in prose: the member name, "NeedsAttention".
std::string_view display_name(TaskState s);

enum class Priority : std::uint8_t { None, Low, Medium, High, Urgent };
CALVORINE_JSON_ENUM(Priority, "none", "low", "medium", "high", "urgent")

enum class ParkCause : std::uint8_t { Budget, Member };
CALVORINE_JSON_ENUM(ParkCause, "budget", "member")

// The arguments a desktop command was called with: a JSON value (normally an object), or a raw
// byte payload, which carries no named arguments.
struct CommandArgs {
  json::Value value{};
  bool bytes_payload = false;
};

// "invalid args `{key}` for command `{command}`: {reason}": the one form of an argument refusal.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Arguments that name states and priorities, read as an in-memory document. Any refusal is the
// command's whole answer: "invalid args `{key}` for command `{command}`: {reason}", no position.
json::Result<TaskState> required_state_arg(const CommandArgs& args, std::string_view command, std::string_view key);
json::Result<Priority> required_priority_arg(const CommandArgs& args, std::string_view command, std::string_view key);
// Missing or null is no list; anything else must be an array of states, one bad element failing all.
json::Result<std::optional<std::vector<TaskState>>> optional_states_arg(const CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key);

// The value of the "state" field: the state and, optionally, why it was set.
struct StateValue {
  TaskState state = TaskState::Backlog;
  std::optional<std::string> reason{};
  bool operator==(const StateValue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StateValue)

class EventPayload;
struct Task;

// One task field with its value, as {"field": name, "value": content}. Only the member that
// belongs to `field` carries meaning; the others stay at their defaults so that == compares
// values alone:
//   Title, Description                                  -> text
//   State                                               -> state
//   Priority                                            -> priority
//   Reminder                                            -> reminder
//   DueDate, StartDate, Assignee, Initiative, BaseBranch -> opt
struct FieldValue {
  using State = StateValue;

  enum class Field : std::uint8_t {
    Title,
    Description,
    State,
    Priority,
    DueDate,
    StartDate,
    Reminder,
    Assignee,
    Initiative,
    BaseBranch,
  };

  Field field = Field::Title;
  std::string text{};
  StateValue state{};
  domain::Priority priority = domain::Priority::None;
  std::optional<std::int64_t> reminder{};
  std::optional<std::string> opt{};

  // The value an event of this kind sets, its members taken as they are (an undo or redo gives
  // the value it carries); none for every kind that sets no undoable field.
  static std::optional<FieldValue> set_by(const EventPayload& payload);
  // A value of this one's kind holding the task's current value; only `field` of *this is used.
  FieldValue read_from(const Task& task) const;

  bool operator==(const FieldValue&) const = default;
};
CALVORINE_JSON_CODEC(FieldValue)

// "title", "description", "state", ..., "base_branch".
std::string_view field_name(FieldValue::Field f);

}  // namespace calvorine_core::domain
