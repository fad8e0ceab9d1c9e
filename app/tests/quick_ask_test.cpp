// Quick questions about the code map through the command table, with the scripted fake agent as
// the project's claude program: the refusals before a turn, the first question and its follow-ups
// (continued only while the program still has the conversation), the reply and done events, and
// forgetting an ask while its turn runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/harness.h"
#include "harness/preflight.h"
#include "quick_ask/quick_ask.h"
#include "session_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace qa = calvorine_lib::quick_ask;

std::string text(const json::Value& v, std::string_view key) {
  const auto* f = v.find(key);
  if (f == nullptr) return "<none>";
  return f->is_string() ? f->as_string() : json::to_text(*f);
}

const std::string kInstruction = "A reader of the Code Map of the repo `";

class QuickAsk : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("QA");
  }
  std::string ask_args(const std::string& ask_id, const std::string& question, const std::string& repo = "repo-QA",
                       const std::string& context = "pub fn step() -> u32") {
    return R"({"projectId":)" + quote(project_) + R"(,"repo":)" + quote(repo) + R"(,"askId":)" + quote(ask_id) +
           R"(,"about":"lib.rs#step@1","context":)" + quote(context) + R"(,"question":)" + quote(question) + "}";
  }
  // The payloads sent as `event` for the ask, in order.
  std::vector<json::Value> sent(const std::string& event, const std::string& ask_id) const {
    std::vector<json::Value> out;
    for (const auto& e : shell_.emitted()) {
      if (e.event == event && text(e.payload, "askId") == ask_id) out.push_back(e.payload);
    }
    return out;
  }
  bool done(const std::string& ask_id, std::size_t turns = 1) const {
    return sent("quick-ask://done", ask_id).size() >= turns;
  }
  // The argument lists of the fake program's runs, one per turn.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(fake_log("claude"));
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      if (!v) continue;
      std::vector<std::string> argv;
      for (const auto& a : v->find("argv")->as_array()) argv.push_back(a.as_string());
      out.push_back(std::move(argv));
    }
    return out;
  }
  static std::string after(const std::vector<std::string>& argv, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag) return argv[i + 1];
    }
    return "<none>";
  }
  // What claude keeps of a conversation: its transcript under the home's projects folder.
  void keep_transcript(const std::string& session) {
    const auto folder = root_ / "home" / ".claude" / "projects" / "repo";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (session + ".jsonl")) << "{}\n";
  }
  std::string project_;
};

