// A person's initiative branch commands through the command table on real repositories: opening the
// workspace pins the branch once, status and refresh after the base moved, landing with a merge
// commit and the initiative reached, and the refusals that record nothing (open members, an ended
// initiative, no Goal Claim, a Draft, a branch this clone lacks).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "initiative_commands/branch_commands.h"
#include "domain/payloads/task_fields.h"
#include "git_commands/git_history.h"
#include "initiative_commands/abandon.h"
#include "link_commands_fixture.h"
#include "store/events.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ini = calvorine_lib::initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::TaskState;

// The tests put initiatives and tasks into the ledger directly, as events, and then run the
// commands against one real repository. Results are read from three places: the command's answer,
// git itself, and the ledger, where an unchanged event count shows that a command recorded
// nothing.
class InitiativeBranchCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("alpha");
    // Merge commits are made by the program's own git, which reads the repository's identity.
    run_git(repo_, {"config", "user.name", "T"});
    run_git(repo_, {"config", "user.email", "t@example.com"});
    // The project's key shows up in lower case in the branch names checked below: VOQ becomes
    // `calvorine/voq-`.
    project_ = text_of(ok("create_project", R"({"name":"Search","key":"VOQ","repoPaths":[)" + quote(repo_) + "]}"),
                       "id");
  }
  // Writes the event past the commands and their refusals, which is how a test reaches states such
  // as a branch pinned on another machine. The ASSERT returns from this helper only; the calling
  // test runs on with the failure recorded.
  void record(const calvorine_core::domain::EventPayload& p) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_project_event(c, calvorine_core::domain::Actor::user(), p, 1500);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // By default an Active initiative with a branch of its own. With land_as_it_goes set there is no
  // such branch, and opening its workspace is refused.
  void initiative(const std::string& id, const std::string& name, InitiativeState s = InitiativeState::Active,
                  bool land_as_it_goes = false) {
    record(payload::InitiativeCreated{id, name, s, land_as_it_goes});
  }
  calvorine_core::domain::Initiative read_initiative(const std::string& id) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_lib::circuit::initiatives::get_initiative_by_id(c, id);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(calvorine_core::domain::Initiative{});
  }
  // Counts the events of the `__project__` stream. Tests take the count before and after a
  // command, so any setup that writes project events belongs before the first count.
  std::size_t project_events() {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::list_events(c, "__project__");
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->size() : 0;
  }
  std::string args(const std::string& id) {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(id) + "}";
  }
  // A path only, which may be asked for before the workspace exists.
  fs::path worktree(const std::string& id) {
    return root_ / "data" / "workspaces" / ini::initiative_workspace_key(project_, id) / "alpha";
  }
  // Opened through the command table, with one commit of the initiative's work in it.
  fs::path opened_with_work(const std::string& id) {
    ok("open_initiative_workspace", args(id));
    const fs::path wt = worktree(id);
    EXPECT_TRUE(fs::exists(wt / ".git"));
    commit(wt, "initiative-work.txt");
    return wt;
  }
  // A task is tied to its initiative by name, not by id. The event is appended directly, so none
  // of the branch moving that set_initiative does takes place.
  std::string member(const std::string& title, const std::string& name) {
    const auto id = task(project_, title);
    append(project_, id, payload::InitiativeChanged{name});
    return id;
  }
  std::string repo_;
  std::string project_;
};

