// A task's cloud start requests on its ledger: recording one (refused with a sentence when the task
// cannot start), withdrawing a pending one, the provision request that delivers it, recording its
// delivery or failure, and the sentence that says why a task cannot be started. Free functions over the caller's ledger connection; one thread
// per connection, under the caller's ledger lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/session_records.h"
#include "domain/task.h"
#include "json/value.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::cloud {

using store::Result;

// A cloud start request lapses one hour after it was made.
inline constexpr std::int64_t kCloudStartLifetimeMs = 3'600'000;
inline constexpr std::string_view kNoCloudStartWaiting = "There is no cloud Start waiting on this Task.";
inline constexpr std::string_view kNoRepoBindings =
    "Cloud agents clone this Project's repos from a git remote, and no machine has told the Project which repos it "
    "has yet. Open it on a desktop that has them first.";
inline constexpr std::string_view kAnotherCloudStart =
    "Another cloud Start was asked for this Task at the same moment, so this one wasn't sent.";

// A check a repository declares for the cloud machine to run.
struct DeclaredCheck {
  std::string name;
  std::string command;
  std::optional<std::uint64_t> timeout_secs;
  bool operator==(const DeclaredCheck&) const = default;
};

// What this machine tells a cloud machine about one repository: never a variable's value.
struct RepoDeclaration {
  std::optional<std::string> setup_command;  // none when blank
  std::vector<std::string> link_paths;
  std::vector<std::string> copy_paths;
  std::vector<DeclaredCheck> checks;
  std::vector<std::string> env_names;
  bool operator==(const RepoDeclaration&) const = default;
};

struct ProvisionRepo {
  std::string name;
  std::string base_branch;
  std::optional<std::string> remote;
  RepoDeclaration declaration;
  bool operator==(const ProvisionRepo&) const = default;
};

// The body that asks the control plane for a sandbox working the task.
struct ProvisionRequest {
  std::string task_id;
  std::string request_id;
  std::string branch;
  std::vector<ProvisionRepo> repos;
  std::string project_key;
  std::string project_name;
  std::optional<std::string> machine;  // the chosen machine's id
  bool operator==(const ProvisionRequest&) const = default;
};
// Keys in the wire's order; empty and absent parts left out.
json::Value to_json(const ProvisionRequest& request);

// "calvorine/{key in lower case}-{first 8 of the task id}-{title slug}".
std::string cloud_branch_name(const domain::Task& task, std::string_view project_key);

// The provision request for the task's waiting request `request_id`, with one repository per
// binding of the project's configuration (declarations empty, for the caller to fill). Refused
// with kNoCloudStartWaiting, kNoRepoBindings or kAnotherCloudStart.
Result<ProvisionRequest> provision_request_for(store::sqlite::Connection& conn, std::string_view task_id,
                                               std::string_view request_id, const std::string& project_key,
                                               const std::string& project_name, std::int64_t now);

// Present, not canceled, neither failed nor honoured, and `now` strictly before its expiry; a
// delivery does not end it.
bool cloud_start_pending(const domain::Task& task, std::int64_t now);
// requested_at + the lifetime, saturating at the largest 64-bit value.
std::int64_t cloud_start_expiry(std::int64_t requested_at);

// Why the task cannot be started from this machine, or none: a running run, a finished task, or
// another machine's claim. A claim held here never blocks.
std::optional<std::string> unavailable_reason(const domain::Task& task, std::string_view replica_id, std::int64_t now);

// Appends cloud_start_requested with a fresh request id as the user; an earlier request never
// blocks a new one. Refused with unavailable_reason's sentence.
Result<domain::Event> request_on(store::sqlite::Connection& conn, std::string_view task_id,
                                 const std::optional<domain::StartMachine>& machine, bool plan, std::int64_t now);
// Withdraws the pending request as the user; refused with kNoCloudStartWaiting when none is pending.
Result<domain::Event> cancel(store::sqlite::Connection& conn, std::string_view task_id, std::int64_t now);
// Appended as the system without reading the task.
Result<domain::Event> record_delivered(store::sqlite::Connection& conn, std::string_view task_id,
                                       const std::string& request_id, const std::string& sandbox_id, std::int64_t now);
Result<domain::Event> record_failed(store::sqlite::Connection& conn, std::string_view task_id,
                                    const std::string& request_id, const std::string& reason, std::int64_t now);

}  // namespace calvorine_core::cloud
