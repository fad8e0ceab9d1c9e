// Application settings (`app_settings`), shared and machine-local project settings, sync cursors, and
// the secrets among them, which live in the credential store. Free functions over the caller's registry
// connection; no state of their own, so any thread that owns the connection may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "secrets/secret_store.h"
#include "registry/registry.h"
#include "store/sync.h"

namespace calvorine_lib::store::registry {

using secrets::SecretStore;

// The vendor of one-shot AI calls, stored as "anthropic" or "openai".
enum class AiProvider { Anthropic, OpenAI };

// A position in a project's event order; the default, the zero cursor, stands before every event.
using calvorine_core::store::sync::SyncCursor;

// ---- app_settings -------------------------------------------------------------------------------

// No row or an empty text: absent.
Result<std::optional<std::string>> get_app_setting(sqlite::Connection& db, const std::string& key);
// Upserts a plain setting. The secret keys and "cloud_account" are refused: they go through their own writers.
Result<void> set_app_setting(sqlite::Connection& db, const std::string& key, const std::string& value);
Result<void> delete_app_setting(sqlite::Connection& db, const std::string& key);
// True only for exactly "true".
Result<bool> get_app_flag(sqlite::Connection& db, const std::string& key);

Result<std::optional<std::uint16_t>> get_mcp_port(sqlite::Connection& db);
Result<void> set_mcp_port(sqlite::Connection& db, std::uint16_t port);
// The interface server's port of the previous run, taken again while it is free.
Result<std::optional<std::uint16_t>> get_ui_port(sqlite::Connection& db);
Result<void> set_ui_port(sqlite::Connection& db, std::uint16_t port);
Result<AiProvider> get_ai_provider(sqlite::Connection& db);
Result<void> set_ai_provider(sqlite::Connection& db, AiProvider provider);
Result<bool> get_triggers_paused(sqlite::Connection& db);
Result<void> set_triggers_paused(sqlite::Connection& db, bool paused);
Result<void> set_primary_replica(sqlite::Connection& db, bool on);
Result<void> set_read_only_sandbox(sqlite::Connection& db, bool on);
Result<void> set_store_transcripts(sqlite::Connection& db, bool on);
Result<void> set_approve_cross_task_comments(sqlite::Connection& db, bool on);
Result<std::optional<std::uint32_t>> get_suggestion_cadence_ms(sqlite::Connection& db);
Result<void> set_suggestion_cadence_ms(sqlite::Connection& db, std::uint32_t ms);
Result<std::optional<std::uint32_t>> get_suggestion_min_text_len(sqlite::Connection& db);
Result<void> set_suggestion_min_text_len(sqlite::Connection& db, std::uint32_t len);

// The largest file an attachment may be, "max_attachment_bytes"; absent or not a number: 200 MB.
inline constexpr std::uint64_t kDefaultMaxAttachmentBytes = 200ull * 1024 * 1024;
Result<std::uint64_t> get_max_attachment_bytes(sqlite::Connection& db);
Result<void> set_max_attachment_bytes(sqlite::Connection& db, std::uint64_t bytes);

// This installation's id, 32 lower-case hex digits, made on first read.
Result<std::string> feedback_install_id(sqlite::Connection& db);

// "{harness}_quota:{configuration, trimmed, lower-cased}", or "{harness}_quota" without a configuration.
std::string quota_key(const std::string& harness, const std::optional<std::string>& config);
Result<void> set_quota_cache(sqlite::Connection& db, const std::string& harness,
                             const std::optional<std::string>& config, const std::string& json);
Result<void> move_quota_cache(sqlite::Connection& db, const std::string& harness,
                              const std::optional<std::string>& old_config,
                              const std::optional<std::string>& new_config);
Result<void> set_model_catalog_cache(sqlite::Connection& db, AiProvider provider, const std::string& json);

// ---- Secrets ------------------------------------------------------------------------------------
// Readers ask the credential store first; a value that an earlier version left in the registry is
// still read, then moved into the credential store and cleared from its table. Writers store into
// the credential store only (an empty value erases) and clear any old copy in the registry.

// "anthropic_api_key", "openai_api_key", "revadore_api_key".
Result<std::optional<std::string>> get_app_secret(sqlite::Connection& db, SecretStore& secrets, const std::string& key);
Result<void> set_app_secret(sqlite::Connection& db, SecretStore& secrets, const std::string& key,
                            const std::string& value);
// The judgement service's key. Unlike the other secrets an empty key is kept and counts as stored,
// so the service itself says it is refused.
Result<std::optional<std::string>> get_revadore_api_key(sqlite::Connection& db, SecretStore& secrets);
Result<void> set_revadore_api_key(sqlite::Connection& db, SecretStore& secrets, const std::string& key);
Result<std::optional<std::string>> get_ai_api_key(sqlite::Connection& db, SecretStore& secrets, AiProvider provider);
Result<void> set_ai_api_key(sqlite::Connection& db, SecretStore& secrets, AiProvider provider, const std::string& key);

Result<std::optional<std::string>> get_linear_api_key(sqlite::Connection& db, SecretStore& secrets,
                                                      const std::string& project_id);
Result<void> set_linear_api_key(sqlite::Connection& db, SecretStore& secrets, const std::string& project_id,
                                const std::string& key);
Result<std::optional<std::string>> get_cloud_auth_token(sqlite::Connection& db, SecretStore& secrets,
                                                        const std::string& project_id);
Result<void> set_cloud_auth_token(sqlite::Connection& db, SecretStore& secrets, const std::string& project_id,
                                  const std::string& token);

// The signed-in account's JSON object. "cloud_account" keeps it without "token" and "refreshToken";
// those two live in the credential store and are put back into the object on reading.
Result<std::optional<std::string>> get_cloud_account(sqlite::Connection& db, SecretStore& secrets);
Result<void> set_cloud_account(sqlite::Connection& db, SecretStore& secrets, const std::string& account_json);
Result<void> delete_cloud_account(sqlite::Connection& db, SecretStore& secrets);

// ---- project_settings (shared columns under the shared scope key) ---------------------------------

Result<std::optional<std::string>> get_agent_model(sqlite::Connection& db, const std::string& project_id);
Result<void> set_agent_model(sqlite::Connection& db, const std::string& project_id,
                             const std::optional<std::string>& model);
Result<std::optional<std::string>> get_rebase_model(sqlite::Connection& db, const std::string& project_id);
Result<void> set_rebase_model(sqlite::Connection& db, const std::string& project_id,
                              const std::optional<std::string>& model);
Result<std::optional<std::string>> get_default_circuit(sqlite::Connection& db, const std::string& project_id);
Result<void> set_default_circuit(sqlite::Connection& db, const std::string& project_id,
                                 const std::optional<std::string>& circuit_id);
// Read clamped to 0–10.
Result<std::optional<std::uint8_t>> get_auto_accept_threshold(sqlite::Connection& db, const std::string& project_id);
Result<void> set_auto_accept_threshold(sqlite::Connection& db, const std::string& project_id,
                                       std::optional<std::uint8_t> threshold);
// Per machine: read under the id the caller passes.
Result<std::optional<std::string>> get_agent_harness(sqlite::Connection& db, const std::string& project_id);
Result<std::optional<std::string>> get_agent_config(sqlite::Connection& db, const std::string& project_id);
// None stores NULL.
Result<void> set_agent_harness(sqlite::Connection& db, const std::string& project_id,
                               const std::optional<std::string>& harness);
Result<void> set_agent_config(sqlite::Connection& db, const std::string& project_id,
                              const std::optional<std::string>& config);

// ---- local_project_settings and sync_cursors --------------------------------------------------------

Result<std::optional<std::string>> get_terminal_app(sqlite::Connection& db, const std::string& project_id);
// None clears the column.
Result<void> set_terminal_app(sqlite::Connection& db, const std::string& project_id, const std::optional<std::string>& app);
Result<std::optional<std::string>> get_github_repo(sqlite::Connection& db, const std::string& project_id);
Result<SyncCursor> get_push_cursor(sqlite::Connection& db, const std::string& project_id);
Result<SyncCursor> get_pull_cursor(sqlite::Connection& db, const std::string& project_id);
// Each writes its own columns, making the row when it is missing and leaving the others as they were.
Result<void> set_push_cursor(sqlite::Connection& db, const std::string& project_id, const SyncCursor& cursor);
Result<void> set_pull_cursor(sqlite::Connection& db, const std::string& project_id, const SyncCursor& cursor);
Result<void> set_last_synced_at(sqlite::Connection& db, const std::string& project_id, std::int64_t at_ms);

}  // namespace calvorine_lib::store::registry
