// Read-only enforcement files on real repositories in a temporary folder: the refusing hooks folder
// and its refresh, the include lines that point git at it, path resolution through links and
// missing tails, and the sandbox deny list with and without a task workspace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/read_only.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "env_vars.h"
#include "git_fixture.h"
#include "process/spawn.h"

namespace calvorine_machine::agent::read_only {
namespace {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;

const std::string kScript =
    "#!/bin/sh\n"
    "echo 'Calvorine: this repository is read-only for agents (VOQ-1557). Nothing can be committed or pushed "
    "here.' >&2\n"
    "exit 1\n";
const std::vector<std::string> kHooks = {"pre-commit", "pre-merge-commit", "prepare-commit-msg", "commit-msg",
                                         "pre-rebase", "pre-applypatch",   "pre-push"};

struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

class ReadOnly : public calvorine_test::GitFixture {
 protected:
  fs::path repo(const std::string& name) { return plain_repo(name); }
};

TEST_F(ReadOnly, HooksFolderHoldsSevenRefusingHooksAndARefreshRewritesOnlyWhatChanged) {
  const auto folder = hooks_dir(root_ / "data" / "push-guard");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root_ / "data" / "push-guard" / "read-only-hooks");
  ASSERT_EQ(kScript.size(), 132u);
  for (const auto& name : kHooks) {
    EXPECT_EQ(read_file(*folder / name), kScript) << name;
    EXPECT_EQ(stat_of(*folder / name).st_mode & 07777, 0755u) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 7);

  // Unchanged hooks are not written again (same inode); an edited one is, a changed mode is reset.
  const ino_t untouched = stat_of(*folder / "pre-push").st_ino;
  std::ofstream(*folder / "pre-commit", std::ios::trunc) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod((*folder / "commit-msg").c_str(), 0644), 0);
  ASSERT_EQ(hooks_dir(root_ / "data" / "push-guard"), folder);
  EXPECT_EQ(stat_of(*folder / "pre-push").st_ino, untouched);
  EXPECT_EQ(read_file(*folder / "pre-commit"), kScript);
  EXPECT_EQ(stat_of(*folder / "pre-commit").st_mode & 07777, 0755u);
  EXPECT_EQ(stat_of(*folder / "commit-msg").st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 7);

  std::ofstream(root_ / "blocked") << "x";
  EXPECT_FALSE(hooks_dir(root_ / "blocked"));
}

TEST_F(ReadOnly, IncludeLinesQuoteTheFolderAndMakeGitRefuseACommit) {
  EXPECT_EQ(include_lines("/d/read-only-hooks"),
            "# Written by Calvorine (VOQ-1557): this repository is read-only for agents,\n"
            "# so every commit, merge, rebase and push from a session is refused.\n"
            "[core]\n"
            "\thooksPath = \"/d/read-only-hooks\"\n");
  const std::string odd = include_lines("/d/a\"b\\c");
  EXPECT_EQ(odd.substr(odd.find('\t')), "\thooksPath = \"/d/a\\\"b\\\\c\"\n");

  // Hooks in a folder whose name needs the quoting, included as the session's git would include them.
  const fs::path ro = repo("ro");
  const auto folder = hooks_dir(root_ / "odd \"guard\\");
  ASSERT_TRUE(folder);
  const fs::path include = root_ / "ro.gitconfig";
  std::ofstream(include) << include_lines(*folder);
  std::ofstream(ro / "b.txt") << "b\n";
  must(ro, {"add", "b.txt"});
  process::Command cmd;
  cmd.argv = {"git", "-C", ro.string(), "-c", "user.name=A", "-c", "user.email=a@example.com",
              "commit", "--quiet", "-m", "agent"};
  cmd.env = {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "include.path"}, {"GIT_CONFIG_VALUE_0", include.string()}};
  const auto ran = process::run(cmd);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_NE(ran->err.find("Calvorine: this repository is read-only for agents (VOQ-1557)."), std::string::npos)
      << ran->err;
  EXPECT_EQ(must(ro, {"rev-list", "--count", "HEAD"}), "1");
}

