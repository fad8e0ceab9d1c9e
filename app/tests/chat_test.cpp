// The project chat commands through the command table and the two turn adapters, on a real data
// directory and git repository, with the scripted fake agent as the agent program.
#include <gtest/gtest.h>

#include "chat/chat_commands.h"

#include <fstream>
#include <functional>
#include <sstream>

#include "agent/session/harness_driver.h"
#include "chat/chat_prompt.h"
#include "chat/chat_store.h"
#include "discovery/discovery.h"
#include "chat/circuit_chat.h"
#include "tasks/branches.h"
#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "domain/payloads/task_fields.h"
#include "git/names.h"
#include "desktop_host/host.h"
#include "harness/harness.h"
#include "session_commands_fixture.h"
#include "registry/registry.h"
#include "store/staged.h"
#include "util/clock.h"

namespace {

using calvorine_test::SessionFixture;
namespace json = calvorine_core::json;
namespace chat = calvorine_lib::chat;

std::string text(const json::Value& v, std::string_view key) {
  const auto* f = v.find(key);
  if (f == nullptr) return "<none>";
  return f->is_string() ? f->as_string() : json::to_text(*f);
}

// Shared ground for the command tests: one project with one repository and a fake agent that
// answers at once. Tests that need a different agent call install again, which replaces the
// script.
class Chat : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The script prints a single result line and ends, so a turn with it has the reply "Hello
    // back". Tests that check replies depend on this exact text.
    install("claude", "out {\"type\":\"result\",\"result\":\"Hello back\"}\n");
    project_ = project_with_repo("CHA");
  }
  // Already quoted for JSON, so it can be spliced into an argument string without further quotes.
  std::string pid() const { return quote(project_); }
  json::Value sessions() { return ok("global_chat_sessions", R"({"projectId":)" + pid() + "}"); }
  json::Value transcript(const std::string& session) {
    return ok("global_chat_transcript", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(session) + "}");
  }
  // Looks through all events emitted so far, so it stays true after the first finished turn of a
  // session. To wait for a later turn, count messages or prompts instead.
  bool done_for(const std::string& session) const {
    for (const auto& e : shell_.emitted()) {
      if (e.event == "chat://done" && text(e.payload, "sessionId") == session) return true;
    }
    return false;
  }
  // The task's checkout of the project's repository on `branch`, cut from main; its path.
  std::string checkout_of(const std::string& task_id, const std::string& branch) {
    auto workspace = calvorine_lib::commands::workspace_dir(task_id);
    EXPECT_TRUE(workspace);
    // The folder name is derived from the repository path by the same function the application
    // uses. A checkout under another name would not be recognised as this task's.
    const auto path = *workspace / calvorine_machine::git::worktree_name(repo_);
    // Only the parent workspace is created here; the checkout folder itself is left for the
    // worktree command to make.
    std::filesystem::create_directories(*workspace);
    auto added = calvorine_lib::commands::add_task_worktree(repo_, path, branch, "main");
    EXPECT_TRUE(added) << added.error().display();
    return path.string();
  }
  // Stages base changes (task id, new base) in one set of a fresh chat session; the approval's arguments.
  std::string staged_bases(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    // A new session is opened for each call, so the set can't mix with changes an earlier call
    // left open.
    const std::string sid = text(ok("global_chat_clear", R"({"projectId":)" + pid() + "}"), "id");
    auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                                 -> calvorine_core::store::Result<std::string> {
      auto s = CV_TRY(calvorine_core::store::staged::ensure_open_set(c, sid, 10));
      // The pairs are staged in the order given and may name a task twice; the approval has to
      // take them in that order. A base of nullopt takes the task's own base away.
      for (const auto& [id, base] : changes) {
        CV_TRY(calvorine_core::store::staged::stage(c, s.id, id, calvorine_core::domain::Actor::user(),
                                                    calvorine_core::domain::payload::BaseBranchChanged{base}, 11));
      }
      return s.id;
    });
    EXPECT_TRUE(set) << set.error().display();
    // If staging failed, the set id becomes an empty string. The failure has already been
    // recorded, and this avoids reading a result that isn't there.
    return R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) + R"(,"setId":)" + quote(set ? *set : "") +
           R"(,"approved":true})";
  }
  // A "dev" branch one commit ahead of main, and the identity a person's git has for rebasing.
  void with_dev_branch() {
    // Stored in the repository's own configuration, which its worktrees share. A rebase writes new
    // commits and needs a committer, and the test machine may have none configured.
    run_git(repo_, {"config", "user.name", "T"});
    run_git(repo_, {"config", "user.email", "t@example.com"});
    run_git(repo_, {"checkout", "--quiet", "-b", "dev"});
    commit(repo_, "dev.txt");
    // Goes back to main so that the repository's own checkout is where the other helpers expect
    // it, and dev is held by no checkout.
    run_git(repo_, {"checkout", "--quiet", "main"});
  }
  // Whether `rev` is in the history of the checkout's HEAD.
  bool has_in_history(const std::string& checkout, const std::string& rev) {
    calvorine_lib::process::Command cmd;
    // With --is-ancestor git answers through its exit code alone: zero when `rev` is reachable
    // from HEAD, non-zero when it is not. That is why success() is the whole result.
    cmd.argv = {"git", "merge-base", "--is-ancestor", rev, "HEAD"};
    cmd.cwd = checkout;
    auto out = calvorine_lib::process::run(cmd);
    return out && out->success();
  }
  // The last word of each run of the fake program is the prompt.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    // The log holds one JSON object per run. Line breaks inside a prompt are escaped there, so
    // reading line by line never splits a prompt of several lines.
    std::istringstream lines(fake_log("claude"));
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      // Lines that don't parse are skipped. The prompt can be taken from the end of argv because
      // the program's flags come before it.
      if (v) out.push_back(v->find("argv")->as_array().back().as_string());
    }
    return out;
  }
  // The transcript claude keeps of its conversation `id`, as it would write it; its path.
  std::filesystem::path keep_conversation(const std::string& id) {
    // Whether this file exists decides between resuming and starting afresh. The fake agent never
    // writes one, so a test that expects a resumed conversation has to create it first.
    auto home = calvorine_machine::discovery::default_claude_config_home();
    EXPECT_TRUE(home);
    // The fallback to root_ only keeps the path usable after the EXPECT above has failed.
    const auto file = (home ? *home : root_) / "projects" / "chat-repo" / (id + ".jsonl");
    std::filesystem::create_directories(file.parent_path());
    // The content is a bare object, because the tests need the file to be there and not to hold a
    // real conversation.
    std::ofstream(file) << "{}\n";
    return file;
  }
  // Sends a message and waits for its turn's reply; the session.
  json::Value say(const std::optional<std::string>& session, const std::string& message,
                  const std::string& view = "") {
    // Counted before sending, so the wait below is for exactly one further run however many came
    // before.
    const std::size_t before = prompts().size();
    auto answer = ok("global_chat_message", R"({"projectId":)" + pid() + R"(,"sessionId":)" +
                                                (session ? quote(*session) : std::string("null")) +
                                                R"(,"message":)" + quote(message) +
                                                (view.empty() ? std::string() : R"(,"viewContext":)" + view) + "}");
    // A logged prompt only proves that the program has started. The second wait, for a stored
    // assistant message, is what lets a caller send the next message or change the transcript
    // without racing this turn.
    EXPECT_TRUE(eventually([&] { return prompts().size() == before + 1; }));
    const std::string id = text(answer, "id");
    EXPECT_TRUE(eventually([&] {
      auto m = transcript(id).as_array();
      return !m.empty() && text(m.back(), "role") == "assistant";
    }));
    return answer;
  }
  std::string project_;
};

