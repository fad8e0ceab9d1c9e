/*
 * Takes an exclusive flock on a file in git's common folder and hands it back as a move-only owner
 * of the open descriptor. lock_base asks git for that folder, tries once without waiting, then
 * polls until the deadline. Closing the descriptor, on destruction or when another lock is
 * assigned over it, gives the lock up.
 */
#include "git/base_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "util/pause_point.h"

namespace calvorine_machine::git {

// Lets go of the lock held so far before taking the other's; the source is left at -1, so its
// destructor closes nothing.
BaseLock& BaseLock::operator=(BaseLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

BaseLock::~BaseLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string base_busy_sentence(const std::string& repo) {
  return "another merge into " + repo + " is running — try again once it has finished";
}

std::expected<BaseLock, BaseLockRefusal> lock_base(const std::string& repo, std::chrono::milliseconds wait) {
  auto common = git_indexed(repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return std::unexpected(BaseLockRefusal{false, common.error().display()});
  const std::string file = (std::filesystem::path(*common) / "calvorine-base.lock").string();
  // Each taker opens the file afresh: locks of two open files shut each other out within one
  // process as much as across two.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(BaseLockRefusal{false, "could not open the merge lock " + file + ": " + std::strerror(errno)});
  }
  // Owns the descriptor from here, so every refusal below closes it.
  BaseLock held(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
  calvorine_core::util::pause_point("base-lock-busy");
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    // Held elsewhere or interrupted by a signal means another try; other errors would not pass by
    // waiting.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(BaseLockRefusal{false, "could not take the merge lock " + file + ": " + std::strerror(errno)});
    }
    // Checked after a failed try, so even a zero wait makes two attempts.
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(BaseLockRefusal{true, base_busy_sentence(repo)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace calvorine_machine::git