TEST_F(InitiativeBranchCommands, OpeningTheWorkspacePinsTheBranchOnceAndLandingMergesItAndReachesTheGoal) {
  initiative("ini-1", "Fast Search");
  const fs::path wt = opened_with_work("ini-1");
  const auto pinned = read_initiative("ini-1").branch;
  ASSERT_TRUE(pinned);
  // rfind with position 0 is a starts-with check; what follows the last dash is left open.
  EXPECT_EQ(pinned->rfind("calvorine/voq-initiative-fast-search-", 0), 0u) << *pinned;
  EXPECT_EQ(git_out(wt, {"branch", "--show-current"}), *pinned);
  const std::size_t before = project_events();
  ok("open_initiative_workspace", args("ini-1"));  // already there, already pinned
  EXPECT_EQ(project_events(), before);

  commit(repo_, "base-moved.txt");  // the base moved on: the landing rebases first
  // A finished member does not hold the landing back; an open one does, as the next test shows.
  const auto done = member("Finished", "Fast Search");
  append(project_, done, payload::StateChanged{TaskState::Done, {}});

  const auto landing = ok("land_initiative", args("ini-1"));
  EXPECT_EQ(text_of(landing, "outcome"), "landed");
  const auto& repos = landing.find("repos")->as_array();
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(text_of(repos[0], "repo"), "alpha");
  EXPECT_EQ(text_of(repos[0], "base"), "main");
  // The reported sha is the tip of main after the merge, read from git for comparison.
  EXPECT_EQ(text_of(repos[0], "sha"), git_out(repo_, {"rev-parse", "main"}));
  EXPECT_EQ(git_out(repo_, {"rev-list", "--count", "--merges", "main"}), "1");
  // The landing also brings the files into the repository's own checkout, not just into the
  // branch.
  EXPECT_TRUE(fs::exists(fs::path(repo_) / "initiative-work.txt"));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(read_initiative("ini-1").state, InitiativeState::Reached);

  // A second landing finds the initiative Reached and is refused, so nothing is merged twice.
  EXPECT_EQ(refusal("land_initiative", args("ini-1")), "\"Fast Search\" is reached \u2014 there is nothing left to land");
}

TEST_F(InitiativeBranchCommands, OpenMembersRefuseTheLandingButWithoutWorktreesItOnlyReaches) {
  initiative("ini-2", "Two Open");
  opened_with_work("ini-2");
  const auto first = member("First", "Two Open");
  // The ledger hands out task numbers, so they are read back rather than assumed.
  const std::string n1 = std::to_string(read_task(project_, first).number);
  EXPECT_EQ(refusal("land_initiative", args("ini-2")),
            "\"Two Open\" still has 1 open task (#" + n1 +
                ") \u2014 finish or cancel it, or abandon the initiative and land what's there");
  const auto second = member("Second", "Two Open");
  const std::string n2 = std::to_string(read_task(project_, second).number);
  // Counted after the second member is in place, so the comparison covers the refused landing
  // alone.
  const std::size_t before = project_events();
  EXPECT_EQ(refusal("land_initiative", args("ini-2")),
            "\"Two Open\" still has 2 open tasks (#" + n1 + ", #" + n2 +
                ") \u2014 finish or cancel them, or abandon the initiative and land what's there");
  EXPECT_EQ(project_events(), before);
  EXPECT_EQ(read_initiative("ini-2").state, InitiativeState::Active);

  // The same open member, but this workspace was not opened. With no worktree there is nothing to
  // merge, so the landing succeeds with an empty repos list and only the state changes.
  initiative("ini-3", "Nothing Here");
  member("Open", "Nothing Here");
  const auto landing = ok("land_initiative", args("ini-3"));
  EXPECT_EQ(json::to_text(landing), R"({"outcome":"landed","repos":[]})");
  EXPECT_EQ(read_initiative("ini-3").state, InitiativeState::Reached);
}

