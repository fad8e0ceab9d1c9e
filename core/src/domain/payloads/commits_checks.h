// Event payload kinds of commits, pull requests, tracker links, merges, rebases, clean-ups and checks.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/commit_records.h"

namespace calvorine_core::domain::payload {

// `commit_recorded`: one commit made on the task's branch in one of its repositories.
struct CommitRecorded {
  static constexpr std::size_t kIndex = 76;
  std::string repo;
  std::string sha;
  std::string short_sha;
  std::string message;
  std::string author;
  std::vector<std::string> files;
  std::int64_t committed_at = 0;
  bool operator==(const CommitRecorded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommitRecorded)

// `pr_created`: a pull request was opened for the task's branch in repository `repo`.
struct PrCreated {
  static constexpr std::size_t kIndex = 82;
  std::string repo;
  std::string url;
  std::int64_t number = 0;
  bool operator==(const PrCreated&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PrCreated)

// `pr_status_changed`: a newly polled status of the task's pull request whose address is `url`.
struct PrStatusChanged {
  static constexpr std::size_t kIndex = 83;
  std::string url;
  PrState state{};
  std::optional<std::string> review;
  std::optional<std::string> checks;
  bool operator==(const PrStatusChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PrStatusChanged)

// `tracker_linked`: the task was linked to an item of an issue tracker.
struct TrackerLinked {
  static constexpr std::size_t kIndex = 84;
  std::string tracker;
  std::string key;
  std::string url;
  bool adopted = false;
  bool operator==(const TrackerLinked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TrackerLinked)

// `tracker_unlinked`: the task's link to the item `key` of tracker `tracker` was removed.
struct TrackerUnlinked {
  static constexpr std::size_t kIndex = 85;
  std::string tracker;
  std::string key;
  bool operator==(const TrackerUnlinked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TrackerUnlinked)

// `merged`: the task's branch was merged.
struct Merged {
  static constexpr std::size_t kIndex = 86;
  std::string summary;
  std::vector<MergeRecord> commits;
  std::optional<MergeTarget> into;
  bool operator==(const Merged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(Merged)

// `subtask_merged`: the branch of a sub-task was merged;
struct SubtaskMerged {
  static constexpr std::size_t kIndex = 87;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::string branch;
  std::string summary;
  std::vector<MergeRecord> commits;
  bool operator==(const SubtaskMerged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SubtaskMerged)

// `merge_undone`: merges of the task's branch were undone;
struct MergeUndone {
  static constexpr std::size_t kIndex = 88;
  std::string summary;
  std::vector<MergeRecord> commits;
  bool operator==(const MergeUndone&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(MergeUndone)

// `rebased`: the task's branch was rebased onto `base`.
struct Rebased {
  static constexpr std::size_t kIndex = 89;
  std::string base;
  bool ai = false;
  std::optional<std::string> repo;
  std::optional<std::string> old_head;
  std::optional<std::string> new_head;
  bool operator==(const Rebased&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(Rebased)

// `workspace_cleaned_up`: the task's workspace was removed.
struct WorkspaceCleanedUp {
  static constexpr std::size_t kIndex = 90;
  std::vector<std::string> repos;
  std::optional<std::string> deleted_branch;
  std::uint64_t discarded_commits = 0;
  std::uint64_t freed_bytes = 0;
  bool operator==(const WorkspaceCleanedUp&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(WorkspaceCleanedUp)

// `check_recorded`: the result of one run of a declared check in one of the task's worktrees.
struct CheckRecorded {
  static constexpr std::size_t kIndex = 91;
  std::string name;
  std::string repo;
  std::string command;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> commit;
  bool dirty = false;
  std::string output_tail;
  bool operator==(const CheckRecorded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CheckRecorded)

}  // namespace calvorine_core::domain::payload
