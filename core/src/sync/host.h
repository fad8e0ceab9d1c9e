// What the sync engine needs of the application it runs in: `SyncHost` (its cursors, the time of
// the last good cycle, the signed-in account, the cached members directory, the project settings
// the project stream carries, two facts about this machine), `SyncObserver` (reports to the
// page) and `CircuitDriver` (the work pulled events ask of this machine). The application
// implements them; the engine calls them from its loop, so every operation must be callable from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/claims.h"
#include "store/error.h"
#include "store/sync.h"
#include "sync/transport_records.h"

namespace calvorine_core::sync::host {

using store::Result;
using store::sync::SyncCursor;

class SyncHost {
 public:
  virtual ~SyncHost() = default;
  // A project that never synced reads as the zero cursor.
  virtual Result<SyncCursor> push_cursor(const std::string& project_id) = 0;
  virtual Result<void> set_push_cursor(const std::string& project_id, const SyncCursor& cursor) = 0;
  virtual Result<SyncCursor> pull_cursor(const std::string& project_id) = 0;
  virtual Result<void> set_pull_cursor(const std::string& project_id, const SyncCursor& cursor) = 0;
  virtual Result<void> record_synced_at(const std::string& project_id, std::int64_t at_ms) = 0;
  // The signed-in account's stored JSON; none when nobody is signed in or it cannot be read.
  virtual std::optional<std::string> signed_in_account_json() = 0;
  // The members directory, keyed by the cloud project's id.
  virtual Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string& cloud_project_id) = 0;
  // The given ids the directory holds, in their order (an id given twice comes back twice).
  virtual Result<std::vector<std::string>> cached_member_ids(const std::string& cloud_project_id,
                                                             const std::vector<std::string>& user_ids) = 0;
  virtual Result<void> cache_members(const std::string& cloud_project_id,
                                     const std::vector<transport::ProjectMember>& members, std::int64_t at_ms) = 0;
  // Re-applies the settings the project's ledger holds on its project stream.
  virtual Result<void> project_stream_pulled(const std::string& project_id) = 0;
  virtual Result<bool> holds_workspace_for(const std::string& project_id, const std::string& task_id) = 0;
  virtual bool is_primary_replica() = 0;
};

// Reports only; the engine never waits on the page.
class SyncObserver {
 public:
  virtual ~SyncObserver() = default;
  virtual void tasks_updated(const std::string& project_id, const std::vector<std::string>& task_ids) = 0;
  virtual void members_updated(const std::string& project_id) = 0;
  virtual void project_config_updated(const std::string& project_id) = 0;
  virtual void pull_progress(const std::string& /*project_id*/, std::uint64_t /*pulled*/, bool /*first_pull*/,
                             bool /*has_more*/) {}
  // The service refused the token: once per refusal.
  virtual void unauthorized(const std::string& project_id, const std::string& server_url) = 0;
  // The token is still refused after the back-off's wait, with no new refusal since: a renewal is
  // asked again, and what the refusal told the page is not told again.
  virtual void renewal_due(const std::string& /*project_id*/, const std::string& /*server_url*/) {}
  virtual void forbidden(const std::string& project_id, const std::string& server_url,
                         const std::optional<std::string>& account_email) = 0;
};

// Takes the work that pulled events leave for this machine. Each call must return quickly (the
// work goes on elsewhere) and never reports back; the lists are lent for the call only.
class CircuitDriver {
 public:
  virtual ~CircuitDriver() = default;
  virtual void drive(const std::string& project_id, const std::vector<std::string>& task_ids) = 0;
  virtual void honor_start_requests(const std::string& project_id, const std::vector<std::string>& task_ids) = 0;
  virtual void honor_session_requests(
      const std::string& project_id,
      const std::vector<std::pair<std::string, domain::SessionRequestAction>>& requests) = 0;
  virtual void honor_plan_decisions(const std::string& project_id, const std::vector<std::string>& task_ids) = 0;
  virtual void honor_trigger_run_requests(const std::string& project_id,
                                          const std::vector<std::string>& request_ids) = 0;
  virtual void drive_initiatives(const std::string& project_id, const std::vector<std::string>& initiative_ids) = 0;
  virtual void claims_lost(const std::string& project_id, const std::vector<std::string>& task_ids) = 0;
};

}  // namespace calvorine_core::sync::host
