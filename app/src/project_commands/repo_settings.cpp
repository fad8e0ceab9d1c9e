/*
 * Reads and changes the settings kept per repository and two application-wide flags, and derives
 * from them the read-only part of an agent's prompt. Most functions are a single registry call
 * under the state's lock. The environment and provisioning setters normalise their input first and
 * store nothing if that refuses. Changing the read-only flag reaches further: the flag is stored,
 * the checkout's git include file is brought in line with it, and the sessions that need a restart
 * are returned.
 */
#include "project_commands/repo_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unordered_set>

#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "agent/read_only_check.h"
#include "checks/normalize.h"
#include "project_commands/git_backstop.h"
#include "task_notes/notes.h"
#include "project_commands/projects.h"
#include "state/state.h"
#include "git/diff.h"
#include "git/names.h"
#include "json/record.h"
#include "project/workspace.h"
#include "session/interrupted.h"
#include "registry/allowed_commands.h"
#include "store/events.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::RepoPath> =
    record_def("RepoPath", field("repo", &calvorine_lib::commands::RepoPath::repo),
               field("path", &calvorine_lib::commands::RepoPath::path),
               field("isDir", &calvorine_lib::commands::RepoPath::is_dir));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(RepoPath)

namespace fs = std::filesystem;
namespace reg = store::registry;
namespace push_guard = calvorine_machine::agent::push_guard;
namespace read_only = calvorine_machine::agent::read_only;

namespace {

// What a backstop that no longer guards anything holds: it must stay a valid include file.
constexpr std::string_view kNeutralBackstop =
    "# Written by Calvorine: this repository is neither push-guarded nor read-only\n"
    "# for agents any more, so this file adds nothing.\n";
// Pins the exact text: an edit that changes its length does not compile until this count is
// changed as well.
static_assert(kNeutralBackstop.size() == 128);

// Rewrites the checkout's include file when one is in place; the next agent run writes a missing one.
// Every failure but a failed neutral write passes silently: the flag is stored already.
void align_backstop(AppState& state, const std::string& project_id, const std::string& repo_path) {
  auto data_dir = core_data_dir();
  if (!data_dir) return;
  const fs::path guard_dir = fs::path(*data_dir) / "push-guard";
  // Both settings are read back from the registry, so the file follows what is stored. This needs
  // the caller to have stored its change already.
  const bool now_read_only =
      state.with_registry([&](store::Registry& reg) { return reg::get_repo_read_only(reg, project_id, repo_path); })
          .value_or(false);
  const auto guarded_list =
      state.with_registry([&](store::Registry& reg) { return reg::push_guarded_repos(reg, project_id); })
          .value_or(std::vector<std::string>{});
  // Compared as text, so the path must be spelled as it is in the registry.
  const bool guarded = std::find(guarded_list.begin(), guarded_list.end(), repo_path) != guarded_list.end();
  const auto common = push_guard::common_dir(repo_path);
  if (!common) return;
  const fs::path include = push_guard::include_path(*common, guard_dir);
  std::error_code ec;
  // With the error code, a failed lookup reads as "no file" instead of throwing.
  if (!fs::exists(include, ec)) return;
  // Read-only is tested before the push guard, so a repository with both settings gets the form
  // with the hooks folder. The push guard alone passes no hooks folder.
  if (now_read_only) {
    (void)write_git_backstop(repo_path, guard_dir, read_only::hooks_dir(guard_dir));
    return;
  }
  if (guarded) {
    (void)write_git_backstop(repo_path, guard_dir, std::nullopt);
    return;
  }
  // The file is emptied and rewritten in place, not deleted, so whatever includes it still finds
  // it.
  std::ofstream out(include, std::ios::binary | std::ios::trunc);
  out << kNeutralBackstop;
  // Without the flush, a write error could surface only when the stream is destroyed, after the
  // check below has passed.
  out.flush();
  if (!out) {
    std::cerr << "read-only: could not lift the git backstop for " << repo_path << ": " << std::strerror(errno)
              << "\n";
  }
}

}  // namespace

CmdResult<bool> get_repo_read_only(AppState& state, const std::string& project_id, const std::string& repo_path) {
  return state.with_registry([&](store::Registry& reg) { return reg::get_repo_read_only(reg, project_id, repo_path); });
}

