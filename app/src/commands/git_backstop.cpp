#include "commands/git_backstop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "agent/read_only.h"

namespace calvorine_lib::commands {

namespace fs = std::filesystem;
namespace push_guard = calvorine_machine::agent::push_guard;

namespace {

// Appends to a file that must exist already: the include file `prepare` has just written.
// The error's text, or empty on success.
std::string append_existing(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string failure;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = std::strerror(errno);
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  return failure;
}

}  // namespace

std::optional<push_guard::GuardedRepo> write_git_backstop(const std::string& repo, const fs::path& guard_dir,
                                                          const std::optional<fs::path>& hooks_dir) {
  auto guarded = push_guard::prepare(repo, guard_dir);
  if (!guarded || !hooks_dir) return guarded;
  const std::string failure =
      append_existing(guarded->include_path, calvorine_machine::agent::read_only::include_lines(*hooks_dir));
  // The push rewriting stands either way; the tool-call check still refuses the writes.
  if (!failure.empty()) std::cerr << "read-only: could not write the git backstop for " << repo << ": " << failure << '\n';
  return guarded;
}

}  // namespace calvorine_lib::commands