TEST_F(Chat, ClearingStartsANewSessionAndKeepsTheOldOnes) {
  EXPECT_TRUE(sessions().as_array().empty());
  auto first = ok("global_chat_clear", R"({"projectId":)" + pid() + "}");
  EXPECT_EQ(text(first, "title"), "null");
  // The chat session and the agent's own conversation have separate ids. Commands take the first,
  // the agent program's flags the second.
  EXPECT_NE(text(first, "claudeSessionId"), text(first, "id"));
  // The third value is the time and the last one marks a stopped reply. Two optional fields are
  // left empty to see how they are written.
  chat::ChatMessage kept{"user", "keep me", 5, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(chat::append_message(project_, text(first, "id"), kept));

  auto second = ok("global_chat_clear", R"({"projectId":)" + pid() + "}");
  auto listed = sessions().as_array();
  ASSERT_EQ(listed.size(), 2u);
  // The newest session comes first, so the one cleared last is at the top.
  EXPECT_EQ(text(listed[0], "id"), text(second, "id"));
  EXPECT_EQ(text(listed[1], "id"), text(first, "id"));
  EXPECT_TRUE(transcript(text(second, "id")).as_array().empty());
  // Uses call() to compare the raw answer. The empty optional fields and a false `stopped` must be
  // left out of the JSON, not written as null or false.
  const auto answer = call("global_chat_transcript", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(text(first, "id")) + "}");
  EXPECT_EQ(answer.json, R"([{"role":"user","text":"keep me","at":5}])");
}

TEST_F(Chat, TranscriptsOfNoSessionAreEmpty) {
  // An unknown id, an id shaped like a path out of the chat folder and an empty id all give an
  // empty list instead of an error, and registry content never shows up as messages.
  for (const std::string id : {"3f0e8b9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b", "../../registry", ""}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(transcript(id).as_array().empty());
  }
  // A damaged index reads as no sessions, and the next clear starts it again.
  auto dir = chat::chat_dir(project_);
  ASSERT_TRUE(dir);
  // No session has been made yet in this test, so the folder for the damaged index may not exist.
  std::filesystem::create_directories(*dir);
  std::ofstream(*dir / "sessions.json") << "{not json";
  EXPECT_TRUE(sessions().as_array().empty());
  ok("global_chat_clear", R"({"projectId":)" + pid() + "}");
  // One session and not an error: the damaged index was replaced, not kept as something that
  // blocks every later write.
  EXPECT_EQ(sessions().as_array().size(), 1u);
}

TEST_F(Chat, AMessageStartsATurnWhoseReplyIsStored) {
  // Longer than a title may be. The first message supplies the title, cut here from 100 characters
  // to 80.
  const std::string long_text(100, 'x');
  // A null session id makes the command create a session and return it. The view context also
  // carries an `extra` key, which shows that unknown keys are accepted while missing ones are
  // refused.
  auto session = ok("global_chat_message", R"({"projectId":)" + pid() + R"(,"sessionId":null,"message":")" + long_text +
                                               R"(","viewContext":{"kind":"task","taskId":"t-1","tab":"diff","extra":1}})");
  const std::string id = text(session, "id");
  EXPECT_EQ(text(session, "title"), std::string(80, 'x'));
  // The done event is waited for because the command returns the session while the turn is still
  // running.
  ASSERT_TRUE(eventually([&] { return done_for(id); }));
  auto messages = transcript(id).as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(text(messages[0], "role"), "user");
  // A task that does not exist gives no note and no label.
  EXPECT_EQ(messages[0].find("context"), nullptr);
  EXPECT_EQ(text(messages[1], "role"), "assistant");
  EXPECT_EQ(text(messages[1], "text"), "Hello back");
  // A reply that ran to its end has no `stopped` key at all, rather than one set to false.
  EXPECT_EQ(messages[1].find("stopped"), nullptr);
  const auto first_log = fake_log("claude");
  // The first turn hands the program the conversation id chosen beforehand, which is what makes it
  // possible to resume by that id later.
  EXPECT_NE(first_log.find(R"("--session-id",)" + quote(text(session, "claudeSessionId"))), std::string::npos) << first_log;

  // The next message in the session continues the agent's own conversation, and keeps the title.
  keep_conversation(text(session, "claudeSessionId"));
  auto again = ok("global_chat_message", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(id) +
                                             R"(,"message":"and then?"})");
  EXPECT_EQ(text(again, "title"), std::string(80, 'x'));
  // Two turns of one user and one assistant message each make four; the count reaches four only
  // when the second reply is stored.
  ASSERT_TRUE(eventually([&] { return transcript(id).as_array().size() == 4u; }));
  const auto log = fake_log("claude");
  EXPECT_NE(log.find(R"("--resume",)" + quote(text(session, "claudeSessionId"))), std::string::npos) << log;
  // Index 2 is the second user message. It was sent without a view, so it has no label.
  EXPECT_EQ(transcript(id).as_array()[2].find("context"), nullptr);
}

// A conversation the agent program no longer holds is not resumed into nothing: the turn starts it
// afresh under the same id, with the standing instructions, and the reply comes back.
TEST_F(Chat, AConversationThatIsGoneStartsAfresh) {
  const auto first = say(std::nullopt, "hello");
  const std::string id = text(first, "id");
  const std::string conversation = text(first, "claudeSessionId");
  const auto kept = keep_conversation(conversation);
  say(id, "still there?");
  ASSERT_EQ(prompts().size(), 2u);
  // The standing instructions were given in the first turn and live in the agent's conversation,
  // so a resumed turn sends the bare message.
  EXPECT_EQ(prompts()[1], "still there?");

  // Takes away the agent's side only. The chat session and its stored messages are untouched,
  // which is the mismatch this test is about.
  std::filesystem::remove(kept);
  say(id, "and now?");
  std::vector<std::string> runs;
  std::istringstream lines(fake_log("claude"));
  for (std::string line; std::getline(lines, line);) runs.push_back(line);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].find(R"("--resume")"), std::string::npos) << runs[2];
  // The id stays the same although the conversation is new, so the session's stored
  // claudeSessionId remains valid for later turns.
  EXPECT_NE(runs[2].find(R"("--session-id",)" + quote(conversation)), std::string::npos) << runs[2];
  // The whole first-turn prompt has to return here, as a new conversation knows none of the
  // earlier instructions.
  EXPECT_EQ(prompts()[2].rfind("You are a project-wide assistant for CHA.", 0), 0u) << prompts()[2].substr(0, 200);
  const auto messages = transcript(id).as_array();
  // Three turns with two messages each: the restart loses nothing from the stored transcript.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(text(messages[5], "text"), "Hello back");
}

