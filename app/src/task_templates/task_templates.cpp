/*
 * Carries task templates between the registry, where they are stored, and the project ledgers,
 * where tasks live. Templates read from the registry for a caller pass through in_full before they
 * leave, while filling, checking and task creation are left to the template library. Registry and
 * ledger are entered in separate passes, so stored data can change between two of them; a failed
 * pass ends the command before the next one starts. Saving goes through one helper, whether the
 * template came from the caller or was built out of a task.
 */
#include "task_templates/task_templates.h"

#include "tasks/branches.h"
#include "refusal_texts/texts.h"
#include "domain/event.h"
#include "domain/payloads/task_fields.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
using calvorine_core::util::trim;

namespace {

// Leaves the key out when the text is absent or blank, so the template says nothing about that
// field instead of holding an empty string. "  Fix login " goes in as "Fix login".
void set_trimmed(json::Object& o, std::string key, const std::optional<std::string>& value) {
  if (!value) return;
  std::string t = trim(*value);
  if (!t.empty()) o.emplace_back(std::move(key), json::Value(std::move(t)));
}

// Returns the template as the registry holds it, not the argument, by reading the same id again in
// a second pass.
CmdResult<TaskTemplate> save_and_read_back(AppState& state, const TaskTemplate& tmpl) {
  const std::int64_t now = now_millis();
  auto saved = state.with_registry([&](store::Registry& reg) { return store::templates::save(reg, tmpl, now); });
  if (!saved) return std::unexpected(std::move(saved).error());
  auto back = state.with_registry([&](store::Registry& reg) { return store::templates::get(reg, tmpl.id); });
  if (!back) return std::unexpected(std::move(back).error());
  // The lock is not held between saving and reading, so the row can be gone by now; that becomes
  // an error here, because the line below dereferences the inner optional.
  if (!*back) return std::unexpected(StoreError::other(std::string(texts::kTemplateNotReadBack)));
  return in_full(std::move(**back));
}

}  // namespace

// Touches no store: the caller reads the task and sub-tasks first and saves the result afterwards.
// Fields that hold nothing get no key, so a sparse task gives a sparse template.
TaskTemplate template_from_task(const Task& task, const std::vector<Task>& subtasks,
                                std::optional<std::string> project_id) {
  TaskTemplate t;
  t.id = calvorine_core::domain::Event::new_id();
  const std::string title = trim(task.title);
  // A blank title still needs a name to list the template under, so a stock one is used; the
  // "title" field itself is then left out by set_trimmed.
  t.name = title.empty() ? std::string(texts::kNewTemplateName) : title;
  t.project_id = std::move(project_id);
  json::Object fields;
  set_trimmed(fields, "title", task.title);
  set_trimmed(fields, "description", task.description);
  if (task.state == calvorine_core::domain::TaskState::Todo) fields.emplace_back("state", json::Value("todo"));
  if (task.priority != calvorine_core::domain::Priority::None) {
    fields.emplace_back("priority", json::Value(std::string(to_string(task.priority))));
  }
  if (!task.labels.empty()) {
    json::Array labels;
    for (const std::string& l : task.labels) labels.emplace_back(l);
    fields.emplace_back("labels", json::Value(std::move(labels)));
  }
  set_trimmed(fields, "assignee", task.assignee);
  set_trimmed(fields, "initiative", task.initiative);
  set_trimmed(fields, "model", task.model);
  set_trimmed(fields, "effort", task.effort);
  set_trimmed(fields, "modelReason", task.model_reason);
  set_trimmed(fields, "circuitId", task.circuit_id);
  set_trimmed(fields, "baseBranch", task.base_branch);
  // Repository and path are written as they are, even when empty; the symbol goes in only when it
  // has text.
  if (!task.code_refs.empty()) {
    json::Array refs;
    for (const auto& ref : task.code_refs) {
      json::Object o;
      o.emplace_back("repo", json::Value(ref.repo));
      o.emplace_back("path", json::Value(ref.path));
      set_trimmed(o, "symbol", ref.symbol);
      refs.emplace_back(json::Value::object(std::move(o)));
    }
    fields.emplace_back("codeRefs", json::Value(std::move(refs)));
  }
  t.task = json::Value::object(std::move(fields));
  // Sub-tasks keep their order but only their title and description, both untrimmed and with the
  // keys present even when empty; labels, priority and the rest stay behind.
  for (const Task& s : subtasks) {
    if (s.state == calvorine_core::domain::TaskState::Canceled) continue;
    json::Object o;
    o.emplace_back("title", json::Value(s.title));
    o.emplace_back("description", json::Value(s.description));
    t.subtasks.emplace_back(json::Value::object(std::move(o)));
  }
  return t;
}

