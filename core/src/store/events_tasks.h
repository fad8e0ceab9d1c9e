// The ledger's tasks: creation and numbering, the task_state projection, queries, history lookups, initiative inheritance.
// Free functions over a connection the caller owns and lends; one thread at a time per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/actor.h"
#include "domain/commit_records.h"
#include "domain/event.h"
#include "domain/notes.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/events.h"

namespace calvorine_core::store::events {

// ---- Creating tasks ----------------------------------------------------------------------------

// A task that exists. `warning` reports a best-effort step after the creation that failed (the
// parent's initiative not inherited, or the task not read back hydrated); the task stands anyway.
struct CreatedTask {
  domain::Task task;
  std::optional<StoreError> warning;
};

// The number, the task_created event (seq 1, projection row) and, for a cloud-bound project, the
// pending_numbers row are one immediate transaction; then the parent's initiative is inherited.
Result<CreatedTask> create_task(Connection& conn, const domain::Actor& actor, std::string_view title,
                                const std::optional<std::string>& parent_id,
                                const std::optional<std::string>& base_branch, std::int64_t timestamp);
// The same with a provisional number recorded in pending_numbers.
Result<CreatedTask> create_cloud_task(Connection& conn, const domain::Actor& actor, std::string_view title,
                                      const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, std::int64_t timestamp);
Result<CreatedTask> create_task_inner(Connection& conn, const domain::Actor& actor, std::string_view title,
                                      const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, std::int64_t timestamp,
                                      bool cloud);

// Gives the task its parent's initiative (system actor) when the parent has a non-blank one, and
// carries it down to the task's sub-tasks. A parent that cannot be read changes nothing.
Result<void> inherit_initiative(Connection& conn, std::string_view task_id, std::string_view parent_id,
                                std::int64_t timestamp);
// Appends initiative_changed (system actor) to every sub-task, at any depth, whose initiative differs.
Result<void> carry_initiative_down(Connection& conn, std::string_view task_id, const std::string& initiative,
                                   std::int64_t timestamp);

// ---- Projection --------------------------------------------------------------------------------

// Rewrites the task's projection to take `added`, the stream's newest events in their order
// (already inserted in the caller's transaction): the cached row with them applied, the remembered
// run folds moved on by them, or a full fold of the stream for run events nothing current is
// remembered of, a missing row or a cached row that no longer reads. A stream that does not fold
// writes nothing.
Result<void> project_appended(Connection& conn, std::string_view task_id, std::span<const domain::Event> added);
// Writes the task_state row (created_at only on first insert) and the task's dependency edges.
Result<void> upsert_task_projection(Connection& conn, const domain::Task& task);
// The same with the task's text already written (json::to_text of `task`). With `edges_kept` the
// caller knows the stored dependency edges are the task's, and they are left alone.
Result<void> upsert_task_projection(Connection& conn, const domain::Task& task, std::string data,
                                    bool edges_kept = false);
// Whether any of `added` goes through the run folds that project_appended remembers.
bool takes_run_fold(std::span<const domain::Event> added);
// Rebuilds task_state, task_dependencies and the search index from the events (own transaction).
Result<void> rebuild_projections(Connection& conn);
// The cached task exactly as stored; absent without a row.
Result<std::optional<domain::Task>> projected_task(Connection& conn, std::string_view task_id);
// Parses a stored task and recomputes childCount, numberPending and blockedBy.
Result<domain::Task> hydrate_task(Connection& conn, std::string_view data);
// The task as the append path last folded it (a task with a circuit run), hydrated as a stored one
// is, without reading its row back: none when nothing is remembered or the ledger holds rows the
// fold has not taken. Equal to what get_task reads.
Result<std::optional<domain::Task>> remembered_task(Connection& conn, std::string_view task_id);
// The remembered task when there is one, else get_task.
Result<domain::Task> current_task(Connection& conn, std::string_view task_id);
// The same task shared instead of copied: the remembered one itself while its read members hold
// (a hydrated copy when they differ), else get_task's. Never changed after it is handed out: the
// append path folds the next event onto a copy while a reader still holds it.
Result<std::shared_ptr<const domain::Task>> shared_current_task(Connection& conn, std::string_view task_id);
Result<std::int64_t> count_children(Connection& conn, std::string_view task_id);

// ---- Queries -----------------------------------------------------------------------------------

struct Reparented {
  domain::Task task;                          // after the move (or as it was when nothing changed)
  std::optional<domain::Task> parent;         // the new parent as read before the move
  std::optional<std::string> previous_parent; // absent when there was none or nothing changed
  bool changed = false;
};

// TaskNotFound ("task not found: {id}") without a row.
Result<domain::Task> get_task(Connection& conn, std::string_view task_id);
// Top-level tasks, newest update first.
Result<std::vector<domain::Task>> list_tasks(Connection& conn);
// Open top-level tasks newest update first, then open sub-tasks by number.
Result<std::vector<domain::Task>> list_open_tasks(Connection& conn);
Result<std::vector<domain::Task>> list_subtasks(Connection& conn, std::string_view parent_id);
Result<std::vector<domain::Task>> list_all_subtasks(Connection& conn);
// Prefers a task whose number is final, then the earliest created.
Result<std::optional<domain::Task>> find_task_by_number(Connection& conn, std::int64_t number);
Result<std::optional<domain::Actor>> creator_of(Connection& conn, std::string_view task_id);
// Whether `ancestor_id` lies on the stored parent chain above `descendant_id`. A task without a
// row ends the chain (false); database and JSON errors are reported, never read as false.
Result<bool> is_ancestor(Connection& conn, std::string_view descendant_id, std::string_view ancestor_id);
Result<Reparented> reparent(Connection& conn, std::string_view task_id, const domain::Actor& actor,
                            const std::optional<std::string>& new_parent_id, std::int64_t timestamp);

// ---- History lookups ---------------------------------------------------------------------------

// Who made the task's last model choice (last model_changed); none when unknown or unreadable.
std::optional<domain::Actor> model_chosen_by(Connection& conn, const domain::Task& task);
bool model_chosen_by_person(Connection& conn, const domain::Task& task);
bool harness_chosen_by_person(Connection& conn, const domain::Task& task);
// Every merge record of the ledger in clock order, without those an undo took back.
Result<std::vector<std::pair<std::string, domain::MergeRecord>>> merge_records(Connection& conn);
// The view of a stored task that list_attachments reads: its id and attachments.
struct AttachmentsRow {
  std::string id;
  std::vector<domain::Attachment> attachments;
};
// Tasks with attachments, by task id.
Result<std::vector<std::pair<std::string, std::vector<domain::Attachment>>>> list_attachments(Connection& conn);
// "Closed as a duplicate of task 42 \"Title\" in \"Initiative\", which already did this work." + reason.
std::string duplicate_note(Connection& conn, std::string_view initiative_name, std::string_view duplicated_id,
                           const std::optional<std::string>& reason);
// Comment with the note, then state canceled with the note as reason; nothing for a closed task.
Result<void> close_as_duplicate(Connection& conn, const domain::Actor& actor, std::string_view initiative_name,
                                std::string_view task_id, std::string_view duplicated_id,
                                const std::optional<std::string>& reason, std::int64_t timestamp);
// "$12.34"
std::string format_cents(std::uint64_t cents);

}  // namespace calvorine_core::store::events
