/*
 * Reads and writes the settings kept in the registry: app-wide key/value rows, per-project rows,
 * sync cursors and secrets. App settings go through a few small helpers on app_settings and are
 * stored as text, flags and numbers included. In project_settings some columns are addressed by
 * the shared scope key and others by the project id itself. Secrets belong in the credential
 * store: a getter for a single secret asks there first, then falls back to an old copy in the
 * tables and moves it over, while a setter writes the store before it clears the table. The cloud
 * account is split the same way, with its tokens in the store and the rest of its JSON in
 * app_settings.
 */
#include "registry/registry_settings.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "json/codec.h"
#include "json/value.h"
#include "json/write.h"
#include "registry/projects.h"
#include "util/log.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::store::registry {

namespace json = calvorine_core::json;
using calvorine_core::util::trim;

namespace {

// set_app_setting() refuses these keys and set_app_secret() accepts no others. Two of them must
// equal provider_name() plus "_api_key": a further provider needs its entry here, or
// set_ai_api_key() is refused.
constexpr std::array<std::string_view, 3> kAppSecretKeys = {"anthropic_api_key", "openai_api_key", "revadore_api_key"};
constexpr std::string_view kCloudAccountKey = "cloud_account";
// Each name is both a member of the account JSON and part of a credential account, such as
// "cloud_account:token".
constexpr std::array<std::string_view, 2> kAccountTokenFields = {"token", "refreshToken"};

bool is_app_secret_key(std::string_view key) {
  return std::find(kAppSecretKeys.begin(), kAppSecretKeys.end(), key) != kAppSecretKeys.end();
}

// These names are stored data: they are the value of ai_provider and the start of the API key and
// model catalog keys. Changing one orphans what is already saved.
std::string_view provider_name(AiProvider provider) { return provider == AiProvider::OpenAI ? "openai" : "anthropic"; }

StoreError secret_error(const secrets::SecretError& e) { return StoreError::other(e.display()); }

// Digits with an optional leading plus, within `max`; anything else is absent.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Only one plus is dropped, so "+80" gives 80, while "+" alone leaves nothing and counts as
  // absent.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, so value never exceeds max. With max 65535 and value
    // 6553, the digit 5 passes because (65535 - 5) / 10 is 6553, giving 65535; the digit 6 fails
    // because (65535 - 6) / 10 is 6552. max must be at least 9, or the subtraction could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Writes whatever key it is given. The refusal of secret keys sits in set_app_setting(), so code
// in this file that calls this directly must not pass a secret as the value.
Result<void> upsert_app_setting(sqlite::Connection& db, std::string_view key, std::string_view value) {
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2"));
  CV_TRY_VOID(stmt.bind(1, key));
  CV_TRY_VOID(stmt.bind(2, value));
  CV_TRY(stmt.step());
  return {};
}

// Deleting a key that has no row succeeds as well, so callers need not check first.
Result<void> remove_app_setting(sqlite::Connection& db, std::string_view key) {
  auto stmt = CV_TRY(db.prepare("DELETE FROM app_settings WHERE key = ?1"));
  CV_TRY_VOID(stmt.bind(1, key));
  CV_TRY(stmt.step());
  return {};
}

// Off is stored as "false" instead of deleting the row; get_app_flag() reads a missing row and
// "false" alike.
Result<void> set_flag(sqlite::Connection& db, std::string_view key, bool on) {
  return upsert_app_setting(db, key, on ? "true" : "false");
}

// Text that is no number, or one too large for T, reads as if the setting had never been made. A
// stored "70000" read as a 16-bit port is therefore absent, not cut down to 4464.
template <class T>
Result<std::optional<T>> get_number(sqlite::Connection& db, const std::string& key) {
  const auto text = CV_TRY(get_app_setting(db, key));
  if (!text) return std::optional<T>{};
  const auto value = parse_unsigned(*text, std::numeric_limits<T>::max());
  if (!value) return std::optional<T>{};
  return std::optional<T>(static_cast<T>(*value));
}

// The first row's optional text of a one-parameter query; an empty text counts as absent unless kept.
Result<std::optional<std::string>> first_text(sqlite::Connection& db, const char* sql, const std::string& param,
                                              bool keep_empty = false) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, param));
  // No row and a NULL column both come back as absent, so a caller cannot tell a project without a
  // settings row from one whose column is unset.
  if (!CV_TRY(stmt.step())) return std::optional<std::string>{};
  auto value = CV_TRY(stmt.column_optional_text(0));
  if (value && value->empty() && !keep_empty) value.reset();
  return value;
}

