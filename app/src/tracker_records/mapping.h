// The state mapping of a tracker connection: how each local task state shows on an issue (open or
// closed, which labels), which labels it manages and which are never synced, with the field mapping
// carried along. Plain values and pure functions; any thread, several at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "task_values/workflow.h"
#include "tracker_records/fields.h"

namespace calvorine_lib::tracker::mapping {

namespace json = calvorine_core::json;
using calvorine_core::domain::TaskState;

// How labels are compared everywhere in the tracker service: Unicode white space trimmed, ASCII
// letters lowered, everything else kept.
std::string fold_label(std::string_view label);

// What an issue in one local state looks like.
struct StateTarget {
  bool open = true;
  std::vector<std::string> labels;  // as the person typed them
  bool operator==(const StateTarget&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StateTarget)

// Keyed by state name in byte order; a key naming no state is kept but never chosen or patched to.
using StateEntries = std::map<std::string, StateTarget>;
void write_json(std::string& out, const StateEntries& v);
json::Value to_value(const StateEntries& v);
json::Result<void> read_json(json::Source& src, StateEntries& out);

// The open flag and label changes that put an issue into a state.
struct StatePatch {
  bool open = true;
  std::vector<std::string> add;     // in the mapping's spelling
  std::vector<std::string> remove;  // in the issue's own spelling
  bool operator==(const StatePatch&) const = default;
};

struct TrackerMapping {
  StateEntries entries;
  fields::FieldMapping fields;
  std::vector<std::string> excluded_labels;  // as the person typed them

  // backlog, todo, in_progress, in_review, needs_attention, on_hold, done and canceled; planning
  // and changes_requested are left alone.
  static TrackerMapping defaults();
  static TrackerMapping from_pairs(const std::vector<std::pair<TaskState, StateTarget>>& pairs);
  // A connection's stored mapping; one that does not read is the default table.
  static TrackerMapping from_stored(const json::Value& stored);

  // Folded, sorted, each once; from every entry, whatever its key.
  std::vector<std::string> managed_labels() const;
  bool is_managed(std::string_view label) const;
  bool is_excluded(std::string_view label) const;
  // None when the state has no entry.
  std::optional<StatePatch> patch_for_state(TaskState state, const std::vector<std::string>& issue_labels) const;
  // The one state the issue stands for when exactly one entry matches best; none when that is the
  // task's present state, on a tie, or when nothing matches.
  std::optional<TaskState> state_from_issue(bool open, const std::vector<std::string>& issue_labels,
                                            TaskState present) const;

  bool operator==(const TrackerMapping&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrackerMapping)

}  // namespace calvorine_lib::tracker::mapping
