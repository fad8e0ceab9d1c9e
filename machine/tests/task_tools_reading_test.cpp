// Reading tasks as agents see them: get_task, list_subtasks, other projects' tasks, the read
// receipt and flag notice after a call, and the presentation helpers.
#include <utility>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Comment;

// Adds comments as the person and reads back the receipts that the tool calls leave in the ledger.
class ReadingTest : public TaskToolsTest {
 protected:
  std::string add_comment(const std::string& task_id, const std::string& body) {
    // The id is made here and not taken from the ledger, so a test can compare it with the ids in
    // a receipt.
    const std::string id = calvorine_core::domain::Event::new_id();
    append(task_id, payload::CommentAdded{id, body, std::nullopt});
    return id;
  }
  std::vector<payload::ReadReceipt> receipts(const std::string& task_id) {
    // Keeps the ledger's order, so the newest receipt is the last one and a test can follow them
    // by index.
    std::vector<payload::ReadReceipt> out;
    auto list = events::list_events(*conn, task_id);
    for (const auto& e : *list) {
      if (const auto* r = e.payload.get_if<payload::ReadReceipt>()) out.push_back(*r);
    }
    return out;
  }
};

TEST_F(ReadingTest, GetTaskOwnReadReceiptsUnseenCommentsAndTheEditedDescription) {
  const Task own = make("Own");
  // The description and both comments are unseen at this point, so a single get_task has to cover
  // all three in one receipt.
  append(own.id, payload::DescriptionChanged{"Do the thing"});
  const std::string c1 = add_comment(own.id, "first");
  const std::string c2 = add_comment(own.id, "second");
  const std::string reply = call(scope(own.id), "get_task");
  EXPECT_NE(reply.find("\"title\": \"Own\""), std::string::npos) << reply;
  // The reply leaves out when something was seen; that bookkeeping is for the person and not for
  // the agent.
  EXPECT_EQ(reply.find("seenAt"), std::string::npos);
  auto r = receipts(own.id);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].comments, (std::vector<std::string>{c1, c2}));
  EXPECT_TRUE(r[0].description);
  // Nothing new: no second receipt.
  call(scope(own.id), "get_task");
  // The receipt itself marks the comments and the description as seen, so the count stays at 1.
  EXPECT_EQ(receipts(own.id).size(), 1U);
}

TEST_F(ReadingTest, OtherCallsReceiptOnlyFlaggedCommentsAndCarryTheNotice) {
  const Task own = make("Own");
  const Task other = make("Other");
  // This description and the plain comment stay unseen throughout: the calls below do not show
  // them, so a receipt that named them would claim too much.
  append(own.id, payload::DescriptionChanged{"Brief"});
  add_comment(own.id, "plain");
  // The CRLF ends and the trailing break check the quoting: the notice must give two "> " lines,
  // with no carriage return and no empty third line.
  const std::string flagged = add_comment(own.id, "Line one\r\nLine two\r\n");
  append(own.id, payload::CommentFlagged{flagged});
  // Reads the other task, yet the receipt and the notice belong to the session's own task.
  const std::string reply = call(scope(own.id), "get_task", R"({"task_id":")" + other.id + R"("})");
  auto r = receipts(own.id);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].comments, std::vector<std::string>{flagged});
  EXPECT_FALSE(r[0].description);
  // The notice follows the tool's own text behind a horizontal rule, so the reply proper stays
  // intact in front.
  const std::size_t at = reply.find("\n\n---\n\n**The user flagged a comment on this task for you.**");
  ASSERT_NE(at, std::string::npos) << reply;
  EXPECT_NE(reply.find("> Line one\n> Line two\n\nThis is the user's current instruction"), std::string::npos) << reply;
  // With nothing pending, no receipt and no notice.
  const std::string quiet = call(scope(own.id), "report_progress", R"({"percent":5})");
  EXPECT_EQ(quiet.find("flagged"), std::string::npos);
  // The plain comment is still unseen here, but it is not flagged and so does not cause a receipt.
  EXPECT_EQ(receipts(own.id).size(), 1U);
  // A tool the extension answers gets the same treatment.
  const std::string later = add_comment(own.id, "Please stop");
  append(own.id, payload::CommentFlagged{later});
  const std::string ext = call(scope(own.id), "submit_case", "{}",
                               [](const std::string&, const json::Value&) -> tools::ToolResult { return "case filed"; });
  // rfind with position 0 tests for a prefix: the extension's text comes first and the notice
  // right after it.
  EXPECT_EQ(ext.rfind("case filed\n\n---\n\n**The user flagged a comment", 0), 0U) << ext;
  ASSERT_EQ(receipts(own.id).size(), 2U);
  EXPECT_EQ(receipts(own.id)[1].comments, std::vector<std::string>{later});
}

