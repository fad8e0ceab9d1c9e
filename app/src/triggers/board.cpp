/*
 * Builds the summaries in one pass, reading what each trigger needs as it goes: a template's name
 * from the registry, a task's label from the project's own ledger, and the newest fire from the
 * history. The first registry read that fails ends the whole board, while a failed ledger read
 * costs only that trigger its label.
 */
#include "triggers/board.h"

#include <optional>
#include <string>
#include <variant>

#include "store/events_tasks.h"
#include "registry/templates.h"
#include "trigger/companion.h"

namespace calvorine_lib::triggers {

namespace {

namespace stored_triggers = store::triggers;
using calvorine_machine::trigger::TriggerTarget;

// "VOQ-42"; none when the ledger or the task cannot be read. The ledger is opened for each trigger.
std::optional<std::string> task_label(const store::registry::Project& project, const std::string& task_id) {
  auto ledger = store::open_ledger(project.id);
  if (!ledger) return std::nullopt;
  auto task = calvorine_core::store::events::get_task(*ledger, task_id);
  if (!task) return std::nullopt;
  return project.key + "-" + std::to_string(task->number);
}

}  // namespace

store::Result<std::vector<TriggerSummary>> board(store::sqlite::Connection& db, const store::registry::Project& project,
                                                 const std::vector<stored_triggers::StoredTrigger>& triggers) {
  std::vector<TriggerSummary> out;
  out.reserve(triggers.size());
  for (const stored_triggers::StoredTrigger& stored : triggers) {
    const auto& trigger = stored.trigger;
    std::optional<std::string> template_name;
    std::optional<std::string> task_words;
    if (const auto* make = std::get_if<TriggerTarget::MakeTask>(&trigger.target.v)) {
      // A failed read is an error, but a template that is not found just leaves the name empty,
      // and the trigger still gets its summary.
      auto tmpl = CV_TRY(store::templates::get(db, make->template_id));
      if (tmpl) template_name = tmpl->name;
    } else if (const auto* start = std::get_if<TriggerTarget::StartTask>(&trigger.target.v)) {
      task_words = task_label(project, start->task_id);
    }
    std::string words = calvorine_machine::trigger::companion::target_words(trigger.target, template_name, task_words);

    // The limit of 1 fetches a single fire, taken as the newest; a trigger without any leaves
    // `newest` empty.
    auto fires = CV_TRY(stored_triggers::fires_where(db, stored_triggers::FireFilter::Trigger, trigger.id, 1));
    std::optional<stored_triggers::TriggerFire> newest;
    if (!fires.empty()) newest = std::move(fires.front());
    out.push_back(calvorine_machine::trigger::companion::summarize(trigger, stored.armed_at, newest, std::move(words)));
  }
  return out;
}

}  // namespace calvorine_lib::triggers
