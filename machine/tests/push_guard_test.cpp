// The push guard's git backstop on real repositories in a temporary folder: the include file's
// text, its name, the session environment, and git itself refusing an agent's push from a guarded
// checkout or worktree while fetching and other repositories stay untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/push_guard.h"
#include "git/runner.h"
#include "git_fixture.h"
#include "process/spawn.h"

namespace calvorine_machine::agent::push_guard {
namespace {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;
using Env = std::vector<std::pair<std::string, std::string>>;

// What git says when a push reaches the guard's URL: no such remote helper exists.
const std::string kHelperMissing = "'remote-calvorine-push-guard' is not a git command";

const std::string kHeader =
    "# Written by Calvorine (VOQ-1407): pushes from an agent session in this\n"
    "# repository need the user's approval. Regenerated on every session start.\n";

std::string section(const std::string& header_target, const std::string& key, const std::string& quoted) {
  return "[url \"calvorine-push-guard::" + header_target + "\"]\n\t" + key + " = " + quoted + "\n";
}

std::string prefix_sections() {
  std::string out;
  for (const std::string p : {"https://", "http://", "ssh://", "git://", "git@", "file://", "/"})
    out += section(p, "pushInsteadOf", "\"" + p + "\"");
  return out;
}

class PushGuard : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    guard_ = root_ / "data" / "push-guard";
  }
  fs::path repo(const std::string& name) { return repo_with_origin(name); }
  std::string remote_head(const std::string& name, const std::string& branch = "main") {
    auto out = git::git_indexed((root_ / "remotes" / (name + ".git")).string(), {"rev-parse", "--verify", "--quiet", branch});
    return out ? *out : std::string();
  }

  fs::path guard_;
};

TEST_F(PushGuard, AnAgentsPushFromAGuardedCheckoutOrWorktreeFailsInsideGit) {
  const fs::path api = repo("api");
  const fs::path web = repo("web");
  const fs::path wt = root_ / "workspaces" / "task-1" / "api";
  must(api, {"worktree", "add", "--quiet", "-b", "task/one", wt.string(), "main"});

  const auto guarded = prepare(api.string(), guard_);
  ASSERT_TRUE(guarded);
  EXPECT_EQ(guarded->common_dir, api / ".git");
  EXPECT_EQ(guarded->include_path, include_path(api / ".git", guard_));
  const Env env = session_env({*guarded}, 0);

  const std::string before = remote_head("api");
  commit(api, "second");
  const auto from_main = agent_git(api, {"push", "origin", "main"}, env);
  EXPECT_NE(from_main.exit_code, 0);
  EXPECT_NE(from_main.err.find(kHelperMissing), std::string::npos) << from_main.err;
  commit(wt, "third");
  const auto from_worktree = agent_git(wt, {"push", "origin", "task/one"}, env);
  EXPECT_NE(from_worktree.exit_code, 0);
  EXPECT_NE(from_worktree.err.find(kHelperMissing), std::string::npos) << from_worktree.err;
  EXPECT_EQ(remote_head("api"), before);
  EXPECT_EQ(remote_head("api", "task/one"), "");

  // Only pushes are rewritten, and only for the guarded repository.
  EXPECT_EQ(agent_git(wt, {"fetch", "--quiet", "origin"}, env).exit_code, 0);
  commit(web, "second");
  const auto other = agent_git(web, {"push", "--quiet", "origin", "main"}, env);
  EXPECT_EQ(other.exit_code, 0) << other.err;
  // Without the guard's entries the same push goes through: the refusal above was the guard's.
  EXPECT_EQ(agent_git(api, {"push", "--quiet", "origin", "main"}, {}).exit_code, 0);
}

