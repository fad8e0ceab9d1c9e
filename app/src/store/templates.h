// Stored task templates in the registry table `task_templates`, and the named parameter record that
// templates and actions share. Free functions over the caller's registry connection; no state, any thread owning it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "store/registry.h"

namespace calvorine_lib::store::templates {

namespace json = calvorine_core::json;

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

// Absent when no row has the id; an unreadable body is the serialization error.
Result<std::optional<TaskTemplate>> get(sqlite::Connection& db, const std::string& id);
// The project's own templates first, then those of every project, each group by name ignoring ASCII case.
Result<std::vector<TaskTemplate>> list(sqlite::Connection& db, const std::string& project_id);
Result<void> save(sqlite::Connection& db, const TaskTemplate& tmpl, std::int64_t now);

// The `definition` text: {"parameters","subtasks","task"}, compact, keys sorted.
Result<std::string> definition_json(const TaskTemplate& tmpl);

// A row of the seven columns (id, project_id, name, description, definition, created_at, updated_at).
using RowResult = std::variant<TaskTemplate, json::Error>;
Result<RowResult> row_to_template(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::templates
