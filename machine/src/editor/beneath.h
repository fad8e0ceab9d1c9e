// Opening a path of an editor root in one step the kernel checks, so that a link swapped into the
// path between a check and the open cannot lead outside the root. No state; any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/roots.h"

namespace calvorine_machine::editor {

// One open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// What went wrong opening beneath a root: the errno, or a refusal in the editor's words.
struct BeneathError {
  int err = 0;               // set when the system refused
  std::string refusal;       // set when the path leads outside the root
};

// The components of a path that `resolve` accepted: empty and "." ones left out.
std::vector<std::string> path_parts(std::string_view rel);

// Opens `rel` relative to the root folder with `flags` (O_CLOEXEC added; `mode` for O_CREAT).
// Links that stay inside the root are followed; one that leads out, even one swapped in while the
// kernel walks the path, fails the open. An empty `rel` opens the root itself.
std::expected<Fd, BeneathError> open_beneath(const std::filesystem::path& root, std::string_view rel, int flags,
                                             mode_t mode = 0);

// The same refusal as a StoreError: the system's error or the "leads outside" text.
StoreError beneath_error(const BeneathError& e);

}  // namespace calvorine_machine::editor
