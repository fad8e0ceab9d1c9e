// Rebasing an initiative's branch with an agent, through the command table on a real repository whose
// initiative branch conflicts with its base, a scripted `claude` on PATH doing the git work: a resolved
// rebase retries the blocked landing, a half-done one is undone and said so, a second start is refused
// while one runs, a stop ends the run, and the refusals that leave nothing running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "circuit/circuit.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/ai_rebase.h"
#include "json/write.h"
#include "session_commands_fixture.h"
#include "store/events.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
namespace ini = calvorine_lib::initiative;
using calvorine_core::domain::InitiativeState;

// Each test on this fixture gets one real repository, alpha, and one project that holds it. The
// rebase command answers while the agent is still at work, so a typical test writes its scripted
// agent, starts the command, and waits in done() for the closing event before it judges git and
// the ledger.
class InitiativeAiRebase : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    alpha_ = git_repo("alpha");
    // The landing's merge commit and the agent's rebase read the repository's identity.
    run_git(alpha_, {"config", "user.name", "T"});
    run_git(alpha_, {"config", "user.email", "t@example.com"});
    project_ = text_of(ok("create_project", R"({"name":"Search","key":"VOQ","repoPaths":[)" + quote(alpha_) + "]}"),
                       "id");
  }
  void TearDown() override {
    // is_running takes only an initiative id, and the tests reuse these ids, so a run left over
    // from a failed test would show up in the next one. Both are stopped and waited for before the
    // base fixture is torn down.
    for (const auto& id : {"ini-1", "ini-2"}) {
      ini::ai_rebase::stop_initiative_ai_rebase(*state_, id);
      // An EXPECT, since a fatal check would return here and skip the base TearDown.
      EXPECT_TRUE(eventually([&] { return !ini::ai_rebase::is_running(id); }));
    }
    SessionFixture::TearDown();
  }
  // The scripted agent: `body` runs through /bin/sh in the first worktree; the prompt is kept.
  void agent(const std::string& body) {
    // The version question is answered and exits before the prompt is written, so prompt.txt
    // appears only when an agent is really run. The empty `for last` loop leaves the final
    // argument in $last, and printf adds no newline, which lets the tests match the prompt's exact
    // ending. A body that ends in `exec` does not reach the closing result line.
    const fs::path script = bin_ / "claude";
    std::error_code ec;
    fs::remove(script, ec);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "if [ \"$1\" = \"--version\" ]; then echo '2.0.0 (Claude Code)'; exit 0; fi\n"
                          << "for last; do :; done\nprintf '%s' \"$last\" > " << (root_ / "prompt.txt").string() << "\n"
                          << body << "\necho '{\"type\":\"result\",\"result\":\"done\"}'\n";
    ::chmod(script.c_str(), 0755);
    // The script was just replaced, so any remembered lookup of the binary is dropped before the
    // next start.
    calvorine_machine::discovery::forget_binaries();
  }
  // `retry` names the blocked action to repeat once the rebase is done; the tests pass land,
  // refresh and abandon, and merge as a value that has to be refused.
  std::string args(const std::string& id, const std::string& retry) {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(id) + R"(,"retry":)" + quote(retry) +
           "}";
  }
  // Only works out the path; the folder exists once the workspace has been opened.
  fs::path worktree(const std::string& id) {
    return root_ / "data" / "workspaces" / ini::initiative_workspace_key(project_, id) / "alpha";
  }
  // An active initiative whose branch and base both changed README.md.
  fs::path clashing(const std::string& id, const std::string& name) {
    // Written straight to the ledger as already Active. The closing false means it does not land
    // as it goes, so it gets a branch of its own to rebase.
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::append_project_event(
          c, calvorine_core::domain::Actor::user(), payload::InitiativeCreated{id, name, InitiativeState::Active, false},
          1500);
    });
    EXPECT_TRUE(r) << r.error().display();
    // The branch has to be cut before the base edit below. Opened afterwards, it would start from
    // the edited README.md and there would be no conflict.
    ok("open_initiative_workspace", R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(id) + "}");
    const fs::path wt = worktree(id);
    // Both sides replace the whole file with different text, so a rebase stops at the branch's
    // single commit.
    std::ofstream(wt / "README.md") << "initiative\n";
    run_git(wt, {"commit", "--quiet", "-am", "initiative edit"});
    std::ofstream(fs::path(alpha_) / "README.md") << "base\n";
    run_git(alpha_, {"commit", "--quiet", "-am", "base edit"});
    return wt;
  }
  // On a ledger error the failed EXPECT is recorded and an empty initiative is returned, so the
  // caller goes on to compare against defaults instead of reading a missing value.
  calvorine_core::domain::Initiative read(const std::string& id) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_lib::circuit::initiatives::get_initiative_by_id(c, id);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(calvorine_core::domain::Initiative{});
  }
  // The initiative's "initiatives://ai-rebase" events of `phase`, in order.
  std::vector<json::Value> events(const std::string& id, const std::string& phase) const {
    std::vector<json::Value> out;
    for (const auto& e : shell_.emitted()) {
      if (e.event != "initiatives://ai-rebase") continue;
      if (text_of(e.payload, "initiativeId") != id || text_of(e.payload, "phase") != phase) continue;
      out.push_back(e.payload);
    }
    return out;
  }
  // The event and the end of the run are waited for separately, so after this returns a caller can
  // rely on is_running being false. A run that sends no closing event in time gives nullopt, which
  // callers check with ASSERT before reading it.
  std::optional<json::Value> done(const std::string& id) {
    if (!eventually([&] { return !events(id, "done").empty(); })) return std::nullopt;
    EXPECT_TRUE(eventually([&] { return !ini::ai_rebase::is_running(id); }));
    return events(id, "done").front();
  }
  // Gives an empty string when no agent has written the file.
  std::string prompt() const {
    std::ifstream in(root_ / "prompt.txt");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string alpha_;
  std::string project_;
};

