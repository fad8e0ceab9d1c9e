#include "trigger/trigger.h"

#include <string_view>

#include "json/record.h"

namespace calvorine_core::json {

using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;
using calvorine_machine::trigger::TriggerSource;

template <>
constexpr auto record<TriggerSource::Manual> = record_def("variant TriggerSource::Manual");
template <>
constexpr auto record<TriggerSource::Schedule> =
    record_def("variant TriggerSource::Schedule", field("rule", &TriggerSource::Schedule::rule),
               field("timeZone", &TriggerSource::Schedule::time_zone));
template <>
constexpr auto record<TriggerSource::Action> =
    record_def("variant TriggerSource::Action", field("actionId", &TriggerSource::Action::action_id),
               field("actionName", &TriggerSource::Action::action_name), field("on", &TriggerSource::Action::on));

template <>
constexpr auto record<Trigger> =
    record_def("Trigger", field("id", &Trigger::id), field("projectId", &Trigger::project_id),
               field("name", &Trigger::name), field("enabled", &Trigger::enabled).or_default(+[] { return true; }),
               field("source", &Trigger::source), field("createdAt", &Trigger::created_at).or_default(),
               field("updatedAt", &Trigger::updated_at).or_default());

template <>
constexpr auto record<TriggerFire> =
    record_def("TriggerFire", field("id", &TriggerFire::id), field("triggerId", &TriggerFire::trigger_id),
               field("projectId", &TriggerFire::project_id), field("firedAt", &TriggerFire::fired_at),
               field("status", &TriggerFire::status), field("taskId", &TriggerFire::task_id).or_default());

}  // namespace calvorine_core::json

namespace calvorine_machine::trigger {

CALVORINE_JSON_RECORD_IMPL(TriggerSource::Manual)
CALVORINE_JSON_RECORD_IMPL(TriggerSource::Schedule)
CALVORINE_JSON_RECORD_IMPL(TriggerSource::Action)
CALVORINE_JSON_RECORD_IMPL(Trigger)
CALVORINE_JSON_RECORD_IMPL(TriggerFire)

namespace {
constexpr std::string_view kSourceTags[] = {"manual", "schedule", "action"};
constexpr json::TaggedDef kSourceDef{"kind", "TriggerSource", kSourceTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(TriggerSource, kSourceDef)

}  // namespace calvorine_machine::trigger
