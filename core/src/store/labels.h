// Project labels as events on the ledger's project stream, and the scans of which tasks carry them.
// Free functions over a ledger connection the caller lends; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/project_config.h"
#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

// The live labels of the folded project stream, sorted by label key.
Result<std::vector<domain::Label>> list_labels(sqlite::Connection& conn);
// The first label whose key equals the key of `name`.
Result<std::optional<domain::Label>> get_label_by_name(sqlite::Connection& conn, std::string_view name);
// The stored spelling of the matching label; else `name` trimmed, its case kept.
Result<std::string> canonical_label_name(sqlite::Connection& conn, std::string_view name);

// The label with this name: the existing one unchanged (colour not applied), else a new one with
// the trimmed name and the given colour.
Result<domain::Label> create_label(sqlite::Connection& conn, std::string_view name, std::string_view color,
                                   std::int64_t time);
// Renames the label. When the key changes, every task carrying the old name gets label_removed
// (old name) and label_added (new name) by the system actor; returns those tasks' ids.
Result<std::vector<std::string>> rename_label(sqlite::Connection& conn, std::string_view label_id,
                                              std::string_view new_name, std::int64_t time);
Result<void> recolor_label(sqlite::Connection& conn, std::string_view label_id, std::string_view color,
                           std::int64_t time);
// Trimmed; none or blank clears the description.
Result<void> describe_label(sqlite::Connection& conn, std::string_view label_id,
                            const std::optional<std::string>& description, std::int64_t time);
// Trimmed; none or blank clears the briefing.
Result<void> set_label_agent_briefing(sqlite::Connection& conn, std::string_view label_id,
                                      const std::optional<std::string>& briefing, std::int64_t time);
// Tasks keep the name in their label lists.
Result<void> delete_label(sqlite::Connection& conn, std::string_view label_id, std::int64_t time);

// Ids of the tasks with a label of the same key as `name`, in task_state's order.
Result<std::vector<std::string>> tasks_carrying_label(sqlite::Connection& conn, std::string_view name);
// Label key → how many tasks carry it (once per task, whatever the spelling); blank keys left out.
Result<std::map<std::string, std::int64_t>> label_use_counts(sqlite::Connection& conn);

// The labels of a task's stored JSON, every other key passed over unread.
struct LabelsOnly {
  std::vector<std::string> labels;
  bool operator==(const LabelsOnly&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LabelsOnly)

}  // namespace calvorine_core::store::events