// One base rule per distinct base, in the order the worktrees name them; the refresh's own words.
TEST(InitiativeAiRebasePrompt, OneRulePerBaseInWorktreeOrder) {
  using calvorine_core::circuit::local_base_rule;
  // Two worktrees on the same base: two bullets, but the rule for `main` once. The searched text
  // runs from the bullets through the rule into the next sentence, so a second copy of the rule
  // would break the match.
  const std::string one = ini::ai_rebase::prompt(ini::ai_rebase::Retry::Refresh, "feat",
                                                 {{"/w/a", "main"}, {"/w/b", "main"}});
  EXPECT_TRUE(one.starts_with("Refreshing the initiative branch `feat` from its base was blocked")) << one;
  EXPECT_NE(one.find(":\n\n- `/w/a`: rebase `feat` onto `main`\n- `/w/b`: rebase `feat` onto `main`\n\n" +
                     local_base_rule("main") + "\n\nUse `git rebase --rebase-merges <base>`"),
            std::string::npos)
      << one;
  EXPECT_TRUE(one.ends_with("The open tasks cut from the branch are then moved onto it automatically.")) << one;

  // Bases dev, main, dev give the rule for dev and then the rule for main; the third worktree adds
  // a bullet but no rule.
  const std::string two = ini::ai_rebase::prompt(ini::ai_rebase::Retry::Abandon, "feat",
                                                 {{"/w/a", "dev"}, {"/w/b", "main"}, {"/w/c", "dev"}});
  EXPECT_NE(two.find("`/w/c`: rebase `feat` onto `dev`\n\n" + local_base_rule("dev") + "\n\n" +
                     local_base_rule("main") + "\n\nUse "),
            std::string::npos)
      << two;
  EXPECT_NE(two.find("Stay on `feat`"), std::string::npos);
}