CmdResult<std::vector<std::string>> set_repo_read_only(AppState& state, const std::string& project_id,
                                                       const std::string& repo_path, bool on) {
  auto stored = state.with_registry(
      [&](store::Registry& reg) { return reg::set_repo_read_only(reg, project_id, repo_path, on); });
  if (!stored) return std::unexpected(std::move(stored).error());
  // Must follow the store, because align_backstop works from the registry. Its outcome is not
  // reported back: a file that could not be rewritten does not turn a stored flag into a failure.
  align_backstop(state, project_id, repo_path);
  return calvorine_machine::session::sessions_needing_restart(state, project_id, repo_path,
                                                              calvorine_machine::git::worktree_name(repo_path), on);
}

CmdResult<bool> get_repo_push_guard(AppState& state, const std::string& project_id, const std::string& repo_path) {
  return state.with_registry(
      [&](store::Registry& reg) { return reg::get_repo_push_guard(reg, project_id, repo_path); });
}

CmdResult<void> set_repo_push_guard(AppState& state, const std::string& project_id, const std::string& repo_path,
                                    bool on) {
  return state.with_registry(
      [&](store::Registry& reg) { return reg::set_repo_push_guard(reg, project_id, repo_path, on); });
}

CmdResult<std::optional<std::string>> get_repo_base_branch(AppState& state, const std::string& project_id,
                                                           const std::string& repo_path) {
  return state.with_registry(
      [&](store::Registry& reg) { return reg::get_repo_base_branch(reg, project_id, repo_path); });
}

CmdResult<void> set_repo_base_branch(AppState& state, const std::string& project_id, const std::string& repo_path,
                                     const std::string& base_branch) {
  // Blank text means no base branch: "  main " is stored as "main", while "   " trims to nothing
  // and is passed on as none.
  std::optional<std::string> branch = calvorine_core::util::trim(base_branch);
  if (branch->empty()) branch.reset();
  return state.with_registry(
      [&](store::Registry& reg) { return reg::set_repo_base_branch(reg, project_id, repo_path, branch); });
}

CmdResult<std::vector<calvorine_machine::project::EnvVar>> get_repo_env(AppState& state, const std::string& project_id,
                                                                       const std::string& repo_path) {
  return state.with_registry([&](store::Registry& reg) { return reg::get_repo_env(reg, project_id, repo_path); });
}

CmdResult<void> set_repo_env(AppState& state, const std::string& project_id, const std::string& repo_path,
                             std::vector<calvorine_machine::project::EnvVar> env) {
  // Works on this call's own copy, and a refusal returns before the registry is touched.
  if (auto ok = calvorine_machine::checks::normalize_repo_env(env); !ok) return ok;
  return state.with_registry([&](store::Registry& reg) { return reg::set_repo_env(reg, project_id, repo_path, env); });
}

CmdResult<calvorine_machine::project::RepoProvisioning> get_repo_provisioning(AppState& state,
                                                                             const std::string& project_id,
                                                                             const std::string& repo_path) {
  return state.with_registry(
      [&](store::Registry& reg) { return reg::get_repo_provisioning(reg, project_id, repo_path); });
}

CmdResult<void> set_repo_provisioning(AppState& state, const std::string& project_id, const std::string& repo_path,
                                      calvorine_machine::project::RepoProvisioning provisioning) {
  // Comes before the store so that the texts allowed below are the same ones that are stored.
  if (auto ok = calvorine_machine::checks::normalize_provisioning(provisioning); !ok) return ok;
  // Storing provisioning also allows its commands, in the same locked step, so no other user of
  // the state sees the new provisioning before that step ends. A setup command, no cleanup command
  // and two checks give three texts to allow. The first error ends the step and is returned.
  return state.with_registry([&](store::Registry& reg) -> calvorine_core::store::Result<void> {
    CV_TRY_VOID(reg::set_repo_provisioning(reg, project_id, repo_path, provisioning));
    std::vector<std::string> texts;
    for (const auto& c : {provisioning.setup_command, provisioning.cleanup_command}) {
      if (c) texts.push_back(*c);
    }
    for (const auto& check : provisioning.checks) texts.push_back(check.command);
    for (const auto& text : texts) CV_TRY_VOID(reg::allow_command(reg, text));
    return {};
  });
}