TEST_F(InitiativeBranchCommands, ABlockedLandingAnswersWhyAndLeavesTheInitiativeAsItWas) {
  initiative("ini-4", "Clash");
  const fs::path wt = worktree("ini-4");
  // Opened before either edit, so both commits start from the same README.md and clash when the
  // branch is rebased.
  ok("open_initiative_workspace", args("ini-4"));
  std::ofstream(wt / "README.md") << "initiative\n";
  run_git(wt, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-am", "initiative edit"});
  std::ofstream(fs::path(repo_) / "README.md") << "base\n";
  run_git(repo_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-am", "base edit"});
  const std::string main_before = git_out(repo_, {"rev-parse", "main"});
  const std::size_t before = project_events();

  // A conflict is an outcome inside a successful answer, not a refusal, which is why this goes
  // through ok().
  const auto landing = ok("land_initiative", args("ini-4"));
  EXPECT_EQ(text_of(landing, "outcome"), "blocked");
  // Only the start is fixed, up to the repository's name; the rest of the message is left open.
  EXPECT_EQ(text_of(landing, "message").rfind("the initiative branch could not take main \u2014 alpha: ", 0), 0u)
      << text_of(landing, "message");
  EXPECT_TRUE(landing.find("landed")->as_array().empty());
  EXPECT_EQ(git_out(repo_, {"rev-parse", "main"}), main_before);
  EXPECT_EQ(project_events(), before);
  EXPECT_EQ(read_initiative("ini-4").state, InitiativeState::Active);

  // The status sees the same: one behind, one ahead, the file that would conflict.
  const auto status = ok("initiative_branch_status", args("ini-4"));
  EXPECT_EQ(text_of(status, "branch"), *read_initiative("ini-4").branch);
  EXPECT_TRUE(status.find("exists")->as_bool());
  const auto& repo = status.find("repos")->as_array().at(0);
  EXPECT_EQ(repo.find("ahead")->as_u64(), 1u);
  EXPECT_EQ(repo.find("behind")->as_u64(), 1u);
  EXPECT_EQ(repo.find("dirty")->as_u64(), 0u);
  EXPECT_EQ(json::to_text(*repo.find("conflicts")), R"(["README.md"])");
}

TEST_F(InitiativeBranchCommands, RefreshRebasesOntoTheMovedBaseAndTheDiffShowsTheInitiativeWork) {
  initiative("ini-5", "Moving");
  opened_with_work("ini-5");
  commit(repo_, "base-one.txt");
  // The branch was cut before base-one.txt, so it is missing that single commit.
  EXPECT_EQ(ok("initiative_branch_status", args("ini-5")).find("repos")->as_array()[0].find("behind")->as_u64(), 1u);

  const auto refreshed = ok("refresh_initiative_branch", args("ini-5"));
  // Compared as whole JSON text, so an extra field or a second repository would fail here as well.
  EXPECT_EQ(json::to_text(*refreshed.find("repos")), R"([{"base":"main","outcome":"rebased","repo":"alpha"}])");
  EXPECT_TRUE(refreshed.find("members")->as_array().empty());
  // Copied out with auto, not bound by reference: the answer is a temporary that is gone at the
  // end of this statement, and its array goes with it.
  const auto status = ok("initiative_branch_status", args("ini-5")).find("repos")->as_array()[0];
  EXPECT_EQ(status.find("behind")->as_u64(), 0u);
  // Still one ahead: the initiative's commit was replayed on the new base, neither lost nor joined
  // by a merge commit.
  EXPECT_EQ(status.find("ahead")->as_u64(), 1u);

  const auto diff = ok("initiative_diff", args("ini-5")).as_array();
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_EQ(text_of(diff[0], "repo"), "alpha");
  ASSERT_EQ(diff[0].find("files")->as_array().size(), 1u);
  // base-one.txt is absent, so the diff holds the initiative's own change and not what came in
  // from the base.
  EXPECT_EQ(text_of(diff[0].find("files")->as_array()[0], "path"), "initiative-work.txt");
}

TEST_F(InitiativeBranchCommands, GoalClaimsAndReachingWithoutLanding) {
  initiative("ini-6", "Claimed");
  // The claim alone moves an Active initiative to Claimed, the state accept_goal_claim asks for;
  // ini-7 has no claim and is refused.
  record(payload::InitiativeGoalClaimed{"ini-6", std::string("done"), std::nullopt, {}});
  ASSERT_EQ(read_initiative("ini-6").state, InitiativeState::Claimed);
  initiative("ini-7", "Working");
  EXPECT_EQ(refusal("accept_goal_claim", args("ini-7")), "\"Working\" has no Goal Claim waiting");

  // This initiative has no worktree, so accepting the claim goes through a landing with nothing to
  // merge and ends in Reached.
  const auto landing = ok("accept_goal_claim", args("ini-6"));
  EXPECT_EQ(text_of(landing, "outcome"), "landed");
  const auto reached = read_initiative("ini-6");
  EXPECT_EQ(reached.state, InitiativeState::Reached);

  initiative("ini-8", "Sketch", InitiativeState::Draft);
  EXPECT_EQ(refusal("mark_initiative_reached", args("ini-8")),
            "\"Sketch\" is a Draft \u2014 nothing has been worked toward its Goal yet");
  EXPECT_EQ(refusal("mark_initiative_reached", args("ini-6")), "\"Claimed\" is already reached");

  const fs::path wt = opened_with_work("ini-7");
  // An untracked file is enough to count as uncommitted. Marking the initiative reached still
  // succeeds, but the worktree is kept and the answer names the file that held it.
  std::ofstream(wt / "scratch.txt") << "unsaved\n";
  const auto marked = ok("mark_initiative_reached", args("ini-7"));
  EXPECT_EQ(text_of(*marked.find("initiative"), "state"), "reached");
  EXPECT_EQ(text_of(marked, "keptWorkspace"), "the initiative's worktree at " + wt.string() +
                                                  " has uncommitted changes (scratch.txt) \u2014 commit or discard "
                                                  "them first");
  EXPECT_TRUE(fs::exists(wt / "scratch.txt"));
  EXPECT_EQ(git_out(repo_, {"rev-list", "--count", "--merges", "main"}), "0");  // reached, not landed
}

TEST_F(InitiativeBranchCommands, OpeningIsRefusedWhereThereIsNoBranchToOpen) {
  // The last argument makes it land as it goes. Opening is refused, while the two commands that
  // only read answer with empty results.
  initiative("ini-9", "As It Goes", InitiativeState::Active, true);
  EXPECT_EQ(refusal("open_initiative_workspace", args("ini-9")),
            "\"As It Goes\" lands as it goes \u2014 it has no branch of its own");
  EXPECT_EQ(json::to_text(ok("initiative_branch_status", args("ini-9"))),
            R"({"aiRebasing":false,"branch":null,"exists":false,"repos":[]})");
  EXPECT_EQ(json::to_text(ok("initiative_diff", args("ini-9"))), "[]");

  initiative("ini-10", "Elsewhere");
  // Pins a branch name that this repository does not have. The refusal comes without a worktree
  // being made, and no fresh branch is created under the pinned name.
  record(payload::InitiativeBranchPinned{"ini-10", "calvorine/made-on-another-machine"});
  EXPECT_EQ(refusal("open_initiative_workspace", args("ini-10")),
            "calvorine/made-on-another-machine isn't in this machine's clone \u2014 it was made on another machine, or "
            "has been deleted");
  EXPECT_FALSE(fs::exists(worktree("ini-10")));

  // Abandoned with no pinned branch, so there is nothing to open and none is made for it now.
  initiative("ini-11", "Gone", InitiativeState::Abandoned);
  EXPECT_EQ(refusal("open_initiative_workspace", args("ini-11")), "\"Gone\" never made a branch");
}

TEST_F(InitiativeBranchCommands, ABaseSettingGitDoesNotKnowFallsBackToTheDefaultBranch) {
  // The setting is accepted although the repository has no `release` branch yet; the fallback
  // happens when the base is looked up.
  ok("set_repo_base_branch",
     R"({"projectId":)" + quote(project_) + R"(,"repoPath":)" + quote(repo_) + R"(,"baseBranch":"release"})");
  initiative("ini-12", "Fallback");
  opened_with_work("ini-12");
  const auto status = ok("initiative_branch_status", args("ini-12")).find("repos")->as_array()[0];
  EXPECT_EQ(text_of(status, "base"), "main");
  // `release` is created at the current tip of main and main then moves on by one commit. Measured
  // against `release` the branch is 0 behind; against main it would be 1. The base is therefore
  // looked up again on each status call, not fixed when the workspace is opened.
  run_git(repo_, {"branch", "release"});
  commit(repo_, "on-main-only.txt");
  const auto now = ok("initiative_branch_status", args("ini-12")).find("repos")->as_array()[0];
  EXPECT_EQ(text_of(now, "base"), "release");
  EXPECT_EQ(now.find("behind")->as_u64(), 0u);
}

TEST_F(InitiativeBranchCommands, AbandoningWithItsWorkLandedMergesFirstOrStopsWhenBlocked) {
  initiative("ini-13", "Give Up");
  const fs::path wt = opened_with_work("ini-13");
  std::ofstream(wt / "scratch.txt") << "unsaved\n";
  // With `land` true the merge has to succeed before anything is abandoned.
  const std::string abandon = R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"ini-13","land":true})";
  const auto blocked = ok("abandon_initiative", abandon);
  // The unsaved file blocks the landing, and everything after it is held back: no task is
  // canceled, no branch is reported as kept, and the initiative stays Active so the same command
  // can be sent again.
  EXPECT_EQ(text_of(*blocked.find("landing"), "outcome"), "blocked");
  EXPECT_TRUE(blocked.find("keptBranch")->is_null());
  EXPECT_TRUE(blocked.find("canceled")->as_array().empty());
  EXPECT_EQ(read_initiative("ini-13").state, InitiativeState::Active);

  fs::remove(wt / "scratch.txt");
  const auto landed = ok("abandon_initiative", abandon);
  EXPECT_EQ(text_of(*landed.find("landing"), "outcome"), "landed");
  EXPECT_EQ(git_out(repo_, {"rev-list", "--count", "--merges", "main"}), "1");
  // The work was merged, yet the end state is Abandoned and not Reached.
  EXPECT_EQ(read_initiative("ini-13").state, InitiativeState::Abandoned);
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(InitiativeBranchCommands, EnsureBranchPinsItOnceAndRebasesOnlyWhileNoMemberStandsOnIt) {
  initiative("ini-14", "Ensured");
  // Called directly with no workspace opened first: it makes the worktree, creates the branch and
  // pins it in one go.
  auto made = ini::ensure_branch(*state_, project_, "ini-14");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(read_initiative("ini-14").branch, *made);
  EXPECT_EQ(git_out(worktree("ini-14"), {"branch", "--show-current"}), *made);
  const std::size_t pinned = project_events();

  commit(repo_, "base-moved.txt");
  // A second call adds no event, since the pin is already there; it only moves the branch.
  ASSERT_TRUE(ini::ensure_branch(*state_, project_, "ini-14"));
  EXPECT_EQ(project_events(), pinned);
  // The branch has no commits of its own, so once rebased its tip is the very commit main points
  // to.
  EXPECT_EQ(git_out(repo_, {"rev-parse", *made}), git_out(repo_, {"rev-parse", "main"}));  // rebased: nobody on it

  // A member standing on the branch keeps it where it is.
  const auto m = member("On it", "Ensured");
  // The member is given both a recorded base and a real worktree cut from the branch. Rewriting
  // the branch now would leave the member on commits that are no longer part of it.
  append(project_, m, payload::BaseBranchChanged{*made});
  const fs::path mine = root_ / "data" / "workspaces" / m / "alpha";
  // Only the parent folder is made; `git worktree add` creates `alpha` itself.
  fs::create_directories(mine.parent_path());
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "calvorine/voq-9-on-it", mine.string(), *made});
  commit(repo_, "base-again.txt");
  const std::string tip = git_out(repo_, {"rev-parse", *made});
  // The base has moved again, but the call succeeds and leaves the tip alone; holding still is not
  // an error.
  ASSERT_TRUE(ini::ensure_branch(*state_, project_, "ini-14"));
  EXPECT_EQ(git_out(repo_, {"rev-parse", *made}), tip);
}

