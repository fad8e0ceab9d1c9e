/*
 * Answers what a task or initiative has changed by gathering facts first and analysing them
 * afterwards. read_changes_facts collects the project, each repository's configured base and the
 * ledger view; scope_of turns these into a branch and a base rule; the analysis then takes the
 * view and the scope. The commit and mechanical queries have no subject, so they read the project
 * alone and pass its repository paths on. The reads are separate passes, not one snapshot, so a
 * write between two of them shows only in the later one.
 */
#include "git_commands/changes.h"

#include <iostream>

#include "circuit_ledger/initiative_ledger.h"
#include "tasks/branch.h"
#include "tasks/branches.h"
#include "project_commands/projects.h"
#include "store/events_tasks.h"

namespace calvorine_lib::git_commands {

namespace events = calvorine_core::store::events;

CmdResult<changes::LedgerView> read_ledger(sqlite::Connection& ledger, const ChangesSubject& subject) {
  // The empty Task only holds the place until one of the reads below replaces it. Which
  // alternative `whose` ends up with decides the branch and base rule in scope_of.
  changes::LedgerView view{subject, Task{}, {}};
  if (const auto* task = std::get_if<ChangesSubject::Task>(&subject.v)) {
    view.whose = CV_TRY(events::get_task(ledger, task->id));
  } else {
    // std::get throws on any other alternative, so a new kind of subject needs its own branch
    // here.
    view.whose = CV_TRY(circuit::initiatives::get_initiative_by_id(
        ledger, std::get<ChangesSubject::Initiative>(subject.v).id));
  }
  view.merges = CV_TRY(events::merge_records(ledger));
  return view;
}

CmdResult<ChangesFacts> read_changes_facts(AppState& state, const std::string& project_id,
                                           const ChangesSubject& subject) {
  ChangesFacts f;
  f.project = CV_TRY(read_project(state, project_id));
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    for (const auto& repo : f.project.repo_paths) {
      f.configured_base[repo] = CV_TRY(store::registry::get_repo_base_branch(reg, project_id, repo));
    }
    return {};
  }));
  f.view = CV_TRY(commands::with_project_ledger(state, project_id,
                                                [&](sqlite::Connection& c) { return read_ledger(c, subject); }));
  return f;
}

changes::Scope scope_of(const ChangesFacts& f) {
  changes::Scope scope;
  scope.repo_paths = f.project.repo_paths;
  // A path missing from the map and one stored without a base both come out as nullopt, so the
  // base pick has a single "not configured" case.
  const auto configured = [&f](const std::string& repo) {
    const auto it = f.configured_base.find(repo);
    return it == f.configured_base.end() ? std::nullopt : it->second;
  };
  if (const auto* task = std::get_if<Task>(&f.view.whose)) {
    scope.branch = commands::task_branch_name(f.project, *task);
    // The task is copied into the rule, but `configured` still refers to `f`. The scope must
    // therefore not be used once the facts it was built from are gone.
    scope.base_of = [task = *task, configured](const std::string& repo) -> changes::Result<std::string> {
      return commands::pick_base_branch(task.id, task.base_branch, configured(repo), repo);
    };
  } else {
    // An initiative's branch is the one it pinned; this machine derives no other name for it.
    scope.branch = std::get<calvorine_core::domain::Initiative>(f.view.whose).branch.value_or("");
    // An initiative brings neither a task id nor a base of its own, which leaves the configured
    // base and the repository to choose from.
    scope.base_of = [configured](const std::string& repo) -> changes::Result<std::string> {
      return commands::pick_base_branch("", std::nullopt, configured(repo), repo);
    };
  }
  return scope;
}

CmdResult<changes::Changes> subject_changes(AppState& state, const std::string& project_id,
                                            const ChangesSubject& subject, const changes::ProgressFn& report) {
  const ChangesFacts f = CV_TRY(read_changes_facts(state, project_id, subject));
  // `f` is a named local so that it outlives the analysis, which calls back into it through the
  // scope's base rule.
  return changes::changes_reporting(f.view, scope_of(f), report);
}

CmdResult<std::vector<changes::RepoSinceReview>> changes_since_review(AppState& state, const std::string& project_id,
                                                                      const ChangesSubject& subject,
                                                                      const std::vector<changes::ReviewedTip>& reviewed) {
  const ChangesFacts f = CV_TRY(read_changes_facts(state, project_id, subject));
  return changes::since_review_of(f.view, scope_of(f), reviewed);
}

CmdResult<changes::CommitChanges> changes_commit(AppState& state, const std::string& project_id,
                                                 const std::string& repo, const std::string& sha) {
  const Project project = CV_TRY(read_project(state, project_id));
  return changes::commit(project.repo_paths, repo, sha);
}

CmdResult<calvorine_machine::mechanical::Facts> changes_mechanical(AppState& state, const std::string& project_id,
                                                                   const std::string& repo, const std::string& from,
                                                                   const std::string& to) {
  const Project project = CV_TRY(read_project(state, project_id));
  return calvorine_machine::mechanical::facts(project.repo_paths, repo, from, to);
}

std::vector<calvorine_core::domain::CaseTip> changes_tips(AppState& state, const std::string& project_id,
                                                          const ChangesSubject& subject) {
  // CV_TRY returns from the enclosing function on failure, and changes_tips has no error to
  // return. The inner lambda gives it a CmdResult to leave through, which is then unpacked below.
  auto tips = [&]() -> CmdResult<std::vector<calvorine_core::domain::CaseTip>> {
    const ChangesFacts f = CV_TRY(read_changes_facts(state, project_id, subject));
    return changes::tips_of(f.view, scope_of(f));
  }();
  if (tips) return std::move(*tips);
  std::cerr << "hand-off: could not read where the Changes stand: " << tips.error().display() << "\n";
  return {};
}

}  // namespace calvorine_lib::git_commands
