// Pseudo-terminals for interactive agent programs: opening a pair, starting a program as the leader
// of a new session on it, the controlling side's reader, writer and size, and the child's handle.
// A `PtyChild` may be shared between threads (its own mutex); descriptors belong to one owner each.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calvorine_machine::agent::session {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct PtyCommand {
  std::string program;  // a path; looked up on PATH when it has no slash
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // applied over this process's environment, later pairs win
  std::string cwd;
};

// How a started child ended.
struct PtyExit {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

// A child started on a terminal: the leader of its own session, so its id is its group's id.
class PtyChild {
 public:
  explicit PtyChild(pid_t pid) : pid_(pid) {}
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // Non-blocking; none while the child runs.
  std::optional<PtyExit> try_wait();
  // Blocks until the child has ended.
  PtyExit wait();
  // Hang-up to the group, a check at once and up to four more 50 ms apart, then a kill signal to
  // the whole group, every descendant's group and every other process of the child's session, so
  // what the program started in the background ends with it.
  void kill();
  // Whether `kill` was called: an end this side brought about is not the program's failure.
  bool was_killed();

 private:
  // Records a reaped status; the caller holds mutex_.
  void note(int status);

  pid_t pid_;
  std::mutex mutex_;  // guards exit_ and killed_
  std::optional<PtyExit> exit_;
  bool killed_ = false;
};

// The controlling side of an open terminal, with its size.
class Pty {
 public:
  // Opens a pair of `rows` × `cols`; the failure's text on error.
  static std::expected<std::pair<Pty, UniqueFd>, std::string> open(std::uint16_t rows, std::uint16_t cols);
  // Starts the command with `subordinate` as its controlling terminal and its three streams, its
  // signals at their defaults and none blocked. A program or folder that cannot be used fails here
  // with the system's words, no child left. The subordinate side is closed here whatever happens, so
  // the terminal's output ends with the program and its descendants.
  static std::expected<pid_t, std::string> spawn(const PtyCommand& command, UniqueFd subordinate);

  int fd() const { return master_.get(); }
  // Separate descriptors on the controlling side for a reader thread and for writers.
  std::expected<UniqueFd, std::string> clone_fd() const;
  std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) const;

 private:
  UniqueFd master_;
};

// Writes all of `bytes` to `fd`, retrying on interruption; the failure's errno otherwise.
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace calvorine_machine::agent::session
