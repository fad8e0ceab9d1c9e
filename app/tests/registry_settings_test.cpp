#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "secrets/secret_store.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

namespace {

namespace reg = calvorine_lib::store::registry;
using calvorine_lib::secrets::kService;
using calvorine_lib::secrets::MemorySecretStore;
using calvorine_test::RegistryTest;

class RegistrySettings : public RegistryTest {
 protected:
  void put(const std::string& key, const std::string& value) {
    auto stmt = db().prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt->bind(1, key) && stmt->bind(2, value) && stmt->step());
  }
  std::optional<std::string> held(const std::string& account) { return *secrets.get(kService, account); }
  MemorySecretStore secrets;
};

TEST_F(RegistrySettings, NumbersFlagsAndProviderReadStrictly) {
  struct Case {
    const char* stored;
    std::optional<std::uint16_t> port;
  };
  for (const Case& c : {Case{"+8080", 8080}, Case{"65535", 65535}, Case{"70000", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"abc", std::nullopt}, Case{"+", std::nullopt}, Case{"", std::nullopt}, Case{" 1", std::nullopt}}) {
    put("mcp_port", c.stored);
    EXPECT_EQ(*reg::get_mcp_port(db()), c.port) << c.stored;
  }
  ASSERT_TRUE(reg::set_mcp_port(db(), 4242));
  EXPECT_EQ(*reg::get_mcp_port(db()), 4242);
  put("suggestion_cadence_ms", "4294967295");
  EXPECT_EQ(*reg::get_suggestion_cadence_ms(db()), 4294967295u);
  put("suggestion_cadence_ms", "4294967296");
  EXPECT_FALSE(*reg::get_suggestion_cadence_ms(db()));
  ASSERT_TRUE(reg::set_suggestion_min_text_len(db(), 12));
  EXPECT_EQ(*reg::get_suggestion_min_text_len(db()), 12u);

  EXPECT_EQ(*reg::get_ai_provider(db()), reg::AiProvider::Anthropic);
  put("ai_provider", "OpenAI");
  EXPECT_EQ(*reg::get_ai_provider(db()), reg::AiProvider::Anthropic);
  ASSERT_TRUE(reg::set_ai_provider(db(), reg::AiProvider::OpenAI));
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'ai_provider'"), "openai");
  EXPECT_EQ(*reg::get_ai_provider(db()), reg::AiProvider::OpenAI);

  EXPECT_FALSE(*reg::get_triggers_paused(db()));
  put("triggers_paused", "TRUE");
  EXPECT_FALSE(*reg::get_triggers_paused(db()));
  ASSERT_TRUE(reg::set_triggers_paused(db(), true));
  EXPECT_TRUE(*reg::get_triggers_paused(db()));
  ASSERT_TRUE(reg::set_primary_replica(db(), true));
  EXPECT_TRUE(*reg::get_app_flag(db(), "primary_replica"));
  ASSERT_TRUE(reg::set_store_transcripts(db(), false));
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'store_transcripts'"), "false");

  put("editor_app", "");
  EXPECT_FALSE(*reg::get_app_setting(db(), "editor_app"));
}

TEST_F(RegistrySettings, InstallIdIsMadeOnce) {
  const std::string id = *reg::feedback_install_id(db());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*reg::feedback_install_id(db()), id);
}

TEST_F(RegistrySettings, QuotaCacheKeysAndMoves) {
  EXPECT_EQ(reg::quota_key("claude", " Work "), "claude_quota:work");
  EXPECT_EQ(reg::quota_key("claude", "  "), "claude_quota");
  EXPECT_EQ(reg::quota_key("claude", std::nullopt), "claude_quota");

  ASSERT_TRUE(reg::set_quota_cache(db(), "claude", "Work", R"({"used":1})"));
  ASSERT_TRUE(reg::move_quota_cache(db(), "claude", "Work", "work"));
  EXPECT_EQ(*reg::get_app_setting(db(), "claude_quota:work"), R"({"used":1})");
  ASSERT_TRUE(reg::move_quota_cache(db(), "claude", "Work", "Home"));
  EXPECT_EQ(*reg::get_app_setting(db(), "claude_quota:home"), R"({"used":1})");
  EXPECT_FALSE(*reg::get_app_setting(db(), "claude_quota:work"));
  ASSERT_TRUE(reg::move_quota_cache(db(), "claude", "Home", std::nullopt));
  EXPECT_FALSE(*reg::get_app_setting(db(), "claude_quota:home"));
  EXPECT_FALSE(*reg::get_app_setting(db(), "claude_quota"));

  ASSERT_TRUE(reg::set_model_catalog_cache(db(), reg::AiProvider::OpenAI, "[]"));
  EXPECT_EQ(*reg::get_app_setting(db(), "openai_model_catalog"), "[]");
}