TEST_F(ReadOnly, ResolveFollowsLinksAndKeepsTheMissingTail) {
  const fs::path ro = root_ / "ro";
  fs::create_directories(ro / "src");
  fs::create_directory_symlink(ro, root_ / "link");
  const std::pair<fs::path, fs::path> cases[] = {
      {root_ / "link", ro},
      {root_ / "link" / "src" / "main.cpp", ro / "src" / "main.cpp"},
      {root_ / "link" / "new" / "dir" / "f", ro / "new" / "dir" / "f"},
      {root_ / "link" / "new" / "." / "f", ro / "new" / "f"},
      {root_ / "link" / "src" / ".." / "f", ro / "f"},
      // A missing part that ends in ".." has no name to walk up from: compared as written.
      {root_ / "link" / "new" / ".." / "f", root_ / "link" / "new" / ".." / "f"},
      {root_ / "link" / "new" / "", ro / "new"},
      {"no-such-first/part", "no-such-first/part"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(resolve(in), want) << in;
}

TEST_F(ReadOnly, DenyWritesListsCheckoutsSharedGitDirectoriesAndTaskWorktreesOnce) {
  const fs::path api = repo("api");
  const fs::path side = root_ / "elsewhere" / "api-side";
  must(api, {"worktree", "add", "--quiet", "-b", "side", side.string(), "main"});
  fs::create_directories(root_ / "plain");
  const fs::path plain = root_ / "plain";
  fs::create_directory_symlink(api, root_ / "api-link");

  // Two checkouts of one repository share its git directory; a link resolves to its target.
  EXPECT_EQ(deny_writes({api.string(), side.string(), (root_ / "api-link").string()}, std::nullopt),
            (std::vector<std::string>{api.string(), (api / ".git").string(), side.string()}));
  EXPECT_EQ(deny_writes({plain.string()}, std::nullopt), std::vector<std::string>{plain.string()});
  EXPECT_TRUE(deny_writes({}, root_ / "ws").empty());

  // With a task workspace each repository's worktree there is listed, whether it exists yet or not.
  const fs::path ws = root_ / "workspaces" / "task-1";
  EXPECT_EQ(deny_writes({api.string(), plain.string()}, ws),
            (std::vector<std::string>{api.string(), (api / ".git").string(), (ws / "api").string(), plain.string(),
                                      (ws / "plain").string()}));
}

TEST_F(ReadOnly, SeatbeltProfileDeniesWritesBelowEachPathInOrder) {
  EXPECT_EQ(seatbelt_profile({}), "(version 1)\n(allow default)\n(deny file-write*)\n");
  const fs::path real = root_ / "real";
  fs::create_directories(real);
  fs::create_symlink(real, root_ / "link");
  const std::string odd = (root_ / "a\"b\\c").string();
  EXPECT_EQ(seatbelt_profile({(root_ / "link").string(), odd}),
            "(version 1)\n(allow default)\n(deny file-write*\n  (subpath \"" + real.string() +
                "\")\n  (subpath \"" + root_.string() + "/a\\\"b\\\\c\"))\n");
}

TEST(ReadOnlySandbox, TheProgramOrTheTextThatStopsTheSession) {
  auto found = sandbox_exec();
  if (fs::exists("/usr/bin/sandbox-exec")) {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::path("/usr/bin/sandbox-exec"));
    return;
  }
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().display(),
            "read-only repos are set to be enforced by the macOS sandbox, but /usr/bin/sandbox-exec is not available "
            "on this machine. Turn the setting off in Settings to start the session without it.");
}

