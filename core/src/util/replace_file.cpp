/*
 * Writes the content to a temporary file in the target's folder and renames it over the target, so
 * the name passes from old to new in one step. `done` carries the first failure through write,
 * mode, sync, close and rename: later steps are skipped and the temporary file is removed. Only
 * the close runs regardless, so the descriptor is not leaked.
 */
#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace calvorine_core::util {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    // write may take fewer bytes than asked; the rest goes round again.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view content,
                                                  mode_t mode, Durability durability) {
  const bool synced = durability == Durability::Synced;
  // Beside the target, so the rename never crosses file systems; mkstemp creates it 0600.
  const std::filesystem::path dir = target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const std::string temp(name.data());
  std::expected<void, std::error_code> done = write_all(fd, content);
  // Done before the rename, so the target's name does not show the 0600 mode; fchmod also ignores
  // the umask.
  if (done && ::fchmod(fd, mode) != 0) done = std::unexpected(last_error());
  if (done && synced && ::fsync(fd) != 0) done = std::unexpected(last_error());
  if (::close(fd) != 0 && done) done = std::unexpected(last_error());
  if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = std::unexpected(last_error());
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  if (!synced) return {};
  // The rename itself must reach the disk for a reader after a crash to find the new file.
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here, so a folder that cannot be opened or synced is not
  // reported as a failure.
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace calvorine_core::util
