// Making a sub-task's inherited base exist, on real git repositories: the parent's worktrees cut on
// the parent's branch (up the chain of parents, at most ten deep), the events recorded on the way,
// what inherits nothing, and failures part-way.
#include <gtest/gtest.h>

#include "tasks/branch.h"
#include "circuit_ledger/inherited_base.h"
#include "circuit_ledger/initiative_ledger.h"
#include "refusal_texts/texts_links.h"
#include "refusal_texts/texts_steps.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/branch_commands.h"
#include "store/events_tasks.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace cmd = calvorine_lib::commands;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Task;
using calvorine_core::store::sqlite::Connection;

// Builds chains of tasks in a real ledger and real git repositories, asks for the base a sub-task
// should inherit, and checks the answer against the worktrees, the branch tips and the recorded
// events. Each test attaches the repositories it wants with add_repos, creates tasks from the top
// down because a child needs its parent's id, and then calls materialize, which reads the task
// afresh and collects the progress steps. Later tests leave the chain aside: two resolve a base by
// name alone, and two cover initiatives, whose branch comes from an installed maker function.
class InheritedBase : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // The repositories are only created here, not attached to the project, so that a test can
    // choose which ones take part and in what order.
    app_repo_ = make_repo("app", {{"README.md", "app\n"}});
    lib_repo_ = make_repo("lib", {{"README.md", "lib\n"}});
  }

  // Runs git in the given folder and returns its output without trailing newlines, so that hashes
  // and branch names compare directly. A failing command marks the test failed but does not stop
  // it. At least one argument is needed, since the failure message names the first.
  std::string git(const std::string& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command c;
    c.argv = {"git", "-C", dir};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_lib::process::run(c);
    EXPECT_TRUE(out && out->success()) << args[0] << ": " << (out ? out->err : out.error().message());
    std::string s = out ? out->out : std::string();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // A branch with one commit of its own, the repository's checkout left where it was.
  void branch_with_commit(const std::string& repo, const std::string& branch) {
    // The branch checked out now is remembered by name and restored at the end, because tests take
    // the repository's current branch as its default base. The new branch's name is also used as a
    // file name, so it should hold no slash.
    const std::string home = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
    git(repo, {"checkout", "-q", "-b", branch});
    std::ofstream(fs::path(repo) / (branch + ".txt")) << branch << "\n";
    git(repo, {"add", "-A"});
    // The author is given on the command line so that the commit works on a machine with no git
    // identity set up.
    git(repo, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", branch});
    git(repo, {"checkout", "-q", home});
  }

  // Writes the task straight into the ledger instead of going through a command, so set-up leaves
  // sync_wakes empty and tests can assert on the wakes that materialize causes. A failed create
  // gives an empty id.
  std::string task(const std::string& title, std::optional<std::string> parent = std::nullopt,
                   std::optional<std::string> base = std::nullopt) {
    auto r = state_->with_ledger(project_, [&](Connection& c) {
      return events::create_task(c, Actor::user(), title, parent, base, 1000);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->task.id : std::string();
  }
  // Used to bring a task into a given state through its events, stamped 2000 so that they follow
  // the creation at 1000. A failed assertion here leaves this helper only; the calling test
  // carries on.
  void append(const std::string& task_id, const EventPayload& p) {
    auto r = state_->with_ledger(project_, [&](Connection& c) -> calvorine_core::store::Result<void> {
      CV_TRY(events::append_event(c, task_id, Actor::user(), p, 2000));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Gives a snapshot. A test that wants to see what materialize recorded has to read the task
  // again afterwards.
  Task read(const std::string& task_id) {
    auto r = state_->with_ledger(project_, [&](Connection& c) { return events::get_task(c, task_id); });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Task{};
  }
  calvorine_machine::project::Project project() {
    auto p = calvorine_lib::store::registry::get_project(reg_->connection(), project_);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : calvorine_machine::project::Project{};
  }
  // Takes the expected name from the naming function itself, so tests hold whatever the naming
  // scheme is. It works before a branch is pinned as well as after, and the tests rely on both
  // giving the same name.
  std::string branch_of(const std::string& task_id) { return cmd::task_branch_name(project(), read(task_id)); }
  fs::path worktree(const std::string& task_id, const std::string& repo) {
    return dir_ / "data" / "workspaces" / task_id / repo;
  }

  // Keeps the answer and the steps together, because a failed run may still have reported steps.
  // The result has three forms: an error, success with a branch, and success with no branch when
  // nothing is inherited.
  struct Outcome {
    cmd::CmdResult<std::optional<std::string>> result;
    std::vector<std::string> progress;  // "repo:step"
  };
  Outcome materialize(const std::string& task_id) {
    Outcome out;
    // Project and task are read at the moment of the call, so events appended just before it are
    // taken into account.
    out.result = cmd::materialize_inherited_base(
        *state_, project(), project_, read(task_id),
        [&](const std::string& repo, const std::string& step) { out.progress.push_back(repo + ":" + step); });
    return out;
  }

  std::string app_repo_;
  std::string lib_repo_;
};

TEST_F(InheritedBase, ASubTaskGetsItsParentsBranchCutFromTheParentsBase) {
  add_repos({app_repo_, lib_repo_});
  const std::string parent = task("Ship the parser");
  const std::string child = task("Lex the input", parent);
  const std::string branch = branch_of(parent);
  // Neither task names a base, so the parent's branch is expected to start at the commit the
  // repository has checked out.
  const std::string main_tip = git(app_repo_, {"rev-parse", "HEAD"});

  auto out = materialize(child);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(*out.result, branch);
  // One step for each repository, in the order they were attached.
  EXPECT_EQ(out.progress, (std::vector<std::string>{"app:worktree", "lib:worktree"}));
  for (const std::string repo : {"app", "lib"}) {
    const fs::path wt = worktree(parent, repo);
    ASSERT_TRUE(fs::exists(wt / ".git")) << wt;
    EXPECT_EQ(git(wt.string(), {"rev-parse", "--abbrev-ref", "HEAD"}), branch);
  }
  EXPECT_EQ(git(worktree(parent, "app").string(), {"rev-parse", "HEAD"}), main_tip);
  // The parent's branch is pinned by the system; the child records nothing here.
  const auto evs = events_of(parent);
  // The pin is the parent's last event. The pointer leads into evs, which therefore has to stay
  // alive while pin is used.
  const auto* pin = evs.back().payload.get_if<payload::BranchChanged>();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->branch, branch);
  EXPECT_EQ(evs.back().actor, Actor::system());
  EXPECT_EQ(read(parent).branch, branch);
  EXPECT_EQ(event_types(child), (std::vector<std::string>{"task_created"}));
  // Two worktrees were cut, yet the project is woken once.
  EXPECT_EQ(sync_wakes, (std::vector<std::string>{project_}));
}

TEST_F(InheritedBase, TheChainIsClimbedToAGrandparentWithABaseOfItsOwn) {
  add_repos({app_repo_});
  // The commit of its own matters: without it release and the default branch would share a tip,
  // and the tip checks below would pass even if the base were ignored.
  branch_with_commit(app_repo_, "release");
  const std::string release_tip = git(app_repo_, {"rev-parse", "release"});
  const std::string grand = task("Release train", std::nullopt, "release");
  const std::string parent = task("Parser", grand);
  const std::string child = task("Lexer", parent);
  const std::string grand_branch = branch_of(grand);
  const std::string parent_branch = branch_of(parent);

  auto out = materialize(child);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(*out.result, parent_branch);
  // Both steps name app because one is for the grandparent's worktree and one for the parent's.
  // The parent can only be cut once the grandparent's branch exists.
  EXPECT_EQ(out.progress, (std::vector<std::string>{"app:worktree", "app:worktree"}));
  // The grandparent's worktree on its branch, from its own base.
  EXPECT_EQ(git(worktree(grand, "app").string(), {"rev-parse", "--abbrev-ref", "HEAD"}), grand_branch);
  EXPECT_EQ(git(worktree(grand, "app").string(), {"rev-parse", "HEAD"}), release_tip);
  // The parent now starts from the grandparent's branch, recorded by the system, then pinned.
  const Task p = read(parent);
  EXPECT_EQ(p.base_branch, grand_branch);
  EXPECT_EQ(p.branch, parent_branch);
  const auto evs = events_of(parent);
  // Creation, new base and pin make at least three events; the check also guards the index below,
  // which reaches for the one before last.
  ASSERT_GE(evs.size(), 3u);
  const auto* base = evs[evs.size() - 2].payload.get_if<payload::BaseBranchChanged>();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->base_branch, grand_branch);
  EXPECT_EQ(evs[evs.size() - 2].actor, Actor::system());
  EXPECT_EQ(git(worktree(parent, "app").string(), {"rev-parse", "--abbrev-ref", "HEAD"}), parent_branch);
  // The grandparent's branch has no commits of its own yet, so the parent starts at the same
  // commit as release.
  EXPECT_EQ(git(worktree(parent, "app").string(), {"rev-parse", "HEAD"}), release_tip);
  EXPECT_EQ(read(grand).branch, grand_branch);
  // A base that was set by hand is used but not replaced; only the parent, which had none, got one
  // recorded.
  EXPECT_EQ(read(grand).base_branch, "release");
}

TEST_F(InheritedBase, AParentWhoseWorktreesAllExistIsLeftAlone) {
  add_repos({app_repo_, lib_repo_});
  const std::string parent = task("Parser");
  const std::string child = task("Lexer", parent);
  ASSERT_TRUE(materialize(child).result);
  const std::size_t parent_events = events_of(parent).size();

  // A different child of the same parent still gets the branch as its answer, but with no steps
  // and no new events, so starting many sub-tasks does not lengthen the parent's history.
  auto again = materialize(task("Tokens", parent));
  ASSERT_TRUE(again.result) << again.result.error().display();
  EXPECT_EQ(*again.result, branch_of(parent));
  EXPECT_TRUE(again.progress.empty());
  EXPECT_EQ(events_of(parent).size(), parent_events);
}

TEST_F(InheritedBase, WhatInheritsNothing) {
  add_repos({app_repo_});
  const std::string done_parent = task("Finished");
  append(done_parent, EventPayload(payload::StateChanged{calvorine_core::domain::TaskState::Done, std::nullopt}));
  const std::string repo_base_parent = task("Keeps its children on the base");
  append(repo_base_parent, EventPayload(payload::SubtaskBaseChanged{calvorine_core::domain::SubtaskBase::RepoBase}));
  const std::string plain_parent = task("Plain");
  struct Case {
    const char* what;
    std::string task;
  };
  // Each row stops for a different reason. For the second, plain_parent is an ordinary open parent
  // that would have been given a worktree had the task's own base not come first.
  const Case cases[] = {
      {"a top-level task", task("Alone")},
      {"a task with a base of its own", task("Own base", plain_parent, "main")},
      {"the child of a done parent", task("Late", done_parent)},
      {"the child of a parent that keeps the repository base", task("Kept", repo_base_parent)},
  };
  for (const auto& c : cases) {
    auto out = materialize(c.task);
    ASSERT_TRUE(out.result) << c.what << ": " << out.result.error().display();
    // Inheriting nothing is a success holding no branch, not an error, so a caller has to check
    // both levels.
    EXPECT_EQ(*out.result, std::nullopt) << c.what;
    EXPECT_TRUE(out.progress.empty()) << c.what;
  }
  // The parents must be untouched too: no workspace folder, no pinned branch and, below, no wake.
  for (const auto& parent : {done_parent, repo_base_parent, plain_parent}) {
    EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / parent)) << parent;
    EXPECT_EQ(read(parent).branch, std::nullopt);
  }
  EXPECT_TRUE(sync_wakes.empty());
}

TEST_F(InheritedBase, InitiativesDecideUnlessTheParentSharesIt) {
  add_repos({app_repo_});
  auto created = state_->with_ledger(project_, [&](Connection& c) -> calvorine_core::store::Result<void> {
    // The last field tells the two initiatives apart: false for Apollo, which needs a branch of
    // its own, and true for Gemini, which lands as it goes.
    payload::InitiativeCreated apollo{"init-1", "Apollo", calvorine_core::domain::InitiativeState::Active, false};
    CV_TRY(events::append_project_event(c, Actor::user(), EventPayload(apollo), 1500));
    payload::InitiativeCreated gemini{"init-2", "Gemini", calvorine_core::domain::InitiativeState::Active, true};
    CV_TRY(events::append_project_event(c, Actor::user(), EventPayload(gemini), 1500));
    return {};
  });
  ASSERT_TRUE(created) << created.error().display();

  const std::string member = task("Member");
  append(member, EventPayload(payload::InitiativeChanged{"Apollo"}));
  auto out = materialize(member);
  // No branch maker is installed in this test, so Apollo's branch cannot be made. The member is
  // refused instead of being quietly cut from the repository's base.
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().display(), cmd::texts::initiative_branch_unavailable("Apollo"));

  // A parent in the same initiative (names compared trimmed, without case) decides; this one has
  // a base of its own, so no initiative branch is needed above it.
  const std::string parent = task("Lead", std::nullopt, git(app_repo_, {"rev-parse", "--abbrev-ref", "HEAD"}));
  append(parent, EventPayload(payload::InitiativeChanged{"Apollo"}));
  const std::string child = task("Follower", parent);
  append(child, EventPayload(payload::InitiativeChanged{" apollo "}));
  auto followed = materialize(child);
  ASSERT_TRUE(followed.result) << followed.result.error().display();
  EXPECT_EQ(*followed.result, branch_of(parent));

  // An initiative that lands as it goes gives no branch of its own.
  const std::string lander = task("Lands as it goes");
  append(lander, EventPayload(payload::InitiativeChanged{"Gemini"}));
  auto none = materialize(lander);
  ASSERT_TRUE(none.result) << none.result.error().display();
  EXPECT_EQ(*none.result, std::nullopt);
}

TEST_F(InheritedBase, TheChainEndsTenParentsUp) {
  add_repos({app_repo_});
  // chain[0] is the sub-task; chain[11] the topmost.
  std::vector<std::string> chain(12);
  chain[11] = task("Top");
  // Counts down because each task needs the id of its parent: chain[10] is created under
  // chain[11], and chain[0] comes last.
  for (int i = 10; i >= 0; --i) chain[i] = task("Level " + std::to_string(i), chain[i + 1]);

  auto out = materialize(chain[0]);
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(*out.result, branch_of(chain[1]));
  // One repository gives one step per parent, from chain[1] at depth 0 to chain[10] at depth 9.
  // That makes ten, and chain[11] would be the eleventh.
  EXPECT_EQ(out.progress.size(), 10u);
  // Depth 9 cuts chain[10]'s worktree from the repository's base; it takes no base from chain[11].
  EXPECT_TRUE(fs::exists(worktree(chain[10], "app") / ".git"));
  // The cut-off is not an error and leaves no trace in the ledger: chain[10] simply has no base
  // recorded, while chain[1] below has the branch of chain[2].
  EXPECT_EQ(read(chain[10]).base_branch, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "data" / "workspaces" / chain[11]));
  EXPECT_EQ(read(chain[1]).base_branch, branch_of(chain[2]));
}

