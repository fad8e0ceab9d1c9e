// The desktop replica: registry reads through the application state, the template lookup across
// a project's and the global templates, the task-updated order (event, then push nudge), the
// never-failing read-only listing and the ledger helper's typed results.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "state/common.h"
#include "state/state.h"
#include "git/runner.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/process.h"
#include "desktop_replica/desktop.h"
#include "shell/recording_shell.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "registry/templates.h"
#include "util/text.h"

namespace calvorine_lib::replica {
namespace {

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;
using commands::AppState;
using machine::Connection;

// Runs the desktop replica against a real application state whose registry and ledgers are files
// in a temporary folder. The openers given to the state decide where a store is opened, and two
// flags turn opening into a fixed refusal, so failure paths can be reached without damaging a
// file. Tests put data in through the state, the stores or git and read it back through the
// replica, which is given only the application and finds the state registered there. Tests that
// need a registry refusal set the flag first and then build a second state and application.
class ReplicaDesktop : public ::testing::Test {
 protected:
  // The process id in the folder's name keeps test processes that run at the same time apart.
  ReplicaDesktop() : dir_(fs::temp_directory_path() / ("calvorine-replica-" + std::to_string(::getpid()))) {
    // A folder left by an earlier process with the same id would bring its old registry along, so
    // it goes first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The project's ledger is made where the program keeps ledgers: here, not the home folder's.
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    state_ = std::make_unique<AppState>(openers());
    app_ = std::make_unique<App>(shell_, jobs_);
    // Replicas are built from app_ alone, so this registration is what lets them reach the state.
    app_->manage(*state_);
    auto p = state_->with_registry([](store::Registry& reg) {
      return store::registry::create_project(reg, "Alpha", "ALP", {}, 1);
    });
    // A fatal ASSERT cannot be used in a constructor. If creation fails, the test is marked as
    // failed and project_ stays empty.
    EXPECT_TRUE(p) << p.error().display();
    if (p) project_ = p->id;
  }
  ~ReplicaDesktop() override {
    // Jobs stop before the variable and the folder go, so none can still be working in a folder
    // that is being deleted. The members themselves are destroyed only after this body has run.
    jobs_.shutdown();
    ::unsetenv("CALVORINE_DATA_DIR");
    fs::remove_all(dir_);
  }
  // The lambdas capture this and read the folder and the flags when a store is opened, not when
  // the state is built. A test can therefore set a flag late, and a state made from these openers
  // must not outlive the fixture.
  AppState::Openers openers() {
    AppState::Openers o;
    o.ledger = [this](std::string_view id) -> calvorine_core::store::Result<Connection> {
      if (fail_ledger_) return std::unexpected(StoreError::other("ledger refused"));
      // One file for each project id, beside the registry's file.
      return Connection::open((dir_ / (std::string(id) + ".db")).string(), {});
    };
    o.registry = [this]() -> calvorine_core::store::Result<store::Registry> {
      if (fail_registry_) return std::unexpected(StoreError::other("registry refused"));
      return store::registry::open_at((dir_ / "registry.db").string());
    };
    // Does nothing, so it adds nothing to what a test has stored.
    o.backfill = [](AppState&, const std::string&) {};
    return o;
  }
  // Passing nullopt as the project makes a global template. The ASSERT leaves only this helper, so
  // the calling test goes on after a failed save.
  void save_template(const std::string& id, const std::string& name, std::optional<std::string> project) {
    store::templates::TaskTemplate t;
    t.id = id;
    t.name = name;
    t.project_id = std::move(project);
    auto saved = state_->with_registry([&](store::Registry& reg) { return store::templates::save(reg, t, 5); });
    ASSERT_TRUE(saved) << saved.error().display();
  }

