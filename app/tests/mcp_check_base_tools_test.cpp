// run_check and set_base_branch as an agent reaches them in a started program: the tool server's
// HTTP endpoint, a session's own token and the neighbours start-up installs, over a real
// repository and the task's own worktree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/task_fields.h"
#include "lib/process.h"
#include "mcp_fixture.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "task_tools/dispatch.h"
#include "tool_attachment/start.h"
#include "tool_handlers/tool_wiring.h"
#include "tool_post.h"
#include "util/text.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace tools = calvorine_machine::mcp::tools;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using calvorine_machine::project::RepoCheck;

// Ends every expected run_check reply below in which a check ran. The replies for nothing declared
// and for an unknown name are compared whole without it.
const std::string kRecorded = "\n\nEach result was recorded on the task's timeline, tied to the commit it ran against.";
// Expected both when the base becomes `release` and when it is cleared, since each of the two
// moves the branch in the task's one worktree.
const std::string kMoved =
    " Its branch was moved onto the new base in every repo where it has a worktree, keeping only its own commits \u2014 "
    "the worktree's files are now the new base's plus those commits.";

// Gives each test a git repository with `main` and `release`, a project over it, one task and a
// running tool server that knows kToken as that task's coding session. A test calls worktree()
// first, then declare() if it wants checks, and reaches the tools through say(). Results are read
// back from the ledger and from git, not from the reply alone.
class AgentCheckAndBaseTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    // Must come before the install calls, which replace the neighbours; TearDown puts this copy
    // back.
    before_ = tools::neighbours();
    // What start-up installs, then the server it starts.
    mcp::install_agent_tools();
    mcp::install_runner_tools(*app_);
    // A repository whose "release" is a commit ahead of main.
    repo_ = dir_ / "api";
    fs::create_directories(repo_);
    git_in(repo_, {"init", "--quiet", "--initial-branch=main"});
    commit(repo_, "first");
    // `release` starts at main's first commit and gets its second while checked out, so main never
    // holds release-only.txt. The presence of that file tells a test which base a worktree stands
    // on.
    git_in(repo_, {"branch", "release"});
    git_in(repo_, {"checkout", "--quiet", "release"});
    commit(repo_, "release-only");
    git_in(repo_, {"checkout", "--quiet", "main"});
    project_ = add_project("VOQ", {repo_.string()});
    task_ = add_task(project_, "Parse the header");
    port_ = start_tool_server();
    // A fatal failure in SetUp keeps the test body from running, so no test posts to port 0.
    ASSERT_NE(port_, 0);
    // Binds the token to this project and task. The tool calls below name neither in their
    // arguments; the scope is what tells the server whose task is meant.
    state_->register_token(kToken, TaskScope{project_, task_, std::nullopt, SessionKind::Coding});
  }
  // Routes and neighbours are held outside the fixture object and would outlast it, so both are
  // undone here, or the next test would start with this one's.
  void TearDown() override {
    tools::clear_routes();
    tools::set_neighbours(before_);
    McpFixture::TearDown();
  }

  // Returns git's verdict instead of asserting on it, because a non-zero exit can be an answer:
  // `merge-base --is-ancestor` exits 0 for yes and 1 for no, and one check below expects no.
  bool git_ok(const fs::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    return out && out->success();
  }
  void commit(const fs::path& dir, const std::string& name) {
    // The temporary stream closes at the end of this statement, so the text is on disk before `git
    // add` reads the file.
    std::ofstream(dir / (name + ".txt")) << name << "\n";
    git_in(dir, {"add", "--", name + ".txt"});
    git_in(dir, {"commit", "--quiet", "-m", name});
  }
  // The task's checkout of the repository, cut from main, with one commit of its own.
  fs::path worktree() {
    const fs::path wt = dir_ / "data" / "workspaces" / task_ / "api";
    // Only the parent directory is made here; `git worktree add` creates the checkout's own
    // directory.
    fs::create_directories(wt.parent_path());
    git_in(repo_, {"worktree", "add", "--quiet", "-b", "calvorine/voq-1-parse-the-header", wt.string(), "main"});
    commit(wt, "own-work");
    return wt;
  }
  // Writes the checks straight to the registry while the server is already running, so the next
  // tool call has to pick them up from there. A failed ASSERT leaves only this function; the
  // calling test goes on, marked as failed.
  void declare(std::vector<RepoCheck> checks) {
    auto reg = calvorine_lib::store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    calvorine_machine::project::RepoProvisioning p;
    p.checks = std::move(checks);
    auto saved = calvorine_lib::store::registry::set_repo_provisioning(reg->connection(), project_, repo_.string(), p);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // Posts over HTTP with the session's token. In the texts compared below a success starts with
  // "ok: " and a refusal is the bare message.
  std::string say(const std::string& tool, const std::string& arguments) {
    return said(post_tool_call(port_, kToken, tool, arguments, 300));
  }
  // The actors of the check results on the task, in order.
  std::vector<Actor> check_signers() {
    std::vector<Actor> out;
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger) << ledger.error().display();
    // EXPECT does not leave the function, so the error case must return before the ledger is
    // dereferenced. The empty list it gives cannot pass for "no results", as the test has already
    // failed.
    if (!ledger) return out;
    auto events = calvorine_core::store::events::list_events(*ledger, task_);
    EXPECT_TRUE(events) << events.error().display();
    if (!events) return out;
    for (const auto& e : *events) {
      if (e.payload.get_if<payload::CheckRecorded>() != nullptr) out.push_back(e.actor);
    }
    return out;
  }

  static constexpr const char* kToken = "tok-coding";
  tools::Neighbours before_;
  fs::path repo_;
  std::string project_;
  std::string task_;
  int port_ = 0;
};