TEST_F(InheritedBase, AFailurePartWayKeepsWhatWasMade) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  // A repository with no commits has nothing a branch could start from, which is what makes the
  // second cut fail.
  git(empty.string(), {"init", "-q"});
  // The order matters: app comes first, so its worktree is already made when the empty repository
  // fails.
  add_repos({app_repo_, empty.string()});
  const std::string parent = task("Parser");
  const std::string child = task("Lexer", parent);

  auto out = materialize(child);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().display(), cmd::texts::repo_without_commits(empty.string()));
  EXPECT_TRUE(fs::exists(worktree(parent, "app") / ".git"));
  // The branch is not pinned when one repository fails, even though app's worktree already stands
  // on disk. The ledger then does not claim a parent that is only partly made.
  EXPECT_EQ(read(parent).branch, std::nullopt);
  EXPECT_TRUE(sync_wakes.empty());
}

TEST_F(InheritedBase, ResolvingABaseOnTheCallersRegistryConnection) {
  add_repos({app_repo_});
  branch_with_commit(app_repo_, "develop");
  const std::string home = git(app_repo_, {"rev-parse", "--abbrev-ref", "HEAD"});
  // A local copy: the base branches set on it below are never written to the ledger, and the
  // resolver goes by the task it is handed.
  Task t = read(task("Any"));
  auto resolve = [&](const Task& task) {
    auto r = cmd::resolve_base_branch_in(reg_->connection(), task, app_repo_, project_);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::string("<error>");
  };
  // With no base on the task or on the repository, the answer is the branch the repository has
  // checked out.
  EXPECT_EQ(resolve(t), home);
  exec("UPDATE project_repos SET base_branch = 'develop'");
  EXPECT_EQ(resolve(t), "develop");
  exec("UPDATE project_repos SET base_branch = 'gone'");
  // A base set on the repository that names no existing branch is passed over without an error.
  EXPECT_EQ(resolve(t), home);
  t.base_branch = "develop";
  // The task's own base decides, even while the repository's base still names a missing branch.
  EXPECT_EQ(resolve(t), "develop");
  t.base_branch = "--upload-pack=evil";  // never reaches git as an option
  EXPECT_EQ(resolve(t), home);
}

