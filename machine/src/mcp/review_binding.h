// What one Review session reads: its Changes (a task's or an initiative's), the session's id and
// project, the title people see, the repositories it cut its own worktrees in with their Slices,
// and the slot its code impact lands in. Built once before the agent starts and never written
// after, so holders share it by counted reference from any thread; `ImpactSlot::mutex_` guards the
// slot's list, the one part that is filled later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/case_records.h"
#include "git/impact_range.h"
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

// The code impact of the Changes, one record per bound repository: empty until the session's
// background pass fills it once. Waiters sleep on `filled_`; any thread.
class ImpactSlot {
 public:
  static std::shared_ptr<ImpactSlot> pending();
  // Stores the list (dropping one stored before) and wakes every waiter.
  void fill(std::vector<calvorine_machine::git::RepoImpact> impacts);
  // A copy of the list; empty while the slot is.
  std::vector<calvorine_machine::git::RepoImpact> now() const;
  // Blocks until the slot is filled or `timeout` has passed; then as `now`.
  std::vector<calvorine_machine::git::RepoImpact> wait(std::chrono::milliseconds timeout) const;
  bool is_filled() const;

 private:
  mutable std::mutex mutex_;  // guards impacts_
  mutable std::condition_variable filled_;
  std::optional<std::vector<calvorine_machine::git::RepoImpact>> impacts_;
};

struct ReviewBinding {
  calvorine_core::domain::ChangesSubject subject;
  std::string session;
  std::string project;
  std::string title;
  std::vector<BoundRepo> repos;
  std::shared_ptr<ImpactSlot> impact = ImpactSlot::pending();

  // The Slices' task ids over every repository in order, each once at its first place.
  std::vector<std::string> slice_tasks() const;
  // One {repo, tip} per bound repository, in order.
  std::vector<calvorine_core::domain::CaseTip> tips() const;
  // The view the findings and Fix Report tools read.
  ReviewerChanges changes() const;
};

}  // namespace calvorine_machine::mcp::review