// A host that counts ledger checkouts and, while get_task names comment authors (after its read,
// before the receipt), lets the person add a comment through a connection of their own.
class InterleavingHost : public FakeHost {
 public:
  int opens = 0;
  std::optional<std::string> comment_while_reading;  // the own task's id, for one comment
  std::string late_comment_id = calvorine_core::domain::Event::new_id();

  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& project_id) override {
    // Counts borrowed connections only; the person's connection in author_names bypasses this
    // method and leaves the count alone.
    ++opens;
    return FakeHost::open_ledger(project_id);
  }
  std::map<std::string, std::string> author_names(const std::string& project, const std::vector<std::string>& ids) override {
    // The exchange disarms the hook before it acts, so later reads through the same host add no
    // further comment.
    if (auto task_id = std::exchange(comment_while_reading, std::nullopt)) {
      // A second connection commits the comment to the ledger while the tool still holds its own,
      // as a person typing during the call would.
      auto person = events::open_in(calvorine_core::store::paths::DataDir(data), project);
      EXPECT_TRUE(person) << person.error().display();
      // The id was chosen beforehand, so the test can look for exactly this comment in the later
      // receipt.
      auto added = events::append_event(*person, *task_id, Actor::user(),
                                        payload::CommentAdded{late_comment_id, "arrived meanwhile", std::nullopt}, 3000);
      EXPECT_TRUE(added) << added.error().display();
    }
    return FakeHost::author_names(project, ids);
  }
};