// A base known here only as origin's branch (a clone that never checked it out) is still the base.
TEST_F(InheritedBase, ABaseThatExistsOnlyOnOriginCounts) {
  add_repos({app_repo_});
  const std::string home = git(app_repo_, {"rev-parse", "--abbrev-ref", "HEAD"});
  // Writes the remote-tracking ref directly, so no remote or fetch is needed. There is still no
  // local branch called release.
  git(app_repo_, {"update-ref", "refs/remotes/origin/release", "HEAD"});
  Task t = read(task("Any"));
  auto resolve = [&](const Task& task) {
    auto r = cmd::resolve_base_branch_in(reg_->connection(), task, app_repo_, project_);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::string("<error>");
  };
  t.base_branch = "release";
  // The answer is the plain name, without origin/, so whoever uses it must itself be ready to look
  // the branch up on origin.
  EXPECT_EQ(resolve(t), "release");
  t.base_branch = std::nullopt;
  exec("UPDATE project_repos SET base_branch = 'release'");
  EXPECT_EQ(resolve(t), "release");
  t.base_branch = "nowhere";
  // The repository's base is cleared so that the checked-out branch is the only thing left to fall
  // back on once nowhere is not found.
  exec("UPDATE project_repos SET base_branch = NULL");
  EXPECT_EQ(resolve(t), home);
}