TEST_F(PushGuard, AnExplicitPushUrlIsGuardedAndEntriesFromTheBaseOnKeepTheEnvironmentsOwn) {
  const fs::path api = repo("api");
  const fs::path mirror = root_ / "remotes" / "mirror.git";
  fs::create_directories(mirror);
  must(mirror, {"init", "--quiet", "--bare"});
  // A scheme that is none of the seven prefixes: only the insteadOf section can catch it.
  must(api, {"config", "remote.origin.pushurl", "file:" + mirror.string()});
  const auto guarded = prepare(api.string(), guard_);
  ASSERT_TRUE(guarded);
  EXPECT_NE(read_file(guarded->include_path).find("\tinsteadOf = \"file:" + mirror.string() + "\"\n"),
            std::string::npos);

  // The environment already passes one setting to git; the guard's are numbered after it.
  Env env = {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "calvorine.kept"}, {"GIT_CONFIG_VALUE_0", "yes"}};
  // As in an agent's environment, a later entry replaces an earlier one of its name.
  for (auto& entry : session_env({*guarded}, 1)) {
    auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == entry.first; });
    if (same != env.end()) *same = entry;
    else env.push_back(entry);
  }
  const auto kept = agent_git(api, {"config", "--get", "calvorine.kept"}, env);
  EXPECT_EQ(kept.out, "yes\n") << kept.err;
  commit(api, "second");
  const auto pushed = agent_git(api, {"push", "origin", "main"}, env);
  EXPECT_NE(pushed.exit_code, 0);
  EXPECT_NE(pushed.err.find(kHelperMissing), std::string::npos) << pushed.err;
  EXPECT_FALSE(git::rev_parse(mirror.string(), "main"));
}

