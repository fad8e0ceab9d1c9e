/*
 * Brings one linked task and its issue into agreement by running `sync::reconcile` with two
 * callbacks, one appending pulled changes to the ledger and one finding a colour for a label about
 * to be created. Both entry points build those callbacks over their own stores and share
 * `reconcile_over`. Each takes the task's claim before reconciling and keeps it until the returned
 * snapshot is stored, which is the last step. A failed reconcile therefore leaves the earlier
 * snapshot in place as the base of the next comparison.
 */
#include "tracker/reconcile_task.h"

#include <functional>
#include <utility>

#include "registry/registry.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "tracker/claim.h"
#include "tracker_github/github_tracker.h"
#include "tracker_records/ledger_ops.h"
#include "tracker/snapshot.h"
#include "tracker/sync.h"

namespace calvorine_lib::tracker::service {

namespace events = calvorine_core::store::events;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Label;
using commands::StoreError;
using snapshot::Snapshot;

namespace {

// A stored snapshot, or the empty one when none is stored or it no longer reads: against the
// empty snapshot every issue field counts as changed remotely.
Snapshot stored_or_empty(const std::optional<calvorine_core::json::Value>& stored) {
  if (!stored) return Snapshot{};
  auto read = Snapshot::from_stored(*stored);
  return read ? std::move(*read) : Snapshot{};
}

using AppendFn = std::function<CmdResult<Task>(const std::vector<sync::PulledChange>&)>;
using LabelsFn = std::function<std::vector<Label>()>;

// sync::reconcile over the caller's stores; `changed` is set once pulled events were handed over.
CmdResult<Snapshot> reconcile_over(const sync::SyncContext& ctx, const Tracker& tracker, const Task& task,
                                   const std::string& key, Snapshot stored, const AppendFn& append_to,
                                   const LabelsFn& labels_of, bool& changed) {
  // The backend side carries errors as plain text, so a store error is flattened to its display
  // form here and wrapped again as a `StoreError` once the reconcile returns.
  const auto append = [&](const std::vector<sync::PulledChange>& changes) -> TrackerResult<Task> {
    changed = true;
    auto t = append_to(changes);
    if (!t) return std::unexpected(t.error().display());
    return std::move(*t);
  };
  // Read once, and only when a label is to be created.
  std::optional<std::vector<Label>> labels;
  const auto colour = [&](std::string_view name) -> std::optional<std::string> {
    if (!labels) labels = labels_of();
    return colours(*labels, name);
  };
  auto next = sync::reconcile(ctx, tracker, task, key, std::move(stored), append, colour);
  if (!next) return std::unexpected(StoreError::other(std::move(next).error()));
  return std::move(*next);
}

}  // namespace

// Both names go through `label_key`, so they are compared in that form and not as typed; the first
// label that matches decides.
std::optional<std::string> colours(const std::vector<Label>& labels, std::string_view name) {
  const std::string key = calvorine_core::domain::label_key(name);
  for (const auto& l : labels) {
    if (calvorine_core::domain::label_key(l.name) == key) return l.color;
  }
  return std::nullopt;
}

CmdResult<bool> reconcile_one(AppState& state, const std::string& project_id,
                              const store::tracker::TrackerSettings& settings, const Tracker& tracker, const Task& task,
                              const std::string& key) {
  // Another pass or an announcement is at this task: it sees what this one would have.
  const auto claim = Claim::take(task.id);
  if (!claim) return false;
  const sync::SyncContext ctx = sync::context(tracker, settings);
  // Read under the claim, so no other holder of it can replace the snapshot between this read and
  // the save below.
  const Snapshot stored = stored_or_empty(CV_TRY(ledger_ops::read_snapshot(state, project_id, task.id)));
  bool changed = false;
  const TrackerRef& ref = tracker.tracker_ref();
  const AppendFn append = [&](const std::vector<sync::PulledChange>& changes) {
    return ledger_ops::pull_changes(state, project_id, task.id, ref, changes);
  };
  const LabelsFn labels = [&] {
    auto listed = ledger_ops::project_labels(state, project_id);
    return listed ? std::move(*listed) : std::vector<Label>{};
  };
  const Snapshot next = CV_TRY(reconcile_over(ctx, tracker, task, key, stored, append, labels, changed));
  // Pulled events, if any, are already in the ledger by now, so an error from this save does not
  // mean that the task is unchanged.
  CV_TRY_VOID(ledger_ops::save_snapshot(state, project_id, task.id, ref, key, to_value(next)));
  return changed;
}

// An unlinked task, a missing connection and an empty push plan all answer `Idle` before the claim
// is taken, so they never keep another reconcile waiting.
CmdResult<ReconcileOutcome> reconcile_detached(const std::string& project_id, const std::string& task_id, bool full) {
  auto reg = CV_TRY(store::registry::open());
  // Only a project id in its UUID form reaches the ledger's path.
  auto ledger = CV_TRY(store::open_ledger(project_id));
  const Task task = CV_TRY(events::get_task(ledger, task_id));
  if (!task.tracker) return ReconcileOutcome::Idle;
  const auto link = *task.tracker;
  const auto settings = CV_TRY(store::tracker::get_settings(reg, project_id, link.tracker));
  if (!settings) return ReconcileOutcome::Idle;
  auto tracker = tracker_for(*settings);
  if (!tracker) return std::unexpected(StoreError::other(std::move(tracker).error()));
  const sync::SyncContext ctx = sync::context(**tracker, *settings);
  Snapshot stored = stored_or_empty(CV_TRY(store::tracker::get_snapshot(reg, project_id, task.id)));
  // Nothing local to write: the issue is not even fetched.
  if (!full && sync::plan_push(ctx, task, stored).is_empty()) return ReconcileOutcome::Idle;
  const auto claim = Claim::take(task.id);
  // The push queue answers `Busy` with another try after one debounce delay; with five retries the
  // fifth `Busy` in a row ends it, as 5 < 5 is false.
  if (!claim) return ReconcileOutcome::Busy;

  const TrackerRef& ref = (*tracker)->tracker_ref();
  bool changed = false;
  const AppendFn append = [&](const std::vector<sync::PulledChange>& changes) -> CmdResult<Task> {
    // The events carry the tracker's replica id and actor, and the task is read again so that the
    // reconcile goes on with the pulled values.
    CV_TRY(events::append_tracker_events(ledger, task.id, ref.replica_id(), Actor::tracker(ref.text()), changes));
    return events::get_task(ledger, task.id);
  };
  // A label list that cannot be read counts as empty: no colour is found then, but the reconcile
  // does not fail over it.
  const LabelsFn labels = [&] {
    auto listed = events::list_labels(ledger);
    return listed ? std::move(*listed) : std::vector<Label>{};
  };
  const Snapshot next =
      CV_TRY(reconcile_over(ctx, **tracker, task, link.key, std::move(stored), append, labels, changed));
  CV_TRY_VOID(store::tracker::set_snapshot(reg, project_id, task.id, link.tracker, link.key, to_value(next),
                                           commands::now_millis()));
  return changed ? ReconcileOutcome::Changed : ReconcileOutcome::Unchanged;
}

}  // namespace calvorine_lib::tracker::service
