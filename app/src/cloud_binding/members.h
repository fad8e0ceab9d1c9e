// The page's view of a bound project's members: listing and resolving user ids from the local member
// directory (no network), and removing a member on the service, which then refreshes the directory.
// Worker threads for the removal (it blocks on the network); the reads also on the dispatching thread.
// Each directory step is one short hold of the state's registry mutex, never across a network call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "registry/members.h"
#include "state/state.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kNotAMember = "They're not a member of this project.";
inline constexpr std::string_view kLastOwner = "That's the project's last owner — hand ownership over first.";

// Current members first, then former ones; none for an unbound project.
AccountResult<std::vector<store::members::MemberDisplay>> list_project_members(AppState& state,
                                                                                std::string project_id);
// One display per id in the order given, duplicates repeated; ids the directory does not hold (all
// of them for an unbound project) show as unknown members.
AccountResult<std::vector<store::members::MemberDisplay>> resolve_project_members(AppState& state,
                                                                                   std::string project_id,
                                                                                   std::vector<std::string> user_ids);
// The member taken off the cloud project, then the refreshed directory (where a removed person the
// directory knew shows as former).
AccountResult<std::vector<store::members::MemberDisplay>> project_member_remove(AppState& state,
                                                                                 std::string project_id,
                                                                                 std::string user_id);

}  // namespace calvorine_lib::commands
