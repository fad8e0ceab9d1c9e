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
#include "templates/task_template.h"
#include "registry/registry.h"

namespace calvorine_lib::store::templates {

namespace json = calvorine_core::json;

// The template records shared with agent work.
using calvorine_core::templates::Parameter;
using calvorine_core::templates::TaskTemplate;

// Absent when no row has the id; an unreadable body is the serialization error.
Result<std::optional<TaskTemplate>> get(sqlite::Connection& db, const std::string& id);
// The same, only for a template the project may use: its own or one of every project's; another
// project's template reads as none.
Result<std::optional<TaskTemplate>> get_for_project(sqlite::Connection& db, const std::string& project_id,
                                                    const std::string& id);
// The project's own templates first, then those of every project, each group by name ignoring ASCII case.
Result<std::vector<TaskTemplate>> list(sqlite::Connection& db, const std::string& project_id);
// Refuses an id that is blank after trimming: "every template needs an id".
Result<void> save(sqlite::Connection& db, const TaskTemplate& tmpl, std::int64_t now);

// The `definition` text: {"parameters","subtasks","task"}, compact, keys sorted.
Result<std::string> definition_json(const TaskTemplate& tmpl);

// A row of the seven columns (id, project_id, name, description, definition, created_at, updated_at).
using RowResult = std::variant<TaskTemplate, json::Error>;
Result<RowResult> row_to_template(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::templates
