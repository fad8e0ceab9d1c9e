// The change-view commands: a task's or initiative's changes with progress, the changes since a
// review, one commit as the changes view shows it, and the tips a case speaks for. The project,
// its repositories' configured bases and the subject's ledger view are read under the state's
// locks, one short pass each; the analysis runs with no lock held. Any thread (blocking).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "changes/compute.h"
#include "git_commands/frame.h"
#include "mechanical/facts.h"

namespace calvorine_lib::git_commands {

namespace changes = calvorine_machine::changes;
using calvorine_core::domain::ChangesSubject;

// The subject read from the ledger: the task or initiative, and the project's recorded merges
// without those an undo took back.
CmdResult<changes::LedgerView> read_ledger(sqlite::Connection& ledger, const ChangesSubject& subject);

// What the analysis is handed after the reads.
struct ChangesFacts {
  Project project;
  std::map<std::string, std::optional<std::string>> configured_base;  // repository path → base
  changes::LedgerView view;
};
CmdResult<ChangesFacts> read_changes_facts(AppState& state, const std::string& project_id, const ChangesSubject& subject);
// The repositories, the subject's branch and its base rule on facts already read.
changes::Scope scope_of(const ChangesFacts& facts);

CmdResult<changes::Changes> subject_changes(AppState& state, const std::string& project_id,
                                            const ChangesSubject& subject, const changes::ProgressFn& report);
CmdResult<std::vector<changes::RepoSinceReview>> changes_since_review(AppState& state, const std::string& project_id,
                                                                      const ChangesSubject& subject,
                                                                      const std::vector<changes::ReviewedTip>& reviewed);
CmdResult<changes::CommitChanges> changes_commit(AppState& state, const std::string& project_id,
                                                 const std::string& repo, const std::string& sha);
// The mechanical part of `from`..`to` in the project's repository named `repo`.
CmdResult<calvorine_machine::mechanical::Facts> changes_mechanical(AppState& state, const std::string& project_id,
                                                                   const std::string& repo, const std::string& from,
                                                                   const std::string& to);
// Where the subject's changes stand, for a hand-off; any failure is one stderr line and no tips.
std::vector<calvorine_core::domain::CaseTip> changes_tips(AppState& state, const std::string& project_id,
                                                          const ChangesSubject& subject);

}  // namespace calvorine_lib::git_commands