TEST_F(RegistrySettings, SharedColumnsFollowTheScopeKeyLocalOnesTheId) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  const auto c = *reg::create_project(db(), "C", "CC", {}, 1);
  exec("UPDATE projects SET cloud_project_id = 'cloud-1', cloud_server_url = 'https://c' WHERE id = '" + c.id + "'");

  ASSERT_TRUE(reg::set_agent_model(db(), c.id, "opus"));
  EXPECT_EQ(scalar("SELECT agent_model FROM project_settings WHERE project_id = 'cloud-1'"), "opus");
  EXPECT_EQ(*reg::get_agent_model(db(), c.id), "opus");
  exec("INSERT INTO project_settings (project_id, agent_harness) VALUES ('" + c.id + "', 'codex')");
  EXPECT_EQ(*reg::get_agent_harness(db(), c.id), "codex");
  EXPECT_FALSE(*reg::get_agent_harness(db(), "cloud-1"));

  // Unlinked: one row carries both kinds.
  ASSERT_TRUE(reg::set_rebase_model(db(), p.id, "sonnet"));
  exec("UPDATE project_settings SET agent_config = 'work' WHERE project_id = '" + p.id + "'");
  EXPECT_EQ(*reg::get_rebase_model(db(), p.id), "sonnet");
  EXPECT_EQ(*reg::get_agent_config(db(), p.id), "work");
  ASSERT_TRUE(reg::set_rebase_model(db(), p.id, std::nullopt));
  EXPECT_FALSE(*reg::get_rebase_model(db(), p.id));
  EXPECT_EQ(*reg::get_agent_config(db(), p.id), "work");  // only its own column changes

  ASSERT_TRUE(reg::set_default_circuit(db(), p.id, "builtin:default"));
  EXPECT_EQ(*reg::get_default_circuit(db(), p.id), "builtin:default");

  EXPECT_FALSE(*reg::get_auto_accept_threshold(db(), p.id));
  for (auto [stored, read] : {std::pair{15, 10}, std::pair{-3, 0}, std::pair{7, 7}}) {
    exec("UPDATE project_settings SET auto_accept_threshold = " + std::to_string(stored) + " WHERE project_id = '" +
         p.id + "'");
    EXPECT_EQ(*reg::get_auto_accept_threshold(db(), p.id), read) << stored;
  }
  ASSERT_TRUE(reg::set_auto_accept_threshold(db(), p.id, std::nullopt));
  EXPECT_FALSE(*reg::get_auto_accept_threshold(db(), p.id));

  exec("INSERT INTO local_project_settings (project_id, terminal_app, github_repo) VALUES ('" + p.id +
       "', 'iTerm', '')");
  EXPECT_EQ(*reg::get_terminal_app(db(), p.id), "iTerm");
  EXPECT_FALSE(*reg::get_github_repo(db(), p.id));
}

TEST_F(RegistrySettings, CursorsReadZeroUntilWritten) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  EXPECT_EQ(*reg::get_push_cursor(db(), p.id), reg::SyncCursor{});
  exec("INSERT INTO sync_cursors (project_id, pull_hlc_wall, pull_hlc_counter, pull_replica_id, pull_event_id) "
       "VALUES ('" + p.id + "', 5, 2, 'r1', 'e1')");
  EXPECT_EQ(*reg::get_push_cursor(db(), p.id), reg::SyncCursor{});
  EXPECT_EQ(*reg::get_pull_cursor(db(), p.id), (reg::SyncCursor{5, 2, "r1", "e1"}));
}

TEST_F(RegistrySettings, SecretsLiveInTheCredentialStoreOnly) {
  ASSERT_TRUE(reg::set_ai_api_key(db(), secrets, reg::AiProvider::Anthropic, "sk-ant"));
  EXPECT_EQ(held("anthropic_api_key"), "sk-ant");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings"), "0");
  EXPECT_EQ(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::Anthropic), "sk-ant");
  ASSERT_TRUE(reg::set_ai_api_key(db(), secrets, reg::AiProvider::Anthropic, ""));
  EXPECT_FALSE(held("anthropic_api_key"));
  EXPECT_FALSE(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::Anthropic));

  // The plain writer refuses secret keys; the refusal does not echo a value.
  auto refused = reg::set_app_setting(db(), "openai_api_key", "sk-leak");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().find("sk-leak"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings"), "0");
}

