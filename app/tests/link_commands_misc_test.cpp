// Drafts, due-date reminders, demo tasks, agent choice and the review-finding wording through
// their bindings or directly, on a real data directory.
#include <gtest/gtest.h>

#include <map>

#include "fix_task/findings.h"
#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"
#include "util/text.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;

// Pins what the page gets back from the smaller commands: exact JSON, exact refusal texts and the
// number of events left in a task's ledger. Most tests create a project, drive it through call, ok
// and refusal, and then read the result from a later command or straight from the ledger. Steps
// within a test build on each other, since drafts, reminders and agent choices keep their state
// between calls. The last test needs no application and checks the finding texts by calling their
// functions directly.
class LinkCommandsDrafts : public LinkFixture {};

TEST_F(LinkCommandsDrafts, CaptureEditDiscardAndCount) {
  EXPECT_EQ(call("list_drafts").json, "[]");
  EXPECT_EQ(call("count_drafts").json, "0");
  // The title is trimmed but the body keeps its blanks, because only the title is treated as a
  // label. No device is passed in, so capturedOn is supplied on the command's side.
  auto d = ok("capture_draft", R"({"title":"  Idea ","body":" raw "})");
  EXPECT_EQ(text_of(d, "title"), "Idea");
  EXPECT_EQ(text_of(d, "body"), " raw ");
  EXPECT_EQ(text_of(d, "capturedOn"), "Mac");
  const std::string id = text_of(d, "id");
  EXPECT_EQ(text_of(ok("edit_draft", R"({"draftId":)" + quote(id) + R"(,"title":"Better","body":"b"})"), "title"), "Better");
  EXPECT_EQ(call("count_drafts").json, "1");
  ok("discard_draft", R"({"draftId":)" + quote(id) + "}");
  EXPECT_EQ(call("count_drafts").json, "0");
  EXPECT_EQ(call("list_drafts").json, "[]");
  // A discarded draft leaves the list and the count but is still recognised by id, so its refusal
  // differs from that for an id that never existed.
  EXPECT_EQ(refusal("edit_draft", R"({"draftId":)" + quote(id) + R"(,"title":"x","body":"y"})"),
            "draft " + id + " has been discarded");
  EXPECT_EQ(refusal("discard_draft", R"({"draftId":"nope"})"), "no draft nope");
}

TEST_F(LinkCommandsDrafts, FilingCreatesTheTaskOnceAndLabelsTheFiling) {
  const auto p = project("Drafts", "DRA");
  const std::string id = text_of(ok("capture_draft", R"({"title":"Idea","body":"b"})"), "id");
  // Left without its closing brace on purpose; each call appends its own fields and the brace.
  const std::string base = R"({"draftId":)" + quote(id) + R"(,"projectId":)" + quote(p);
  // This refusal must use up neither the draft nor a task number: the next call files the same
  // draft, and its task becomes DRA-1.
  EXPECT_EQ(refusal("file_draft", base + R"(,"title":"  ","description":""})"), "A Task needs a title.");
  auto t = ok("file_draft", base + R"(,"title":" Filed ","description":"  keep blanks  "})");
  EXPECT_EQ(text_of(t, "title"), "Filed");
  EXPECT_EQ(text_of(t, "description"), "  keep blanks  ");
  // The label is the project key and the task's number, and the draft remembers it: both filing
  // again and editing name DRA-1.
  EXPECT_EQ(refusal("file_draft", base + R"(,"title":"Again","description":""})"), "This Draft was already filed as DRA-1.");
  EXPECT_EQ(refusal("edit_draft", R"({"draftId":)" + quote(id) + R"(,"title":"x","body":"y"})"),
            "draft " + id + " has already been filed as DRA-1");
  EXPECT_EQ(call("count_drafts").json, "0");
  // A blank description appends nothing; a cloud-bound project leaves the filing without a label.
  bind_to_cloud(p, "cloud-1");
  const std::string second = text_of(ok("capture_draft", R"({"title":"Two","body":""})"), "id");
  auto t2 = ok("file_draft", R"({"draftId":)" + quote(second) + R"(,"projectId":)" + quote(p) +
                                 R"(,"title":"Two","description":"   "})");
  // In a bound project the new task's number is still pending, so there is no label to record and
  // the later refusal stops at "already filed".
  EXPECT_TRUE(t2.find("numberPending")->as_bool());
  EXPECT_EQ(events_of(p, text_of(t2, "id")).size(), 1u);
  EXPECT_EQ(refusal("file_draft", R"({"draftId":)" + quote(second) + R"(,"projectId":)" + quote(p) +
                                      R"(,"title":"Two","description":""})"),
            "This Draft was already filed.");
  // Discarding also closes a draft to filing, with a text of its own, so the page can tell the two
  // ends of a draft apart.
  const std::string third = text_of(ok("capture_draft", R"({"title":"3","body":""})"), "id");
  ok("discard_draft", R"({"draftId":)" + quote(third) + "}");
  EXPECT_EQ(refusal("file_draft", R"({"draftId":)" + quote(third) + R"(,"projectId":)" + quote(p) +
                                      R"(,"title":"3","description":""})"),
            "This Draft was discarded.");
}

