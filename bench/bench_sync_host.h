// A sync host for the benchmarks that drive the engine's steps against the stand-in service:
// both cursors kept in memory, every other question answered "nothing". One benchmark thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sync/host.h"

namespace calvorine_bench {

// Serves as both the host and the observer of a sync engine. Cursor writes are kept in memory and
// read back by the matching getter, so successive steps carry on from where the last one stopped.
// The remaining setters and notifications drop what they are given and the remaining queries give
// an empty or false answer, so no call here reports an error.
class CursorHost final : public calvorine_core::sync::host::SyncHost, public calvorine_core::sync::host::SyncObserver {
 public:
  using SyncCursor = calvorine_core::store::sync::SyncCursor;
  template <class T>
  using Result = calvorine_core::store::Result<T>;

  // The project id is ignored by the cursor methods, so one pair of cursors serves all projects.
  // Both are public, so a benchmark can set or rewind them between steps.
  SyncCursor push;
  SyncCursor pull;
  Result<SyncCursor> push_cursor(const std::string&) override { return push; }
  Result<void> set_push_cursor(const std::string&, const SyncCursor& c) override {
    push = c;
    return {};
  }
  Result<SyncCursor> pull_cursor(const std::string&) override { return pull; }
  Result<void> set_pull_cursor(const std::string&, const SyncCursor& c) override {
    pull = c;
    return {};
  }
  Result<void> record_synced_at(const std::string&, std::int64_t) override { return {}; }
  std::optional<std::string> signed_in_account_json() override { return std::nullopt; }
  // An empty optional is a successful answer meaning that no refresh time is known; it is not an
  // error.
  Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string&) override { return std::nullopt; }
  Result<std::vector<std::string>> cached_member_ids(const std::string&, const std::vector<std::string>&) override {
    return std::vector<std::string>{};
  }
  Result<void> cache_members(const std::string&, const std::vector<calvorine_core::sync::transport::ProjectMember>&,
                             std::int64_t) override {
    return {};
  }
  Result<void> project_stream_pulled(const std::string&) override { return {}; }
  Result<bool> holds_workspace_for(const std::string&, const std::string&) override { return false; }
  bool is_primary_replica() override { return false; }
  void tasks_updated(const std::string&, const std::vector<std::string>&) override {}
  void members_updated(const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void unauthorized(const std::string&, const std::string&) override {}
  void forbidden(const std::string&, const std::string&, const std::optional<std::string>&) override {}
};

}  // namespace calvorine_bench
