#include "domain/task_refs.h"

#include "domain/event_payload.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::ProjectRef> =
    record_def("ProjectRef", field("project", &domain::ProjectRef::project),
               field("projectKey", &domain::ProjectRef::project_key),
               field("projectName", &domain::ProjectRef::project_name));

template <>
constexpr auto record<domain::ProjectTaskRef> =
    record_def("ProjectTaskRef", field("project", &domain::ProjectTaskRef::project),
               field("projectKey", &domain::ProjectTaskRef::project_key),
               field("projectName", &domain::ProjectTaskRef::project_name),
               field("taskId", &domain::ProjectTaskRef::task_id), field("number", &domain::ProjectTaskRef::number),
               field("title", &domain::ProjectTaskRef::title));

template <>
constexpr auto record<domain::ModelChoice> =
    record_def("ModelChoice", field("model", &domain::ModelChoice::model).omit_none().or_default(),
               field("effort", &domain::ModelChoice::effort).omit_none().or_default(),
               field("reason", &domain::ModelChoice::reason).omit_none().or_default(),
               field("harness", &domain::ModelChoice::harness).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(ProjectRef)
CALVORINE_JSON_RECORD_IMPL(ProjectTaskRef)
CALVORINE_JSON_RECORD_IMPL(ModelChoice)

payload::ModelChanged ModelChoice::event() const { return payload::ModelChanged{model, effort, reason}; }

std::vector<EventPayload> ModelChoice::events_for(const Task& task) const {
  std::vector<EventPayload> out;
  if (harness && task.harness != harness) {
    out.emplace_back(payload::HarnessChanged{harness});
    // A configuration belongs to its harness: a new harness starts without one.
    if (task.agent_config) out.emplace_back(payload::AgentConfigChanged{std::nullopt});
  }
  out.emplace_back(event());
  return out;
}

}  // namespace calvorine_core::domain
