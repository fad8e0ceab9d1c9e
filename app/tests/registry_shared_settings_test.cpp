#include <gtest/gtest.h>

#include <filesystem>

#include "lib/process.h"
#include "registry_fixture.h"
#include "registry/circuits.h"
#include "store/events.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "store/settings.h"
#include "registry/shared_settings.h"

namespace {

namespace bridge = calvorine_lib::store::project_config;
namespace reg = calvorine_lib::store::registry;
namespace events = calvorine_core::store::events;
namespace sqlite = calvorine_lib::store::sqlite;
using calvorine_test::RegistryTest;

void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  calvorine_lib::process::Command c;
  c.argv = {"git", "-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=trunk"};
  for (auto& a : args) c.argv.push_back(std::move(a));
  c.cwd = dir.string();
  c.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto r = calvorine_lib::process::run(c);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->success()) << r->err;
}

class RegistrySharedSettings : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    auto ledger = events::open_in(calvorine_core::store::paths::DataDir(data_dir()), "11111111-1111-4111-8111-111111111111");
    ASSERT_TRUE(ledger) << ledger.error().display();
    ledger_.emplace(std::move(*ledger));
  }
  void TearDown() override {
    ledger_.reset();
    RegistryTest::TearDown();
  }
  sqlite::Connection& ledger() { return *ledger_; }
  std::int64_t event_count() {
    auto stmt = ledger().prepare("SELECT COUNT(*) FROM events");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->column_i64(0);
  }
  bridge::ProjectConfig adopt(const std::string& project_id) {
    auto local = bridge::read_local(db(), project_id);
    EXPECT_TRUE(local) << local.error().display();
    const auto facts = bridge::gather_repo_facts(*local);
    auto config = bridge::adopt(ledger(), *local, facts, 1000);
    EXPECT_TRUE(config) << config.error().display();
    return config ? *config : bridge::ProjectConfig{};
  }
  std::optional<sqlite::Connection> ledger_;
};

TEST_F(RegistrySharedSettings, AdoptPublishesWhatTheStreamNeverMentionedOnce) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  calvorine_core::circuit::Circuit c;
  c.id = "c1";
  c.name = "My circuit";
  ASSERT_TRUE(calvorine_lib::store::circuits::save(db(), c, 1));
  ASSERT_TRUE(reg::set_agent_model(db(), p.id, "opus"));
  ASSERT_TRUE(reg::set_auto_accept_threshold(db(), p.id, 7));
  ASSERT_TRUE(reg::set_default_circuit(db(), p.id, "c1"));

  const auto before = event_count();
  const auto config = adopt(p.id);
  EXPECT_EQ(event_count(), before + 3);
  EXPECT_EQ(config.setting("agent_model"), "opus");
  EXPECT_EQ(config.setting("auto_accept_threshold"), "7");
  EXPECT_FALSE(config.mentions("rebase_model"));
  ASSERT_TRUE(config.default_circuit);
  EXPECT_EQ(config.default_circuit->circuit_id, "c1");
  EXPECT_EQ(config.default_circuit->name, "My circuit");
  adopt(p.id);
  EXPECT_EQ(event_count(), before + 3);
}

TEST_F(RegistrySharedSettings, TheStreamWinsEvenWithAnExplicitAbsence) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  ASSERT_TRUE(reg::set_agent_model(db(), p.id, "opus"));
  ASSERT_TRUE(reg::set_default_circuit(db(), p.id, "gone"));  // its circuit no longer exists
  ASSERT_TRUE(reg::set_rebase_model(db(), p.id, "sonnet"));
  ASSERT_TRUE(events::set_project_setting(ledger(), "agent_model", std::nullopt, 5));
  ASSERT_TRUE(events::set_default_circuit(ledger(), std::nullopt, std::nullopt, 5));

  const auto config = adopt(p.id);
  EXPECT_TRUE(config.mentions("agent_model"));
  EXPECT_FALSE(config.setting("agent_model"));
  EXPECT_FALSE(config.default_circuit);
  EXPECT_EQ(config.setting("rebase_model"), "sonnet");

  ASSERT_TRUE(bridge::apply_to_registry(db(), p.id, config));
  EXPECT_FALSE(*reg::get_agent_model(db(), p.id));
  EXPECT_FALSE(*reg::get_default_circuit(db(), p.id));
  EXPECT_EQ(*reg::get_rebase_model(db(), p.id), "sonnet");
}

