// The free-agent and helper-session commands through the command table, on real data directories
// and git repositories, with the scripted fake agent as the agent program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "domain/payloads/task_fields.h"
#include "desktop_replica/workspace_cleanup.h"
#include "free_agent/free_agent.h"
#include "git/worktree.h"
#include "helper_session/helper_session.h"
#include "session_commands_fixture.h"

namespace {

using calvorine_test::SessionFixture;
namespace json = calvorine_core::json;

std::string field_text(const json::Value& v, std::string_view key) {
  const auto* f = v.find(key);
  if (f == nullptr) return "<none>";
  return f->is_string() ? f->as_string() : json::to_text(*f);
}

// The place's keys as "key=value" in key order, absent ones left out.
std::string place_of(const json::Value& info) {
  const auto* p = info.find("place");
  if (p == nullptr || !p->is_object()) return "<none>";
  std::string out;
  for (const std::string key : {"branch", "kind", "newBranch", "repoPath"}) {
    // The blank goes before each pair but the first: branch main and kind repo give "branch=main
    // kind=repo", with nothing left over at the end.
    if (p->find(key) != nullptr) out += (out.empty() ? "" : " ") + key + "=" + field_text(*p, key);
  }
  return out;
}

// A project with one repository and a scripted agent that stays alive until it is ended. Tests
// start agents through the command table, and TearDown ends whatever is still running.
class SideAgents : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The script prints READY, waits for a line, then hangs. A test can thus wait for READY before
    // typing, and the agent never leaves by itself in the middle of a check.
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("FRE");
  }
  void TearDown() override {
    // Agents and helpers are ended before the base fixture goes down, while app_ can still be
    // used; the hanging script would not exit unaided.
    for (const auto& a : calvorine_lib::free_agent::free_agents_for(project_)) calvorine_lib::free_agent::end(*app_, a.id);
    for (const auto& t : tasks_) calvorine_lib::helper_session::end_for_task(*app_, t);
    SessionFixture::TearDown();
  }
  // The place is raw JSON spliced into the arguments, so a test can also pass keys and blanks that
  // a typed helper would not let through.
  std::string start_free(const std::string& place) {
    auto v = ok("start_free_agent", R"({"projectId":)" + quote(project_) + R"(,"place":)" + place + "}");
    return field_text(v, "id");
  }
  // The command's name is a parameter so that free agents and helper sessions share this. An
  // answer that isn't a string reads as empty, the same as no output.
  std::string output_of(const std::string& command, const std::string& id) {
    auto v = ok(command, R"({"id":)" + quote(id) + "}");
    return v.is_string() ? v.as_string() : "";
  }
  std::string project_;
  // Tasks whose helpers TearDown must end. A test that starts a helper on another task has to add
  // that task here.
  std::vector<std::string> tasks_;
};

TEST_F(SideAgents, FreeAgentRunsTypesAndStops) {
  auto started = ok("start_free_agent", R"({"projectId":)" + quote(project_) +
                                            R"(,"place":{"kind":"allRepos","repoPath":"/ignored"},"instruction":"look around"})");
  const std::string id = field_text(started, "id");
  // The repoPath sent along with allRepos is dropped, not echoed: only the kind is left in the
  // place.
  EXPECT_EQ(place_of(started), "kind=allRepos");
  EXPECT_EQ(field_text(started, "harness"), "claude");
  EXPECT_EQ(field_text(started, "ownWorktree"), "false");
  // The all-repositories folder holds a link to each repository.
  const std::filesystem::path cwd = field_text(started, "cwd");
  EXPECT_TRUE(std::filesystem::exists(cwd / std::filesystem::path(repo_).filename() / "README.md")) << cwd;

  // Output arrives some time after the start, so it is polled for. ASSERT, because the rest of the
  // test types into this program and needs it to be up.
  ASSERT_TRUE(eventually([&] { return output_of("free_agent_output", id).find("READY") != std::string::npos; }))
      << output_of("free_agent_output", id) << " | " << fake_log("claude");
  auto listed = ok("free_agents_for", R"({"projectId":)" + quote(project_) + "}");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(field_text(listed.as_array()[0], "id"), id);

  // Typed bytes reach the program exactly, with no line end added.
  ok("free_agent_input", R"({"id":)" + quote(id) + R"(,"data":"hi\n"})");
  // In the raw string `\n` is a JSON escape, so the program receives a real line end and its
  // read_line returns. Without it in the data the script would go on waiting and nothing would be
  // logged.
  ASSERT_TRUE(eventually([&] { return fake_log("claude").find(R"("hi")") != std::string::npos; })) << fake_log("claude");
  // Zero rows is accepted and answers null; the refusals for 70000 and -1 are checked in
  // ArgumentRefusalsReachNoWork.
  EXPECT_TRUE(ok("free_agent_resize", R"({"id":)" + quote(id) + R"(,"rows":0,"cols":80})").is_null());
  // Read only after the wait above, since the script writes its log once it has read a line.
  EXPECT_NE(fake_log("claude").find("look around"), std::string::npos);

  // Stop answers whether one was running; afterwards the id serves nothing.
  EXPECT_EQ(json::to_text(ok("stop_free_agent", R"({"id":)" + quote(id) + "}")), "true");
  // The first stop removed the entry, so the second finds nothing to stop and says false instead
  // of refusing.
  EXPECT_EQ(json::to_text(ok("stop_free_agent", R"({"id":)" + quote(id) + "}")), "false");
  EXPECT_FALSE(state_->free_agents().is_running(id));
  EXPECT_EQ(output_of("free_agent_output", id), "");
  EXPECT_EQ(refusal("free_agent_input", R"({"id":)" + quote(id) + R"(,"data":"x"})"), "no running session for " + id);
  EXPECT_TRUE(ok("free_agents_for", R"({"projectId":)" + quote(project_) + "}").as_array().empty());
  bool changed = false;
  // One event that names this agent is enough, whether it came from the start or the stop; the
  // order and the number of events are left open.
  for (const auto& e : shell_.emitted()) changed = changed || (e.event == "free-agent://changed" && field_text(e.payload, "id") == id);
  EXPECT_TRUE(changed);
}