  fs::path dir_;
  // Read by the openers at the moment of opening; they change nothing for a store that is already
  // open.
  bool fail_ledger_ = false;
  bool fail_registry_ = false;
  shell::RecordingShell shell_;
  JobPool jobs_;
  std::unique_ptr<AppState> state_;
  // Declared after the shell, the pool and the state, so it is destroyed before the things it was
  // built on.
  std::unique_ptr<App> app_;
  std::string project_;
};

TEST_F(ReplicaDesktop, TaskTemplateFindsOwnAndGlobalTemplatesByExactIdAndUnknownIsNone) {
  save_template("tpl-global", "Bug report", std::nullopt);
  save_template("tpl-own", "Release", project_);
  auto other = state_->with_registry([](store::Registry& reg) {
    return store::registry::create_project(reg, "Beta", "BET", {}, 2);
  });
  ASSERT_TRUE(other);
  auto replica = of(*app_);
  // The global template must be found from its reader's own project and from a second one alike.
  for (const std::string& from : {project_, other->id}) {
    auto global = replica->task_template(from, "tpl-global");
    ASSERT_TRUE(global) << global.error().display();
    ASSERT_TRUE(global->has_value()) << from;
    EXPECT_EQ((*global)->name, "Bug report");
  }
  auto own = replica->task_template(project_, "tpl-own");
  ASSERT_TRUE(own && own->has_value());
  EXPECT_EQ((*own)->project_id, project_);
  // Another project's own template is not visible, and ids match exactly.
  for (const char* id : {"tpl-unknown", "TPL-GLOBAL", "tpl-global ", ""}) {
    // A miss is a successful answer without a value. A lookup that ignored case would find
    // "TPL-GLOBAL", and one that trimmed would find "tpl-global ".
    auto none = replica->task_template(other->id, id);
    ASSERT_TRUE(none) << id;
    EXPECT_FALSE(none->has_value()) << id;
  }
  // This id exists, as the lookup from its own project has just shown, so only the project can be
  // what hides it.
  auto hidden = replica->task_template(other->id, "tpl-own");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->has_value());
}

TEST_F(ReplicaDesktop, RegistryReadsGoThroughTheStateAndReportStoreErrors) {
  auto replica = of(*app_);
  auto project = replica->project(project_);
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(project->name, "Alpha");
  // Unlike an unknown template, an unknown project is an error, and its text carries the id.
  auto missing = replica->project("no-such-project");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "project not found: no-such-project");

  auto defaults = replica->agent_defaults(project_);
  ASSERT_TRUE(defaults) << defaults.error().display();
  EXPECT_EQ(*defaults, (machine::AgentDefaults{std::nullopt, std::nullopt}));
  ASSERT_TRUE(state_->with_registry([&](store::Registry& reg) {
    return store::registry::set_agent_model(reg, project_, std::string("opus"));
  }));
  // The same replica object sees a write made after it was created, so the defaults are read again
  // on each call. Only the first field changes; the second stays empty.
  defaults = replica->agent_defaults(project_);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (machine::AgentDefaults{std::string("opus"), std::nullopt}));

  auto circuit = replica->default_circuit_id(project_);
  ASSERT_TRUE(circuit) << circuit.error().display();
  EXPECT_FALSE(circuit->has_value());
  // An unknown circuit is none and not an error, as with templates.
  auto stored = replica->stored_circuit("no-such-circuit");
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_FALSE(stored->has_value());

  EXPECT_EQ(replica->start_instructions(), "");
  // The lock goes by the whole key. Work under the same key must meet at the same lock, while
  // "t1#review" may not be folded into "t1".
  EXPECT_EQ(replica->circuit_lock("t1"), replica->circuit_lock("t1"));
  EXPECT_NE(replica->circuit_lock("t1"), replica->circuit_lock("t1#review"));
}

TEST_F(ReplicaDesktop, ReadOnlyReposIsEmptyWhenTheRegistryCannotBeOpened) {
  fail_registry_ = true;
  // Built from the fixture's openers after the flag is set, so its registry is refused. The
  // project does exist in the fixture's registry, so the empty list below does not come from an
  // unknown id.
  AppState broken(openers());
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  app.manage(broken);
  auto replica = of(app);
  // This call has no way to report an error, so a failed opening looks the same as a project with
  // no read-only repositories.
  EXPECT_TRUE(replica->read_only_repos(project_).empty());
  // The other reads report the failure instead.
  auto project = replica->project(project_);
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().display(), StoreError::other("registry refused").display());
  jobs.shutdown();
}

