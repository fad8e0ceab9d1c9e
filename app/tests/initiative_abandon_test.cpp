// Abandoning an initiative through the command table: who is canceled and who released (sub-tasks
// following their top), the state change and its refusals, members moved back off the initiative
// branch or warned about, and the initiative's shared workspace removed or refused while dirty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/abandon.h"
#include "link_commands_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ini = calvorine_lib::initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::TaskState;

// Sets up an initiative and its members directly in the ledger, runs abandon_initiative through
// the command table, and compares the JSON answer with what the ledger and the git repository hold
// afterwards. Members are told apart by who created them, their state, their base branch and
// whether they are running, so one call exercises each treatment. Expected branch names come from
// the product's naming function, given a bare project with only an id and a key; the last test
// fixes those names against literal values. Where a refusal is expected, the same initiative is
// read again to show that nothing was recorded.
calvorine_machine::project::Project keyed(const std::string& id, const std::string& key) {
  calvorine_machine::project::Project p;
  p.id = id;
  p.key = key;
  return p;
}

class InitiativeAbandon : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The repository has to exist before the project, which is created with its path. Its folder
    // name, alpha, is also the name of its folder inside each workspace.
    repo_ = git_repo("alpha");
    project_ = text_of(ok("create_project", R"({"name":"Search","key":"VOQ","repoPaths":[)" + quote(repo_) + "]}"),
                       "id");
  }
  // Recorded as a bare event, so an initiative can start in whatever state a test needs, such as
  // Reached for a refusal.
  void initiative(const std::string& id, const std::string& name, InitiativeState s = InitiativeState::Active) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_project_event(c, calvorine_core::domain::Actor::user(),
                                          payload::InitiativeCreated{id, name, s, false}, 1500);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The initiative is set by name in a second event, and the name is stored just as given, so a
  // test can pass a spelling that differs in case or spacing.
  std::string member(const std::string& title, const std::string& name,
                     std::optional<std::string> parent = std::nullopt) {
    const auto id = task(project_, title, std::move(parent));
    append(project_, id, payload::InitiativeChanged{name});
    return id;
  }
  // Like member, except that the task is created by this initiative's steward. The creator is what
  // makes abandoning cancel the task instead of releasing it.
  std::string steward_filed(const std::string& initiative_id, const std::string& name) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::create_task(c, calvorine_lib::circuit::initiatives::steward_actor(initiative_id), "Filed",
                                 std::nullopt, std::nullopt, 1000);
    });
    EXPECT_TRUE(r) << r.error().display();
    append(project_, r->task.id, payload::InitiativeChanged{name});
    return r->task.id;
  }
  calvorine_core::domain::Initiative read_initiative(const std::string& id) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_lib::circuit::initiatives::get_initiative_by_id(c, id);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(calvorine_core::domain::Initiative{});
  }
  std::string abandon(const std::string& id, bool land) {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(id) + R"(,"land":)" +
           (land ? "true" : "false") + "}";
  }
  // Expects the key to be present and to hold an array of strings; use it only on fields the
  // command includes in its answer.
  static std::vector<std::string> strings(const json::Value& v, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& s : v.find(key)->as_array()) out.push_back(s.as_string());
    return out;
  }
  std::string repo_;
  std::string project_;
};