class LinkCommandsReminders : public LinkFixture {};

TEST_F(LinkCommandsReminders, EachReminderIsHandedOutOnce) {
  // Two ways to be no date: 30 February has the right shape but is not in the calendar, while
  // 2026-3-01 is a real day with a one-digit month.
  EXPECT_EQ(refusal("take_due_reminders", R"({"today":"2026-02-30"})"), "'2026-02-30' is not a date \u2014 expected YYYY-MM-DD");
  EXPECT_EQ(refusal("take_due_reminders", R"({"today":"2026-3-01"})"), "'2026-3-01' is not a date \u2014 expected YYYY-MM-DD");
  const auto p = project("Rem", "REM");
  const auto due = task(p, "Due soon");
  payload::DueDateChanged d;
  d.due_date = "2026-03-10";
  append(p, due, EventPayload(d));
  payload::ReminderChanged r;
  // Three days before 10 March makes 7 March the first day of the ahead notice, so 6 March yields
  // nothing.
  r.remind_days_before = 3;
  append(p, due, EventPayload(r));
  // Despite the title, this task is due on 9 March, a day before the other, and it has no reminder
  // set. It therefore stays silent on 7 March and comes first among the overdue.
  const auto later = task(p, "Due far");
  payload::DueDateChanged far;
  far.due_date = "2026-03-09";
  append(p, later, EventPayload(far));
  EXPECT_EQ(call("take_due_reminders", R"({"today":"2026-03-06"})").json, "[]");
  auto ahead = ok("take_due_reminders", R"({"today":"2026-03-07"})");
  ASSERT_EQ(ahead.as_array().size(), 1u);
  EXPECT_EQ(text_of(ahead.as_array()[0], "kind"), "ahead");
  EXPECT_EQ(json::to_text(*ahead.as_array()[0].find("daysUntil")), "3");
  EXPECT_EQ(call("take_due_reminders", R"({"today":"2026-03-07"})").json, "[]");
  // On 11 March the tasks are two days and one day overdue. Having handed out the ahead notice
  // does not use up the overdue one for the same task; each kind is given once, so 12 March is
  // empty.
  auto later_day = ok("take_due_reminders", R"({"today":"2026-03-11"})");
  ASSERT_EQ(later_day.as_array().size(), 2u);  // both overdue, the most overdue first
  EXPECT_EQ(text_of(later_day.as_array()[0], "taskId"), later);
  EXPECT_EQ(text_of(later_day.as_array()[1], "kind"), "overdue");
  EXPECT_EQ(call("take_due_reminders", R"({"today":"2026-03-12"})").json, "[]");
}

class LinkCommandsMisc : public LinkFixture {};