TEST_F(InitiativeAiRebase, AResolvedRebaseRetriesTheBlockedLandingAndItLands) {
  const fs::path wt = clashing("ini-1", "Clash");
  EXPECT_EQ(text_of(ok("land_initiative", R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"ini-1"})"),
                    "outcome"),
            "blocked");
  // The first rebase stops on the conflict, the script writes its own resolution and stages it,
  // then continues. GIT_EDITOR=true accepts the commit message as it is, so no editor opens and
  // waits.
  agent("git rebase --rebase-merges main >/dev/null 2>&1\nprintf 'both\\n' > README.md\ngit add README.md\n"
        "GIT_EDITOR=true git rebase --continue >/dev/null 2>&1");

  ok("rebase_initiative_with_ai", args("ini-1", "land"));
  const auto end = done("ini-1");
  ASSERT_TRUE(end);
  EXPECT_EQ(events("ini-1", "started").size(), 1u);
  EXPECT_EQ(end->find("error"), nullptr) << json::to_text(*end);
  // Fatal, because the next line reads through this pointer.
  ASSERT_NE(end->find("landing"), nullptr) << json::to_text(*end);
  EXPECT_EQ(text_of(*end->find("landing"), "outcome"), "landed") << json::to_text(*end);
  EXPECT_EQ(text_of(*end, "retry"), "land");
  // The closing event carries the result of the action that was asked for, here `landing`, and not
  // those of the other two.
  EXPECT_EQ(end->find("abandoned"), nullptr);
  EXPECT_EQ(end->find("refreshed"), nullptr);

  // The base took the agent's resolution and the initiative reached its goal.
  EXPECT_EQ(git_out(alpha_, {"show", "main:README.md"}), "both");
  EXPECT_EQ(read("ini-1").state, InitiativeState::Reached);
  EXPECT_FALSE(ini::ai_rebase::is_running("ini-1"));

  // The agent was told where, what and onto which base.
  const std::string branch = *read("ini-1").branch;
  const std::string p = prompt();
  EXPECT_TRUE(p.starts_with("Merging the initiative branch `" + branch + "` into its base was blocked by a conflict."))
      << p;
  EXPECT_NE(p.find("\n\n- `" + wt.string() + "`: rebase `" + branch + "` onto `main`\n\n"), std::string::npos) << p;
  EXPECT_TRUE(p.ends_with("sits on top of its base, and is clean. The merge is then retried automatically.")) << p;
}

TEST_F(InitiativeAiRebase, ARebaseLeftHalfDoneIsUndoneAndNothingIsRetried) {
  const fs::path wt = clashing("ini-1", "Clash");
  const std::string tip = git_out(wt, {"rev-parse", "HEAD"});
  const std::string main_before = git_out(alpha_, {"rev-parse", "main"});
  // The rebase stops on the conflict and the script still reports a done result, so the failure
  // has to be found from the state of the branch, not from the agent's word.
  agent("git rebase main >/dev/null 2>&1");

  ok("rebase_initiative_with_ai", args("ini-1", "land"));
  const auto end = done("ini-1");
  ASSERT_TRUE(end);
  const std::string error = text_of(*end, "error");
  EXPECT_TRUE(error.starts_with("The agent did not get the initiative branch onto the base, so the merge was not tried "
                                "again. The rebase it left part-way in alpha was undone, so the branch is where it "
                                "was. "))
      << error;
  EXPECT_TRUE(error.ends_with(".")) << error;
  EXPECT_EQ(end->find("landing"), nullptr);

  // `rebase-merge` is the folder git keeps while a rebase is under way. In a linked worktree
  // `.git` is a file, so git is asked where the folder lies; if it answers with an absolute path,
  // joining it to wt leaves that path unchanged.
  EXPECT_FALSE(fs::exists(wt / git_out(wt, {"rev-parse", "--git-path", "rebase-merge"})));
  EXPECT_EQ(git_out(wt, {"rev-parse", "HEAD"}), tip);
  // In the middle of a rebase HEAD is detached and this prints nothing, so a match shows the
  // branch is checked out again.
  EXPECT_EQ(git_out(wt, {"branch", "--show-current"}), *read("ini-1").branch);
  EXPECT_EQ(git_out(alpha_, {"rev-parse", "main"}), main_before);
  EXPECT_EQ(read("ini-1").state, InitiativeState::Active);
}

