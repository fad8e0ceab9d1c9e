// What every task command shares: the clock reading, the id check before an id reaches a path, the
// ledger pass with that check, the common user-edit path, and the seams through which the sync
// engine, tracker push and this machine's agent sessions are reached. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "state/state.h"
#include "domain/actor.h"
#include "domain/event_payload.h"
#include "domain/task.h"
#include "data_dir/data_paths.h"
#include "store/error.h"

namespace calvorine_lib::commands {

using calvorine_core::domain::Task;
// Named apart from the aliases of the other command modules, which share this namespace.
template <class T>
using CmdResult = std::expected<T, StoreError>;

// Milliseconds since the Unix epoch; 0 when the system clock reads before it.
std::int64_t now_millis();

// True when `id` can be one segment of a path: not empty, no "/", "\\", NUL and no "..".
using calvorine_machine::store::paths::is_path_segment;
// Project ids are UUIDs; only those reach a path.
bool is_project_id(std::string_view id);

// The application data directory, or "could not resolve the Calvorine data directory".
CmdResult<std::string> core_data_dir();

// with_ledger after the project id passed is_project_id; any other id is "project not found".
template <class F>
auto with_checked_ledger(AppState& state, std::string_view project_id, F&& f)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using R = std::invoke_result_t<F, sqlite::Connection&>;
  if (!is_project_id(project_id)) return R(std::unexpect, StoreError::project_not_found(std::string(project_id)));
  return state.with_ledger(project_id, std::forward<F>(f));
}

// A live interactive agent session of this machine, as the session manager reports it.
struct LiveSession {
  std::string session_id;
  std::string workspace;
};

// Why this machine's agent on a task waits for the person: the tool server's reason ("agent",
// "question", "tool-approval", "start-request", "terminal-question", "model-error"), what its
// terminal showed, and since when (milliseconds since the epoch).
struct LiveWait {
  std::string reason;
  std::optional<std::string> detail;
  std::int64_t since_ms = 0;
};

// The neighbours the commands call after their own work. Each member may be empty: the sync
// engine, tracker push or session manager of this run is then absent and the call does nothing.
struct Services {
  std::function<void(std::string_view project_id)> notify_local_change;
  std::function<void(std::string_view project_id, std::string_view task_id)> nudge_tracker_push;
  std::function<std::optional<LiveSession>(std::string_view task_id)> live_session;
  std::function<bool(std::string_view task_id)> on_standby;
  std::function<std::optional<LiveWait>(std::string_view task_id)> live_wait;
  std::function<bool(std::string_view task_id)> ai_rebasing;
  std::function<std::optional<std::string>(std::string_view task_id)> session_harness;
  // Cancels the task's running circuit run and stops its agent session, with the reason given.
  std::function<CmdResult<void>(AppState&, std::string_view project_id, const Task&, std::string_view reason)> stop_work;
  // Completes a running step run of the task's circuit on that port with that output.
  std::function<CmdResult<void>(std::string_view project_id, std::string_view task_id, std::string_view step_run_id,
                                std::string_view port, const calvorine_core::json::Value& output)>
      answer_step;
  // Ends the task's running circuit run early, as a success, with the reason given.
  std::function<CmdResult<void>(std::string_view project_id, std::string_view task_id, std::string_view reason)>
      close_run;
};
// Installs the services (start-up, tests); answers the ones replaced.
Services set_services(Services services);
Services services();

void notify_local_change(std::string_view project_id);
// Nudges tracker push only for a task linked to an issue.
void nudge_if_tracked(std::string_view project_id, const Task& task);

// The common user-edit path: appends `payload` to the task's stream as the user, reads the task
// back under the same lock pass, then wakes the sync engine and (for a linked task) tracker push.
CmdResult<Task> append_user(AppState& state, std::string_view project_id, std::string_view task_id,
                         const calvorine_core::domain::EventPayload& payload);

// This machine's replica id for the project's ledger; empty when it cannot be read.
std::string this_replica_id(AppState& state, std::string_view project_id);

// Lays this machine's live agent session over the task's recorded one.
void overlay_live_session(AppState& state, Task& task, std::string_view replica_id);

// How long an agent may wait for the person before its task needs attention: the app setting
// "agent_wait_attention_minutes", 10 when absent or not a whole number of minutes above 0.
inline constexpr std::int64_t kDefaultAgentWaitAttentionMinutes = 10;
std::int64_t agent_wait_attention_ms(AppState& state);
// The task as the page is handed it: a session that waits for the person also says why
// ("waitingReason", "waitingDetail" when the terminal showed it), since when ("waitingSince") and
// whether it has waited long enough to need attention ("needsAttention"), after its own keys.
struct ShownTask {
  Task task;
  std::optional<LiveWait> wait;
  bool needs_attention = false;
};
ShownTask shown_task(AppState& state, Task task);
void write_json(std::string& out, const ShownTask& shown);

}  // namespace calvorine_lib::commands