TEST_F(LinkCommandsMisc, DemoSeedAddsEightTasksEachTime) {
  const auto p = project("Demo", "DEM");
  EXPECT_EQ(call("seed_demo_tasks", R"({"projectId":)" + quote(p) + "}").json, "8");
  // Seeding does not look for earlier samples, so a second call adds another eight and the list
  // holds 16.
  EXPECT_EQ(call("seed_demo_tasks", R"({"projectId":)" + quote(p) + "}").json, "8");
  auto tasks = ok("list_tasks", R"({"projectId":)" + quote(p) + "}");
  EXPECT_EQ(tasks.as_array().size(), 16u);
  // Each sample as the board shows it: state, priority and labels.
  std::map<std::string, std::string> seen;
  // Keyed by title, the 16 tasks fold into eight entries and the later copy in the list replaces
  // the earlier. The size check above is what proves that both sets exist.
  for (const auto& t : tasks.as_array()) {
    std::string labels;
    // Labels are joined in the order the task lists them, so the expected strings pin that order
    // too.
    for (const auto& l : t.find("labels")->as_array()) labels += (labels.empty() ? "" : ",") + l.as_string();
    seen[text_of(t, "title")] = text_of(t, "state") + " " + text_of(t, "priority") + " " + labels;
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"Add Apple Pay to checkout", "in_progress high payments,frontend"},
                      {"Fix flaky cart total test", "todo medium tests,flaky"},
                      {"Dark mode for settings page", "in_review low frontend,ui"},
                      {"Rate-limit the login endpoint", "backlog urgent security,backend"},
                      {"Migrate users table to UUID ids", "changes_requested high backend,migration"},
                      {"Onboarding empty states", "done low ui"},
                      {"Investigate slow dashboard query", "needs_attention high performance,backend"},
                      {"Write API docs for webhooks", "todo none docs"},
                  }));
}

TEST_F(LinkCommandsMisc, HarnessAndModelChoices) {
  const auto p = project("Agents", "AGE");
  const auto t = task(p, "T");
  const std::string base = R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  auto m = ok("set_task_model", base + "}");
  EXPECT_EQ(events_of(p, t).size(), 2u);  // one model_changed with nothing set
  // The model is trimmed before it is stored, so " opus " reads back as opus.
  m = ok("set_task_model", base + R"(,"model":" opus ","effort":" ","reason":"why"})");
  EXPECT_EQ(text_of(m, "model"), "opus");
  auto h = ok("set_task_harness", base + R"(,"harness":"codex"})");
  EXPECT_EQ(text_of(h, "harness"), "codex");
  // The key must be present and hold null; text_of alone could not tell that from a missing key.
  ASSERT_NE(h.find("model"), nullptr);
  EXPECT_TRUE(h.find("model")->is_null());  // a new harness clears the model choice
  ok("set_task_model", base + R"(,"model":"gpt"})");
  // The harness is trimmed before it is compared with the current one. Without that, " codex "
  // would count as a change and wipe the model gpt.
  auto same = ok("set_task_harness", base + R"(,"harness":" codex "})");
  EXPECT_EQ(text_of(same, "model"), "gpt");
  // A missing required key is refused while the arguments are read, and the text names both the
  // argument and the command.
  EXPECT_EQ(refusal("set_task_fork_parent_session", base + "}"),
            "invalid args `forkParentSession` for command `set_task_fork_parent_session`: command "
            "set_task_fork_parent_session missing required key forkParentSession");
  EXPECT_TRUE(ok("set_task_fork_parent_session", base + R"(,"forkParentSession":true})").find("forkParentSession")->as_bool());
}

TEST_F(LinkCommandsMisc, AModelThatReadsAsAnOptionIsNotStored) {
  const auto p = project("Agents", "AGE");
  const auto t = task(p, "T");
  const std::string base = R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  // The second value starts with a blank, so a check made before trimming would let it pass; the
  // refusal quotes the trimmed -c.
  for (const std::string model : {"--dangerously-skip-permissions", " -c"}) {
    EXPECT_EQ(refusal("set_task_model", base + R"(,"model":)" + quote(model) + "}"),
              "`" + calvorine_core::util::trim(model) + "` is not a model name: it would read as an option");
  }
  EXPECT_EQ(events_of(p, t).size(), 1u);  // only its creation
}

