/*
 * Puts a task's agent back to work and then records it. A running session is left alone; one on
 * stand-by is woken and typed into if it can serve as it is, and is otherwise closed so that the
 * full path runs. That path checks that this machine may run the task, chooses the agent, settles
 * on a workspace and on an old or new conversation, and spawns the program with a token. The
 * events are written last, from what the earlier steps decided.
 */
#include "session/launch.h"

#include <filesystem>
#include <utility>

#include "agent/session/harness_driver.h"
#include "domain/event.h"
#include "domain/payloads/commits_checks.h"
#include "git/worktree.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "host/services.h"
#include "project/task_branch.h"
#include "project/workspace.h"
#include "replica/replica.h"
#include "session/prompts.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "tool_server/tool_state.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "util/text.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace harness = calvorine_machine::harness;
namespace session = calvorine_machine::agent::session;
using calvorine_core::domain::Task;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {


// Text of nothing but whitespace counts as missing, so it does not wake a stand-by session.
bool blank(const std::optional<std::string>& s) { return !s || calvorine_core::util::trim(*s).empty(); }

Result<std::string> instructions_for(SessionHost& state, const std::string& project_id,
                                     const Task& task) {
  return state.start_instructions(project_id, task);
}

// Resume keeps both workspace and conversation, FreshStart keeps the workspace but begins a new
// conversation, and NewWorkspace cuts worktrees and begins a new conversation in them.
enum class Outcome { Resume, FreshStart, NewWorkspace };

// Merges that still stand decide the branch generation of a workspace cut again.
Result<std::uint64_t> branch_generation(SessionHost& state, const std::string& project_id,
                                        const Task& task) {
  auto stream = with_ledger(state, project_id, [&](Conn& c) { return events::load_task_events(c, task.id); });
  if (!stream) return std::unexpected(std::move(stream).error());
  std::int64_t standing = 0;
  for (const auto& e : *stream) {
    // An undone merge cancels one that was recorded: two merges and one undo leave one standing.
    if (e.payload.get_if<payload::Merged>()) ++standing;
    if (e.payload.get_if<payload::MergeUndone>()) --standing;
  }
  if (standing > 0) return static_cast<std::uint64_t>(standing);
  // With no merge standing, a task that has had a session still counts as 1, so its new branch
  // does not take the plain name again; a task never started gets 0.
  return task.session ? 1u : 0u;
}

}  // namespace