// A stopped reply and a discarded change set are told to the agent once each, before what the
// person is looking at and what the message points at.
TEST_F(Chat, TheStoppedAndDiscardedNotesComeOnceBeforeTheViewAndTheReferences) {
  const std::string stopped =
      "<note>The user STOPPED your previous reply before it finished. Whatever you were in the middle of \u2014 a "
      "sentence, a tool call, a command \u2014 did not complete, and any command you were running was killed. Do not "
      "resume it on your own; answer the message below, and pick the earlier work back up only if the user "
      "asks.</note>\n\n";
  const std::string discarded =
      "<note>The user DISCARDED the changes you previously proposed in this conversation \u2014 none of them were "
      "applied, and any tasks they would have created do not exist. Do not assume they happened; propose them again "
      "only if the user asks.</note>\n\n";
  // Creates CHA-1, which the later message names. Without it there would be no references block to
  // check the order against.
  task(project_, "Write the notes");
  const auto first = say(std::nullopt, "hello");
  const std::string id = text(first, "id");
  // Makes the next turn a resumed one, so its prompt begins with the notes and not with the
  // standing instructions.
  keep_conversation(text(first, "claudeSessionId"));
  EXPECT_EQ(prompts()[0].find("<note>"), std::string::npos);

  // The person stopped the agent's next reply, and discarded the changes it staged.
  ASSERT_TRUE(chat::append_message(project_, id, chat::ChatMessage{"user", "do it", 5, std::nullopt, std::nullopt, false}));
  // The final `true` marks the reply as stopped. The stopped note depends on this being the last
  // message when the next one is sent.
  ASSERT_TRUE(chat::append_message(project_, id, chat::ChatMessage{"assistant", "Half", 6, std::nullopt, std::nullopt, true}));
  // The set is opened but nothing is staged in it. Discarding it is still enough to produce the
  // discarded note.
  auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                               -> calvorine_core::store::Result<std::string> {
    auto s = CV_TRY(calvorine_core::store::staged::ensure_open_set(c, id, 10));
    return s.id;
  });
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_TRUE(ok("resolve_chat_change_set", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(id) +
                                                R"(,"setId":)" + quote(*set) + R"(,"approved":false})")
                  .is_null());

  say(id, "what about CHA-1?", R"({"kind":"stats","taskIds":["a"]})");
  const std::string second = prompts()[1];
  const std::string view =
      "<current-view>\nThe user is looking at the project's Statistics page. It lists 1 task(s) waiting on them";
  // Starts-with on the joined texts fixes the order: stopped, discarded, then the current view,
  // with nothing between them.
  ASSERT_EQ(second.rfind(stopped + discarded + view, 0), 0u) << second.substr(0, 800);
  const auto refs = second.find("\n</current-view>\n\n<referenced>\n");
  EXPECT_NE(refs, std::string::npos) << second;
  // A resumed prompt ends in the plain message, without the "The user says:" line that only a
  // first prompt has.
  EXPECT_TRUE(second.ends_with("</referenced>\n\nwhat about CHA-1?")) << second.substr(second.size() - 200);

  // Neither is told again.
  say(id, "thanks");
  // The discarded note is used up by the turn that carried it, and the stopped reply is no longer
  // last, since a finished reply now follows it.
  EXPECT_EQ(prompts()[2], "thanks");
  // The person's own message last is no stopped reply.
  ASSERT_TRUE(chat::append_message(project_, id, chat::ChatMessage{"user", "hm", 7, std::nullopt, std::nullopt, false}));
  say(id, "again");
  EXPECT_EQ(prompts()[3], "again");
}

TEST_F(Chat, MessageRefusals) {
  // An id that was given but is unknown is an error. It is not treated like a null id, which would
  // create a session.
  EXPECT_EQ(refusal("global_chat_message", R"({"projectId":)" + pid() + R"(,"sessionId":"nope","message":"hi"})"),
            "chat session not found: nope");
  // A project may exist without repositories, but a turn needs one as its working folder, so the
  // message is refused.
  const auto empty = ok("create_project", R"({"name":"Bare","key":"BAR","repoPaths":[]})");
  EXPECT_EQ(refusal("global_chat_message", R"({"projectId":)" + quote(text(empty, "id")) + R"(,"message":"hi"})"),
            "this project has no repos to ground a chat session in");
  // A view context missing a key of its kind is refused before anything is stored.
  const auto bad = refusal("global_chat_message",
                           R"({"projectId":)" + pid() + R"(,"message":"hi","viewContext":{"kind":"task","taskId":"t"}})");
  // Only the start is fixed and the missing key is looked for separately, which leaves the rest of
  // the parser's wording free.
  EXPECT_EQ(bad.rfind("invalid args `viewContext` for command `global_chat_message`", 0), 0u) << bad;
  EXPECT_NE(bad.find("tab"), std::string::npos) << bad;
  // A field given twice is refused too, though the call's value keeps only the last.
  for (const auto& [view, doubled] : std::vector<std::pair<std::string, std::string>>{
           {R"({"kind":"stats","taskIds":[],"taskIds":["a"]})", "taskIds"},
           {R"({"kind":"task","taskId":"a","tab":"diff","taskId":"b"})", "taskId"},
           {R"({"kind":"stats","kind":"review","taskIds":[]})", "kind"}}) {
    const auto twice = refusal("global_chat_message",
                               R"({"projectId":)" + pid() + R"(,"message":"hi","viewContext":)" + view + "}");
    EXPECT_EQ(twice.rfind("invalid args `viewContext` for command `global_chat_message`: duplicate field `" + doubled + "`",
                          0),
              0u)
        << twice;
  }
  // Several of the calls above gave no session id and would have created a session if accepted. An
  // empty list proves that the checks run before anything is written.
  EXPECT_TRUE(sessions().as_array().empty());
  // Leaving out `approved` is an error and not a silent yes or no. It is reported although the
  // session and set ids are made up, so arguments are checked before the lookup.
  const auto approved = refusal("resolve_chat_change_set", R"({"projectId":)" + pid() +
                                                              R"(,"sessionId":"s","setId":"c"})");
  EXPECT_EQ(approved.rfind("invalid args `approved`", 0), 0u) << approved;
}

