#include "agent/session/conversation.h"

#include <gtest/gtest.h>

#include <future>

#include "session_fixture.h"

using namespace session_test;

namespace {

// A field left empty means its callback never ran, which several tests check for.
struct TurnResult {
  std::optional<TurnReply> reply;
  std::optional<std::string> session_id;
};

class ConversationTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeDriver driver;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // The callbacks hold their own reference, so a turn that outlives the fixture still has
  // somewhere to write.
  std::shared_ptr<TurnResult> result = std::make_shared<TurnResult>();

  void start(const std::string& id, const std::string& scenario, std::string session_id = "s-1",
             std::optional<std::string> token = std::nullopt) {
    driver.scenario = dir.write(id + ".scenario", scenario);
    ConversationSpec spec;
    spec.session_id = std::move(session_id);
    spec.prompt = "hi";
    spec.mcp.token = std::move(token);
    TurnChannel channel{id, "sessionId", "chat://output", "chat://status", "chat://done",
                        [r = result](TurnReply reply) -> std::optional<std::string> {
                          r->reply = std::move(reply);
                          return std::nullopt;
                        },
                        [r = result](std::string sid) { r->session_id = std::move(sid); }};
    auto started = run_conversation_turn(host, driver, dir.path.string(), spec, {}, std::move(channel));
    ASSERT_TRUE(started.has_value());
  }

  // The turn's end event; the callbacks have run by then.
  std::optional<json::Value> done(const std::string& id) {
    std::optional<json::Value> found;
    // The payload is copied out of the host's list while the predicate runs. If the wait gives up,
    // found stays empty and the caller's ASSERT_TRUE fails.
    host->wait_until([&](const std::vector<Emitted>& events) {
      for (const auto& e : events) {
        if (e.event == "chat://done" && e.payload.find("sessionId")->as_string() == id) found = e.payload;
      }
      return found.has_value();
    });
    return found;
  }

  std::vector<std::string> data(const std::string& id, const char* event = "chat://output", const char* field = "data") {
    std::vector<std::string> out;
    for (const auto& e : host->events()) {
      if (e.event == event && e.payload.find("sessionId")->as_string() == id) out.push_back(e.payload.find(field)->as_string());
    }
    return out;
  }
};

// Deltas go out unchanged, while messages and errors start after a blank line. An error equal to
// the one just before it is dropped, but A is shown again after B, so seven text, message and
// error lines give six pieces. The tool line goes to the status event instead.
TEST_F(ConversationTest, DeltasJoinMessagesAndErrorsComeAsBlocksAndTheResultWins) {
  start("c1",
        "print {\"type\":\"text\",\"text\":\"Hel\"}\n"
        "print {\"type\":\"text\",\"text\":\"lo\"}\n"
        "print {\"type\":\"message\",\"text\":\"More.\"}\n"
        "print {\"type\":\"tool\",\"name\":\"Bash\"}\n"
        "print {\"type\":\"error\",\"error\":\"A\"}\n"
        "print {\"type\":\"error\",\"error\":\"A\"}\n"
        "print {\"type\":\"error\",\"error\":\"B\"}\n"
        "print {\"type\":\"error\",\"error\":\"A\"}\n"
        "print {\"type\":\"session\",\"id\":\"s-2\"}\n");
  auto end = done("c1");
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->find("stopped")->as_bool());
  auto pieces = data("c1");
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[0], "Hel");
  EXPECT_EQ(pieces[1], "lo");
  EXPECT_EQ(pieces[2], "\n\nMore.");
  EXPECT_EQ(pieces[3], "\n\n**This turn failed.** A");
  EXPECT_EQ(pieces[4], "\n\n**This turn failed.** B");
  EXPECT_EQ(pieces[5], "\n\n**This turn failed.** A");
  EXPECT_EQ(data("c1", "chat://status", "tool"), std::vector<std::string>{"Bash"});
  ASSERT_TRUE(result->reply);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  // No result line came, so the reply is exactly the pieces joined together.
  EXPECT_EQ(result->reply->text, joined);
  EXPECT_FALSE(result->reply->stopped);
  // The turn was started with s-1, so s-2 is a change and gets reported.
  EXPECT_EQ(result->session_id, std::optional<std::string>("s-2"));
  EXPECT_TRUE(live_conversation_turns().empty());
}

TEST_F(ConversationTest, AResultReplacesTheStreamedTextAndTheSameSessionIdIsNotReported) {
  start("c2",
        "print {\"type\":\"text\",\"text\":\"draft\"}\n"
        "print {\"type\":\"session\",\"id\":\"s-1\"}\n"
        "print {\"type\":\"result\",\"result\":\"final\"}\n");
  ASSERT_TRUE(done("c2"));
  ASSERT_TRUE(result->reply);
  // A result line replaces the text gathered so far; it is not appended to draft.
  EXPECT_EQ(result->reply->text, "final");
  EXPECT_FALSE(result->session_id);
}

