// Records of commits and merges: a pull request's polled state, one merged repository, and the
// task whose branch received a merge. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class PrState : std::uint8_t { Open, Merged, Closed };
CALVORINE_JSON_ENUM(PrState, "open", "merged", "closed")

struct MergeRecord {
  std::string repo{};
  std::string sha{};
  std::string short_sha{};
  bool fast_forward = false;
  std::optional<std::string> base{};
  std::optional<std::string> onto{};
  bool operator==(const MergeRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeRecord)

struct MergeTarget {
  std::string task_id{};
  std::int64_t number = 0;
  std::string title{};
  std::string branch{};
  bool operator==(const MergeTarget&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeTarget)

// One commit recorded on the task's branch; the same members as the `commit_recorded` payload.
struct CommitRecord {
  std::string repo{};
  std::string sha{};
  std::string short_sha{};
  std::string message{};
  std::string author{};
  std::vector<std::string> files{};
  std::int64_t committed_at = 0;
  bool operator==(const CommitRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommitRecord)

// A pull request's state as last polled.
struct PrStatus {
  PrState state = PrState::Open;
  std::optional<std::string> review{};
  std::optional<std::string> checks{};
  std::int64_t polled_at = 0;
  bool operator==(const PrStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PrStatus)

// "status" is left out until the first poll.
struct PullRequest {
  std::string repo{};
  std::string url{};
  std::int64_t number = 0;
  std::optional<PrStatus> status{};
  bool operator==(const PullRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PullRequest)

// The task's link to an issue-tracker item; every member always written.
struct TrackerLink {
  std::string tracker{};
  std::string key{};
  std::string url{};
  std::int64_t linked_at = 0;
  bool adopted = false;
  bool operator==(const TrackerLink&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrackerLink)

// The latest result of one project check on the task's worktree; "exitCode" and "commit" are
// left out when absent.
struct CheckRecord {
  std::string name{};
  std::string repo{};
  std::string command{};
  std::optional<std::int32_t> exit_code{};
  bool timed_out = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> commit{};
  bool dirty = false;
  std::string output_tail{};
  std::int64_t recorded_at = 0;
  bool operator==(const CheckRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CheckRecord)

}  // namespace calvorine_core::domain