TEST_F(SideAgents, AProgramThatExitsEndsItsEntry) {
  // Replaces the script from SetUp, and must come before the start: this one prints a word and
  // exits without waiting for input.
  install("claude", "out BYE\nexit 0\n");
  const std::string id = start_free(R"({"kind":"allRepos"})");
  // Nobody calls stop here, so the entry can go only by the program's own exit being noticed,
  // which takes a moment.
  ASSERT_TRUE(eventually([&] { return calvorine_lib::free_agent::free_agents_for(project_).empty(); }));
  EXPECT_EQ(json::to_text(ok("stop_free_agent", R"({"id":)" + quote(id) + "}")), "false");
}

TEST_F(SideAgents, TwoStartsAtOnceGetTwoIds) {
  std::string a, b;
  std::thread t1([&] { a = start_free(R"({"kind":"allRepos"})"); });
  std::thread t2([&] { b = start_free(R"({"kind":"allRepos"})"); });
  // Both joins come before the strings are read: each is written by its own thread, and reading
  // one earlier would be a data race.
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
  // Different ids alone would not do: both agents must also be listed, so neither start replaced
  // the other's entry.
  EXPECT_EQ(calvorine_lib::free_agent::free_agents_for(project_).size(), 2u);
}

TEST_F(SideAgents, UnknownIdsAcrossTheTwinCommands) {
  // The kind is the first part of the command names: "free_agent" gives free_agent_output,
  // free_agent_input and free_agent_resize. The two families must answer alike for an id they
  // don't know.
  for (const std::string kind : {"free_agent", "helper_session"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(output_of(kind + "_output", "nobody"), "");
    EXPECT_EQ(refusal(kind + "_input", R"({"id":"nobody","data":"x"})"), "no running session for nobody");
    // Typing to an unknown id is refused, but resizing one is quietly accepted.
    EXPECT_TRUE(ok(kind + "_resize", R"({"id":"nobody","rows":24,"cols":80})").is_null());
  }
}

TEST_F(SideAgents, ArgumentRefusalsReachNoWork) {
  const std::string p = quote(project_);
  struct Case {
    std::string command, args, expected_start;
  };
  // For the place there are three ways to be wrong: a repo without its repoPath, a kind that isn't
  // known, and no place at all. Only the beginning of each message is compared, so the explanation
  // after it may change.
  const std::vector<Case> cases = {
      {"free_agent_resize", R"({"id":"x","rows":70000,"cols":80})", "invalid args `rows` for command `free_agent_resize`"},
      {"free_agent_resize", R"({"id":"x","rows":-1,"cols":80})", "invalid args `rows` for command `free_agent_resize`"},
      {"helper_session_resize", R"({"id":"x","rows":24})", "invalid args `cols`"},
      {"start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"repo"}})", "invalid args `place`"},
      {"start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"cloud"}})", "invalid args `place`"},
      {"start_free_agent", R"({"projectId":)" + p + "}", "invalid args `place`"},
      {"delete_agent_worktree", R"({"projectId":)" + p + R"(,"agentId":"a"})", "invalid args `deleteBranch`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = refusal(c.command, c.args);
    EXPECT_EQ(r.rfind(c.expected_start, 0), 0u) << r;
  }
  // A refused argument must stop the command before any agent is registered or any program is run.
  EXPECT_TRUE(calvorine_lib::free_agent::free_agents_for(project_).empty());
  EXPECT_EQ(fake_log("claude"), "");
}

TEST_F(SideAgents, OwnWorktreeIsListedGuardedAndDeleted) {
  const std::string p = quote(project_);
  // "main" is where the new branch starts and "agent/try" is what gets checked out, so the
  // answer's branch is the new one while the worktree's record keeps "main" under "from".
  auto started = ok("start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"repo","repoPath":)" + quote(repo_) +
                                            R"(,"branch":"main","newBranch":"agent/try"}})");
  const std::string id = field_text(started, "id");
  EXPECT_EQ(field_text(started, "branch"), "agent/try");
  EXPECT_EQ(field_text(started, "ownWorktree"), "true");
  EXPECT_EQ(place_of(started), "branch=main kind=repo newBranch=agent/try repoPath=" + repo_);
  const std::string cwd = field_text(started, "cwd");
  EXPECT_EQ(git_out(cwd, {"rev-parse", "--abbrev-ref", "HEAD"}), "agent/try");
  {
    // The inner block closes the stream, and so writes the file out, before the worktree is
    // listed. Being untracked, it is the one dirty file counted below.
    std::ofstream(std::filesystem::path(cwd) / "new.txt") << "x";
  }

  auto listed = ok("agent_worktrees", R"({"projectId":)" + p + "}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  const auto& w = listed.as_array()[0];
  EXPECT_EQ(field_text(w, "agentId"), id);
  EXPECT_EQ(field_text(w, "projectKey"), "FRE");
  EXPECT_EQ(field_text(w, "from"), "main");
  EXPECT_EQ(field_text(w, "createdBranch"), "true");
  EXPECT_EQ(field_text(w, "inUse"), "true");
  EXPECT_EQ(field_text(w, "dirtyFiles"), "1");
  EXPECT_EQ(field_text(w, "missing"), "false");
  // Every project folder is looked at when no project is named.
  EXPECT_EQ(ok("agent_worktrees", R"({"projectId":null})").as_array().size(), 1u);
  // Leaving projectId out means the same as sending null.
  EXPECT_EQ(ok("agent_worktrees", "{}").as_array().size(), 1u);

  // The same arguments are sent three times with three outcomes: refused while the agent runs,
  // carried out once it has stopped, and refused again when the record is gone.
  const std::string del = R"({"projectId":)" + p + R"(,"agentId":)" + quote(id) + R"(,"deleteBranch":true})";
  EXPECT_EQ(refusal("delete_agent_worktree", del), "an agent is still running in that worktree — stop it first");
  ok("stop_free_agent", R"({"id":)" + quote(id) + "}");
  EXPECT_TRUE(ok("delete_agent_worktree", del).is_null());
  EXPECT_FALSE(std::filesystem::exists(cwd));
  // deleteBranch was true, so the branch goes with the folder; git prints nothing for a name it
  // doesn't have.
  EXPECT_EQ(git_out(repo_, {"branch", "--list", "agent/try"}), "");
  EXPECT_TRUE(ok("agent_worktrees", R"({"projectId":)" + p + "}").as_array().empty());
  EXPECT_EQ(refusal("delete_agent_worktree", del), "there is no agent worktree recorded there");
}

TEST_F(SideAgents, TheLinksFolderNamesEachRepositoryOnceAndLeavesWhatIsNoLinkAlone) {
  namespace fs = std::filesystem;
  // Both repositories sit in a folder called "app", so their links would collide: the first keeps
  // "app" and the second becomes "app-2".
  const std::string first = git_repo("x/app");
  const std::string second = git_repo("y/app");
  ok("add_project_repos", R"({"projectId":)" + quote(project_) + R"(,"repoPaths":[)" + quote(first) + "," + quote(second) + "]}");
  const fs::path checkouts = root_ / "data" / "projects" / project_ / "checkouts";
  const std::string own = fs::path(repo_).filename().string();
  // A real folder with a file in it takes the name the project's own repository would use for its
  // link. It must survive, since replacing it would delete the person's file.
  fs::create_directories(checkouts / own);
  std::ofstream(checkouts / own / "mine.txt") << "the person's";
  // A link that belongs to no repository of the project, as one would be left behind by a
  // repository taken out of it. The next start must clear it away.
  fs::create_directory_symlink(root_, checkouts / "removed-repo");
  // The folder is brought up to date by a start, so each call is one refresh. The agent is stopped
  // at once because only the links matter here.
  const auto start_all = [&] {
    auto started = ok("start_free_agent", R"({"projectId":)" + quote(project_) + R"(,"place":{"kind":"allRepos"}})");
    ok("stop_free_agent", R"({"id":)" + quote(field_text(started, "id")) + "}");
  };
  start_all();
  EXPECT_EQ(fs::read_symlink(checkouts / "app"), fs::path(first));
  EXPECT_EQ(fs::read_symlink(checkouts / "app-2"), fs::path(second));
  EXPECT_FALSE(fs::is_symlink(checkouts / own));
  EXPECT_TRUE(fs::exists(checkouts / own / "mine.txt"));
  // symlink_status looks at the link itself. Plain exists would follow it, and a link whose target
  // is gone would then pass for one that was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(checkouts / "removed-repo")));
  // With the first gone from this machine, the second keeps its name.
  fs::remove_all(first);
  start_all();
  EXPECT_FALSE(fs::exists(fs::symlink_status(checkouts / "app")));
  // The name "app" is free now, but the second repository doesn't move up to it: its path stays
  // the same for anyone already using it.
  EXPECT_EQ(fs::read_symlink(checkouts / "app-2"), fs::path(second));
}

TEST_F(SideAgents, AWorktreeRemovedByHandIsListedMissingAndItsRecordDeleted) {
  const std::string p = quote(project_);
  auto started = ok("start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"repo","repoPath":)" + quote(repo_) +
                                            R"(,"branch":"main","newBranch":"agent/gone"}})");
  const std::string id = field_text(started, "id");
  const std::string cwd = field_text(started, "cwd");
  ok("stop_free_agent", R"({"id":)" + quote(id) + "}");
  // Removed behind the app's back, with the agent stopped first, so the record is all that is left
  // of the worktree.
  std::filesystem::remove_all(cwd);
  auto listed = ok("agent_worktrees", R"({"projectId":)" + p + "}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(field_text(listed.as_array()[0], "missing"), "true");
  // There is no folder to look into, so the count is 0 and the listing itself still succeeds.
  EXPECT_EQ(field_text(listed.as_array()[0], "dirtyFiles"), "0");
  // The person took the branch into their own checkout meanwhile, so git keeps it; the worktree
  // is gone all the same, and so the record goes, git's remark only logged.
  run_git(repo_, {"worktree", "prune"});
  // Prune has to run first: it drops git's entry for the vanished folder, which would otherwise
  // still hold the branch and block this checkout.
  run_git(repo_, {"checkout", "--quiet", "agent/gone"});
  ::testing::internal::CaptureStderr();
  const auto deleted = call("delete_agent_worktree", R"({"projectId":)" + p + R"(,"agentId":)" + quote(id) +
                                                         R"(,"deleteBranch":true})");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(deleted.ok) << deleted.json;
  EXPECT_NE(said.find("[free-agent] deleting " + cwd + ": "), std::string::npos) << said;
  EXPECT_TRUE(ok("agent_worktrees", R"({"projectId":)" + p + "}").as_array().empty());
  // The star marks the branch now checked out in the person's repository. Git won't delete a
  // branch in that state, so it stays although deleteBranch was true.
  EXPECT_EQ(git_out(repo_, {"branch", "--list", "agent/gone"}), "* agent/gone");
}

TEST_F(SideAgents, AnExistingCheckoutOfTheBranchIsReused) {
  auto started = ok("start_free_agent", R"({"projectId":)" + quote(project_) + R"(,"place":{"kind":"repo","repoPath":)" +
                                            quote(repo_) + R"(,"branch":"main"}})");
  // "main" is already checked out in the repository itself, and git allows a branch in only one
  // worktree by default. So the agent works right there and owns no worktree.
  EXPECT_EQ(field_text(started, "cwd"), repo_);
  EXPECT_EQ(field_text(started, "ownWorktree"), "false");
  EXPECT_EQ(place_of(started), "branch=main kind=repo repoPath=" + repo_);
}

// The prompt the program was started with: the word after "--", none when it got no prompt.
std::optional<std::string> prompt_in(const json::Value& run) {
  const auto* argv = run.find("argv");
  if (argv == nullptr || !argv->is_array()) return std::nullopt;
  const auto& words = argv->as_array();
  // The bound i + 1 leaves room for the word after "--", so a "--" at the very end gives none, and
  // an empty list is never indexed. For the words claude, --, hello the match is at 1 and the
  // answer is "hello".
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].is_string() && words[i].as_string() == "--") return words[i + 1].as_string();
  }
  return std::nullopt;
}

TEST_F(SideAgents, TheFirstPromptSaysWhereTheAgentWorksAndWhatIsNotItsOwn) {
  // Without read_line the program needs no typing before it logs its run, so the loop below only
  // has to wait for the log.
  install("claude", "hang\n");
  // The person's checkout is on no branch; "side" is checked out in a worktree of someone else's.
  run_git(repo_, {"branch", "side"});
  const std::string elsewhere = (root_ / "side-checkout").string();
  run_git(repo_, {"worktree", "add", "--quiet", elsewhere, "side"});
  // Detaching also leaves "main" checked out nowhere, so no case can end up in the person's
  // checkout just by naming that branch.
  run_git(repo_, {"checkout", "--quiet", "--detach"});
  const std::string name = std::filesystem::path(repo_).filename().string();
  const std::string head = "You are an agent on the FRE project, started without a task. You are running ";
  const std::string theirs =
      "These are the user's own checkouts, not a worktree made for you: whatever branch each is on is the one you "
      "change, and anything uncommitted in them is the user's. Don't switch branches, stash, reset or discard anything "
      "unless the user asks you to.";
  const std::string tail = "\n\nThe user started you for this:\n\nlook around\n";
  // label, branch and own hold what field_text gives for the answer, so a checkout on no branch is
  // expected as the text "null".
  struct Case {
    std::string place, instruction;
    std::string label, branch, own;
    // The prompt for the working directory the agent got; none for a program started without one.
    std::function<std::optional<std::string>(const std::string& cwd)> prompt;
    std::string cwd;  // empty: a worktree made for the agent
  };
  const std::string repo = R"({"kind":"repo","repoPath":)" + quote(repo_);
  // The first case has a blank branch, which counts as none, so its newBranch has no effect and
  // the agent gets the person's checkout. Its instruction and the branch names in the fourth case
  // carry blanks that must be trimmed. In the second case the instruction is blank, so the program
  // gets no prompt at all.
  const std::vector<Case> cases = {
      {repo + R"(,"branch":"  ","newBranch":"ignored"})", "  look around \n", name, "null", "false",
       [&](const std::string& cwd) { return head + "in the repo `" + name + "`, at `" + cwd + "`\n\n" + theirs + tail; },
       repo_},
      {repo + "}", "   ", name, "null", "false", [](const std::string&) { return std::nullopt; }, repo_},
      {repo + R"(,"branch":"side"})", "look around", name, "side", "false",
       [&](const std::string& cwd) {
         return head + "in the repo `" + name + "`, in a worktree on the branch `side`, at `" + cwd + "`\n\n" +
                "This worktree was not made for you: it already had this branch checked out, and anything uncommitted "
                "in it is someone else's. Stay on this branch, and don't stash, reset or discard anything unless the "
                "user asks you to." +
                tail;
       },
       elsewhere},
      {repo + R"(,"branch":" main ","newBranch":" agent/try "})", "look around", name, "agent/try", "true",
       [&](const std::string& cwd) {
         return head + "in the repo `" + name + "`, in a worktree on the branch `agent/try`, at `" + cwd + "`\n\n" +
                "This worktree was made for you, and nobody else is working in it. Stay on this branch." + tail;
       },
       ""},
      {R"({"kind":"allRepos"})", "look around", "All repos", "null", "false",
       [&](const std::string& cwd) {
         return head + "at `" + cwd + "`, a folder holding a link to each of the project's repos:\n\n- `" + repo_ +
                "`\n\n\n" + theirs + tail;
       },
       (root_ / "data" / "projects" / project_ / "checkouts").string()},
  };
  // Each start adds one line to the log. Waiting until there are as many lines as starts makes
  // sure the last line belongs to this case and not to the one before.
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    auto started = ok("start_free_agent", R"({"projectId":)" + quote(project_) + R"(,"place":)" + c.place +
                                              R"(,"instruction":)" + quote(c.instruction) + "}");
    const std::string cwd = field_text(started, "cwd");
    // The folder of a new worktree isn't known beforehand, so only the other cases compare it; the
    // prompt is then built from the folder the answer gave.
    if (!c.cwd.empty()) {
      EXPECT_EQ(cwd, c.cwd);
    }
    EXPECT_EQ(field_text(started, "label"), c.label);
    EXPECT_EQ(field_text(started, "branch"), c.branch);
    EXPECT_EQ(field_text(started, "ownWorktree"), c.own);
    ++runs;
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
      // Emptied on each try, since the whole log is read again; otherwise lines from earlier tries
      // would add up and the count could never be trusted.
      lines.clear();
      std::istringstream log(fake_log("claude"));
      for (std::string line; std::getline(log, line);) lines.push_back(line);
      return lines.size() == runs;
    })) << fake_log("claude");
    auto run = json::parse(lines.back());
    ASSERT_TRUE(run);
    // The program reports its folder with links resolved, so the answer's path is resolved as well
    // before the two are compared.
    EXPECT_EQ(field_text(*run, "cwd"), std::filesystem::canonical(cwd).string());
    EXPECT_EQ(prompt_in(*run), c.prompt(cwd));
    ok("stop_free_agent", R"({"id":)" + quote(field_text(started, "id")) + "}");
  }
  // The detached checkout stayed as it was: the only worktree made is the one asked for.
  EXPECT_EQ(ok("agent_worktrees", R"({"projectId":)" + quote(project_) + "}").as_array().size(), 1u);
  // Git prints the word HEAD when no branch is checked out, so the repository is still detached
  // after all five starts.
  EXPECT_EQ(git_out(repo_, {"rev-parse", "--abbrev-ref", "HEAD"}), "HEAD");
}