TEST(QuickAskPrompt, FirstQuestionsAndFollowUps) {
  struct Case {
    std::string context, question;
    bool first;
    std::string want;
  };
  const std::string instruction =
      "A reader of the Code Map of the repo `api` asks one quick question about what they have selected. Your answer "
      "is shown in a small popover where they are looking: at most three short sentences, pointing at `path:line`, no "
      "headings or lists. Read the code before you say it; the map's context below is from the code index, which can "
      "be wrong. Change nothing.";
  const std::vector<Case> cases = {
      {"\n  fn step()  \n", "  who calls it?\n", true,
       instruction + "\n\nAbout src/lib.rs:\nfn step()\n\nThe question: who calls it?"},
      {" \n\t", "why?", true, instruction + "\n\nStill about src/lib.rs.\n\nThe question: why?"},
      {"", " and the tests? ", false, "Still about src/lib.rs.\n\nand the tests?\n\n(As before: at most three short sentences.)"},
      {"x", "more", false, "About src/lib.rs:\nx\n\nmore\n\n(As before: at most three short sentences.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(qa::quick_ask_prompt("api", "src/lib.rs", c.context, c.question, c.first), c.want);
}

TEST_F(QuickAsk, RefusedBeforeAnyTurnStarts) {
  struct Case {
    std::string args, want;
  };
  const std::vector<Case> cases = {
      {ask_args("a-1", " \n\t "), "ask something about the map"},
      {ask_args("a-1", "why?", "nope"), "this project has no repository named `nope`"},
      {R"({"projectId":"no-such-project","repo":"repo-QA","askId":"a","about":"x","context":"","question":"why?"})",
       "project not found: no-such-project"},
      {R"({"projectId":)" + quote(project_) + R"(,"repo":"repo-QA","askId":"a","about":"x","question":"why?"})",
       "invalid args `context` for command `quick_ask`: command quick_ask missing required key context"},
      // Without the agent program on this machine, the program's own refusal.
      {ask_args("a-1", "why?"), calvorine_machine::harness::not_found_message(calvorine_machine::harness::named("claude"))},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal("quick_ask", c.args), c.want) << c.args;
  EXPECT_FALSE(qa::recorded_session("a-1"));
  EXPECT_FALSE(qa::recorded_session("a"));
  EXPECT_EQ(fake_log("claude"), "");
}

TEST_F(QuickAsk, FollowUpsContinueTheConversationWhileTheProgramKeepsIt) {
  install("claude", "out {\"type\":\"result\",\"result\":\"It is called from `lib.rs:5`.\"}\n");
  auto first = call("quick_ask", ask_args("ask-1", "who calls it?"));
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  ASSERT_TRUE(eventually([&] { return done("ask-1"); }));
  auto replies = sent("quick-ask://reply", "ask-1");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(text(replies[0], "text"), "It is called from `lib.rs:5`.");
  EXPECT_EQ(text(replies[0], "stopped"), "false");
  EXPECT_EQ(text(sent("quick-ask://done", "ask-1")[0], "stopped"), "false");

  const auto session = qa::recorded_session("ask-1");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->size(), 36u);  // chosen here: claude takes the session id it is given
  auto argv = runs();
  ASSERT_EQ(argv.size(), 1u);
  EXPECT_EQ(after(argv[0], "--session-id"), *session);
  EXPECT_EQ(after(argv[0], "--model"), "sonnet");
  const std::string prompt = argv[0].back();
  EXPECT_TRUE(prompt.starts_with(kInstruction + "repo-QA`")) << prompt;
  EXPECT_TRUE(prompt.ends_with("About lib.rs#step@1:\npub fn step() -> u32\n\nThe question: who calls it?")) << prompt;
  // No tool server reaches the turn.
  EXPECT_EQ(after(argv[0], "--mcp-config"), "<none>");

  // The program has no transcript of that conversation: the follow-up starts a new one.
  ASSERT_TRUE(call("quick_ask", ask_args("ask-1", "and the tests?")).ok);
  ASSERT_TRUE(eventually([&] { return done("ask-1", 2); }));
  argv = runs();
  ASSERT_EQ(argv.size(), 2u);
  const auto fresh = qa::recorded_session("ask-1");
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *session);
  EXPECT_EQ(after(argv[1], "--session-id"), *fresh);
  EXPECT_TRUE(argv[1].back().starts_with(kInstruction));

  // Once it keeps the conversation, the next question resumes it with the short prompt.
  keep_transcript(*fresh);
  ASSERT_TRUE(call("quick_ask", ask_args("ask-1", "and then?", "repo-QA", "")).ok);
  ASSERT_TRUE(eventually([&] { return done("ask-1", 3); }));
  argv = runs();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(after(argv[2], "--resume"), *fresh);
  EXPECT_EQ(after(argv[2], "--session-id"), "<none>");
  EXPECT_EQ(argv[2].back(), "Still about lib.rs#step@1.\n\nand then?\n\n(As before: at most three short sentences.)");
  EXPECT_EQ(qa::recorded_session("ask-1"), fresh);

  // Forgotten, the next question under the same id starts afresh though the transcript stays.
  EXPECT_EQ(call("quick_ask_forget", R"({"askId":"ask-1"})").json, "null");
  EXPECT_FALSE(qa::recorded_session("ask-1"));
  ASSERT_TRUE(call("quick_ask", ask_args("ask-1", "again?")).ok);
  ASSERT_TRUE(eventually([&] { return done("ask-1", 4); }));
  argv = runs();
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_NE(after(argv[3], "--session-id"), *fresh);
  EXPECT_TRUE(argv[3].back().starts_with(kInstruction));
  EXPECT_EQ(call("quick_ask_forget", R"({"askId":"never-asked"})").json, "null");
}

TEST_F(QuickAsk, ABlankAnswerSendsOnlyTheDoneEvent) {
  install("claude", "out {\"type\":\"result\",\"result\":\"  \\n \"}\n");
  ASSERT_TRUE(call("quick_ask", ask_args("blank", "anything?")).ok);
  ASSERT_TRUE(eventually([&] { return done("blank"); }));
  EXPECT_TRUE(sent("quick-ask://reply", "blank").empty());
  EXPECT_EQ(text(sent("quick-ask://done", "blank")[0], "stopped"), "false");
}

TEST_F(QuickAsk, ForgettingARunningAskStopsItsTurn) {
  install("claude", "hang\n");
  ASSERT_TRUE(call("quick_ask", ask_args("long", "take your time?")).ok);
  ASSERT_TRUE(qa::recorded_session("long"));
  // The program has started once its run is logged.
  ASSERT_TRUE(eventually([&] { return !fake_log("claude").empty(); }));
  EXPECT_EQ(call("quick_ask_forget", R"({"askId":"long"})").json, "null");
  ASSERT_TRUE(eventually([&] { return done("long"); }));
  const auto replies = sent("quick-ask://reply", "long");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(text(replies[0], "stopped"), "true");
  EXPECT_EQ(text(sent("quick-ask://done", "long")[0], "stopped"), "true");
  EXPECT_FALSE(qa::recorded_session("long"));
}

}  // namespace
}  // namespace calvorine_test
