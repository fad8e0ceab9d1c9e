// Assembling an agent run's configuration over a real registry and real git repositories: which
// named configuration applies, its home and variables, the project's variables and their clashes,
// the push guard's git settings (checked by letting git itself refuse) and the sandbox's deny list.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/read_only.h"
#include "app_state_fixture.h"
#include "agent_programs/run_config.h"
#include "git/names.h"
#include "harness/harness.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/process.h"
#include "desktop_replica/desktop.h"
#include "shell/recording_shell.h"
#include "registry/agent_configs.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
using calvorine_core::domain::Task;
using harness::HarnessId;
using store::agent_configs::AgentConfig;
using store::registry::EnvVar;
using std::nullopt;

const harness::Harness& claude() { return harness::driver(HarnessId::Claude); }
const harness::Harness& codex() { return harness::driver(HarnessId::Codex); }
const harness::Harness& pi() { return harness::driver(HarnessId::Pi); }

// Fixed rather than random, so that a test can work out by hand the path data/workspaces/<id>/...
// that the sandbox's list must contain for this task.
constexpr const char* kTaskId = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";

// Runs git in the folder and waits for its result. Name, email and first branch come on the
// command line, so commits work without any git settings on the machine. Only a failure to run git
// at all fails the test here, and then an empty Output comes back. A non-zero exit of git is no
// failure by itself: callers look at success(), since one test wants a commit to be refused.
process::Output git_in(const fs::path& dir, std::vector<std::string> args, const harness::EnvPairs& env = {}) {
  process::Command c;
  c.argv = {"git", "-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main"};
  for (auto& a : args) c.argv.push_back(std::move(a));
  c.cwd = dir.string();
  // Makes git fail at once instead of waiting at a prompt for credentials nobody will type.
  c.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  // Added after the fixed pair and without merging, so a name that occurs twice is passed on
  // twice. Callers flatten with applied() first when one pair must replace another.
  for (const auto& pair : env) c.env.push_back(pair);
  auto r = process::run(c);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(r).value() : process::Output{};
}

// The last pair of a name counts, as in applied(). A missing name gives "<unset>", which keeps it
// apart from a variable that is set to an empty value.
std::string value_of(const harness::EnvPairs& env, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& [k, v] : env) {
    if (k == name) found = v;
  }
  return found.value_or("<unset>");
}

// Pairs set one after another, as a program's environment gets them: a later one replaces an
// earlier one of the same name (the runner itself would pass both).
harness::EnvPairs applied(harness::EnvPairs base, const harness::EnvPairs& over) {
  // With base {A=1, B=2} and over {A=3, C=4} the result is {A=3, B=2, C=4}: replaced names keep
  // their place and new ones go to the end.
  for (const auto& [k, v] : over) {
    bool replaced = false;
    for (auto& [bk, bv] : base) {
      if (bk == k) {
        // No break after this, so if base holds the name twice both get the new value and no old
        // one is left to win later.
        bv = v;
        replaced = true;
      }
    }
    // The new pair joins base itself, so a second pair of the same name further on in over
    // replaces it instead of being added again.
    if (!replaced) base.emplace_back(k, v);
  }
  return base;
}

