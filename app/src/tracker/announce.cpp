/*
 * Tells a linked issue that an agent session has begun and brings the stored snapshot in step with
 * what was written. The spawned thread opens its own registry and ledger, loads the task and its
 * tracker settings, and hands them to the shared routine. That routine waits for the task's claim,
 * reads the snapshot, writes to the tracker and stores the updated snapshot last.
 */
#include "tracker/announce.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "store/events_tasks.h"
#include "tracker/claim.h"
#include "tracker_github/github_tracker.h"
#include "tracker_records/mapping.h"
#include "tracker/snapshot.h"
#include "util/text.h"

namespace calvorine_lib::tracker::service {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::TaskState;
using commands::CmdResult;
using commands::StoreError;
using commands::Task;

std::string harness_label(std::string_view harness) {
  if (harness == "claude") return "Claude Code";
  if (harness == "codex") return "Codex";
  if (harness.empty()) return "coding";
  return std::string(harness);
}

namespace {

// The claim, waited for in steps up to the limit; none when a reconcile held the task throughout.
std::optional<Claim> claim_for_announcement(const std::string& task_id, ClaimWait wait) {
  const auto until = std::chrono::steady_clock::now() + wait.limit;
  // The first try comes before the deadline is looked at, so a zero limit still gets one. With the
  // default step of 100 ms and limit of 15 s there are about 150 tries at most.
  while (true) {
    if (auto claim = Claim::take(task_id)) return claim;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(wait.step);
  }
}

std::string announcement(std::string_view login, std::string_view harness) {
  const std::string who = login.empty() ? std::string("Somebody") : "@" + std::string(login);
  return who + " started a " + harness_label(harness) +
         " session on this in Calvorine. Progress lands here as the state changes; the running commentary stays "
         "on the task.";
}

}  // namespace

CmdResult<void> announce_with(store::Registry& registry, const std::string& project_id, const Task& task,
                              const store::tracker::TrackerSettings& settings, std::string_view harness,
                              ClaimWait wait) {
  if (!task.tracker) return {};
  const auto& link = *task.tracker;
  auto opened = tracker_for(settings);
  if (!opened) return std::unexpected(StoreError::other(std::move(opened).error()));
  const Tracker& tracker = **opened;
  // The connection now names another tracker than the link: nothing of this task is there.
  if (tracker.tracker_ref().text() != link.tracker) return {};
  // Kept to the end of the function, so it covers the snapshot from read to write. The snapshot is
  // read only after the wait, or the result of a reconcile finishing meanwhile would be
  // overwritten with older values.
  const auto claim = claim_for_announcement(task.id, wait);
  if (!claim) std::cerr << "tracker: announcing the start of " << task.id << " while a reconcile holds it" << std::endl;

  const auto stored = CV_TRY(store::tracker::get_snapshot(registry, project_id, task.id));
  snapshot::Snapshot snap;
  // A missing or unreadable snapshot leaves the default one, and the differences below are taken
  // against that.
  if (stored) {
    if (auto read = snapshot::Snapshot::from_stored(*stored)) snap = std::move(*read);
  }
  const Capabilities caps = tracker.capabilities();

  IssuePatch patch;
  const auto mapping = mapping::TrackerMapping::from_stored(settings.mapping);
  // A mapping with nothing for this state leaves the open flag and the labels alone. The flag is
  // sent only when it differs from the snapshot, so an issue last seen open is not opened again.
  if (const auto state = mapping.patch_for_state(TaskState::InProgress, snap.labels)) {
    if (state->open != snap.open) patch.open = state->open;
    patch.add_labels = state->add;
    patch.remove_labels = state->remove;
  }
  // A tracker that cannot say who it acts as assigns nobody.
  const std::string login = tracker.viewer().value_or("");
  if (!login.empty() && snap.assignees.empty()) patch.add_assignees.push_back(login);
  // The patch itself is cut down, not just the call: the snapshot update below reads the same
  // patch and must not record labels that were never sent.
  if (!caps.push_fields) {
    IssuePatch only_open;
    only_open.open = patch.open;
    patch = std::move(only_open);
  }
  if (!patch.is_empty()) {
    if (auto applied = tracker.apply(link.key, patch); !applied) return std::unexpected(StoreError::other(applied.error()));
  }
  if (caps.comments) {
    auto posted = tracker.comment(link.key, announcement(login, harness));
    if (!posted) return std::unexpected(StoreError::other(std::move(posted).error()));
    // The next pull must not bring the app's own comment back as a remote one.
    if (!posted->empty()) snap.seen_comments.insert(*posted);
  }

  for (const auto& label : patch.add_labels) {
    std::string lowered = calvorine_core::util::ascii_lower(label);
    if (std::ranges::find(snap.labels, lowered) == snap.labels.end()) snap.labels.push_back(std::move(lowered));
  }
  for (const auto& label : patch.remove_labels) std::erase(snap.labels, calvorine_core::util::ascii_lower(label));
  std::ranges::stable_sort(snap.labels);
  if (patch.open) snap.open = *patch.open;
  // The assignees stay as last seen: the next pull records the viewer the issue now has.
  return store::tracker::set_snapshot(registry, project_id, task.id, link.tracker, link.key, to_value(snap),
                                      commands::now_millis());
}

namespace {

CmdResult<void> announce_detached(const std::string& project_id, const std::string& task_id,
                                  const std::string& harness) {
  auto reg = CV_TRY(store::registry::open());
  auto ledger = CV_TRY(store::open_ledger(project_id));
  const Task task = CV_TRY(events::get_task(ledger, task_id));
  // A task without a link, or a tracker without settings, is no failure: nothing is announced and
  // nothing is reported.
  if (!task.tracker) return {};
  const auto settings = CV_TRY(store::tracker::get_settings(reg, project_id, task.tracker->tracker));
  if (!settings) return {};
  return announce_with(reg, project_id, task, *settings, harness);
}

}  // namespace

void spawn_announce_start(std::string_view project_id, std::string_view task_id, std::string_view harness) {
  auto report = [](const std::string& task, const std::string& why) {
    std::cerr << "tracker: could not announce the start of " << task << ": " << why << std::endl;
  };
  try {
    // The views are copied into strings because the detached thread can outlive the caller's
    // buffers.
    std::thread([project = std::string(project_id), task = std::string(task_id), name = std::string(harness), report] {
      if (auto done = announce_detached(project, task, name); !done) report(task, done.error().display());
    }).detach();
  } catch (const std::system_error& e) {
    // The session goes on; its issue just hears nothing of this start.
    report(std::string(task_id), e.what());
  }
}

}  // namespace calvorine_lib::tracker::service