TEST_F(Chat, TheFirstTurnCarriesTheStandingInstructionsAndWhatTheMessagePointsAt) {
  const std::string task_id = task(project_, "Write the notes");
  // README.md is written once bare and once as a reference; only the second may produce a line.
  // The task key is in lower case and must still match CHA-1.
  const std::string message = "Is README.md (@repo-CHA/README.md) what cha-1 wants?";
  auto session = ok("global_chat_message", R"({"projectId":)" + pid() + R"(,"message":)" + quote(message) + "}");
  const std::string id = text(session, "id");
  ASSERT_TRUE(eventually([&] { return done_for(id); }));
  ASSERT_EQ(prompts().size(), 1u);
  const std::string first = prompts()[0];
  EXPECT_EQ(first.rfind("You are a project-wide assistant for CHA. You can help with any task in this project", 0), 0u)
      << first.substr(0, 200);
  const std::string block = "<referenced>\nThe user's message points at these:\n- the file @repo-CHA/README.md — read it at " +
                            (std::filesystem::path(repo_) / "README.md").string() +
                            "\n- task CHA-1 \"Write the notes\" (state: backlog, task_id: " + task_id + ")\n";
  const auto at = first.find(block);
  // Fatal because `at` is the starting point of the next search, which checks that the block
  // closes right before the message.
  ASSERT_NE(at, std::string::npos) << first.substr(first.size() - 600);
  EXPECT_NE(first.find("</referenced>\n\nThe user says:\n" + message, at), std::string::npos);

  // A resumed conversation gets only what the message points at and the message.
  keep_conversation(text(session, "claudeSessionId"));
  auto again = ok("global_chat_message", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(id) +
                                             R"(,"message":"and CHA-2?"})");
  ASSERT_TRUE(eventually([&] { return prompts().size() == 2u; }));
  // CHA-2 does not exist, so there is no references block and the prompt is the message exactly as
  // typed.
  EXPECT_EQ(prompts()[1], "and CHA-2?");
}

TEST_F(Chat, ViewContextsBecomeTheCurrentViewNoteAndItsLabel) {
  const std::string task_id = task(project_, "Write the notes");
  const std::string initiative =
      text(ok("create_initiative", R"({"projectId":)" + pid() + R"(,"name":"Search speed"})"), "id");
  // One character over the label's limit of 40. The label gets the first 40 and an ellipsis, while
  // the note keeps all 41.
  const std::string long_name(41, 'n');
  const std::string long_initiative =
      text(ok("create_initiative", R"({"projectId":)" + pid() + R"(,"name":)" + quote(long_name) + "}"), "id");
  // Shared by the cases and by the loop: each note must end this way, blank line included, so that
  // the message can follow directly.
  const std::string end = "\n</current-view>\n\n";
  // A row of the table: the view as JSON, and what must and must not come out of it. `holds` can
  // be fragments, so a row need not repeat a whole note.
  struct Case {
    std::string json;
    std::string label;                      // empty: no note and no label
    std::vector<std::string> holds;         // texts the note has, in this order
    std::vector<std::string> lacks;
  };
  // Several rows differ only in one detail. View "Board" and tab "Review" are written with
  // capitals and are not recognised: the first falls back to the task list, the second drops the
  // sentence about the tab. Unknown tasks or initiatives and an empty selection give no note,
  // while empty statistics and review lists still do.
  const std::vector<Case> cases = {
      {R"({"kind":"stats","taskIds":["a","b","c"]})", "Statistics \u00b7 3 waiting",
       {"<current-view>\nThe user is looking at the project's Statistics page. It lists 3 task(s) waiting on them, "
        "most urgent first, with these task_ids: a, b, c. When they ask what to pick up, what needs them, or refer to "
        "\"these\" or \"the list\", they mean those tasks in that order. Call `get_task` on the ones you need before "
        "answering anything that turns on their details." + end},
       {}},
      {R"({"kind":"stats","taskIds":[]})", "Statistics",
       {"<current-view>\nThe user is looking at the project's Statistics page, which reports that nothing is currently "
        "waiting on them. No single task is open, so they are asking across the project." + end},
       {}},
      {R"({"kind":"tasks","view":"board","states":["todo","done"],"labels":["ui"],"visible":7})", "Board view",
       {"<current-view>\nThe user is looking at the task board, filtered to states todo, done, filtered to labels ui. "
        "7 task(s) are visible.\nNo single task is open, so they are asking across the project. If a request is "
        "ambiguous about which task it means, ask rather than guessing." + end},
       {}},
      {R"({"kind":"tasks","view":"gantt","states":[],"labels":[],"visible":0})", "Gantt view",
       {"the Gantt chart of tasks by start and due date. 0 task(s)"}, {"filtered"}},
      {R"({"kind":"tasks","view":"Board","states":[],"labels":["x"],"visible":1})", "Task list",
       {"the task list, filtered to labels x. 1 task(s)"}, {"states"}},
      {R"({"kind":"review","taskIds":["a","b"]})", "Review queue \u00b7 2",
       {"<current-view>\nThe user is looking at the Review queue: 2 task(s) whose changes are waiting on a human read",
        "with these task_ids: a, b.", "a human reads the diff and decides." + end},
       {}},
      {R"({"kind":"review","taskIds":[]})", "Review queue",
       {", which reports that no diff is waiting on them."}, {}},
      {R"({"kind":"selection","taskIds":["a","b"]})", "2 selected",
       {"<current-view>\nThe user has selected 2 task(s) in the task list to work on together, with these task_ids, in "
        "the order they appear on screen: a, b.\n",
        "they mean exactly those 2 and nothing else"},
       {}},
      {R"({"kind":"selection","taskIds":[]})", "", {}, {}},
      {R"({"kind":"task","taskId":)" + quote(task_id) + R"(,"tab":"review"})", "CHA-1",
       {"<current-view>\nThe user is looking at task CHA-1 \"Write the notes\" (state: backlog, task_id: " + task_id +
            "). They are on its Review tab, reading the diff its agent produced.",
        "\nWhen they say \"this task\", \"it\", \"this\", or ask something without naming a task, they mean CHA-1. "
        "Call `get_task`"},
       {}},
      {R"({"kind":"task","taskId":)" + quote(task_id) + R"(,"tab":"changes"})", "CHA-1", {" They are on its Changes tab"},
       {}},
      {R"({"kind":"task","taskId":)" + quote(task_id) + R"(,"tab":"Review"})", "CHA-1",
       {"task_id: " + task_id + ").\nWhen they say"}, {"tab"}},
      {R"({"kind":"task","taskId":"no-such-task","tab":"review"})", "", {}, {}},
      {R"({"kind":"initiative","initiativeId":)" + quote(initiative) + "}", "Initiative \u00b7 Search speed",
       {"<current-view>\nThe user is looking at the Initiative \"Search speed\" on the Initiatives page (state: ",
        ", worked by hand (no Steward), initiative_id: " + initiative + ").\nWhen they say \"this initiative\"",
        "they mean \"Search speed\".", "say which control on this page does it." + end},
       {}},
      {R"({"kind":"initiative","initiativeId":)" + quote(long_initiative) + "}",
       "Initiative \u00b7 " + long_name.substr(0, 40) + "\u2026", {"\"" + long_name + "\" on the Initiatives page"}, {}},
      {R"({"kind":"initiative","initiativeId":"no-such-initiative"})", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Parses each row with the type's own JSON reader, so the table covers key names as well as
    // wording.
    auto v = json::from_text<chat::ViewContext>(c.json);
    ASSERT_TRUE(v) << v.error().message();
    const auto note = chat::current_view_note(*state_, project_, "CHA", *v);
    if (c.label.empty()) {
      EXPECT_FALSE(note.has_value()) << note->note;
      // A row without a label expects no note, so there is nothing more to compare.
      continue;
    }
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->label, c.label);
    EXPECT_TRUE(note->note.starts_with("<current-view>\n")) << note->note;
    EXPECT_TRUE(note->note.ends_with(end)) << note->note;
    std::size_t at = 0;
    for (const auto& part : c.holds) {
      const auto found = note->note.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin\n" << note->note;
      // The position moves on only after a match. After a miss the later parts are still searched
      // from the last good place, so one failure doesn't hide the others.
      if (found != std::string::npos) at = found + part.size();
    }
    for (const auto& part : c.lacks) EXPECT_EQ(note->note.find(part), std::string::npos) << part << "\nin\n" << note->note;
  }
  // The count of visible tasks can't be negative, and a view without a kind can't be told apart
  // from the others; both fail to parse instead of getting a default.
  EXPECT_FALSE(json::from_text<chat::ViewContext>(R"({"kind":"tasks","view":"list","states":[],"labels":[],"visible":-1})"));
  EXPECT_FALSE(json::from_text<chat::ViewContext>(R"({"view":"list"})"));
}

