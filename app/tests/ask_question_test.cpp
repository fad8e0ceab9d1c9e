// Questions about a task through the command table, with the scripted fake agent as claude: the
// question recorded as a comment, the run's prompt, folders and model, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/ask_question.h"
#include "domain/payloads/notes.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "project/workspace.h"
#include "session_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace chat = calvorine_lib::chat;
namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;

// The prompt is compared as one whole string, so any change of wording fails here. The title's
// inner quotes go in unescaped, giving `"Fix "it""`, and the question keeps its own line break and
// indent between the two marker lines.
TEST(QuestionPrompt, TheTaskTheQuestionAndWhatToDo) {
  const std::string want =
      "You are answering a question a user asked about task VOQ-42 (\"Fix \"it\"\"). Here is the question:\n"
      "\n"
      "----- BEGIN QUESTION -----\n"
      "why\n  this?\n"
      "----- END QUESTION -----\n"
      "\n"
      "First call the `get_task` MCP tool to read the task's description and its prior comments — these hold the "
      "research, plan, or review output the question is about. Then read the surrounding source code to ground your "
      "answer in specifics.\n"
      "\n"
      "You have full access to the MCP server. In addition to answering, you may:\n"
      "- Update this task or other tasks (title, description, priority, labels)\n"
      "- Create new tasks or sub-tasks if the question implies new work\n"
      "- Add code references\n"
      "\n"
      "When you have the answer, post it with an `add_comment` MCP call, passing `kind: \"answer\"` so it threads to "
      "the question. Be concise and specific, use markdown, and cite the relevant files and lines. Do NOT modify any "
      "code and do NOT commit anything.";
  EXPECT_EQ(chat::question_prompt("VOQ", 42, "Fix \"it\"", "why\n  this?"), want);
}

TEST(QuestionFolders, TheTasksWorktreesInRepositoryOrderElseTheRepositories) {
  char pattern[] = "/tmp/calvorine-ask-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path ws = fs::path(pattern) / "ws";
  const std::vector<std::string> repos = {"/src/api", "/src/web/", "/elsewhere/lib", "/"};
  // `ws` does not exist yet, so the repository paths come back exactly as given, the trailing
  // slash of `/src/web/` included.
  EXPECT_EQ(chat::question_folders(ws, repos), repos);
  // `lib` is made before `api`, yet `api` comes first below: the order is that of `repos`, not of
  // the folders' creation.
  fs::create_directories(ws / "lib");
  fs::create_directories(ws / "api");
  // No repository path ends in this name, so the folder must stay out of the answer.
  fs::create_directories(ws / "unrelated");
  fs::create_symlink(fs::path(pattern) / "gone", ws / "web");  // a link to nothing is no worktree
  // Two of the four repositories have a folder here, and the other two are left out. The fallback
  // is all or nothing: a single worktree found is enough to stop repository paths being used.
  EXPECT_EQ(chat::question_folders(ws, repos), (std::vector<std::string>{(ws / "api").string(), (ws / "lib").string()}));
  // A repository path without a last component is looked for as "repo".
  fs::create_directories(ws / "repo");
  EXPECT_EQ(chat::question_folders(ws, {"/"}), (std::vector<std::string>{(ws / "repo").string()}));
  // The folders in `ws` count only through the repositories they match, so an empty list gives
  // nothing even now.
  EXPECT_TRUE(chat::question_folders(ws, {}).empty());
  fs::remove_all(pattern);
}