// The statement must take the row key as ?1 and the new value as ?2.
Result<void> run_with(sqlite::Connection& db, const char* sql, const std::string& first,
                      const std::optional<std::string>& second) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, first));
  CV_TRY_VOID(stmt.bind(2, second));
  CV_TRY(stmt.step());
  return {};
}

// An UPDATE that matches no row still succeeds, so clearing a column needs no check that the
// project has a row.
Result<void> run_on(sqlite::Connection& db, const char* sql, const std::string& param) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, param));
  CV_TRY(stmt.step());
  return {};
}

// ---- Credential-store entries: service "calvorine", one account per setting (and project). ----

std::string project_account(std::string_view key, const std::string& project_id) {
  // For key "linear_api_key" and project "p1" this gives "linear_api_key:p1". Entries are found
  // again only by this exact text, so a change of format would lose the stored ones.
  return std::string(key) + ":" + project_id;
}
std::string account_token_account(std::string_view field) { return std::string(kCloudAccountKey) + ":" + std::string(field); }

// A failing credential store is an error here, not an absent value, so the getters stop instead of
// falling back to an old table copy. An entry holding empty text does count as absent.
Result<std::optional<std::string>> stored_secret(SecretStore& secrets, const std::string& account) {
  auto value = secrets.get(secrets::kService, account);
  if (!value) return std::unexpected(secret_error(value.error()));
  if (*value && (*value)->empty()) return std::optional<std::string>{};
  return std::move(*value);
}

// An empty value erases the entry, which makes storing "" the way to clear a secret.
Result<void> store_secret(SecretStore& secrets, const std::string& account, const std::string& value) {
  auto done = value.empty() ? secrets.erase(secrets::kService, account) : secrets.set(secrets::kService, account, value);
  if (!done) return std::unexpected(secret_error(done.error()));
  return {};
}

// Moves a secret found in a registry table into the credential store, then clears the table's copy.
// The value has been read either way; a failure here only leaves the old copy for the next read.
void move_legacy_secret(SecretStore& secrets, const std::string& account, const std::string& value,
                        const std::function<Result<void>()>& clear_table) {
  // The store is written before the table is cleared: if the process ends between the two steps
  // the secret exists twice, never nowhere.
  if (auto stored = store_secret(secrets, account, value); !stored) {
    calvorine_core::util::warn("a secret stays in the registry until it can be moved: " + stored.error().display());
    return;
  }
  if (auto cleared = clear_table(); !cleared) {
    calvorine_core::util::warn("could not clear a moved secret from the registry: " + cleared.error().display());
  }
}

// Turns the project id into its shared scope key first and uses that as ?1. The statement must
// select a single text column.
Result<std::optional<std::string>> get_shared_column(sqlite::Connection& db, const std::string& project_id,
                                                     const char* sql) {
  const std::string key = CV_TRY(shared_scope_key(db, project_id));
  return first_text(db, sql, key);
}

// Must resolve the key exactly as get_shared_column() does, or a value would be written to a row
// the getter never reads.
Result<void> set_shared_column(sqlite::Connection& db, const std::string& project_id, const char* sql,
                               const std::optional<std::string>& value) {
  const std::string key = CV_TRY(shared_scope_key(db, project_id));
  return run_with(db, sql, key, value);
}

// Columns are read by position, so both queries must select wall, counter, replica and event in
// this order. A project without a row gets a default SyncCursor, not an error.
Result<SyncCursor> get_cursor(sqlite::Connection& db, const char* sql, const std::string& project_id) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  SyncCursor cursor;
  if (!CV_TRY(stmt.step())) return cursor;
  cursor.hlc_wall = CV_TRY(stmt.column_i64(0));
  cursor.hlc_counter = CV_TRY(stmt.column_i64(1));
  cursor.replica_id = CV_TRY(stmt.column_text(2));
  cursor.event_id = CV_TRY(stmt.column_text(3));
  return cursor;
}

}  // namespace

// ---- app_settings -------------------------------------------------------------------------------

Result<std::optional<std::string>> get_app_setting(sqlite::Connection& db, const std::string& key) {
  // A setting stored as empty text reads as absent. Secret keys are not refused here, because the
  // getters for secrets look up their old table copies through this function.
  return first_text(db, "SELECT value FROM app_settings WHERE key = ?1", key);
}

