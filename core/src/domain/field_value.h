// One undoable task field with its value, as task events carry it; which value an event sets and a
// task holds is in field_value_ops.cpp. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {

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