// The message keeps the label; the agent's prompt gets the note.
TEST_F(Chat, AMessageKeepsTheViewsLabelAndItsPromptTheNote) {
  const auto first = say(std::nullopt, "what now?", R"({"kind":"stats","taskIds":["a","b","c"]})");
  const std::string id = text(first, "id");
  // The label is stored with the user's message for display. The long note is not part of the
  // transcript and goes only into the prompt.
  EXPECT_EQ(text(transcript(id).as_array()[0], "context"), "Statistics \u00b7 3 waiting");
  EXPECT_NE(prompts()[0].find("<current-view>\nThe user is looking at the project's Statistics page. It lists 3 task(s) "
                              "waiting on them, most urgent first, with these task_ids: a, b, c."),
            std::string::npos)
      << prompts()[0];
  EXPECT_EQ(prompts()[0].find("statistics of tasks"), std::string::npos);
  // An empty selection is no view at all.
  say(id, "and these?", R"({"kind":"selection","taskIds":[]})");
  // Index 2 is the second user message, after the first turn's pair.
  EXPECT_EQ(transcript(id).as_array()[2].find("context"), nullptr);
  EXPECT_EQ(prompts()[1].find("<current-view>"), std::string::npos) << prompts()[1];
}

TEST_F(Chat, ChangeSetsAreAppliedOrDiscarded) {
  const std::string task_id = task(project_, "Old title");
  auto session = ok("global_chat_clear", R"({"projectId":)" + pid() + "}");
  const std::string sid = text(session, "id");
  // Opens or reuses the session's set and stages one rename in it. Once a set has been resolved it
  // is no longer open, so the second call gets a new one.
  auto stage = [&](const std::string& title) {
    auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                                 -> calvorine_core::store::Result<std::string> {
      auto s = CV_TRY(calvorine_core::store::staged::ensure_open_set(c, sid, 10));
      CV_TRY(calvorine_core::store::staged::stage(c, s.id, task_id, calvorine_core::domain::Actor::user(),
                                                  calvorine_core::domain::payload::TitleChanged{title}, 11));
      return s.id;
    });
    EXPECT_TRUE(set) << set.error().display();
    return set ? *set : std::string();
  };
  auto args = [&](const std::string& set, bool approved) {
    return R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) + R"(,"setId":)" + quote(set) +
           R"(,"approved":)" + (approved ? "true" : "false") + "}";
  };
  const std::string refused = stage("Never");
  EXPECT_TRUE(ok("resolve_chat_change_set", args(refused, false)).is_null());
  EXPECT_EQ(read_task(project_, task_id).title, "Old title");
  // A discarded set can't be approved afterwards. The refusal names the set, so an approval sent
  // twice or too late changes nothing.
  EXPECT_EQ(refusal("resolve_chat_change_set", args(refused, true)),
            "there is no open change set " + refused + " in this chat session");

  const std::string wanted = stage("New title");
  EXPECT_TRUE(ok("resolve_chat_change_set", args(wanted, true)).is_null());
  EXPECT_EQ(read_task(project_, task_id).title, "New title");
  bool told = false;
  // The event is matched by session as well as by name, since it tells a particular chat to reload
  // its changes.
  for (const auto& e : shell_.emitted()) told = told || (e.event == "chat://changes" && text(e.payload, "sessionId") == sid);
  EXPECT_TRUE(told);
}

