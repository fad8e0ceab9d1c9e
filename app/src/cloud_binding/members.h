// The page's view of a bound project's members: listing and resolving user ids from the local member
// directory (no network), and removing a member on the service, which then refreshes the directory;
// for other commands, the words naming the member whose machine holds a session, and the refusal to
// land an initiative whose member tasks are open. Worker threads for the removal (it blocks on the
// network); the rest also on the dispatching thread. Each directory step is one short hold of the
// state's registry mutex, never across a network call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "domain/task.h"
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

// "Ann’s machine" for a member the bound project's directory knows; "another machine" without a
// user id, for an unbound project, an unknown member or a registry that cannot be read.
std::string owner_phrase(AppState& state, const std::string& project_id, const std::optional<std::string>& user_id);

// The refusal to land `initiative` while any of its member `tasks` is neither done nor canceled
// (their numbers in the order given); none when all are finished.
std::optional<std::string> refuse_open_members(std::string_view initiative,
                                               const std::vector<calvorine_core::domain::Task>& tasks);

}  // namespace calvorine_lib::commands
