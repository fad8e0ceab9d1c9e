/*
 * Carries out the trigger screens' commands on top of the registry operations, with the current
 * time passed in by the caller. A change is written first and announced to the windows after, so a
 * failed write emits nothing. One calculation of the next fire serves the project's list, the skip
 * and the skip's answer. It counts from the arming time, and moving that time forward is how a
 * fire is skipped.
 */
#include "triggers/commands.h"

#include <algorithm>
#include <variant>

#include "json/record.h"
#include "trigger/schedule.h"
#include "triggers/registry_ops.h"

namespace calvorine_core::json {
using calvorine_lib::triggers::NextFire;
using calvorine_lib::triggers::SchedulePreview;
using calvorine_lib::triggers::UpcomingFire;
template <>
constexpr auto record<NextFire> =
    record_def("NextFire", field("triggerId", &NextFire::trigger_id), field("at", &NextFire::at),
               field("skipped", &NextFire::skipped), field("description", &NextFire::description));
template <>
constexpr auto record<UpcomingFire> =
    record_def("UpcomingFire", field("at", &UpcomingFire::at), field("label", &UpcomingFire::label));
template <>
constexpr auto record<SchedulePreview> =
    record_def("SchedulePreview", field("description", &SchedulePreview::description),
               field("error", &SchedulePreview::error), field("next", &SchedulePreview::next));
}  // namespace calvorine_core::json

