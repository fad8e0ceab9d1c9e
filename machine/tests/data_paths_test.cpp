// The data directory's layout: where the directory comes from, the name of every folder and file
// below it, both when resolved here and under a root the caller brings, and the one failure.
#include "data_dir/data_paths.h"
#include "env_vars.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace calvorine_machine::store::paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDataDir = "could not resolve the Calvorine data directory";

using calvorine_machine::test_env::Env;

// One name of the layout: the form that resolves the data directory, the form under a given root,
// and where both must land below the directory.
struct Name {
  const char* what;
  std::function<Result<fs::path>()> resolved;
  std::function<fs::path(const fs::path&)> rooted;
  std::string below;
};

const std::vector<Name>& layout() {
  static const std::vector<Name> names = {
      {"registry_db_path", [] { return registry_db_path(); }, [](const fs::path& r) { return registry_db_path(r); },
       "registry.db"},
      {"projects_root", [] { return projects_root(); }, [](const fs::path& r) { return projects_root(r); },
       "projects"},
      {"project_dir", [] { return project_dir("p1"); }, [](const fs::path& r) { return project_dir(r, "p1"); },
       "projects/p1"},
      {"chat_dir", [] { return chat_dir("p1"); }, [](const fs::path& r) { return chat_dir(r, "p1"); },
       "projects/p1/chat"},
      {"chat_index_path", [] { return chat_index_path("p1"); },
       [](const fs::path& r) { return chat_index_path(r, "p1"); }, "projects/p1/chat/sessions.json"},
      {"chat_messages_path", [] { return chat_messages_path("p1", "s1"); },
       [](const fs::path& r) { return chat_messages_path(r, "p1", "s1"); }, "projects/p1/chat/s1-messages.json"},
      {"transcripts_dir", [] { return transcripts_dir("p1"); },
       [](const fs::path& r) { return transcripts_dir(r, "p1"); }, "projects/p1/transcripts"},
      {"transcript_archive_path", [] { return transcript_archive_path("p1", "s1"); },
       [](const fs::path& r) { return transcript_archive_path(r, "p1", "s1"); }, "projects/p1/transcripts/s1.jsonl.gz"},
      {"session_usage_dir", [] { return session_usage_dir("p1"); },
       [](const fs::path& r) { return session_usage_dir(r, "p1"); }, "projects/p1/usage"},
      {"session_usage_path", [] { return session_usage_path("p1", "s1"); },
       [](const fs::path& r) { return session_usage_path(r, "p1", "s1"); }, "projects/p1/usage/s1.json"},
      {"step_spend_path", [] { return step_spend_path("p1", "r1"); },
       [](const fs::path& r) { return step_spend_path(r, "p1", "r1"); }, "projects/p1/usage/steps/r1.json"},
      {"inherited_usage_path", [] { return inherited_usage_path("p1", "s1"); },
       [](const fs::path& r) { return inherited_usage_path(r, "p1", "s1"); }, "projects/p1/usage/inherited/s1.json"},
      {"workspace_dir", [] { return workspace_dir("k1"); }, [](const fs::path& r) { return workspace_dir(r, "k1"); },
       "workspaces/k1"},
      {"action_worktree_dir", [] { return action_worktree_dir("k1"); },
       [](const fs::path& r) { return action_worktree_dir(r, "k1"); }, "action-worktrees/k1"},
      {"action_log_path", [] { return action_log_path("r1"); },
       [](const fs::path& r) { return action_log_path(r, "r1"); }, "action-logs/r1.log"},
      {"circuit_chat_dir", [] { return circuit_chat_dir(); }, [](const fs::path& r) { return circuit_chat_dir(r); },
       "circuit-chats"},
      {"circuit_chat_path", [] { return circuit_chat_path("k1"); },
       [](const fs::path& r) { return circuit_chat_path(r, "k1"); }, "circuit-chats/k1.json"},
      {"rebase_scratch_dir", [] { return rebase_scratch_dir("k1"); },
       [](const fs::path& r) { return rebase_scratch_dir(r, "k1"); }, "rebase-scratch/k1"},
  };
  return names;
}

