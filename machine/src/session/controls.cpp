#include "session/controls.h"

#include <iostream>
#include <mutex>
#include <sstream>

#include "agent/fleet/fleet.h"
#include "agent/session/headless.h"
#include "agent/session/session_manager.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "project/task_branch.h"
#include "project/workspace.h"
#include "replica/replica.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "tool_server/tool_state.h"
#include "util/text.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace fleet = calvorine_machine::agent::fleet;
namespace harness = calvorine_machine::harness;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using Conn = calvorine_core::store::sqlite::Connection;

ResumeOptions continue_opts(const Task& task) {
  ResumeOptions o;
  if (task.state == TaskState::Planning) {
    const auto& h = harness::named(task.session ? task.session->harness : std::nullopt);
    const bool native = h.plan_tool() == harness::PlanTool::ExitPlanMode;
    o.prompt = std::string("continue planning. You are still in plan mode: when the plan is ready, present it by ") +
               (native ? "calling `ExitPlanMode` with the full plan as markdown"
                       : "calling the Calvorine MCP tool `submit_plan` with the full plan as markdown in its `plan` argument") +
               ".";
    o.plan_mode = true;
    return o;
  }
  o.prompt = "continue";
  o.move_to = TaskState::InProgress;
  return o;
}

void overlay_live_session(SessionHost& state, Task& task, const std::string& this_replica) {
  const auto live = state.task_sessions().live(task.id);
  if (live && !task.session) {
    calvorine_core::domain::SessionInfo s;
    s.session_id = live->first;
    s.workspace = live->second.string();
    s.harness = std::string(harness::to_string(state.mcp()->session_harness_id(task.id)));
    s.running = true;
    task.session = s;
  }
  if (!task.session) return;
  auto& s = *task.session;
  s.waiting_for_permission = state.mcp()->is_waiting(task.id);
  s.ai_rebasing = state.mcp()->is_ai_rebasing(task.id);
  if (!s.replica_id.empty() && s.replica_id != this_replica) {
    s.running = s.running || live.has_value();
  } else {
    s.running = live.has_value();
  }
  s.standby = !live && state.task_sessions().is_on_standby(task.id);
}

Result<Task> stop_session(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  auto paused = pause_session_inner(state, project_id, task_id);
  if (!paused) return std::unexpected(std::move(paused).error());
  return read_task(state, project_id, task_id);
}

Result<void> finish_session(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  state.mcp()->fleet().note_end(fleet::RowKey{task_id, fleet::RowKind::Session}, fleet::EndHow::Finished);
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  return (*driver)->finish_session(state.replica(), project_id, task_id, true);
}

Result<void> agents_stop_session(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  // Ended, and the task kept for the person: finishing the turn instead would keep the program on
  // stand-by and hand its cut-off turn on as if the agent had done its work. The run stays at its
  // agent step, so Resume picks the conversation up and Cancel ends the task.
  auto paused = pause_session_inner(state, project_id, task_id, fleet::EndHow::Stopped);
  if (!paused) return paused;
  // The page asked with no task in its answer: the board learns of the stop from this.
  state.replica()->task_updated(project_id, task_id);
  return {};
}

Result<void> session_exited(SessionHost& state, const std::string& project_id, const std::string& task_id,
                            const std::string& reason, std::optional<std::uint64_t> generation) {
  // A late notice about an earlier session must not end the newer one's row or span.
  if (state.task_sessions().is_current(task_id, generation)) {
    const bool crashed = reason.starts_with("terminal disconnected") ||
                         calvorine_machine::agent::session::ended_in_error(reason);
    state.mcp()->fleet().note_end(fleet::RowKey{task_id, fleet::RowKind::Session},
                                  crashed ? fleet::EndHow::Crashed : fleet::EndHow::Finished);
  }
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  return (*driver)->session_exited(state.replica(), project_id, task_id, generation, reason);
}

Result<void> session_resize(SessionHost& state, const std::string& task_id, std::uint16_t rows, std::uint16_t cols) {
  return state.task_sessions().resize(task_id, rows, cols);
}

Result<Task> session_close_standby(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  if (auto driver = run_driver()) (void)driver->close_standby(state.replica(), project_id, task_id);
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  overlay_live_session(state, *task, replica_id(state, project_id).value_or(std::string()));
  return task;
}

namespace {

Result<Task> restart(SessionHost& state, const std::string& project_id, const std::string& task_id,
                     bool keep_prompt, bool fresh) {
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto opts = continue_opts(*task);
  if (!keep_prompt) {
    // Only a reopened conversation hears it; a fresh one starts from the task's own prompt.
    if (!fresh) opts.lost_turn = std::move(opts.prompt);
    opts.prompt.reset();
  }
  opts.fresh_session = fresh;
  return resume_session_with_prompt(state, project_id, task_id, std::move(opts));
}

std::string quoted(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!first) out += "\n";
    first = false;
    out += calvorine_core::util::trim(line).empty() ? std::string(">") : "> " + line;
  }
  return out;
}

}  // namespace