// With the initiative commands' maker installed, as start-up installs it, a member's first start
// makes its initiative's branch in the initiative's workspace and pins it; the member, a second
// member and a sub-task of a member not yet started all work from that branch.
TEST_F(InheritedBase, AMemberIsCutFromItsInitiativesBranchMadeOnItsFirstStart) {
  add_repos({app_repo_});
  const auto previous = cmd::set_initiative_branch_maker(&calvorine_lib::initiative::ensure_branch);
  // The maker is shared by all tests in the process, and the initiative test above expects none. A
  // destructor puts the old one back even when a failed assertion leaves the test early.
  struct Restore {
    cmd::InitiativeBranchMaker old;
    ~Restore() { (void)cmd::set_initiative_branch_maker(std::move(old)); }
  } restore{previous};
  auto created = state_->with_ledger(project_, [&](Connection& c) -> calvorine_core::store::Result<void> {
    payload::InitiativeCreated apollo{"init-1", "Apollo", calvorine_core::domain::InitiativeState::Active, false};
    CV_TRY(events::append_project_event(c, Actor::user(), EventPayload(apollo), 1500));
    return {};
  });
  ASSERT_TRUE(created) << created.error().display();
  const std::string main_tip = git(app_repo_, {"rev-parse", "HEAD"});

  const std::string first = task("First");
  append(first, EventPayload(payload::InitiativeChanged{"Apollo"}));
  auto out = materialize(first);
  ASSERT_TRUE(out.result) << out.result.error().display();
  // The result is unwrapped twice on the next line, once for success and once for the optional, so
  // both are asserted first.
  ASSERT_TRUE(out.result->has_value());
  const std::string branch = **out.result;
  EXPECT_TRUE(branch.starts_with("calvorine/voq-initiative-apollo-")) << branch;
  // The shared worktree lies under a key made from the project and the initiative, not under the
  // member's task id, so it belongs to no single member.
  const fs::path shared = dir_ / "data" / "workspaces" / calvorine_core::domain::initiative_workspace_key(project_, "init-1") / "app";
  EXPECT_EQ(git(shared.string(), {"rev-parse", "--abbrev-ref", "HEAD"}), branch);
  // The new branch starts at the commit the repository has checked out, as it would for a task
  // without a base.
  EXPECT_EQ(git(app_repo_, {"rev-parse", branch}), main_tip);
  auto pinned = state_->with_ledger(project_, [&](Connection& c) {
    return calvorine_lib::circuit::initiatives::get_initiative_by_id(c, "init-1");
  });
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ(pinned->branch, branch);

  const std::string second = task("Second");
  append(second, EventPayload(payload::InitiativeChanged{"Apollo"}));
  auto again = materialize(second);
  ASSERT_TRUE(again.result) << again.result.error().display();
  // The second member gets the pinned branch again instead of a new one.
  EXPECT_EQ(*again.result, branch);

  // A sub-task collects into its parent, a member not started yet, whose own base becomes the
  // initiative's branch on the way.
  const std::string lead = task("Lead");
  append(lead, EventPayload(payload::InitiativeChanged{"Apollo"}));
  const std::string child = task("Follower", lead);
  append(child, EventPayload(payload::InitiativeChanged{"Apollo"}));
  // Two levels are made in one call: the initiative's branch becomes the base of lead, and the
  // branch of lead becomes the child's answer.
  auto followed = materialize(child);
  ASSERT_TRUE(followed.result) << followed.result.error().display();
  EXPECT_EQ(*followed.result, branch_of(lead));
  EXPECT_EQ(read(lead).base_branch, branch);
  // The initiative's branch has gained no commits, so lead still begins at the repository's
  // original tip.
  EXPECT_EQ(git(worktree(lead, "app").string(), {"rev-parse", "HEAD"}), main_tip);
}

}  // namespace
}  // namespace calvorine_test
