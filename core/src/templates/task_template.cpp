/*
 * Reads, writes and fills out task templates as JSON. A parameter is split on reading into its
 * name and a rest object with the other members, and both writers join the two again, so members
 * unknown here survive a round trip. Type checks on known parameter members happen in read_json
 * alone. in_full works on a template already in memory: it rebuilds parameters, task, code
 * references and sub-tasks from fixed member lists through member_or, which drops whatever those
 * lists do not name.
 */
#include "templates/task_template.h"

#include "json/record.h"
#include "json/write.h"

namespace calvorine_core::json {
using calvorine_core::templates::TaskTemplate;

// Members marked or_default may be absent; id, name and projectId carry no such mark. The default
// for task is spelled out because a plain Value() is null, while the struct's own default is an
// empty object.
template <>
constexpr auto record<TaskTemplate> = record_def(
    "TaskTemplate", field("id", &TaskTemplate::id), field("name", &TaskTemplate::name),
    field("description", &TaskTemplate::description).or_default(),
    field("projectId", &TaskTemplate::project_id), field("parameters", &TaskTemplate::parameters).or_default(),
    field("task", &TaskTemplate::task).or_default(+[] { return Value(Object{}); }),
    field("subtasks", &TaskTemplate::subtasks).or_default(), field("createdAt", &TaskTemplate::created_at).or_default(),
    field("updatedAt", &TaskTemplate::updated_at).or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::templates {

CALVORINE_JSON_RECORD_IMPL(TaskTemplate)

void write_json(std::string& out, const Parameter& v) {
  out += "{\"name\":";
  json::write_string(out, v.name);
  // A rest that is not an object adds nothing, leaving just the name. With name "env" and rest
  // {"label":"Env"} the text is {"name":"env","label":"Env"}. The name is not written twice as
  // long as rest holds no "name", which read_json ensures.
  if (v.rest.is_object()) {
    for (const auto& [key, value] : v.rest.as_object()) {
      out += ',';
      json::write_string(out, key);
      out += ':';
      json::write_value(out, value);
    }
  }
  out += '}';
}

json::Value to_value(const Parameter& v) {
  // Works on a copy of rest, so the parameter itself stays as it was.
  json::Value out = v.rest.is_object() ? v.rest : json::Value(json::Object{});
  out.set("name", json::Value(v.name));
  return out;
}

namespace {

// How a value of the wrong type is named in a refusal, as the readers of records name it.
std::string found_word(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::String: return json::word_string(v.as_string());
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
    // The kinds left over are numbers, shown by their JSON text: 3 becomes number `3`.
    default: return "number `" + json::to_text(v) + "`";
  }
}

// A member as stored, or `fallback` when it is absent.
json::Value member_or(const json::Value& object, std::string_view key, json::Value fallback) {
  // A member stored as null is found and comes back as null; the fallback stands in for absence
  // alone. Anything but an object counts as having no members.
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr ? *v : std::move(fallback);
}

json::Value code_ref_in_full(const json::Value& ref) {
  json::Object o;
  o.emplace_back("repo", member_or(ref, "repo", json::Value("")));
  o.emplace_back("path", member_or(ref, "path", json::Value("")));
  o.emplace_back("symbol", member_or(ref, "symbol", json::Value()));
  return json::Value(std::move(o));
}

json::Value task_fields_in_full(const json::Value& task) {
  json::Object o;
  for (const char* key : {"title", "description", "state", "priority"}) o.emplace_back(key, member_or(task, key, json::Value()));
  o.emplace_back("labels", member_or(task, "labels", json::Value(json::Array{})));
  for (const char* key : {"assignee", "initiative", "model", "effort", "modelReason", "circuitId", "baseBranch"}) {
    o.emplace_back(key, member_or(task, key, json::Value()));
  }
  json::Value refs = member_or(task, "codeRefs", json::Value(json::Array{}));
  // Stored values keep their type, so codeRefs may be something other than an array; it then
  // passes through untouched.
  if (refs.is_array()) {
    for (auto& ref : refs.as_array()) ref = code_ref_in_full(ref);
  }
  o.emplace_back("codeRefs", std::move(refs));
  return json::Value(std::move(o));
}

json::Value subtask_in_full(const json::Value& sub) {
  json::Object o;
  o.emplace_back("title", member_or(sub, "title", json::Value("")));
  o.emplace_back("description", member_or(sub, "description", json::Value("")));
  return json::Value(std::move(o));
}

}  // namespace

// Fills v.name during the loop but v.rest only at the end, so after an error v may hold a new name
// beside its old rest.
json::Result<void> read_json(json::Source& src, Parameter& v) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "struct Parameter"));
  json::Value held = CV_TRY(src.take_value());
  json::Object rest;
  bool named = false;
  for (auto& [key, value] : held.as_object()) {
    // The known members keep their types: null is no stand-in for a missing text or flag.
    const bool flag = key == "required";
    const bool text = key == "label" || key == "description" || key == "default";
    // Checked before the value is moved into rest. For example "required": null is refused as null
    // where a boolean was expected, whereas leaving the member out is accepted.
    if ((flag && value.kind() != json::Kind::Bool) || (text && !value.is_string())) {
      return std::unexpected(src.error("invalid type: " + found_word(value) + ", expected " +
                                       (flag ? "a boolean" : "a string") + " for the parameter's `" + key + "`"));
    }
    if (key != "name") {
      rest.emplace_back(key, std::move(value));
      continue;
    }
    if (!value.is_string()) return std::unexpected(src.error("invalid type: expected the parameter's name as a string"));
    v.name = value.as_string();
    named = true;
  }
  if (!named) return std::unexpected(json::missing_field(src, "name"));
  v.rest = json::Value(std::move(rest));
  return {};
}

// Takes the template by value and edits that copy, so the caller's stored form keeps its unknown
// members. Applying it twice gives the same result as once.
TaskTemplate in_full(TaskTemplate tmpl) {
  for (auto& p : tmpl.parameters) {
    json::Object rest;
    rest.emplace_back("label", member_or(p.rest, "label", json::Value("")));
    rest.emplace_back("description", member_or(p.rest, "description", json::Value("")));
    rest.emplace_back("default", member_or(p.rest, "default", json::Value("")));
    rest.emplace_back("required", member_or(p.rest, "required", json::Value(false)));
    p.rest = json::Value(std::move(rest));
  }
  tmpl.task = task_fields_in_full(tmpl.task);
  for (auto& sub : tmpl.subtasks) sub = subtask_in_full(sub);
  return tmpl;
}

}  // namespace calvorine_core::templates
