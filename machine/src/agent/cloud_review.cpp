/*
 * Decides whether a program may start in a directory, asking the installed check if there is one
 * and git's marks otherwise.
 */
#include "agent/cloud_review.h"

#include <mutex>

#include "git/cloud_marks.h"

namespace calvorine_machine::agent::cloud_review {

namespace {
std::mutex check_mutex;  // guards installed_check
RefusalCheck installed_check;
}  // namespace

void install_refusal_check(RefusalCheck check) {
  std::lock_guard lock(check_mutex);
  installed_check = std::move(check);
}

std::optional<std::string> refusal_in(const std::filesystem::path& dir) {
  // Copied under the lock and called after it, so a slow check blocks nobody.
  RefusalCheck check;
  {
    std::lock_guard lock(check_mutex);
    check = installed_check;
  }
  if (check) return check(dir);
  return calvorine_machine::git::unread_cloud_work_refusal(dir.string());
}

}  // namespace calvorine_machine::agent::cloud_review
