/*
 * Joins ids into paths below the data folder and makes folders that only their owner can enter.
 * attachment builds on attachments_dir, which tests both ids before project_dir joins them.
 * ensure_private_dir builds on ensure_dir and adds the mode for a folder that was already there.
 */
#include "store/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace calvorine_core::store::paths {

bool is_plain_segment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  // The length is given because the set contains a NUL: without it the view would end after two
  // characters and NUL would pass.
  return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_uuid_text(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    // Upper case is refused, so an id has one spelling as a file name.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<DataDir> DataDir::from_env() {
  const char* dir = std::getenv("CALVORINE_DATA_DIR");
  // An empty root would make every joined path relative to the working directory.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return DataDir(dir);
}

std::filesystem::path DataDir::project_dir(std::string_view project_id) const {
  return projects_dir() / std::filesystem::path(project_id);
}

std::filesystem::path DataDir::project_db(std::string_view project_id) const {
  return project_dir(project_id) / "calvorine.db";
}

Result<std::filesystem::path> DataDir::attachments_dir(std::string_view project_id, std::string_view task_id) const {
  // Checked before the join, because joining an absolute path with / drops everything to its left.
  if (!is_plain_segment(project_id)) {
    return std::unexpected(StoreError::other("invalid project id for a file path: " + std::string(project_id)));
  }
  if (!is_uuid_text(task_id)) {
    return std::unexpected(StoreError::other("invalid task id for a file path: " + std::string(task_id)));
  }
  return project_dir(project_id) / "attachments" / std::filesystem::path(task_id);
}

Result<std::filesystem::path> DataDir::attachment(std::string_view project_id, std::string_view task_id,
                                                  std::string_view attachment_id) const {
  auto dir = CV_TRY(attachments_dir(project_id, task_id));
  if (!is_uuid_text(attachment_id)) {
    return std::unexpected(StoreError::other("invalid attachment id for a file path: " + std::string(attachment_id)));
  }
  return dir / std::filesystem::path(attachment_id);
}

Result<void> ensure_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Each missing folder is made by this user for this user only, whatever the umask: the data
  // folder holds ledgers, attachments and credentials.
  std::vector<std::filesystem::path> missing;
  // Climbs to the nearest existing ancestor. A relative path ends when it is empty, an absolute
  // one at the root, which is its own parent. With /a present, /a/b/c collects /a/b/c and /a/b,
  // and the loop below makes them in reverse, parent first.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the test above;
    // its mode is then left alone.
    if (::mkdir(it->c_str(), 0700) == 0) {
      (void)::chmod(it->c_str(), 0700);
    } else if (errno != EEXIST) {
      return std::unexpected(StoreError::io(std::error_code(errno, std::generic_category())));
    }
  }
  // Catches a plain file standing at `dir`, for which is_directory may report no error code of its
  // own.
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(StoreError::io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  CV_TRY_VOID(ensure_dir(dir));
  // One made by an earlier version, or by hand, is closed as well.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(StoreError::io(std::error_code(errno, std::generic_category())));
  }
  return {};
}

}  // namespace calvorine_core::store::paths
