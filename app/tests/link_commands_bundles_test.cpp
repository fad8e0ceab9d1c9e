// Portable task bundles through the copy and paste commands on a real data directory: the text
// form, what travels and what is noted as left behind, the paste refusals word for word, numbers
// in local and cloud projects, and the sync wake-up.
#include <gtest/gtest.h>

#include <atomic>

#include "attachments/bundles.h"
#include "state/common.h"
#include "attachments/attachments.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"
#include "registry/members.h"
#include "account/account.h"
#include "secrets/secret_store.h"

namespace calvorine_test {
namespace {

namespace commands = calvorine_lib::commands;
namespace tb = calvorine_lib::commands::task_bundle;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;

// Drives the copy and paste commands for task bundles from end to end, and calls the bundle
// functions behind them directly for parsing, writing, bylines and dates. A typical test builds a
// project out of ledger events, copies a task, parses the copied text to see what it carries,
// pastes it into a second project and reads the result back from that project's ledger. Notes
// about what could not travel are checked in the parsed bundle and again in the paste answer,
// because some arise while copying and others while pasting. The fixture keeps secrets in memory
// for the whole life of a test, and author names depend on the account signed in when the copy is
// made.
class LinkCommandsBundles : public LinkFixture {
 protected:
  // The memory store becomes the default before the base set-up and stays so until after the base
  // tear-down, so whatever the base fixture does with secrets meets this store.
  void SetUp() override {
    calvorine_lib::secrets::set_default_store(std::make_shared<calvorine_lib::secrets::MemorySecretStore>());
    LinkFixture::SetUp();
  }
  // Runs in the reverse order of SetUp: the base goes first, while the memory store is still the
  // default.
  void TearDown() override {
    LinkFixture::TearDown();
    calvorine_lib::secrets::set_default_store(nullptr);
  }
  // Signs in as an account of the cloud service, as sign-in stores it.
  void sign_in(std::optional<std::string> name, const std::string& email) {
    commands::StoredAccount account;
    account.server_url = "https://cloud.example";
    account.user_id = "u-1";
    account.email = email;
    account.name = std::move(name);
    account.token = "account-token";
    // A failing ASSERT leaves just this helper, not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(commands::write_account(*state_, account));
  }
  // The command answers a JSON string whose content is itself JSON text, so one layer is decoded
  // here and the result can go straight to tb::parse or back into a paste. On failure it records
  // the error and returns an empty string, and the test runs on.
  std::string copy(const std::string& p, const std::string& t) {
    auto a = call("copy_task_bundle", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + "}");
    EXPECT_TRUE(a.ok) << a.json;
    auto text = json::from_text<std::string>(a.json);
    EXPECT_TRUE(text) << "not a JSON string: " << a.json;
    return text ? *text : std::string();
  }
  // The bundle text goes in as a quoted string value, not as a nested object, which is also how
  // damaged or non-JSON text can be sent.
  std::string paste_args(const std::string& p, const std::string& text) {
    return R"({"projectId":)" + quote(p) + R"(,"text":)" + quote(text) + "}";
  }
  // The comment id is built from the body, so two comments in one test need different bodies to
  // have different ids.
  void comment(const std::string& p, const std::string& t, const std::string& body) {
    append(p, t, EventPayload(payload::CommentAdded{"c-" + body, body, std::nullopt}));
  }
};

// The sub-tasks take the numbers between the two marked ones, VOQ-2 to VOQ-4, and the notes
// checked below refer to them by those numbers.
TEST_F(LinkCommandsBundles, ATreeTravelsWithItsContentAndArrivesWithNotes) {
  const auto src = project("Billing", "VOQ");
  const auto top = task(src, "Invoice export");  // VOQ-1
  const auto s1 = task(src, "Sub one", top);
  const auto s2 = task(src, "Sub two", top);
  const auto s3 = task(src, "Sub three", top);
  const auto outside = task(src, "Stays home");  // VOQ-5
  append(src, top, EventPayload(payload::DescriptionChanged{"All of it"}));
  append(src, top, EventPayload(payload::StateChanged{TaskState::InProgress, std::nullopt}));
  append(src, top, EventPayload(payload::LabelAdded{"urgent"}));
  append(src, s2, EventPayload(payload::DependencyAdded{s1}));
  append(src, s3, EventPayload(payload::DependencyAdded{outside}));
  // February has no 30th, but the event takes the text as it is. The paste then has to drop the
  // date with a note instead of refusing the whole tree.
  append(src, s1, EventPayload(payload::DueDateChanged{"2026-02-30"}));
  comment(src, top, "first thoughts");
  // Signing in has to come before the copy, because the author's name is already part of the
  // copied text.
  sign_in("Ada", "ada@example.com");

  const std::string text = copy(src, top);
  // A search limited to position 0 is a starts-with test. It pins the two-space indentation and
  // puts format and version ahead of everything else.
  EXPECT_EQ(text.rfind("{\n  \"format\": \"calvorine.task-bundle\",\n  \"version\": 1,\n", 0), 0u) << text;
  auto bundle = tb::parse(text);
  ASSERT_TRUE(bundle) << bundle.error().display();
  EXPECT_EQ(bundle->source.project_key, "VOQ");
  EXPECT_EQ(bundle->task.source_ref, "VOQ-1");
  ASSERT_EQ(bundle->task.subtasks.size(), 3u);
  EXPECT_EQ(bundle->task.subtasks[0].title, "Sub one");
  // A dependency between two copied tasks travels as the source id of the other task, which the
  // paste later translates.
  EXPECT_EQ(bundle->task.subtasks[1].depends_on, std::vector<std::string>{s1});
  // A dependency on a task outside the tree has nothing to point at after the move, so it becomes
  // a sentence with the readable reference instead of an id.
  EXPECT_EQ(bundle->task.subtasks[2].left_behind,
            std::vector<std::string>{"It depended on VOQ-5, which was not copied."});
  ASSERT_EQ(bundle->task.comments.size(), 1u);
  EXPECT_EQ(bundle->task.comments[0].author, "Ada");
  ASSERT_EQ(bundle->task.labels.size(), 1u);
  EXPECT_EQ(bundle->task.labels[0].color, "#6b7280");  // the project has no such label
  // Parsing and writing again has to give the same bytes, so a field that the parser drops or the
  // writer reorders shows up here.
  EXPECT_EQ(tb::to_text(*bundle), text);

  const auto dst = project("Target", "TGT");
  // Takes number 1 in the target, so the pasted tree is numbered from 2: the top task 2, its
  // sub-tasks 3, 4 and 5.
  task(dst, "Already here");  // TGT-1
  auto pasted = ok("paste_task_bundle", paste_args(dst, text));
  // Counts the tasks of the whole tree, one top task and three sub-tasks; comments and labels do
  // not add to it.
  EXPECT_EQ(json::to_text(*pasted.find("created")), "4");
  const auto& made = *pasted.find("task");
  EXPECT_EQ(text_of(made, "title"), "Invoice export");
  EXPECT_EQ(text_of(made, "state"), "todo");
  EXPECT_EQ(text_of(made, "description"), "All of it");
  EXPECT_EQ(json::to_text(*made.find("number")), "2");
  EXPECT_EQ(json::to_text(*made.find("childCount")), "3");
  // The answer gathers the notes of the whole tree in tree order, each prefixed with the source
  // reference of its task. VOQ-3 is absent because its one dependency stayed inside the copy.
  EXPECT_EQ(json::to_text(*pasted.find("leftBehind")),
            json::to_text(std::vector<std::string>{
                "VOQ-1: It was In Progress there; nothing was running here, so it arrives as Todo.",
                "VOQ-2: Its due date \u201c2026-02-30\u201d could not be read.",
                "VOQ-4: It depended on VOQ-5, which was not copied."}));
  // The pasted sub-tasks keep their order and numbers, and their dependency inside the copy.
  const auto top_id = text_of(made, "id");
  const auto subs = state_->with_ledger(dst, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::list_subtasks(c, top_id);
  });
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 3u);
  EXPECT_EQ((*subs)[0].title, "Sub one");
  EXPECT_EQ((*subs)[0].number, 3);
  EXPECT_EQ((*subs)[2].number, 5);
  // The dependency now names the new id of the pasted Sub one, not the source id the bundle
  // carried.
  EXPECT_EQ((*subs)[1].depends_on, std::vector<std::string>{(*subs)[0].id});
  const auto top_task = read_task(dst, top_id);
  // One comment is the carried one, the other is the record of the copy that the paste adds after
  // it.
  ASSERT_EQ(top_task.comments.size(), 2u);
  // The carried body gets a line naming author, date and origin in front of it. The head and the
  // tail are checked around the date, which is left open.
  EXPECT_EQ(top_task.comments[0].body.rfind("*Ada wrote on ", 0), 0u) << top_task.comments[0].body;
  EXPECT_NE(top_task.comments[0].body.find(", in Billing (VOQ):*\n\nfirst thoughts"), std::string::npos);
  // The expected day comes from the bundle's own export time, so a run across midnight still
  // matches. This comment lists the notes of the top task without the reference prefix; those of
  // the sub-tasks appear in the answer above but not here.
  EXPECT_EQ(top_task.comments[1].body, "Copied from `VOQ-1` in Billing (VOQ) on " +
                                           tb::calendar_date(bundle->exported_at) +
                                           ".\n\nNot carried over:\n- It was In Progress there; nothing was running "
                                           "here, so it arrives as Todo.");
  EXPECT_EQ(top_task.labels, std::vector<std::string>{"urgent"});
}

