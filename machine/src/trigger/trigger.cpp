/*
 * Describes how triggers, their source and target variants, validation issues and fire records map
 * to JSON, and checks whether a trigger is filled in well enough to use. The record definitions
 * pair each JSON key with a member, and the macros further down build on them, so a key and its
 * member are changed together. `validate` works only on the trigger it is given: it parses a
 * schedule rule through `Schedule::parse` but looks no ids up, so an id that names nothing still
 * passes.
 */
#include "trigger/trigger.h"

#include <string_view>

#include "json/record.h"
#include "trigger/schedule.h"
#include "util/text.h"

namespace calvorine_core::json {

using calvorine_machine::trigger::Issue;
using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;
using calvorine_machine::trigger::TriggerSource;
using calvorine_machine::trigger::TriggerTarget;

template <>
constexpr auto record<TriggerSource::Manual> = record_def("variant TriggerSource::Manual");
// Both values are kept as the text the person typed; whether they form a usable schedule is
// decided in `validate`, not while reading JSON.
template <>
constexpr auto record<TriggerSource::Schedule> =
    record_def("variant TriggerSource::Schedule", field("rule", &TriggerSource::Schedule::rule),
               field("timeZone", &TriggerSource::Schedule::time_zone));
template <>
constexpr auto record<TriggerSource::Action> =
    record_def("variant TriggerSource::Action", field("actionId", &TriggerSource::Action::action_id),
               field("actionName", &TriggerSource::Action::action_name).or_default(),
               field("on", &TriggerSource::Action::on));

template <>
constexpr auto record<TriggerTarget::MakeTask> =
    record_def("variant TriggerTarget::MakeTask", field("templateId", &TriggerTarget::MakeTask::template_id));
template <>
constexpr auto record<TriggerTarget::StartTask> =
    record_def("variant TriggerTarget::StartTask", field("taskId", &TriggerTarget::StartTask::task_id));

// A trigger whose JSON has no `enabled` key reads as switched on, which is why this default is
// spelled out as a function. The unary plus turns the captureless lambda into a plain function
// pointer.
template <>
constexpr auto record<Trigger> = record_def(
    "Trigger", field("id", &Trigger::id), field("projectId", &Trigger::project_id), field("name", &Trigger::name),
    field("description", &Trigger::description).or_default(),
    field("enabled", &Trigger::enabled).or_default(+[] { return true; }), field("source", &Trigger::source),
    field("target", &Trigger::target), field("circuitId", &Trigger::circuit_id).or_default(),
    field("arguments", &Trigger::arguments).or_default(), field("allowOverlap", &Trigger::allow_overlap).or_default(),
    field("createdAt", &Trigger::created_at).or_default(), field("updatedAt", &Trigger::updated_at).or_default());

template <>
constexpr auto record<Issue> = record_def("Issue", field("message", &Issue::message), field("blocking", &Issue::blocking),
                                          field("field", &Issue::field).omit_none().or_default());

// `slot`, `slots` and `lateBy` carry the same three values as `schedule::Due`.
template <>
constexpr auto record<TriggerFire> = record_def(
    "TriggerFire", field("id", &TriggerFire::id), field("triggerId", &TriggerFire::trigger_id),
    field("projectId", &TriggerFire::project_id), field("triggerName", &TriggerFire::trigger_name),
    field("cause", &TriggerFire::cause), field("firedAt", &TriggerFire::fired_at),
    field("slot", &TriggerFire::slot).or_default(), field("slots", &TriggerFire::slots).or_default(),
    field("lateBy", &TriggerFire::late_by).or_default(), field("status", &TriggerFire::status),
    field("reason", &TriggerFire::reason).or_default(), field("taskId", &TriggerFire::task_id).or_default(),
    field("taskNumber", &TriggerFire::task_number).or_default(),
    field("taskTitle", &TriggerFire::task_title).or_default(), field("values", &TriggerFire::values).or_default());

}  // namespace calvorine_core::json

namespace calvorine_machine::trigger {

// These stay below the record specialisations: C++ requires an explicit specialisation to be
// declared before its first use.
CALVORINE_JSON_RECORD_IMPL(TriggerSource::Manual)
CALVORINE_JSON_RECORD_IMPL(TriggerSource::Schedule)
CALVORINE_JSON_RECORD_IMPL(TriggerSource::Action)
CALVORINE_JSON_RECORD_IMPL(TriggerTarget::MakeTask)
CALVORINE_JSON_RECORD_IMPL(TriggerTarget::StartTask)
CALVORINE_JSON_RECORD_IMPL(Trigger)
CALVORINE_JSON_RECORD_IMPL(Issue)
CALVORINE_JSON_RECORD_IMPL(TriggerFire)

namespace {
// Same order as the variant records above; these words are the `kind` values in JSON, so renaming
// one affects data already stored.
constexpr std::string_view kSourceTags[] = {"manual", "schedule", "action"};
constexpr json::TaggedDef kSourceDef{"kind", "TriggerSource", kSourceTags};
constexpr std::string_view kTargetTags[] = {"make_task", "start_task"};
constexpr json::TaggedDef kTargetDef{"kind", "TriggerTarget", kTargetTags};

// Whitespace alone counts as blank, so a name of three spaces is refused like an empty one.
bool blank(std::string_view text) { return calvorine_core::util::trim(text).empty(); }

// `field` is the dotted JSON path of the input at fault, such as "source.rule".
Issue blocking(std::string message, std::string field) {
  return Issue{.message = std::move(message), .blocking = true, .field = std::move(field)};
}
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(TriggerSource, kSourceDef)
CALVORINE_JSON_TAGGED_IMPL(TriggerTarget, kTargetDef)

std::vector<Issue> validate(const Trigger& trigger) {
  // Issues pile up instead of stopping at the first, so one call reports everything, ordered name,
  // source, target.
  std::vector<Issue> out;
  if (blank(trigger.name))
    out.push_back(
        blocking("Give the Trigger a name — it's how you'll fire it from the palette and the chat.", "name"));

  if (const auto* s = std::get_if<TriggerSource::Schedule>(&trigger.source.v)) {
    // Parsed only for its error, which is already a finished sentence; the schedule itself is
    // dropped. A refusal over the time zone is also filed under "source.rule".
    auto parsed = schedule::Schedule::parse(s->rule, s->time_zone);
    if (!parsed) out.push_back(blocking(std::move(parsed).error(), "source.rule"));
  } else if (const auto* a = std::get_if<TriggerSource::Action>(&trigger.source.v)) {
    if (blank(a->action_id)) out.push_back(blocking("Pick the Action whose runs fire this.", "source.actionId"));
  }

  if (const auto* make = std::get_if<TriggerTarget::MakeTask>(&trigger.target.v)) {
    if (blank(make->template_id))
      out.push_back(blocking("Pick the template it makes Tasks from.", "target.templateId"));
  } else if (const auto* start = std::get_if<TriggerTarget::StartTask>(&trigger.target.v)) {
    if (blank(start->task_id)) out.push_back(blocking("Pick the Task it starts.", "target.taskId"));
    // Leftover arguments are harmless here, so this issue alone does not block.
    if (!trigger.arguments.empty())
      out.push_back(Issue{.message = "A Trigger that starts a standing Task fills nothing in, so its arguments are unused.",
                          .blocking = false,
                          .field = "arguments"});
  }
  // Empty when nothing is wrong. A blank name, a blank action id, and a StartTask with a blank
  // task id plus one argument give four issues, three of them blocking.
  return out;
}

}  // namespace calvorine_machine::trigger