Result<void> set_app_setting(sqlite::Connection& db, const std::string& key, const std::string& value) {
  // Keeps API keys and account tokens from being written to the table in clear through the general
  // setter.
  if (is_app_secret_key(key) || key == kCloudAccountKey) {
    return std::unexpected(StoreError::other("the setting " + key + " is kept through its own writer"));
  }
  return upsert_app_setting(db, key, value);
}

// Refuses no key, unlike the setter. For a secret key this removes only an old table copy and
// leaves the credential-store entry alone.
Result<void> delete_app_setting(sqlite::Connection& db, const std::string& key) { return remove_app_setting(db, key); }

// The comparison is exact: "TRUE" or "1" reads as off, just like a missing row.
Result<bool> get_app_flag(sqlite::Connection& db, const std::string& key) {
  const auto text = CV_TRY(get_app_setting(db, key));
  return text && *text == "true";
}

Result<std::optional<std::uint16_t>> get_mcp_port(sqlite::Connection& db) {
  return get_number<std::uint16_t>(db, "mcp_port");
}
Result<void> set_mcp_port(sqlite::Connection& db, std::uint16_t port) {
  return upsert_app_setting(db, "mcp_port", std::to_string(port));
}
Result<std::optional<std::uint16_t>> get_ui_port(sqlite::Connection& db) {
  return get_number<std::uint16_t>(db, "ui_port");
}
Result<void> set_ui_port(sqlite::Connection& db, std::uint16_t port) {
  return upsert_app_setting(db, "ui_port", std::to_string(port));
}

// Only the exact text "openai" selects OpenAI; a missing or unknown value falls back to Anthropic.
Result<AiProvider> get_ai_provider(sqlite::Connection& db) {
  const auto text = CV_TRY(get_app_setting(db, "ai_provider"));
  return text && *text == "openai" ? AiProvider::OpenAI : AiProvider::Anthropic;
}
Result<void> set_ai_provider(sqlite::Connection& db, AiProvider provider) {
  return upsert_app_setting(db, "ai_provider", provider_name(provider));
}

Result<bool> get_triggers_paused(sqlite::Connection& db) { return get_app_flag(db, "triggers_paused"); }
Result<void> set_triggers_paused(sqlite::Connection& db, bool paused) { return set_flag(db, "triggers_paused", paused); }
// The flags set from here on have no getter of their own in this group; get_app_flag() with the
// same key text reads them back.
Result<void> set_primary_replica(sqlite::Connection& db, bool on) { return set_flag(db, "primary_replica", on); }
Result<void> set_read_only_sandbox(sqlite::Connection& db, bool on) { return set_flag(db, "read_only_sandbox", on); }
Result<void> set_store_transcripts(sqlite::Connection& db, bool on) { return set_flag(db, "store_transcripts", on); }
Result<void> set_approve_cross_task_comments(sqlite::Connection& db, bool on) {
  return set_flag(db, "approve_cross_task_comments", on);
}

Result<std::optional<std::uint32_t>> get_suggestion_cadence_ms(sqlite::Connection& db) {
  return get_number<std::uint32_t>(db, "suggestion_cadence_ms");
}
Result<void> set_suggestion_cadence_ms(sqlite::Connection& db, std::uint32_t ms) {
  return upsert_app_setting(db, "suggestion_cadence_ms", std::to_string(ms));
}
Result<std::optional<std::uint32_t>> get_suggestion_min_text_len(sqlite::Connection& db) {
  return get_number<std::uint32_t>(db, "suggestion_min_text_len");
}
Result<void> set_suggestion_min_text_len(sqlite::Connection& db, std::uint32_t len) {
  return upsert_app_setting(db, "suggestion_min_text_len", std::to_string(len));
}

// The default stands in for a missing or unreadable value only. A stored "0" is a valid number and
// comes back as 0.
Result<std::uint64_t> get_max_attachment_bytes(sqlite::Connection& db) {
  const auto bytes = CV_TRY(get_number<std::uint64_t>(db, "max_attachment_bytes"));
  return bytes.value_or(kDefaultMaxAttachmentBytes);
}
Result<void> set_max_attachment_bytes(sqlite::Connection& db, std::uint64_t bytes) {
  return upsert_app_setting(db, "max_attachment_bytes", std::to_string(bytes));
}

