// Binding a local project to a cloud project and undoing it: choosing a free key for a project made
// for a cloud project, writing the binding with the project's cloud token and starting its sync
// engine, switching sync on (into a new or an existing cloud project) and off, leaving the cloud
// project, and refreshing the member directory. Worker threads (`disable_cloud_sync` also on the
// dispatching thread); each registry or ledger step is one short hold of the state's mutexes, never
// across a network call. The binding takes no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "cloud_binding/credentials.h"
#include "registry/members.h"
#include "state/state.h"
#include "sync/transport_records.h"

namespace calvorine_lib::commands {

// The key to use for `wanted` (trimmed, upper-cased) and the name of the project that holds
// `wanted` when it was taken; one letter changed or added when it is.
AccountResult<std::pair<std::string, std::optional<std::string>>> free_key_for(AppState& state,
                                                                                const std::string& wanted);

// Binds `local_project_id` (or the project already bound to the cloud project, or a new one made for
// it) with the account's server and token, starts its engine and refreshes its members. No step is
// undone when a later one fails.
AccountResult<JoinOutcome> bind_local_project_to_cloud(AppState& state, std::optional<std::string> local_project_id,
                                                       const calvorine_core::sync::transport::CloudProject& cloud,
                                                       const StoredAccount& account);

// The cloud project's member list written into the directory; empty for an unbound project.
AccountResult<std::vector<store::members::MemberDisplay>> refresh_project_members(AppState& state,
                                                                                   std::string project_id);

// Into a new cloud project made from the local one when `cloud_project_id` is absent, else into that one.
AccountResult<JoinOutcome> enable_cloud_sync(AppState& state, std::string project_id,
                                             std::optional<std::string> cloud_project_id);
// This machine only: the engine stopped, the binding and cursors cleared; membership and token stay.
AccountResult<void> disable_cloud_sync(AppState& state, std::string project_id);
// Gives up the membership on the server, then unbinds here and forgets the project's token.
AccountResult<void> leave_cloud_project(AppState& state, std::string project_id);

}  // namespace calvorine_lib::commands