class AskQuestion : public SessionFixture {
 protected:
  void SetUp() override {
    // The base set-up must come first, because the helpers called next create the project and the
    // task through what it prepares.
    SessionFixture::SetUp();
    project_ = project_with_repo("ASK");
    task_ = task(project_, "Parse the flags");
  }
  // An empty `task_id` means the fixture's own task, so a test that wants to send an empty id has
  // to write its JSON by hand.
  std::string args(const std::string& question, const std::string& task_id = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id.empty() ? task_ : task_id) +
           R"(,"question":)" + quote(question) + "}";
  }
  // The questions recorded on the task, in order.
  std::vector<payload::CommentAdded> questions(const std::string& project_id, const std::string& task_id) {
    std::vector<payload::CommentAdded> out;
    // This returns comments of whatever kind, so tests check `kind` themselves. Each one must also
    // come from the user: a comment written by an agent on the same task would fail the actor
    // check.
    for (const auto& e : events_of(project_id, task_id)) {
      const auto* c = e.payload.get_if<payload::CommentAdded>();
      if (c == nullptr) continue;
      EXPECT_EQ(e.actor, calvorine_core::domain::Actor::user());
      out.push_back(*c);
    }
    return out;
  }
  // One start of the fake agent, as the fake itself logged it.
  struct Run {
    std::vector<std::string> argv;
    std::string cwd;
  };
  // The log holds one JSON object per line, in order of starting, and it grows over the whole
  // test. A second run is therefore at index 1, after the first one.
  std::vector<Run> runs() const {
    std::vector<Run> out;
    std::istringstream lines(fake_log("claude"));
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      // A line that does not parse is skipped. One that does must have both `argv` and `cwd`,
      // since the lookups below are dereferenced directly.
      if (!v) continue;
      Run r;
      for (const auto& a : v->find("argv")->as_array()) r.argv.push_back(a.as_string());
      r.cwd = v->find("cwd")->as_string();
      out.push_back(std::move(r));
    }
    return out;
  }
  static std::string after(const std::vector<std::string>& argv, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1];
    }
    return "<none>";
  }
  // The count runs over every event since the test began, so tests wait for 1 after the first
  // question and 2 after the next. The kind is compared so that other headless runs do not count.
  std::size_t ended() const {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) {
      const auto* kind = e.payload.find("kind");
      if (e.event == "session://headless-done" && kind != nullptr && kind->as_string() == "ask_question") ++n;
    }
    return n;
  }
  std::string project_, task_;
};

// No test agent is installed here, yet the first four cases still get their own messages, so those
// checks come before the search for the program. The last case gets as far as that search and
// still leaves no comment.
TEST_F(AskQuestion, RefusedBeforeAnythingIsRecorded) {
  struct Case {
    std::string args, want;
  };
  const std::vector<Case> cases = {
      {args(" \n\t \n"), "question is empty"},
      {args("why?", "nope"), "task not found: nope"},
      {R"({"projectId":"no-such-project","taskId":"t","question":"why?"})", "project not found: no-such-project"},
      {R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}",
       "invalid args `question` for command `ask_question`: command ask_question missing required key question"},
      // Without the agent program on this machine, the program's own refusal.
      {args("why?"), calvorine_machine::harness::not_found_message(calvorine_machine::harness::named("claude"))},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal("ask_question", c.args), c.want) << c.args;
  EXPECT_TRUE(questions(project_, task_).empty());
  EXPECT_EQ(fake_log("claude"), "");
}

TEST_F(AskQuestion, TheQuestionIsRecordedAndAnsweredByAHeadlessRun) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  auto first = call("ask_question", args("  What does --verbose do?\n  And -q?\n\n"));
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  const auto asked = questions(project_, task_);
  ASSERT_EQ(asked.size(), 1u);
  // Only the outer white space goes: two leading spaces and two trailing newlines. The inner line
  // break and the indent before `And` stay.
  EXPECT_EQ(asked[0].body, "What does --verbose do?\n  And -q?");
  EXPECT_EQ(asked[0].kind, calvorine_core::domain::CommentKind::Question);
  EXPECT_EQ(asked[0].comment_id.size(), 36u);
  // The command has already answered, and the run's end is known only from its event, so the log
  // is read after this wait.
  ASSERT_TRUE(eventually([&] { return ended() == 1; }));
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  // The prompt is the last argument. It is built from the trimmed body, not the raw text sent, and
  // the task is number 1 because it is the project's first.
  EXPECT_EQ(got[0].argv.back(), chat::question_prompt("ASK", 1, "Parse the flags", asked[0].body));
  // Without a worktree the run reads the project's repository.
  EXPECT_EQ(fs::canonical(got[0].cwd), fs::canonical(repo_));

  // Once the task has a worktree of the repository, the next question runs there.
  auto workspace = calvorine_machine::project::workspace_dir(task_);
  ASSERT_TRUE(workspace);
  const fs::path checkout = *workspace / calvorine_machine::git::worktree_name(repo_);
  // A plain directory of the right name is enough for the run to be placed there.
  fs::create_directories(checkout);
  ASSERT_TRUE(call("ask_question", args("and now?")).ok);
  ASSERT_TRUE(eventually([&] { return ended() == 2; }));
  got = runs();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(fs::canonical(got[1].cwd), fs::canonical(checkout));
  EXPECT_EQ(questions(project_, task_).size(), 2u);
}

