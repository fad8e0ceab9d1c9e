/*
 * Hands a review's code impact from the thread that computes it to those that read it, and derives
 * task and tip lists from the bound repositories. Readers either take what the slot holds or sleep
 * until it is filled.
 */
#include "mcp/review_binding.h"

#include <algorithm>

namespace calvorine_machine::mcp::review {

using calvorine_machine::git::RepoImpact;

std::shared_ptr<ImpactSlot> ImpactSlot::pending() { return std::make_shared<ImpactSlot>(); }

void ImpactSlot::fill(std::vector<RepoImpact> impacts) {
  {
    std::lock_guard lock(mutex_);
    impacts_ = std::move(impacts);
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
  // this thread.
  filled_.notify_all();
}

std::vector<RepoImpact> ImpactSlot::now() const {
  std::lock_guard lock(mutex_);
  // An unfilled slot and one filled with an empty list look alike here; only is_filled tells them
  // apart.
  return impacts_.value_or(std::vector<RepoImpact>{});
}

std::vector<RepoImpact> ImpactSlot::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate form keeps a spurious wake-up from ending the wait early.
  filled_.wait_for(lock, timeout, [this] { return impacts_.has_value(); });
  return impacts_.value_or(std::vector<RepoImpact>{});
}

bool ImpactSlot::is_filled() const {
  std::lock_guard lock(mutex_);
  return impacts_.has_value();
}

std::vector<std::string> ReviewBinding::slice_tasks() const {
  std::vector<std::string> ids;
  for (const auto& repo : repos) {
    for (const auto& slice : repo.slices) {
      // The linear search keeps first-seen order: slices A, B then B, C give A, B, C.
      if (std::find(ids.begin(), ids.end(), slice.task_id) == ids.end()) ids.push_back(slice.task_id);
    }
  }
  return ids;
}

std::vector<calvorine_core::domain::CaseTip> ReviewBinding::tips() const {
  std::vector<calvorine_core::domain::CaseTip> out;
  for (const auto& repo : repos) out.push_back(calvorine_core::domain::CaseTip{repo.repo, repo.tip});
  return out;
}

ReviewerChanges ReviewBinding::changes() const { return ReviewerChanges{subject, session, slice_tasks()}; }

}  // namespace calvorine_machine::mcp::review
