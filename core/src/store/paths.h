// Where a project's ledger and attachment files live under the application's data directory.
// Plain values and pure path joins (ensure_dir touches the file system); any thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/error.h"

namespace calvorine_core::store::paths {

// True for a lower-case hyphenated UUID (8-4-4-4-12 hexadecimal digits), the only form of an id
// that may become a file name.
bool is_uuid_text(std::string_view id);

// True for one file-name component that cannot climb out of its directory (not empty, not "." or
// "..", no separator or NUL).
bool is_plain_segment(std::string_view s);

// One root directory, resolved by the caller (see from_env); only joins components.
class DataDir {
 public:
  explicit DataDir(std::filesystem::path root) : root_(std::move(root)) {}

  // The directory named by CALVORINE_DATA_DIR, when set and not empty.
  static std::optional<DataDir> from_env();

  const std::filesystem::path& root() const { return root_; }
  // root / "projects": every project's folder is in it.
  std::filesystem::path projects_dir() const { return root_ / "projects"; }
  // projects_dir / project id
  std::filesystem::path project_dir(std::string_view project_id) const;
  // root / "projects" / project id / "calvorine.db"
  std::filesystem::path project_db(std::string_view project_id) const;
  // project_dir / "attachments" / task id. The task id must be a UUID and the project id one path
  // segment; anything else is refused, so that no id can reach outside the project's folder.
  Result<std::filesystem::path> attachments_dir(std::string_view project_id, std::string_view task_id) const;
  // attachments_dir / attachment id; the attachment id must be a UUID as well.
  Result<std::filesystem::path> attachment(std::string_view project_id, std::string_view task_id,
                                           std::string_view attachment_id) const;

 private:
  std::filesystem::path root_;
};

// Creates the directory with its missing parents, each 0700; an existing directory is no failure
// and keeps its mode.
Result<void> ensure_dir(const std::filesystem::path& dir);
// ensure_dir, then the directory itself 0700 even when it was there: for the data folder.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace calvorine_core::store::paths