// Seconds taken vary with the machine's load; the rest of a summary line does not.
std::string without_seconds(const std::string& text) {
  // The line break is part of the pattern: " in 3s\n" becomes " in Ns\n", while "killed after 1s:"
  // stays as it is and is compared exactly. A reply for a single check matches too, because
  // kRecorded begins with line breaks.
  return std::regex_replace(text, std::regex(" in [0-9]+s\n"), " in Ns\n");
}

TEST_F(AgentCheckAndBaseTools, RunCheckWithNothingDeclaredSaysWhereChecksAreDeclaredAndRecordsNothing) {
  worktree();
  EXPECT_EQ(say("run_check", "{}"),
            "ok: This project declares no checks, so there is nothing to run. They are declared per repo in Project "
            "settings, and the user can ask the chat panel to set them up.");
  EXPECT_TRUE(check_signers().empty());
}

TEST_F(AgentCheckAndBaseTools, RunCheckRunsTheDeclaredChecksInTheOwnWorktreeAndShowsTheTailsOfThoseThatFailed) {
  const fs::path wt = worktree();
  // One check for each way to end. `unit` passes only in the task's worktree, as own-work.txt was
  // never committed on main; `lint` prints and exits 3; `slow` has one second for a sleep of 60.
  // With `exec` the sleep takes the shell's place, so killing that process leaves no child behind.
  declare({{"unit", "test -f own-work.txt && echo fine", std::nullopt},
           {"lint", "echo 'bad style'; exit 3", std::nullopt},
           {"slow", "exec sleep 60", 1}});
  // A name made of blanks counts as no name, so all three run, in declared order.
  EXPECT_EQ(without_seconds(say("run_check", R"({"name":"   "})")),
            "ok: unit (api) \u2014 passed in Ns\n"
            "lint (api) \u2014 failed (exit 3) in Ns\n"
            "slow (api) \u2014 timed out in Ns\n\n"
            "--- lint (api) output tail ---\nbad style\n\n"
            "--- slow (api) output tail ---\n(killed after 1s: the command outlived its deadline)" +
                kRecorded);
  // Each result is the agent's, against the worktree's commit, its tail as the runner kept it.
  const auto records = payloads<payload::CheckRecorded>(project_, task_);
  // Must be fatal, since the records are indexed up to 2 below.
  ASSERT_EQ(records.size(), 3u);
  for (const Actor& a : check_signers()) EXPECT_EQ(a, Actor::agent(task_));
  std::string head;
  {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git", "rev-parse", "HEAD"};
    // Asked in the worktree, whose HEAD is the own-work commit; in repo_ the same command would
    // name main's commit.
    cmd.cwd = wt.string();
    auto out = calvorine_lib::process::run(cmd);
    ASSERT_TRUE(out && out->success());
    head = std::string(calvorine_core::util::trim(out->out));
  }
  for (const auto& r : records) EXPECT_EQ(r.commit, head) << r.name;
  EXPECT_EQ(records[0].output_tail, "fine");
  EXPECT_EQ(records[2].output_tail, "(killed after 1s: the command outlived its deadline)");
  EXPECT_TRUE(records[2].timed_out);

  // One check by its name, trimmed; a name nothing declares is refused before anything runs.
  EXPECT_EQ(without_seconds(say("run_check", R"({"name":" unit "})")),
            "ok: unit (api) \u2014 passed in Ns" + kRecorded);
  EXPECT_EQ(say("run_check", R"({"name":"deploy"})"),
            "no check named \"deploy\" is declared; the declared checks are: unit, lint, slow");
  // Three from the first run and one from " unit "; the refused "deploy" added none.
  EXPECT_EQ(payloads<payload::CheckRecorded>(project_, task_).size(), 4u);
}

