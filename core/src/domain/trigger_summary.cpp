/*
 * Ties the two trigger structs to JSON objects by tables of key and member, on which the macros at
 * the end build the codecs. The tables stand before the macros because a template has to be
 * specialized before its first use.
 */
#include "domain/trigger_summary.h"

#include "json/record.h"

namespace calvorine_core::json {

// An empty optional is left out of the written text, so a field with omit_none also needs a
// default for reading that text back.
template <>
constexpr auto record<domain::LastFire> =
    record_def("LastFire", field("at", &domain::LastFire::at), field("cause", &domain::LastFire::cause),
               field("status", &domain::LastFire::status),
               field("reason", &domain::LastFire::reason).omit_none().or_default(),
               field("taskId", &domain::LastFire::task_id).omit_none().or_default(),
               field("taskNumber", &domain::LastFire::task_number).omit_none().or_default(),
               field("taskTitle", &domain::LastFire::task_title).omit_none().or_default());

// `enabled` needs a default of its own here because the member's initializer is false.
template <>
constexpr auto record<domain::TriggerSummary> =
    record_def("TriggerSummary", field("id", &domain::TriggerSummary::id),
               field("name", &domain::TriggerSummary::name),
               field("source", &domain::TriggerSummary::source),
               field("target", &domain::TriggerSummary::target).or_default(),
               field("enabled", &domain::TriggerSummary::enabled).or_default(+[] { return true; }),
               field("nextFireAt", &domain::TriggerSummary::next_fire_at).omit_none().or_default(),
               field("lastFire", &domain::TriggerSummary::last_fire).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(LastFire)
CALVORINE_JSON_RECORD_IMPL(TriggerSummary)

}  // namespace calvorine_core::domain
