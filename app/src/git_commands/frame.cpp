/*
 * Holds the steps the git commands share: reading the project, task and bases, locating worktrees,
 * checking who drives a run, and appending events. Each registry or ledger access is a pass of its
 * own, so what a command read before its git work may have changed by the time it appends.
 * Worktree paths all rest on repo_name, joined to the task's workspace, and code that builds such
 * a path must use the same name.
 */
#include "git_commands/frame.h"

#include <system_error>

#include "tasks/branches.h"
#include "project_commands/projects.h"
#include "domain/payloads/notes.h"
#include "git/names.h"
#include "git/worktree.h"
#include "git_commands/texts.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::git_commands {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;

CmdResult<Project> read_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<Project> {
    Project p = CV_TRY(store::registry::get_project(reg, project_id));
    return p;
  });
}

CmdResult<Task> read_task(AppState& state, const std::string& project_id, const std::string& task_id) {
  return commands::with_project_ledger(state, project_id,
                                       [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
}

// The project comes first because its repository paths drive the base lookups. The first failure
// ends the read, so a caller gets complete facts or an error. Each repository has an entry in
// configured_base, which is nullopt where no base is set.
CmdResult<Facts> read_facts(AppState& state, const std::string& project_id, const std::string& task_id) {
  Facts f;
  f.project = CV_TRY(read_project(state, project_id));
  f.task = CV_TRY(read_task(state, project_id, task_id));
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    for (const auto& repo : f.project.repo_paths) {
      f.configured_base[repo] = CV_TRY(store::registry::get_repo_base_branch(reg, project_id, repo));
    }
    return {};
  }));
  return f;
}

std::string base_of(const Facts& facts, const std::string& repo) {
  const auto it = facts.configured_base.find(repo);
  return commands::pick_base_branch(facts.task.id, facts.task.base_branch,
                                    it == facts.configured_base.end() ? std::nullopt : it->second, repo);
}

std::string repo_name(const std::string& repo_path) { return calvorine_machine::git::worktree_name(repo_path); }

// Compares worktree names, the same ones used for folders in the workspace; the first match wins.
std::optional<std::string> repo_named(const Project& project, const std::string& name) {
  for (const auto& repo : project.repo_paths) {
    if (repo_name(repo) == name) return repo;
  }
  return std::nullopt;
}

CmdResult<fs::path> workspace_of(const std::string& task_id) { return commands::workspace_dir(task_id); }

// symlink_status does not follow links, so a dangling symlink still counts as present. A path that
// cannot be examined, for example for lack of permission, sets `ec` and counts as absent instead
// of throwing.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Repositories without a worktree are passed over. The first worktree that fails the check stops
// the loop, leaving the later ones unchecked.
CmdResult<void> own_worktrees(const Project& project, const fs::path& workspace) {
  for (const auto& repo : project.repo_paths) {
    const fs::path wt = workspace / repo_name(repo);
    if (present(wt)) CV_TRY_VOID(calvorine_machine::git::own_worktree(wt, repo));
  }
  return {};
}

namespace {

// Units are cut down, not rounded: 150 minutes gives "2 hours ago" and 2,900 minutes "2 days ago".
// A time ahead of this machine's clock is held at "0 minutes ago".
std::string ago(std::int64_t since_ms) {
  const std::int64_t minutes = std::max<std::int64_t>(0, (commands::now_millis() - since_ms) / 60'000);
  if (minutes < 60) return std::to_string(minutes) + " minutes ago";
  if (minutes < 60 * 24) return std::to_string(minutes / 60) + " hours ago";
  return std::to_string(minutes / (60 * 24)) + " days ago";
}

}  // namespace

// The replica id is needed by both checks. The claim is tested before the run, so when both would
// refuse, the claim's message is the one returned. Nothing is reserved: the answer holds for the
// task as it was read.
CmdResult<void> ensure_run_driver(AppState& state, const std::string& project_id, const Task& task) {
  const std::string replica = CV_TRY(commands::with_project_ledger(
      state, project_id, [](sqlite::Connection& c) { return events::ensure_replica_id(c); }));
  if (const auto* claim = task.claimed_elsewhere(replica)) {
    return std::unexpected(
        StoreError::other(texts::claimed_elsewhere(claim->holder_phrase(), ago(claim->claimed_at), claim->is_cloud())));
  }
  // A run with no recorded starter is let through, as there is nothing to compare with this
  // replica; so is one that is no longer running.
  if (task.run && task.run->is_running() && !task.run->started_by.empty() && task.run->started_by != replica) {
    return std::unexpected(StoreError::other(texts::foreign_run(task.run->started_by)));
  }
  return {};
}

// The session hook may be unset, and then no task counts as live.
bool session_live(const std::string& task_id) {
  const auto live = commands::services().live_session;
  return live && live(task_id).has_value();
}

CmdResult<calvorine_core::domain::Event> append_as(AppState& state, const std::string& project_id,
                                                   const std::string& stream, const calvorine_core::domain::Actor& actor,
                                                   const calvorine_core::domain::EventPayload& payload, std::int64_t time) {
  return commands::with_project_ledger(state, project_id, [&](sqlite::Connection& c) {
    return events::append_event(c, stream, actor, payload, time);
  });
}

// The comment goes on the task's own stream under the system actor. Its id is new on each call, so
// repeating a call adds a second comment and does not replace the first.
CmdResult<calvorine_core::domain::Event> system_comment(AppState& state, const std::string& project_id,
                                                        const std::string& task_id, const std::string& body,
                                                        std::int64_t time) {
  payload::CommentAdded comment;
  comment.comment_id = calvorine_core::domain::Event::new_id();
  comment.body = body;
  return append_as(state, project_id, task_id, calvorine_core::domain::Actor::system(),
                   calvorine_core::domain::EventPayload(std::move(comment)), time);
}

}  // namespace calvorine_lib::git_commands