TEST_F(RegistrySettings, LegacySecretsAreReadThenMovedOutOfTheTables) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  put("openai_api_key", "sk-old");
  exec("INSERT INTO local_project_settings (project_id, linear_api_key, cloud_auth_token) VALUES ('" + p.id +
       "', 'lin-old', 'tok-old')");
  exec("INSERT INTO project_settings (project_id, linear_api_key) VALUES ('" + p.id + "', 'lin-old')");

  EXPECT_EQ(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::OpenAI), "sk-old");
  EXPECT_EQ(held("openai_api_key"), "sk-old");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'openai_api_key'"), "0");
  EXPECT_EQ(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::OpenAI), "sk-old");

  EXPECT_EQ(*reg::get_linear_api_key(db(), secrets, p.id), "lin-old");
  EXPECT_EQ(held("linear_api_key:" + p.id), "lin-old");
  EXPECT_EQ(scalar("SELECT linear_api_key FROM local_project_settings"), "NULL");
  EXPECT_EQ(scalar("SELECT linear_api_key FROM project_settings"), "NULL");
  EXPECT_EQ(*reg::get_cloud_auth_token(db(), secrets, p.id), "tok-old");
  EXPECT_EQ(held("cloud_auth_token:" + p.id), "tok-old");
  EXPECT_EQ(scalar("SELECT cloud_auth_token FROM local_project_settings"), "NULL");

  // The credential store wins over a value an old version left behind, and a cleared secret stays cleared.
  put("anthropic_api_key", "sk-stale");
  ASSERT_TRUE(secrets.set(kService, "anthropic_api_key", "sk-new"));
  EXPECT_EQ(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::Anthropic), "sk-new");
  ASSERT_TRUE(reg::set_ai_api_key(db(), secrets, reg::AiProvider::Anthropic, ""));
  EXPECT_FALSE(*reg::get_ai_api_key(db(), secrets, reg::AiProvider::Anthropic));

  // An empty legacy Linear key is returned as stored; it is no secret to move.
  const auto q = *reg::create_project(db(), "Q", "QQ", {}, 1);
  exec("INSERT INTO local_project_settings (project_id, linear_api_key) VALUES ('" + q.id + "', '')");
  EXPECT_EQ(*reg::get_linear_api_key(db(), secrets, q.id), "");
  EXPECT_FALSE(held("linear_api_key:" + q.id));
  ASSERT_TRUE(reg::set_cloud_auth_token(db(), secrets, q.id, "tok-q"));
  EXPECT_EQ(*reg::get_cloud_auth_token(db(), secrets, q.id), "tok-q");
}

TEST_F(RegistrySettings, AccountRecordIsStoredWithoutItsTokens) {
  ASSERT_TRUE(reg::set_cloud_account(db(), secrets,
                                     R"({"email":"a@b.c","refreshToken":"rt-1","token":"at-1","userId":"u1"})"));
  const std::string row = scalar("SELECT value FROM app_settings WHERE key = 'cloud_account'");
  EXPECT_EQ(row, R"({"email":"a@b.c","userId":"u1"})");
  EXPECT_EQ(held("cloud_account:token"), "at-1");
  EXPECT_EQ(held("cloud_account:refreshToken"), "rt-1");
  EXPECT_EQ(**reg::get_cloud_account(db(), secrets),
            R"({"email":"a@b.c","refreshToken":"rt-1","token":"at-1","userId":"u1"})");

  // An account row written by an earlier version, tokens inside: read whole, then rewritten bare.
  MemorySecretStore fresh;
  put("cloud_account", R"({"token":"at-old","refreshToken":"rt-old","email":"x@y.z"})");
  EXPECT_EQ(**reg::get_cloud_account(db(), fresh), R"({"email":"x@y.z","refreshToken":"rt-old","token":"at-old"})");
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'cloud_account'"), R"({"email":"x@y.z"})");
  EXPECT_EQ(*fresh.get(kService, "cloud_account:token"), "at-old");

  ASSERT_TRUE(reg::delete_cloud_account(db(), fresh));
  EXPECT_FALSE(*reg::get_cloud_account(db(), fresh));
  EXPECT_FALSE(*fresh.get(kService, "cloud_account:token"));
  EXPECT_FALSE(reg::set_cloud_account(db(), secrets, "[1]"));
}

}  // namespace