// Text of nothing but whitespace counts as no reply: the callback is not run, yet the end event
// still comes, with stopped false.
TEST_F(ConversationTest, ATurnWithNothingToSayGivesNoReply) {
  start("c3", "print {\"type\":\"text\",\"text\":\"  \\n \"}\n");
  auto end = done("c3");
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->find("stopped")->as_bool());
  EXPECT_FALSE(result->reply);
}

// The scripted program ignores the termination request, has a grandchild and hangs, so the turn
// ends only through the stop call, which must reach the grandchild as well.
TEST_F(ConversationTest, StoppingEndsTheProgramAndKeepsWhatWasWritten) {
  auto pidfile = dir.path / "gc.pid";
  start("c4", "ignore-term\ngrandchild " + pidfile.string() + "\nprint {\"type\":\"text\",\"text\":\"partial\"}\nhang\n", "s-1",
        std::string("tok"));
  pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(host->wait_until([&](const std::vector<Emitted>& events) {
    for (const auto& e : events) {
      if (e.event == "chat://output") return true;
    }
    return false;
  }));
  // The program is registered once it writes.
  ASSERT_TRUE(host->wait_until([&](const std::vector<Emitted>&) {
    auto runs = live_conversation_turns();
    return runs.size() == 1 && runs[0].pid.has_value();
  }));
  auto runs = live_conversation_turns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].key, "c4");
  EXPECT_EQ(runs[0].kind, "sessionId");
  // The entry has no session id, although the turn was started with s-1: the program has not
  // reported one.
  EXPECT_FALSE(runs[0].session_id);
  // Gives back the token the turn was started with and whether an entry was found. Stopping the
  // same key again at the end yields no token and false.
  auto [token, found] = stop_conversation_turn("sessionId", "c4");
  EXPECT_TRUE(found);
  EXPECT_EQ(token, std::optional<std::string>("tok"));
  auto end = done("c4");
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->find("stopped")->as_bool());
  ASSERT_TRUE(result->reply);
  EXPECT_EQ(result->reply->text, "partial");
  EXPECT_TRUE(result->reply->stopped);
  EXPECT_TRUE(gone(grandchild));
  EXPECT_EQ(stop_conversation_turn("sessionId", "c4"), (std::pair<std::optional<std::string>, bool>{std::nullopt, false}));
}

// A model name beginning with a dash is refused before the turn starts. The caller learns this
// from the returned error alone, as no end event follows.
TEST_F(ConversationTest, AModelThatReadsAsAnOptionStartsNoTurn) {
  driver.scenario = dir.write("o.scenario", "print hi\n");
  ConversationSpec spec;
  spec.session_id = "s-o";
  spec.prompt = "hi";
  spec.model = "--yolo";
  TurnChannel channel{"o", "sessionId", "chat://output", "chat://status", "chat://done", nullptr, nullptr};
  auto started = run_conversation_turn(host, driver, dir.path.string(), spec, {}, std::move(channel));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(), "`--yolo` is not a model name: it would read as an option");
  EXPECT_TRUE(data("o", "chat://done", "sessionId").empty());
}

// The return value is the piece just added, separator included, so a caller can emit exactly what
// the reply gained. The first block gets no blank line because the reply is still empty.
TEST_F(ConversationTest, AppendBlockSeparatesWithABlankLine) {
  std::string reply;
  EXPECT_EQ(append_block(reply, "a"), "a");
  EXPECT_EQ(append_block(reply, "b"), "\n\nb");
  EXPECT_EQ(reply, "a\n\nb");
}

// Two turns share the key c5, and forgetting by the first one's number must not remove the second
// one's entry.
TEST_F(ConversationTest, ForgetLeavesANewerTurnsEntry) {
  start("c5", "sleep 300\n");
  // The counter holds the next turn's number, so one less is the turn just started. It has to be
  // read before the second start moves it on.
  auto first = next_turn().load() - 1;
  // The newer turn takes the entry, after which nothing reaches the first one's program: the test
  // ends it itself, as it would otherwise outlive the test.
  std::optional<std::uint32_t> first_pid;
  // An entry can be listed before its pid is known, so this polls every 10 ms for up to 30
  // seconds.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !first_pid && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    for (const auto& run : live_conversation_turns()) first_pid = run.pid;
  }
  ASSERT_TRUE(first_pid) << "the first turn's program was never registered";
  start("c5", "hang\n");
  forget_live_turn("sessionId", "c5", first);
  // One entry, not two: the second turn replaced the first under the same key, and the stale
  // forget left it alone.
  EXPECT_EQ(live_conversation_turns().size(), 1u);
  EXPECT_TRUE(stop_conversation_turn("sessionId", "c5").second);
  EXPECT_FALSE(stop_conversation_turn("sessionId", "c5").second);
  // The first program is still sleeping, so this end event belongs to the second turn.
  ASSERT_TRUE(done("c5"));
  ::kill(static_cast<pid_t>(*first_pid), SIGKILL);
  EXPECT_TRUE(gone(static_cast<pid_t>(*first_pid)));
}

}  // namespace