CmdResult<std::optional<TaskTemplate>> get_task_template(AppState& state, std::string template_id) {
  auto got = state.with_registry([&](store::Registry& reg) { return store::templates::get(reg, template_id); });
  // The outer result tells of a failed read, the inner optional of an id with no template; both
  // must hold before the value is touched. Not found is returned as a success without a value.
  if (got && *got) **got = in_full(std::move(**got));
  return got;
}

CmdResult<std::vector<TaskTemplate>> list_task_templates(AppState& state, std::string project_id) {
  auto listed = state.with_registry([&](store::Registry& reg) { return store::templates::list(reg, project_id); });
  if (listed) {
    for (auto& t : *listed) t = in_full(std::move(t));
  }
  return listed;
}

CmdResult<TaskTemplate> save_task_template(AppState& state, TaskTemplate tmpl) {
  return save_and_read_back(state, tmpl);
}

// An id with no row matches nothing in the DELETE and still counts as success, so deleting twice
// does no harm.
CmdResult<void> delete_task_template(AppState& state, std::string template_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    auto stmt = CV_TRY(reg.connection().prepare("DELETE FROM task_templates WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, std::string_view(template_id)));
    CV_TRY_VOID(stmt.step());
    return {};
  });
}

Rendered preview_task_template(TaskTemplate tmpl, std::optional<json::StringMap> arguments) {
  // Only absent arguments are replaced by the samples; an empty map is rendered as given.
  const json::StringMap args = arguments ? std::move(*arguments) : sample_arguments(tmpl);
  return render(tmpl, args);
}

CmdResult<TaskTemplate> create_template_from_task(AppState& state, std::string project_id, std::string task_id) {
  struct Read {
    Task task;
    std::vector<Task> subtasks;
  };
  // Task and sub-tasks are read in one ledger pass, so they belong to the same moment. The
  // registry is written only after that pass has ended.
  auto read = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Read> {
    Read r{CV_TRY(events::get_task(conn, task_id)), {}};
    r.subtasks = CV_TRY(events::list_subtasks(conn, task_id));
    return r;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return save_and_read_back(state, template_from_task(read->task, read->subtasks, project_id));
}


// Collects the template, the cloud link and the repository paths from the registry first, then
// creates the task in a single ledger pass, so neither store is entered from inside the other.
CmdResult<Task> create_task_from_template(AppState& state, std::string project_id, std::string template_id,
                                          json::StringMap arguments, std::optional<std::string> title_override) {
  // Only a template this project may use: another project's reads as gone.
  auto tmpl = state.with_registry(
      [&](store::Registry& reg) { return store::templates::get_for_project(reg, project_id, template_id); });
  if (!tmpl) return std::unexpected(std::move(tmpl).error());
  if (!*tmpl) return std::unexpected(StoreError::other(std::string(texts::kTemplateGone)));
  const std::int64_t now = now_millis();
  auto link = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, project_id); });
  if (!link) return std::unexpected(std::move(link).error());
  const bool cloud = link->has_value();
  auto project = state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  const std::optional<std::vector<std::string>> repos = project->repo_paths;
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    // Creating and reading back share one pass, so another ledger pass cannot change the task
    // between the two.
    const std::string id = CV_TRY(create_task_from(conn, **tmpl, arguments, title_override, repos, cloud, now));
    return events::get_task(conn, id);
  });
  // Announced once the ledger pass is over, and only when the task exists; a failure is returned
  // without a notice.
  if (task) notify_local_change(project_id);
  return task;
}

std::vector<Issue> validate_task_template(TaskTemplate tmpl) { return validate(tmpl); }

std::vector<TaskTemplate> task_template_starters() { return starters(); }

}  // namespace calvorine_lib::commands