TEST_F(InitiativeAbandon, TheStewardsFilingsAreCanceledTheRestReleasedAndBasesPutBack) {
  initiative("ini-1", "Fast Search");
  // Worked out before the command runs, while the initiative is still active, so that members can
  // be placed on the branch by name.
  const std::string branch = ini::initiative_branch_name(
      keyed(project_, "VOQ"), read_initiative("ini-1"));
  ASSERT_EQ(branch.rfind("calvorine/voq-initiative-fast-search-", 0), 0u) << branch;
  const auto person = member("Person's", "Fast Search");
  const auto below = member("Below it", "fast search ", person);  // a sub-task follows its top
  const auto filed = steward_filed("ini-1", "Fast Search");
  const auto finished = member("Finished", "Fast Search");
  append(project_, finished, payload::StateChanged{TaskState::Done, {}});
  const auto on_branch = member("On the branch", "Fast Search");
  // Three different bases follow: the initiative's branch on an idle task, an unrelated branch,
  // and the initiative's branch on a running task. Only the first may be reset.
  append(project_, on_branch, payload::BaseBranchChanged{branch});
  const auto elsewhere = member("Elsewhere", "Fast Search");
  append(project_, elsewhere, payload::BaseBranchChanged{std::string("release")});
  const auto running = member("Running", "Fast Search");
  append(project_, running, payload::BaseBranchChanged{branch});
  append(project_, running, payload::SessionStarted{"s1", "/w", {}, {}});
  // Checks the set-up itself: if the session did not count as running, the missing warning further
  // down would be hard to explain.
  ASSERT_TRUE(read_task(project_, running).session && read_task(project_, running).session->running);
  fs::create_directories(root_ / "data" / "workspaces" / running / "alpha");
  // A hand-written .git file gives the running member something that looks like a worktree,
  // without a real checkout behind it.
  std::ofstream(root_ / "data" / "workspaces" / running / "alpha" / ".git") << "gitdir: nowhere\n";

  const auto result = ok("abandon_initiative", abandon("ini-1", true));  // no worktrees: land is ignored
  EXPECT_TRUE(result.find("landing")->is_null());
  EXPECT_TRUE(result.find("keptBranch")->is_null());
  EXPECT_EQ(strings(result, "canceled"), (std::vector<std::string>{filed}));
  // Tops only, in the order they were created. The sub-task is released as well, as its cleared
  // initiative shows below, but is not listed; the finished member is neither listed nor changed.
  EXPECT_EQ(strings(result, "released"), (std::vector<std::string>{person, on_branch, elsewhere, running}));
  const auto read_running = read_task(project_, running);
  // One warning, for the running member alone. The member on release needs none, since it never
  // depended on the initiative's branch.
  EXPECT_EQ(strings(result, "warnings"),
            (std::vector<std::string>{"#" + std::to_string(read_running.number) + " is running, so its branch is still on " +
                                      branch + " \u2014 change its base branch once it stops"}));

  EXPECT_EQ(read_initiative("ini-1").state, InitiativeState::Abandoned);
  EXPECT_EQ(read_task(project_, person).initiative, std::nullopt);
  EXPECT_EQ(read_task(project_, below).initiative, std::nullopt);
  const auto canceled = read_task(project_, filed);
  EXPECT_EQ(canceled.state, TaskState::Canceled);
  // A canceled task keeps its initiative's name, so its history still shows where it belonged;
  // only released ones lose it.
  EXPECT_EQ(canceled.initiative, "Fast Search");
  EXPECT_EQ(read_task(project_, finished).initiative, "Fast Search");  // done members are left alone
  // The base reset is the last event on this member and is recorded as the system's doing, not the
  // user's.
  const auto moved = events_of(project_, on_branch).back();
  ASSERT_NE(moved.payload.get_if<payload::BaseBranchChanged>(), nullptr);
  EXPECT_EQ(moved.payload.get_if<payload::BaseBranchChanged>()->base_branch, std::nullopt);
  EXPECT_EQ(moved.actor, calvorine_core::domain::Actor::system());
  EXPECT_EQ(read_task(project_, elsewhere).base_branch, "release");
  // A running member leaves the initiative, but its base stays put, because it must not change
  // under a live session. The warning asks the user to do it later.
  EXPECT_EQ(read_running.base_branch, branch);
  const auto last = events_of(project_, filed).back();
  ASSERT_NE(last.payload.get_if<payload::StateChanged>(), nullptr);
  EXPECT_EQ(last.payload.get_if<payload::StateChanged>()->reason, "\"Fast Search\" was abandoned");

  // Abandoning works once and only from an open state: a second call, a reached initiative and an
  // unknown id are each refused with a text of their own.
  EXPECT_EQ(refusal("abandon_initiative", abandon("ini-1", false)), "\"Fast Search\" is already abandoned");
  initiative("ini-2", "Shipped", InitiativeState::Reached);
  EXPECT_EQ(refusal("abandon_initiative", abandon("ini-2", false)), "\"Shipped\" is already reached");
  EXPECT_EQ(refusal("abandon_initiative", abandon("nope", false)), "no initiative has the id nope");
}

