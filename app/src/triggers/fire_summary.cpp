/*
 * Works out in words what a fire would do at `now`, following the same inputs a real fire uses but
 * stopping at the sentence. The Circuit is looked up first, then the trigger's target decides the
 * path: a standing task needs no more than its label, while a template is loaded, given its values
 * and rendered to learn the title. Each thing that would stop the fire comes back as an error
 * whose text is meant to be read by a person.
 */
#include "triggers/fire_summary.h"

#include <variant>

#include "task_templates/task_templates.h"
#include "registry/circuits.h"
#include "registry/templates.h"
#include "trigger/fire_values.h"
#include "trigger/schedule.h"
#include "util/text.h"

namespace calvorine_lib::triggers {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;
namespace trig = calvorine_machine::trigger;

calvorine_core::store::Result<std::string> fire_summary(calvorine_core::store::sqlite::Connection& registry,
                                                        const trig::Trigger& trigger, const json::StringMap& arguments,
                                                        const std::optional<std::string>& task_label, std::int64_t now) {
  // The circuit comes first, so a missing one refuses either kind of trigger.
  std::string circuit_words = "its usual Circuit";
  // A trigger without a Circuit id skips the lookup, so it cannot be refused here and keeps the
  // general wording.
  if (trigger.circuit_id) {
    auto stored = CV_TRY(store::circuits::get(registry, *trigger.circuit_id));
    if (!stored) {
      return std::unexpected(StoreError::other("the Circuit the Trigger \"" + trigger.name +
                                               "\" starts on isn't on this machine any more, so it would make a Task "
                                               "it can't start"));
    }
    circuit_words = "the Circuit \u201c" + stored->circuit.name + "\u201d";
  }
  // A standing task ends here: `arguments`, the clock values and the templates play no part in its
  // sentence.
  if (std::holds_alternative<trig::TriggerTarget::StartTask>(trigger.target.v)) {
    return "Starts " + task_label.value_or("its standing Task") + " again on " + circuit_words + ".";
  }
  const auto& make = std::get<trig::TriggerTarget::MakeTask>(trigger.target.v);
  auto tmpl = CV_TRY(store::templates::get(registry, make.template_id));
  if (!tmpl) {
    return std::unexpected(
        StoreError::other("the template the Trigger \"" + trigger.name + "\" makes Tasks from has been deleted"));
  }
  const auto zone = trig::time_zone_of(trigger, trig::system_time_zone());
  const json::StringMap clock = trig::clock_values(trigger.name, now, zone);
  // A given argument replaces the trigger's own of the same name; each is filled from the clock once.
  json::StringMap values;
  for (const auto& [name, text] : trigger.arguments) values[name] = commands::interpolate(text, clock);
  for (const auto& [name, text] : arguments) values[name] = commands::interpolate(text, clock);
  // Blank values go before the required check, so they count as not given. If the trigger has
  // branch "main" and the caller passes branch " ", the blank has already replaced "main", and a
  // required branch is then reported as missing.
  std::erase_if(values, [](const auto& entry) { return calvorine_core::util::trim(entry.second).empty(); });
  const std::vector<std::string> missing = commands::missing_required(*tmpl, values);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    return std::unexpected(
        StoreError::other("the template \"" + tmpl->name + "\" needs " + names + " — pass it in `arguments`"));
  }
  json::StringMap all = clock;
  // Values are laid over the clock's, so an argument wins over a clock value of the same name.
  for (const auto& [name, text] : values) all[name] = text;
  const commands::Rendered rendered = commands::render(*tmpl, all);
  std::string title = tmpl->name;
  // The template's name stands in when the rendered task has no title, a title that is not text,
  // or a blank one.
  if (const json::Value* t = rendered.task.find("title"); t != nullptr && t->is_string() &&
                                                           !calvorine_core::util::trim(t->as_string()).empty()) {
    title = t->as_string();
  }
  return "Makes a Task from the template \u201c" + tmpl->name + "\u201d \u2014 \u201c" + title +
         "\u201d \u2014 and starts it on " + circuit_words + ".";
}

}  // namespace calvorine_lib::triggers
