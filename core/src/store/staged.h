// The project chat's staged change sets (events and trigger fires awaiting a person's approval) and
// the reads of tasks as a set would leave them. Free functions over a ledger connection the caller lends; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/event_payload.h"
#include "domain/task.h"
#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::staged {

using sqlite::Connection;

enum class ChangeSetStatus : std::uint8_t { Open, Committed, Discarded };
// "open", "committed", "discarded": the texts of the status column.
std::string_view status_text(ChangeSetStatus status);

// One row of change_sets. A session has at most one open set; the status leaves open once.
struct ChangeSet {
  std::string id;
  std::string session_id;
  ChangeSetStatus status = ChangeSetStatus::Open;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> decided_at;  // absent while open
  bool operator==(const ChangeSet&) const = default;
};

// An event that is not in the ledger yet; `id` becomes its event id on commit.
struct StagedEvent {
  std::string id;
  std::string set_id;
  std::int64_t idx = 0;  // 1, 2, 3, … within the set
  std::string task_id;
  domain::Actor actor;
  std::int64_t timestamp = 0;
  domain::EventPayload payload;

  // The event for overlays and the approval card (never stored): seq = idx, stamp (timestamp, idx),
  // no replica, no author.
  domain::Event as_event() const;

  bool operator==(const StagedEvent&) const = default;
};

// A trigger that approving the set will fire. JSON: {"id","setId","idx","triggerId","triggerName",
// "arguments","summary","createdAt"}.
struct StagedFire {
  std::string id;
  std::string set_id;
  std::int64_t idx = 0;  // counted apart from the staged events
  std::string trigger_id;
  std::string trigger_name;
  json::StringMap arguments;  // ascending byte order of the names
  std::string summary;
  std::int64_t created_at = 0;
  bool operator==(const StagedFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StagedFire)

// The task a set will create: its id and the number allocated for it at staging.
struct StagedTask {
  std::string task_id;
  std::int64_t number = 0;
  bool operator==(const StagedTask&) const = default;
};

Result<std::optional<ChangeSet>> open_set(Connection& conn, std::string_view session_id);
// The session's open set, made (created_at = now) when there is none.
Result<ChangeSet> ensure_open_set(Connection& conn, std::string_view session_id, std::int64_t now);

// Neither the set nor the payload's stream is checked here; the append at commit checks the stream.
Result<StagedEvent> stage(Connection& conn, std::string_view set_id, std::string_view task_id,
                          const domain::Actor& actor, const domain::EventPayload& payload, std::int64_t timestamp);
// Stages the task_created of a new task. Its number is allocated now (provisional when
// `provisional`) and stays spent if the set is discarded.
Result<StagedTask> stage_created_task(Connection& conn, std::string_view set_id, const domain::Actor& actor,
                                      std::string_view title, const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, bool provisional,
                                      std::int64_t timestamp);
Result<StagedFire> stage_fire(Connection& conn, std::string_view set_id, std::string_view trigger_id,
                              std::string_view trigger_name, const json::StringMap& arguments,
                              std::string_view summary, std::int64_t created_at);

// In idx order; the first unreadable row fails the call.
Result<std::vector<StagedEvent>> events_in(Connection& conn, std::string_view set_id);
Result<std::vector<StagedFire>> fires_in(Connection& conn, std::string_view set_id);

// Appends every staged event not yet in the ledger under its own id, at `now`, then marks the set
// committed. Returns the touched task ids in order of first staged event. Running it again after
// an interrupted commit appends only what is missing. Fires nothing.
Result<std::vector<std::string>> commit(Connection& conn, std::string_view set_id, bool provisional, std::int64_t now);
// Deletes the set's staged events and fires and marks it discarded.
Result<void> discard(Connection& conn, std::string_view set_id, std::int64_t now);
// The session's latest discarded set not yet told to its agent; finding one marks every
// discarded set of the session as told.
Result<std::optional<ChangeSet>> unacknowledged_discard(Connection& conn, std::string_view session_id);

// ---- Reads as the set would leave the tasks (nothing is written) -------------------------------

// The task with the set's events for it applied: to the ledger's task, or folded from the staged
// events alone when the ledger has none (none when they do not begin with its task_created).
// childCount also counts sub-tasks the set creates or moves in, less those it moves out; the
// other derived fields stay as the ledger gave them.
Result<std::optional<domain::Task>> overlay_one(Connection& conn, std::span<const StagedEvent> staged,
                                                std::string_view task_id);
Result<std::optional<domain::Task>> task_overlaid(Connection& conn, std::string_view set_id, std::string_view task_id);
// Top-level tasks: those the set creates, last created first, then the ledger's that stay top-level.
Result<std::vector<domain::Task>> list_tasks_overlaid(Connection& conn, std::string_view set_id);
// The ledger's sub-tasks that stay under the parent, then the set's other tasks now under it.
Result<std::vector<domain::Task>> list_subtasks_overlaid(Connection& conn, std::string_view set_id,
                                                         std::string_view parent_id);
// Whether `ancestor_id` lies on the overlaid parent chain above `task_id`; a cycle or a missing
// task ends the walk with false. Read errors are returned.
Result<bool> is_ancestor_overlaid(Connection& conn, std::string_view set_id, std::string_view ancestor_id,
                                  std::string_view task_id);
// Whether `from` waits on `to` in one step or more, a task waiting on all its sub-tasks wait on.
Result<bool> depends_transitively_overlaid(Connection& conn, std::string_view set_id, std::string_view from,
                                           std::string_view to);
// The ids of the tasks the set creates, in staging order.
std::vector<std::string> staged_created_ids(std::span<const StagedEvent> staged);
// One step further in a dependency walk from `task` (overlaid): what it waits on, then its
// sub-tasks as the set would leave them.
Result<std::vector<std::string>> overlaid_successors(Connection& conn, std::span<const StagedEvent> staged,
                                                     std::string_view task_id, const domain::Task& task);

}  // namespace calvorine_core::store::staged