// The id is made on the first call and returned unchanged afterwards. If saving it fails the
// caller gets the error instead of the id, so an id that would differ next time is never handed
// out.
Result<std::string> feedback_install_id(sqlite::Connection& db) {
  if (auto existing = CV_TRY(get_app_setting(db, "feedback_install_id"))) return *existing;
  std::string id = calvorine_core::util::new_uuid_v4();
  // The 36 characters of a UUID lose their 4 hyphens and leave 32 hex digits.
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  CV_TRY_VOID(upsert_app_setting(db, "feedback_install_id", id));
  return id;
}

// For harness "h", the config " Work " gives "h_quota:work", while an absent or blank config gives
// "h_quota". Names that differ only in letter case or outer spaces thus share one cache row.
std::string quota_key(const std::string& harness, const std::optional<std::string>& config) {
  const std::string name = config ? trim(*config) : std::string();
  if (name.empty()) return harness + "_quota";
  return harness + "_quota:" + calvorine_core::util::lower_full(name);
}

Result<void> set_quota_cache(sqlite::Connection& db, const std::string& harness,
                             const std::optional<std::string>& config, const std::string& json_text) {
  return upsert_app_setting(db, quota_key(harness, config), json_text);
}

// Follows a config that is renamed or removed: with a new name the cached text is carried over,
// and without one it is dropped.
Result<void> move_quota_cache(sqlite::Connection& db, const std::string& harness,
                              const std::optional<std::string>& old_config,
                              const std::optional<std::string>& new_config) {
  const std::string old_key = quota_key(harness, old_config);
  const auto value = CV_TRY(get_app_setting(db, old_key));
  // Written before the old row is deleted, so a failure between the two leaves a duplicate rather
  // than losing the cache.
  if (value && new_config) CV_TRY_VOID(upsert_app_setting(db, quota_key(harness, new_config), *value));
  // Renaming "Work" to "work" gives the same key twice, and the delete below would then remove the
  // row just written.
  if (new_config && quota_key(harness, new_config) == old_key) return {};
  return remove_app_setting(db, old_key);
}

Result<void> set_model_catalog_cache(sqlite::Connection& db, AiProvider provider, const std::string& json_text) {
  return upsert_app_setting(db, std::string(provider_name(provider)) + "_model_catalog", json_text);
}

// ---- Secrets ------------------------------------------------------------------------------------

Result<std::optional<std::string>> get_app_secret(sqlite::Connection& db, SecretStore& secrets,
                                                  const std::string& key) {
  // key names both the credential account and the app_settings row. It is not checked against
  // kAppSecretKeys, so pass only secret keys: an ordinary setting asked for here would be moved
  // out of the table.
  if (auto held = CV_TRY(stored_secret(secrets, key))) return held;
  auto legacy = CV_TRY(get_app_setting(db, key));
  if (!legacy) return legacy;
  // The old value is returned below whether or not the move succeeds; a failed move ends in a
  // warning.
  move_legacy_secret(secrets, key, *legacy, [&] { return remove_app_setting(db, key); });
  return legacy;
}

Result<void> set_app_secret(sqlite::Connection& db, SecretStore& secrets, const std::string& key,
                            const std::string& value) {
  if (!is_app_secret_key(key)) return std::unexpected(StoreError::other("the setting " + key + " is not a secret"));
  // If the store refuses the new value the function ends here, and an old table copy stays
  // untouched.
  CV_TRY_VOID(store_secret(secrets, key, value));
  return remove_app_setting(db, key);  // an old copy must not come back once the secret is cleared
}

Result<std::optional<std::string>> get_revadore_api_key(sqlite::Connection& db, SecretStore& secrets) {
  const std::string account = "revadore_api_key";
  auto value = secrets.get(secrets::kService, account);
  if (!value) return std::unexpected(secret_error(value.error()));
  // Unlike get_app_secret(), an entry that holds empty text counts as found: it is returned as it
  // is, and the table is not consulted.
  if (*value) return std::move(*value);
  auto legacy = CV_TRY(get_app_setting(db, account));
  if (!legacy) return legacy;
  move_legacy_secret(secrets, account, *legacy, [&] { return remove_app_setting(db, account); });
  return legacy;
}

Result<void> set_revadore_api_key(sqlite::Connection& db, SecretStore& secrets, const std::string& key) {
  const std::string account = "revadore_api_key";
  // Stores an empty key as an empty entry instead of erasing it as store_secret() would. The
  // getter then finds that entry and stops there.
  auto done = secrets.set(secrets::kService, account, key);
  if (!done) return std::unexpected(secret_error(done.error()));
  return remove_app_setting(db, account);
}