TEST_F(SideAgents, StartAndBranchRefusals) {
  const std::string p = quote(project_);
  // A real repository on this machine, so the refusal can only be about it not belonging to the
  // project.
  const std::string other = git_repo("elsewhere");
  const std::string missing = git_repo("gone-later");
  EXPECT_EQ(refusal("start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"repo","repoPath":)" + quote(other) + "}}"),
            "that repo is not part of this project");
  EXPECT_EQ(refusal("free_agent_branches", R"({"projectId":)" + p + R"(,"repoPath":)" + quote(other) + "}"),
            "that repo is not part of this project");
  EXPECT_EQ(refusal("start_free_agent", R"({"projectId":"no-such","place":{"kind":"allRepos"}})"),
            "project not found: no-such");

  // A repository that is gone from this machine.
  ok("add_project_repos", R"({"projectId":)" + p + R"(,"repoPaths":[)" + quote(missing) + "]}");
  // Added to the project while it still exists and removed afterwards, which leaves the project
  // with a path that leads nowhere.
  std::filesystem::remove_all(missing);
  EXPECT_EQ(refusal("start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"repo","repoPath":)" + quote(missing) + "}}"),
            missing + " is not on this machine — check the repo path in Project settings");
  // One missing repository doesn't stop an allRepos start, as the links test shows. The project's
  // other one has to go as well before this refusal appears.
  std::filesystem::remove_all(repo_);
  EXPECT_EQ(refusal("start_free_agent", R"({"projectId":)" + p + R"(,"place":{"kind":"allRepos"}})"),
            "none of this project's repos are on this machine — check the repo paths in Project settings");
}

