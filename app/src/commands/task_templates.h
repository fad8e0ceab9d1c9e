// The task template commands: read, list, save and delete stored templates, preview, validate and
// render them, make tasks from them and templates from tasks, and the built-in starters.
// Registry and ledger work under the state's lock, one pass at a time; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/common.h"
#include "json/codec.h"
#include "store/templates.h"

namespace calvorine_lib::commands {

using store::templates::TaskTemplate;

// A template with its placeholders filled: the task part and the sub-tasks.
struct Rendered {
  calvorine_core::json::Value task = calvorine_core::json::Value(calvorine_core::json::Object{});
  std::vector<calvorine_core::json::Value> subtasks;
  bool operator==(const Rendered&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Rendered)

// One finding of `validate`: blocking ones stop a task from being made from the template.
struct Issue {
  std::string message;
  bool blocking = false;
  std::optional<std::string> field;  // a path into the template's JSON form; none for the whole template
  bool operator==(const Issue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Issue)

// Every "{{ name }}" whose trimmed name is a key of `values` replaced by its value; an empty map
// copies the text unchanged.
std::string interpolate(std::string_view text, const calvorine_core::json::StringMap& values);
// Each parameter's trimmed default when not blank, else its label (or name) as "<label>".
calvorine_core::json::StringMap sample_arguments(const TaskTemplate& tmpl);
// The model, effort, circuit, state, priority and code references' repositories are copied as written.
Rendered render(const TaskTemplate& tmpl, const calvorine_core::json::StringMap& arguments);
// One entry per parameter: its trimmed argument when not blank, else its trimmed default.
calvorine_core::json::StringMap resolve(const TaskTemplate& tmpl, const calvorine_core::json::StringMap& arguments);

// The names of the required parameters that have no non-blank value in `values`, in the
// template's order.
std::vector<std::string> missing_required(const TaskTemplate& tmpl, const calvorine_core::json::StringMap& values);

// The distinct non-blank "{{ name }}" names of a text, in order of first appearance.
std::vector<std::string> placeholders(std::string_view text);
// An ASCII letter or "_", then ASCII letters, digits or "_".
bool is_identifier(std::string_view name);
// The names a Trigger fills in when it makes a task.
bool is_trigger_parameter(std::string_view name);
// Findings in check order; empty for a clean template. Never fails.
std::vector<Issue> validate(const TaskTemplate& tmpl);

// The built-in starters, made anew on each call: the weekly research template alone.
// A parameter of a built-in template: its label, description, default and whether it is required.
store::templates::Parameter template_parameter(std::string name, std::string label, std::string description,
                                               std::string default_value, bool required);
TaskTemplate weekly_research_starter();
std::vector<TaskTemplate> starters();

// Validates (the first blocking message refuses), checks the required parameters, renders, and
// creates the task with its fields and then its sub-tasks (timestamps now + 1 + position). Each
// append commits alone: events before a failure stay. `repos` limits the code references added
// to those naming one of the repositories; none adds them all. Returns the new task's id.
CmdResult<std::string> create_task_from(sqlite::Connection& conn, const TaskTemplate& tmpl,
                                        const calvorine_core::json::StringMap& arguments,
                                        const std::optional<std::string>& title_override,
                                        const std::optional<std::vector<std::string>>& repos, bool cloud,
                                        std::int64_t now);
// ---- trigger fires ----
// The same, with the fire's values (its clock, a finished action run) filling the placeholders that
// are not parameters; a parameter's value wins over a value of the same name. One pass: a value's
// own text is never scanned for placeholders.
CmdResult<std::string> create_task_from_with(sqlite::Connection& conn, const TaskTemplate& tmpl,
                                             const calvorine_core::json::StringMap& arguments,
                                             const calvorine_core::json::StringMap& values,
                                             const std::optional<std::string>& title_override,
                                             const std::optional<std::vector<std::string>>& repos, bool cloud,
                                             std::int64_t now);
// ---- end of trigger fires ----
// A new template (fresh id, no parameters) describing the task and its sub-tasks that are not canceled.
TaskTemplate template_from_task(const Task& task, const std::vector<Task>& subtasks,
                                std::optional<std::string> project_id);

CmdResult<std::optional<TaskTemplate>> get_task_template(AppState& state, std::string template_id);
CmdResult<std::vector<TaskTemplate>> list_task_templates(AppState& state, std::string project_id);
CmdResult<TaskTemplate> save_task_template(AppState& state, TaskTemplate tmpl);
CmdResult<void> delete_task_template(AppState& state, std::string template_id);
Rendered preview_task_template(TaskTemplate tmpl, std::optional<calvorine_core::json::StringMap> arguments);
CmdResult<TaskTemplate> create_template_from_task(AppState& state, std::string project_id, std::string task_id);
// The new top-level task, read back (without the live-session overlay).
CmdResult<Task> create_task_from_template(AppState& state, std::string project_id, std::string template_id,
                                          calvorine_core::json::StringMap arguments,
                                          std::optional<std::string> title_override);
std::vector<Issue> validate_task_template(TaskTemplate tmpl);
std::vector<TaskTemplate> task_template_starters();

}  // namespace calvorine_lib::commands
