/*
 * Finds offers by scanning a project's repositories and turns one into a task or declines it. The
 * scan is run anew for listing and for accepting, while the registry keeps what was decided about
 * each key, so the list is the scan minus the recorded keys. Accepting has a fixed order: find the
 * offer, claim its key, create the task in the ledger, then note the task's id against the key.
 */
#include "tracker/analyzer_offer_commands.h"

#include "refusal_texts/texts_trackers.h"
#include "tracker_records/steps.h"

namespace calvorine_lib::commands {

namespace offers = analyzer_offer;

CmdResult<std::vector<offers::Offer>> list_analyzer_offers(AppState& state, std::string project_id) {
  auto project = CV_TRY(tracker::steps::read_project(state, project_id));
  // git runs here, outside the lock; only the record look-ups take it.
  auto found = offers::gaps(project.repo_paths);
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::vector<offers::Offer>> {
    std::vector<offers::Offer> out;
    for (auto& o : found) {
      // The key is looked up before the move empties the offer.
      if (!CV_TRY(offers::recorded(reg, project_id, o.key))) out.push_back(std::move(o));
    }
    return out;
  });
}

CmdResult<Task> offer_analyzer_task(AppState& state, std::string project_id, std::string key) {
  auto project = CV_TRY(tracker::steps::read_project(state, project_id));
  const bool cloud = CV_TRY(tracker::steps::cloud_linked(state, project_id));
  const std::int64_t now = now_millis();
  std::optional<offers::Offer> offer;
  // The scan is repeated here, so a key from an old list is refused once its gap is gone.
  for (auto& o : offers::gaps(project.repo_paths)) {
    if (o.key == key) offer = std::move(o);
  }
  if (!offer) return std::unexpected(StoreError::other(texts::nothing_to_offer(key)));
  const bool taken = CV_TRY(state.with_registry([&](store::Registry& reg) { return offers::claim(reg, project_id, key, now); }));
  // Somebody else holds the key already; the caller hears the same as for an offer that no longer
  // exists.
  if (!taken) return std::unexpected(StoreError::other(texts::nothing_to_offer(key)));
  auto task = with_checked_ledger(state, project_id,
                                  [&](sqlite::Connection& conn) { return offers::create(conn, *offer, cloud, now); });
  if (!task) {
    // No task was made: the offer goes back to pending.
    (void)state.with_registry([&](store::Registry& reg) { return offers::release(reg, project_id, key); });
    return std::unexpected(std::move(task).error());
  }
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) { return offers::record_task(reg, project_id, key, task->id, now); }));
  notify_local_change(project_id);
  return task;
}

CmdResult<void> dismiss_analyzer_offer(AppState& state, std::string project_id, std::string key) {
  return state.with_registry([&](store::Registry& reg) { return offers::dismiss(reg, project_id, key, now_millis()); });
}

}  // namespace calvorine_lib::commands
