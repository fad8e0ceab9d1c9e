/*
 * Records an agent session's life on a task as ledger events and gathers what the session left
 * behind when it ends. The main ending path notes the end with the fleet, kills the session, lets
 * `finalize_span` collect commits, activity trail and transcript, and appends the closing event
 * last, because that event carries the cursor `finalize_span` returns. When the kill finds nothing
 * live, the task's own record decides whether a closing event is still due. Each append is a
 * separate ledger hold, so a failure midway leaves the earlier events in place.
 */
#include "session/spans.h"

#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

#include "agent/fleet/fleet.h"
#include "agent/session/session_manager.h"
#include "agent/trail.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "git/history.h"
#include "harness/harness_id.h"
#include "replica/replica.h"
#include "session/task_reads.h"
#include "session/trail_ledger.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace fleet = calvorine_machine::agent::fleet;
using calvorine_core::domain::Actor;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// Appends one event in a hold of its own and keeps only success or failure. The time is read
// before the ledger is asked for, so waiting for the hold does not move the event's timestamp.
Result<void> append_one(SessionHost& host, const std::string& project_id, const std::string& task_id, const Actor& actor,
                        const calvorine_core::domain::EventPayload& p) {
  const auto now = wall_millis();
  return replica::with_ledger<void>(host, project_id, [&](Conn& c) -> Result<void> {
    auto appended = events::append_event(c, task_id, actor, p, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
}

// The repository's name inside the workspace: the last part of its path, else "repo".
std::string repo_name(const std::string& repo_path) {
  // "/work/app" gives "app", while "/work/app/" has an empty last part and gives "repo". The name
  // is both the worktree's directory and half of the key that tells recorded commits apart, so
  // changing it would make old commits look new.
  const auto name = std::filesystem::path(repo_path).filename().string();
  return name.empty() ? std::string("repo") : name;
}

// Notes on the task that the span closed without all its commits, so nobody reads the list as whole.
void note_capture_failure(SessionHost& host, const std::string& project_id, const std::string& task_id,
                          const std::string& failure) {
  payload::CommentAdded note;
  note.comment_id = calvorine_core::domain::Event::new_id();
  note.body = "Not every commit of this session could be recorded on the task: " + failure;
  // The note is best effort: if it cannot be appended either, the failure is printed and the span
  // still closes.
  auto noted = append_one(host, project_id, task_id, Actor::system(), note);
  if (!noted) std::cerr << "commit capture warning (task " << task_id << "): " << noted.error().display() << "\n";
}

}  // namespace

// The launch time passed last is unnamed and unused; the event gets the time `append_one` reads.
Result<void> open_working_span(SessionHost& host, const calvorine_machine::harness::Harness& harness,
                               const std::string& project_id, const std::string& task_id,
                               const std::string& session_id, const std::string& workspace, std::int64_t) {
  // Only a harness that lets the caller choose the session id is sure to run under the one passed
  // in. For the others the start record carries an empty id.
  const bool chosen = harness.capabilities().caller_chosen_session_id;
  payload::SessionStarted started;
  started.session_id = chosen ? session_id : std::string();
  started.workspace = workspace;
  started.harness = std::string(calvorine_machine::harness::to_string(harness.id()));
  return append_one(host, project_id, task_id, Actor::system(), started);
}

// Safe to repeat: commits are matched by repository name and sha against those already on the
// task. With A and B recorded and A, B and C in the worktree, only C is appended and the answer is
// 1. Each commit is its own append, so those written before a failure stay and the next call skips
// them.
Result<std::size_t> record_new_commits(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  auto task = read_task(host, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto project = host.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = host.workspace_dir(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  std::set<std::pair<std::string, std::string>> recorded;
  for (const auto& c : task->commits) recorded.emplace(c.repo, c.sha);
  // Commits are credited to the session the task names at this moment, or to the system when it
  // has none.
  const Actor actor = task->session ? Actor::agent(task->session->session_id) : Actor::system();
  std::size_t added = 0;
  for (const auto& repo : project->repo_paths) {
    const std::string name = repo_name(repo);
    const auto dir = *workspace / name;
    std::error_code ec;
    // The error code form answers false instead of throwing, so a repository without a worktree in
    // this workspace is passed over.
    if (!std::filesystem::is_directory(dir, ec)) continue;
    auto base = host.resolve_base_branch(*task, repo, project_id);
    // A base branch that cannot be resolved falls back to "main".
    auto commits = calvorine_machine::git::observe_commits(dir.string(), base ? *base : std::string("main"));
    if (!commits) continue;
    for (const auto& c : *commits) {
      if (recorded.contains({name, c.sha})) continue;
      payload::CommitRecorded r{name, c.sha, c.short_sha, c.subject, c.author, c.files, c.time_ms};
      auto appended = append_one(host, project_id, task_id, actor, r);
      if (!appended) return std::unexpected(std::move(appended).error());
      // Keeps the set current within this call: two project paths ending in the same name, such as
      // "/a/app" and "/b/app", lead to the same worktree, and its commits must not be appended
      // twice.
      recorded.emplace(name, c.sha);
      ++added;
    }
  }
  return added;
}

// Finds the agent program behind a session from the task's events. There is no way to report an
// error here, so events that cannot be loaded give the Claude driver.
const calvorine_machine::harness::Harness& span_harness(SessionHost& host, const std::string& project_id,
                                                        const std::string& task_id, const std::string& session_id) {
  auto stream = replica::with_ledger<std::vector<calvorine_core::domain::Event>>(
      host, project_id, [&](Conn& c) { return events::load_task_events(c, task_id); });
  if (!stream) return calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude);
  return calvorine_machine::harness::for_session(*stream, session_id);
}

// Both callers kill the session first, so commits and transcript are read after its end. No step's
// failure stops the next: each is logged, and the caller still gets a `SpanEnd` with which to
// write its closing event.
SpanEnd finalize_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                      const std::string& session_id) {
  SpanEnd end;
  auto captured = record_new_commits(host, project_id, task_id);
  if (!captured) {
    end.capture_failure = captured.error().display();
    std::cerr << "commit capture warning (task " << task_id << "): " << *end.capture_failure << "\n";
    note_capture_failure(host, project_id, task_id, *end.capture_failure);
  }
  // What the agent touched in this span becomes one ledger record; a write that fails puts the
  // steps back, so the next close tries again instead of losing them.
  auto& trails = calvorine_machine::agent::trail::Trails::global();
  // `take` empties the task's trail, so steps added later belong to a later close. A span without
  // steps writes no record.
  if (auto steps = trails.take(task_id); !steps.empty()) {
    auto recorded = trail_ledger::record_span(host, project_id, task_id, session_id,
                                              calvorine_machine::agent::trail::kept(steps));
    if (!recorded) {
      std::cerr << "trail record warning (task " << task_id << "): " << recorded.error().display() << "\n";
      trails.restore(task_id, std::move(steps));
    }
  }
  const auto& harness = span_harness(host, project_id, task_id, session_id);
  auto store = host.app_setting("store_transcripts");
  // Archiving needs the exact text "true"; an unset setting, another value such as "1" or a failed
  // read all leave it off.
  if (store && *store == std::optional<std::string>("true")) {
    auto dir = host.data_dir();
    // A missing data directory is turned into the same kind of failed result as a failed archive,
    // so one warning below covers both.
    auto archived = dir ? calvorine_machine::session_store::transcripts::archive(
                              harness, calvorine_core::store::paths::DataDir(*dir), project_id, session_id)
                        : Result<bool>(std::unexpected(std::move(dir).error()));
    if (!archived) {
      std::cerr << "transcript archive warning (session " << session_id << "): " << archived.error().display() << "\n";
    }
  }
  // Read whether or not the transcript was archived, since the cursor comes from the harness and
  // session id alone.
  end.cursor = calvorine_machine::session_store::transcripts::live_cursor(harness, session_id);
  return end;
}

Result<void> stop_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                       const std::string& reason) {
  // Noted before the kill, so the fleet already holds the reason when the session disappears.
  host.agent_fleet().note_end(fleet::RowKey{task_id, fleet::RowKind::Session}, fleet::EndHow::Stopped);
  const auto ended = host.task_sessions().kill(task_id);
  std::optional<std::string> cursor;
  if (ended) {
    host.revoke_task_tokens(task_id);
    cursor = finalize_span(host, project_id, task_id, *ended).cursor;
  }
  auto me = replica_id(host, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  if (ended) {
    return append_one(host, project_id, task_id, Actor::user(), payload::SessionStopped{*ended, reason, cursor});
  }
  // Nothing was live here, but the record may still say running. A task that cannot be read counts
  // as nothing to stop.
  auto task = read_task(host, project_id, task_id);
  if (!task) return {};
  const auto& s = task->session;
  // Only a running record with this machine's replica id, or with none, is closed. For machine
  // "m1", a record of "m2" is left alone, as its session may be alive there. No span was
  // finalized, so the event has no cursor.
  if (!s || !s->running || !(s->replica_id.empty() || s->replica_id == *me)) return {};
  return append_one(host, project_id, task_id, Actor::user(), payload::SessionStopped{s->session_id, reason, std::nullopt});
}

// A task without a session passes, and so does a session with an empty replica id, which counts as
// local. On machine "m1", "m1" and "" pass and "m2" is refused.
Result<void> ensure_session_local(SessionHost& host, const std::string& project_id, const Task& task) {
  auto me = replica_id(host, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  if (!task.session || task.session->replica_id.empty() || task.session->replica_id == *me) return {};
  const std::string owner = host.owner_phrase(project_id, task.session->user_id);
  return std::unexpected(StoreError::other(
      "this task's agent session is on " + owner +
      ", so this machine can't act on it — its workspace and its conversation are both over there. Watch it here, or "
      "start your own session once that one has finished."));
}

Result<void> ensure_session_local_by_id(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  auto task = read_task(host, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  return ensure_session_local(host, project_id, *task);
}

Result<void> pause_session_inner(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  return pause_session_inner(host, project_id, task_id, fleet::EndHow::Paused);
}

// Both checks come before the kill, so a refused pause leaves the agent running.
Result<void> pause_session_inner(SessionHost& host, const std::string& project_id, const std::string& task_id,
                                 fleet::EndHow how) {
  auto driver = ensure_run_driver_by_id(host, project_id, task_id);
  if (!driver) return driver;
  auto local = ensure_session_local_by_id(host, project_id, task_id);
  if (!local) return local;
  return pause_local_session(host, project_id, task_id, how);
}

Result<void> pause_local_session(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  return pause_local_session(host, project_id, task_id, fleet::EndHow::Paused);
}

Result<void> pause_local_session(SessionHost& host, const std::string& project_id, const std::string& task_id,
                                 fleet::EndHow how) {
  host.agent_fleet().note_end(fleet::RowKey{task_id, fleet::RowKind::Session}, how);
  const auto killed = host.task_sessions().kill(task_id);
  // Revoked even when the kill found no live session, unlike in `stop_span`.
  host.revoke_task_tokens(task_id);
  std::optional<std::string> paused;
  std::optional<std::string> cursor;
  if (killed) {
    paused = *killed;
    cursor = finalize_span(host, project_id, task_id, *killed).cursor;
  } else {
    // Without a live session, a record still marked running is paused with no cursor. Its replica
    // id is not compared here; that check is the caller's part.
    auto task = read_task(host, project_id, task_id);
    if (task && task->session && task->session->running) paused = task->session->session_id;
  }
  // Nothing live and nothing recorded as running is a success without an event.
  if (!paused) return {};
  return append_one(host, project_id, task_id, Actor::user(), payload::SessionPaused{*paused, cursor});
}

}  // namespace calvorine_machine::session