TEST_F(ReplicaDesktop, TaskUpdatedEmitsToEveryWindowAndThenNudgesTrackerPush) {
  std::vector<std::string> order;
  // The services belong to the process and not to this application. The call returns the earlier
  // set, which has to be kept so it can be put back.
  auto replaced = commands::set_services([&] {
    commands::Services s;
    s.nudge_tracker_push = [&](std::string_view project, std::string_view task) {
      // Noting how many events are already out is what proves the order: a nudge sent before the
      // event would read "after 0 events".
      order.push_back("nudge " + std::string(project) + " " + std::string(task) + " after " +
                      std::to_string(shell_.emitted().size()) + " events");
    };
    return s;
  }());
  auto replica = of(*app_);
  replica->task_updated(project_, "task-1");
  // Put back before the first check that can leave the test, because the lambda refers to the
  // local order and would outlive it.
  commands::set_services(replaced);
  auto sent = shell_.emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "*");
  EXPECT_EQ(sent[0].event, "task://updated");
  std::string payload;
  // Compared as text, so the names of the keys and their order are fixed too.
  calvorine_core::json::write_value(payload, sent[0].payload);
  EXPECT_EQ(payload, "{\"projectId\":\"" + project_ + "\",\"taskId\":\"task-1\"}");
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], "nudge " + project_ + " task-1 after 1 events");
}

// A replica whose ledger answers success without running the work.
class SkippingReplica : public Desktop {
 public:
  using Desktop::Desktop;
  // Reports success while the callback stays untouched, which leaves the caller without a value.
  machine::Result<void> ledger(const std::string&, machine::LedgerCallback&) override {
    return {};
  }
};

TEST_F(ReplicaDesktop, WithLedgerReturnsTheWorksValueOrTheLedgersError) {
  auto replica = of(*app_);
  auto value = machine::with_ledger<int>(*replica, project_, [](Connection& c) -> machine::Result<int> {
    // A real statement shows that the connection is usable. Its error has another type, so it is
    // wrapped as a StoreError to fit the result.
    auto r = c.exec("CREATE TABLE IF NOT EXISTS probe (x INTEGER)");
    if (!r) return std::unexpected(StoreError::other(r.error().message()));
    return 42;
  });
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ(*value, 42);
  auto failing = machine::with_ledger<int>(*replica, project_, [](Connection&) -> machine::Result<int> {
    return std::unexpected(StoreError::other("work failed"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().display(), StoreError::other("work failed").display());

  SkippingReplica skipping(*app_);
  // Success from the ledger is not enough: with no value set by the work, the helper answers an
  // error instead of making up an int.
  auto never = machine::with_ledger<int>(skipping, project_, [](Connection&) -> machine::Result<int> { return 1; });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().display(), StoreError::other("the ledger closure never ran").display());

  fail_ledger_ = true;
  // A project whose ledger this test has not opened yet, so the opener is asked and sees the flag.
  auto refused = machine::with_ledger<int>(*replica, "another-project", [](Connection&) -> machine::Result<int> {
    ADD_FAILURE() << "the work ran without a ledger";
    return 0;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), StoreError::other("ledger refused").display());
}

// A repository with one commit on main, under the fixture's folder.
std::string git_repo(const fs::path& dir) {
  namespace git = calvorine_machine::git;
  fs::create_directories(dir);
  // The branch name and the identity are given on the command line, so the result does not depend
  // on the git settings of the machine. The empty commit is needed because branches and worktrees
  // made later must have a commit to start from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "--quiet", "--initial-branch=main"},
        {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "--allow-empty", "-m", "first"}}) {
    // The function returns a string, which rules out ASSERT, so a failure is recorded and the loop
    // goes on.
    auto ran = git::git_indexed(dir.string(), args);
    EXPECT_TRUE(ran) << ran.error().display();
  }
  return dir.string();
}

