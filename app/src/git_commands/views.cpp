/*
 * Answers what a task changed or committed by picking, for each repository of the project, one
 * source: the worktree if present, else the latest recorded merge, else the local branch.
 * `task_diffs`, `task_commits` and `branch_has_commits` walk the repositories in that same order,
 * so a change to the order in one belongs in all three. The single-commit reads first settle on a
 * directory, then resolve the revision to a full id there, and only then ask git for the content.
 */
#include "git_commands/views.h"

#include <iostream>
#include <system_error>

#include "tasks/branch.h"
#include "git/freshness.h"
#include "git/status.h"
#include "git/undo.h"
#include "git_commands/recorded_merge.h"
#include "git_commands/texts.h"

namespace calvorine_lib::git_commands {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
using calvorine_core::domain::MergeRecord;

namespace {

// The newest record of the repository named `name`.
const MergeRecord* latest_merge(const Task& task, const std::string& name) {
  // Searches from the back because later merges stand later in the list: with records for api,
  // web, api, the name "api" gives the third. The pointer refers into the task, so it is valid
  // only while that task lives unchanged; null means no merge was recorded.
  for (auto it = task.merge_commits.rbegin(); it != task.merge_commits.rend(); ++it) {
    if (it->repo == name) return &*it;
  }
  return nullptr;
}

// The option test comes first, so a name git could take for an option never reaches the lookup.
bool has_local_branch(const std::string& repo, const std::string& branch) {
  return !git::option_like(branch) && git::local_branch(repo, branch).has_value();
}

// A path made absolute and free of "." and ".." and symbolic links as far as it exists.
fs::path canonical_form(const fs::path& p) {
  // Resolves the part of the path that exists and normalises the rest, so a missing path still
  // gets a comparable form. On an error only the text is normalised, and symbolic links then stay
  // as they are.
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : out;
}

// Compares part by part, not as text: "/d/workspaces/t1" is inside "/d/workspaces", but
// "/d/workspaces-old/t1" is not. The folder itself does not count, because something must be left
// of `path` after the last matching part. Both paths should already be canonical, or ".." would be
// compared as a name.
bool inside(const fs::path& path, const fs::path& folder) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

CmdResult<std::string> full_commit_id(const std::string& dir, const std::string& revision) {
  CV_TRY_VOID(git::plain_word(revision));
  // The suffix makes git follow a tag to its commit and fail for a tree or blob, so the id
  // returned is always a commit's.
  auto id = git::rev_parse(dir, revision + "^{commit}");
  if (!id) return std::unexpected(StoreError::other(texts::no_such_commit(revision)));
  return *id;
}

// A repository with none of the three sources adds no entry, so the result can be shorter than the
// project's list. An error from a worktree or branch ends the whole call, while an unreadable
// merge is logged and only its repository left out.
CmdResult<std::vector<git::RepoDiff>> task_diffs(AppState& state, const std::string& project_id,
                                                 const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  const std::string branch = commands::task_branch_name(f.project, f.task);
  std::vector<git::RepoDiff> out;
  for (const auto& repo : f.project.repo_paths) {
    const std::string name = repo_name(repo);
    const fs::path wt = workspace / name;
    if (present(wt)) {
      out.push_back(CV_TRY(git::diff_worktree(wt.string(), name, branch, base_of(f, repo))));
      continue;
    }
    if (const MergeRecord* m = latest_merge(f.task, name)) {
      // The base stored with the merge is preferred, since the task's base may resolve differently
      // by now.
      const std::string base = m->base ? *m->base : base_of(f, repo);
      auto d = git::diff_merge_commit(repo, name, branch, base, recorded(*m));
      if (!d) {
        std::cerr << "get_review: merge commit " << m->short_sha << " unreadable: " << d.error().display() << "\n";
        continue;
      }
      out.push_back(std::move(*d));
      continue;
    }
    if (has_local_branch(repo, branch)) out.push_back(CV_TRY(git::diff_branch(repo, name, branch, base_of(f, repo))));
  }
  return out;
}

// Takes sources and handles errors as `task_diffs` does, but lists commits instead of file
// changes.
CmdResult<std::vector<git::RepoCommits>> task_commits(AppState& state, const std::string& project_id,
                                                      const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  const std::string branch = commands::task_branch_name(f.project, f.task);
  std::vector<git::RepoCommits> out;
  for (const auto& repo : f.project.repo_paths) {
    const std::string name = repo_name(repo);
    const fs::path wt = workspace / name;
    if (present(wt)) {
      out.push_back(CV_TRY(git::list_commits(wt.string(), name, branch, base_of(f, repo))));
      continue;
    }
    if (const MergeRecord* m = latest_merge(f.task, name)) {
      const std::string base = m->base ? *m->base : base_of(f, repo);
      auto c = git::list_merge_commit(repo, name, branch, base, recorded(*m));
      if (!c) {
        std::cerr << "list_commits: merge commit " << m->short_sha << " unreadable: " << c.error().display() << "\n";
        continue;
      }
      out.push_back(std::move(*c));
      continue;
    }
    if (has_local_branch(repo, branch)) {
      out.push_back(CV_TRY(git::list_branch_commits(repo, name, branch, base_of(f, repo))));
    }
  }
  return out;
}

CmdResult<bool> branch_has_commits(AppState& state, const std::string& project_id, const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  const std::string branch = commands::task_branch_name(f.project, f.task);
  for (const auto& repo : f.project.repo_paths) {
    const std::string name = repo_name(repo);
    const fs::path wt = workspace / name;
    if (present(wt)) {
      // Uncommitted files count as work too; they are looked for only when no commit is ahead. A
      // worktree that is level and clean settles this repository, so its merge records and branch
      // are not consulted.
      if (CV_TRY(git::has_commits_ahead(wt.string(), base_of(f, repo))) || git::has_uncommitted(wt.string())) return true;
      continue;
    }
    if (latest_merge(f.task, name)) return true;
    if (!has_local_branch(repo, branch)) continue;
    // The branch must differ in content: one whose changes cancel out does not count.
    if (CV_TRY(git::diff_branch(repo, name, branch, base_of(f, repo))).has_changes) return true;
  }
  return false;
}

CmdResult<std::string> task_commit_dir(AppState& state, const std::string& project_id, const std::string& task_id,
                                       const std::string& repo) {
  const Project project = CV_TRY(read_project(state, project_id));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  // The name is matched against the project before it becomes part of a path, so an unknown one
  // ends here and is never joined to the workspace folder.
  const auto path = repo_named(project, repo);
  if (!path) return std::unexpected(StoreError::other(texts::repo_not_in_project(repo)));
  const fs::path wt = workspace / repo;
  return present(wt) ? wt.string() : *path;
}

CmdResult<std::vector<git::FileChange>> task_commit_diff(AppState& state, const std::string& project_id,
                                                         const std::string& task_id, const std::string& repo,
                                                         const std::string& sha) {
  // The id is resolved in the same directory the diff is read from, so both see the same
  // repository.
  const std::string dir = CV_TRY(task_commit_dir(state, project_id, task_id, repo));
  const std::string id = CV_TRY(full_commit_id(dir, sha));
  return git::commit_diff(dir, id);
}

CmdResult<git::CommitDetail> git_commit_detail(AppState& state, const std::string& project_id, const std::string& path,
                                               const std::string& sha) {
  const Project project = CV_TRY(read_project(state, project_id));
  const fs::path asked = canonical_form(path);
  // Accepts a path that equals one of the project's repositories or lies below the workspaces
  // folder. If the data folder cannot be determined, only the first way remains.
  bool accepted = false;
  for (const auto& repo : project.repo_paths) {
    if (canonical_form(repo) == asked) accepted = true;
  }
  if (!accepted) {
    if (auto data = commands::core_data_dir()) accepted = inside(asked, canonical_form(fs::path(*data) / "workspaces"));
  }
  if (!accepted) return std::unexpected(StoreError::other(texts::not_a_checkout(path)));
  CV_TRY_VOID(git::plain_word(sha));
  // Git runs in the canonical path, the same one that was tested above, not in the spelling the
  // caller sent.
  const auto id = git::rev_parse(asked.string(), sha + "^{commit}");
  if (!id) return std::unexpected(StoreError::other(texts::commit_does_not_resolve(sha)));
  return git::commit_detail(asked.string(), *id);
}

}  // namespace calvorine_lib::git_commands
