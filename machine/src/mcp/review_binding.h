// What one Review session reads: its Changes (a task's or an initiative's), the session's id and
// project, the title people see, and the repositories it cut its own worktrees in with their
// Slices. Built once before the agent starts and never written after, so holders share it by
// counted reference from any thread.
#pragma once

#include <string>
#include <vector>

#include "mcp/reviewer_changes.h"
#include "domain/review.h"

namespace calvorine_machine::mcp::review {

// The part of a repository's Changes one task made: the merge that brought it in and the branch
// just before it.
struct BoundSlice {
  std::string task_id;
  std::string merge;
  std::string first_parent;
  bool operator==(const BoundSlice&) const = default;
};

struct BoundRepo {
  std::string repo;
  std::string worktree;
  std::string branch;
  std::string base;
  std::string left_base;
  std::string tip;
  std::vector<BoundSlice> slices;
  bool operator==(const BoundRepo&) const = default;
};

struct ReviewBinding {
  calvorine_core::domain::ChangesSubject subject;
  std::string session;
  std::string project;
  std::string title;
  std::vector<BoundRepo> repos;

  // The Slices' task ids over every repository in order, each once at its first place.
  std::vector<std::string> slice_tasks() const;
  // The view the findings and Fix Report tools read.
  ReviewerChanges changes() const;
};

}  // namespace calvorine_machine::mcp::review
