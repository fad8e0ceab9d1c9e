// Settling what an agent left uncommitted in a task's worktrees: committing it, discarding it, or
// bringing stale submodules up to their recorded commits, each over every repository of the
// project and recorded as one system comment. Git runs with no lock held. Any thread (blocking).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

struct RepoCommitRecord {
  std::string repo;
  std::string sha;
  std::string short_sha;
  std::vector<std::string> files;  // the first 20
  std::uint64_t more = 0;
  bool operator==(const RepoCommitRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoCommitRecord)

struct RepoDiscardRecord {
  std::string repo;
  std::vector<std::string> files;
  std::uint64_t more = 0;
  bool operator==(const RepoDiscardRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoDiscardRecord)

struct RepoSubmoduleUpdate {
  std::string repo;
  std::string path;  // the checkout's folder
  std::vector<std::string> submodules;
  bool operator==(const RepoSubmoduleUpdate&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoSubmoduleUpdate)

struct CommitChangesResult {
  Task task;
  std::vector<RepoCommitRecord> commits;
};
CALVORINE_JSON_RECORD_CODEC(CommitChangesResult)

struct DiscardChangesResult {
  Task task;
  std::vector<RepoDiscardRecord> discards;
};
CALVORINE_JSON_RECORD_CODEC(DiscardChangesResult)

struct SubmoduleUpdateResult {
  Task task;
  std::vector<RepoSubmoduleUpdate> updates;
};
CALVORINE_JSON_RECORD_CODEC(SubmoduleUpdateResult)

// The comment texts, from the records.
std::string commit_comment(const std::vector<RepoCommitRecord>& records, const std::string& message);
std::string discard_comment(const std::vector<RepoDiscardRecord>& records);
std::string submodule_comment(const std::vector<RepoSubmoduleUpdate>& records);

// A blank or missing message commits as "{KEY}-{number}: commit remaining changes".
CmdResult<CommitChangesResult> commit_task_changes(AppState& state, const std::string& project_id,
                                                   const std::string& task_id, const std::optional<std::string>& message);
CmdResult<DiscardChangesResult> discard_task_changes(AppState& state, const std::string& project_id,
                                                     const std::string& task_id);
CmdResult<SubmoduleUpdateResult> update_task_submodules(AppState& state, const std::string& project_id,
                                                        const std::string& task_id);

}  // namespace calvorine_lib::git_commands
