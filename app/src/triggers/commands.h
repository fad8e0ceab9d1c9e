// The work of the trigger screens' commands: storing, deleting and validating triggers, their fire
// history, skipping or restoring the next scheduled fire, the next fires of a project, previewing a
// rule, and the pause switch. Registry work goes through the state's lock, one short call at a time
// (a scheduler pass may fall between two of them); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "json/codec.h"
#include "store/error.h"
#include "registry/triggers.h"
#include "trigger/trigger.h"

namespace calvorine_lib::triggers {

using calvorine_core::store::Result;
using commands::AppState;

// Tells every window that something changed: an event name and its payload. Never fails.
using Emit = std::function<void(const std::string& event, const calvorine_core::json::Value& payload)>;

// A trigger's next scheduled fire; `skipped` is the instant fires are skipped up to, when a skip holds.
struct NextFire {
  std::string trigger_id;
  std::int64_t at = 0;
  std::optional<std::int64_t> skipped;
  std::string description;
  bool operator==(const NextFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(NextFire)

// One slot of a preview, with its local label in the rule's zone.
struct UpcomingFire {
  std::int64_t at = 0;
  std::string label;
  bool operator==(const UpcomingFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UpcomingFire)

// What the rule editor shows while a rule is typed.
struct SchedulePreview {
  std::optional<std::string> description;
  std::optional<std::string> error;
  std::vector<UpcomingFire> next;
  bool operator==(const SchedulePreview&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SchedulePreview)

// "triggers://updated" {projectId}.
void notify(const Emit& emit, const std::string& project_id);

// None unless the trigger is switched on and its schedule reads; counts from armedAt, else updatedAt.
std::optional<NextFire> next_fire(const store::triggers::StoredTrigger& stored, std::int64_t now);
SchedulePreview preview_trigger_schedule(const std::string& rule, const std::string& time_zone,
                                         std::optional<std::uint64_t> count, std::int64_t now);

Result<store::triggers::StoredTrigger> save_trigger(AppState& state, const Emit& emit,
                                                    const calvorine_machine::trigger::Trigger& trigger, std::int64_t now);
Result<void> delete_trigger(AppState& state, const Emit& emit, const std::string& trigger_id);
Result<std::vector<calvorine_machine::trigger::TriggerFire>> list_trigger_fires(AppState& state,
                                                                              const std::string& project_id,
                                                                              const std::optional<std::string>& trigger_id,
                                                                              std::optional<std::int64_t> limit);
Result<std::optional<NextFire>> skip_next_trigger_fire(AppState& state, const Emit& emit, const std::string& trigger_id,
                                                       bool skip, std::int64_t now);
Result<std::vector<NextFire>> upcoming_trigger_fires(AppState& state, const std::string& project_id, std::int64_t now);
Result<std::vector<store::triggers::StoredTrigger>> list_triggers(AppState& state, const std::string& project_id);
// Resuming arms every trigger at now (a later arming time stays); then "triggers://paused" {paused}.
Result<void> set_paused(AppState& state, const Emit& emit, bool paused, std::int64_t now);
Result<bool> get_paused(AppState& state);

}  // namespace calvorine_lib::triggers
