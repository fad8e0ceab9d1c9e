// Issue-tracker connections of a project (`tracker_connections`), the last-seen issue snapshots of linked
// tasks and the dismissed import offers, plus the move of connections out of an older table.
// Free functions over the caller's registry connection; no state, any thread owning it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "registry/registry.h"

namespace calvorine_lib::store::tracker {

namespace json = calvorine_core::json;

// What a tracker's backend supports; computed from the reference, never stored.
struct Capabilities {
  std::vector<std::string> workflow_states;
  bool labels = false;
  bool assignees = false;
  bool bulk_changes_since = false;
  bool issue_fields = false;
  bool create = false;
  bool comments = false;
  bool push_fields = false;
  bool operator==(const Capabilities&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Capabilities)

enum class OfferFilter : std::uint8_t { All, Label, Assigned, None };
CALVORINE_JSON_ENUM(OfferFilter, "all", "label", "assigned", "none")
// Exactly "all", "label" or "none"; any other text is Assigned.
OfferFilter parse_offer_filter(std::string_view text);

enum class OfferReason : std::uint8_t { Assigned, Mentioned, Matched };

// One connection. The mapping, the people mapping and snapshots are the tracker service's records,
// kept here whole as their JSON objects.
struct TrackerSettings {
  std::string tracker_ref;
  Capabilities capabilities;
  json::Value mapping;
  json::Value people;  // {"entries":{…}}
  OfferFilter offer_filter = OfferFilter::Assigned;
  std::string offer_query;
  bool push_agent_comments = false;
  bool auto_sync = true;
  std::int64_t last_swept_at = 0;

  // A new connection: feedback trackers offer everything, the others what is assigned.
  static TrackerSettings new_for(std::string_view tracker_ref);
  // The searches the offers of this connection run, for the viewer's login.
  std::vector<std::pair<OfferReason, std::string>> offer_searches(std::string_view login) const;

  bool operator==(const TrackerSettings&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrackerSettings)

// The mapping a new connection starts with and an unreadable stored one reads as.
json::Value default_mapping();
json::Value empty_people();
Capabilities capabilities_of(std::string_view tracker_ref);

Result<std::optional<TrackerSettings>> get_settings(sqlite::Connection& db, const std::string& project_id,
                                                    const std::string& tracker_ref);
// In the order the connections were first stored.
Result<std::vector<TrackerSettings>> list_settings(sqlite::Connection& db, const std::string& project_id);
Result<void> set_settings(sqlite::Connection& db, const std::string& project_id, const TrackerSettings& settings);
// Removes the connection with its snapshots and dismissals; stops at the first failing delete.
Result<void> clear_settings(sqlite::Connection& db, const std::string& project_id, const std::string& tracker_ref);
Result<bool> connected_anywhere(sqlite::Connection& db, const std::string& tracker_ref);
// A snapshot that does not read as an object is absent.
Result<std::optional<json::Value>> get_snapshot(sqlite::Connection& db, const std::string& project_id,
                                                const std::string& task_id);
Result<void> set_snapshot(sqlite::Connection& db, const std::string& project_id, const std::string& task_id,
                          const std::string& tracker_ref, const std::string& issue_key, const json::Value& snapshot,
                          std::int64_t synced_at);
Result<std::vector<std::string>> dismissed(sqlite::Connection& db, const std::string& project_id,
                                           const std::string& tracker_ref);
Result<void> undismiss_all(sqlite::Connection& db, const std::string& project_id, const std::string& tracker_ref);
// A row of tracker_ref, mapping_json, offer_filter, offer_query, push_agent_comments, auto_sync,
// last_swept_at, people_json; unreadable JSON never fails it.
Result<TrackerSettings> settings_from_row(const sqlite::Statement& row);
// Moves the connections of the older `project_trackers` table over; reports trouble on standard error.
void migrate(sqlite::Connection& db);

}  // namespace calvorine_lib::store::tracker
