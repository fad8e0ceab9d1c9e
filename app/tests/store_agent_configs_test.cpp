/*
 * Checks how agent configs are kept in the database, keyed by name and harness, and what is worked
 * out from them on the way out. Tests write through `save`, or through raw SQL for rows the store
 * would not write itself, and read back through the store's functions or straight from the table
 * when timestamps matter. The time a config was last used is not stored but taken from files in
 * its home folder, so those tests set file times exactly.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "registry_fixture.h"
#include "registry/agent_configs.h"

namespace calvorine_lib::store::agent_configs {
namespace {

using calvorine_test::RegistryTest;

class AgentConfigsStore : public RegistryTest {
 protected:
  void save(std::string name, std::string harness, std::optional<std::string> home = std::nullopt,
            std::vector<EnvVar> env = {}, std::int64_t now = 100) {
    // The last field, the time of last use, is left unset because it is worked out on reading.
    auto r = upsert(db(), AgentConfig{std::move(name), std::move(harness), std::move(home), std::move(env), std::nullopt},
                    now);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Kept in a variable of its own: looping directly over the value of a temporary result could
    // leave the loop reading freed memory.
    const std::vector<AgentConfig> all = list(db()).value();
    for (const AgentConfig& c : all) out.push_back(c.harness + "/" + c.name);
    return out;
  }
  // A file in the home folder modified at `ms` milliseconds since the epoch.
  void touch(const std::filesystem::path& file, std::int64_t ms) {
    // The stream closes at the end of this statement, so no later write can move the time set
    // below.
    std::ofstream(file) << "{}";
    // Seconds and the rest in nanoseconds, for access and modification alike: 1'700'000'000'123 ms
    // becomes 1'700'000'000 s and 123'000'000 ns.
    timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
};

TEST_F(AgentConfigsStore, NamesAreTrimmedAndFoundIgnoringCase) {
  save("  work ", "claude", " ~/work-home ", {{"A", "1"}});
  // Looking up a blank name finds nothing, while storing one is an error.
  EXPECT_EQ(get(db(), "   ", "claude").value(), std::nullopt);
  const auto found = get(db(), "WORK", "claude").value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "work");
  EXPECT_EQ(found->home, "~/work-home");
  EXPECT_EQ(found->env, (std::vector<EnvVar>{{"A", "1"}}));
  EXPECT_EQ(get(db(), "work", "codex").value(), std::nullopt);

  auto blank = upsert(db(), AgentConfig{" ", "claude", std::nullopt, {}, std::nullopt}, 1);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "an agent config needs a name");
}

TEST_F(AgentConfigsStore, UpsertKeepsCreationAndListsByHarnessThenName) {
  save("work", "claude", std::nullopt, {}, 100);
  save("work", "claude", "/h", {}, 200);
  // The second save replaces the home and the update time but leaves the creation time at 100.
  EXPECT_EQ(scalar("SELECT created_at || ',' || updated_at || ',' || home FROM agent_configs"), "100,200,/h");
  save("Work", "claude");  // names differing in case only are two rows
  save("Beta", "pi");
  save("alpha", "pi");
  save("zed", "codex");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_configs WHERE harness = 'claude'"), "2");
  const auto names = listed();
  ASSERT_EQ(names.size(), 5u);
  // Names sort ignoring case, so alpha precedes Beta although a capital B has the lower byte
  // value. The two claude rows differ in case only, and their order is left unchecked.
  EXPECT_EQ(names[4], "pi/Beta");
  EXPECT_EQ(names[3], "pi/alpha");
  EXPECT_EQ(names[2], "codex/zed");
  EXPECT_EQ(scalar("SELECT env FROM agent_configs WHERE name = 'zed'"), "[]");
}

TEST_F(AgentConfigsStore, Rename) {
  // A change of case only succeeds even without a row.
  EXPECT_TRUE(rename(db(), "claude", "work", "Work", 5));

  auto missing = rename(db(), "claude", "work", " home ", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "there is no agent config called \"work\"");

  save("work", "claude");
  save("HOME", "claude");
  // The new name is trimmed and then meets "HOME" ignoring case; the message gives the trimmed
  // name asked for, not the stored one.
  auto taken = rename(db(), "claude", "work", " home ", 5);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), "there is already an agent config called \"home\"");

  ASSERT_TRUE(rename(db(), "claude", "WORK", " office ", 300));
  EXPECT_EQ(scalar("SELECT updated_at FROM agent_configs WHERE name = 'office'"), "300");
  // A row's own name does not count as taken, so changing only its case goes through.
  ASSERT_TRUE(rename(db(), "claude", "office", "OFFICE", 400));
  EXPECT_TRUE(get(db(), "office", "claude").value().has_value());
  EXPECT_EQ(scalar("SELECT name FROM agent_configs WHERE updated_at = 400"), "OFFICE");
  EXPECT_FALSE(rename(db(), "claude", "x", "  ", 5));
}

TEST_F(AgentConfigsStore, LastUsedFollowsTheProgramsFiles) {
  const auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  AgentConfig c{"w", "claude", home.string(), {}, std::nullopt};
  EXPECT_EQ(last_used_at(c), std::nullopt);
  touch(home / "auth.json", 1'700'000'000'123);
  EXPECT_EQ(last_used_at(c), 1'700'000'000'123);
  touch(home / ".claude.json", 1'700'000'500'000);
  touch(home / "config.toml", 1'700'000'400'000);
  touch(home / "other.json", 1'800'000'000'000);
  // The newest of the known files wins. other.json is newer still but is not one of them, so it
  // must not count.
  EXPECT_EQ(last_used_at(c), 1'700'000'500'000);
  c.home.reset();
  EXPECT_EQ(last_used_at(c), std::nullopt);

  save("w", "claude", home.string());
  EXPECT_EQ(get(db(), "w", "claude").value()->last_used_at, 1'700'000'500'000);
}

TEST_F(AgentConfigsStore, UnreadableEnvAndHomes) {
  // The store's own writes always give valid JSON, so a broken row has to be inserted by hand. It
  // still reads: the env comes back empty and the empty home as none.
  exec("INSERT INTO agent_configs (name, harness, home, env, created_at, updated_at) "
       "VALUES ('bad', 'codex', '', 'not json', 1, 1)");
  const auto bad = get(db(), "bad", "codex").value();
  ASSERT_TRUE(bad.has_value());
  EXPECT_TRUE(bad->env.empty());
  EXPECT_EQ(bad->home, std::nullopt);

  const char* old_home = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer be valid once HOME is changed.
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", "/home/tester", 1);
  const std::vector<AgentConfig> configs = {{"a", "claude", "~/a", {}, std::nullopt},
                                            {"b", "codex", "~/b", {}, std::nullopt},
                                            {"c", "claude", std::nullopt, {}, std::nullopt},
                                            {"d", "claude", "/abs", {}, std::nullopt},
                                            {"e", "claude", "~", {}, std::nullopt}};
  // Order is kept. "b" drops out for its harness and "c" for having no home, and "~" alone becomes
  // the home folder itself.
  EXPECT_EQ(homes(configs, "claude"), (std::vector<std::string>{"/home/tester/a", "/abs", "/home/tester"}));
  if (old_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(AgentConfigsStore, JsonForm) {
  using calvorine_core::json::from_text;
  using calvorine_core::json::to_text;
  EXPECT_EQ(to_text(AgentConfig{"w", "pi", std::nullopt, {{"K", "V"}}, std::nullopt}),
            R"({"name":"w","harness":"pi","home":null,"env":[{"name":"K","value":"V"}],"lastUsedAt":null})");
  // The array form is read by position, and the last field may be left off.
  auto read = from_text<AgentConfig>(R"(["w", "pi", "~/x", []])");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->home, "~/x");
  // Both home and env are absent, but only env is reported.
  auto missing = from_text<AgentConfig>(R"({"name":"w","harness":"pi"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `env`"), std::string::npos);
}

}  // namespace
}  // namespace calvorine_lib::store::agent_configs
