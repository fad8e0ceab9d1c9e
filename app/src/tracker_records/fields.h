// The issue-field mapping of a tracker connection (which remote fields carry priority and due date,
// which options stand for which priority) and the field values one remote issue carries. Pure values
// and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "task_values/workflow.h"

namespace calvorine_lib::tracker::fields {

namespace json = calvorine_core::json;
using calvorine_core::domain::Priority;

// "urgent" → "Urgent", "high" → "High", "medium" → "Medium", "low" → "Low".
json::StringMap priority_options_default();

struct FieldMapping {
  std::string priority_field = "Priority";
  json::StringMap priority_options = priority_options_default();  // local priority name → remote option
  std::string due_date_field = "Due date";

  static FieldMapping defaults() { return FieldMapping{}; }

  // Which of the tracker's options (spelled as the tracker spells them) stands for `p`; none for
  // the priority none and when nothing matches.
  std::optional<std::string> option_for_priority(Priority p, const std::vector<std::string>& options) const;
  // The local priority an option stands for; never Priority::None.
  std::optional<Priority> priority_from_option(std::string_view option) const;

  bool operator==(const FieldMapping&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FieldMapping)

// The field mapping held by a connection's state mapping (its "fields" member, or the second
// element of its array form); the default when it is missing or unreadable.
FieldMapping of_tracker_mapping(const json::Value& mapping);

// The comparison form of a field or option name: white space, "-" and "_" dropped, the rest in
// full Unicode lower case.
std::string normalize(std::string_view name);
// A configured name that normalizes to nothing names no field, not even an empty one.
bool same_field(std::string_view configured, std::string_view field);

// One issue field's value as the tracker carries it: nothing known, known to be empty, or a value.
template <class T>
struct Carried {
  struct Absent {
    bool operator==(const Absent&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  std::variant<Absent, Empty, T> v;

  static Carried of_absent() { return Carried{Absent{}}; }
  static Carried of_empty() { return Carried{Empty{}}; }
  static Carried of(T t) { return Carried{std::move(t)}; }
  bool is_absent() const { return v.index() == 0; }
  bool is_empty() const { return v.index() == 1; }
  const T* get() const { return std::get_if<T>(&v); }
  bool operator==(const Carried&) const = default;
};

// "absent", "empty" or {"value": …}; also {"absent": null} and {"empty": null} on reading.
CALVORINE_JSON_CODEC(Carried<Priority>)
CALVORINE_JSON_CODEC(Carried<std::string>)

// The field values of one remote issue; both absent when the fields were not read.
struct RemoteFields {
  Carried<Priority> priority;
  Carried<std::string> due_date;  // trimmed, as the tracker reports it
  bool operator==(const RemoteFields&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RemoteFields)

}  // namespace calvorine_lib::tracker::fields