TEST_F(RegistrySharedSettings, AppliedThresholdsParseStrictly) {
  const auto p = *reg::create_project(db(), "P", "PP", {}, 1);
  for (auto [text, want] : std::vector<std::pair<std::string, std::optional<std::uint8_t>>>{
           {"12x", std::nullopt}, {"256", std::nullopt}, {"-1", std::nullopt}, {"+9", 9}, {"255", 255}}) {
    ASSERT_TRUE(reg::set_auto_accept_threshold(db(), p.id, 3));
    bridge::ProjectConfig config;
    config.settings["auto_accept_threshold"] = text;
    ASSERT_TRUE(bridge::apply_to_registry(db(), p.id, config));
    // The registry reads thresholds clamped to 10.
    std::optional<std::uint8_t> read = want ? std::optional<std::uint8_t>(std::min<std::uint8_t>(*want, 10)) : std::nullopt;
    EXPECT_EQ(*reg::get_auto_accept_threshold(db(), p.id), read) << text;
  }
  ASSERT_TRUE(reg::set_auto_accept_threshold(db(), p.id, 3));
  bridge::ProjectConfig silent;  // nothing mentioned: nothing changes
  ASSERT_TRUE(bridge::apply_to_registry(db(), p.id, silent));
  EXPECT_EQ(*reg::get_auto_accept_threshold(db(), p.id), 3);
}

TEST_F(RegistrySharedSettings, RepositoriesAreBoundFromWhatGitSays) {
  const auto root = dir_ / "repos";
  const auto web = root / "Web";
  const auto api = root / "api";
  const auto plain = root / "plain";
  const auto bound = root / "BOUND";
  for (const auto& d : {web, api, plain, bound}) std::filesystem::create_directories(d);
  git(web, {"init", "-q"});
  git(web, {"remote", "add", "origin", "https://alice:s3cret@example.com/team/web.git"});
  git(api, {"init", "-q"});
  git(api, {"commit", "-q", "--allow-empty", "-m", "first"});
  git(bound, {"init", "-q"});

  const auto p = *reg::create_project(db(), "P", "PP",
                                      {web.string(), api.string(), plain.string(), bound.string(), "/"}, 1);
  exec("UPDATE project_repos SET base_branch = 'develop' WHERE path = '" + web.string() + "'");
  ASSERT_TRUE(events::set_repo_binding(ledger(), "bound", std::nullopt, std::nullopt, 5));

  const auto config = adopt(p.id);
  ASSERT_EQ(config.repos.size(), 3u) << "Web, api and the binding made before";
  const auto web_binding = config.repo("web");
  ASSERT_TRUE(web_binding);
  EXPECT_EQ(web_binding->name, "Web");
  EXPECT_EQ(web_binding->remote, "https://example.com/team/web.git");
  EXPECT_EQ(web_binding->default_branch, "develop");
  const auto api_binding = config.repo("api");
  ASSERT_TRUE(api_binding);
  EXPECT_FALSE(api_binding->remote);
  EXPECT_EQ(api_binding->default_branch, "trunk");  // the checked-out branch, there being no origin
  EXPECT_FALSE(config.repo("plain"));
  EXPECT_FALSE(config.repo("bound")->default_branch);

  const auto facts = bridge::gather_repo_facts(*bridge::read_local(db(), p.id));
  ASSERT_EQ(facts.size(), 5u);
  EXPECT_FALSE(facts[2].is_repo);
  EXPECT_EQ(facts[0].origin_url, "https://alice:s3cret@example.com/team/web.git");
  EXPECT_EQ(facts[0].default_branch, "main");  // an unborn branch and no origin HEAD
}

TEST_F(RegistrySharedSettings, ReadLocalAndCircuitNames) {
  const auto p = *reg::create_project(db(), "P", "PP", {"/x/one"}, 1);
  ASSERT_TRUE(reg::set_default_circuit(db(), p.id, "missing"));
  const auto local = *bridge::read_local(db(), p.id);
  ASSERT_TRUE(local.default_circuit);
  EXPECT_EQ(local.default_circuit->circuit_id, "missing");
  EXPECT_FALSE(local.default_circuit->name);
  EXPECT_EQ(local.repos, (std::vector<bridge::LocalRepo>{{"/x/one", std::nullopt}}));
  EXPECT_EQ(bridge::read_local(db(), "nope").error().display(), "project not found: nope");
  EXPECT_FALSE(bridge::circuit_name(db(), "missing"));
}

}  // namespace
