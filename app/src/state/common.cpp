/*
 * Holds the process-wide set of service hooks and the task helpers built on them. A user's event
 * is appended through the checked ledger, and its effects outside the ledger follow only once that
 * has succeeded. For display, the stored task is first overlaid with what the hooks report of its
 * live session, then paired with its current wait, then written as JSON with the wait's keys
 * inside the session object. A hook that is not set is skipped.
 */
#include "state/common.h"

#include <charconv>
#include <chrono>
#include <mutex>

#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "util/clock.h"
#include "registry/registry_settings.h"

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

// Replaces the whole set and returns the previous one. To change one hook, copy services(), edit
// the copy and set it back; overlapping edits would drop one of the changes.
Services set_services(Services s) {
  std::lock_guard lock(g_services_mu);
  std::swap(g_services, s);
  return s;
}

// Returns a copy, so hooks are called after the lock is released and may themselves use services()
// without deadlock.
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
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    CV_TRY_VOID(events::append_event(conn, task_id, Actor::user(), payload, now));
    return events::get_task(conn, task_id);
  });
  // A failed append or read returns here, before anything is disconnected or notified.
  if (!task) return task;
  // A task that ended takes its outside agents' connections with it.
  using calvorine_core::domain::TaskState;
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
  // A failure yields an empty id; the overlay then treats a session that carries an id as another
  // replica's.
  return id ? *id : std::string();
}

void overlay_live_session(AppState&, Task& task, std::string_view replica_id) {
  const Services s = services();
  std::optional<LiveSession> live;
  if (s.live_session) live = s.live_session(task.id);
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
  session.waiting_for_permission = s.live_wait && s.live_wait(task.id).has_value();
  session.ai_rebasing = s.ai_rebasing && s.ai_rebasing(task.id);
  // For a session of this replica, or one without an id, liveness here decides, which clears a
  // stale running flag. Another replica's stored flag is kept, since its process cannot be seen
  // from here.
  if (session.replica_id.empty() || session.replica_id == replica_id) {
    session.running = live.has_value();
  } else {
    session.running = session.running || live.has_value();
  }
  session.standby = !live && s.on_standby && s.on_standby(task.id);
}

std::int64_t agent_wait_attention_ms(AppState& state) {
  constexpr std::int64_t kMinute = 60'000;
  auto text = state.with_registry([](store::Registry& reg) {
    return store::registry::get_app_setting(reg.connection(), "agent_wait_attention_minutes");
  });
  if (!text || !*text) return kDefaultAgentWaitAttentionMinutes * kMinute;
  const std::string& t = **text;
  std::int64_t minutes = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), minutes);
  // The whole text must be a number from 1 to 10080 (seven days): "90" gives 5,400,000 ms, while
  // "90m", "0" and "10081" fall back to the default.
  if (ec != std::errc() || end != t.data() + t.size() || minutes <= 0 || minutes > 7 * 24 * 60)
    return kDefaultAgentWaitAttentionMinutes * kMinute;
  return minutes * kMinute;
}

// Expects a task already overlaid, as the overlay sets the waiting flag. The wait is asked for
// again and may have ended meanwhile, leaving it empty and needs_attention false.
ShownTask shown_task(AppState& state, Task task) {
  ShownTask shown{std::move(task), std::nullopt, false};
  if (!shown.task.session || !shown.task.session->waiting_for_permission) return shown;
  const Services s = services();
  if (s.live_wait) shown.wait = s.live_wait(shown.task.id);
  if (shown.wait) shown.needs_attention = now_millis() - shown.wait->since_ms >= agent_wait_attention_ms(state);
  return shown;
}

void write_json(std::string& out, const ShownTask& shown) {
  using calvorine_core::json::write_string;
  // The search starts here, so text already in the buffer cannot match.
  const std::size_t start = out.size();
  write_json(out, shown.task);
  if (!shown.wait || !shown.task.session) return;
  // The session's own text, found in the task's, gets the wait's keys before its closing brace.
  std::string session = "\"session\":";
  write_json(session, *shown.task.session);
  // Matching key and value together relies on both writes giving identical text; without a match
  // the task's JSON stays as written.
  const std::size_t at = out.find(session, start);
  if (at == std::string::npos) return;
  std::string extra = ",\"waitingReason\":";
  write_string(extra, shown.wait->reason);
  if (shown.wait->detail) {
    extra += ",\"waitingDetail\":";
    write_string(extra, *shown.wait->detail);
  }
  extra += ",\"waitingSince\":" + std::to_string(shown.wait->since_ms);
  extra += shown.needs_attention ? ",\"needsAttention\":true" : ",\"needsAttention\":false";
  // The offset is that of the closing brace: "session":{"a":1} has 17 characters, so the keys go
  // in at 16. Their leading comma needs a session object that is not empty.
  out.insert(at + session.size() - 1, extra);
}

}  // namespace calvorine_lib::commands
