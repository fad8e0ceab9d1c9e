// A set of ids each taken by at most one piece of work at a time in this process: the guard
// against two runs of one kind on one id. Any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace calvorine_core::util {

class BusyIds {
 public:
  // False, changing nothing, when the id is taken already.
  bool enter(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
  }
  void leave(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
  }
  bool contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;  // guarded by mutex_
};

}  // namespace calvorine_core::util
