// Applying one event to a `Task` (`Task::apply`), with the lookups that a whole-stream fold keeps
// beside the task. Pure functions over borrowed events; the caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "domain/event.h"
#include "domain/task.h"

namespace calvorine_core::domain::task_fold {

// Lookups that a whole-stream fold keeps beside the task, so that a long stream of comments and
// commits folds in one pass; a single apply goes without and scans the lists. Either way the
// same record is found. Keys view texts inside the events being folded, which outlive the fold.
struct FoldIndex {
  struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
      const std::size_t a = std::hash<std::string_view>{}(k.first);
      return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  FoldIndex() = default;
  // Sized for the comments and commits of `events`, so that a long stream does not rehash.
  explicit FoldIndex(std::span<const Event> events);

  // How many comments and commits the stream adds at most.
  std::size_t expected_comments = 0;
  std::size_t expected_commits = 0;
  // Position of the first comment with each id (comments are never removed).
  std::unordered_map<std::string_view, std::size_t> first_comment;
  // Repository and sha of every recorded commit (commits are never removed).
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> commits;
};

// `Task::apply`, with the lookups of a whole-stream fold when `index` is given.
void apply_event(Task& task, const Event& e, FoldIndex* index);

}  // namespace calvorine_core::domain::task_fold