TEST_F(Chat, AChangeOfBaseWaitsForTheTasksRunningSession) {
  // Replaces the fake agent with one that doesn't end, so the session started below is really
  // running when the approval arrives.
  install("claude", "hang\n");
  const std::string task_id = task(project_, "Busy");
  // Here dev is at the same commit as main. The base can change without any conflict, so the
  // running session is the only reason for a refusal.
  run_git(repo_, {"branch", "dev"});
  const std::string checkout = checkout_of(task_id, "busy");
  const std::string sid = text(ok("global_chat_clear", R"({"projectId":)" + pid() + "}"), "id");
  calvorine_machine::agent::session::SessionLaunch launch;
  // The session is registered under the task's id. The approval finds the running work by this
  // key, and the kill below uses it too.
  launch.key = task_id;
  launch.harness = &calvorine_machine::agent::session::driver_for(calvorine_machine::harness::HarnessId::Claude);
  launch.session_id = calvorine_core::domain::Event::new_id();
  launch.cwd = repo_;
  ASSERT_TRUE(state_->task_sessions().spawn(calvorine_lib::host::of(*app_), launch));
  auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                               -> calvorine_core::store::Result<std::string> {
    auto s = CV_TRY(calvorine_core::store::staged::ensure_open_set(c, sid, 10));
    CV_TRY(calvorine_core::store::staged::stage(c, s.id, task_id, calvorine_core::domain::Actor::user(),
                                                calvorine_core::domain::payload::BaseBranchChanged{"dev"}, 11));
    return s.id;
  });
  ASSERT_TRUE(set) << set.error().display();
  const std::string args = R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) + R"(,"setId":)" + quote(*set) +
                           R"(,"approved":true})";
  const auto number = std::to_string(read_task(project_, task_id).number);
  // The number is read from the ledger, but the text is otherwise compared in full, because the
  // person acts on it: it names the task and says what to do next.
  EXPECT_EQ(refusal("resolve_chat_change_set", args),
            "These changes can't be applied yet: CHA-" + number +
                "'s agent session is running, so its branch can't be moved onto a new base. Stop or pause it, then "
                "approve them again.");
  // Neither side may have moved: the ledger has no new base and the checkout's HEAD is still
  // main's commit.
  EXPECT_EQ(read_task(project_, task_id).base_branch, std::nullopt);
  EXPECT_EQ(git_out(checkout, {"rev-parse", "HEAD"}), git_out(repo_, {"rev-parse", "main"}));
  // Once the session is gone the same approval goes through.
  state_->task_sessions().kill(task_id);
  // Works with the same arguments because a refusal leaves the set open, so nothing has to be
  // staged again.
  EXPECT_TRUE(ok("resolve_chat_change_set", args).is_null());
  EXPECT_EQ(read_task(project_, task_id).base_branch, std::optional<std::string>("dev"));
}

TEST_F(Chat, AnApprovedChangeOfBaseMovesTheTasksCheckoutWithItsOwnCommits) {
  with_dev_branch();
  const std::string moving = task(project_, "Moves");
  const std::string checkout = checkout_of(moving, "moves");
  // Gives the branch a commit of its own, which has to survive the move. The file name doubles as
  // the commit's subject and is looked up in the log further down.
  commit(checkout, "mine.txt");
  const std::string unstarted = task(project_, "No checkout");

  // One task has a checkout and one has none. Both get the new base in the ledger, but only the
  // first has commits to move.
  EXPECT_TRUE(ok("resolve_chat_change_set", staged_bases({{moving, "dev"}, {unstarted, "dev"}})).is_null());
  EXPECT_EQ(read_task(project_, moving).base_branch, std::optional<std::string>("dev"));
  EXPECT_EQ(read_task(project_, unstarted).base_branch, std::optional<std::string>("dev"));
  EXPECT_TRUE(has_in_history(checkout, "dev"));
  // Everything on top of dev is the task's single commit, so dev's own commit was taken over as
  // history and not copied onto the branch.
  EXPECT_EQ(git_out(checkout, {"log", "--format=%s", "dev..HEAD"}), "mine.txt");
  // Changing the base must not create a checkout for a task that has none.
  EXPECT_FALSE(calvorine_lib::commands::has_any_worktree(unstarted));

  // Two changes of one task in one set chain: the second starts from where the first left it.
  EXPECT_TRUE(ok("resolve_chat_change_set", staged_bases({{moving, std::nullopt}, {moving, "dev"}})).is_null());
  EXPECT_EQ(read_task(project_, moving).base_branch, std::optional<std::string>("dev"));
  EXPECT_TRUE(has_in_history(checkout, "dev"));
  // The task's commit is there once after two moves, neither lost nor duplicated.
  EXPECT_EQ(git_out(checkout, {"log", "--format=%s", "dev..HEAD"}), "mine.txt");
}

TEST_F(Chat, AMoveThatCannotBeMadeUndoesTheOnesBeforeItAndAppliesNothing) {
  with_dev_branch();
  const std::string first = task(project_, "First");
  const std::string first_checkout = checkout_of(first, "first");
  commit(first_checkout, "first.txt");
  const std::string dirty = task(project_, "Dirty");
  const std::string dirty_checkout = checkout_of(dirty, "dirty");
  commit(dirty_checkout, "dirty.txt");
  // Overwrites a file that is already committed, so the worktree has an uncommitted change and
  // can't be rebased.
  std::ofstream(std::filesystem::path(dirty_checkout) / "dirty.txt") << "not committed\n";

  // The order is essential: the task that can be moved comes first, so its branch has already
  // moved when the second one fails and there is something to undo.
  const std::string args = staged_bases({{first, "dev"}, {dirty, "dev"}});
  EXPECT_EQ(refusal("resolve_chat_change_set", args),
            "These changes can't be applied: CHA-" + std::to_string(read_task(project_, dirty).number) +
                "'s branch could not be moved onto its new base — the worktree has uncommitted changes — commit or "
                "discard them first");
  // The first checkout is back on main with its own commit; the uncommitted work is untouched.
  EXPECT_FALSE(has_in_history(first_checkout, "dev"));
  // Asked against main, the branch again has just its own commit, so the undo restored the old
  // position and not merely the ledger.
  EXPECT_EQ(git_out(first_checkout, {"log", "--format=%s", "main..HEAD"}), "first.txt");
  EXPECT_FALSE(has_in_history(dirty_checkout, "dev"));
  std::ifstream kept(std::filesystem::path(dirty_checkout) / "dirty.txt");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "not committed");
  // The first task's base is unset as well, although its move had worked: the set is applied as a
  // whole or not at all.
  EXPECT_EQ(read_task(project_, first).base_branch, std::nullopt);
  EXPECT_EQ(read_task(project_, dirty).base_branch, std::nullopt);

  // Once the work is committed the same set goes through.
  run_git(dirty_checkout, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-am", "more"});
  EXPECT_TRUE(ok("resolve_chat_change_set", args).is_null());
  EXPECT_TRUE(has_in_history(first_checkout, "dev"));
  EXPECT_TRUE(has_in_history(dirty_checkout, "dev"));
  EXPECT_EQ(read_task(project_, dirty).base_branch, std::optional<std::string>("dev"));
}

