// The create_task step: the task the circuit decided on (its spec), what a filling agent adds,
// and making the task in the running task's project. Background step threads and the tool
// server's threads; nothing here holds a lane lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "circuit/step.h"
#include "json/value.h"
#include "runner/common.h"
#include "runner/steps.h"
#include "templates/task_template.h"

namespace calvorine_machine::circuit::create_task {

using calvorine_core::templates::TaskTemplate;

// What the circuit decided: kept exactly as written, whatever an agent submits.
struct Spec {
  std::string title;
  std::string description;
  std::optional<std::string> template_id;  // trimmed; none when blank
  calvorine_core::json::StringMap arguments;
  bool subtask = false;
  static std::optional<Spec> of(const calvorine_core::circuit::Step& step);
};

struct SubTask {
  std::string title;
  std::string description;
  bool operator==(const SubTask&) const = default;
};

// What a filling agent submitted through `submit_task`.
struct Filled {
  std::string title;
  std::string description;
  calvorine_core::json::StringMap arguments;
  std::vector<SubTask> subtasks;
  // The agent's arguments read, or the refusal text it is told.
  static std::expected<Filled, std::string> from_args(const calvorine_core::json::Value& args);
};

// The task to make: the circuit's fixed parts win over the agent's.
struct NewTask {
  std::optional<TaskTemplate> tmpl;
  std::string title;
  std::string description;
  calvorine_core::json::StringMap arguments;
  std::vector<SubTask> subtasks;
  std::optional<std::string> parent;
  // The first reason the task cannot be made, or none.
  std::optional<std::string> problem() const;
};

NewTask new_task(const Spec& spec, const std::optional<TaskTemplate>& tmpl, const std::optional<Filled>& filled,
                 const std::optional<std::string>& parent);

// A template parameter's text member `key` ("label", "description", "default"); empty when it is
// missing or not a string. Shared by the fill prompt and the task's making.
inline std::string param_text(const calvorine_core::templates::Parameter& p, const char* key) {
  const auto* v = p.rest.is_object() ? p.rest.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The step's template: none when the step names none; the refusal when it is gone.
Result<std::optional<TaskTemplate>> template_of(Replica& replica, const std::string& project_id, const Spec& spec);

// Makes the task; "created" with {taskId, task, title, subtasks, fill}.
Result<steps::Finish> create(Replica& replica, const std::string& project_id, const std::string& task_id,
                             const std::string& step_name, const Spec& spec, const std::optional<TaskTemplate>& tmpl,
                             const std::optional<Filled>& filled);

}  // namespace calvorine_machine::circuit::create_task
