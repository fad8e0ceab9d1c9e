/*
 * Keeps the held ids in one process-wide set, where a successful insert is the hold and the
 * destructor's erase ends it.
 */
#include "tracker/claim.h"

#include <mutex>
#include <set>

namespace calvorine_lib::tracker::service {

namespace {

// The ids held now; guarded by `claimed_mutex`.
std::mutex claimed_mutex;
std::set<std::string>& claimed() {
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

std::optional<Claim> Claim::take(std::string task_id) {
  {
    const std::lock_guard lock(claimed_mutex);
    if (!claimed().insert(task_id).second) return std::nullopt;
  }
  return Claim(std::move(task_id));
}

Claim::~Claim() {
  // A moved-from claim has handed its hold on and must not erase the id.
  if (!held_) return;
  const std::lock_guard lock(claimed_mutex);
  claimed().erase(task_id_);
}

}  // namespace calvorine_lib::tracker::service