TEST_F(InitiativeAbandon, TheSharedWorkspaceIsRemovedKeepingItsBranchButNeverWhileDirty) {
  initiative("ini-3", "Tidy Up");
  const calvorine_core::domain::Initiative record = read_initiative("ini-3");
  const std::string branch = ini::initiative_branch_name(
      keyed(project_, "VOQ"), record);
  const fs::path wt = root_ / "data" / "workspaces" / ini::initiative_workspace_key(project_, "ini-3") / "alpha";
  // Only the parent folder is made, since git worktree add creates the last one itself.
  fs::create_directories(wt.parent_path());
  run_git(repo_, {"worktree", "add", "--quiet", "-b", branch, wt.string()});
  // A new file that git does not track yet is enough to make the worktree count as dirty.
  std::ofstream(wt / "scratch.txt") << "unsaved\n";
  const auto person = member("Person's", "Tidy Up");

  EXPECT_EQ(refusal("abandon_initiative", abandon("ini-3", false)),
            "the initiative's worktree at " + wt.string() +
                " has uncommitted changes (scratch.txt) \u2014 commit or discard them first");
  // Landing first is blocked by the same changes: answered, and nothing else is done.
  const auto blocked = ok("abandon_initiative", abandon("ini-3", true));
  // The same dirty file gives two kinds of answer: without landing the command is refused, with
  // landing it succeeds and reports the outcome as blocked. A caller must look at the outcome and
  // not take success to mean abandoned.
  EXPECT_EQ(text_of(*blocked.find("landing"), "outcome"), "blocked");
  EXPECT_TRUE(blocked.find("keptBranch")->is_null());
  EXPECT_TRUE(blocked.find("released")->as_array().empty());
  EXPECT_EQ(read_initiative("ini-3").state, InitiativeState::Active);  // nothing recorded by a refusal
  EXPECT_EQ(read_task(project_, person).initiative, "Tidy Up");

  // With the file gone the same call goes through, which also shows that the two earlier attempts
  // left nothing behind.
  fs::remove(wt / "scratch.txt");
  const auto result = ok("abandon_initiative", abandon("ini-3", false));
  EXPECT_EQ(text_of(result, "keptBranch"), branch);
  EXPECT_FALSE(fs::exists(wt));
  // git prints the short name back only if the branch still exists, so work committed on it
  // outlives the worktree.
  EXPECT_EQ(git_out(repo_, {"rev-parse", "--abbrev-ref", branch}), branch);  // the branch stays
  EXPECT_EQ(read_initiative("ini-3").state, InitiativeState::Abandoned);
}

TEST(InitiativeNames, BranchNamesAndWorkspaceKeysFollowTheirHashes) {
  calvorine_core::domain::Initiative i;
  i.id = "abc";
  i.name = "Fast Search!";
  // The key is lowercased, the name becomes a slug without the exclamation mark, and the
  // six-character tail comes from the id. The tail is the same in the next case, where only the
  // name differs.
  EXPECT_EQ(ini::initiative_branch_name_under("calvorine/", "VOQ", i), "calvorine/voq-initiative-fast-search-41574b");
  i.name = "!!!";
  // A name with no usable characters falls back to the word initiative, hence the doubled word.
  EXPECT_EQ(ini::initiative_branch_name_under("calvorine/", "VOQ", i), "calvorine/voq-initiative-initiative-41574b");
  i.branch = "pinned/one";
  // A pinned branch is returned as it is, ignoring prefix, key and name, so renaming an initiative
  // cannot move its branch.
  EXPECT_EQ(ini::initiative_branch_name_under("calvorine/", "VOQ", i), "pinned/one");
  EXPECT_EQ(ini::initiative_workspace_key("p1", "abc"), "initiative-4b054f80980fc5a1");
  i.id.clear();
  i.branch.reset();
  // An empty id still gets a tail of six characters. The start of the name is skipped by length,
  // so only the tail is checked here.
  EXPECT_EQ(ini::initiative_branch_name_under("", "K", i).substr(std::string("k-initiative-initiative-").size()),
            "222325");
  auto templated = keyed("p", "VOQ");
  templated.branch_template = "team/{key}/{number}-{slug}";
  i.id = "abc";
  i.name = "Fast Search!";
  // The template's folders are kept, with {key} filled in as voq, while its last part,
  // {number}-{slug}, gives way to the initiative's own name.
  EXPECT_EQ(ini::initiative_branch_name(templated, i), "team/voq/voq-initiative-fast-search-41574b");
}

}  // namespace
}  // namespace calvorine_test
