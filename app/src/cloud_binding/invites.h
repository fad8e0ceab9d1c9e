// Invitations into a cloud project: the owner's side (invite an address, list and revoke what a
// project has sent), the invited person's side (the account's waiting invitations, previewing and
// accepting a pasted link, which binds a local project), and the "calvorine://join" links made and read.
// Worker threads for the commands (they block on the network); the link helpers are pure, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "cloud_binding/credentials.h"
#include "json/codec.h"
#include "state/state.h"

namespace calvorine_lib::commands {

inline constexpr std::string_view kEnableSyncBeforeInviting = "Enable cloud sync before inviting anyone.";
inline constexpr std::string_view kNotAnInviteLink = "That doesn't look like an invite link.";
inline constexpr std::string_view kPasteWholeLink =
    "That doesn't look like an invite link. Paste the whole link you were sent.";

// One invitation waiting for the signed-in account, as the page sees it; every key always written.
struct PendingInvite {
  std::string id;
  std::string token;
  std::string link;
  std::string cloud_project_id;
  std::string project_name;
  std::string project_key;
  std::string invited_by_email;
  std::optional<std::string> invited_by_name;
  std::int64_t expires_at = 0;
  std::optional<std::string> already_joined_as;  // the local project bound to that cloud project
  std::optional<std::string> key_held_by;        // the local project already using its key
  bool operator==(const PendingInvite&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PendingInvite)

// One invitation a project has sent and that is not used yet.
struct OutstandingInvite {
  std::string id;
  std::string email;
  std::string invited_by_email;
  std::optional<std::string> invited_by_name;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const OutstandingInvite&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(OutstandingInvite)

// A freshly made invitation: its token travels only inside `link`.
struct InviteLink {
  std::string id;
  std::string email;
  std::int64_t expires_at = 0;
  std::string link;
  bool operator==(const InviteLink&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InviteLink)

// At most one of `invite` and `problem`; `other_server` only beside its problem.
struct InvitePreview {
  std::optional<PendingInvite> invite;
  std::optional<std::string> problem;
  std::optional<std::string> other_server;
  bool operator==(const InvitePreview&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InvitePreview)

// The local projects by cloud binding and by key (upper-cased), read in one registry hold.
class LocalProjects {
 public:
  std::map<std::string, std::string> by_cloud_project;  // cloud project id -> project name
  std::map<std::string, std::string> by_key;            // upper-cased key -> project name
  std::optional<std::string> bound_to(const std::string& cloud_project_id) const;
  std::optional<std::string> holding_key(std::string_view key) const;
};
AccountResult<LocalProjects> local_project_context(AppState& state);

// "calvorine://join?token=…&server=…" with the server URL percent-encoded.
std::string invite_link(std::string_view server_url, std::string_view token);
// The 64-digit token a pasted text carries, lower-cased; none when it carries none.
std::optional<std::string> invite_token_from(std::string_view pasted);
// The canonical server a pasted text names after "server="; none when it names none.
std::optional<std::string> invite_server_from(std::string_view pasted);

// The owner's side, for a local project bound to the cloud.
AccountResult<std::vector<OutstandingInvite>> project_invites(AppState& state, std::string project_id);
AccountResult<InviteLink> project_invite_create(AppState& state, std::string project_id, std::string email);
AccountResult<void> project_invite_revoke(AppState& state, std::string project_id, std::string invite_id);

// The invited person's side, as the signed-in account.
AccountResult<std::vector<PendingInvite>> account_pending_invites(AppState& state);
AccountResult<InvitePreview> preview_invite(AppState& state, std::string pasted);
AccountResult<JoinOutcome> accept_invite(AppState& state, std::string pasted, std::optional<std::string> into_project_id);

}  // namespace calvorine_lib::commands