// Builds "openai_api_key" or "anthropic_api_key", both of which appear in kAppSecretKeys.
Result<std::optional<std::string>> get_ai_api_key(sqlite::Connection& db, SecretStore& secrets, AiProvider provider) {
  return get_app_secret(db, secrets, std::string(provider_name(provider)) + "_api_key");
}

Result<void> set_ai_api_key(sqlite::Connection& db, SecretStore& secrets, AiProvider provider, const std::string& key) {
  return set_app_secret(db, secrets, std::string(provider_name(provider)) + "_api_key", key);
}

namespace {
// Both registry copies of a project's Linear key: the local row's, and the one earlier versions kept
// in project_settings (no longer read, but still a secret in clear).
Result<void> clear_legacy_linear_key(sqlite::Connection& db, const std::string& project_id) {
  // Both copies have to go. The UPDATE does not create a local row, and as long as there is none,
  // kCopyLocalSettings in migrate() would copy a key left in project_settings back into the local
  // table.
  CV_TRY_VOID(run_on(db, "UPDATE local_project_settings SET linear_api_key = NULL WHERE project_id = ?1", project_id));
  return run_on(db, "UPDATE project_settings SET linear_api_key = NULL WHERE project_id = ?1", project_id);
}
}  // namespace

Result<std::optional<std::string>> get_linear_api_key(sqlite::Connection& db, SecretStore& secrets,
                                                      const std::string& project_id) {
  const std::string account = project_account("linear_api_key", project_id);
  // An entry in the store ends the search, so an old table copy can never override a newer key.
  if (auto held = CV_TRY(stored_secret(secrets, account))) return held;
  auto legacy = CV_TRY(first_text(db, "SELECT linear_api_key FROM local_project_settings WHERE project_id = ?1",
                                  project_id, /*keep_empty=*/true));
  if (!legacy || legacy->empty()) return legacy;  // an empty text is returned as stored; it is no secret
  move_legacy_secret(secrets, account, *legacy, [&] { return clear_legacy_linear_key(db, project_id); });
  return legacy;
}

Result<void> set_linear_api_key(sqlite::Connection& db, SecretStore& secrets, const std::string& project_id,
                                const std::string& key) {
  // An empty key erases the store entry, and with the table copies cleared as well the next read
  // finds no key at all.
  CV_TRY_VOID(store_secret(secrets, project_account("linear_api_key", project_id), key));
  return clear_legacy_linear_key(db, project_id);
}

Result<std::optional<std::string>> get_cloud_auth_token(sqlite::Connection& db, SecretStore& secrets,
                                                        const std::string& project_id) {
  const std::string account = project_account("cloud_auth_token", project_id);
  if (auto held = CV_TRY(stored_secret(secrets, account))) return held;
  auto legacy =
      CV_TRY(first_text(db, "SELECT cloud_auth_token FROM local_project_settings WHERE project_id = ?1", project_id));
  if (!legacy) return legacy;
  // Only local_project_settings ever has this column, so a single UPDATE clears the old copy,
  // unlike the Linear key with its two.
  move_legacy_secret(secrets, account, *legacy, [&] {
    return run_on(db, "UPDATE local_project_settings SET cloud_auth_token = NULL WHERE project_id = ?1", project_id);
  });
  return legacy;
}

Result<void> set_cloud_auth_token(sqlite::Connection& db, SecretStore& secrets, const std::string& project_id,
                                  const std::string& token) {
  // Store first, table second: if the store fails, an old token in the table is still there to be
  // read.
  CV_TRY_VOID(store_secret(secrets, project_account("cloud_auth_token", project_id), token));
  return run_on(db, "UPDATE local_project_settings SET cloud_auth_token = NULL WHERE project_id = ?1", project_id);
}

namespace {

// Text that does not parse and JSON that is not an object both become errors here, so callers can
// treat the result as an object without testing again.
Result<json::Value> account_object(const std::string& text) {
  json::Value value = CV_TRY(json::parse(text));
  if (!value.is_object()) return std::unexpected(StoreError(json::Error("the cloud account is not a JSON object")));
  return value;
}

// Takes the string member `field` out of the object; absent when it is missing or not a string.
std::optional<std::string> take_member(json::Value& object, std::string_view field) {
  auto& members = object.as_object();
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == field; });
  if (it == members.end()) return std::nullopt;
  std::optional<std::string> out;
  // The text is moved out before the member is erased, since erasing destroys it. A member of
  // another type is erased too: {"token": 5} gives an absent result and an object without "token".
  if (it->second.is_string()) out = std::move(it->second.as_string());
  members.erase(it);
  return out;
}