TEST_F(InitiativeBranchCommands, AJoinedTaskMovesOntoTheBranchWithItsOwnCommitsOnly) {
  initiative("ini-15", "Joined");
  const auto joined = member("Joined with work", "Joined");
  const fs::path wt = root_ / "data" / "workspaces" / joined / "alpha";
  fs::create_directories(wt.parent_path());
  // Cut from main by hand, like a task that was started before it joined the initiative.
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "calvorine/voq-1-joined", wt.string(), "main"});
  commit(wt, "joined-work.txt");
  const auto below = task(project_, "Its sub-task", joined);  // follows its parent, left alone
  append(project_, below, payload::InitiativeChanged{std::string("Joined")});
  append(project_, below, payload::BaseBranchChanged{std::string("main")});
  // With a recorded base but no worktree there are no commits to move, so its stored base is
  // cleared rather than rewritten.
  const auto no_tree = member("No worktree", "Joined");
  append(project_, no_tree, payload::BaseBranchChanged{std::string("main")});
  const auto running = member("Running", "Joined");
  // A `.git` file that points nowhere stands in for a checkout. A running task is left alone, so
  // no working repository is needed behind it.
  fs::create_directories(root_ / "data" / "workspaces" / running / "alpha");
  std::ofstream(root_ / "data" / "workspaces" / running / "alpha" / ".git") << "gitdir: nowhere\n";
  append(project_, running, payload::SessionStarted{"s1", "/w", {}, {}});

  // Answers false for every task, so the refusal of the running one further down rests on its
  // recorded session and not on this callback.
  const auto never = [](const calvorine_core::domain::Task&) { return false; };
  auto rooted = ini::root_joined(*state_, project_, joined, never);
  ASSERT_TRUE(rooted) << rooted.error().display();
  // Nobody opened this initiative's workspace: root_joined had the branch made and pinned on the
  // way.
  const std::string branch = *read_initiative("ini-15").branch;
  EXPECT_EQ(rooted->moved, (std::vector<std::int64_t>{read_task(project_, joined).number}));
  EXPECT_TRUE(rooted->cleared.empty());
  EXPECT_TRUE(rooted->problems.empty());
  EXPECT_EQ(read_task(project_, joined).base_branch, branch);
  // The parent of the task's tip is the tip of the initiative's branch, so exactly one commit, its
  // own, sits on top.
  EXPECT_EQ(git_out(wt, {"rev-parse", "HEAD~1"}), git_out(repo_, {"rev-parse", branch}));
  EXPECT_EQ(read_task(project_, below).base_branch, "main");

  auto again = ini::root_joined(*state_, project_, joined, never);  // already there: nothing to do
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->moved.empty());

  // Reported under `cleared` by task number, and the recorded base is empty afterwards.
  auto cleared = ini::root_joined(*state_, project_, no_tree, never);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->cleared, (std::vector<std::int64_t>{read_task(project_, no_tree).number}));
  EXPECT_EQ(read_task(project_, no_tree).base_branch, std::nullopt);

  auto held = ini::root_joined(*state_, project_, running, never);
  ASSERT_TRUE(held);
  // A task that cannot be moved is not a failure of the call; it comes back under `problems`, with
  // the branch the person should switch to later.
  EXPECT_EQ(held->problems, (std::vector<std::string>{"#" + std::to_string(read_task(project_, running).number) +
                                                      " is running, so its branch is still on its old base \u2014 "
                                                      "change its base branch to " + branch + " once it stops"}));
}

