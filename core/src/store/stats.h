// A project's throughput and timing figures, folded from its ledger in one pass over the task rows
// and one over the events; writes nothing and keeps nothing. Any thread holding the connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/notes.h"
#include "domain/session_records.h"
#include "json/codec.h"
#include "store/error.h"
#include "store/inbox.h"
#include "store/sqlite.h"
#include "task_values/workflow.h"

namespace calvorine_core::store::stats {

struct StateCount {
  domain::TaskState state{};
  std::int64_t count = 0;
  bool operator==(const StateCount&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StateCount)

// Nearest-rank p50 and p90; both null without values.
struct Percentiles {
  std::int64_t count = 0;
  std::optional<std::int64_t> p50{};
  std::optional<std::int64_t> p90{};
  bool operator==(const Percentiles&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Percentiles)

struct Tally {
  std::string key{};
  std::int64_t count = 0;
  bool operator==(const Tally&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Tally)

// Every key always written. Durations and times in ms; `createdAt` and `doneAt` in task-row order.
struct ProjectStats {
  std::int64_t total_tasks = 0;
  std::int64_t open_tasks = 0;
  std::vector<StateCount> by_state{};  // all ten states, in declaration order
  std::vector<std::int64_t> created_at{};
  std::vector<std::int64_t> done_at{};
  Percentiles time_to_done{};
  Percentiles time_in_review{};
  Percentiles agent_time{};
  std::int64_t working_spans = 0;
  std::int64_t commits = 0;
  std::int64_t files_touched = 0;
  std::int64_t merges = 0;
  domain::ToolCallStats tool_calls{};
  std::vector<Tally> top_labels{};
  std::vector<Tally> top_code_areas{};
  std::vector<inbox::FollowUp> follow_ups{};
  std::optional<std::int64_t> since{};
  std::int64_t generated_at = 0;
  bool operator==(const ProjectStats&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectStats)

// With `since`, only what happened at or after it is counted (agent time of a finished task still
// adds whole). A task row or event payload that does not read is passed over with a line on the
// error output; a database failure ends the computation.
Result<ProjectStats> project_stats(sqlite::Connection& conn, std::optional<std::int64_t> since, std::int64_t now);

// Nearest rank over the values (sorted here).
Percentiles percentiles(std::vector<std::int64_t> values);
// Highest counts first, equal counts by key in byte order; at most six.
std::vector<Tally> top_n(const std::map<std::string, std::int64_t>& tally);
// The reference's repository and its path's folder ("app/src/ui"), or the repository alone for a
// path without a folder.
std::string code_area(const domain::CodeRef& ref);

}  // namespace calvorine_core::store::stats