std::string text_of(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

}  // namespace

// The row normally holds the account without its tokens; this puts them back, so the caller gets
// one complete JSON text. Tokens still found in the row are moved to the store on the way. No row
// means no account, whatever the store holds.
Result<std::optional<std::string>> get_cloud_account(sqlite::Connection& db, SecretStore& secrets) {
  const auto text = CV_TRY(get_app_setting(db, std::string(kCloudAccountKey)));
  if (!text) return std::optional<std::string>{};
  json::Value account = CV_TRY(account_object(*text));
  bool had_tokens = false;
  for (std::string_view field : kAccountTokenFields) {
    const std::string entry = account_token_account(field);
    auto legacy = take_member(account, field);
    if (legacy) had_tokens = true;
    auto held = CV_TRY(stored_secret(secrets, entry));
    // A token in the store wins over one in the row, which is then simply dropped. Only when the
    // store has none is the row's token moved.
    if (!held && legacy && !legacy->empty()) {
      // Returns before the row is rewritten, so a token that could not be stored stays in the
      // table and is not lost.
      if (auto stored = store_secret(secrets, entry, *legacy); !stored) return std::unexpected(stored.error());
      held = legacy;
    }
    // Without a token from either place, the member is missing from the result rather than present
    // and empty.
    if (held) account.set(std::string(field), json::Value(*held));
  }
  if (had_tokens) {
    // Rewrite the row without the tokens now that they are in the credential store.
    json::Value bare = account;
    // account already carries the tokens again for the caller, so they are taken out of a copy and
    // only the copy is written back.
    for (std::string_view field : kAccountTokenFields) (void)take_member(bare, field);
    // A failure only warns, since the caller still gets a full result. The row then keeps its
    // tokens, so the next call finds them again, sets had_tokens and retries the rewrite.
    if (auto cleared = upsert_app_setting(db, kCloudAccountKey, text_of(bare)); !cleared) {
      calvorine_core::util::warn("could not clear the account's tokens from the registry: " +
                                 cleared.error().display());
    }
  }
  return std::optional<std::string>(text_of(account));
}

Result<void> set_cloud_account(sqlite::Connection& db, SecretStore& secrets, const std::string& account_json) {
  // Parsed before anything is written, so malformed input changes neither the store nor the table.
  json::Value account = CV_TRY(account_object(account_json));
  for (std::string_view field : kAccountTokenFields) {
    const auto token = take_member(account, field);
    // A token missing from the input, or not a string, becomes "" and erases the stored one.
    // Callers must therefore pass the complete account, not only the members that changed.
    CV_TRY_VOID(store_secret(secrets, account_token_account(field), token.value_or("")));
  }
  // take_member() has removed both tokens by now, so the row never receives them.
  return upsert_app_setting(db, kCloudAccountKey, text_of(account));
}

Result<void> delete_cloud_account(sqlite::Connection& db, SecretStore& secrets) {
  // The row goes first because get_cloud_account() reports no account without it: even if erasing
  // a token fails afterwards, the account reads as gone.
  CV_TRY_VOID(remove_app_setting(db, kCloudAccountKey));
  for (std::string_view field : kAccountTokenFields) CV_TRY_VOID(store_secret(secrets, account_token_account(field), ""));
  return {};
}

// ---- project_settings ---------------------------------------------------------------------------

