#include "templates/task_template.h"

#include "json/record.h"
#include "json/write.h"

namespace calvorine_core::json {
using calvorine_core::templates::TaskTemplate;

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
  json::Value out = v.rest.is_object() ? v.rest : json::Value(json::Object{});
  out.set("name", json::Value(v.name));
  return out;
}

json::Result<void> read_json(json::Source& src, Parameter& v) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "struct Parameter"));
  json::Value held = CV_TRY(src.take_value());
  json::Object rest;
  bool named = false;
  for (auto& [key, value] : held.as_object()) {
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

}  // namespace calvorine_core::templates