TEST_F(InitiativeAiRebase, ASecondStartIsRefusedWhileOneRunsAndAStopEndsIt) {
  clashing("ini-1", "Clash");
  // The marker file is touched only after git has stopped on the conflict. `exec` turns the shell
  // into the sleep itself, so no shell is left waiting on a child when the run is stopped.
  agent("git rebase main >/dev/null 2>&1\ntouch " + (root_ / "part-way").string() + "\nexec sleep 60");

  ok("rebase_initiative_with_ai", args("ini-1", "refresh"));
  EXPECT_TRUE(ini::ai_rebase::is_running("ini-1"));
  // The agent part-way (and its git done) before anything else reads the worktree, so the stop has
  // something to undo.
  const fs::path wt = worktree("ini-1");
  // Worked out once while the rebase is open and used again after the stop to see that the folder
  // is gone.
  const fs::path rebasing = wt / git_out(wt, {"rev-parse", "--git-path", "rebase-merge"});
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "part-way"); }));
  ASSERT_TRUE(fs::exists(rebasing)) << rebasing;
  const std::string status_args = R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"ini-1"})";
  EXPECT_TRUE(ok("initiative_branch_status", status_args).find("aiRebasing")->as_bool());
  // The running agent was started for refresh and this asks for land: the refusal goes by
  // initiative, whatever the retry.
  EXPECT_EQ(refusal("rebase_initiative_with_ai", args("ini-1", "land")),
            "an agent is already rebasing this initiative's branch");
  EXPECT_TRUE(ini::ai_rebase::is_running("ini-1"));  // the running one is undisturbed

  // Answers true when there was a run to stop; the same call at the end of the test, with nothing
  // running, answers false.
  EXPECT_EQ(call("stop_initiative_ai_rebase", R"({"initiativeId":"ini-1"})").json, "true");
  const auto end = done("ini-1");
  ASSERT_TRUE(end);
  EXPECT_TRUE(text_of(*end, "error").starts_with("Rebase with AI was stopped, so no tasks were moved. The rebase it "
                                                 "left part-way in alpha was undone, so the branch is where it was."))
      << json::to_text(*end);
  EXPECT_FALSE(fs::exists(rebasing));
  EXPECT_EQ(end->find("refreshed"), nullptr);
  EXPECT_EQ(events("ini-1", "started").size(), 1u);
  EXPECT_FALSE(ok("initiative_branch_status", status_args).find("aiRebasing")->as_bool());
  EXPECT_EQ(call("stop_initiative_ai_rebase", R"({"initiativeId":"ini-1"})").json, "false");
}

TEST_F(InitiativeAiRebase, RefusalsLeaveNothingRunning) {
  // An agent that would sleep for a minute: if a refused start had launched it after all,
  // is_running would still see it.
  agent("exec sleep 60");
  // The return type is spelled out because `return {}` gives the lambda nothing to deduce it from,
  // and CV_TRY hands an error back through it.
  auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) -> calvorine_core::store::Result<void> {
    const auto user = calvorine_core::domain::Actor::user();
    CV_TRY(calvorine_core::store::events::append_project_event(
        c, user, payload::InitiativeCreated{"ini-1", "Unopened", InitiativeState::Active, false}, 1500));
    CV_TRY(calvorine_core::store::events::append_project_event(
        c, user, payload::InitiativeCreated{"ini-2", "Done", InitiativeState::Reached, false}, 1500));
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
  struct Case {
    std::string id;
    std::string retry;
    std::string refusal;
  };
  // One reason per row: ini-1 is Active but its workspace was not opened, so it has no branch;
  // ini-2 is already Reached; the last id is not in the ledger.
  const Case cases[] = {
      {"ini-1", "abandon", "\"Unopened\" has no initiative branch on this machine to rebase"},
      {"ini-2", "land", "\"Done\" is reached \u2014 there is nothing left to merge"},
      {"nope", "land", "no initiative has the id nope"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal("rebase_initiative_with_ai", args(c.id, c.retry)), c.refusal) << c.id;
    EXPECT_FALSE(ini::ai_rebase::is_running(c.id)) << c.id;
  }
  // An unknown retry word is refused too; only that there is some message is checked, not its
  // wording.
  EXPECT_NE(refusal("rebase_initiative_with_ai", args("ini-1", "merge")), "");
  EXPECT_FALSE(ini::ai_rebase::is_running("ini-1"));
  EXPECT_TRUE(events("ini-1", "started").empty());
  EXPECT_FALSE(fs::exists(root_ / "prompt.txt"));  // no agent ever ran
}

}  // namespace
}  // namespace calvorine_test