TEST_F(ReadOnly, BubblewrapBindsDeniedPathsReadOnlyAndFencesTheFolderOfOneNotThereYet) {
  const fs::path ro = root_ / "ro";
  const fs::path ws = root_ / "ws";
  for (const auto& d : {ro / "records", ws / "web"}) fs::create_directories(d);
  std::ofstream(ws / "notes") << "n";
  fs::create_directory_symlink(ro, ws / "link");  // a link is not bound back: its target has its own mounts
  fs::create_directory_symlink(ro, root_ / "ro-link");
  EXPECT_EQ(bubblewrap_args({(root_ / "ro-link").string(), (ws / "api").string(), (ws / "api2").string()},
                            {(ro / "records").string(), (root_ / "not-there").string()}),
            (std::vector<std::string>{"--unshare-pid", "--cap-drop", "ALL", "--bind", "/", "/",
                                      "--dev-bind", "/dev", "/dev", "--proc", "/proc",
                                      "--ro-bind", ws.string(), ws.string(),
                                      "--ro-bind", ro.string(), ro.string(),
                                      "--bind", (ws / "notes").string(), (ws / "notes").string(),
                                      "--bind", (ws / "web").string(), (ws / "web").string(),
                                      "--bind", (ro / "records").string(), (ro / "records").string(), "--"}));
  // A missing path below a denied one needs no fence of its own.
  EXPECT_EQ(bubblewrap_args({ro.string(), (ro / "new" / "deep").string()}, {}),
            (std::vector<std::string>{"--unshare-pid", "--cap-drop", "ALL", "--bind", "/", "/", "--dev-bind",
                                      "/dev", "/dev", "--proc", "/proc", "--ro-bind", ro.string(), ro.string(),
                                      "--"}));
}

// The data folder is read-only but for the places reopened below it; a missing denied path whose
// folder is in it binds back none of the program's files; "/" is never fenced, so the host's
// kernel trees never come back; a worktree's records files are bound read-only last.
TEST_F(ReadOnly, BubblewrapSealsTheDataFolderNeverFencesTheRootAndPinsTheRecords) {
  const std::vector<std::string> base = {"--unshare-pid", "--cap-drop", "ALL", "--bind", "/", "/",
                                         "--dev-bind", "/dev", "/dev", "--proc", "/proc"};
  const auto with = [&](std::vector<std::string> binds) {
    std::vector<std::string> out = base;
    out.insert(out.end(), binds.begin(), binds.end());
    out.emplace_back("--");
    return out;
  };
  const fs::path data = root_ / "data";
  const fs::path api = repo("api");
  const fs::path wt = data / "workspaces" / "t1" / "api";
  fs::create_directories(wt.parent_path());
  must(api, {"worktree", "add", "--quiet", "-b", "t1", wt.string(), "main"});
  std::ofstream(data / "registry.db") << "r";
  const fs::path records = git::commit_dirs(wt).front();
  std::ofstream(records / "config.worktree") << "";
  const std::string w = wt.string(), d = data.string(), ws = (data / "workspaces").string(),
                    r = records.string();

  Sealed sealed{{d}, {ws, w, (root_ / "outside").string()}, {w}, {}};
  EXPECT_EQ(bubblewrap_args({(data / "workspaces" / "t1" / "ro").string()}, {}, sealed),
            with({"--ro-bind", d, d, "--bind", ws, ws,
                  "--ro-bind", (data / "workspaces" / "t1").string(), (data / "workspaces" / "t1").string(),
                  "--bind", w, w,
                  "--ro-bind", w + "/.git", w + "/.git", "--ro-bind", r + "/commondir", r + "/commondir",
                  "--ro-bind", r + "/gitdir", r + "/gitdir", "--ro-bind", r + "/config.worktree", r + "/config.worktree"}));
  // A missing path straight in the data folder: its files stay sealed, the reopened folder open.
  EXPECT_EQ(bubblewrap_args({(data / "new").string()}, {}, Sealed{{d}, {ws}, {}, {}}),
            with({"--ro-bind", d, d, "--bind", ws, ws}));
  // A reopened place inside a denied one stays denied.
  EXPECT_EQ(bubblewrap_args({w}, {}, Sealed{{d}, {w}, {}, {}}), with({"--ro-bind", d, d, "--ro-bind", w, w}));
  // Nothing to fence at the root: neither it nor any of its entries is bound.
  EXPECT_EQ(bubblewrap_args({"/calvorine-no-such-folder/repo"}, {}), with({}));
  EXPECT_EQ(bubblewrap_args({}, {}, Sealed{{"/"}, {"/proc"}, {}, {}}), with({}));
  // The git configuration files that are there are bound read-only after the rest, each once; a
  // missing one is the fence's start to make.
  const fs::path config = root_ / "home" / ".gitconfig";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "";
  const std::string c = config.string();
  EXPECT_EQ(bubblewrap_args({}, {}, Sealed{{d}, {}, {}, {c, c, (root_ / "home" / "missing").string()}}),
            with({"--ro-bind", d, d, "--ro-bind", c, c}));
}