Result<std::optional<std::string>> get_agent_model(sqlite::Connection& db, const std::string& project_id) {
  return get_shared_column(db, project_id, "SELECT agent_model FROM project_settings WHERE project_id = ?1");
}
Result<void> set_agent_model(sqlite::Connection& db, const std::string& project_id,
                             const std::optional<std::string>& model) {
  // The upsert names a single column, so the other settings in the same row keep their values. The
  // same holds for the setters that follow.
  return set_shared_column(db, project_id,
                           "INSERT INTO project_settings (project_id, agent_model) VALUES (?1, ?2) "
                           "ON CONFLICT(project_id) DO UPDATE SET agent_model = ?2",
                           model);
}
Result<std::optional<std::string>> get_rebase_model(sqlite::Connection& db, const std::string& project_id) {
  return get_shared_column(db, project_id, "SELECT rebase_model FROM project_settings WHERE project_id = ?1");
}
Result<void> set_rebase_model(sqlite::Connection& db, const std::string& project_id,
                              const std::optional<std::string>& model) {
  return set_shared_column(db, project_id,
                           "INSERT INTO project_settings (project_id, rebase_model) VALUES (?1, ?2) "
                           "ON CONFLICT(project_id) DO UPDATE SET rebase_model = ?2",
                           model);
}
Result<std::optional<std::string>> get_default_circuit(sqlite::Connection& db, const std::string& project_id) {
  return get_shared_column(db, project_id, "SELECT default_circuit_id FROM project_settings WHERE project_id = ?1");
}
Result<void> set_default_circuit(sqlite::Connection& db, const std::string& project_id,
                                 const std::optional<std::string>& circuit_id) {
  return set_shared_column(db, project_id,
                           "INSERT INTO project_settings (project_id, default_circuit_id) VALUES (?1, ?2) "
                           "ON CONFLICT(project_id) DO UPDATE SET default_circuit_id = ?2",
                           circuit_id);
}

Result<std::optional<std::uint8_t>> get_auto_accept_threshold(sqlite::Connection& db, const std::string& project_id) {
  const std::string key = CV_TRY(shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare("SELECT auto_accept_threshold FROM project_settings WHERE project_id = ?1"));
  CV_TRY_VOID(stmt.bind(1, key));
  // The null test runs only when a row was found, because || stops at the first true operand;
  // without a row there is no column to read.
  if (!CV_TRY(stmt.step()) || CV_TRY(stmt.column_is_null(0))) return std::optional<std::uint8_t>{};
  const std::int64_t stored = CV_TRY(stmt.column_i64(0));
  // Limited to 0..10 before narrowing to 8 bits: a stored 256 becomes 10, where a bare cast would
  // turn it into 0, and -3 becomes 0.
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(std::clamp<std::int64_t>(stored, 0, 10)));
}

// Stores the number as given, because the range is applied only when reading: 12 is written as 12
// and read back as 10.
Result<void> set_auto_accept_threshold(sqlite::Connection& db, const std::string& project_id,
                                       std::optional<std::uint8_t> threshold) {
  const std::string key = CV_TRY(shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO project_settings (project_id, auto_accept_threshold) VALUES (?1, ?2) "
      "ON CONFLICT(project_id) DO UPDATE SET auto_accept_threshold = ?2"));
  CV_TRY_VOID(stmt.bind(1, key));
  // An absent threshold is stored as NULL, which the getter reports as absent; 0 stays a real
  // value of its own.
  if (threshold) CV_TRY_VOID(stmt.bind(2, static_cast<std::int64_t>(*threshold)));
  else CV_TRY_VOID(stmt.bind(2, nullptr));
  CV_TRY(stmt.step());
  return {};
}

// The harness and the config are looked up by the project id itself, not by the shared scope key.
// A cloud-linked project can thus have two rows in project_settings, one for its shared settings
// and one for these.
Result<std::optional<std::string>> get_agent_harness(sqlite::Connection& db, const std::string& project_id) {
  return first_text(db, "SELECT agent_harness FROM project_settings WHERE project_id = ?1", project_id);
}
Result<std::optional<std::string>> get_agent_config(sqlite::Connection& db, const std::string& project_id) {
  return first_text(db, "SELECT agent_config FROM project_settings WHERE project_id = ?1", project_id);
}

Result<void> set_agent_harness(sqlite::Connection& db, const std::string& project_id,
                               const std::optional<std::string>& harness) {
  // Uses the plain project id like the getter; switching only one of them to the scope key would
  // make saved values unreadable.
  auto st = CV_TRY(db.prepare(
      "INSERT INTO project_settings (project_id, agent_harness) VALUES (?1, ?2) "
      "ON CONFLICT(project_id) DO UPDATE SET agent_harness = excluded.agent_harness"));
  CV_TRY_VOID(st.bind_all(project_id, harness));
  CV_TRY(st.step());
  return {};
}
Result<void> set_agent_config(sqlite::Connection& db, const std::string& project_id,
                              const std::optional<std::string>& config) {
  auto st = CV_TRY(db.prepare(
      "INSERT INTO project_settings (project_id, agent_config) VALUES (?1, ?2) "
      "ON CONFLICT(project_id) DO UPDATE SET agent_config = excluded.agent_config"));
  CV_TRY_VOID(st.bind_all(project_id, config));
  CV_TRY(st.step());
  return {};
}