TEST_F(ReplicaDesktop, RepoEnvAndProvisioningComeFromTheRepositorySettings) {
  const std::string repo = (dir_ / "repos" / "web").string();
  fs::create_directories(fs::path(repo) / "node_modules");
  auto replica = of(*app_);
  // A repository the project does not hold yet has no variables, and that is not an error.
  EXPECT_TRUE(replica->repo_env(project_, repo).empty());
  ASSERT_TRUE(state_->with_registry([&](store::Registry& reg) -> calvorine_core::store::Result<void> {
    CV_TRY(store::registry::add_project_repos(reg, project_, {repo}));
    return store::registry::set_repo_env(reg, project_, repo, {{"NODE_ENV", "test"}, {"PORT", "1"}});
  }));
  EXPECT_EQ(replica->repo_env(project_, repo),
            (std::vector<store::registry::EnvVar>{{"NODE_ENV", "test"}, {"PORT", "1"}}));
  EXPECT_TRUE(replica->repo_env("no-such-project", repo).empty());

  // Only blank commands and nothing else: nothing happens, not even the folder.
  const fs::path wt = dir_ / "workspaces" / "t1" / "web";
  store::registry::RepoProvisioning blank;
  blank.setup_command = "   ";
  blank.cleanup_command = " ";
  // No value means that nothing was attempted, which differs from a report whose steps did
  // nothing.
  EXPECT_FALSE(replica->provision_worktree(project_, repo, wt.string(), blank, {}).has_value());
  EXPECT_FALSE(fs::exists(wt));

  fs::create_directories(wt);
  store::registry::RepoProvisioning linking;
  linking.link_paths = {"node_modules"};
  // The file has a relative path, so it lands in the worktree only if the command runs there, and
  // it holds "test" only if the variables passed in reach the shell.
  linking.setup_command = "printf '%s' \"$NODE_ENV\" > env.txt";
  // The variables are handed over by the caller, here straight from repo_env, so this covers the
  // path from the stored setting to the running command.
  auto report = replica->provision_worktree(project_, repo, wt.string(), linking, replica->repo_env(project_, repo));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->linked, std::vector<std::string>{"node_modules"});
  ASSERT_TRUE(report->setup.has_value());
  EXPECT_TRUE(report->setup->succeeded()) << report->setup->output_tail;
  std::ifstream env(wt / "env.txt");
  std::string written;
  std::getline(env, written);
  EXPECT_EQ(written, "test");
}

TEST_F(ReplicaDesktop, ResolveBaseBranchPrefersTheTasksBaseThenTheRepositorysThenTheDefault) {
  namespace git = calvorine_machine::git;
  const std::string repo = git_repo(dir_ / "repos" / "api");
  ASSERT_TRUE(git::git_indexed(repo, {"branch", "develop"}));
  ASSERT_TRUE(git::git_indexed(repo, {"branch", "feature"}));
  auto replica = of(*app_);
  calvorine_core::domain::Task task;
  task.id = "t1";
  // Neither the task nor the project names a base yet, so the answer is the repository's own main.
  auto base = replica->resolve_base_branch(task, project_, repo);
  ASSERT_TRUE(base) << base.error().display();
  EXPECT_EQ(*base, "main");
  ASSERT_TRUE(state_->with_registry([&](store::Registry& reg) -> calvorine_core::store::Result<void> {
    CV_TRY(store::registry::add_project_repos(reg, project_, {repo}));
    // Both the project and the path select the row, so the path must be the very string the
    // repository was added with.
    auto stmt = CV_TRY(reg.connection().prepare(
        "UPDATE project_repos SET base_branch = 'develop' WHERE project_id = ?1 AND path = ?2"));
    CV_TRY_VOID(stmt.bind(1, project_));
    CV_TRY_VOID(stmt.bind(2, repo));
    CV_TRY(stmt.step());
    return {};
  }));
  // With value_or a failure appears as "<error>" in the comparison instead of ending the test.
  EXPECT_EQ(replica->resolve_base_branch(task, project_, repo).value_or("<error>"), "develop");
  task.base_branch = "feature";
  EXPECT_EQ(replica->resolve_base_branch(task, project_, repo).value_or("<error>"), "feature");
  // A base the repository does not have falls back, with a note on standard error.
  task.base_branch = "gone";
  ::testing::internal::CaptureStderr();
  // A missing base moves on to the next choice and does not jump to the end: "gone" gives
  // "develop", the repository's setting, and not "main".
  EXPECT_EQ(replica->resolve_base_branch(task, project_, repo).value_or("<error>"), "develop");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("`gone`"), std::string::npos);

  fail_registry_ = true;
  AppState broken(openers());
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  app.manage(broken);
  // A registry that cannot be read is an error. Taking it for "no base set" would quietly pick the
  // wrong branch.
  auto refused = of(app)->resolve_base_branch(task, project_, repo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "registry refused");
  jobs.shutdown();
}