// More guarded repositories join a session's guard entries after every git setting already made,
// whichever of the environments made the last count, and the push guard's own base stays.
TEST(PushGuardEnv, MoreRepositoriesAreNumberedAfterEverySettingAlreadyMade) {
  const std::vector<GuardedRepo> more = {{"/r/c/.git", "/v/3.gitconfig"}};
  const auto keys_of = [](const Env& env) {
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  };
  struct Case {
    const char* name;
    Env before, guard;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing before: from 0, with a base of its own",
       {},
       {},
       {"GIT_CONFIG_KEY_0=includeIf.gitdir:/r/c/.git.path", "GIT_CONFIG_VALUE_0=/v/3.gitconfig",
        "GIT_CONFIG_KEY_1=includeIf.gitdir:/r/c/.git/worktrees/.path", "GIT_CONFIG_VALUE_1=/v/3.gitconfig",
        "GIT_CONFIG_COUNT=2", "CALVORINE_PUSH_GUARD_BASE=0"}},
      {"the project's count, a later unreadable one ignored",
       {{"GIT_CONFIG_COUNT", "2"}, {"GIT_CONFIG_COUNT", "two"}},
       {},
       {"GIT_CONFIG_KEY_2=includeIf.gitdir:/r/c/.git.path", "GIT_CONFIG_VALUE_2=/v/3.gitconfig",
        "GIT_CONFIG_KEY_3=includeIf.gitdir:/r/c/.git/worktrees/.path", "GIT_CONFIG_VALUE_3=/v/3.gitconfig",
        "GIT_CONFIG_COUNT=4", "CALVORINE_PUSH_GUARD_BASE=2"}},
      {"after the push guard's own entries, whose count and base give way and stay",
       {{"GIT_CONFIG_COUNT", "1"}},
       {{"GIT_CONFIG_KEY_1", "a"}, {"GIT_CONFIG_VALUE_1", "b"}, {"GIT_CONFIG_COUNT", "2"},
        {"CALVORINE_PUSH_GUARD_BASE", "1"}},
       {"GIT_CONFIG_KEY_1=a", "GIT_CONFIG_VALUE_1=b", "CALVORINE_PUSH_GUARD_BASE=1",
        "GIT_CONFIG_KEY_2=includeIf.gitdir:/r/c/.git.path", "GIT_CONFIG_VALUE_2=/v/3.gitconfig",
        "GIT_CONFIG_KEY_3=includeIf.gitdir:/r/c/.git/worktrees/.path", "GIT_CONFIG_VALUE_3=/v/3.gitconfig",
        "GIT_CONFIG_COUNT=4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(extended_env(c.before, c.guard, more)), c.want) << c.name;
  const Env guard = {{"GIT_CONFIG_COUNT", "3"}};
  EXPECT_EQ(extended_env({}, guard, {}), guard);
}

TEST(PushGuardEnv, NumbersTwoEntriesPerRepositoryFromTheBase) {
  EXPECT_TRUE(session_env({}, 5).empty());
  const std::vector<GuardedRepo> two = {{"/r/a/.git", "/g/1.gitconfig"}, {"/r/b/.git", "/g/2.gitconfig"}};
  const Env want = {
      {"GIT_CONFIG_KEY_3", "includeIf.gitdir:/r/a/.git.path"},
      {"GIT_CONFIG_VALUE_3", "/g/1.gitconfig"},
      {"GIT_CONFIG_KEY_4", "includeIf.gitdir:/r/a/.git/worktrees/.path"},
      {"GIT_CONFIG_VALUE_4", "/g/1.gitconfig"},
      {"GIT_CONFIG_KEY_5", "includeIf.gitdir:/r/b/.git.path"},
      {"GIT_CONFIG_VALUE_5", "/g/2.gitconfig"},
      {"GIT_CONFIG_KEY_6", "includeIf.gitdir:/r/b/.git/worktrees/.path"},
      {"GIT_CONFIG_VALUE_6", "/g/2.gitconfig"},
      {"GIT_CONFIG_COUNT", "7"},
      {"CALVORINE_PUSH_GUARD_BASE", "3"},
  };
  EXPECT_EQ(session_env(two, 3), want);
  const Env one = session_env({two[0]}, 0);
  ASSERT_EQ(one.size(), 6u);
  EXPECT_EQ(one[0].first, "GIT_CONFIG_KEY_0");
  EXPECT_EQ(one[4], (std::pair<std::string, std::string>{"GIT_CONFIG_COUNT", "2"}));
  EXPECT_EQ(one[5], (std::pair<std::string, std::string>{"CALVORINE_PUSH_GUARD_BASE", "0"}));
}

TEST(PushGuardText, IncludeFileSectionsDeduplicationAndEscaping) {
  EXPECT_EQ(include_file({}, {}), kHeader + prefix_sections());
  // A URL equal to a prefix or to an earlier URL adds nothing; push URLs are compared only with URLs.
  EXPECT_EQ(include_file({"/", "https://x/a", "https://x/a"}, {"https://x/a", "ssh://p", "ssh://p"}),
            kHeader + prefix_sections() + section("https://x/a", "pushInsteadOf", "\"https://x/a\"") +
                section("ssh://p", "insteadOf", "\"ssh://p\"") + section("ssh://p", "insteadOf", "\"ssh://p\""));
  EXPECT_EQ(include_file({"c:\\r\"q"}, {}),
            kHeader + prefix_sections() + section("c:\\\\r\\\"q", "pushInsteadOf", "\"c:\\\\r\\\"q\""));
  const std::pair<std::string, std::string> values[] = {
      {"", "\"\""}, {"plain", "\"plain\""}, {"a\\b", "\"a\\\\b\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\\\"", "\"\\\\\\\"\""}};
  for (const auto& [text, want] : values) EXPECT_EQ(value(text), want) << text;
}

TEST(PushGuardText, IncludePathIsTheFnvHashInSixteenHexDigits) {
  // Known FNV-1a 64-bit values: the offset basis for no bytes, and "a".
  EXPECT_EQ(include_path("", "/g"), fs::path("/g/cbf29ce484222325.gitconfig"));
  EXPECT_EQ(include_path("a", "/g"), fs::path("/g/af63dc4c8601ec8c.gitconfig"));
  const std::string name = include_path("/r/a/.git", "/g").filename().string();
  ASSERT_EQ(name.size(), 16u + std::string(".gitconfig").size());
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_EQ(include_path("/r/a/.git", "/g"), include_path("/r/a/.git", "/g"));
  EXPECT_NE(include_path("/r/a/.git", "/g"), include_path("/r/b/.git", "/g"));
}

// The shared git directory where the folders alone are not the whole answer: each case against what
// git itself says of the same folder.
TEST_F(PushGuard, TheSharedGitDirectoryOfUnusualLayoutsIsWhatGitSays) {
  const fs::path api = repo("api");
  const fs::path bare = root_ / "remotes" / "api.git";
  // An empty ".git" folder inside a checkout is no repository: the search goes on upward.
  fs::create_directories(api / "nested" / ".git");
  // A ".git" file naming nothing, and one naming a worktree's folder by a relative path.
  fs::create_directories(root_ / "broken");
  std::ofstream(root_ / "broken" / ".git") << "gitdir: " << (root_ / "nowhere").string() << "\n";
  const fs::path wt = root_ / "wt";
  must(api, {"worktree", "add", "--quiet", "-b", "side", wt.string(), "main"});
  std::ofstream(wt / ".git") << "gitdir: " << fs::relative(api / ".git" / "worktrees" / "wt", wt).string() << "\n";
  // A repository whose format git must judge.
  const fs::path ext = repo("ext");
  must(ext, {"config", "extensions.noSuchThing", "true"});
  must(ext, {"config", "core.repositoryformatversion", "1"});

  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {bare, bare},
      {api / "nested", api / ".git"},
      {root_ / "broken", std::nullopt},
      {wt, api / ".git"},
      {ext, std::nullopt},
      {api / "README.md", std::nullopt},
  };
  for (const auto& [dir, want] : cases) {
    auto said = git::git_indexed(dir.string(), {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    EXPECT_EQ(said.has_value(), want.has_value()) << dir;
    EXPECT_EQ(common_dir(dir), want) << dir;
  }
}

TEST_F(PushGuard, TheSharedGitDirectoryIsOneForACheckoutItsWorktreesAndLinksToThem) {
  const fs::path api = repo("api");
  const fs::path wt = root_ / "wt";
  must(api, {"worktree", "add", "--quiet", "-b", "side", wt.string(), "main"});
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(api, link);
  fs::create_directories(api / "src");
  for (const fs::path& dir : {api, wt, link, api / "src"}) EXPECT_EQ(common_dir(dir), api / ".git") << dir;
  // This process's own GIT_DIR (as under a git hook) names no repository for the question.
  ASSERT_EQ(::setenv("GIT_DIR", (root_ / "remotes" / "api.git").c_str(), 1), 0);
  ASSERT_EQ(::setenv("GIT_WORK_TREE", root_.c_str(), 1), 0);
  EXPECT_EQ(common_dir(wt), api / ".git");
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");

  fs::create_directories(root_ / "plain");
  for (const fs::path& dir : {root_ / "plain", root_ / "missing", fs::path()}) EXPECT_FALSE(common_dir(dir)) << dir;

  // The include file's name is the same from every checkout and at every session start.
  const auto a = prepare(api.string(), guard_);
  const auto b = prepare(wt.string(), guard_);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::distance(fs::directory_iterator(guard_), fs::directory_iterator()), 1);
}

TEST_F(PushGuard, PrepareWritesTheRemotesOfTheCheckoutOrNothing) {
  const fs::path api = repo("api");
  must(api, {"remote", "add", "twin", (root_ / "remotes" / "api.git").string()});
  must(api, {"remote", "add", "up", "https://example.com/up.git"});
  must(api, {"config", "remote.up.pushurl", "ssh://git@example.com/up.git"});
  const std::string bare = (root_ / "remotes" / "api.git").string();
  EXPECT_EQ(remote_urls(api, "^remote\\..*\\.url$"),
            (std::vector<std::string>{bare, bare, "https://example.com/up.git"}));
  EXPECT_EQ(remote_urls(api, "^nothing\\.matches$"), std::vector<std::string>{});
  EXPECT_EQ(remote_urls(root_ / "missing", "^remote\\..*\\.url$"), std::vector<std::string>{});

  const auto guarded = prepare(api.string(), guard_);
  ASSERT_TRUE(guarded);
  EXPECT_EQ(read_file(guarded->include_path),
            include_file({bare, bare, "https://example.com/up.git"}, {"ssh://git@example.com/up.git"}));
  // A later session start replaces the file with what the remotes are then.
  must(api, {"remote", "remove", "up"});
  ASSERT_TRUE(prepare(api.string(), guard_));
  EXPECT_EQ(read_file(guarded->include_path), include_file({bare, bare}, {}));

  fs::create_directories(root_ / "plain");
  EXPECT_FALSE(prepare((root_ / "plain").string(), root_ / "other-guard"));
  EXPECT_FALSE(fs::exists(root_ / "other-guard"));
  // A file where the guard directory should be.
  std::ofstream(root_ / "blocked") << "x";
  EXPECT_FALSE(prepare(api.string(), root_ / "blocked"));
}

}  // namespace
}  // namespace calvorine_machine::agent::push_guard
