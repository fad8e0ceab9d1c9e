/*
 * Defines the JSON form of a trigger's summary and of its last firing, tying each member name to a
 * struct field. The records come first and the macros that build the codecs come last, since a
 * template specialisation must be declared before its first use.
 */
#include "trigger_board/trigger_summary.h"

#include "json/record.h"

namespace calvorine_core::json {

// When, why and with what status it fired have no default; the reason and the task details do, so
// a firing without a task can be read.
template <>
constexpr auto record<trigger_board::LastFire> =
    record_def("LastFire", field("at", &trigger_board::LastFire::at), field("cause", &trigger_board::LastFire::cause),
               field("status", &trigger_board::LastFire::status),
               field("reason", &trigger_board::LastFire::reason).omit_none().or_default(),
               field("taskId", &trigger_board::LastFire::task_id).omit_none().or_default(),
               field("taskNumber", &trigger_board::LastFire::task_number).omit_none().or_default(),
               field("taskTitle", &trigger_board::LastFire::task_title).omit_none().or_default());

// The default for enabled is given outright because a plain bool default would be false: a summary
// without the member reads as enabled.
template <>
constexpr auto record<trigger_board::TriggerSummary> =
    record_def("TriggerSummary", field("id", &trigger_board::TriggerSummary::id),
               field("name", &trigger_board::TriggerSummary::name),
               field("source", &trigger_board::TriggerSummary::source),
               field("target", &trigger_board::TriggerSummary::target).or_default(),
               field("enabled", &trigger_board::TriggerSummary::enabled).or_default(+[] { return true; }),
               field("nextFireAt", &trigger_board::TriggerSummary::next_fire_at).omit_none().or_default(),
               field("lastFire", &trigger_board::TriggerSummary::last_fire).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::trigger_board {

CALVORINE_JSON_RECORD_IMPL(LastFire)
CALVORINE_JSON_RECORD_IMPL(TriggerSummary)

}  // namespace calvorine_core::trigger_board