namespace calvorine_lib::triggers {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;
namespace trig = calvorine_machine::trigger;

CALVORINE_JSON_RECORD_IMPL(NextFire)
CALVORINE_JSON_RECORD_IMPL(UpcomingFire)
CALVORINE_JSON_RECORD_IMPL(SchedulePreview)

namespace {

constexpr const char* kGone = "that trigger no longer exists";

}  // namespace

void notify(const Emit& emit, const std::string& project_id) {
  if (emit) emit("triggers://updated", json::Value::object({{"projectId", project_id}}));
}

std::optional<NextFire> next_fire(const store::triggers::StoredTrigger& stored, std::int64_t now) {
  const trig::Trigger& t = stored.trigger;
  if (!t.enabled) return std::nullopt;
  const auto* source = std::get_if<trig::TriggerSource::Schedule>(&t.source.v);
  if (source == nullptr) return std::nullopt;
  auto schedule = trig::schedule::Schedule::parse(source->rule, source->time_zone);
  if (!schedule) return std::nullopt;
  // Counting starts at the arming time, not at `now`, so the fire found can lie at or before
  // `now`.
  const std::int64_t since = stored.armed_at.value_or(t.updated_at);
  const auto at = schedule->next_after(since);
  if (!at) return std::nullopt;
  // An arming time ahead of `now` is reported as a skip: armed at 09:00, `skipped` holds 09:00
  // while it is 08:30 and is empty from 09:00 on.
  return NextFire{t.id, *at, since > now ? std::optional<std::int64_t>(since) : std::nullopt, schedule->describe()};
}

SchedulePreview preview_trigger_schedule(const std::string& rule, const std::string& time_zone,
                                         std::optional<std::uint64_t> count, std::int64_t now) {
  // Three slots by default and ten at most, so 25 becomes 10. The minimum is taken in 64 bits,
  // before the cast could cut a huge count.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count.value_or(3), 10));
  auto schedule = trig::schedule::Schedule::parse(rule, time_zone);
  // A rule that does not parse is an ordinary answer here, with the parser's message in `error`
  // and no slots.
  if (!schedule) return SchedulePreview{std::nullopt, schedule.error(), {}};
  SchedulePreview out{schedule->describe(), std::nullopt, {}};
  for (std::int64_t at : schedule->upcoming(now, n)) out.next.push_back(UpcomingFire{at, schedule->local_label(at)});
  return out;
}

Result<store::triggers::StoredTrigger> save_trigger(AppState& state, const Emit& emit, const trig::Trigger& trigger,
                                                    std::int64_t now) {
  // The first blocking issue refuses the save with its message; issues that do not block are
  // passed over.
  for (const trig::Issue& issue : trig::validate(trigger)) {
    if (issue.blocking) return std::unexpected(StoreError::other(issue.message));
  }
  CV_TRY_VOID(triggers::save_trigger(state, trigger, now));
  notify(emit, trigger.project_id);
  // Read back so that the caller gets the stored form, arming time included. Another call may have
  // deleted the trigger since the write, hence the check below.
  auto stored = CV_TRY(triggers::trigger(state, trigger.id));
  if (!stored) return std::unexpected(StoreError::other("the trigger could not be read back"));
  return *stored;
}

Result<void> delete_trigger(AppState& state, const Emit& emit, const std::string& trigger_id) {
  // Read before the delete, because the event needs the project id. An unknown id still goes to
  // the delete but is not announced.
  auto stored = CV_TRY(triggers::trigger(state, trigger_id));
  CV_TRY_VOID(triggers::delete_trigger(state, trigger_id));
  if (stored) notify(emit, stored->trigger.project_id);
  return {};
}

Result<std::vector<trig::TriggerFire>> list_trigger_fires(AppState& state, const std::string& project_id,
                                                          const std::optional<std::string>& trigger_id,
                                                          std::optional<std::int64_t> limit) {
  // Fifty fires by default, held within 1 to 200: 0 becomes 1, and 1000 becomes 200.
  const std::int64_t n = std::clamp<std::int64_t>(limit.value_or(50), 1, 200);
  return fire_history(state, project_id, trigger_id, n);
}

Result<std::optional<NextFire>> skip_next_trigger_fire(AppState& state, const Emit& emit, const std::string& trigger_id,
                                                       bool skip, std::int64_t now) {
  auto stored = CV_TRY(triggers::trigger(state, trigger_id));
  if (!stored) return std::unexpected(StoreError::other(kGone));
  // Without `skip`, arming at `now` drops a skip that still holds.
  std::int64_t armed = now;
  if (skip) {
    const auto next = next_fire(*stored, now);
    if (!next) {
      return std::unexpected(StoreError::other("\u201c" + stored->trigger.name +
                                               "\u201d has no scheduled fire to skip: only a switched-on schedule has "
                                               "a next one."));
    }
    // The next fire is sought after the arming time, so arming at a slot passes over it. With
    // hourly slots and `now` at 08:30, arming at 09:00 makes 10:00 next, and skipping again makes
    // it 11:00. If the slot found is already past, `now` is used instead.
    armed = std::max(now, next->at);
  }
  CV_TRY_VOID(set_armed_at(state, trigger_id, armed));
  notify(emit, stored->trigger.project_id);
  // Brings the copy in hand in line with the write, so the answer needs no second read.
  stored->armed_at = armed;
  return next_fire(*stored, now);
}

Result<std::vector<NextFire>> upcoming_trigger_fires(AppState& state, const std::string& project_id, std::int64_t now) {
  auto stored = CV_TRY(known_project_triggers(state, project_id));
  std::vector<NextFire> out;
  // Triggers without a next fire are left out; the rest keep the registry's order and are not
  // sorted by time.
  for (const auto& s : stored) {
    if (auto next = next_fire(s, now)) out.push_back(std::move(*next));
  }
  return out;
}

Result<std::vector<store::triggers::StoredTrigger>> list_triggers(AppState& state, const std::string& project_id) {
  return known_project_triggers(state, project_id);
}

Result<void> set_paused(AppState& state, const Emit& emit, bool paused, std::int64_t now) {
  CV_TRY_VOID(set_triggers_paused(state, paused, now));
  if (emit) emit("triggers://paused", json::Value::object({{"paused", paused}}));
  return {};
}

Result<bool> get_paused(AppState& state) { return triggers_paused(state); }

}  // namespace calvorine_lib::triggers
