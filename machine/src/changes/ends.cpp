/*
 * Works out, per repository, which commits bound a subject's work. `ends` picks the task or the
 * initiative path. Both fall back on the live branch, and both hand work that was already merged
 * to `merged_ends`, which rebuilds the ends from the merge commit. A repository without the branch
 * is left out rather than treated as an error. Nothing is kept between calls, so each call reads
 * git anew.
 */
#include "changes/ends.h"

#include <iostream>

#include "git/diff.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/undo.h"
#include "git/worktree.h"
#include "util/text.h"

namespace calvorine_machine::changes {

namespace git = calvorine_machine::git;
using calvorine_core::util::trim;

namespace {

// False also when no worktree has the branch checked out or when `status` fails, so false does not
// prove a tidy worktree.
bool uncommitted_on(const std::string& path, const std::string& branch) {
  const auto checkout = git::worktree_for_branch(path, branch);
  if (!checkout) return false;
  auto status = git::git_indexed(*checkout, {"status", "--porcelain"});
  return status && !trim(*status).empty();
}

// The live ends of `branch` in `path`; none when the branch is not there.
Result<std::optional<Ends>> live_ends(const std::string& path, const std::string& branch, const BaseOf& base_of) {
  if (git::option_like(branch) || !git::local_branch(path, branch)) return std::optional<Ends>();
  const std::string base = CV_TRY(base_of(path));
  auto tip = git::rev_parse(path, branch);
  if (!tip) return std::unexpected(StoreError::other("branch `" + branch + "` does not resolve"));
  const std::string point = CV_TRY(git::branch_diff_point(path, *tip, base));
  // For live work `fork` equals `point` and `branch_tip` equals `tip`; only merged work can tell
  // them apart.
  Ends e{path, git::worktree_name(path), branch, base, point, point, *tip, *tip, std::nullopt,
         uncommitted_on(path, branch)};
  return std::optional<Ends>(std::move(e));
}

Result<std::vector<Ends>> initiative_ends(const calvorine_core::domain::Initiative& initiative, const Scope& scope) {
  std::vector<Ends> out;
  // Such an initiative has no branch of its own to measure, so it has no ends.
  if (initiative.land_as_it_goes && !initiative.branch) return out;
  for (const auto& path : scope.repo_paths) {
    auto live = CV_TRY(live_ends(path, scope.branch, scope.base_of));
    if (!live) continue;
    Ends e = std::move(*live);
    if (e.point == e.tip && !git::option_like(e.base)) {
      // No commits of its own beyond the base: look for the merge that brought it there.
      auto merges = git::git_indexed(path, {"rev-list", "--merges", "--ancestry-path", "--reverse", "--parents",
                                            e.tip + ".." + e.base});
      // The list runs oldest first, each line holding a merge and then its parents. For the line
      // "M A T" with branch tip T, `w[2]` is T, so M is the merge that took the branch in as
      // second parent. The first match wins. Without one, as after a fast-forward, the live ends
      // stay, with `point` equal to `tip`.
      std::optional<std::string> found;
      if (merges) {
        for (auto line : diff_lines(*merges)) {
          std::vector<std::string> w;
          std::string word;
          for (char c : line) {
            if (c == ' ' || c == '\t') {
              if (!word.empty()) w.push_back(std::move(word));
              word.clear();
            } else {
              word += c;
            }
          }
          if (!word.empty()) w.push_back(std::move(word));
          if (w.size() >= 3 && w[2] == e.tip) {
            found = w[0];
            break;
          }
        }
      }
      if (found) e = CV_TRY(merged_ends(path, e.repo, e.branch, e.base, *found, false, std::nullopt));
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<Ends>> task_ends(const calvorine_core::domain::Task& task, const Scope& scope) {
  std::vector<Ends> out;
  for (const auto& path : scope.repo_paths) {
    const std::string name = git::worktree_name(path);
    // A worktree for the branch takes precedence over recorded merges, so a task being worked on
    // again shows its live branch.
    if (!task.merge_commits.empty() && !git::worktree_for_branch(path, scope.branch)) {
      const MergeRecord* record = nullptr;
      // Searched from the back, so the last record for this repository wins when the task was
      // merged more than once.
      for (auto it = task.merge_commits.rbegin(); it != task.merge_commits.rend(); ++it) {
        if (it->repo == name) {
          record = &*it;
          break;
        }
      }
      if (record) {
        const std::string base = record->base ? *record->base : CV_TRY(scope.base_of(path));
        auto merged = merged_ends(path, name, scope.branch, base, record->sha, record->fast_forward, record->onto);
        // An unreadable merge costs only this repository: it is logged and skipped, without trying
        // the live branch. An error from `base_of` or `live_ends` ends the whole call instead.
        if (!merged) {
          std::cerr << "changes: merge commit " << record->short_sha << " unreadable: " << merged.error().display()
                    << "\n";
          continue;
        }
        out.push_back(std::move(*merged));
        continue;
      }
    }
    auto live = CV_TRY(live_ends(path, scope.branch, scope.base_of));
    if (live) out.push_back(std::move(*live));
  }
  return out;
}

}  // namespace

// Only a failing `merge_diff_point` is an error. Every later lookup has a fallback: `tip` to the
// given text, `branch_tip` to `tip`, `fork` to `point`, and the short form to the full one.
Result<Ends> merged_ends(const std::string& path, const std::string& repo, const std::string& branch,
                         const std::string& base, const std::string& merge, bool fast_forward,
                         const std::optional<std::string>& onto) {
  std::string point = CV_TRY(git::merge_diff_point(path, merge, onto));
  if (auto full = git::rev_parse(path, point)) point = *full;
  std::string tip = git::rev_parse(path, merge).value_or(merge);
  std::string branch_tip = tip;
  // The second parent of a merge commit is the branch's last commit. A fast-forward made no merge
  // commit, so there the tip itself is the branch's last commit.
  if (!fast_forward) branch_tip = git::rev_parse(path, tip + "^2").value_or(tip);
  std::string fork = point;
  if (!git::option_like(point) && !git::option_like(branch_tip)) {
    // When the base had moved on before the merge, `point` is not an ancestor of the branch, and
    // the merge base gives the older commit the branch grew from.
    if (auto mb = git::git_indexed(path, {"merge-base", point, branch_tip})) fork = trim(*mb);
  }
  std::string short_sha = tip;
  if (!git::option_like(tip)) {
    if (auto s = git::git_indexed(path, {"rev-parse", "--short", tip})) short_sha = trim(*s);
  }
  return Ends{path, repo, branch, base, point, fork, tip, branch_tip, MergedEnd{tip, short_sha, fast_forward}, false};
}

Result<std::vector<Ends>> ends(const LedgerView& view, const Scope& scope) {
  if (const auto* task = std::get_if<calvorine_core::domain::Task>(&view.whose)) return task_ends(*task, scope);
  return initiative_ends(std::get<calvorine_core::domain::Initiative>(view.whose), scope);
}

Result<std::vector<calvorine_core::domain::CaseTip>> tips_of(const LedgerView& view, const Scope& scope) {
  std::vector<calvorine_core::domain::CaseTip> out;
  for (auto& e : CV_TRY(ends(view, scope))) out.push_back({e.repo, e.tip});
  return out;
}

}  // namespace calvorine_machine::changes
