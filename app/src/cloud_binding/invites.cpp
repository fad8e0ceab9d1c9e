/*
 * Makes, reads and answers project invitations. Pasted text goes through the same steps for
 * preview and acceptance: trimming, refusal of control characters, then extraction of a token in
 * lower case. Preview looks that token up among the account's waiting invites, each joined with
 * what this machine already has: a project bound to the same cloud project, or one holding the
 * same key. Acceptance sends the token to the signed-in account's server and passes the cloud
 * project it gets back to the binding step. Owners' calls to list, create and revoke invites run
 * through the per-project call frame.
 */
#include "cloud_binding/invites.h"

#include <utility>

#include "account/renewal.h"
#include "cloud_binding/binding.h"
#include "cloud_binding/lookups.h"
#include "json/record.h"
#include "registry/projects.h"
#include "sync/server_url.h"
#include "util/secrets.h"
#include "util/text.h"
#include "util/utf8.h"

namespace calvorine_core::json {
namespace c = calvorine_lib::commands;
// The last two fields come from this machine's registry and not from the server: the names of
// local projects that are already joined or already hold the key.
template <>
constexpr auto record<c::PendingInvite> = record_def(
    "PendingInvite", field("id", &c::PendingInvite::id), field("token", &c::PendingInvite::token),
    field("link", &c::PendingInvite::link), field("cloudProjectId", &c::PendingInvite::cloud_project_id),
    field("projectName", &c::PendingInvite::project_name), field("projectKey", &c::PendingInvite::project_key),
    field("invitedByEmail", &c::PendingInvite::invited_by_email),
    field("invitedByName", &c::PendingInvite::invited_by_name), field("expiresAt", &c::PendingInvite::expires_at),
    field("alreadyJoinedAs", &c::PendingInvite::already_joined_as), field("keyHeldBy", &c::PendingInvite::key_held_by));
template <>
constexpr auto record<c::OutstandingInvite> = record_def(
    "OutstandingInvite", field("id", &c::OutstandingInvite::id), field("email", &c::OutstandingInvite::email),
    field("invitedByEmail", &c::OutstandingInvite::invited_by_email),
    field("invitedByName", &c::OutstandingInvite::invited_by_name),
    field("createdAt", &c::OutstandingInvite::created_at), field("expiresAt", &c::OutstandingInvite::expires_at));
template <>
constexpr auto record<c::InviteLink> =
    record_def("InviteLink", field("id", &c::InviteLink::id), field("email", &c::InviteLink::email),
               field("expiresAt", &c::InviteLink::expires_at), field("link", &c::InviteLink::link));
// A preview carries either an invite or a problem. otherServer comes with a problem, and only when
// the link names a server other than the signed-in one.
template <>
constexpr auto record<c::InvitePreview> =
    record_def("InvitePreview", field("invite", &c::InvitePreview::invite), field("problem", &c::InvitePreview::problem),
               field("otherServer", &c::InvitePreview::other_server));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(PendingInvite)
CALVORINE_JSON_RECORD_IMPL(OutstandingInvite)
CALVORINE_JSON_RECORD_IMPL(InviteLink)
CALVORINE_JSON_RECORD_IMPL(InvitePreview)

namespace reg = store::registry;
namespace transport = calvorine_core::sync::transport;

namespace {

// An exact length: a shorter or longer run of hex digits is not taken as a token.
constexpr std::size_t kInviteTokenDigits = 64;

bool invite_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that invite_hex_digit has accepted; anything else falls through to the last
// line and gives a meaningless number. '7' gives 7, and both 'b' and 'B' give 11.
int invite_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True for empty text too, so callers check the length as well.
bool all_invite_hex(std::string_view s) {
  for (char c : s)
    if (!invite_hex_digit(c)) return false;
  return true;
}

// Tokens are brought to lower case so that a link pasted in capitals still equals the token in the
// list, which is compared byte for byte.
std::string invite_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Applied to project keys both when the map is filled and when it is searched; the two must stay
// alike or lookups would miss.
std::string invite_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The text after the first `key`, up to its next occurrence; none without one.
std::optional<std::string_view> after_first(std::string_view text, std::string_view key) {
  // The result is a view into `text`, which must outlive it. For "a=1&a=2" and the key "a=" it is
  // "1&"; without a second occurrence it runs to the end.
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  return rest.substr(0, rest.find(key));
}

// Replaces each ill-formed UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    // A length of 0 marks a byte that starts no valid sequence. It alone is replaced and skipped,
    // so reading picks up again at the very next byte.
    const std::size_t n = calvorine_core::util::utf8_sequence_at(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

// A pasted text with a control character inside it is refused whole: what such a text names must
// not reach a sentence on the page or a request.
bool holds_control_character(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes of multi-byte characters would be negative
    // there, fall below 0x20 and be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// The frame's error can also hold something other than a server answer; such an error has no
// status and gives false.
bool refused_with_status(const FrameError<transport::TransportError>& e, int status) {
  const auto* refused = std::get_if<transport::TransportError>(&e);
  return refused != nullptr && refused->is_status(status);
}

OutstandingInvite outstanding_view(const transport::OutstandingInvite& i) {
  return OutstandingInvite{i.id, i.email, i.invited_by_email, i.invited_by_name, i.created_at, i.expires_at};
}

// The account's waiting invitations; 404 and 405 mean the service keeps no such list.
AccountResult<std::vector<transport::PendingInvite>> fetch_pending_invites(AppState& state) {
  auto listed = authenticated<std::vector<transport::PendingInvite>>(
      state, [](const transport::SyncTransport& client) { return client.list_pending_invites(); });
  if (listed) return std::move(*listed);
  // An account on a service without this list sees no invitations rather than an error; other
  // failures keep their text.
  if (refused_with_status(listed.error(), 404) || refused_with_status(listed.error(), 405))
    return std::vector<transport::PendingInvite>{};
  return std::unexpected(frame_failure_text(listed.error()));
}

AccountResult<std::vector<PendingInvite>> pending_views(AppState& state) {
  auto listed = fetch_pending_invites(state);
  if (!listed) return std::unexpected(std::move(listed).error());
  // Read after the request, so the links below carry the server of the account as it stands now.
  auto account = require_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  auto local = local_project_context(state);
  if (!local) return std::unexpected(std::move(local).error());
  std::vector<PendingInvite> out;
  out.reserve(listed->size());
  for (const auto& i : *listed) {
    // Comes before the token is copied into the view and its link; keep it first if the token is
    // to go anywhere else.
    calvorine_core::util::cut_from_every_error(i.token);
    // Filled by position, so the order here has to follow the struct's fields; neighbouring
    // strings swapped by mistake would still compile.
    out.push_back(PendingInvite{i.id, i.token, invite_link(account->server_url, i.token), i.project_id,
                                i.project_name, i.project_key, i.invited_by_email, i.invited_by_name, i.expires_at,
                                local->bound_to(i.project_id), local->holding_key(i.project_key)});
  }
  return out;
}

}  // namespace

std::optional<std::string> LocalProjects::bound_to(const std::string& cloud_project_id) const {
  const auto it = by_cloud_project.find(cloud_project_id);
  if (it == by_cloud_project.end()) return std::nullopt;
  return it->second;
}

// The key is raised to upper case here, so callers may pass it as the server gave it.
std::optional<std::string> LocalProjects::holding_key(std::string_view key) const {
  const auto it = by_key.find(invite_ascii_upper(key));
  if (it == by_key.end()) return std::nullopt;
  return it->second;
}

// Builds both maps in one hold of the registry, so they describe the same moment. One unreadable
// binding fails the whole build instead of leaving a project out unnoticed.
AccountResult<LocalProjects> local_project_context(AppState& state) {
  auto built = state.with_registry([](store::Registry& r) -> calvorine_core::store::Result<LocalProjects> {
    auto projects = reg::list_projects(r.connection());
    if (!projects) return std::unexpected(std::move(projects).error());
    LocalProjects out;
    for (const auto& p : *projects) {
      auto binding = reg::get_cloud_binding(r.connection(), p.id);
      if (!binding) return std::unexpected(std::move(binding).error());
      // emplace keeps the entry already there, so when two projects share a cloud project or a
      // key, the one listed first gives its name.
      if (*binding) out.by_cloud_project.emplace((*binding)->first, p.name);
      out.by_key.emplace(invite_ascii_upper(p.key), p.name);
    }
    return out;
  });
  if (!built) return std::unexpected(built.error().display());
  return std::move(*built);
}

std::string invite_link(std::string_view server_url, std::string_view token) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "calvorine://join?token=";
  out += token;
  out += "&server=";
  for (char c : server_url) {
    const auto u = static_cast<unsigned char>(c);
    const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                      u == '.' || u == '_' || u == '~';
    if (kept) {
      out += c;
      continue;
    }
    out += '%';
    // ':' is 0x3A: the high half 3 gives '3' and the low half 10 gives 'A'. The unsigned copy
    // keeps the index within 0 to 15 for bytes above 0x7F.
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

// Accepts three shapes in turn: the bare token, a "token=" parameter, and a link whose last
// non-empty piece is the token. In each the token must have exactly the expected number of hex
// digits.
std::optional<std::string> invite_token_from(std::string_view pasted) {
  const std::string text = calvorine_core::util::trim(pasted);
  if (text.empty()) return std::nullopt;
  if (text.size() == kInviteTokenDigits && all_invite_hex(text)) return invite_ascii_lower(text);
  if (auto after = after_first(text, "token=")) {
    std::size_t run = 0;
    while (run < after->size() && invite_hex_digit((*after)[run])) ++run;
    // The run is counted to its end, so 65 hex digits are refused here instead of being cut to 64.
    // On a mismatch the search goes on with the last piece.
    if (run == kInviteTokenDigits) return invite_ascii_lower(after->substr(0, run));
  }
  std::string_view last;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("/?&=");
    const std::string_view piece = rest.substr(0, cut);
    // Empty pieces are passed over, so a closing slash does no harm: "x/abc/" leaves "abc" as the
    // last piece.
    if (!piece.empty()) last = piece;
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  if (last.size() == kInviteTokenDigits && all_invite_hex(last)) return invite_ascii_lower(last);
  return std::nullopt;
}

// None means that the link names no server, or that nothing is left of the name after
// canonicalising; preview then goes by the signed-in account alone.
std::optional<std::string> invite_server_from(std::string_view pasted) {
  const std::string text = calvorine_core::util::trim(pasted);
  auto after = after_first(text, "server=");
  if (!after) return std::nullopt;
  // The encoded value ends at the first '&'; an '&' inside the address would have been written as
  // "%26".
  const std::string_view encoded = after->substr(0, after->find('&'));
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // "%3A" becomes 3 * 16 + 10 = 58, which is ':'. A '%' without two hex digits after it is kept
    // as plain text. The loop's own step moves past the '%', so adding 2 covers the digits.
    if (encoded[i] == '%' && i + 2 < encoded.size() && invite_hex_digit(encoded[i + 1]) &&
        invite_hex_digit(encoded[i + 2])) {
      bytes += static_cast<char>(invite_hex_value(encoded[i + 1]) * 16 + invite_hex_value(encoded[i + 2]));
      i += 2;
      continue;
    }
    bytes += encoded[i];
  }
  // The decoded bytes can be any values at all, so they are made valid UTF-8 before the address is
  // normalised and perhaps shown in a sentence.
  std::string server = calvorine_core::sync::canonical_server_url(lossy_utf8(bytes));
  if (server.empty()) return std::nullopt;
  return server;
}

AccountResult<std::vector<OutstandingInvite>> project_invites(AppState& state, std::string project_id) {
  auto called = authenticated_project<std::vector<transport::OutstandingInvite>>(
      state, project_id, [](const transport::SyncTransport& client, const std::string& cloud_project_id) {
        return client.list_invites(cloud_project_id);
      });
  if (!called) return std::unexpected(std::move(called).error());
  // An unbound project has no invites to show, so it answers with an empty list and not with a
  // refusal.
  if (!*called) return std::vector<OutstandingInvite>{};
  auto& outcome = (*called)->outcome;
  if (!outcome) {
    // A member who may not see the list, or a service without one: nothing to show, no refusal.
    const auto& e = outcome.error();
    if (e.is_status(403) || e.is_status(404) || e.is_status(405)) return std::vector<OutstandingInvite>{};
    return std::unexpected(invite_error("see this project's invites", e));
  }
  std::vector<OutstandingInvite> out;
  out.reserve(outcome->size());
  for (const auto& i : *outcome) out.push_back(outstanding_view(i));
  return out;
}

AccountResult<InviteLink> project_invite_create(AppState& state, std::string project_id, std::string email) {
  const std::string address = calvorine_core::util::trim(email);
  // The binding is read before the request for two reasons: an unbound project is refused without
  // a network call, and the link needs the binding's server address.
  auto binding = get_cloud_binding(state, project_id);
  if (!binding) return std::unexpected(std::move(binding).error());
  if (!*binding) return std::unexpected(std::string(kEnableSyncBeforeInviting));
  auto called = authenticated_project<transport::MintedInvite>(
      state, project_id, [&](const transport::SyncTransport& client, const std::string& cloud_project_id) {
        return client.create_invite(cloud_project_id, address);
      });
  if (!called) return std::unexpected(std::move(called).error());
  // The frame looks the binding up once more, so a project unbound since the first check ends here
  // with the same sentence.
  if (!*called) return std::unexpected(std::string(kEnableSyncBeforeInviting));
  auto& outcome = (*called)->outcome;
  if (!outcome) return std::unexpected(invite_error("invite people", outcome.error()));
  calvorine_core::util::cut_from_every_error(outcome->token);
  // The link names the server the project is bound to, which is where the invite was just created,
  // and not the account's own address.
  return InviteLink{outcome->id, outcome->email, outcome->expires_at, invite_link((*binding)->server_url, outcome->token)};
}

AccountResult<void> project_invite_revoke(AppState& state, std::string project_id, std::string invite_id) {
  // An id that is no path segment of its own could name another endpoint once the path is normalised.
  if (invite_id.empty() || invite_id == "." || invite_id == "..") {
    return std::unexpected("Not an invite id: \"" + invite_id + "\".");
  }
  auto called = authenticated_project<void>(
      state, project_id, [&](const transport::SyncTransport& client, const std::string& cloud_project_id) {
        // The transport puts the id into the path as given: encoded here so it stays one segment.
        return client.revoke_invite(cloud_project_id, transport::segment(invite_id));
      });
  if (!called) return std::unexpected(std::move(called).error());
  if (!*called) return std::unexpected(std::string(kNotSyncedToCloud));
  // The frame's success only says that the call was made; the server's refusal sits in the outcome
  // and has to be checked separately.
  if (!(*called)->outcome) return std::unexpected(invite_error("revoke invites", (*called)->outcome.error()));
  return {};
}

AccountResult<std::vector<PendingInvite>> account_pending_invites(AppState& state) { return pending_views(state); }

// Changes no membership and reports unusable links as a problem inside a successful result. Errors
// are left for a missing account or a failed lookup.
AccountResult<InvitePreview> preview_invite(AppState& state, std::string pasted) {
  auto account = require_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  // The check runs on trimmed text, so a line break that trimming takes off the end of a paste
  // does not refuse the link.
  const auto token = holds_control_character(calvorine_core::util::trim(pasted)) ? std::nullopt : invite_token_from(pasted);
  if (!token) return InvitePreview{std::nullopt, std::string(kPasteWholeLink), std::nullopt};
  // An encoded "%0A" passes the check above as three ordinary characters and turns into a line
  // break only in this decoding, hence the second check on the result.
  auto server = invite_server_from(pasted);
  // What the link encodes is shown back in a sentence: a control character in it refuses the link.
  if (server && holds_control_character(*server)) return InvitePreview{std::nullopt, std::string(kPasteWholeLink), std::nullopt};
  // Compared before the list is fetched: an invite for another server could not be in this
  // account's list and would wrongly be described as used or expired.
  if (server && !calvorine_core::sync::same_server(*server, account->server_url)) {
    return InvitePreview{std::nullopt,
                         "That invite is for " + *server + ", but you're signed in to " + account->server_url +
                             ". Sign in to " + *server + " to accept it.",
                         *server};
  }
  auto listed = pending_views(state);
  if (!listed) return std::unexpected(std::move(listed).error());
  for (auto& i : *listed) {
    // The invite is moved out of the list, which is not used again after this return.
    if (i.token == *token) return InvitePreview{std::move(i), std::nullopt, std::nullopt};
  }
  return InvitePreview{std::nullopt,
                       "No live invite matches that link for " + account->email +
                           ". It may have been used, revoked, expired, or sent to a different address — ask for a new one.",
                       std::nullopt};
}

// Accepts on the server first and binds afterwards. Without `into_project_id` the binding step
// looks for a project already joined to the same cloud project and creates one if there is none.
AccountResult<JoinOutcome> accept_invite(AppState& state, std::string pasted,
                                         std::optional<std::string> into_project_id) {
  const auto token = holds_control_character(calvorine_core::util::trim(pasted)) ? std::nullopt : invite_token_from(pasted);
  if (!token) return std::unexpected(std::string(kNotAnInviteLink));
  // The link's "server=" is not consulted: the token goes only to the signed-in account's own server.
  auto joined = authenticated<transport::CloudProject>(
      state, [&](const transport::SyncTransport& client) { return client.accept_invite(*token); });
  if (!joined) {
    // Null when the failure was not an answer from the server; the status checks are then skipped
    // and the frame's own text is used.
    const auto* refused = std::get_if<transport::TransportError>(&joined.error());
    if (refused != nullptr && refused->is_status(403)) {
      auto account = require_account(state);
      if (!account) return std::unexpected(std::move(account).error());
      return std::unexpected("That invite was sent to a different address. You're signed in as " + account->email + ".");
    }
    if (refused != nullptr && refused->is_status(404))
      return std::unexpected(std::string("That invite link doesn't exist. Check you copied all of it."));
    if (refused != nullptr && refused->is_status(410))
      return std::unexpected(std::string("That invite has already been used or has expired — ask for a new link."));
    return std::unexpected(frame_failure_text(joined.error()));
  }
  // Read after the acceptance, so the binding gets the token the account holds by now. An error
  // from here on concerns the local side: the server has already accepted the invite.
  auto account = require_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  return bind_local_project_to_cloud(state, std::move(into_project_id), *joined, *account);
}

}  // namespace calvorine_lib::commands
