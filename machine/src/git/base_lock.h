// The one lock per repository, shared by every program on this machine, held around each change to
// the checkout that holds a base branch or to the base branch itself: a landing, undoing one, the
// main checkout's switch to the base and back. Blocking; any thread; never taken twice by one caller.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "git/runner.h"

namespace calvorine_machine::git {

// How long a second landing waits for the first before it is refused.
inline constexpr std::chrono::seconds kBaseLockWait = std::chrono::minutes(2);

// Held while it lives; a lock on a file in the repository's common git folder, so it goes with the
// process that holds it however that process ends.
class BaseLock {
 public:
  BaseLock() = default;
  explicit BaseLock(int fd) : fd_(fd) {}
  BaseLock(BaseLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BaseLock& operator=(BaseLock&& other) noexcept;
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;
  ~BaseLock();

 private:
  int fd_ = -1;
};

// "another merge into {repo} is running — try again once it has finished"
std::string base_busy_sentence(const std::string& repo);

// Why the lock was not had: another holder kept it past the wait, or its file could not be used.
struct BaseLockRefusal {
  bool busy = false;
  std::string sentence;
  StoreError error() const { return StoreError::other(sentence); }
};

// Waits up to `wait` for `repo`'s lock; refused, busy, with base_busy_sentence() when another holder
// keeps it that long, or with the reason when its file cannot be opened.
std::expected<BaseLock, BaseLockRefusal> lock_base(const std::string& repo,
                                                   std::chrono::milliseconds wait = kBaseLockWait);

}  // namespace calvorine_machine::git