TEST_F(Chat, TheOpenChangeSetIsShownByTheTasksItChangesAndTheOnesItNames) {
  const std::string parent = task(project_, "Parent");
  const std::string a = task(project_, "Alpha");
  const std::string b = task(project_, "Beta");
  const std::string sid = text(ok("global_chat_clear", R"({"projectId":)" + pid() + "}"), "id");
  // Used for every read of the set below, so the answers differ only by what has been staged or
  // resolved in between.
  const std::string view_args = R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) + "}";
  EXPECT_TRUE(ok("chat_change_set", view_args).is_null());  // no open set

  namespace staged = calvorine_core::store::staged;
  namespace payload = calvorine_core::domain::payload;
  using calvorine_core::domain::Actor;
  std::string set_id;
  std::string made;
  // Returns nothing because ASSERT_TRUE needs a void function. A failure there leaves only this
  // lambda, and the test itself goes on.
  auto stage = [&](const std::function<calvorine_core::store::Result<void>(calvorine_core::store::sqlite::Connection&)>& f) {
    auto done = state_->with_ledger(project_, f);
    ASSERT_TRUE(done) << done.error().display();
  };
  stage([&](auto& c) -> calvorine_core::store::Result<void> {
    // The id is kept outside the ledger call, as later stages add to this same set and the discard
    // names it.
    set_id = CV_TRY(staged::ensure_open_set(c, sid, 10)).id;
    return {};
  });
  EXPECT_TRUE(ok("chat_change_set", view_args).is_null());  // an open set that holds nothing yet
  std::int64_t new_number = 0;
  stage([&](auto& c) -> calvorine_core::store::Result<void> {
    // The six entries get places 1 to 6 in the order staged. Task `a` has 1, 3 and 5, the created
    // task 2 and 4, and the trigger 6. Work for the two tasks is deliberately interleaved, to show
    // that the view groups by task and still keeps the places.
    CV_TRY(staged::stage(c, set_id, a, Actor::user(), payload::TitleChanged{"Alpha 2"}, 11));
    auto created = CV_TRY(staged::stage_created_task(c, set_id, Actor::user(), "Fresh", parent, std::nullopt, false, 12));
    made = created.task_id;
    new_number = created.number;
    CV_TRY(staged::stage(c, set_id, a, Actor::user(), payload::DependencyAdded{b}, 13));
    CV_TRY(staged::stage(c, set_id, made, Actor::user(), payload::DependencyAdded{parent}, 14));
    // Names a task that doesn't exist. The event still counts as a change of `a`, but the id can't
    // be given a title.
    CV_TRY(staged::stage(c, set_id, a, Actor::user(), payload::DependencyRemoved{"no-such-task"}, 15));
    CV_TRY(staged::stage_fire(c, set_id, "trig-1", "Nightly", {{"env", "prod"}}, "runs nightly", 16));
    return {};
  });

  const json::Value view = ok("chat_change_set", view_args);
  EXPECT_EQ(text(view, "id"), set_id);
  // Five task events and one fire: the count covers everything in the set, not just the tasks.
  EXPECT_EQ(text(view, "changeCount"), "6");
  const auto& tasks = view.find("tasks")->as_array();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(text(tasks[0], "taskId"), a);
  // Shows the title as it would be after approval; the ledger still has "Alpha".
  EXPECT_EQ(text(tasks[0], "title"), "Alpha 2");
  EXPECT_EQ(text(tasks[0], "isNew"), "false");
  EXPECT_EQ(text(tasks[0], "parentId"), "null");
  ASSERT_EQ(tasks[0].find("events")->as_array().size(), 3u);
  // The second event of `a` is the dependency on `b`, staged third. The place is counted over the
  // whole set and does not restart for each task.
  EXPECT_EQ(text(tasks[0].find("events")->as_array()[1], "seq"), "3");  // its place in the set
  EXPECT_EQ(text(tasks[1], "taskId"), made);
  EXPECT_EQ(text(tasks[1], "title"), "Fresh");
  EXPECT_EQ(text(tasks[1], "number"), std::to_string(new_number));
  EXPECT_EQ(text(tasks[1], "isNew"), "true");
  EXPECT_EQ(text(tasks[1], "parentId"), parent);
  // The creation itself counts as an event of the new task, next to its dependency.
  EXPECT_EQ(tasks[1].find("events")->as_array().size(), 2u);
  // Named once each, in order of first mention; an id nobody knows is left out.
  const auto& named = view.find("named")->as_array();
  ASSERT_EQ(named.size(), 2u);
  // The parent comes before `b` because the created task mentions it at place 2, and `b` first
  // appears at place 3. It is mentioned again at place 4 but listed once.
  EXPECT_EQ(text(named[0], "taskId"), parent);
  EXPECT_EQ(text(named[0], "title"), "Parent");
  EXPECT_EQ(text(named[1], "taskId"), b);
  const auto& fires = view.find("fires")->as_array();
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(text(fires[0], "triggerName"), "Nightly");
  // The pairs given when staging come back as a JSON object, with the argument's name as the key.
  EXPECT_EQ(json::to_text(*fires[0].find("arguments")), R"({"env":"prod"})");

  // Once discarded there is nothing to show.
  EXPECT_TRUE(ok("resolve_chat_change_set", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) +
                                                R"(,"setId":)" + quote(set_id) + R"(,"approved":false})")
                  .is_null());
  EXPECT_TRUE(ok("chat_change_set", view_args).is_null());
  // Stopping a command that is not running changes nothing.
  EXPECT_TRUE(ok("stop_chat_command", R"({"runId":"never-ran"})").is_null());
}

TEST_F(Chat, TasksAChangeSetCreatesInACloudBoundProjectKeepAProvisionalNumber) {
  // The local run has to come first, since the binding stays in place once made and both runs use
  // the same project.
  for (const bool cloud : {false, true}) {
    if (cloud) bind_to_cloud(project_, "cloud-cha");
    const std::string sid = text(ok("global_chat_clear", R"({"projectId":)" + pid() + "}"), "id");
    std::string made;
    auto set = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                                 -> calvorine_core::store::Result<std::string> {
      auto s = CV_TRY(calvorine_core::store::staged::ensure_open_set(c, sid, 10));
      // The last flag says whether the number is provisional. It is passed as `cloud`, so the
      // staged task matches what the project is at that moment.
      made = CV_TRY(calvorine_core::store::staged::stage_created_task(c, s.id, calvorine_core::domain::Actor::user(),
                                                                      "Staged", std::nullopt, std::nullopt, cloud, 11))
                 .task_id;
      return s.id;
    });
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_TRUE(ok("resolve_chat_change_set", R"({"projectId":)" + pid() + R"(,"sessionId":)" + quote(sid) +
                                                  R"(,"setId":)" + quote(*set) + R"(,"approved":true})")
                    .is_null());
    // Approval turns the staged task into a real one but must not settle its number: in the bound
    // project it stays pending, in the local one it never was.
    EXPECT_EQ(read_task(project_, made).number_pending, cloud);
  }
}

// Calls the turn functions directly instead of through the command table. This allows arguments
// the commands would not pass on and shows what a turn stores by itself, without the user message
// that the command adds.
class Turns : public Chat {
 protected:
  // Taken from the application under test, so events sent by a turn end up in the same shell_ that
  // the tests read.
  std::shared_ptr<calvorine_machine::host::Host> host() { return calvorine_lib::host::of(*app_); }
  const calvorine_machine::harness::Harness& claude() {
    return calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude);
  }
};