Result<Task> continue_task(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  return restart(state, project_id, task_id, true, false);
}

Result<Task> resume_task(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  return restart(state, project_id, task_id, false, false);
}

Result<Task> start_fresh_session(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  return restart(state, project_id, task_id, false, true);
}

Result<Task> continue_with_prompt(SessionHost& state, const std::string& project_id, const std::string& task_id,
                                  const std::string& prompt) {
  const std::string body = calvorine_core::util::trim(prompt);
  if (body.empty()) return std::unexpected(StoreError::other("prompt is empty"));
  const std::string comment_id = calvorine_core::domain::Event::new_id();
  const auto now = wall_millis();
  auto noted = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto appended = events::append_event(c, task_id, Actor::user(), payload::CommentAdded{comment_id, body, std::nullopt}, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
  if (!noted) return std::unexpected(std::move(noted).error());
  ResumeOptions opts;
  opts.prompt = "The user has commented on this task and sent the comment to you to act on:\n\n" + quoted(body) +
                "\n\nThey will read your reply on the task, not in this terminal, so reply with `add_comment`. If they "
                "asked a question, answer it there and pass kind \"answer\". If they asked for a change, make it, "
                "commit it, and say on the task what you changed. If something is unclear about what they want, ask "
                "them here in this session, where they can answer you, and end your turn.\n\nWhen you have done what "
                "the comment asks, call `update_status` with 'in_review' to hand the task back for review. Do this "
                "even if all you did was answer, because the task stays In Progress until you do. If you committed "
                "anything, call `submit_case` first, since your Case has to be for the branch as it now stands: it "
                "argues for the whole task, so pass only the fields your change affects (usually `evidence`) and leave "
                "`need` and `approach` to carry over unless the change alters them.";
  opts.read_comment = comment_id;
  opts.move_to = TaskState::InProgress;
  return resume_session_with_prompt(state, project_id, task_id, std::move(opts));
}

Result<Task> cancel_task(SessionHost& state, const std::string& project_id, const std::string& task_id) {
  // Held across the whole cancel, so a start cannot put an agent into a worktree being removed.
  const auto lock = state.start_lock(task_id);
  std::lock_guard held(*lock);
  auto allowed = ensure_run_driver_by_id(state, project_id, task_id);
  if (!allowed) return std::unexpected(std::move(allowed).error());
  state.helper_sessions().kill(task_id);
  const auto killed = state.task_sessions().kill(task_id);
  if (killed) {
    const auto& h = span_harness(state, project_id, task_id, *killed);
    state.mcp()->revoke_task(task_id);
    auto setting = state.app_setting("store_transcripts");
    if (setting && *setting == std::optional<std::string>("true")) {
      auto dir = state.data_dir();
      auto archived = dir ? calvorine_machine::session_store::transcripts::archive(
                                h, calvorine_core::store::paths::DataDir(*dir), project_id, *killed)
                          : Result<bool>(std::unexpected(std::move(dir).error()));
      if (!archived) {
        std::cerr << "transcript archive warning (cancel " << task_id << "): " << archived.error().display() << "\n";
      }
    }
    const auto cursor = calvorine_machine::session_store::transcripts::live_cursor(h, *killed);
    const auto now = wall_millis();
    auto stopped = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
      auto appended = events::append_event(c, task_id, Actor::user(),
                                           payload::SessionStopped{*killed, "task canceled", cursor}, now);
      if (!appended) return std::unexpected(std::move(appended).error());
      return {};
    });
    if (!stopped) return std::unexpected(std::move(stopped).error());
  }
  const auto report = state.headless().stop(task_id, "ai_review");
  for (const auto& token : report.tokens) state.mcp()->revoke_token(token);
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  const auto rep = state.replica();
  auto canceled = (*driver)->cancel(rep, project_id, task_id, "the task was canceled");
  if (!canceled) return std::unexpected(std::move(canceled).error());
  auto project = state.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto workspace = calvorine_machine::project::workspace_dir(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto branch = calvorine_machine::project::task_branch_name(*project, *task);
  for (const auto& warning : rep->cleanup_workspace(project->repo_paths, *workspace, branch, false)) {
    std::cerr << "cleanup warning (cancel " << task_id << "): " << warning << "\n";
  }
  return state.append_user(project_id, task_id, payload::StateChanged{TaskState::Canceled, std::nullopt});
}

}  // namespace calvorine_machine::session
