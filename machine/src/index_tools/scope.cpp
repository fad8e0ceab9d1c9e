/*
 * Decides which repositories a call reads, and from which folder or commit, by the kind of
 * session. repos loads the project and takes one of three routes: the project's own checkouts for
 * Chat and Global, the worktrees of the review run for ReviewEval, and the task's workspace for
 * the other kinds. Each route leaves out repositories it cannot resolve, refuses when none is
 * left, and ends in pick, which narrows the list by the `repo` argument. branch_impact goes
 * through repos as well, then compares each repository with its base.
 */
#include <algorithm>
#include <system_error>

#include "git/diff.h"
#include "git/impact_range.h"
#include "git/runner.h"
#include "index_tools/index_tools.h"
#include "project/workspace.h"
#include "data_dir/data_paths.h"
#include "store/events.h"
#include "task_stream/fold.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_machine::mcp::index_tools {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace {

// The last component of a path, with invalid UTF-8 replaced; none for a path that has none.
std::optional<std::string> dir_name(const fs::path& path) {
  fs::path p = path;
  // A trailing slash leaves the filename empty: "/src/app/" becomes "/src/app" and yields "app",
  // while "/" still has none and gives nullopt.
  if (!p.has_filename()) p = p.parent_path();
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return calvorine_index::text::lossy_utf8(name);
}

bool exists_here(const fs::path& p) {
  std::error_code ec;
  // The error_code overload does not throw, and an entry whose status cannot be read counts as
  // absent. A symbolic link is judged by itself, not by its target.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string joined_names(const std::vector<Repo>& list) {
  std::string out;
  for (const Repo& r : list) {
    if (!out.empty()) out += ", ";
    out += r.name;
  }
  return out;
}

std::expected<std::vector<Repo>, StoreError> refused(std::string text) {
  return std::unexpected(StoreError::other(std::move(text)));
}

std::expected<std::vector<Repo>, StoreError> review_eval_repos(ToolHost& host, const TaskScope& scope,
                                                               const calvorine_machine::project::Project& project,
                                                               const json::Value& arguments) {
  auto trees = review_worktrees(host, scope);
  if (!trees) return std::unexpected(std::move(trees).error());
  std::vector<Repo> list;
  for (const auto& [name, path] : *trees) {
    // A worktree is tied to its project repository by folder name alone, and the first match wins.
    // Both names have been through lossy_utf8, so names with invalid bytes are compared in their
    // replaced form.
    auto match = std::ranges::find_if(project.repo_paths, [&](const std::string& repo) {
      auto last = dir_name(repo);
      return last && *last == name;
    });
    // A folder that matches no project repository has no source to give, so it is left out.
    if (match == project.repo_paths.end()) continue;
    list.push_back(Repo{name, fs::path(*match), path, std::nullopt, std::nullopt});
  }
  if (list.empty()) return refused("this review's worktrees are gone, so there is no code to index");
  return pick(std::move(list), arguments, "this review's worktrees");
}

std::expected<std::vector<Repo>, StoreError> workspace_repos(const TaskScope& scope,
                                                             const calvorine_machine::project::Project& project,
                                                             const json::Value& arguments) {
  // workspace_dir refuses a task id that is not one plain path segment.
  auto workspace = calvorine_machine::project::workspace_dir(scope.task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  std::vector<Repo> list;
  for (const std::string& repo : project.repo_paths) {
    auto name = dir_name(repo);
    if (!name) continue;
    // The folder is built from the raw path and not from name, whose invalid bytes were replaced
    // and which might then not match the folder on disk.
    fs::path tree = *workspace / fs::path(repo).filename();
    // With a trailing slash filename() is empty and the line above would give the workspace folder
    // itself, so the name is taken one level up.
    if (!fs::path(repo).has_filename()) tree = *workspace / fs::path(repo).parent_path().filename();
    if (!exists_here(tree)) continue;
    // source stays the project's repository, which the base branch is resolved from, while path is
    // the task's worktree, where the code is read.
    list.push_back(Repo{*name, fs::path(repo), tree, std::nullopt, std::nullopt});
  }
  if (list.empty()) return refused("this task has no worktree on this machine, so there is no code to index");
  return pick(std::move(list), arguments, "this task's workspace");
}

}  // namespace

std::vector<Repo> project_repos(const calvorine_machine::project::Project& project) {
  std::vector<Repo> out;
  for (const std::string& repo : project.repo_paths) {
    auto name = dir_name(repo);
    if (!name) continue;
    const std::string branch = calvorine_machine::git::default_branch(repo);
    auto commit = calvorine_machine::git::rev_parse(repo, branch);
    if (!commit) continue;
    // The checkout may have another branch checked out; the commit in `at` makes readers use the
    // default branch instead.
    out.push_back(Repo{*name, fs::path(repo), fs::path(repo), std::nullopt, *commit});
  }
  return out;
}