TEST_F(AgentCheckAndBaseTools, SetBaseBranchMovesTheOwnWorktreeOntoTheNewBaseKeepingItsOwnCommits) {
  const fs::path wt = worktree();
  EXPECT_EQ(say("set_base_branch", R"({"base_branch":"release"})"),
            "ok: Task " + task_ + " is now based on `release`." + kMoved);
  EXPECT_TRUE(fs::exists(wt / "release-only.txt"));
  EXPECT_TRUE(fs::exists(wt / "own-work.txt"));
  // The file alone could have been copied in; ancestry shows that `release` itself is in the
  // branch's history.
  EXPECT_TRUE(git_ok(wt, {"merge-base", "--is-ancestor", "release", "HEAD"}));
  EXPECT_EQ(task(project_, task_).base_branch, std::optional<std::string>("release"));

  // Back onto the repository's base: the release commit leaves the branch, the own one stays.
  EXPECT_EQ(say("set_base_branch", R"({"base_branch":" "})"),
            "ok: Task " + task_ + "'s own base was cleared; it now follows the repo's base." + kMoved);
  EXPECT_FALSE(fs::exists(wt / "release-only.txt"));
  EXPECT_TRUE(fs::exists(wt / "own-work.txt"));
  EXPECT_FALSE(git_ok(wt, {"merge-base", "--is-ancestor", "release", "HEAD"}));
  EXPECT_EQ(task(project_, task_).base_branch, std::nullopt);
}

TEST_F(AgentCheckAndBaseTools, SetBaseBranchThatCannotMoveTheWorktreeRecordsNothing) {
  const fs::path wt = worktree();
  // Changes a tracked file without staging it, so the worktree is dirty while its history stays as
  // it was.
  std::ofstream(wt / "own-work.txt") << "edited, not committed\n";
  EXPECT_EQ(say("set_base_branch", R"({"base_branch":"release"})"),
            "the base was not changed, because the task's branch could not be moved onto it: api: the worktree has "
            "uncommitted changes \u2014 commit or discard them first");
  EXPECT_FALSE(fs::exists(wt / "release-only.txt"));
  EXPECT_EQ(task(project_, task_).base_branch, std::nullopt);
  // Looks at the events as well as the current value: a change recorded and then taken back would
  // leave base_branch empty but show here.
  EXPECT_TRUE(payloads<payload::BaseBranchChanged>(project_, task_).empty());
}

}  // namespace
}  // namespace calvorine_test
