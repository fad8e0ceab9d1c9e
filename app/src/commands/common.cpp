/*
 * Helpers shared by the commands: a process-wide set of optional callbacks, the path by which a
 * user's change reaches the ledger and is then announced, and the overlay of live session state on
 * a stored task. Callbacks are called on a copy of the set, after its lock is released.
 */
#include "commands/common.h"

#include <chrono>
#include <mutex>

#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/registry.h"
#include "util/clock.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;

std::int64_t now_millis() { return calvorine_core::util::wall_ms(); }

bool is_project_id(std::string_view id) { return is_path_segment(id) && calvorine_core::store::paths::is_uuid_text(id); }

CmdResult<std::string> core_data_dir() { return store::registry::data_dir(); }

namespace {

std::mutex g_services_mu;
Services g_services;

}  // namespace

// Hands back the previous set, so a caller can restore it later.
Services set_services(Services s) {
  std::lock_guard lock(g_services_mu);
  std::swap(g_services, s);
  return s;
}

// Returns a copy so that hooks run without the lock and may themselves call `services()`. A caller
// holding an older copy can still run its hooks after a swap.
Services services() {
  std::lock_guard lock(g_services_mu);
  return g_services;
}

void notify_local_change(std::string_view project_id) {
  auto s = services();
  if (s.notify_local_change) s.notify_local_change(project_id);
}

void nudge_if_tracked(std::string_view project_id, const Task& task) {
  if (!task.tracker) return;
  auto s = services();
  if (s.nudge_tracker_push) s.nudge_tracker_push(project_id, task.id);
}

CmdResult<Task> append_user(AppState& state, std::string_view project_id, std::string_view task_id,
                         const calvorine_core::domain::EventPayload& payload) {
  const std::int64_t now = now_millis();
  // Appending and rereading share one ledger call, so the returned task includes the new event.
  // The steps after it run only on success.
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    CV_TRY_VOID(events::append_event(conn, task_id, Actor::user(), payload, now));
    return events::get_task(conn, task_id);
  });
  if (!task) return task;
  // A task that ended takes its outside agents' connections with it.
  using calvorine_core::domain::TaskState;
  // Tests the resulting state rather than the payload, so a later event on an ended task
  // disconnects again.
  if (task->state == TaskState::Done || task->state == TaskState::Canceled) {
    const auto mcp = state.mcp();
    for (const auto& c : mcp->external_connections_for(std::string(task_id))) mcp->disconnect_external(c.id);
  }
  notify_local_change(project_id);
  nudge_if_tracked(project_id, *task);
  return task;
}

std::string this_replica_id(AppState& state, std::string_view project_id) {
  auto id = with_checked_ledger(state, project_id,
                                [](sqlite::Connection& conn) { return events::ensure_replica_id(conn); });
  // A ledger failure becomes an empty id, which `overlay_live_session` matches to no session that
  // names a replica.
  return id ? *id : std::string();
}

void overlay_live_session(AppState&, Task& task, std::string_view replica_id) {
  const Services s = services();
  std::optional<LiveSession> live;
  if (s.live_session) live = s.live_session(task.id);
  // The ledger has no session but one is live here, so one is made up for the answer; only the
  // passed task changes, nothing is stored.
  if (!task.session && live) {
    calvorine_core::domain::SessionInfo info;
    info.session_id = live->session_id;
    info.workspace = live->workspace;
    std::optional<std::string> harness;
    if (s.session_harness) harness = s.session_harness(task.id);
    info.harness = harness ? std::move(harness) : std::optional<std::string>("claude");
    info.running = true;
    task.session = std::move(info);
  }
  if (!task.session) return;
  auto& session = *task.session;
  session.waiting_for_permission = s.waiting_for_permission && s.waiting_for_permission(task.id);
  session.ai_rebasing = s.ai_rebasing && s.ai_rebasing(task.id);
  // For this replica's own session the live state decides: stored as running with nothing live
  // becomes false. Another replica's session cannot be seen from here, so its stored flag stands
  // and a live one can only raise it.
  if (session.replica_id.empty() || session.replica_id == replica_id) {
    session.running = live.has_value();
  } else {
    session.running = session.running || live.has_value();
  }
  // A live session rules out standby, so the hook is not even asked.
  session.standby = !live && s.on_standby && s.on_standby(task.id);
}

}  // namespace calvorine_lib::commands
