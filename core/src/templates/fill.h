// Using a task template: filling its placeholders, checking it, the built-in starters, and making a
// task with its sub-tasks from it on a ledger connection. Pure functions, except the two that make
// tasks, which write on the connection they are given (its caller holds the ledger); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "templates/task_template.h"

namespace calvorine_core::templates {

template <class T>
using Result = std::expected<T, store::StoreError>;

// A template with its placeholders filled: the task part and the sub-tasks.
struct Rendered {
  json::Value task = json::Value(json::Object{});
  std::vector<json::Value> subtasks;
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
std::string interpolate(std::string_view text, const json::StringMap& values);
// The same, with each value written as `write` renders it; `open` is the offset of its "{{" in
// `text`, and the calls come in increasing order of `open`.
using ValueWriter = std::function<std::string(const std::string& value, std::size_t open)>;
std::string interpolate(std::string_view text, const json::StringMap& values, const ValueWriter& write);
// Each parameter's trimmed default when not blank, else its label (or name) as "<label>".
json::StringMap sample_arguments(const TaskTemplate& tmpl);
// The model, effort, circuit, state, priority and code references' repositories are copied as written.
Rendered render(const TaskTemplate& tmpl, const json::StringMap& arguments);
// One entry per parameter: its trimmed argument when not blank, else its trimmed default.
json::StringMap resolve(const TaskTemplate& tmpl, const json::StringMap& arguments);

// The names of the required parameters that, resolved as `resolve` does, have no non-blank value:
// the argument is absent or blank and so is the default. In the template's order.
std::vector<std::string> missing_required(const TaskTemplate& tmpl, const json::StringMap& arguments);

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
Parameter template_parameter(std::string name, std::string label, std::string description, std::string default_value,
                             bool required);
TaskTemplate weekly_research_starter();
std::vector<TaskTemplate> starters();

// Validates (the first blocking message refuses), checks the required parameters, renders, and
// creates the task with its fields and then its sub-tasks (timestamps now + 1 + position). Each
// append commits alone: events before a failure stay. `repos` limits the code references added
// to those naming one of the repositories; none adds them all. Returns the new task's id.
Result<std::string> create_task_from(store::sqlite::Connection& conn, const TaskTemplate& tmpl,
                                     const json::StringMap& arguments, const std::optional<std::string>& title_override,
                                     const std::optional<std::vector<std::string>>& repos, bool cloud,
                                     std::int64_t now);
// The same, with the fire's values (its clock, a finished action run) filling the placeholders that
// are not parameters; a parameter's value wins over a value of the same name. One pass: a value's
// own text is never scanned for placeholders.
Result<std::string> create_task_from_with(store::sqlite::Connection& conn, const TaskTemplate& tmpl,
                                          const json::StringMap& arguments, const json::StringMap& values,
                                          const std::optional<std::string>& title_override,
                                          const std::optional<std::vector<std::string>>& repos, bool cloud,
                                          std::int64_t now);

}  // namespace calvorine_core::templates