TEST_F(AskQuestion, TheRunHoldsAFullTokenForTheTaskUntilItEnds) {
  using calvorine_machine::mcp::SessionKind;
  install("claude", "hang\n");
  ASSERT_TRUE(call("ask_question", args("still there?")).ok);
  // There is no waiting here: the token must already be registered when the command returns. The
  // `hang` script keeps the run alive so that it can be seen.
  EXPECT_EQ(state_->mcp()->project_of(SessionKind::Full, task_), project_);
  // Stopping makes sense only once the agent has started. The second condition ends the wait early
  // if the run finished without logging anything.
  ASSERT_TRUE(eventually([&] { return !fake_log("claude").empty() || ended() > 0; }));
  // The Agents page stops it by the run's kind.
  EXPECT_EQ(ok("agents_stop_ask", R"({"taskId":)" + quote(task_) + "}").as_bool(), true);
  ASSERT_TRUE(eventually([&] { return ended() == 1; }));
  // The token's return is polled separately, so the test does not depend on it happening before
  // the done event.
  EXPECT_TRUE(eventually([&] { return !state_->mcp()->project_of(SessionKind::Full, task_); }));

  // A run that ends by itself gives its token back too.
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  ASSERT_TRUE(call("ask_question", args("and now?")).ok);
  ASSERT_TRUE(eventually([&] { return ended() == 2; }));
  EXPECT_TRUE(eventually([&] { return !state_->mcp()->project_of(SessionKind::Full, task_); }));
}

TEST_F(AskQuestion, TheTasksOwnModelBeatsTheProjectsDefault) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  ok("set_agent_model", R"({"projectId":)" + quote(project_) + R"(,"model":"sonnet"})");
  ASSERT_TRUE(call("ask_question", args("which model?")).ok);
  ASSERT_TRUE(eventually([&] { return ended() == 1; }));
  ok("set_task_model", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) +
                           R"(,"model":"opus","effort":null,"reason":null})");
  ASSERT_TRUE(call("ask_question", args("and now?")).ok);
  ASSERT_TRUE(eventually([&] { return ended() == 2; }));
  // The log is read once, after both runs: entry 0 ran with only the project's model set, entry 1
  // with the task's model set as well.
  const auto got = runs();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(after(got[0].argv, "--model"), "sonnet");
  EXPECT_EQ(after(got[1].argv, "--model"), "opus");
}

TEST_F(AskQuestion, AProjectWithoutRepositoriesKeepsTheQuestion) {
  install("claude", "out {\"type\":\"result\",\"result\":\"done\"}\n");
  const auto bare = text_of(ok("create_project", R"({"name":"Bare","key":"BAR","repoPaths":[]})"), "id");
  const auto t = task(bare, "Think about it");
  EXPECT_EQ(refusal("ask_question", R"({"projectId":)" + quote(bare) + R"(,"taskId":)" + quote(t) +
                                        R"(,"question":"where?"})"),
            "project has no repos");
  // Unlike the earlier refusals, this one comes after the question was recorded: the comment
  // stays, though no agent was started.
  const auto kept = questions(bare, t);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].body, "where?");
  EXPECT_EQ(fake_log("claude"), "");
}

}  // namespace
}  // namespace calvorine_test