std::expected<std::vector<Repo>, StoreError> pick(std::vector<Repo> list, const json::Value& arguments,
                                                  std::string_view place) {
  // Arguments that are no object, or a `repo` that is missing, not a string or blank, leave the
  // list whole.
  const json::Value* wanted = arguments.is_object() ? arguments.find("repo") : nullptr;
  if (wanted == nullptr || !wanted->is_string()) return list;
  const std::string name = calvorine_core::util::trim(wanted->as_string());
  if (name.empty()) return list;
  std::vector<Repo> kept;
  for (const Repo& r : list) {
    // Repositories in different folders can share a last component, so more than one may be kept.
    if (r.name == name) kept.push_back(r);
  }
  if (kept.empty()) {
    // The refusal lists the names that would have matched, so the agent can correct its call.
    return refused("no repo `" + name + "` in " + std::string(place) + "; it has: " + joined_names(list));
  }
  return kept;
}

std::expected<std::vector<Repo>, StoreError> repos(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto project = host.project(scope.project_id);
  if (!project) return std::unexpected(std::move(project).error());
  if (scope.kind == SessionKind::Chat || scope.kind == SessionKind::Global) {
    auto list = project_repos(*project);
    if (list.empty()) {
      return refused("this project has no repo with a default branch on this machine, so there is no code to index");
    }
    return pick(std::move(list), arguments, "this project");
  }
  if (scope.kind == SessionKind::ReviewEval) return review_eval_repos(host, scope, *project, arguments);
  return workspace_repos(scope, *project, arguments);
}

std::expected<std::vector<std::pair<std::string, fs::path>>, StoreError> review_worktrees(ToolHost& host,
                                                                                         const TaskScope& scope) {
  auto conn = host.open_ledger(scope.project_id);
  if (!conn) return std::unexpected(std::move(conn).error());
  auto events = calvorine_core::store::events::list_events(*conn, scope.task_id);
  if (!events) return std::unexpected(std::move(events).error());
  // The task's state is not read from a row here; it is rebuilt by folding its events.
  auto task = calvorine_core::task_stream::fold_task(*events);
  // The review run is the task's run that holds the step run this session answers.
  std::optional<std::string> run_id;
  if (task && scope.step) {
    // review_run is tried first, so it wins if both runs should hold the step. A session without a
    // step finds no run and is refused below.
    for (const auto* run : {&task->review_run, &task->run}) {
      if (!*run) continue;
      const bool holds = std::ranges::any_of((*run)->steps, [&](const auto& s) { return s.id == *scope.step; });
      if (holds) {
        run_id = (*run)->run_id;
        break;
      }
    }
  }
  if (!run_id) return std::unexpected(StoreError::other("this reviewer's review run is over"));
  std::vector<std::pair<std::string, fs::path>> out;
  // The run id comes from the ledger: only one plain path segment may name a folder.
  if (!calvorine_machine::store::paths::is_path_segment(*run_id)) return out;
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return out;
  const fs::path folder = *root / "review-worktrees" / ("run-" + *run_id);
  std::error_code ec;
  // A missing folder sets ec, so the loop never starts and the list stays empty. An error while
  // advancing ends the loop and keeps the entries found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, because the loop runs on ec: one entry that cannot be examined is
    // skipped without ending the walk.
    std::error_code kind;
    if (!it->is_directory(kind) || kind) continue;
    out.emplace_back(calvorine_index::text::lossy_utf8(it->path().filename().string()), it->path());
  }
  // Directory iteration has no fixed order; sorting keeps replies the same from call to call.
  std::ranges::sort(out);
  return out;
}

std::string scope_words(const std::vector<Repo>& list, const json::Value& arguments) {
  std::string out = "the committed code of " + joined_names(list);
  // Reads, for example, "the committed code of a, b under `src`"; a blank or non-string path adds
  // nothing.
  const json::Value* path = arguments.is_object() ? arguments.find("path") : nullptr;
  if (path != nullptr && path->is_string()) {
    const std::string under = calvorine_core::util::trim(path->as_string());
    if (!under.empty()) out += " under `" + under + "`";
  }
  return out;
}

std::vector<calvorine_machine::git::RepoImpact> branch_impact(ToolHost& host, const TaskScope& scope,
                                                              const calvorine_core::domain::Task& task) {
  std::vector<calvorine_machine::git::RepoImpact> out;
  // An empty value in place of arguments means pick does not narrow the list.
  auto list = repos(host, scope, json::Value());
  if (!list) return out;
  for (const Repo& r : *list) {
    auto base = host.resolve_base_branch(task, r.source.string(), scope.project_id);
    // The base is resolved from the project's repository, but the comparison below runs in the
    // folder the code is read from.
    if (!base || base->empty()) continue;
    out.push_back(calvorine_machine::git::impact_worktree(r.path.string(), r.name, *base));
  }
  return out;
}

}  // namespace calvorine_machine::mcp::index_tools