TEST_F(Turns, CircuitDesignTurnsUseOnlyTheToolServer) {
  // No user message is passed for storage, which is why one saved message, the reply, is the
  // complete result.
  auto started = chat::run_circuit_design_turn(host(), claude(), "circuit-1", "3f0e8b9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
                                               repo_, "design it", false, std::nullopt, std::nullopt, std::nullopt,
                                               nullptr);
  ASSERT_TRUE(started) << started.error().display();
  // Loading may fail or give an empty chat until the reply has been saved, so both are treated as
  // not ready yet.
  ASSERT_TRUE(eventually([&] {
    auto m = chat::circuit_chat::load("circuit-1");
    return m && m->messages.size() == 1u;
  }));
  auto messages = chat::circuit_chat::load("circuit-1")->messages;
  EXPECT_EQ(messages[0].role, "assistant");
  EXPECT_EQ(messages[0].text, "Hello back");
  const auto log = fake_log("claude");
  // A design turn works through its tools only, so the program must not be given further folders
  // to read.
  EXPECT_EQ(log.find("--add-dir"), std::string::npos) << log;
  // The done notice follows the saved reply, from the turn's own thread.
  EXPECT_TRUE(eventually([&] {
    bool done = false;
    for (const auto& e : shell_.emitted()) done = done || (e.event == "circuit://done" && text(e.payload, "circuitId") == "circuit-1");
    return done;
  }));
}

// A reply that cannot be saved is not dropped in silence: the done notice says why, and the next
// turn saves normally once the store is writable again.
TEST_F(Turns, AReplyThatCannotBeSavedIsSaidOnTheDoneNotice) {
  auto root = calvorine_lib::store::registry::data_dir();
  ASSERT_TRUE(root);
  // The path where this circuit's chat file is kept. Putting a folder there makes saving fail
  // without touching file permissions.
  const auto blocked = std::filesystem::path(*root) / "circuit-chats" / "circuit-2.json";
  std::filesystem::create_directories(blocked / "in-the-way");  // a folder where the message file goes
  auto started = chat::run_circuit_design_turn(host(), claude(), "circuit-2", "3f0e8b9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
                                               repo_, "design it", false, std::nullopt, std::nullopt, std::nullopt,
                                               nullptr);
  ASSERT_TRUE(started) << started.error().display();
  std::optional<json::Value> done;
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : shell_.emitted()) {
      // Keeps the whole payload for the checks below, since the wait itself only needs to know
      // that the notice has come.
      if (e.event == "circuit://done" && text(e.payload, "circuitId") == "circuit-2") done = e.payload;
    }
    return done.has_value();
  }));
  // The turn did run to its end. `stopped` therefore stays false, and the trouble with saving is
  // told only through `error`.
  EXPECT_EQ(text(*done, "stopped"), "false");
  EXPECT_TRUE(text(*done, "error").starts_with("the agent's reply could not be saved in the design chat of circuit "
                                               "circuit-2: "))
      << text(*done, "error");
  // Removes the folder together with what is in it, so the next save finds the path free.
  std::filesystem::remove_all(blocked);
  ASSERT_TRUE(chat::run_circuit_design_turn(host(), claude(), "circuit-2", "3f0e8b9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b", repo_,
                                            "again", true, std::nullopt, std::nullopt, std::nullopt, nullptr));
  ASSERT_TRUE(eventually([&] {
    auto m = chat::circuit_chat::load("circuit-2");
    // A single message is expected: the second reply is stored, and the one that was lost is not
    // brought back later.
    return m && m->messages.size() == 1u;
  }));
  EXPECT_EQ(chat::circuit_chat::load("circuit-2")->messages.front().text, "Hello back");
}

TEST_F(Turns, ARefusedTurnStoresNothing) {
  // Three steps make the program truly unfindable: the fake is deleted, remembered locations are
  // forgotten, and PATH is narrowed to the empty-handed folder so a real installation on the
  // machine can't step in.
  std::filesystem::remove(bin_ / "claude");
  calvorine_machine::discovery::forget_binaries();
  set("PATH", bin_.string());
  // The session is made directly in the store, so its transcript is empty before the turn and
  // anything found there later came from the turn.
  auto session = chat::create_session(project_);
  ASSERT_TRUE(session);
  auto started = chat::run_global_chat_turn(host(), claude(), project_, session->id, session->claude_session_id, repo_,
                                            {}, "hello", false, std::nullopt, std::nullopt, std::nullopt, {}, nullptr);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().display().find("CLI was not found"), std::string::npos) << started.error().display();
  // The refusal comes back as the function's result and leaves no trace in the transcript, neither
  // a message nor an empty reply.
  EXPECT_TRUE(chat::read_messages(project_, session->id)->empty());
}

TEST_F(Turns, AStoppedReplyIsMarked) {
  // The agent must still be busy when the stop arrives; the usual script would finish by itself
  // first.
  install("claude", "hang\n");
  auto session = chat::create_session(project_);
  ASSERT_TRUE(session);
  // Takes the run settings from the project as a real message would, where the refused turn above
  // makes do with empty ones.
  auto run = calvorine_lib::commands::run_config_choosing(*state_, project_, claude(), nullptr, std::nullopt);
  ASSERT_TRUE(run) << run.error().display();
  // Fixes the time at the start of the turn to 1000, so that it can be told apart from the 9000
  // set before the stop.
  calvorine_core::util::pin_clock(1'000);
  auto started = chat::run_global_chat_turn(host(), claude(), project_, session->id, session->claude_session_id, repo_,
                                            {}, "hello", false, std::nullopt, std::nullopt, std::nullopt, *run, nullptr);
  ASSERT_TRUE(started) << started.error().display();
  // Waits until the program has logged its start. A stop sent earlier might find no running turn
  // to end.
  ASSERT_TRUE(eventually([&] { return !fake_log("claude").empty(); }));
  // The reply is stamped when the turn ends, not when it began.
  calvorine_core::util::pin_clock(9'000);
  // The answer is true because a turn was running for this session. The command returns before the
  // reply is stored, hence the wait that follows.
  EXPECT_EQ(json::to_text(ok("stop_chat_turn", R"({"sessionId":)" + quote(session->id) + "}")), "true");
  ASSERT_TRUE(eventually([&] { return chat::read_messages(project_, session->id)->size() == 1u; }));
  const auto m = chat::read_messages(project_, session->id)->front();
  EXPECT_EQ(m.role, "assistant");
  EXPECT_TRUE(m.stopped);
  // The agent printed nothing before it was stopped. The empty reply is stored all the same,
  // because its mark is what the next message's stopped note relies on.
  EXPECT_EQ(m.text, "");
  EXPECT_EQ(m.at, 9'000);
  // The pinned clock is shared by the whole process, so it is released here to keep later tests on
  // real time.
  calvorine_core::util::pin_clock(std::nullopt);
}

}  // namespace
