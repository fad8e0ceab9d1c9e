/*
 * Records a task's agent settings as events on its ledger: a setter turns its arguments into a
 * payload and appends it as the user's edit, returning the task that results. Optional texts are
 * trimmed first, so a blank one is recorded as none. Changing the harness is the setter that reads
 * the task beforehand, and it can append up to three events, each in its own step.
 */
#include "tasks/agent_choice.h"

#include "state/common.h"
#include "project_commands/initiative_list.h"
#include "domain/payloads/task_fields.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "harness/model_name.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;

namespace {

// Trimmed; blank counts as none.
std::optional<std::string> clean(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto b = s->find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  // The second search cannot fail, since a non-blank character was found above. For " opus " the
  // first is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters are kept.
  return s->substr(b, s->find_last_not_of(" \t\r\n\f\v") - b + 1);
}

LinkResult<Task> read(AppState& state, const std::string& project_id, const std::string& task_id) {
  return with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
}

LinkResult<Task> append(AppState& state, const std::string& project_id, const std::string& task_id, EventPayload p) {
  // An id that is not in UUID form is reported as an unknown project before the append path is
  // reached.
  if (!calvorine_core::store::paths::is_uuid_text(project_id)) {
    return std::unexpected(StoreError::project_not_found(project_id));
  }
  return append_user(state, project_id, task_id, p);
}

}  // namespace

LinkResult<Task> set_task_fork_parent_session(AppState& state, const std::string& project_id,
                                              const std::string& task_id, bool fork) {
  payload::ForkParentSessionChanged p;
  p.fork_parent_session = fork;
  return append(state, project_id, task_id, EventPayload(std::move(p)));
}

LinkResult<Task> set_task_harness(AppState& state, const std::string& project_id, const std::string& task_id,
                                  const std::optional<std::string>& harness) {
  const auto name = clean(harness);
  const Task task = CV_TRY(read(state, project_id, task_id));
  // The clearing events go ahead of the harness event, so a failure part way cannot leave the new
  // harness with the old one's model or configuration.
  if (name != task.harness) {
    if (task.model || task.effort || task.model_reason) {
      // A payload with no fields set clears model, effort and reason together; the condition above
      // avoids the event when there is nothing to clear.
      CV_TRY(append(state, project_id, task_id, EventPayload(payload::ModelChanged{})));
    }
    if (task.agent_config) CV_TRY(append(state, project_id, task_id, EventPayload(payload::AgentConfigChanged{})));
  }
  // Appended even when the name is unchanged; in that case it is the only event.
  payload::HarnessChanged p;
  p.harness = name;
  return append(state, project_id, task_id, EventPayload(std::move(p)));
}

LinkResult<Task> set_task_model(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::optional<std::string>& model, const std::optional<std::string>& effort,
                                const std::optional<std::string>& reason) {
  payload::ModelChanged p;
  p.model = clean(model);
  // Asked about the trimmed name, with none passed as the empty text, and before anything is
  // appended.
  if (auto refusal = calvorine_machine::harness::model_refusal(p.model.value_or(""))) return std::unexpected(StoreError::other(*refusal));
  p.effort = clean(effort);
  p.reason = clean(reason);
  return append(state, project_id, task_id, EventPayload(std::move(p)));
}

LinkResult<Task> set_initiative(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::optional<std::string>& initiative) {
  std::optional<std::string> name = clean(initiative);
  if (name) {
    auto known = project_initiatives(state, project_id);
    if (!known) return std::unexpected(std::move(known).error());
    // The event holds the initiative's name, so an id is exchanged for it here; text that matches
    // no id is kept as the name itself. The loop must stop at the match, because it overwrites the
    // value it compares with.
    for (const auto& i : *known) {
      if (i.id == *name) {
        name = i.name;
        break;
      }
    }
  }
  payload::InitiativeChanged p;
  p.initiative = name;
  return append(state, project_id, task_id, EventPayload(std::move(p)));
}

}  // namespace calvorine_lib::commands