TEST_F(SideAgents, BranchesNameTheirCheckouts) {
  run_git(repo_, {"branch", "side"});
  auto v = ok("free_agent_branches", R"({"projectId":)" + quote(project_) + R"(,"repoPath":)" + quote(repo_) + "}");
  ASSERT_TRUE(v.is_array());
  std::map<std::string, std::string> got;
  // Kept in a map so that the order of the branches in the answer doesn't matter. A branch that is
  // checked out nowhere has null for its worktree, which reads "null".
  for (const auto& b : v.as_array()) got[field_text(b, "name")] = field_text(b, "worktree");
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"main", repo_}, {"side", "null"}}));
}

TEST_F(SideAgents, WorktreeDeletionRefusesWhatIsNoAgentsFolder) {
  const std::string p = quote(project_);
  // The id names a folder, so an empty one, one with a separator or one that begins with a dot is
  // refused before anything is looked up. The names go into the JSON as they are: four backslashes
  // in this source become two in the text and one in the parsed id.
  for (const std::string bad : {"", "a/b", "a\\\\b", ".hidden", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(refusal("delete_agent_worktree", R"({"projectId":)" + p + R"(,"agentId":")" + bad + R"(","deleteBranch":false})"),
              "not an agent's worktree");
  }
  // A well-formed name gets past that check and fails only because nothing is recorded under it,
  // hence the other message.
  EXPECT_EQ(refusal("delete_agent_worktree", R"({"projectId":)" + p + R"(,"agentId":"nobody","deleteBranch":false})"),
            "there is no agent worktree recorded there");
}

// Adds a task for the helpers to work on. A test sets runner_->worktrees to say where that task is
// checked out; until then a helper can't start.
class Helpers : public SideAgents {
 protected:
  void SetUp() override {
    SideAgents::SetUp();
    task_ = task(project_, "Split the parser");
    // Registered right away, so TearDown ends the helpers of this task even when a test fails
    // halfway.
    tasks_.push_back(task_);
  }
  // extra is spliced in before the closing brace, so it must begin with a comma, as in
  // `,"instruction":"..."`.
  json::Value start_helper(const std::string& extra = "") {
    return ok("start_helper_session", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + extra + "}");
  }
  std::string helper_refusal() {
    return refusal("start_helper_session", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}");
  }
  std::string task_;
};

TEST_F(Helpers, RefusedWithoutAWorktreeHereOrWorkLeft) {
  EXPECT_EQ(helper_refusal(),
            "Can't start a helper: this task has no worktree on this machine yet. Start the task first: a helper works "
            "in the same worktree as its agent session.");
  // From here on the task has a worktree, so the refusals that follow can only come from its
  // state.
  runner_->worktrees = {repo_};
  using calvorine_core::domain::TaskState;
  for (const auto& [to, state] : {std::pair{TaskState::Done, "done"}, std::pair{TaskState::Canceled, "canceled"}}) {
    append(project_, task_, calvorine_core::domain::payload::StateChanged{to, std::nullopt});
    EXPECT_EQ(helper_refusal(), "Can't start a helper: this task is " + std::string(state) + ", so there is no work left for a helper.");
  }
  EXPECT_EQ(fake_log("claude"), "");
}

TEST_F(Helpers, NumberedFromOneAndTheGapsFilled) {
  runner_->worktrees = {repo_};
  // The three starts give no choice, an empty one, and one with a blank harness and a null model.
  // All of them must end up with the same program.
  auto first = start_helper(R"(,"instruction":"write the lexer tests")");
  auto second = start_helper(R"(,"choice":{})");
  auto third = start_helper(R"(,"choice":{"harness":"  ","model":null})");
  EXPECT_EQ(field_text(first, "number"), "1");
  EXPECT_EQ(field_text(second, "number"), "2");
  EXPECT_EQ(field_text(third, "number"), "3");
  EXPECT_EQ(field_text(first, "instruction"), "write the lexer tests");
  EXPECT_EQ(field_text(second, "instruction"), "null");
  // A blank or absent choice falls back to the project's program.
  EXPECT_EQ(field_text(second, "harness"), field_text(first, "harness"));
  EXPECT_EQ(field_text(third, "harness"), "claude");

  // Stopping the second leaves 1 and 3 running. The next helper takes the lowest free number, 2,
  // and not 4.
  EXPECT_EQ(json::to_text(ok("stop_helper_session", R"({"id":)" + quote(field_text(second, "id")) + "}")), "true");
  auto again = start_helper();
  EXPECT_EQ(field_text(again, "number"), "2");
  auto listed = ok("helper_sessions_for", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}");
  std::vector<std::string> numbers;
  for (const auto& h : listed.as_array()) numbers.push_back(field_text(h, "number"));
  // The second number was given out last but is listed in the middle, so the list goes by number
  // and not by start time.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));

  // The scripted program writes its log once it has read a line, so each helper is typed to.
  for (const auto* h : {&first, &third, &again}) {
    ok("helper_session_input", R"({"id":)" + quote(field_text(*h, "id")) + R"(,"data":"go\n"})");
  }
  // Only the first helper got an instruction; the other two are told to wait for the user, which
  // the next check looks for.
  ASSERT_TRUE(eventually([&] { return fake_log("claude").find("write the lexer tests") != std::string::npos; }));
  // Each helper writes its own line, in whatever order they read their input.
  EXPECT_TRUE(eventually([&] {
    return fake_log("claude").find("wait for the user to tell you which part to take") != std::string::npos;
  })) << fake_log("claude");

  calvorine_lib::helper_session::end_for_task(*app_, task_);
  EXPECT_TRUE(calvorine_lib::helper_session::helper_sessions_for(project_, task_).empty());
  EXPECT_FALSE(state_->helper_sessions().is_running(field_text(first, "id")));
}

TEST_F(Helpers, AHelperWorksUnderTheProjectsAcceptedHouseRules) {
  runner_->worktrees = {repo_};
  const std::string p = R"("projectId":)" + quote(project_);
  ok("upsert_house_rule", "{" + p + R"(,"rule":{"id":"r1","text":"Keep the parser free of I/O","status":"accepted"}})");
  // A candidate is stored like the accepted rule but must not reach the helper, which the check
  // for its text further down makes sure of.
  ok("upsert_house_rule", "{" + p + R"(,"rule":{"id":"r2","text":"Only a candidate","status":"candidate"}})");
  auto helper = start_helper(R"(,"instruction":"write the lexer tests")");
  ok("helper_session_input", R"({"id":)" + quote(field_text(helper, "id")) + R"(,"data":"go\n"})");
  ASSERT_TRUE(eventually([&] { return fake_log("claude").find("write the lexer tests") != std::string::npos; }))
      << fake_log("claude");
  const std::string said = fake_log("claude");
  const auto rules = said.find("## House rules");
  ASSERT_NE(rules, std::string::npos) << said;
  // The search starts at the heading, so the rule has to stand below it and not just somewhere in
  // the log.
  EXPECT_NE(said.find("- Keep the parser free of I/O", rules), std::string::npos) << said;
  EXPECT_EQ(said.find("Only a candidate"), std::string::npos) << said;
  // Between the task and the helper's own part.
  EXPECT_LT(said.find("## The task"), rules);
  EXPECT_LT(rules, said.find("## Your part"));
}

TEST_F(Helpers, WorkspaceRemovalEndsTheHelpersInsideFirst) {
  // A real worktree is made here, so the cleanup has a folder and a branch to deal with and its
  // report can be checked against git.
  const std::filesystem::path workspace = root_ / "ws" / task_;
  auto wt = calvorine_machine::git::add_worktree(repo_, workspace, "task-branch", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  runner_->worktrees = {wt->path.string()};
  auto helper = start_helper();
  // A helper of another workspace whose folder only shares the name's beginning stays.
  const std::filesystem::path neighbour = root_ / "ws" / (task_ + "x");
  std::filesystem::create_directories(neighbour);
  const std::string other_task = task(project_, "Other");
  // The bystander is still running when the test ends, so its task must be known to TearDown.
  tasks_.push_back(other_task);
  // Changed only after the first helper has started, so each helper gets the folder that was set
  // at its own start.
  runner_->worktrees = {neighbour.string()};
  auto bystander = ok("start_helper_session", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(other_task) + "}");

  ::testing::internal::CaptureStderr();
  auto cleaned = calvorine_lib::replica::workspace_cleanup::cleanup_workspace_reporting({repo_}, workspace, "task-branch", false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The count is 1 with two helpers running: the neighbour's isn't included.
  EXPECT_NE(said.find("cleanup: stopped 1 helper session(s) in " + workspace.string() + "\n"), std::string::npos) << said;
  EXPECT_FALSE(state_->helper_sessions().is_running(field_text(helper, "id")));
  EXPECT_TRUE(state_->helper_sessions().is_running(field_text(bystander, "id")));
  EXPECT_TRUE(calvorine_lib::helper_session::helper_sessions_for(project_, task_).empty());
  ASSERT_EQ(cleaned.repos.size(), 1u);
  EXPECT_TRUE(cleaned.repos[0].removed_worktree);
  EXPECT_FALSE(cleaned.repos[0].deleted_branch);
  EXPECT_TRUE(cleaned.warnings.empty()) << cleaned.warnings.front();
  EXPECT_FALSE(std::filesystem::exists(workspace));
  // The last argument asked for the branch to be kept. Git puts a plus before a branch held by
  // another worktree, so two blanks show that it is free again.
  EXPECT_EQ(git_out(repo_, {"branch", "--list", "task-branch"}), "  task-branch");

  // Again, on a folder that is gone and with nothing left inside: nothing is said, both forms agree.
  ::testing::internal::CaptureStderr();
  const auto again = calvorine_lib::replica::workspace_cleanup::cleanup_workspace_reporting({repo_}, workspace, "task-branch", false);
  // Cleaning up a workspace that is already gone must be harmless, so the call can be repeated.
  // The plain form returns just the warnings, which have to equal those in the report.
  const auto plain = calvorine_lib::replica::workspace_cleanup::cleanup_workspace({repo_}, workspace, "task-branch", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("cleanup:"), std::string::npos);
  EXPECT_EQ(again.warnings, plain);
  EXPECT_TRUE(plain.empty());
}

}  // namespace

namespace calvorine_test {
namespace {

// The empty initialisers let a case leave out what it doesn't need. house_rules and instruction
// are optional because absent and blank are different inputs.
struct HelperPromptCase {
  std::string description{};
  std::optional<std::string> house_rules{};
  std::optional<std::string> instruction{};
  std::vector<std::string> in_order{};  // each found after the one before
  std::vector<std::string> absent{};
};

TEST(HelperPrompt, TheTaskTheRulesAndThePartInThatOrder) {
  calvorine_core::domain::Task task;
  task.number = 7;
  task.title = "Split the parser";
  const std::vector<std::string> worktrees = {"/w/api", "/w/web"};
  const std::string rules = "## House rules\n\nWhat this project's reviews keep coming back to.\n\n- Keep it pure";
  // Many pieces run across the end of one section and the start of the next, so they also fix the
  // blank lines between and that nothing else slips in. The first case trims its description and
  // instruction. The second shows that blank ones count as missing, and the third leaves the
  // instruction out for the same result.
  const std::vector<HelperPromptCase> cases = {
      {"  Break it in two.  ", rules, std::string("  write the lexer tests "),
       {"You are **Helper 2** on task VOQ-7: \"Split the parser\".", "You share the checkout and the branch:\n\n- `/w/api`\n- `/w/web`\n\n## Working alongside other agents",
        "start each comment with \"Helper 2:\"", "## What is not yours to do", "\n## The task\n\nBreak it in two.\n\n## House rules\n",
        "- Keep it pure\n\n## Your part\n\nThe user started you for this:\n\nwrite the lexer tests\n\nDo that part."},
       {"without a specific ask"}},
      {"   ", std::nullopt, std::string("   "),
       {"\n## The task\n\nThe task has no description. Read it with `get_task` for its comments.\n\n## Your part\n\n"
        "The user started you without a specific ask."},
       {"## House rules", "The user started you for this"}},
      {"Do it.", std::nullopt, std::nullopt, {"\n## The task\n\nDo it.\n\n## Your part\n\nThe user started you without"}, {"## House rules"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    task.description = c.description;
    const std::string prompt =
        calvorine_lib::helper_session::helper_prompt("VOQ", task, 2, worktrees, c.house_rules, c.instruction);
    std::size_t at = 0;
    for (const auto& piece : c.in_order) {
      const auto found = prompt.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\n---\n" << prompt;
      // The next search starts behind this piece, so the pieces must follow one another without
      // overlapping. The ASSERT above keeps a failed search from being used as a position.
      at = found + piece.size();
    }
    // These are looked for in the whole prompt, since a sentence for the other case would be wrong
    // anywhere in it.
    for (const auto& piece : c.absent) EXPECT_EQ(prompt.find(piece), std::string::npos) << piece;
  }
}

}  // namespace
}  // namespace calvorine_test