// The person's set_initiative moves what a joining task has done onto the initiative's branch, and
// says on a task it could not move (its session runs) what to do instead.
TEST_F(InitiativeBranchCommands, JoiningThroughTheCommandMovesTheWorkAndSaysWhatItLeft) {
  initiative("ini-17", "Joining");
  const auto worked = task(project_, "Has work");
  const fs::path wt = root_ / "data" / "workspaces" / worked / "alpha";
  fs::create_directories(wt.parent_path());
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "calvorine/voq-1-has-work", wt.string(), "main"});
  commit(wt, "its-work.txt");
  // The command takes the initiative's id, while its answer, like the ledger, gives the name.
  const auto joined = ok("set_initiative", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(worked) +
                                               R"(,"initiative":"ini-17"})");
  // value_or keeps a missing branch from being dereferenced; the ASSERT below reports it instead.
  const std::string branch = read_initiative("ini-17").branch.value_or("");
  ASSERT_FALSE(branch.empty());
  EXPECT_EQ(text_of(joined, "initiative"), "Joining");
  EXPECT_EQ(read_task(project_, worked).base_branch, branch);
  EXPECT_EQ(git_out(wt, {"rev-parse", "HEAD~1"}), git_out(repo_, {"rev-parse", branch}));

  const auto running = task(project_, "Runs");
  fs::create_directories(root_ / "data" / "workspaces" / running / "alpha");
  std::ofstream(root_ / "data" / "workspaces" / running / "alpha" / ".git") << "gitdir: nowhere\n";
  append(project_, running, payload::SessionStarted{"s1", "/w", {}, {}});
  // Joining succeeds even though the work stays where it is; the explanation is left on the task
  // as a comment.
  ok("set_initiative", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(running) +
                           R"(,"initiative":"ini-17"})");
  std::vector<std::string> comments;
  for (const auto& e : events_of(project_, running)) {
    if (const auto* c = e.payload.get_if<payload::CommentAdded>()) comments.push_back(c->body);
  }
  // Comparing the whole list also shows that exactly one comment was written.
  EXPECT_EQ(comments, (std::vector<std::string>{"Not moved onto the initiative's branch:\n\n- #" +
                                                std::to_string(read_task(project_, running).number) +
                                                " is running, so its branch is still on its old base \u2014 change its "
                                                "base branch to " + branch + " once it stops"}));
  EXPECT_EQ(read_task(project_, running).base_branch, std::nullopt);
}