// ---- local_project_settings and sync_cursors --------------------------------------------------------

Result<std::optional<std::string>> get_terminal_app(sqlite::Connection& db, const std::string& project_id) {
  return first_text(db, "SELECT terminal_app FROM local_project_settings WHERE project_id = ?1", project_id);
}
Result<void> set_terminal_app(sqlite::Connection& db, const std::string& project_id, const std::optional<std::string>& app) {
  // local_project_settings references projects, so with foreign keys on, this insert fails for an
  // id that has no project row.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO local_project_settings (project_id, terminal_app) VALUES (?1, ?2) "
      "ON CONFLICT(project_id) DO UPDATE SET terminal_app = excluded.terminal_app"));
  CV_TRY_VOID(stmt.bind_all(project_id, app));
  CV_TRY_VOID(stmt.step());
  return {};
}
// Reads only the local table. A value kept in project_settings gets here through
// kCopyLocalSettings during migration.
Result<std::optional<std::string>> get_github_repo(sqlite::Connection& db, const std::string& project_id) {
  return first_text(db, "SELECT github_repo FROM local_project_settings WHERE project_id = ?1", project_id);
}

Result<SyncCursor> get_push_cursor(sqlite::Connection& db, const std::string& project_id) {
  return get_cursor(db,
                    "SELECT push_hlc_wall, push_hlc_counter, push_replica_id, push_event_id FROM sync_cursors "
                    "WHERE project_id = ?1",
                    project_id);
}
Result<SyncCursor> get_pull_cursor(sqlite::Connection& db, const std::string& project_id) {
  return get_cursor(db,
                    "SELECT pull_hlc_wall, pull_hlc_counter, pull_replica_id, pull_event_id FROM sync_cursors "
                    "WHERE project_id = ?1",
                    project_id);
}
// Writes all four push columns in one statement, so a reader never sees half a cursor. The pull
// columns and last_synced_at of an existing row stay as they are, and a new row takes their
// defaults. The old position is not compared, so an earlier cursor moves it back.
Result<void> set_push_cursor(sqlite::Connection& db, const std::string& project_id, const SyncCursor& cursor) {
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO sync_cursors (project_id, push_hlc_wall, push_hlc_counter, push_replica_id, push_event_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(project_id) DO UPDATE SET push_hlc_wall = excluded.push_hlc_wall, "
      "push_hlc_counter = excluded.push_hlc_counter, push_replica_id = excluded.push_replica_id, "
      "push_event_id = excluded.push_event_id"));
  CV_TRY_VOID(stmt.bind_all(project_id, cursor.hlc_wall, cursor.hlc_counter, cursor.replica_id, cursor.event_id));
  CV_TRY_VOID(stmt.step());
  return {};
}
// Mirrors set_push_cursor() on the pull columns; because each leaves the other's columns alone,
// the two directions can advance independently in one row.
Result<void> set_pull_cursor(sqlite::Connection& db, const std::string& project_id, const SyncCursor& cursor) {
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO sync_cursors (project_id, pull_hlc_wall, pull_hlc_counter, pull_replica_id, pull_event_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(project_id) DO UPDATE SET pull_hlc_wall = excluded.pull_hlc_wall, "
      "pull_hlc_counter = excluded.pull_hlc_counter, pull_replica_id = excluded.pull_replica_id, "
      "pull_event_id = excluded.pull_event_id"));
  CV_TRY_VOID(stmt.bind_all(project_id, cursor.hlc_wall, cursor.hlc_counter, cursor.replica_id, cursor.event_id));
  CV_TRY_VOID(stmt.step());
  return {};
}
// May be the first write for a project, in which case the new row holds both cursors at their
// column defaults. As with the cursors, the project must exist because of the foreign key.
Result<void> set_last_synced_at(sqlite::Connection& db, const std::string& project_id, std::int64_t at_ms) {
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO sync_cursors (project_id, last_synced_at) VALUES (?1, ?2) "
      "ON CONFLICT(project_id) DO UPDATE SET last_synced_at = excluded.last_synced_at"));
  CV_TRY_VOID(stmt.bind_all(project_id, at_ms));
  CV_TRY_VOID(stmt.step());
  return {};
}

}  // namespace calvorine_lib::store::registry