// Adds the project's read-only repositories to a prompt section, in the order of the project's
// paths. Each is listed under its worktree name with the place where the task finds it.
std::optional<std::string> with_read_only_section(std::optional<std::string> section, AppState& state,
                                                  const std::string& project_id,
                                                  const calvorine_machine::project::Project& project,
                                                  const std::string& task_id) {
  // This local has the same name as the namespace alias. The later uses of read_only:: still reach
  // the namespace, because a name before "::" is not looked up among variables.
  const auto read_only =
      state.with_registry([&](store::Registry& reg) { return reg::read_only_repos(reg, project_id); })
          .value_or(std::vector<std::string>{});
  const auto workspace = calvorine_machine::project::workspace_dir(task_id);
  std::vector<read_only::RepoPair> pairs;
  for (const auto& repo : project.repo_paths) {
    if (std::find(read_only.begin(), read_only.end(), repo) == read_only.end()) continue;
    std::string name = calvorine_machine::git::worktree_name(repo);
    std::string location = repo;
    std::error_code ec;
    // The task's own worktree is preferred once it exists. With workspace "/w" and worktree name
    // "api", the location is "/w/api" if present, otherwise the repository path itself.
    if (workspace && fs::exists(*workspace / name, ec)) {
      location = calvorine_machine::git::lossy_utf8((*workspace / name).string());
    }
    pairs.emplace_back(std::move(name), std::move(location));
  }
  auto listed = read_only::prompt_section(pairs);
  // With nothing to list, the caller's section comes back unchanged, even if it is none. With no
  // section, the list stands alone; with both, a blank line separates them.
  if (!listed) return section;
  if (!section) return listed;
  return *section + "\n\n" + *listed;
}

CmdResult<bool> get_read_only_sandbox(AppState& state) {
  // The flag is named here as text but written through a dedicated setter, so the two must keep
  // agreeing on the name.
  return state.with_registry([](store::Registry& reg) { return reg::get_app_flag(reg, "read_only_sandbox"); });
}

CmdResult<void> set_read_only_sandbox(AppState& state, bool enabled) {
  return state.with_registry([&](store::Registry& reg) { return reg::set_read_only_sandbox(reg, enabled); });
}

CmdResult<bool> get_primary_replica(AppState& state) {
  return state.with_registry([](store::Registry& reg) { return reg::get_app_flag(reg, "primary_replica"); });
}

CmdResult<void> set_primary_replica(AppState& state, bool primary) {
  return state.with_registry([&](store::Registry& reg) { return reg::set_primary_replica(reg, primary); });
}

CmdResult<std::string> local_replica_id(AppState& state, const std::string& project_id) {
  return with_project_ledger(state, project_id, [](sqlite::Connection& conn) {
    return calvorine_core::store::events::ensure_replica_id(conn);
  });
}

// Lists directories and files of the project's repositories, each directory ahead of the first
// file that brings it in. Only the project lookup holds the lock; the file listing runs after it.
CmdResult<std::vector<RepoPath>> list_repo_paths(AppState& state, const std::string& project_id) {
  auto project = state.with_registry([&](store::Registry& reg) { return reg::get_project(reg, project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  std::vector<RepoPath> out;
  for (const auto& repo : project->repo_paths) {
    const std::string name = calvorine_machine::git::worktree_name(repo);
    // A fresh set per repository, so a directory "src" in two repositories is listed once for
    // each.
    std::unordered_set<std::string> listed;
    for (auto& file : calvorine_machine::git::list_files(repo)) {
      for (auto& dir : ancestor_dirs(file)) {
        // The insert copies the text, so moving it into the result afterwards leaves the set
        // intact.
        if (!listed.insert(dir).second) continue;
        out.push_back({name, std::move(dir), true});
        // Checked after each entry, directories included, and counted across all repositories, so
        // a large first repository can use up the whole allowance. A list cut short here is
        // returned as a normal result, with nothing to mark it.
        if (out.size() >= kRepoPathCap) return out;
      }
      // The file name is moved only now, since its directories had to be derived from it first.
      out.push_back({name, std::move(file), false});
      if (out.size() >= kRepoPathCap) return out;
    }
  }
  return out;
}

}  // namespace calvorine_lib::commands
