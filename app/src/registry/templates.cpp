/*
 * Keeps task templates as rows of `task_templates`, with parameters, task fields and sub-tasks
 * packed into one JSON text. save builds that text through definition_json, and get and list
 * unpack it through row_to_template and read_body. A template of one project is stored under the
 * project's shared scope key, so save, get_for_project and list turn the local project id into
 * that key first; a null project marks a template of every project. An unreadable body is an error
 * in get, but is logged and skipped in list.
 */
#include "registry/templates.h"

#include "json/record.h"
#include "json/write.h"
#include "registry/projects.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::store::templates {

namespace body {
// The template body kept in the `definition` column; keys in sorted order.
struct Definition {
  std::vector<Parameter> parameters;
  std::vector<json::Value> subtasks;
  json::Value task = json::Value(json::Object{});
};
CALVORINE_JSON_RECORD_CODEC(Definition)
}  // namespace body

}  // namespace calvorine_lib::store::templates

namespace calvorine_core::json {
using calvorine_lib::store::templates::body::Definition;

// A stored body may lack any of the keys: "{}" reads as no parameters, no sub-tasks and an empty
// task. The task default is spelled out as an empty object because read_body refuses a task that
// is not one.
template <>
constexpr auto record<Definition> =
    record_def("Definition", field("parameters", &Definition::parameters).or_default(),
               field("subtasks", &Definition::subtasks).or_default(),
               field("task", &Definition::task).or_default(+[] { return Value(Object{}); }));

}  // namespace calvorine_core::json

namespace calvorine_lib::store::templates {

namespace body {
CALVORINE_JSON_RECORD_IMPL(Definition)
}  // namespace body

namespace {

// row_to_template reads these by position, 0 to 6, so a change in the order here must be made
// there too.
constexpr const char* kColumns = "id, project_id, name, description, definition, created_at, updated_at";

// Task and sub-task fields are objects; anything else makes the body unreadable.
json::Result<body::Definition> read_body(const std::string& text) {
  body::Definition def = CV_TRY(json::from_text<body::Definition>(text));
  if (!def.task.is_object()) return std::unexpected(json::Error("invalid type: expected the task fields object"));
  for (const auto& sub : def.subtasks) {
    if (!sub.is_object()) return std::unexpected(json::Error("invalid type: expected a sub-task fields object"));
  }
  return def;
}

}  // namespace

// The values are given by position, so they must follow the member order of Definition:
// parameters, subtasks, task.
Result<std::string> definition_json(const TaskTemplate& tmpl) {
  return json::to_text(body::Definition{tmpl.parameters, tmpl.subtasks, tmpl.task});
}

// Two kinds of failure are kept apart. A column that cannot be read fails the outer Result, while
// a bad body comes back as the json::Error inside RowResult, which lets list pass over one bad
// template yet still stop on a database error.
Result<RowResult> row_to_template(const sqlite::Statement& row) {
  TaskTemplate tmpl;
  tmpl.id = CV_TRY(row.column_text(0));
  tmpl.project_id = CV_TRY(row.column_optional_text(1));
  tmpl.name = CV_TRY(row.column_text(2));
  tmpl.description = CV_TRY(row.column_text(3));
  const std::string definition = CV_TRY(row.column_text(4));
  tmpl.created_at = CV_TRY(row.column_i64(5));
  tmpl.updated_at = CV_TRY(row.column_i64(6));
  auto def = read_body(definition);
  if (!def) return RowResult(std::move(def).error());
  tmpl.parameters = std::move(def->parameters);
  tmpl.task = std::move(def->task);
  tmpl.subtasks = std::move(def->subtasks);
  return RowResult(std::move(tmpl));
}

// The project_id of the returned template is the stored scope key, not a local project id.
Result<std::optional<TaskTemplate>> get(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns + " FROM task_templates WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  if (!CV_TRY(stmt.step())) return std::optional<TaskTemplate>{};
  RowResult row = CV_TRY(row_to_template(stmt));
  if (auto* bad = std::get_if<json::Error>(&row)) return std::unexpected(StoreError(std::move(*bad)));
  return std::optional<TaskTemplate>(std::move(std::get<TaskTemplate>(row)));
}

Result<std::optional<TaskTemplate>> get_for_project(sqlite::Connection& db, const std::string& project_id,
                                                    const std::string& id) {
  auto found = CV_TRY(get(db, id));
  // No row, or a template of every project: both are answered without looking up the scope key.
  if (!found || !found->project_id) return found;
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  if (*found->project_id != key) return std::optional<TaskTemplate>{};
  return found;
}

Result<std::vector<TaskTemplate>> list(sqlite::Connection& db, const std::string& project_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  // In SQL, NULL equals nothing, so templates of every project need their own IS NULL test. In the
  // ordering that same test is 0 for the project's own rows and 1 for the others, which puts its
  // own first.
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns +
                                " FROM task_templates WHERE project_id IS NULL OR project_id = ?1 "
                                "ORDER BY (project_id IS NULL) ASC, name COLLATE NOCASE ASC"));
  CV_TRY_VOID(stmt.bind(1, key));
  std::vector<TaskTemplate> out;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_template(stmt));
    if (auto* bad = std::get_if<json::Error>(&row)) {
      calvorine_core::util::log_line("skipping unreadable task template: " + bad->display());
      continue;
    }
    out.push_back(std::move(std::get<TaskTemplate>(row)));
  }
  return out;
}

Result<void> save(sqlite::Connection& db, const TaskTemplate& tmpl, std::int64_t now) {
  // A blank id would make one row every caller that forgot an id writes over.
  if (calvorine_core::util::trim(tmpl.id).empty()) return std::unexpected(StoreError::other("every template needs an id"));
  std::optional<std::string> scope;
  // Without a project the scope stays empty and is stored as NULL, which makes the template one of
  // every project.
  if (tmpl.project_id) scope = CV_TRY(registry::shared_scope_key(db, *tmpl.project_id));
  const std::string definition = CV_TRY(definition_json(tmpl));
  // `now` fills both times on insert, and the update leaves created_at out: saved at 100 and again
  // at 250, a row has created_at 100 and updated_at 250. The times inside `tmpl` are not used.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO task_templates (id, project_id, name, description, definition, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
      "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, "
      "description = excluded.description, definition = excluded.definition, updated_at = excluded.updated_at"));
  CV_TRY_VOID(stmt.bind_all(tmpl.id, scope, tmpl.name, tmpl.description, definition, now));
  CV_TRY(stmt.step());
  return {};
}

}  // namespace calvorine_lib::store::templates
