/*
 * Answers the agents' template tools from the registry: one function lists templates as JSON text,
 * one creates or edits a template, and a reader turns JSON elements into parameters. A template's
 * task and each parameter's extra fields are loose JSON, so the small helpers read them leniently
 * and turn a missing or wrongly typed field into empty text, null or false. An edit lays the given
 * arguments over the stored template and then checks the result as a whole. Nothing is stored
 * until that check passes, and the trigger service is notified only after the save.
 */
#include "tool_handlers/template_tools.h"

#include "domain/event.h"
#include "json/write.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/templates.h"
#include "task_tools/dispatch.h"
#include "task_tools/targets.h"
#include "templates/fill.h"
#include "tool_handlers/tool_refusal.h"
#include "triggers/service.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
namespace stored = calvorine_lib::store::templates;
using calvorine_core::templates::Parameter;
using calvorine_core::templates::TaskTemplate;
using calvorine_core::util::trim;

namespace {

// Gives null both for a missing key and for a value that is not an object, so callers need a
// single test before they look at the type.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Keeps the difference between "not set" and "set to empty": a missing or non-string field becomes
// JSON null, while text_of would give "".
json::Value text_or_null(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? *v : json::Value();
}

// The trimmed text only decides whether the label is blank; the label itself is returned with its
// spaces. With the name "branch", a label of "  " shows as "branch" and " Base " stays " Base ".
std::string display_label(const Parameter& p) {
  std::string label = text_of(p.rest, "label");
  return trim(label).empty() ? p.name : label;
}

// Counts only a JSON boolean true; the string "true" or the number 1 reads as not required.
bool required(const Parameter& p) {
  const json::Value* v = member(p.rest, "required");
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

// A task field of the template: set to the text when it is not blank, else taken out.
void set_task_text(json::Value& task, std::string_view key, const std::string& text) {
  // The object is rebuilt with its other fields in their order and the new text at the end.
  // Setting title to "B" on {title: "A", priority: "low"} gives {priority: "low", title: "B"}, and
  // a blank text gives {priority: "low"}. The task must already be an object.
  json::Object kept;
  for (auto& [k, v] : task.as_object()) {
    if (k != key) kept.emplace_back(k, std::move(v));
  }
  if (!trim(text).empty()) kept.emplace_back(std::string(key), json::Value(text));
  task = json::Value::object(std::move(kept));
}

}  // namespace

// Stops at the first element whose name cannot be read and returns that error. The other fields
// are lenient: a label or default that is not a string becomes "", and a non-boolean required
// becomes false. Repeated names are passed on as they come.
std::expected<std::vector<Parameter>, StoreError> read_parameters(const json::Array& elements) {
  std::vector<Parameter> out;
  for (const json::Value& e : elements) {
    const std::string name = CV_TRY(calvorine_machine::mcp::tools::arg_str(e, "name"));
    const json::Value* req = member(e, "required");
    out.push_back(calvorine_core::templates::template_parameter(
        name, text_of(e, "label"), "", text_of(e, "default"),
        req != nullptr && req->kind() == json::Kind::Bool && req->as_bool()));
  }
  return out;
}

// Has two reply shapes: a plain sentence when there are no templates, otherwise a pretty-printed
// JSON array with one object per template.
std::expected<std::string, StoreError> list_task_templates(const std::string& project_id) {
  auto reg = CV_TRY(registry::open());
  const auto templates = CV_TRY(stored::list(reg.connection(), project_id));
  if (templates.empty()) return std::string("This project has no Task Templates yet. Make one with `upsert_task_template`.");
  json::Array rows;
  for (const TaskTemplate& t : templates) {
    json::Array parameters;
    for (const Parameter& p : t.parameters) {
      json::Value row(json::Object{});
      row.set("default", json::Value(text_of(p.rest, "default")));
      row.set("label", json::Value(display_label(p)));
      row.set("name", json::Value(p.name));
      row.set("required", json::Value(required(p)));
      parameters.push_back(std::move(row));
    }
    json::Array labels;
    // A template whose labels are absent or not an array still gets a labels field, an empty list.
    if (const json::Value* l = member(t.task, "labels"); l != nullptr && l->is_array()) labels = l->as_array();
    json::Value row(json::Object{});
    row.set("description", json::Value(t.description));
    row.set("id", json::Value(t.id));
    row.set("labels", json::Value(std::move(labels)));
    row.set("name", json::Value(t.name));
    row.set("parameters", json::Value(std::move(parameters)));
    row.set("priority", text_or_null(t.task, "priority"));
    // A template without a project id is a global one; upsert_task_template refuses to edit those.
    row.set("scope", json::Value(t.project_id ? "this project" : "global (every project; read-only here)"));
    row.set("subtasks", json::Value(static_cast<std::uint64_t>(t.subtasks.size())));
    row.set("taskDescription", text_or_null(t.task, "description"));
    row.set("taskTitle", text_or_null(t.task, "title"));
    rows.push_back(std::move(row));
  }
  return json::to_string_pretty(json::Value(std::move(rows)));
}

// Each refusal comes before the save, so a failed call leaves the stored template as it was. Text
// arguments of the wrong type are ignored, while labels and parameters that are neither null nor
// an array are refused.
std::expected<std::string, StoreError> upsert_task_template(App& app, const TaskScope& scope,
                                                            const json::Value& arguments) {
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  TaskTemplate t;
  const json::Value* id = arguments.find("id");
  // An id of only spaces counts as omitted, so the call creates a template instead of failing to
  // find one.
  const std::string wanted = id != nullptr && id->is_string() ? std::string(trim(id->as_string())) : std::string();
  if (!wanted.empty()) {
    auto found = CV_TRY(stored::get(db, wanted));
    if (!found) {
      return std::unexpected(refuse("no Task Template with id " + wanted +
                                    " \u2014 call list_task_templates and pass an id from it, or omit id to create a new "
                                    "one"));
    }
    // Ownership is compared with the project's shared scope key, not with scope.project_id
    // directly. The global case is tested first because the comparison below dereferences the
    // template's project id.
    const std::string key = CV_TRY(registry::shared_scope_key(db, scope.project_id));
    if (!found->project_id) {
      return std::unexpected(refuse("\"" + found->name +
                                    "\" is not this project's template (it is global, shared by every project) \u2014 it "
                                    "can't be edited from here. Make a project template instead (omit id)."));
    }
    if (*found->project_id != key) {
      return std::unexpected(refuse("\"" + found->name +
                                    "\" is not this project's template \u2014 it can't be edited from here. Make a project "
                                    "template instead (omit id)."));
    }
    // Starting from the stored template is what lets omitted arguments keep their old values.
    t = std::move(*found);
  } else {
    t.id = calvorine_core::domain::Event::new_id();
  }
  t.project_id = scope.project_id;
  // set_task_text and the set calls below need an object to work on.
  if (!t.task.is_object()) t.task = json::Value(json::Object{});
  if (const json::Value* v = arguments.find("name"); v != nullptr && v->is_string()) t.name = v->as_string();
  if (const json::Value* v = arguments.find("description"); v != nullptr && v->is_string()) t.description = v->as_string();
  if (const json::Value* v = arguments.find("task_title"); v != nullptr && v->is_string()) {
    set_task_text(t.task, "title", v->as_string());
  }
  if (const json::Value* v = arguments.find("task_description"); v != nullptr && v->is_string()) {
    set_task_text(t.task, "description", v->as_string());
  }
  // Null leaves the labels alone and [] clears them. Entries are trimmed, and blank or non-string
  // ones are dropped: [" bug ", "", 3] is stored as ["bug"].
  if (const json::Value* v = arguments.find("labels"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return std::unexpected(refuse("labels must be an array of names"));
    json::Array labels;
    for (const json::Value& l : v->as_array()) {
      if (!l.is_string()) continue;
      std::string name(trim(l.as_string()));
      if (!name.empty()) labels.emplace_back(std::move(name));
    }
    t.task.set("labels", json::Value(std::move(labels)));
  }
  if (const json::Value* v = arguments.find("priority"); v != nullptr && v->is_string()) {
    const std::string& p = v->as_string();
    // The match is exact, so "High" or " high" is refused.
    if (p != "none" && p != "low" && p != "medium" && p != "high" && p != "urgent") {
      return std::unexpected(refuse("priority must be none, low, medium, high or urgent, not \"" + p + "\""));
    }
    t.task.set("priority", json::Value(p));
  }
  if (const json::Value* v = arguments.find("parameters"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return std::unexpected(refuse("parameters must be an array"));
    // The given list replaces the old one whole; parameters that are not repeated in it are gone.
    t.parameters = CV_TRY(read_parameters(v->as_array()));
  }
  // Checks the merged template, including the fields this call did not touch. Issues that do not
  // block are passed over without a word in the reply.
  for (const auto& issue : calvorine_core::templates::validate(t)) {
    if (issue.blocking) return std::unexpected(refuse(issue.message));
  }
  CV_TRY_VOID(stored::save(db, t, std::max<std::int64_t>(0, calvorine_machine::mcp::tools::now_millis())));
  calvorine_lib::triggers::notify(app, scope.project_id);

  std::string titled;
  if (const json::Value* title = member(t.task, "title"); title != nullptr && title->is_string()) {
    titled = ": each Task it makes is titled \u201c" + title->as_string() + "\u201d";
  }
  return "Saved the Task Template \"" + t.name + "\" (id " + t.id + ")" + titled +
         ". It is saved now \u2014 not staged on the card \u2014 and the user can open it in the template editor.";
}

}  // namespace calvorine_lib::mcp::tools