// Copies a sub-task without its parent, so the copied root itself has a tie to leave behind.
TEST_F(LinkCommandsBundles, FilesTravelAsBytesAndTiesThatCannotTravelAreNoted) {
  const auto src = project("Billing", "VOQ");
  const auto parent = task(src, "Parent");  // VOQ-1
  const auto t = task(src, "Copied", parent);
  ok("attach_file_bytes", R"({"projectId":)" + quote(src) + R"(,"taskId":)" + quote(t) +
                              R"(,"filename":"notes.txt","contents":)" + quote(commands::base64_encode("hello bytes")) +
                              "}");
  append(src, t, EventPayload(payload::AssigneeChanged{"user-1234567890"}));
  append(src, t, EventPayload(payload::BaseBranchChanged{"develop"}));
  append(src, t, EventPayload(payload::PrCreated{"app", "https://example.com/pr/1", 1}));
  append(src, t, EventPayload(payload::PrCreated{"app", "https://example.com/pr/2", 2}));
  append(src, t, EventPayload(payload::TrackerLinked{"github", "o/r#9", "https://example.com/issues/9", false}));
  auto bundle = tb::parse(copy(src, t));
  ASSERT_TRUE(bundle) << bundle.error().display();
  ASSERT_EQ(bundle->task.attachments.size(), 1u);
  EXPECT_EQ(bundle->task.attachments[0].data, std::optional<std::string>(commands::base64_encode("hello bytes")));
  // The order of the sentences is part of the check, and each pull request gets a sentence of its
  // own. The assignee's name is taken from members::unresolved, so the test pins the use of that
  // name and not its wording.
  EXPECT_EQ(bundle->task.left_behind,
            (std::vector<std::string>{
                "It was a sub-task of VOQ-1, which was not copied, so it arrives top-level.",
                "It was assigned to " + calvorine_lib::store::members::unresolved("user-1234567890").name + ".",
                "Its base branch was develop.", "It had a pull request: https://example.com/pr/1.",
                "It had a pull request: https://example.com/pr/2.",
                "It was tracked as https://example.com/issues/9."}));

  // The file arrives as a file of the new task; one without bytes is noted with its size.
  bundle->task.attachments.push_back({"big.bin", "application/octet-stream", 1'572'864, std::nullopt});
  // Seven characters do not fill whole groups of four, so the contents fail to decode. The paste
  // goes on and treats the file like one that came with no data.
  bundle->task.attachments.push_back({"bad.bin", "application/octet-stream", 500, "aGVsbG8"});  // no padding
  const auto dst = project("Target", "TGT");
  auto pasted = ok("paste_task_bundle", paste_args(dst, tb::to_text(*bundle)));
  const auto made = read_task(dst, text_of(*pasted.find("task"), "id"));
  EXPECT_FALSE(made.parent_id.has_value());
  ASSERT_EQ(made.attachments.size(), 1u);
  EXPECT_EQ(made.attachments[0].filename, "notes.txt");
  auto bytes = commands::read_attachment(*state_, dst, made.id, made.attachments[0].id);
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(commands::base64_decode(*bytes).value_or(""), "hello bytes");
  const auto& notes = pasted.find("leftBehind")->as_array();
  // The six notes made while copying come first, then one for each of the two files added by hand,
  // at positions 6 and 7.
  ASSERT_EQ(notes.size(), 8u);
  // 1,572,864 divided by 1,048,576 is 1.5, so a megabyte here is 1024 times 1024 bytes.
  EXPECT_EQ(notes[6].as_string(),
            "VOQ-2: The file big.bin (1.5 MB) was too large to copy, or was not on the machine it was copied from.");
  // 500 bytes are less than half a kilobyte, yet the note says 1 KB and not 0 KB.
  EXPECT_EQ(notes[7].as_string(),
            "VOQ-2: The file bad.bin (1 KB) was too large to copy, or was not on the machine it was copied from.");
}