// Every name lands below `dir`, resolved and rooted alike.
void expect_layout_under(const std::string& dir) {
  auto root = data_dir();
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(root->string(), dir);
  // The text the tool server compares on every call names the same folder, byte for byte.
  auto text = data_dir_text();
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, dir);
  auto core = core_data_dir();
  ASSERT_TRUE(core) << core.error().display();
  EXPECT_EQ(core->root().string(), dir);
  for (const Name& n : layout()) {
    const std::string want = dir.empty() ? n.below : dir + "/" + n.below;
    auto got = n.resolved();
    ASSERT_TRUE(got) << n.what << ": " << got.error().display();
    EXPECT_EQ(got->string(), want) << n.what;
    EXPECT_EQ(n.rooted(dir).string(), want) << n.what << " under a given root";
  }
}

TEST(DataPaths, TheDirectoryComesFromTheVariableAsGivenElseTheHomeFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::string dir;
    const char* home = "/home/someone";
  };
  const Case cases[] = {
      {"the variable, with no home folder inserted", "/tmp/x", "/tmp/x"},
      {"a leading tilde kept, not expanded", "~/data", "~/data"},
      {"an empty variable still wins over the home folder", "", ""},
      {"no variable: the home folder's .calvorine", std::nullopt, "/home/someone/.calvorine"},
      {"a home folder ending in a slash gets no second one", std::nullopt, "/home/someone/.calvorine",
       "/home/someone/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.set("HOME", c.home);
    env.set("CALVORINE_DATA_DIR", c.variable);
    expect_layout_under(c.dir);
  }
}

TEST(DataPaths, EachCallReadsTheEnvironmentAfresh) {
  Env env;
  env.set("CALVORINE_DATA_DIR", "/tmp/first");
  EXPECT_EQ(registry_db_path()->string(), "/tmp/first/registry.db");
  env.set("CALVORINE_DATA_DIR", "/tmp/second");
  EXPECT_EQ(registry_db_path()->string(), "/tmp/second/registry.db");
  EXPECT_EQ(data_dir()->string(), "/tmp/second");
}

TEST(DataPaths, ProjectFoldersAgreeWithTheCoresLedgerPaths) {
  // The ledger and the files beside it share one folder per project.
  const calvorine_core::store::paths::DataDir core("/r");
  EXPECT_EQ(project_dir("/r", "p1"), core.project_db("p1").parent_path());
}

TEST(DataPaths, CircuitChatNamesKeepOnlyLettersDigitsAndHyphens) {
  struct Case {
    std::string key;
    std::string file;
  };
  const Case cases[] = {
      {"my circuit/draft.1", "my_circuit_draft_1.json"},
      {"\xC3\xA9-x", "_-x.json"},                       // é: one character, two bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__.json"},          // 日本
      {"\xF0\x9F\x99\x82!", "__.json"},                 // an emoji outside the basic plane, then "!"
      {"AZaz09-", "AZaz09-.json"},
      {"under_score", "under_score.json"},
      {"../up", "___up.json"},
      {"builtin:default", "builtin_default.json"},
      {"bad\xFF" "byte", "bad_byte.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(circuit_chat_path("/r", c.key), fs::path("/r/circuit-chats") / c.file) << c.key;
  }
}

// Run in a child of its own: gives up root to become a user the password database does not know,
// with neither variable set, and exits 0 only when every operation fails with the data-directory
// error (each one that does not is named on standard error).
[[noreturn]] void exit_with_what_resolves_without_a_home(uid_t uid) {
  ::unsetenv("CALVORINE_DATA_DIR");
  ::unsetenv("HOME");
  if (::setuid(uid) != 0) std::_Exit(2);
  int wrong = 0;
  auto expect_failure = [&](const char* what, const auto& result) {
    if (result) {
      std::fprintf(stderr, "%s resolved\n", what);
      ++wrong;
    } else if (result.error().display() != kNoDataDir) {
      std::fprintf(stderr, "%s failed with: %s\n", what, result.error().display().c_str());
      ++wrong;
    }
  };
  expect_failure("data_dir", data_dir());
  expect_failure("data_dir_text", data_dir_text());
  expect_failure("core_data_dir", core_data_dir());
  for (const Name& n : layout()) expect_failure(n.what, n.resolved());
  std::fflush(stderr);
  std::_Exit(wrong == 0 ? 0 : 1);
}

TEST(DataPathsDeathTest, WithNoHomeAndNoVariableEveryOperationFails) {
  std::optional<uid_t> unknown;
  for (uid_t uid = 61000; uid < 61100 && !unknown; ++uid) {
    if (::getpwuid(uid) == nullptr) unknown = uid;
  }
  if (::geteuid() != 0 || !unknown) GTEST_SKIP() << "needs root, to become a user without a home folder";
  EXPECT_EXIT(exit_with_what_resolves_without_a_home(*unknown), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace calvorine_machine::store::paths
