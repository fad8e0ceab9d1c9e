#include "store/paths.h"

#include <string>
#include <system_error>

namespace calvorine_core::store::paths {

bool is_plain_segment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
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
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<DataDir> DataDir::from_env() {
  const char* dir = std::getenv("CALVORINE_DATA_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return DataDir(dir);
}

std::filesystem::path DataDir::project_dir(std::string_view project_id) const {
  return root_ / "projects" / std::filesystem::path(project_id);
}

std::filesystem::path DataDir::project_db(std::string_view project_id) const {
  return project_dir(project_id) / "calvorine.db";
}

Result<std::filesystem::path> DataDir::attachments_dir(std::string_view project_id, std::string_view task_id) const {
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
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  return {};
}

}  // namespace calvorine_core::store::paths