Result<Task> resume_session_with_prompt(SessionHost& state,
                                        const std::string& project_id, const std::string& task_id,
                                        ResumeOptions options) {
  auto& sessions = state.task_sessions();
  // The options are neither sent nor recorded here, so a caller with something to say must look
  // for a running session first, as `decide_plan_locked` does.
  if (sessions.is_running(task_id)) return read_task(state, project_id, task_id);

  if (sessions.is_on_standby(task_id)) {
    if (blank(options.prompt) && !options.with_start_instructions) return read_task(state, project_id, task_id);
    // The result is examined only when the session has to be closed; a wake goes ahead without it.
    auto driver = require_run_driver();
    // Model and plan mode are fixed when the program is launched, and `type_into_session` is not
    // handed the user event, so any of these needs a new launch. Plan decisions always carry an
    // event and therefore never reuse a stand-by session.
    const bool reusable = !options.model && !options.plan_mode && !options.user_event;
    if (reusable) {
      auto ok = ensure_run_driver_by_id(state, project_id, task_id);
      if (!ok) return std::unexpected(std::move(ok).error());
      ok = ensure_session_local_by_id(state, project_id, task_id);
      if (!ok) return std::unexpected(std::move(ok).error());
      std::string text = options.prompt.value_or("");
      if (options.with_start_instructions) {
        auto task = read_task(state, project_id, task_id);
        if (!task) return task;
        auto tail = instructions_for(state, project_id, *task);
        if (!tail) return std::unexpected(std::move(tail).error());
        text += *tail;
      }
      if (auto woken = sessions.wake(task_id)) {
        return type_into_session(state.replica(), state, project_id, task_id, *woken, text, options.move_to, options.read_comment);
      }
    }
    // Not reusable, or the stand-by entry went away meanwhile: close it and start anew.
    if (!driver) return std::unexpected(std::move(driver).error());
    // The old session has to be gone first, because the new one is launched under the same key,
    // the task id.
    auto shut = (*driver)->close_standby(state.replica(), project_id, task_id);
    if (!shut) return std::unexpected(std::move(shut).error());
  }

  // The stand-by branch makes these two checks only on its way to a wake, so the full path makes
  // them for itself.
  auto ok = ensure_run_driver_by_id(state, project_id, task_id);
  if (!ok) return std::unexpected(std::move(ok).error());
  ok = ensure_session_local_by_id(state, project_id, task_id);
  if (!ok) return std::unexpected(std::move(ok).error());
  if (auto id_ok = check_path_id("task", task_id); !id_ok) return std::unexpected(std::move(id_ok).error());

  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  auto project = state.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto defaults = state.replica()->agent_defaults(project_id);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  const auto settings = std::pair{defaults->model, defaults->harness};
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;

  AgentAsk ask;
  ask.harness_first = task->harness;
  ask.harness_second = settings.second;
  // Listed from the most specific to the most general: this call's choice, the task's own, then
  // the project's default.
  ask.models = {options.model, task->model, settings.first};
  // A model chosen for this start leaves the task's effort out.
  if (!options.model) ask.effort = task->effort;
  ask.task = &*task;
  auto chosen = choose_agent(state, project_id, ask);
  if (!chosen) return std::unexpected(std::move(chosen).error());
  const harness::Harness& h = *chosen->harness;

  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  const auto rep = state.replica();

  // This stands unless a usable folder is found below, so a session whose workspace is on another
  // machine or has been deleted leads to a new cut.
  Outcome outcome = Outcome::NewWorkspace;
  std::string workspace;
  if (task->session) {
    std::error_code ec;
    const auto& s = *task->session;
    // A session with no replica id is taken as this machine's own.
    if ((s.replica_id.empty() || s.replica_id == *me) && std::filesystem::exists(s.workspace, ec)) {
      workspace = s.workspace;
      // The agent program must still know the conversation; if it does not, the folder is kept and
      // a new conversation starts there.
      outcome = (!options.fresh_session && h.session_exists(s.session_id)) ? Outcome::Resume : Outcome::FreshStart;
    }
  } else {
    // Worktrees may exist before the first session does. The first one listed becomes the working
    // directory.
    const auto existing = (*driver)->task_worktrees(*project, task_id);
    if (!existing.empty()) {
      workspace = existing.front();
      outcome = Outcome::FreshStart;
    }
  }

  if (outcome == Outcome::NewWorkspace) {
    auto generation = branch_generation(state, project_id, *task);
    if (!generation) return std::unexpected(std::move(generation).error());
    std::string branch = calvorine_machine::project::task_branch_name(*project, *task);
    // Generation 0 keeps the plain name, 1 gives "-v2" and 2 gives "-v3".
    if (*generation > 0) branch += "-v" + std::to_string(*generation + 1);
    auto folder = calvorine_machine::project::workspace_dir(task_id);
    if (!folder) return std::unexpected(std::move(folder).error());
    auto made = calvorine_core::store::paths::ensure_dir(*folder);
    if (!made) return std::unexpected(std::move(made).error());
    std::optional<std::string> first;
    for (const auto& repo : project->repo_paths) {
      auto base = state.resolve_base_branch(*task, repo, project_id);
      if (!base) return std::unexpected(std::move(base).error());
      auto wt = calvorine_machine::git::add_worktree(repo, *folder, branch, *base);
      if (!wt) return std::unexpected(std::move(wt).error());
      state.provision_best_effort(project_id, repo, wt->path.string());
      if (!first) first = wt->path.string();
    }
    // The agent works in the first repository's worktree; a project without repositories gets the
    // bare workspace folder.
    workspace = first ? *first : folder->string();
  }

  // The result is dropped on purpose: a worktree that could not be filled in does not stop the
  // start, and the listing below takes those that are there.
  auto filled = (*driver)->fill_missing_worktrees(rep, project_id, task_id);
  (void)filled;
  std::vector<std::string> extra;
  for (const auto& p : (*driver)->task_worktrees(*project, task_id)) {
    // The working directory is passed separately as `cwd`, so it is left out of the additional
    // folders.
    if (p != workspace) extra.push_back(p);
  }
  auto split = (*driver)->split_read_only(rep, project_id, task_id, extra);
  if (!split) return std::unexpected(std::move(split).error());

  std::string message;
  std::string session_id;
  if (outcome == Outcome::Resume) {
    std::optional<std::string> tail;
    if (options.with_start_instructions) {
      auto t = instructions_for(state, project_id, *task);
      if (!t) return std::unexpected(std::move(t).error());
      tail = std::move(*t);
    }
    // Presence decides, not content: even an empty `prompt` displaces `lost_turn`.
    message = resumed_turn(options.prompt ? options.prompt : options.lost_turn, tail);
    // Resume is chosen only inside the branch where the task has a session, so this dereference
    // holds.
    session_id = task->session->session_id;
  } else {
    // A new conversation knows nothing of the task, so the message opens with the full
    // introduction, and the caller's prompt follows after a blank line.
    std::string head;
    if (options.standalone) {
      head = standalone_preamble(project->key, *task);
    } else {
      auto written = rep->session_prompt(project_id, h.id(), *project, *task, options.plan_mode, false);
      if (!written) return std::unexpected(std::move(written).error());
      head = std::move(*written);
    }
    message = options.prompt ? head + "\n\n" + *options.prompt : head;
    session_id = calvorine_core::domain::Event::new_id();
  }

  session::SessionLaunch launch;
  launch.run = std::move(chosen->run);
  launch.model = chosen->model;
  launch.effort = chosen->effort;
  launch.key = task_id;
  launch.harness = &session::driver_for(h.id());
  launch.session_id = session_id;
  launch.cwd = workspace;
  launch.add_dirs = split->writable;
  launch.read_only_dirs = split->read_only;
  launch.prompt = message;
  launch.resume = outcome == Outcome::Resume;
  launch.plan = options.plan_mode;
  std::int64_t launched_at = 0;
  // The callback fills `launched_at` by reference, so the working span opened afterwards carries
  // the launch time and not the later moment of recording.
  auto spawned = spawn_with_token(
      rep->host(), state, sessions,
      calvorine_machine::mcp::TaskScope{project_id, task_id, std::nullopt, calvorine_machine::mcp::SessionKind::Coding},
      std::move(launch), [&](const std::string&) {
        state.mcp()->set_session_harness(task_id, h.id());
        launched_at = wall_millis();
      });
  if (!spawned) return std::unexpected(std::move(spawned).error());

  std::optional<std::pair<std::string, std::optional<std::string>>> resumed;
  // A resumed conversation passes its id and transcript cursor on to the writes below, while a new
  // one opens a working span of its own.
  if (outcome == Outcome::Resume) {
    resumed = std::pair{session_id, calvorine_machine::session_store::transcripts::live_cursor(h, session_id)};
  } else {
    auto opened = open_working_span(state, h, project_id, task_id, session_id, workspace, launched_at);
    if (!opened) return std::unexpected(std::move(opened).error());
  }
  // Built only once the agent has been spawned, so a failed launch leaves neither the user's event
  // nor the state move on the task.
  const auto writes = resume_writes(task_id, resumed, options.user_event, options.move_to, options.read_comment);
  return append_all(state, project_id, task_id, writes);
}

}  // namespace calvorine_machine::session
