// A task template as stored and used: its named parameters and the task and sub-task fields it
// fills in. Plain values with their JSON form; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_core::templates {

// A named parameter. Only `name` is read or rewritten here; the parameter's other members are kept
// as they came (`rest`, an object without "name") and written back after it.
struct Parameter {
  std::string name;
  json::Value rest = json::Value(json::Object{});
  bool operator==(const Parameter&) const = default;
};
CALVORINE_JSON_CODEC(Parameter)

// A stored task template. The task and sub-task fields are the template model's own JSON objects,
// passed through unchanged; the default task fields are the empty object (nothing set).
struct TaskTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::string> project_id;
  std::vector<Parameter> parameters;
  json::Value task = json::Value(json::Object{});
  std::vector<json::Value> subtasks;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const TaskTemplate&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskTemplate)

// The template as it is answered to the pages and agents: every member of each parameter, of the
// task fields (null for a field not set, empty lists), of each code reference and of each
// sub-task present, in their order, and no member the template model does not know. Values are
// kept as stored.
TaskTemplate in_full(TaskTemplate tmpl);

}  // namespace calvorine_core::templates