// Where git reads its system and global configuration from, as this program's environment names it.
TEST(ReadOnlySandbox, GitConfigFilesFollowGitsOwnRules) {
  using Vars = std::vector<std::pair<const char*, const char*>>;
  struct Row {
    Vars vars;  // nullptr unsets
    std::vector<std::string> expect;
  };
  const Vars unset = {{"GIT_CONFIG_NOSYSTEM", nullptr}, {"GIT_CONFIG_SYSTEM", nullptr},
                      {"GIT_CONFIG_GLOBAL", nullptr},   {"XDG_CONFIG_HOME", nullptr},
                      {"HOME", "/h"}};
  const std::vector<Row> rows = {
      {{}, {"/etc/gitconfig", "/h/.gitconfig", "/h/.config/git/config"}},
      {{{"XDG_CONFIG_HOME", "/x"}}, {"/etc/gitconfig", "/h/.gitconfig", "/x/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/g/config"}}, {"/g/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "0"}, {"GIT_CONFIG_SYSTEM", "/s"}}, {"/s", "/h/.gitconfig", "/h/.config/git/config"}},
      // The value read as git reads a boolean: any case of the words, a number, and on a value git
      // refuses (it stops) the system file is still listed.
      {{{"GIT_CONFIG_NOSYSTEM", "no"}}, {"/etc/gitconfig", "/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "off"}}, {"/etc/gitconfig", "/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "False"}}, {"/etc/gitconfig", "/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "maybe"}}, {"/etc/gitconfig", "/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "YES"}}, {"/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "On"}}, {"/h/.gitconfig", "/h/.config/git/config"}},
      {{{"GIT_CONFIG_NOSYSTEM", "2"}}, {"/h/.gitconfig", "/h/.config/git/config"}},
      // Turned off outright, or relative and so read against whatever folder git runs in.
      {{{"GIT_CONFIG_SYSTEM", "/dev/null"}, {"GIT_CONFIG_GLOBAL", "relative/config"}}, {}},
      {{{"HOME", nullptr}}, {"/etc/gitconfig"}},
  };
  for (const auto& row : rows) {
    calvorine_machine::test_env::Env env;
    for (const auto& [name, value] : unset) env.set(name, value ? std::optional<std::string>(value) : std::nullopt);
    for (const auto& [name, value] : row.vars) env.set(name, value ? std::optional<std::string>(value) : std::nullopt);
    std::vector<std::string> got;
    for (const auto& p : calvorine_machine::agent::read_only::git_config_files()) got.push_back(p.string());
    EXPECT_EQ(got, row.expect) << (row.vars.empty() ? "defaults"
                                                    : std::string(row.vars.front().first) + "=" +
                                                          (row.vars.front().second ? row.vars.front().second : ""));
  }
}

// A program run under the fence opens its files itself (python3 here), as a reviewer's command may:
// the coding task's worktree, the checkout, its shared git folder and a task worktree not cut yet
// stay as they were, as do the files naming the session's worktree's repository, while the session's
// own worktree takes writes and git can move it.
TEST_F(ReadOnly, AProgramUnderTheFenceWritesOnlyWhereItMay) {
  const fs::path api = repo("api");
  const fs::path ws = root_ / "workspaces" / "task-1";
  const fs::path coding = ws / git::worktree_name(api.string());
  must(api, {"worktree", "add", "--quiet", "-b", "task-1", coding.string(), "main"});
  std::ofstream(coding / "hello.txt") << "hello\n";
  must(coding, {"add", "hello.txt"});
  must(coding, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "work"});
  const fs::path later = root_ / "workspaces" / "task-2";  // the task's other repository is cut, this one not yet
  fs::create_directories(later / "web");
  const fs::path review = root_ / "review-worktrees" / "s1" / "api";
  must(api, {"worktree", "add", "--quiet", "--detach", review.string(), "main"});
  const fs::path records = git::commit_dirs(review).front();

  std::vector<std::string> denied = deny_writes({api.string()}, ws);
  for (const auto& p : deny_writes({api.string()}, later)) denied.push_back(p);
  auto fence = write_fence(denied, {records.string()}, kBubblewrap, Sealed{{}, {}, {review.string()}, {}});
  ASSERT_TRUE(fence) << fence.error().display() << " (CI installs bubblewrap; this machine must fence writes)";

  const auto under_fence = [&](std::vector<std::string> argv) {
    process::Command cmd;
    cmd.argv = *fence;
    cmd.argv.insert(cmd.argv.end(), argv.begin(), argv.end());
    auto ran = process::run(cmd);
    EXPECT_TRUE(ran) << ran.error().message();
    return ran && ran->success();
  };
  const std::string script =
      "import os, sys\n"
      "op, path = sys.argv[1], sys.argv[2]\n"
      "if op == 'remount':\n"
      "    import subprocess\n"
      "    folder = os.path.dirname(path)\n"
      "    if subprocess.call(['mount', '-o', 'remount,rw,bind', folder], stderr=subprocess.DEVNULL) != 0:\n"
      "        sys.exit(1)\n"
      "    op = 'append'\n"
      "os.makedirs(path) if op == 'mkdir' else open(path, 'a').write('reviewer was here\\n')\n";
  struct Case {
    std::string op;
    fs::path path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"append", coding / "hello.txt", false},
      {"append", coding / "new.txt", false},
      {"append", api / "README.md", false},
      {"append", api / ".git" / "config", false},
      {"mkdir", later / git::worktree_name(api.string()), false},
      {"mkdir", later / git::worktree_name(api.string()) / "deep", false},
      // This process's view of the files, through its /proc entry, and a remount (a session run as
      // root keeps no capability to make one).
      {"append", fs::path("/proc") / std::to_string(::getpid()) / "root" / coding.relative_path() / "hello.txt", false},
      {"remount", coding / "hello.txt", false},
      // What tells the program's own git where the session's worktree keeps its repository.
      {"append", records / "commondir", false},
      {"append", records / "gitdir", false},
      {"append", review / ".git", false},
      {"append", later / "web" / "out.txt", true},
      {"append", review / "build.log", true},
      {"mkdir", review / "build" / "obj", true},
  };
  for (const auto& c : cases) {
    const bool existed = fs::exists(c.path);
    const std::string before = existed ? read_file(c.path) : "";
    EXPECT_EQ(under_fence({"python3", "-c", script, c.op, c.path.string()}), c.allowed) << c.op << " " << c.path;
    if (c.allowed) {
      EXPECT_TRUE(fs::exists(c.path)) << c.path;
    } else {
      EXPECT_EQ(fs::exists(c.path), existed) << c.path;
      if (existed) {
        EXPECT_EQ(read_file(c.path), before) << c.path;
      }
    }
  }
  // The session's own worktree moves (its records are kept writable); no commit reaches the objects.
  EXPECT_TRUE(under_fence({"git", "-C", review.string(), "checkout", "--quiet", "--detach", "task-1"}));
  EXPECT_EQ(must(review, {"rev-parse", "HEAD"}), must(api, {"rev-parse", "task-1"}));
  EXPECT_FALSE(under_fence({"git", "-C", review.string(), "-c", "user.name=R", "-c", "user.email=r@example.com",
                            "commit", "--quiet", "--allow-empty", "-m", "reviewer"}));
  EXPECT_EQ(must(api, {"rev-list", "--count", "--all"}), "2");
  EXPECT_EQ(must(coding, {"status", "--porcelain"}), "");
}

TEST(ReadOnlySandbox, AFenceThatCannotStartStopsTheSessionWithTheSameText) {
  // Not there at all, and there but unable to start (as bubblewrap without user namespaces).
  for (const fs::path& program : {fs::path("/no/such/bwrap"), fs::path("/bin/false")}) {
    auto fence = write_fence({"/tmp"}, {}, program);
    ASSERT_FALSE(fence) << program;
    EXPECT_EQ(fence.error().display(), "read-only repos are set to be enforced by the macOS sandbox, but " +
                                           program.string() +
                                           " is not available on this machine. Turn the setting off in Settings to "
                                           "start the session without it.");
  }
}

}  // namespace
}  // namespace calvorine_machine::agent::read_only