// The first part calls byline on its own. A default comment counts as written by a person and
// takes the account name, or "Someone" when there is none; an agent is described through its
// person, and the system keeps the program's name whichever account is given.
TEST_F(LinkCommandsBundles, BylinesFollowTheAccountAndAuthorKind) {
  calvorine_core::domain::Comment c;
  EXPECT_EQ(tb::byline(c, std::nullopt), "Someone");
  EXPECT_EQ(tb::byline(c, "Ada"), "Ada");
  // The name given to the agent does not appear in the byline.
  c.author = calvorine_core::domain::Actor::agent("claude");
  EXPECT_EQ(tb::byline(c, "Ada"), "Ada\u2019s agent");
  EXPECT_EQ(tb::byline(c, std::nullopt), "An agent");
  c.author = calvorine_core::domain::Actor::system();
  EXPECT_EQ(tb::byline(c, "Ada"), "Calvorine");

  // A project not bound to the cloud: a comment written here travels under the signed-in account.
  const auto p = project("Billing", "VOQ");
  const auto t = task(p, "Bylines");
  comment(p, t, "hello");
  // Written straight to the ledger so that the comment has an agent as its actor.
  ASSERT_TRUE(state_->with_ledger(p, [&](calvorine_core::store::sqlite::Connection& conn) {
    return calvorine_core::store::events::append_event(conn, t, calvorine_core::domain::Actor::agent(t),
                                                       payload::CommentAdded{"c-agent", "done", std::nullopt}, 2100);
  }));
  struct Case {
    const char* what;
    // The outer optional says whether anyone signs in, the inner one whether that account has a
    // name. An empty inner optional is therefore a signed-in account whose email stands in for the
    // name.
    std::optional<std::optional<std::string>> name;  // none: signed out
    const char* person;
    const char* agent;
  };
  const Case cases[] = {
      {"signed out", std::nullopt, "Someone", "An agent"},
      {"an account with a name", std::optional<std::string>("Ada"), "Ada", "Ada\u2019s agent"},
      {"an account without a name", std::optional<std::string>(), "ada@example.com",
       "ada@example.com\u2019s agent"},
  };
  // The signed-out case has to stay first, because nothing in the loop signs out again. The same
  // two comments are copied each time, so the differing authors show that the name is chosen when
  // copying, not when the comment was written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name) sign_in(*c.name, "ada@example.com");
    auto bundle = tb::parse(copy(p, t));
    ASSERT_TRUE(bundle);
    ASSERT_EQ(bundle->task.comments.size(), 2u);
    EXPECT_EQ(bundle->task.comments[0].author, c.person);
    EXPECT_EQ(bundle->task.comments[1].author, c.agent);
  }
}

