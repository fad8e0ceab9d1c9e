/*
 * Answers the sync engine's questions about stored state, mostly by opening the registry and
 * delegating to a single registry or members function. Methods that return a Result hand a failed
 * open or query to the caller through CV_TRY, while signed_in_account_json and is_primary_replica
 * fold failures into an absent or false answer. project_stream_pulled also reads the project's
 * ledger, and holds_workspace_for looks only at the file system.
 */
#include "sync_host/registry_host.h"

#include <filesystem>
#include <system_error>

#include "data_dir/data_paths.h"
#include "registry/members.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/shared_settings.h"
#include "store/events.h"
#include "store/ledger_open.h"
#include "store/settings.h"

namespace calvorine_lib::sync_host {

namespace registry = calvorine_lib::store::registry;
namespace members = calvorine_lib::store::members;
namespace paths = calvorine_machine::store::paths;

Result<SyncCursor> RegistryHost::push_cursor(const std::string& project_id) {
  auto reg = CV_TRY(registry::open());
  return registry::get_push_cursor(reg, project_id);
}

Result<void> RegistryHost::set_push_cursor(const std::string& project_id, const SyncCursor& cursor) {
  auto reg = CV_TRY(registry::open());
  return registry::set_push_cursor(reg, project_id, cursor);
}

Result<SyncCursor> RegistryHost::pull_cursor(const std::string& project_id) {
  auto reg = CV_TRY(registry::open());
  return registry::get_pull_cursor(reg, project_id);
}

Result<void> RegistryHost::set_pull_cursor(const std::string& project_id, const SyncCursor& cursor) {
  auto reg = CV_TRY(registry::open());
  return registry::set_pull_cursor(reg, project_id, cursor);
}

Result<void> RegistryHost::record_synced_at(const std::string& project_id, std::int64_t at_ms) {
  auto reg = CV_TRY(registry::open());
  return registry::set_last_synced_at(reg, project_id, at_ms);
}

// A registry that will not open, a failed read and a setting that was never stored all give
// nullopt, so the engine cannot tell them apart.
std::optional<std::string> RegistryHost::signed_in_account_json() {
  auto reg = registry::open();
  if (!reg) return std::nullopt;
  auto account = registry::get_app_setting(*reg, "cloud_account");
  if (!account) return std::nullopt;
  return *account;
}

Result<std::optional<std::int64_t>> RegistryHost::members_last_refreshed_at(const std::string& cloud_project_id) {
  auto reg = CV_TRY(registry::open());
  return members::last_refreshed_at(reg, cloud_project_id);
}

Result<std::vector<std::string>> RegistryHost::cached_member_ids(const std::string& cloud_project_id,
                                                                 const std::vector<std::string>& user_ids) {
  auto reg = CV_TRY(registry::open());
  std::vector<std::string> known;
  for (const auto& id : user_ids) {
    // One lookup per id on the same connection, keeping the caller's order: asked for u1, u2 and
    // u3 with u2 not cached, it answers u1, u3. A failed lookup drops the partial list and returns
    // the error.
    if (CV_TRY(members::is_cached(reg, cloud_project_id, id))) known.push_back(id);
  }
  return known;
}

Result<void> RegistryHost::cache_members(const std::string& cloud_project_id,
                                         const std::vector<calvorine_core::sync::transport::ProjectMember>& list,
                                         std::int64_t at_ms) {
  std::vector<members::DirectoryEntry> entries;
  entries.reserve(list.size());
  // Filled by position, so the values must stay in the order of DirectoryEntry's fields. The list
  // is built before the registry opens, which keeps the connection's life short.
  for (const auto& m : list) entries.push_back({m.user_id, m.email, m.name, m.role, m.joined_at});
  auto reg = CV_TRY(registry::open());
  // The service answers the whole directory, so whoever it leaves out has left.
  return members::refresh(reg, cloud_project_id, entries, at_ms, members::Listing::Complete);
}

Result<void> RegistryHost::project_stream_pulled(const std::string& project_id) {
  const auto dir = CV_TRY(paths::core_data_dir());
  calvorine_core::domain::ProjectConfig config;
  {
    // The inner scope closes the ledger before the registry opens, so the two are not held
    // together. A ledger that cannot be opened or read returns its error with the registry
    // settings untouched.
    auto ledger = CV_TRY(calvorine_core::store::events::open_existing_in(dir, project_id));
    config = CV_TRY(calvorine_core::store::events::project_config(ledger));
  }
  auto reg = CV_TRY(registry::open());
  return calvorine_lib::store::project_config::apply_to_registry(reg, project_id, config);
}

Result<bool> RegistryHost::holds_workspace_for(const std::string& /*project_id*/, const std::string& task_id) {
  const auto root = CV_TRY(paths::data_dir());
  // A pulled id is outside text: only one plain segment may name a folder.
  if (!paths::is_path_segment(task_id)) return false;
  std::error_code ec;
  // The error code overload does not throw: a missing folder and a failed lookup both answer
  // false.
  return std::filesystem::is_directory(paths::workspace_dir(root, task_id), ec);
}

bool RegistryHost::is_primary_replica() {
  auto reg = registry::open();
  if (!reg) return false;
  auto flag = registry::get_app_setting(*reg, "primary_replica");
  // The read must succeed, the setting must exist and its text must be exactly "true"; "True" or
  // "1" counts as not primary.
  return flag && *flag && **flag == "true";
}

}  // namespace calvorine_lib::sync_host
