/*
 * Turns the person's sign-in actions into account-server calls and changes to the stored account.
 * Registering and signing in share a path: the input is normalised, the server's answer becomes a
 * StoredAccount, and store_and_hand_over saves it and passes its token to the bound projects.
 * Refreshing renews the token if due and then reloads the profile, while signing out tells the
 * server first and then clears this machine. Callers get the token-free view, not the stored
 * record.
 */
#include "account/account_commands.h"

#include <utility>

#include "account/renewal.h"
#include "json/record.h"
#include "secrets/secret_store.h"
#include "sync/server_url.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace c = calvorine_lib::commands;
template <>
constexpr auto record<c::CredentialStoreInfo> =
    record_def("CredentialStoreInfo", field("kind", &c::CredentialStoreInfo::kind),
               field("description", &c::CredentialStoreInfo::description));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(CredentialStoreInfo)

namespace transport = calvorine_core::sync::transport;
namespace util = calvorine_core::util;

namespace {

std::int64_t signin_now_ms() { return std::max<std::int64_t>(0, util::now_ms()); }

std::string lower_trimmed(std::string_view text) {
  std::string out = util::trim(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The account a sign-in answer makes, before any profile is read.
StoredAccount signed_in_account(const std::string& server, const std::string& email,
                                const transport::AuthCallbackResponse& answer) {
  StoredAccount a;
  a.server_url = server;
  a.user_id = answer.user_id;
  a.email = email;
  a.token = answer.token;
  a.signed_in_at = signin_now_ms();
  a.refresh_token = answer.refresh_token;
  // When the answer gives no lifetime the expiry stays unset, which the renewal check treats as
  // due.
  if (answer.expires_in) a.access_expires_at = transport::expiry_ms(a.signed_in_at, *answer.expires_in);
  a.device_id = answer.device_id;
  return a;
}

AccountResult<Account> store_and_hand_over(AppState& state, const StoredAccount& account) {
  // Stored before it is handed over: if the hand-over fails the caller gets an error, yet the
  // account is already saved and read_account will find it.
  if (auto stored = write_account(state, account); !stored) return std::unexpected(stored.error());
  if (auto handed = apply_account_token(state, account); !handed) return std::unexpected(handed.error());
  return account_view(account);
}

void take_profile(StoredAccount& a, const transport::MeResponse& me) {
  a.email = me.email;
  a.name = me.name;
  a.member_since = me.created_at;
  a.features = me.features;
}

}  // namespace

AccountResult<Account> account_register(AppState& state, std::string server_url, std::string email,
                                        std::string password, std::optional<std::string> name) {
  const std::string server = calvorine_core::sync::canonical_server_url(server_url);
  const std::string address = lower_trimmed(email);
  std::optional<std::string> display;
  if (name) {
    std::string trimmed = util::trim(*name);
    // A name of blanks only, such as "  ", trims to nothing and is sent as no name at all.
    if (!trimmed.empty()) display = std::move(trimmed);
  }
  auto answer = transport::register_account(*account_wire(), server,
                                            transport::RegisterRequest{address, password, display, desktop_device()});
  if (!answer) {
    if (answer.error().is_status(400)) return std::unexpected("Enter an email address and a password of at least 4 characters.");
    if (answer.error().is_status(409)) return std::unexpected("That email already has an account — sign in instead.");
    return std::unexpected(answer.error().display());
  }
  StoredAccount account = signed_in_account(server, address, *answer);
  account.name = display;
  // No profile is read after registering, so the sign-in time serves as the member-since date
  // until account_refresh loads the server's.
  account.member_since = account.signed_in_at;
  return store_and_hand_over(state, account);
}

AccountResult<Account> account_login(AppState& state, std::string server_url, std::string email, std::string password) {
  const std::string server = calvorine_core::sync::canonical_server_url(server_url);
  const std::string address = lower_trimmed(email);
  auto answer =
      transport::login(*account_wire(), server, transport::LoginRequest{address, password, desktop_device()});
  if (!answer) {
    if (answer.error().is_status(401)) return std::unexpected("Incorrect email or password.");
    return std::unexpected(answer.error().display());
  }
  // Read before store_and_hand_over replaces the record, because the former name is needed below.
  // A read error ends the sign-in with nothing stored here.
  auto previous = read_account(state);
  if (!previous) return std::unexpected(previous.error());
  StoredAccount account = signed_in_account(server, address, *answer);
  // Kept only when the user id matches, so one person's name doesn't end up on another's account.
  // A successful profile read below overwrites it.
  if (*previous && (*previous)->user_id == account.user_id) account.name = (*previous)->name;
  const transport::SyncTransport client(server, account.token, account_wire());
  // A failed profile read doesn't fail the sign-in: the account is then stored with the address as
  // typed, trimmed and in lower case.
  if (auto me = client.me()) take_profile(account, *me);
  return store_and_hand_over(state, account);
}

AccountResult<std::optional<Account>> account_refresh(AppState& state) {
  auto stored = read_account(state);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<Account>{};
  auto fresh = require_fresh_account(state);
  if (!fresh) return std::optional<Account>{};
  const transport::SyncTransport client(fresh->server_url, fresh->token, account_wire());
  auto me = client.me();
  // The profile couldn't be read, so the stored account, possibly just renewed, is shown as it is.
  if (!me) return std::optional<Account>(account_view(*fresh));
  fresh->user_id = me->id;
  take_profile(*fresh, *me);
  // Writing the record is enough here: the profile doesn't change the token, and a renewal has
  // already handed a new one to the projects.
  if (auto written = write_account(state, *fresh); !written) return std::unexpected(written.error());
  return std::optional<Account>(account_view(*fresh));
}

AccountResult<void> account_logout(AppState& state) {
  auto stored = read_account(state);
  if (!stored) return std::unexpected(stored.error());
  // Without a device id there is nothing to revoke on the server. A failed revocation is only
  // logged, so a person who is offline can still sign out here.
  if (*stored && (*stored)->device_id) {
    const transport::SyncTransport client((*stored)->server_url, (*stored)->token, account_wire());
    if (auto revoked = client.revoke_device(*(*stored)->device_id); !revoked) {
      util::log_line("signing this device out on the server failed (best-effort): " + revoked.error().display());
    }
  }
  return account_logout_locally(state);
}

AccountResult<std::optional<Account>> get_account(AppState& state) {
  auto stored = read_account(state);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<Account>{};
  return std::optional<Account>(account_view(**stored));
}

AccountResult<std::optional<Account>> get_account_command(App& app) { return get_account(app.state()); }

AccountResult<CredentialStoreInfo> credential_store_info(App&) {
  auto store = secrets::default_store();
  if (!store) return std::unexpected(store.error().display());
  const std::string kind((*store)->kind());
  if (kind == "keyring") return CredentialStoreInfo{kind, "the desktop's keyring (Secret Service)"};
  if (kind == "file") return CredentialStoreInfo{kind, "a file in the data folder readable only by you"};
  return CredentialStoreInfo{kind, "memory only (lost at exit)"};
}

}  // namespace calvorine_lib::commands