// The circuit choice on Start and the trigger editor read this list; each circuit is an object of
// its own fields and the built-in flag.
TEST_F(LinkCommandsMisc, CircuitListIsAnArrayOfCircuitObjects) {
  const auto p = project("Circuits", "CIR");
  const auto listed = ok("list_circuits", R"({"projectId":)" + quote(p) + "}");
  // Fatal checks, because the lines below index the first element and would otherwise fail on an
  // unexpected shape.
  ASSERT_TRUE(listed.is_array());
  ASSERT_FALSE(listed.as_array().empty());
  EXPECT_EQ(text_of(listed.as_array()[0], "id"), "builtin:default");
  for (const auto& c : listed.as_array()) {
    ASSERT_TRUE(c.is_object());
    ASSERT_NE(c.find("builtin"), nullptr) << text_of(c, "id");
    // The project is new and has added no circuits, so each one listed has to be built in.
    EXPECT_TRUE(c.find("builtin")->as_bool()) << text_of(c, "id");
    EXPECT_NE(text_of(c, "name"), "<none>");
  }
}

TEST(LinkCommandsFindings, WordingOfFindingLists) {
  using namespace calvorine_lib::commands;
  // With nothing held back the line is empty whichever list was sent, so it adds nothing to the
  // text around it.
  EXPECT_EQ(held_back_line(0, true), "");
  EXPECT_EQ(held_back_line(0, false), "");
  // The flag picks the reason: true for a list of blockers only, false for comments already dealt
  // with. The leading line breaks set the sentence apart from the list before it, and the count
  // chooses between "comment was" and "comments have".
  EXPECT_EQ(held_back_line(1, true), "\n\nOnly the blockers are in this list; 1 other comment was deliberately held back for now.");
  EXPECT_EQ(held_back_line(2, false),
            "\n\n2 other comments have already been addressed or dismissed \u2014 do not revisit them.");
  EXPECT_EQ(all_awaiting(1).display(),
            "1 finding is already answered in the Fix Report and waits for you: accept it, or reopen it with a reply to send it back");
  // Zero takes the plural wording, as three does; only one is singular.
  for (std::uint64_t n : {0u, 3u}) {
    EXPECT_EQ(all_awaiting(n).display(), std::to_string(n) +
                                             " findings are already answered in the Fix Report and wait for you: accept "
                                             "them, or reopen them with a reply to send them back");
  }
  // The blockers-only flag decides first, even with comments present. Without it, the count
  // separates "all are settled" from "there were none".
  EXPECT_EQ(nothing_to_send(true, 5, "this task").display(),
            "no unresolved blockers to send \u2014 mark a finding as a blocker, or send the whole unresolved review");
  EXPECT_EQ(nothing_to_send(false, 2, "these Changes").display(),
            "every review comment on these Changes has been resolved or dismissed \u2014 there is nothing left to send");
  EXPECT_EQ(nothing_to_send(false, 0, "this task").display(), "no review comments to act on \u2014 add review comments first");
  const std::string forty(40, 'a');
  // Exactly 40 characters pass unchanged; the 41st is replaced by an ellipsis, which comes on top
  // of the 40.
  EXPECT_EQ(truncate_chars(forty), forty);
  EXPECT_EQ(truncate_chars(forty + "b"), forty + "\u2026");
  // 39 letters and two accented ones are 41 characters but 43 bytes in UTF-8. A cut at 40 bytes
  // would split the first accented letter, so this proves that characters are counted.
  const std::string wide = std::string(39, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(truncate_chars(wide), std::string(39, 'a') + "\u00e9\u2026");
}

}  // namespace
}  // namespace calvorine_test