TEST_F(LinkCommandsBundles, PasteRefusalsAreWordForWordAndCreateNothing) {
  const auto p = project("Target", "TGT");
  const std::string not_a_bundle =
      "That isn't a copied Calvorine task. Use \u201cCopy as portable task\u201d on the task first.";
  const std::string good_task = R"("task":{"sourceId":"s","sourceRef":"VOQ-1","title":"T"})";
  const std::string source = R"("source":{"projectKey":"VOQ","projectName":"Billing"})";
  // The cases follow the order of the checks: blank text, then the format name, compared with
  // case, then the version, then the fields. The version 2 text has no other fields and is still
  // refused for its version, so a newer layout is never reported as damage.
  struct Case {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"", "There is nothing to paste."},
      {" \t\n ", "There is nothing to paste."},
      {"{}", not_a_bundle},
      {"[1,2]", not_a_bundle},
      {"hello", not_a_bundle},
      {R"({"format":"Calvorine.task-bundle","version":1})", not_a_bundle},
      {"```\n{\"format\":\"calvorine.task-bundle\"}\n```", not_a_bundle},
      {R"({"format":"calvorine.task-bundle","version":2})",
       "This task was copied by a newer version of Calvorine \u2014 update this one to paste it."},
      {R"({"format":"calvorine.task-bundle","version":1,"exportedAt":0,)" + source +
           R"(,"task":{"sourceId":"s","sourceRef":"VOQ-1"}})",
       "This copied task is damaged: missing field `title`"},
      {R"({"format":"calvorine.task-bundle","version":1,"exportedAt":0,)" + source +
           R"(,"task":{"sourceId":"s","sourceRef":"VOQ-1","title":"   "}})",
       "This copied task is damaged: a task in it has no title."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("paste_task_bundle", paste_args(p, c.text)), c.refusal) << c.text;
  // A bundle of version 0, with blank lines around it, reads.
  auto zero = ok("paste_task_bundle", paste_args(p, "\n\n" R"({"format":"calvorine.task-bundle","version":0,"exportedAt":0,)" +
                                                        source + "," + good_task + "}\n"));
  EXPECT_EQ(json::to_text(*zero.find("created")), "1");
  // The task carries just the required fields, and leaving out the others produces no notes.
  EXPECT_EQ(json::to_text(*zero.find("leftBehind")), "[]");
  // Without "text" the frame refuses before anything is created.
  EXPECT_EQ(refusal("paste_task_bundle", R"({"projectId":)" + quote(p) + "}"),
            "invalid args `text` for command `paste_task_bundle`: command paste_task_bundle missing required key text");
  auto listed = state_->with_ledger(p, [](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::list_tasks(c);
  });
  ASSERT_TRUE(listed);
  // The one task is from the version 0 paste, so none of the refusals left anything behind.
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(LinkCommandsBundles, TreesPastTheLimitsAreRefused) {
  // Nests one sub-task inside another, collecting the closing brackets on the side. chain(1) gives
  // a root holding one sub-task, so chain(32) is 33 tasks deep when the root is counted.
  auto chain = [](int levels) {
    std::string s = R"({"sourceId":"s","sourceRef":"VOQ-1","title":"T")";
    std::string close = "}";
    for (int i = 0; i < levels; ++i) {
      s += R"(,"subtasks":[{"sourceId":"s","sourceRef":"VOQ-1","title":"T")";
      close += "]}";
    }
    return s + close;
  };
  auto bundle_of = [](const std::string& task) {
    return R"({"format":"calvorine.task-bundle","version":1,"exportedAt":0,"source":{"projectKey":"VOQ","projectName":"B"},"task":)" +
           task + "}";
  };
  EXPECT_TRUE(tb::parse(bundle_of(chain(32))));
  // The root does not count as a level: 32 levels below it pass and the 33rd is refused.
  auto deep = tb::parse(bundle_of(chain(33)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "This copied task is too large to paste (more than 1000 tasks or 32 levels deep).");
  // Puts n sub-tasks directly under one root, n + 1 tasks in all.
  auto wide = [](int n) {
    std::string s = R"({"sourceId":"s","sourceRef":"VOQ-1","title":"T","subtasks":[)";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"sourceId":"s","sourceRef":"VOQ-1","title":"T"})";
    return s + "]}";
  };
  // Here the root does count: 999 sub-tasks make exactly 1000 tasks and pass, while 1000 make 1001
  // and fail.
  EXPECT_TRUE(tb::parse(bundle_of(wide(999))));
  EXPECT_FALSE(tb::parse(bundle_of(wide(1000))));
}