// The receipt of a get_task call takes what the reply showed: its connection and the own task it
// read, so a comment that lands between the read and the receipt is neither marked seen nor lost.
TEST_F(ReadingTest, GetTaskReceiptsWhatTheReplyShowedOnItsOneConnection) {
  ASSERT_TRUE(events::meta_set(*conn, "author_user_id", "u1"));  // comments then carry an author to name
  const Task own = make("Own");
  const Task other = make("Other");
  const std::string shown = add_comment(own.id, "shown");
  const std::string flagged = add_comment(own.id, "flagged one");
  append(own.id, payload::CommentFlagged{flagged});

  InterleavingHost h;
  h.data = host.data;
  // The fixture's call() is bound to `host`, so this does the same for `h`. It expects a
  // well-formed success and reads the first content item directly.
  auto call_on = [&](const std::string& arguments) {
    json::Value params = json::Value(json::Object{});
    params.set("name", json::Value("get_task"));
    params.set("arguments", args(arguments));
    auto r = tools::call(h, scope(own.id), params, {});
    if (!r) return "ERR: " + r.error().display();
    return r->find("content")->as_array().at(0).find("text")->as_string();
  };

  // Armed only now, so the setup above cannot trigger it.
  h.comment_while_reading = own.id;
  const std::string reply = call_on("{}");
  // Had the receipt read the ledger afresh, it could have picked up the late comment, which this
  // reply did not show.
  EXPECT_EQ(h.opens, 1) << "the receipt borrowed a second connection";
  EXPECT_NE(reply.find("shown"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("arrived meanwhile"), std::string::npos) << reply;
  EXPECT_NE(reply.find("flagged a comment"), std::string::npos) << reply;
  auto r = receipts(own.id);
  ASSERT_EQ(r.size(), 1U);
  // Flagged comments come first in a receipt, although "shown" was added earlier.
  EXPECT_EQ(r[0].comments, (std::vector<std::string>{flagged, shown}));

  // The next read shows the late comment and marks it.
  h.opens = 0;
  const std::string next = call_on("{}");
  EXPECT_EQ(h.opens, 1);
  EXPECT_NE(next.find("arrived meanwhile"), std::string::npos) << next;
  r = receipts(own.id);
  ASSERT_EQ(r.size(), 2U);
  // Just the late comment: the two from the first read are already marked and are not repeated.
  EXPECT_EQ(r[1].comments, std::vector<std::string>{h.late_comment_id});

  // Reading another task: the receipt still reads the own task, on the same connection.
  const std::string again = add_comment(own.id, "flag me");
  append(own.id, payload::CommentFlagged{again});
  h.opens = 0;
  const std::string elsewhere = call_on(R"({"task_id":")" + other.id + R"("})");
  EXPECT_EQ(h.opens, 1);
  EXPECT_NE(elsewhere.find("\"title\": \"Other\""), std::string::npos) << elsewhere;
  r = receipts(own.id);
  ASSERT_EQ(r.size(), 3U);
  // The receipt names the own task's comment though the reply showed the other task.
  EXPECT_EQ(r[2].comments, std::vector<std::string>{again});
}

TEST_F(ReadingTest, GetTaskRefusesMissingAndForeignTasks) {
  const Task own = make("Own");
  // The key in `VOQ-42` comes from the fixture's project record, so changing that key changes this
  // sentence.
  EXPECT_EQ(call(scope(own.id), "get_task", R"({"task_id":"nope"})"),
            "ERR: no task with id 'nope' in this project — `task_id` is a task's id, not the number shown in the UI, "
            "though `VOQ-42` and the like are accepted and resolved. Omit `task_id` to read your own task, or use "
            "`list_subtasks` (on your own task for its sub-tasks, on the task yours is filed under for the ones filed "
            "alongside it).");
  // A chat has no task of its own to fall back on, so leaving out `task_id` is an error here while
  // a coding session would read its own task.
  EXPECT_EQ(call(scope("chat", SessionKind::Chat), "get_task"), "ERR: " + std::string(
      "this session is not attached to a task, so there is no \"your task\" to act on — pass `task_id` to say which "
      "task you mean (the task_id from the user's current view, or one from `search_tasks`)"));
  // A number resolves to the task of that number.
  const Task second = make("Second");
  // Passed as a string, because `task_id` is a text argument even when it holds a number.
  const std::string by_number = call(scope(own.id), "get_task", R"({"task_id":")" + std::to_string(second.number) + R"("})");
  EXPECT_NE(by_number.find("\"title\": \"Second\""), std::string::npos) << by_number;
}

TEST_F(ReadingTest, UpstreamTasksRenderWithTheirProjectOrTheRememberedTitle) {
  const Task own = make("Own");
  calvorine_core::domain::ProjectTaskRef ref{"up-proj", "UP", "Upstream", "up-task", 3, "Expose the hook"};
  // The ledger has no task "up-task"; this dependency on the own task is what makes the id known,
  // and it carries the title and number for the case where the other project cannot be read.
  append(own.id, payload::UpstreamDependencyAdded{ref});
  const std::string missing = call(scope(own.id), "get_task", R"({"task_id":"up-task"})");
  // `host.across` is still empty, so the answer is built from the reference: key UP and number 3
  // give "UP-3".
  EXPECT_EQ(missing, "ERR: UP-3 \"Expose the hook\" is in project Upstream, which is not on this machine — only its "
                     "title is known here.");
  Task theirs;
  theirs.id = "up-task";
  theirs.title = "Expose the hook";
  // This task says nothing about its project, so the key and name in the reply below come from the
  // stored reference.
  host.across = theirs;
  const std::string shown = call(scope(own.id), "get_task", R"({"task_id":"up-task"})");
  EXPECT_NE(shown.find("\"project\": {\n    \"key\": \"UP\",\n    \"name\": \"Upstream\"\n  }"), std::string::npos)
      << shown;
}

TEST_F(ReadingTest, ListSubtasksAndChatOverlay) {
  const Task own = make("Own");
  make("A", own.id);
  make("B", own.id);
  const std::string reply = call(scope(own.id), "list_subtasks");
  auto parsed = json::parse(reply);
  ASSERT_TRUE(parsed && parsed->is_array()) << reply;
  EXPECT_EQ(parsed->as_array().size(), 2U);
  // A chat sees the sub-task it staged, provisional in a cloud-bound project.
  host.project_record.is_cloud = true;
  const auto chat = scope("chat", SessionKind::Chat);
  // From a chat the new sub-task is staged and not written. The reply is dropped because the list
  // below shows whether it worked.
  call(chat, "create_subtask", R"({"title":"Staged","task_id":")" + own.id + R"("})");
  auto staged_list = json::parse(call(chat, "list_subtasks", R"({"task_id":")" + own.id + R"("})"));
  ASSERT_TRUE(staged_list && staged_list->is_array());
  // Two from the ledger plus the staged one, which comes last and is therefore at index 2.
  ASSERT_EQ(staged_list->as_array().size(), 3U);
  EXPECT_EQ(*staged_list->as_array()[2].find("numberPending"), json::Value(true));
  // The ledger still holds two: the staged sub-task is laid over what the chat sees and nothing
  // more.
  EXPECT_EQ(events::list_subtasks(*conn, own.id)->size(), 2U);
}

TEST_F(ReadingTest, PresentationDropsDeletedCommentsNamesAuthorsAndDefinesLabels) {
  Task t;
  t.id = "t";
  Comment gone;
  gone.id = "gone";
  gone.deleted_at = 5;
  Comment kept;
  kept.id = "kept";
  kept.seen_at = 9;
  kept.author_user_id = "u1";
  Comment again = kept;
  again.id = "again";
  // One deleted comment and two by the same author, so the output has two comments and both want
  // the same name.
  t.comments = {gone, kept, again};
  t.description_seen_at = 3;
  auto v = tools::agent_json(t);
  ASSERT_TRUE(v);
  const auto& comments = v->find("comments")->as_array();
  ASSERT_EQ(comments.size(), 2U);
  // Seen times are set on the comments and on the description above, and neither may reach the
  // agent.
  EXPECT_EQ(comments[0].find("seenAt"), nullptr);
  EXPECT_EQ(v->find("descriptionSeenAt"), nullptr);

  tools::name_comment_authors(host, scope("t"), *v);
  // One question for the whole task, with an id per comment: "u1" appears twice because repeats
  // are not removed.
  EXPECT_EQ(host.name_asks, (std::vector<std::vector<std::string>>{{"u1", "u1"}}));
  // An author the host cannot name gets no `authorName` at all, rather than an empty one.
  EXPECT_EQ(v->find("comments")->as_array()[0].find("authorName"), nullptr);
  host.names = {{"u1", "Ada"}};
  // Works on the value in place, so it can be run again on the same one once names are known.
  tools::name_comment_authors(host, scope("t"), *v);
  EXPECT_EQ(*v->find("comments")->as_array()[1].find("authorName"), json::Value("Ada"));

  Task only_deleted;
  only_deleted.comments = {gone};
  // Either form will do when no comment is left: no `comments` member or an empty array.
  EXPECT_TRUE(tools::agent_json(only_deleted)->find("comments") == nullptr ||
              tools::agent_json(only_deleted)->find("comments")->as_array().empty());
}

TEST_F(ReadingTest, ImageRefsRelativeAgesAndNotices) {
  using calvorine_core::domain::CaseScreenshot;
  // Brackets would break the markdown label, so each becomes a space and the ends are trimmed: "
  // [x] y]" gives "x  y" with two spaces. A blank caption falls back to the file name.
  EXPECT_EQ(tools::with_image_refs("Body  \n", {{"a1", "shot.png", " [x] y]"}, {"a2", "file.png", "  "}}),
            "Body\n\n![x  y](attachment:a1)\n\n![file.png](attachment:a2)");
  // A blank body leaves no empty lines in front of the first image.
  EXPECT_EQ(tools::with_image_refs(" \n ", {{"a1", "f.png", "cap"}}), "![cap](attachment:a1)");

  struct Age {
    std::int64_t ms;
    std::string_view phrase;
  };
  // Ages round down: 119 seconds are still 1 minute and 120 are 2. The first row is a time in the
  // future, as with clocks that disagree, and reads "just now".
  for (const Age& a : std::vector<Age>{{-5, "just now"}, {59'999, "just now"}, {119'000, "1 minute ago"},
                                       {120'000, "2 minutes ago"}, {3'600'000, "1 hour ago"},
                                       {7'200'000, "2 hours ago"}, {86'400'000, "1 day ago"},
                                       {3 * 86'400'000LL, "3 days ago"}}) {
    EXPECT_EQ(tools::relative_age(1'000'000'000 - a.ms, 1'000'000'000), a.phrase) << a.ms;
  }
  // No flagged comments means no notice at all, not an empty one.
  EXPECT_FALSE(tools::flag_notice({}, 0));
  Comment one;
  one.body = "";
  Comment two;
  two.body = "x\n";
  const std::string several = *tools::flag_notice({one, two}, 0);
  EXPECT_NE(several.find("**The user flagged comments on this task for you.**"), std::string::npos);
  // An empty body leaves just its time line with no quoted line under it, and the line break that
  // ends "x" adds no empty quote line.
  EXPECT_NE(several.find("_(written just now)_\n\n> _(written just now)_\n> x\n\nThis is"), std::string::npos)
      << several;
}

}  // namespace
}  // namespace calvorine_test
