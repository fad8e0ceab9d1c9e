// The sync engine's host on this machine: its cursors, last-sync time, the signed-in account, the
// members directory and the project settings kept in the registry, and the workspaces folder of the
// data directory. Stateless; callable from any engine's thread at once (a fresh registry connection per call).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/host.h"

namespace calvorine_lib::sync_host {

using calvorine_core::store::Result;
using calvorine_core::store::sync::SyncCursor;

// Opens its own registry connection for every call and closes it before returning; it never takes
// the application state's registry lock, so an engine's cycle never waits on a command.
class RegistryHost final : public calvorine_core::sync::host::SyncHost {
 public:
  Result<SyncCursor> push_cursor(const std::string& project_id) override;
  Result<void> set_push_cursor(const std::string& project_id, const SyncCursor& cursor) override;
  Result<SyncCursor> pull_cursor(const std::string& project_id) override;
  Result<void> set_pull_cursor(const std::string& project_id, const SyncCursor& cursor) override;
  Result<void> record_synced_at(const std::string& project_id, std::int64_t at_ms) override;
  std::optional<std::string> signed_in_account_json() override;
  Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string& cloud_project_id) override;
  Result<std::vector<std::string>> cached_member_ids(const std::string& cloud_project_id,
                                                     const std::vector<std::string>& user_ids) override;
  Result<void> cache_members(const std::string& cloud_project_id,
                             const std::vector<calvorine_core::sync::transport::ProjectMember>& members,
                             std::int64_t at_ms) override;
  Result<void> project_stream_pulled(const std::string& project_id) override;
  Result<bool> holds_workspace_for(const std::string& project_id, const std::string& task_id) override;
  bool is_primary_replica() override;
};

}  // namespace calvorine_lib::sync_host