TEST_F(LinkCommandsBundles, CopyRefusesUnknownTasksAndProjectsAndNeverWakesSync) {
  const auto p = project("Billing", "VOQ");
  const auto t = task(p, "Copied");
  auto woken = std::make_shared<std::atomic<int>>(0);
  commands::Services s;
  // The callback holds its own share of the counter, so the counter lives as long as the callback
  // does.
  s.notify_local_change = [woken](std::string_view) { ++*woken; };
  // The services are shared beyond this test, so the previous ones are kept and put back at the
  // end.
  const auto before = commands::set_services(s);
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("copy_task_bundle", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(unknown) + "}"),
            "task not found: " + unknown);
  EXPECT_EQ(refusal("copy_task_bundle", R"({"projectId":)" + quote(unknown) + R"(,"taskId":)" + quote(t) + "}"),
            "project not found: " + unknown);
  const auto text = copy(p, t);
  // Covers both refusals and the successful copy. The paste below then has to wake sync exactly
  // once.
  EXPECT_EQ(*woken, 0);
  ok("paste_task_bundle", paste_args(p, text));
  EXPECT_EQ(*woken, 1);
  commands::set_services(before);
}

TEST_F(LinkCommandsBundles, PastingIntoACloudProjectGivesProvisionalNumbers) {
  const auto src = project("Billing", "VOQ");
  const auto top = task(src, "Top");
  task(src, "Sub", top);
  const auto dst = project("Cloud", "CLD");
  // The binding has to exist before the paste, since it decides whether the new numbers are
  // provisional.
  bind_to_cloud(dst, "cloud-7");
  auto pasted = ok("paste_task_bundle", paste_args(dst, copy(src, top)));
  EXPECT_TRUE(pasted.find("task")->find("numberPending")->as_bool());
  const auto local = project("Local", "LOC");
  // The same tree in an unbound project gets its final number at once.
  auto here = ok("paste_task_bundle", paste_args(local, copy(src, top)));
  EXPECT_FALSE(here.find("task")->find("numberPending")->as_bool());
  EXPECT_EQ(json::to_text(*here.find("task")->find("number")), "1");
}

