// Where a subject's work begins and ends in each repository of its project: the ledger view the
// analysis starts from, the live ends of a branch, the ends of a recorded or found merge, and the
// tips a case speaks for. Reads git only; no locks; any thread (blocking).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "changes/readers.h"
#include "domain/case_records.h"
#include "domain/commit_records.h"
#include "domain/initiative_fold.h"
#include "domain/review.h"
#include "domain/task.h"

namespace calvorine_machine::changes {

using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::MergeRecord;

// What the ledger says about a subject: the task or initiative, and every merge recorded in the
// project (undone ones removed), in clock order. Read under the ledger lock by the application.
struct LedgerView {
  ChangesSubject subject;
  std::variant<calvorine_core::domain::Task, calvorine_core::domain::Initiative> whose;
  std::vector<std::pair<std::string, MergeRecord>> merges;
};

// The base branch a repository's work is compared with (the subject's own base when it exists
// there, else the project's setting, else the default branch); the caller applies its settings.
using BaseOf = std::function<Result<std::string>(const std::string& repo_path)>;

// What ends needs of the project: the repositories in order, the subject's branch, its base rule.
struct Scope {
  std::vector<std::string> repo_paths;
  std::string branch;
  BaseOf base_of;
};

struct MergedEnd {
  std::string sha;
  std::string short_sha;
  bool fast_forward = false;
  bool operator==(const MergedEnd&) const = default;
};

struct Ends {
  std::string path;
  std::string repo;
  std::string branch;
  std::string base;
  std::string point;       // where the whole change is compared from
  std::string fork;        // where the branch's own work began
  std::string tip;         // the branch tip, or the merge commit of merged work
  std::string branch_tip;  // the branch's own last commit
  std::optional<MergedEnd> merged;
  bool has_uncommitted = false;
  bool operator==(const Ends&) const = default;
};

// One record per repository with work of the subject, in repository order.
Result<std::vector<Ends>> ends(const LedgerView& view, const Scope& scope);
Result<Ends> merged_ends(const std::string& path, const std::string& repo, const std::string& branch,
                         const std::string& base, const std::string& merge, bool fast_forward,
                         const std::optional<std::string>& onto);
// The commit each repository's case speaks for: the merge commit of merged work, else the tip.
Result<std::vector<calvorine_core::domain::CaseTip>> tips_of(const LedgerView& view, const Scope& scope);

}  // namespace calvorine_machine::changes