TEST_F(InitiativeBranchCommands, TheHistoryListsTheLiveInitiativeBranchesInTheirOrder) {
  initiative("ini-16", "Alive");
  initiative("ini-17", "Never Opened");
  initiative("ini-18", "Also Alive");
  opened_with_work("ini-16");
  commit(worktree("ini-16"), "second.txt");
  ok("open_initiative_workspace", args("ini-18"));
  // The branch itself lives in the repository and survives this, so the initiative is still
  // listed, only without a worktree.
  fs::remove_all(worktree("ini-18") / ".git");  // its folder stays, its checkout does not
  commit(repo_, "base-moved.txt");

  const auto project = calvorine_lib::git_commands::read_project(*state_, project_);
  ASSERT_TRUE(project);
  const std::vector<calvorine_core::domain::Initiative> all{read_initiative("ini-16"), read_initiative("ini-17"),
                                                             read_initiative("ini-18")};
  // ini-17 has no branch and drops out, which leaves ini-16 and ini-18 in the order they were
  // passed in.
  const auto live = calvorine_lib::git_commands::live_initiative_branches(*project, all, repo_, "alpha", "main");
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].first.initiative_id, "ini-16");
  // Ahead by initiative-work.txt and second.txt, behind by base-moved.txt.
  EXPECT_EQ(live[0].first.ahead, 2u);
  EXPECT_EQ(live[0].first.behind, 1u);
  EXPECT_TRUE(live[0].first.has_worktree);
  // The second half of each pair holds the ids of the commits the branch has beyond its base, one
  // for each commit counted as ahead.
  EXPECT_EQ(live[0].second.size(), 2u);
  EXPECT_EQ(live[0].second[0], live[0].first.tip);  // newest first
  EXPECT_EQ(live[1].first.initiative_id, "ini-18");
  EXPECT_FALSE(live[1].first.has_worktree);
  EXPECT_FALSE(live[1].first.has_uncommitted);

  // A base git does not know: the counts are zero, the tips and worktree flags still there.
  const auto unknown = calvorine_lib::git_commands::live_initiative_branches(*project, all, repo_, "alpha", "nowhere");
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].first.ahead, 0u);
  // What belongs to the initiative is measured from the base, so without one there is no list of
  // own commits either.
  EXPECT_TRUE(unknown[0].second.empty());
  EXPECT_EQ(unknown[0].first.tip, live[0].first.tip);
  EXPECT_TRUE(unknown[0].first.has_worktree);

  // The project's history marks the initiative's own commits.
  const auto history = ok("git_history", R"({"projectId":)" + quote(project_) + R"(,"taskId":null,"initiativeId":null})");
  const auto& repo = history.as_array().at(0);
  ASSERT_EQ(repo.find("initiativeBranches")->as_array().size(), 2u);
  std::size_t marked = 0;
  for (const auto& c : repo.find("commits")->as_array()) {
    if (!c.find("initiatives")->as_array().empty()) ++marked;
  }
  // Both marked commits are from ini-16; ini-18 is listed as a branch but has no commits of its
  // own.
  EXPECT_EQ(marked, 2u);
}