TEST_F(LinkCommandsBundles, TheMinimalTextAndCalendarDays) {
  tb::TaskBundle b;
  b.source = {"VOQ", "Billing"};
  b.task.source_id = "s";
  b.task.source_ref = "VOQ-1";
  b.task.title = "T";
  // Empty lists and unset optional fields are left out, whereas an empty description, the default
  // state and the default priority are written out.
  EXPECT_EQ(tb::to_text(b),
            "{\n  \"format\": \"calvorine.task-bundle\",\n  \"version\": 1,\n  \"exportedAt\": 0,\n  \"source\": {\n"
            "    \"projectKey\": \"VOQ\",\n    \"projectName\": \"Billing\"\n  },\n  \"task\": {\n"
            "    \"sourceId\": \"s\",\n    \"sourceRef\": \"VOQ-1\",\n    \"title\": \"T\",\n    \"description\": \"\",\n"
            "    \"state\": \"backlog\",\n    \"priority\": \"none\"\n  }\n}");
  EXPECT_EQ(tb::calendar_date(0), "1970-01-01");
  // One millisecond before the epoch belongs to the previous day, so the division into days has to
  // round down and not towards zero.
  EXPECT_EQ(tb::calendar_date(-1), "1969-12-31");
  // Exactly 20,519 days of 86,400,000 milliseconds, so this is the first millisecond of that day.
  EXPECT_EQ(tb::calendar_date(1'772'841'600'000), "2026-03-07");
  // The first millisecond of the year 10000 no longer fits a four-digit year and is answered in
  // words; the line below is the last one that still fits.
  EXPECT_EQ(tb::calendar_date(253'402'300'800'000), "an unknown date");
  EXPECT_EQ(tb::calendar_date(253'402'300'799'999), "9999-12-31");
}

}  // namespace
}  // namespace calvorine_test