// Reads the whole file. One that can't be opened reads as an empty string and raises no error,
// which is why the tests print the text beside a failed search.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture for assembling a run's configuration. The helpers write projects, flags, configurations
// and settings into the registry behind state_, and ok() then runs the assembly over it. An ASSERT
// inside a helper only leaves that helper, so after a failed write the test body still goes on,
// with the failure already recorded.
class RunConfigAssembly : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    // Comes first, because both paths set below are built from dir_, which belongs to the base
    // fixture.
    AppStateFixture::SetUp();
    // A known home and Claude home, so nothing asks the login shell.
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : nullopt;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("CLAUDE_CONFIG_DIR", (dir_ / "home" / ".claude").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CLAUDE_CONFIG_DIR");
    // setenv changes the whole process, so the saved value has to go back before another test in
    // the same process reads HOME.
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    AppStateFixture::TearDown();
  }

  // A project over plain folders (made, not git checkouts) named under the temporary folder.
  std::string project(const std::vector<std::string>& repo_names) {
    // The stored paths are the full ones under dir_, in the order given, and that order decides
    // which repository counts as the later one in a clash. An empty list gives a project without
    // repositories, enough for tests that only look at the named configuration.
    std::vector<std::string> paths;
    for (const auto& n : repo_names) {
      fs::create_directories(dir_ / n);
      paths.push_back((dir_ / n).string());
    }
    return add_project("Alpha", "ALP", paths);
  }
  // A git checkout with one commit.
  fs::path checkout(const std::string& name) {
    const fs::path dir = dir_ / name;
    fs::create_directories(dir);
    EXPECT_TRUE(git_in(dir, {"init", "--quiet"}).success());
    // The commit needs no files. It gives the branch a first commit, so HEAD points at something
    // real.
    EXPECT_TRUE(git_in(dir, {"commit", "--quiet", "--allow-empty", "-m", "first"}).success());
    return dir;
  }
  // Runs one statement whose result rows, if it has any, are not read. All values are bound as
  // strings, ?1 taking params[0] and so on. A failing prepare, bind or step leaves the lambda
  // early with its error, which the assertion at the end shows.
  void sql(const std::string& text, const std::vector<std::string>& params) {
    auto done = state_->with_registry([&](store::Registry& reg) -> store::Result<void> {
      auto stmt = CV_TRY(reg.connection().prepare(text));
      // Statement parameters count from one and the vector from zero, hence the i + 1.
      for (std::size_t i = 0; i < params.size(); ++i) CV_TRY_VOID(stmt.bind(static_cast<int>(i + 1), params[i]));
      CV_TRY(stmt.step());
      return {};
    });
    ASSERT_TRUE(done) << done.error().display();
  }
  void project_agent(const std::string& id, const std::optional<std::string>& harness_name,
                     const std::optional<std::string>& config) {
    // The two updates below change nothing, and report nothing, when the project has no settings
    // row, so one is put there first. DO NOTHING keeps a row that exists, with its values, which
    // allows repeated calls.
    sql("INSERT INTO project_settings (project_id) VALUES (?1) ON CONFLICT(project_id) DO NOTHING", {id});
    // nullopt leaves the column as it is rather than clearing it, so a test can set the
    // configuration without naming a harness.
    if (harness_name) sql("UPDATE project_settings SET agent_harness = ?2 WHERE project_id = ?1", {id, *harness_name});
    if (config) sql("UPDATE project_settings SET agent_config = ?2 WHERE project_id = ?1", {id, *config});
  }
  // The repository is found by its path as plain text, so repo must be spelled just as it was
  // given to add_project. With another spelling the update matches no row and still succeeds.
  void flags(const std::string& id, const fs::path& repo, bool push_guard, bool read_only) {
    sql("UPDATE project_repos SET push_guard = ?3, read_only = ?4 WHERE project_id = ?1 AND path = ?2",
        {id, repo.string(), push_guard ? "1" : "0", read_only ? "1" : "0"});
  }
  void save_config(const std::string& name, const std::string& harness_name,
                   const std::optional<std::string>& home = nullopt, const std::vector<EnvVar>& env = {}) {
    auto r = state_->with_registry([&](store::Registry& reg) {
      return store::agent_configs::upsert(reg, AgentConfig{name, harness_name, home, env, nullopt}, 10);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  void repo_env(const std::string& id, const fs::path& repo, const std::vector<EnvVar>& env) {
    auto r = state_->with_registry(
        [&](store::Registry& reg) { return store::registry::set_repo_env(reg, id, repo.string(), env); });
    ASSERT_TRUE(r) << r.error().display();
  }
  void app_setting(const std::string& key, const std::string& value) {
    auto r = state_->with_registry(
        [&](store::Registry& reg) { return store::registry::set_app_setting(reg, key, value); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Fills only the id and the two choices. nullopt as harness means the task leaves that to its
  // project.
  static Task task_with(std::optional<std::string> harness_name, std::optional<std::string> config) {
    Task t;
    t.id = kTaskId;
    t.harness = std::move(harness_name);
    t.agent_config = std::move(config);
    return t;
  }
  // Runs the assembly where success is expected. On an error the test is marked failed and gets an
  // empty RunConfig, so that its later checks still run and show what else differs.
  RunConfig ok(const std::string& id, const harness::Harness& h, const Task* task,
               const std::optional<std::string>& name = nullopt) {
    auto rc = run_config_choosing(*state_, id, h, task, name);
    EXPECT_TRUE(rc) << rc.error().display();
    return rc ? std::move(rc).value() : RunConfig{};
  }

  // nullopt if HOME was not set when the test began, in which case TearDown has nothing to put
  // back.
  std::optional<std::string> saved_home_;
};

// The order of choice is the explicit name, then the task's, then the project's, and the last two
// count only when the run's harness is the one they were chosen for. An explicit name is trimmed
// and compared without regard to letter case, and the result carries the stored spelling: "
// TASKCFG " gives "taskcfg". A blank one counts as not given.
TEST_F(RunConfigAssembly, ChoosesTheExplicitTaskOrProjectConfiguration) {
  const std::string id = project({});
  save_config("work", "claude", nullopt, {{"WHO", "work"}});
  save_config("taskcfg", "claude");
  save_config("codexcfg", "codex");
  save_config("picfg", "pi");
  project_agent(id, "claude", "work");

  const Task on_pi = task_with("pi", "picfg");
  // Names no harness of its own, so its choice is taken to be for the project's harness, which is
  // Claude here.
  const Task on_project_harness = task_with(nullopt, "taskcfg");
  struct Case {
    const char* why;
    const harness::Harness* h;
    const Task* task;
    std::optional<std::string> name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases{
      {"blank explicit name: the project's setting decides", &claude(), nullptr, "   ", "work"},
      {"explicit name in another letter case", &claude(), nullptr, " TASKCFG ", "taskcfg"},
      {"explicit name beats the task's and project's", &claude(), &on_project_harness, "work", "work"},
      {"task's choice on the task's harness", &pi(), &on_pi, nullopt, "picfg"},
      {"task's choice does not follow onto another harness", &claude(), &on_pi, nullopt, "work"},
      {"task without a harness runs on the project's", &claude(), &on_project_harness, nullopt, "taskcfg"},
      {"no task, project harness is another one", &codex(), nullptr, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunConfig rc = ok(id, *c.h, c.task, c.name);
    EXPECT_EQ(rc.config_name, c.want);
  }
  // The chosen configuration's variables come along.
  EXPECT_EQ(ok(id, claude(), nullptr).env, (harness::EnvPairs{{"WHO", "work"}}));
}

// Names are looked up among the harness's own configurations, so a name that exists for Claude is
// still unknown to Codex and pi. The message repeats the caller's spelling with the outer blanks
// removed: "  only claude " appears as "only claude". The last check uses the same name on Claude,
// which shows that only the harness was the obstacle.
TEST_F(RunConfigAssembly, AnExplicitNameTheHarnessLacksIsRefused) {
  const std::string id = project({});
  save_config("Only Claude", "claude");
  auto rc = run_config_choosing(*state_, id, codex(), nullptr, std::string("  only claude "));
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().display(), "there is no Codex agent config named \u201conly claude\u201d on this machine");
  auto on_pi = run_config_choosing(*state_, id, pi(), nullptr, std::string("Only Claude"));
  ASSERT_FALSE(on_pi);
  EXPECT_EQ(on_pi.error().display(), "there is no pi agent config named \u201cOnly Claude\u201d on this machine");
  EXPECT_EQ(ok(id, claude(), nullptr, "ONLY CLAUDE").config_name, "Only Claude");
}

// A stored choice is treated more mildly than an explicit name: when its configuration no longer
// exists, the run goes ahead with none instead of failing.
TEST_F(RunConfigAssembly, ANameOnlyTheTaskOrProjectChoseMayBeGone) {
  const std::string id = project({});
  project_agent(id, "claude", "deleted");
  const Task t = task_with("claude", "also-deleted");
  // The cast gives both list entries the type const Task*; a bare nullptr beside &t would leave
  // the loop without a common element type.
  for (const Task* task : {static_cast<const Task*>(nullptr), &t}) {
    const RunConfig rc = ok(id, claude(), task);
    EXPECT_EQ(rc.config_name, nullopt);
    EXPECT_TRUE(rc.env.empty());
  }
}

// The stored harness is not trimmed or lowered: " Codex" is not recognised as codex and falls back
// to Claude. The name "shared" is saved for both harnesses, so a lookup would succeed for either,
// and only the project's harness can explain why Codex gets nothing.
TEST_F(RunConfigAssembly, ACapitalisedProjectHarnessCountsAsClaude) {
  const std::string id = project({});
  save_config("shared", "codex");
  save_config("shared", "claude");
  project_agent(id, " Codex", "shared");
  EXPECT_EQ(ok(id, codex(), nullptr).config_name, nullopt);
  EXPECT_EQ(ok(id, claude(), nullptr).config_name, "shared");
}

TEST_F(RunConfigAssembly, RegistryFailuresEndTheAssembly) {
  AppState::Openers openers = AppState::default_openers();
  openers.registry = []() -> calvorine_core::store::Result<store::Registry> {
    return std::unexpected(StoreError::other("registry refused"));
  };
  // A separate state whose registry can't be opened. The project id needs no row anywhere, because
  // the opener fails before anything could be looked up, and its error must come out unchanged
  // rather than turn into an empty configuration.
  AppState broken(openers);
  auto rc = run_config_choosing(broken, "11111111-1111-4111-8111-111111111111", claude(), nullptr, nullopt);
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().display(), "registry refused");
}

// Checks the translation of a configuration without project or task. The home is trimmed, its ~
// expanded and its closing slash dropped. Variable names are trimmed but values are not: " A "
// becomes "A" while "x y " keeps its blank. A blank name drops the pair, an empty value does not.
TEST_F(RunConfigAssembly, TheConfigurationPartAlone) {
  const fs::path home = dir_ / "home";
  const AgentConfig cfg{"work", "claude", " ~/agents/work/ ", {{" A ", "x y "}, {"  ", "dropped"}, {"B", ""}}, nullopt};

  const RunConfig on_claude = as_run_config(claude(), cfg);
  EXPECT_EQ(on_claude.config_name, "work");
  EXPECT_EQ(on_claude.home, home / "agents" / "work");
  EXPECT_EQ(on_claude.env, (harness::EnvPairs{{"A", "x y "}, {"B", ""}}));
  EXPECT_TRUE(on_claude.project_env.empty() && on_claude.guard_env.empty() && on_claude.read_only_repos.empty());
  EXPECT_FALSE(on_claude.skip_approvals || on_claude.ignore_project_settings);

  // Codex takes no configuration home, but keeps the variables.
  const RunConfig on_codex = as_run_config(codex(), cfg);
  EXPECT_EQ(on_codex.home, nullopt);
  EXPECT_EQ(on_codex.env, on_claude.env);

  // Claude's own default home needs no pointing at.
  AgentConfig at_default = cfg;
  // Expands to the folder that SetUp put into CLAUDE_CONFIG_DIR, so the two must stay the same for
  // this check to hold.
  at_default.home = "~/.claude/";
  EXPECT_EQ(as_run_config(claude(), at_default).home, nullopt);

  EXPECT_EQ(as_run_config(claude(), nullopt), RunConfig{});
}

// A count may have blanks around it and a leading plus. Anything else that is not a plain number
// reads as 0, as does one past the largest 64-bit value. Variable names must match exactly,
// including letter case and blanks. The configuration's readable count beats the project's, and an
// unreadable one is passed over: 5 with "seven" stays 5, and 5, x, 6 in a row gives 6.
TEST_F(RunConfigAssembly, ExistingGitConfigCountReadsUnsignedNumbersOnly) {
  struct Case {
    harness::EnvPairs project, config;
    std::uint64_t want;
  };
  const std::vector<Case> cases{
      {{{"GIT_CONFIG_COUNT", "+2"}}, {}, 2},
      {{{"GIT_CONFIG_COUNT", " 3 "}}, {}, 3},
      {{{"GIT_CONFIG_COUNT", "-1"}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", "2a"}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", "+"}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", ""}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", "18446744073709551616"}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", "18446744073709551615"}}, {}, 18446744073709551615ull},
      {{{"git_config_count", "4"}, {"GIT_CONFIG_COUNT ", "4"}}, {}, 0},
      {{{"GIT_CONFIG_COUNT", "5"}}, {{"GIT_CONFIG_COUNT", "7"}}, 7},
      {{{"GIT_CONFIG_COUNT", "5"}}, {{"GIT_CONFIG_COUNT", "seven"}}, 5},
      {{{"GIT_CONFIG_COUNT", "5"}}, {{"GIT_CONFIG_COUNTS", "9"}}, 5},
      {{{"GIT_CONFIG_COUNT", "5"}, {"GIT_CONFIG_COUNT", "x"}, {"GIT_CONFIG_COUNT", "6"}}, {}, 6},
  };
  for (const auto& c : cases) {
    // Labels a failure with the first project value, so each case needs at least one project pair.
    SCOPED_TRACE(c.project.front().second);
    EXPECT_EQ(existing_git_config_count(c.project, c.config), c.want);
  }
}

// The order in project() makes api the later repository, so its PORT and MODE win. SAME is
// declared twice with equal values and is no clash, so it stays out of the warning. Both clashing
// names share a single line.
TEST_F(RunConfigAssembly, ClashingRepositoryVariablesWarnOnceAndTheLaterWins) {
  const std::string id = project({"web", "api"});
  repo_env(id, dir_ / "web", {{"PORT", "3000"}, {"MODE", "dev"}, {"SAME", "1"}});
  repo_env(id, dir_ / "api", {{"PORT", "4000"}, {"SAME", "1"}, {"MODE", "prod"}});
  ::testing::internal::CaptureStderr();
  // Has to stand between starting and ending the capture, since the warning is written to stderr
  // during the assembly.
  const RunConfig rc = ok(id, claude(), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value_of(rc.project_env, "PORT"), "4000");
  EXPECT_EQ(value_of(rc.project_env, "MODE"), "prod");
  EXPECT_EQ(value_of(rc.project_env, "SAME"), "1");
  EXPECT_EQ(err, "env: two repos of project " + id +
                     " declare PORT, MODE with different values; the later repo's value is the one the run gets\n");
}

// A repository that is both push-guarded and read-only gets a single guard with two entries, not
// one for each flag. The one entry already present takes number 0, this repository takes 1 and 2,
// the other 3 and 4, and the count becomes 1 + 2 * 2 = 5.
TEST_F(RunConfigAssembly, GuardedAndReadOnlyRepositoriesGetOneGuardEach) {
  const fs::path both = checkout("both");
  const fs::path pushed = checkout("pushed");
  const std::string id = add_project("Alpha", "ALP", {both.string(), pushed.string()});
  flags(id, both, true, true);
  flags(id, pushed, true, false);
  // Git settings the project brings itself. The guard must number its own after them, or this
  // entry would be overwritten and the core.abbrev check below would fail.
  repo_env(id, both, {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "core.abbrev"}, {"GIT_CONFIG_VALUE_0", "9"}});

  const RunConfig rc = ok(id, claude(), nullptr);
  // Two repositories, two entries each (main checkout and worktrees), numbered after the one present.
  EXPECT_EQ(value_of(rc.guard_env, "GIT_CONFIG_COUNT"), "5");
  // The guard carries only its own entries and the new total; entry 0 stays with the project's
  // variables.
  EXPECT_EQ(value_of(rc.guard_env, "GIT_CONFIG_KEY_0"), "<unset>");
  // Entry 1 is the first of the first repository and entry 3 the first of the second. Each value
  // is the path of a settings file, which is read below.
  const std::string both_include = value_of(rc.guard_env, "GIT_CONFIG_VALUE_1");
  const std::string pushed_include = value_of(rc.guard_env, "GIT_CONFIG_VALUE_3");
  ASSERT_NE(both_include, pushed_include);
  const fs::path hooks = dir_ / "data" / "push-guard" / "read-only-hooks";
  EXPECT_NE(slurp(both_include).find(hooks.string()), std::string::npos) << slurp(both_include);
  EXPECT_EQ(slurp(pushed_include).find("read-only-hooks"), std::string::npos) << slurp(pushed_include);

  // What the agent's git sees: the run's whole environment, guard last.
  const harness::EnvPairs session = applied(rc.project_env, rc.guard_env);
  EXPECT_FALSE(git_in(both, {"commit", "--allow-empty", "-m", "agent"}, session).success());
  EXPECT_TRUE(git_in(pushed, {"commit", "--quiet", "--allow-empty", "-m", "agent"}, session).success());
  // Still 9, so the project's entry 0 works beside the guard's entries.
  EXPECT_EQ(git_in(both, {"config", "core.abbrev"}, session).out, "9\n");
  // Without the guard the same commit goes through: the refusal was the guard's.
  EXPECT_TRUE(git_in(both, {"commit", "--quiet", "--allow-empty", "-m", "user"}, rc.project_env).success());
}

// With neither flag set, the assembly must leave the disk alone too: not even the guard's folder
// may appear.
TEST_F(RunConfigAssembly, NothingGuardedWritesNothing) {
  const fs::path repo = checkout("plain");
  const std::string id = add_project("Alpha", "ALP", {repo.string()});
  const RunConfig rc = ok(id, claude(), nullptr);
  EXPECT_TRUE(rc.guard_env.empty());
  EXPECT_TRUE(rc.read_only_repos.empty());
  EXPECT_FALSE(fs::exists(dir_ / "data" / "push-guard"));
}

// A plain folder has no git to guard, so guard_env stays empty and a warning tells of it. The
// sandbox's list does not depend on git and still names the folder.
TEST_F(RunConfigAssembly, AReadOnlyFolderThatIsNoCheckoutIsWarnedAboutAndStillDenied) {
  const std::string id = project({"notes"});
  const fs::path notes = dir_ / "notes";
  flags(id, notes, false, true);
  app_setting("read_only_sandbox", "true");
  ::testing::internal::CaptureStderr();
  const RunConfig rc = ok(id, claude(), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("push guard: " + notes.string() + " is not a git checkout here; only the hook guards it\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(rc.guard_env.empty());
  // The expected path goes through resolve() as well, because a temporary folder reached through a
  // link would otherwise differ in spelling.
  EXPECT_EQ(rc.read_only_repos, (std::vector<std::string>{calvorine_machine::agent::read_only::resolve(notes).string()}));
}

// The repository is read-only but not push-guarded, so the list follows from the read-only flag
// alone. It holds the checkout, then its .git folder, and, when there is a task, the task's
// worktree of that repository as a third entry.
TEST_F(RunConfigAssembly, DenyWritesFollowsTheSandboxSettingAndTheHarness) {
  const fs::path repo = checkout("ro");
  const std::string id = add_project("Alpha", "ALP", {repo.string()});
  flags(id, repo, false, true);
  namespace ro = calvorine_machine::agent::read_only;
  const std::string checkout_path = ro::resolve(repo).string();
  const std::string git_dir = ro::resolve(repo / ".git").string();
  const Task t = task_with(nullopt, nullopt);
  // Nothing in this test creates this folder, yet it is expected in the list: the path is worked
  // out from the task id and the repository's name.
  const std::string worktree =
      ro::resolve(dir_ / "data" / "workspaces" / kTaskId / calvorine_machine::git::worktree_name(repo.string()))
          .string();

  // The setting is read anew in each assembly, so the test can change it between calls on the same
  // state.
  EXPECT_TRUE(ok(id, claude(), &t).read_only_repos.empty()) << "sandbox setting unset";
  app_setting("read_only_sandbox", "TRUE");
  EXPECT_TRUE(ok(id, claude(), &t).read_only_repos.empty()) << "only exactly \"true\" turns it on";

  app_setting("read_only_sandbox", "true");
  EXPECT_TRUE(ok(id, codex(), &t).read_only_repos.empty()) << "a program with its own sandbox";
  EXPECT_EQ(ok(id, claude(), nullptr).read_only_repos, (std::vector<std::string>{checkout_path, git_dir}));
  EXPECT_EQ(ok(id, pi(), &t).read_only_repos, (std::vector<std::string>{checkout_path, git_dir, worktree}));
}

// Takes the road through the replica instead of calling the assembly directly. The project names
// no harness, which counts as Claude, so its configuration applies to a Claude run without a task.
TEST_F(RunConfigAssembly, TheDesktopReplicaUsesTheProjectsDefaultConfiguration) {
  const std::string id = project({});
  save_config("work", "claude", "/opt/work-home");
  project_agent(id, nullopt, "work");
  shell::RecordingShell shell;
  JobPool jobs;
  App app(shell, jobs);
  app.manage(*state_);
  auto rc = replica::of(app)->run_config(id, claude(), nullptr);
  // Done before the ASSERT, which leaves the test on failure and would skip the shutdown.
  jobs.shutdown();
  ASSERT_TRUE(rc) << rc.error().display();
  EXPECT_EQ(rc->config_name, "work");
  EXPECT_EQ(rc->home, fs::path("/opt/work-home"));
}

}  // namespace
}  // namespace calvorine_lib::commands