TEST_F(InitiativeBranchCommands, TheTerminalOpensInThePreparedWorkspace) {
  // A stand-in terminal that records where it was started; git stays reachable beside it.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path started = root_ / "started.txt";
  // Writes the working directory and the arguments on one line with a bar between them, so the
  // directory can be cut out again below.
  std::ofstream(bin / "x-terminal-emulator") << "#!/bin/sh\necho \"$(pwd)|$*\" >> '" << started.string() << "'\n";
  fs::permissions(bin / "x-terminal-emulator", fs::perms::owner_all);
  // Starts but exits with 3, to stand for a terminal that fails on launch.
  std::ofstream(bin / "failing-term") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "failing-term", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

  initiative("ini-19", "In A Terminal");
  // call() is used rather than ok(), and its result is judged only after PATH has been put back.
  const auto opened = call("open_initiative_in_terminal", args("ini-19"));
  std::string seen;
  std::getline(std::ifstream(started), seen);
  // The terminal starts in the workspace folder, one level above the repository's worktree.
  const fs::path dir = worktree("ini-19").parent_path();
  ASSERT_TRUE(call("set_terminal_app", R"({"projectId":)" + quote(project_) + R"(,"app":"failing-term"})").ok);
  const std::string failed = refusal("open_initiative_in_terminal", args("ini-19"));
  ::setenv("PATH", saved.c_str(), 1);

  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(seen.substr(0, seen.find('|')), dir.string());
  EXPECT_TRUE(fs::exists(worktree("ini-19") / ".git"));
  // Opening a terminal prepares the workspace in full, so the branch is pinned just as it is by
  // open_initiative_workspace.
  EXPECT_TRUE(read_initiative("ini-19").branch);
  EXPECT_EQ(failed, "could not open terminal 'failing-term' \u2014 check the Preferred terminal setting");
  EXPECT_TRUE(fs::exists(worktree("ini-19") / ".git"));  // the workspace stays prepared
}

}  // namespace
}  // namespace calvorine_test
