// The registry's triggers (table `triggers`, with the arming time their schedules count from) and their
// fire history (`trigger_fires`). Free functions over the caller's registry connection; callers hold the registry lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "registry/registry.h"
#include "trigger/trigger.h"

namespace calvorine_lib::store::triggers {

namespace json = calvorine_core::json;
using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;

// A trigger as read back: its times are the row's, and `armed_at` is when its schedule starts counting.
struct StoredTrigger {
  Trigger trigger{};
  std::optional<std::int64_t> armed_at{};
  bool operator==(const StoredTrigger&) const = default;
};
// The trigger's own keys at the top level, then "armedAt" (a number or null). Written only.
void write_json(std::string& out, const StoredTrigger& v);
json::Value to_value(const StoredTrigger& v);

// The listings that `query` runs; each selects definition, armed_at, created_at, updated_at.
enum class Listing : std::uint8_t {
  OfProject,  // ?1 = project id; by name, case-insensitively
  All,        // no parameter; oldest first
  One,        // ?1 = trigger id
};

// Which column `fires_where` filters on.
enum class FireFilter : std::uint8_t { Project, Trigger };

// Each trigger keeps this many of its newest fires.
inline constexpr std::int64_t kFiresKept = 200;

// Rows whose definition does not read are left out with one line on standard error.
Result<std::vector<StoredTrigger>> query(sqlite::Connection& db, Listing listing, const std::vector<std::string>& params);
Result<std::vector<StoredTrigger>> list_all(sqlite::Connection& db);
// A row whose definition does not read is a serialization error here.
Result<std::optional<StoredTrigger>> get(sqlite::Connection& db, const std::string& trigger_id);
// Upserts, arming the trigger at `now` when it is new, its source changed or it was switched back on.
Result<void> save(sqlite::Connection& db, const Trigger& trigger, std::int64_t now);
// Arms every trigger at `now`, except one already armed later (a skipped fire stays skipped).
Result<void> rearm_all(sqlite::Connection& db, std::int64_t now);
// Stores the fire (replacing one with the same id), then prunes its trigger's history to kFiresKept.
Result<void> record_fire(sqlite::Connection& db, const TriggerFire& fire);
// Newest first, at most `limit`; unreadable records are left out with one line on standard error.
Result<std::vector<TriggerFire>> fires_where(sqlite::Connection& db, FireFilter filter, const std::string& id,
                                             std::int64_t limit);
// The task of the trigger's newest started fire that has one.
Result<std::optional<std::string>> last_started_task(sqlite::Connection& db, const std::string& trigger_id);

// A row of definition, armed_at, created_at, updated_at: the database error when a column does not
// read; otherwise the trigger or the reason its definition does not read.
using RowResult = std::variant<StoredTrigger, json::Error>;
Result<RowResult> row_to_trigger(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::triggers