TEST_F(ReplicaDesktop, CleanupAndTheLabelNeedNoApplicationState) {
  namespace git = calvorine_machine::git;
  shell::RecordingShell sh;
  JobPool jobs;
  // No state is registered with this application, so an operation that asked for one would fail
  // here.
  App stateless(sh, jobs);
  auto replica = of(stateless);

  const std::string repo = git_repo(dir_ / "repos" / "app");
  const fs::path workspace = dir_ / "workspaces" / "t9";
  fs::create_directories(workspace);
  // Creates the branch together with its worktree, so the cleanup has three things to remove: the
  // worktree, the workspace folder and the branch.
  ASSERT_TRUE(git::git_indexed(repo, {"worktree", "add", "--quiet", "-b", "task/9", (workspace / "app").string()}));
  EXPECT_TRUE(replica->cleanup_workspace({repo}, workspace, "task/9", true).empty());
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_FALSE(git::rev_parse(repo, "task/9"));

  const char* saved = std::getenv("COMPUTERNAME");
  // Copied before the variable is changed, since setenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("COMPUTERNAME", "  studio  ", 1);
  EXPECT_EQ(replica->replica_label(), "studio");
  // A blank name falls through to what the hostname program prints, with ".local" cut.
  ::setenv("COMPUTERNAME", "   ", 1);
  // The expected label comes from the same program, so the test holds on any machine name. Each
  // trailing ".local" is six characters and is cut in turn: "studio.local" becomes "studio".
  process::Command hostname;
  hostname.argv = {"hostname"};
  auto printed = process::run(hostname);
  ASSERT_TRUE(printed);
  std::string want = calvorine_core::util::trim(printed->out);
  while (want.ends_with(".local")) want.resize(want.size() - 6);
  // If nothing remains after the cut, there is no label at all, not an empty one.
  EXPECT_EQ(replica->replica_label(), want.empty() ? std::nullopt : std::optional<std::string>(want));
  // A variable that was not set before is removed again and not left blank, so later tests in this
  // process find the environment as it was.
  if (restore) {
    ::setenv("COMPUTERNAME", restore->c_str(), 1);
  } else {
    ::unsetenv("COMPUTERNAME");
  }
  jobs.shutdown();
}

TEST_F(ReplicaDesktop, ToolServerOperationsReachTheStatesToolServer) {
  auto replica = of(*app_);
  auto mcp = state_->mcp();
  // Without a port there is no address to give, so the answer is empty until one is set.
  EXPECT_FALSE(replica->mcp_url());
  mcp->set_port(43117);
  EXPECT_EQ(replica->mcp_url(), "http://127.0.0.1:43117/mcp");

  const calvorine_machine::mcp::TaskScope coding{project_, "t1", std::nullopt,
                                                 calvorine_machine::mcp::SessionKind::Coding};
  replica->register_token("tok-1", coding);
  // Both tokens have an equal scope, so revoking by token and revoking by task can be told apart:
  // the first must leave tok-2 working.
  replica->register_token("tok-2", coding);
  EXPECT_EQ(mcp->scope_for("tok-1"), coding);
  replica->revoke_token("tok-1");
  EXPECT_FALSE(mcp->scope_for("tok-1"));
  EXPECT_EQ(mcp->scope_for("tok-2"), coding);

  replica->session_harness("t1", calvorine_machine::harness::HarnessId::Codex);
  EXPECT_EQ(mcp->session_harness_id("t1"), calvorine_machine::harness::HarnessId::Codex);

  EXPECT_FALSE(replica->take_ai_rebase("t1"));
  mcp->mark_ai_rebasing("t1", "main");
  // Taking the mark also clears it, so a second take finds nothing and one rebase is not handled
  // twice.
  EXPECT_EQ(replica->take_ai_rebase("t1"), "main");
  EXPECT_FALSE(replica->take_ai_rebase("t1"));

  // Marked again because the take above used the mark up, and revoke_task must have one to clear.
  mcp->mark_ai_rebasing("t1", "main");
  // Revoking the task drops everything kept under its id: the remaining token, the recorded
  // harness and the rebase mark. The harness then reads Claude, the answer for a task with none
  // recorded.
  replica->revoke_task("t1");
  EXPECT_FALSE(mcp->scope_for("tok-2"));
  EXPECT_EQ(mcp->session_harness_id("t1"), calvorine_machine::harness::HarnessId::Claude);
  EXPECT_FALSE(replica->take_ai_rebase("t1"));
}

}  // namespace
}  // namespace calvorine_lib::replica
