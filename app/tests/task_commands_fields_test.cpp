// Creating tasks and editing their fields, workflow state, parent and undo through the command
// table: answers, the events appended, the sync and tracker nudges, and the refusal texts.
#include <gtest/gtest.h>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/task_fields.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using TaskCommandsFields = TaskCommandsTest;

// Two creates in one project, the first with an empty title and no base. Both are accepted, so an
// empty title is a stored value here and not a missing one.
TEST_F(TaskCommandsFields, CreateNumbersLocallyAndWakesSync) {
  auto first = ok("create_task", "{" + P() + ",\"title\":\"\"}");
  auto second = ok("create_task", "{" + P() + ",\"title\":\"Second\",\"baseBranch\":\"dev\"}");
  EXPECT_EQ(first.find("title")->as_string(), "");
  // Numbers come back final at once, 1 and then 2 in creation order, with numberPending false,
  // because this project has no cloud link.
  EXPECT_EQ(first.find("number")->as_u64(), 1u);
  EXPECT_EQ(second.find("number")->as_u64(), 2u);
  EXPECT_FALSE(second.find("numberPending")->as_bool());
  // One wake for each create, so two creates leave two entries.
  EXPECT_EQ(sync_wakes.size(), 2u);
  // Without a parent, creation appends a single event. The index below relies on that count, which
  // is why it is asserted and not merely expected.
  auto evs = events_of(first.find("id")->as_string());
  ASSERT_EQ(evs.size(), 1u);
  std::string text;
  using calvorine_core::json::write_json;
  write_json(text, evs[0].payload);
  // The two keys left out of the first call are written differently: a missing parent is an
  // explicit null, while a missing base leaves no key at all. Code that reads the payload has to
  // cope with both forms.
  EXPECT_NE(text.find("\"parentId\":null"), std::string::npos) << text;
  EXPECT_EQ(text.find("baseBranch"), std::string::npos) << text;
  EXPECT_EQ(evs[0].actor, calvorine_core::domain::Actor::user());
}

TEST_F(TaskCommandsFields, CreateInCloudLinkedProjectIsProvisional) {
  // Half a link: a cloud project id with an empty server address. That still counts as local, so
  // the number is final.
  exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = '' WHERE id = '" + project_ + "'");
  auto local = ok("create_task", "{" + P() + ",\"title\":\"no server yet\"}");
  EXPECT_FALSE(local.find("numberPending")->as_bool());
  // The same row now has both columns filled. The address is the one thing that changed between
  // the two creates, so it is what turns numberPending on.
  exec("UPDATE projects SET cloud_server_url = 'https://example.test' WHERE id = '" + project_ + "'");
  auto cloud = ok("create_task", "{" + P() + ",\"title\":\"linked\"}");
  EXPECT_TRUE(cloud.find("numberPending")->as_bool());
}

// A base git would not take as a branch, or one whose characters show it in another order or
// hide part of it, is refused before anything is stored.
TEST_F(TaskCommandsFields, CreateRefusesBasesThatAreNoBranchOrHideTheirLetters) {
  // HEAD stands alone, and the other entries carry an invisible or direction-changing character at
  // the start, in the middle or at the end, so a check of the ends alone would not pass.
  for (const std::string base : {"HEAD", "\u202Emain", "ma\u202Ein", "\u2066dev\u2069", "\u200Fmain", "ma\u200Bin",
                                 "\u2060dev", "\uFEFFdev", "de\u061Cv", "dev\u2028", "\u200Edev", "x\u0085y"}) {
    // The refusal repeats the base exactly as it was sent, hidden characters included, between
    // curly quotes.
    EXPECT_EQ(refused("create_task", "{" + P() + ",\"title\":\"t\",\"baseBranch\":" + q(base) + "}"),
              "\u201C" + base + "\u201D is not a branch name git accepts")
        << base;
  }
  // Twelve refused creates must leave the project with no task, which shows that the base is
  // checked before anything is written.
  EXPECT_TRUE(ok("list_tasks", "{" + P() + "}").as_array().empty());
  // Other letters, and HEAD inside a longer name, are branch names like any other.
  for (const std::string base : {"r\u00E9lease", "feature/HEAD-fix", "HEADS", "\u65E5\u672C"}) {
    auto made = ok("create_task", "{" + P() + ",\"title\":\"t\",\"baseBranch\":" + q(base) + "}");
    // Asserted, because the next line dereferences the result; a missing key then ends the test
    // with the base in the message and not with a crash.
    ASSERT_NE(made.find("baseBranch"), nullptr) << base;
    EXPECT_EQ(made.find("baseBranch")->as_string(), base);
  }
}

TEST_F(TaskCommandsFields, CreateRefusalsAndFrameTexts) {
  // Shaped like a real id but belonging to no project, so the refusal comes from the lookup.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(refused("create_task", "{\"projectId\":\"" + unknown + "\",\"title\":\"x\"}"),
            "project not found: " + unknown);
  // Asking about an unknown project must not create its data directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "projects" / unknown));
  // Both projectId and title are missing here, and the answer names projectId, the first key to be
  // read.
  EXPECT_EQ(refused("create_task", "{}"),
            "invalid args `projectId` for command `create_task`: command create_task missing required key projectId");
  // The bytes payload refusal, for the first key.
  {
    // The invocation is built by hand so that the bytes flag can be set. The test keeps its own
    // share of the slot, since the invocation is moved into dispatch and the answer is read from
    // the slot afterwards.
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs args;
    args.bytes_payload = true;
    calvorine_lib::shell::Invocation inv("create_task", std::move(args), "main", slot);
    calvorine_lib::dispatch::dispatch(*app_, calvorine_lib::command_table(), std::move(inv));
    auto out = slot->wait();
    ASSERT_TRUE(out.answer);
    // The answer is JSON text, so it is parsed and compared as a value; the way its characters are
    // escaped then makes no difference.
    EXPECT_EQ(*json::parse(out.answer->json),
              json::Value("invalid args `projectId` for command `create_task`: command create_task expected a value for "
                          "key projectId but the IPC call used a bytes payload"));
  }
  // No state registered: every command answers before reading its keys.
  calvorine_lib::App bare(shell_, jobs_);
  // With the same empty arguments, create_task complained above about projectId. Here the state
  // message must win, so the state lookup has to stay ahead of key reading.
  for (const char* cmd : {"create_task", "list_tasks", "add_comment", "list_labels"}) {
    Answer a = call(bare, cmd, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), std::string("state not managed for field `state` on command `") + cmd +
                             "`. You must call `.manage()` before using this command");
  }
}

TEST_F(TaskCommandsFields, CreateUnderParentInheritsInitiative) {
  const std::string parent = new_task("parent");
  // The initiative is written straight into the project's event store, so the parent has one
  // without going through a command.
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  calvorine_core::domain::payload::InitiativeChanged ini;
  ini.initiative = "Launch";
  ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, parent, calvorine_core::domain::Actor::user(), ini, 5));
  auto child = ok("create_task", "{" + P() + ",\"title\":\"c\",\"parentId\":\"" + parent + "\"}");
  EXPECT_EQ(child.find("initiative")->as_string(), "Launch");
  // Inheritance is stored as an event of the child's own, after its creation, and not looked up
  // through the parent on each read.
  EXPECT_EQ(event_types(child.find("id")->as_string()),
            (std::vector<std::string>{"task_created", "initiative_changed"}));
  // An unknown parent id is not refused at creation. It is kept as given, and with nothing to
  // inherit no second event follows.
  auto orphan = ok("create_task", "{" + P() + ",\"title\":\"o\",\"parentId\":\"nobody\"}");
  EXPECT_EQ(orphan.find("parentId")->as_string(), "nobody");
  EXPECT_EQ(event_types(orphan.find("id")->as_string()).size(), 1u);
}

TEST_F(TaskCommandsFields, CalendarDays) {
  const std::string t = new_task();
  // A filled refusal selects the refused path, where stored is not looked at; an empty one means
  // the command must succeed and answer with stored.
  struct Case {
    std::string cmd, key, value_json, stored;  // stored: "null", the day, or "" for a refusal
    std::string refusal;
  };
  // The rows run in order on one task. The first sets a day, so the null row has something to
  // clear. 2026-02-30 has the right shape but no such day exists, 2026-9-12 lacks the zero, and 29
  // February passes in 2028, a leap year, but not in 2027. Spaces around a value are trimmed, and
  // the refusal quotes the trimmed text.
  const std::vector<Case> cases = {
      {"set_due_date", "dueDate", "\"  2026-09-12 \"", "2026-09-12", ""},
      {"set_due_date", "dueDate", "\"2026-02-30\"", "", "'2026-02-30' is not a date \u2014 a due date is written YYYY-MM-DD, like 2026-09-12"},
      {"set_due_date", "dueDate", "\"2026-9-12\"", "", "'2026-9-12' is not a date \u2014 a due date is written YYYY-MM-DD, like 2026-09-12"},
      {"set_due_date", "dueDate", "\" 12.09.2026 \"", "", "'12.09.2026' is not a date \u2014 a due date is written YYYY-MM-DD, like 2026-09-12"},
      {"set_due_date", "dueDate", "null", "null", ""},
      {"set_due_date", "dueDate", "\"   \"", "null", ""},
      {"set_start_date", "startDate", "\"2028-02-29\"", "2028-02-29", ""},
      {"set_start_date", "startDate", "\"2027-02-29\"", "", "'2027-02-29' is not a date \u2014 a start date is written YYYY-MM-DD, like 2026-09-12"},
  };
  for (const Case& c : cases) {
    // Counted afresh for each row, since the accepted rows before it may have added events.
    const std::size_t before = events_of(t).size();
    const std::string args = "{" + PT(t) + ",\"" + c.key + "\":" + c.value_json + "}";
    if (!c.refusal.empty()) {
      EXPECT_EQ(refused(c.cmd, args), c.refusal);
      EXPECT_EQ(events_of(t).size(), before) << c.value_json;
      continue;
    }
    auto task = ok(c.cmd, args);
    const json::Value* field = task.find(c.key);
    // A cleared field may be absent or null in the answer; both count as cleared.
    if (c.stored == "null") {
      EXPECT_TRUE(field == nullptr || field->is_null()) << c.value_json;
    } else {
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->as_string(), c.stored);
    }
  }
  // A missing key clears as null does.
  ok("set_due_date", "{" + PT(t) + ",\"dueDate\":\"2030-01-01\"}");
  // A day is set just before this, so the call without the key has something to remove.
  auto cleared = ok("set_due_date", "{" + PT(t) + "}");
  EXPECT_TRUE(cleared.find("dueDate") == nullptr || cleared.find("dueDate")->is_null());
}

TEST_F(TaskCommandsFields, ReminderAssigneePriorityDescription) {
  const std::string t = new_task();
  // Sends the value as raw JSON and turns the answer into text, with an absent field and a null
  // both read as "null", so that numbers and clearing can be compared in the same way.
  auto reminded = [&](const std::string& v) {
    auto task = ok("set_task_reminder", "{" + PT(t) + ",\"remindDaysBefore\":" + v + "}");
    const json::Value* f = task.find("remindDaysBefore");
    return (f == nullptr || f->is_null()) ? std::string("null") : std::to_string(f->as_u64());
  };
  EXPECT_EQ(reminded("3"), "3");
  // Zero and negative numbers are accepted and clear the reminder, as null does; they are not
  // refused.
  EXPECT_EQ(reminded("0"), "null");
  EXPECT_EQ(reminded("-2"), "null");
  EXPECT_EQ(reminded("null"), "null");

  // An empty assignee is kept as an empty string, distinct from null, which removes the assignee.
  EXPECT_EQ(ok("set_assignee", "{" + PT(t) + ",\"assignee\":\"\"}").find("assignee")->as_string(), "");
  auto unassigned = ok("set_assignee", "{" + PT(t) + ",\"assignee\":null}");
  EXPECT_TRUE(unassigned.find("assignee") == nullptr || unassigned.find("assignee")->is_null());

  const std::size_t before = events_of(t).size();
  // Unlike the due date, a priority has no cleared form, so leaving the key out is refused.
  EXPECT_EQ(refused("set_priority", "{" + PT(t) + "}"),
            "invalid args `priority` for command `set_priority`: command set_priority missing required key priority");
  EXPECT_NE(refused("set_priority", "{" + PT(t) + ",\"priority\":\"huge\"}")
                .find("invalid args `priority` for command `set_priority`: unknown variant `huge`"),
            std::string::npos);
  EXPECT_EQ(events_of(t).size(), before);
  EXPECT_EQ(ok("set_priority", "{" + PT(t) + ",\"priority\":\"high\"}").find("priority")->as_string(), "high");
  // The same value again is appended again.
  ok("set_description", "{" + PT(t) + ",\"description\":\"d\"}");
  ok("set_description", "{" + PT(t) + ",\"description\":\"d\"}");
  // One event for the priority and one for each of the two equal descriptions makes three; the two
  // refused calls added none.
  EXPECT_EQ(events_of(t).size(), before + 3);
  EXPECT_EQ(ok("set_task_subtask_base", "{" + PT(t) + ",\"subtaskBase\":\"repo_base\"}").find("subtaskBase")->as_string(),
            "repo_base");
  EXPECT_EQ(refused("set_description", "{" + PT("missing-task") + ",\"description\":\"d\"}"),
            "task not found: missing-task");
}

TEST_F(TaskCommandsFields, TrackerNudgedOnlyForLinkedTask) {
  const std::string plain = new_task("plain");
  const std::string linked = new_task("linked");
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  calvorine_core::domain::payload::TrackerLinked link;
  link.tracker = "github:o/r";
  link.key = "7";
  link.url = "https://example.test/7";
  ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, linked, calvorine_core::domain::Actor::user(), link, 2));
  // Cleared after the set-up, so that what is counted below comes from the description edits
  // alone.
  tracker_nudges.clear();
  ok("set_description", "{" + PT(plain) + ",\"description\":\"x\"}");
  EXPECT_TRUE(tracker_nudges.empty());
  ok("set_description", "{" + PT(linked) + ",\"description\":\"x\"}");
  // The nudge carries the task's id, and one edit gives exactly one nudge.
  EXPECT_EQ(tracker_nudges, std::vector<std::string>{linked});
}

TEST_F(TaskCommandsFields, TitleWithoutRepositoriesPinsNothing) {
  const std::string t = new_task("Old");
  auto renamed = ok("set_title", "{" + PT(t) + ",\"title\":\"New\"}");
  EXPECT_EQ(renamed.find("title")->as_string(), "New");
  // The rename adds its own event and nothing else, as no repository is set up here.
  EXPECT_EQ(event_types(t), (std::vector<std::string>{"task_created", "title_changed"}));
  EXPECT_EQ(refused("set_title", "{" + PT("nope") + ",\"title\":\"x\"}"), "task not found: nope");
}

TEST_F(TaskCommandsFields, StateChangesAndInFlightRefusal) {
  const std::string t = new_task();
  EXPECT_EQ(ok("change_state", "{" + PT(t) + ",\"newState\":\"in_progress\"}").find("state")->as_string(), "in_progress");
  EXPECT_NE(refused("change_state", "{" + PT(t) + ",\"newState\":\"finished\"}")
                .find("invalid args `newState` for command `change_state`: unknown variant `finished`"),
            std::string::npos);
  // A live session on this machine: settling states are refused without stopWork.
  auto s = recording_services();
  // Reports a session for this one task. It captures the id by reference, so the installed
  // services may call it only while this test is running.
  s.live_session = [&](std::string_view id) -> std::optional<calvorine_lib::commands::LiveSession> {
    if (id == t) return calvorine_lib::commands::LiveSession{"sess", "/w"};
    return std::nullopt;
  };
  std::vector<std::string> stopped;
  // Records the reason and reports success without ending the session. The callback above
  // therefore goes on reporting it as live, which the read at the end depends on.
  s.stop_work = [&](calvorine_lib::commands::AppState&, std::string_view, const calvorine_core::domain::Task&,
                    std::string_view reason) -> calvorine_lib::commands::CmdResult<void> {
    stopped.emplace_back(reason);
    return {};
  };
  calvorine_lib::commands::set_services(s);
  const std::size_t before = events_of(t).size();
  EXPECT_EQ(refused("change_state", "{" + PT(t) + ",\"newState\":\"done\"}"),
            "this task's agent session is still running \u2014 marking it done would leave that work going behind it. "
            "Confirm that you want it stopped, or stop it yourself first.");
  // An explicit false is treated like a missing stopWork, and the wording follows the state asked
  // for.
  EXPECT_EQ(refused("change_state", "{" + PT(t) + ",\"newState\":\"on_hold\",\"stopWork\":false}"),
            "this task's agent session is still running \u2014 putting it on hold would leave that work going behind "
            "it. Confirm that you want it stopped, or stop it yourself first.");
  EXPECT_EQ(events_of(t).size(), before);
  EXPECT_EQ(ok("change_state", "{" + PT(t) + ",\"newState\":\"todo\"}").find("state")->as_string(), "todo");
  EXPECT_EQ(ok("change_state", "{" + PT(t) + ",\"newState\":\"canceled\",\"stopWork\":true}").find("state")->as_string(),
            "canceled");
  EXPECT_EQ(stopped, std::vector<std::string>{"stopped because the task was canceled"});
  // The live session shows through the read.
  auto read = ok("get_task", "{" + PT(t) + "}");
  ASSERT_NE(read.find("session"), nullptr);
  EXPECT_TRUE(read.find("session")->find("running")->as_bool());
  EXPECT_EQ(read.find("session")->find("replicaId")->as_string(), "");
  EXPECT_EQ(read.find("session")->find("harness")->as_string(), "claude");
}

TEST_F(TaskCommandsFields, ParentMovesAndRefusals) {
  const std::string a = new_task("a");
  const std::string b = ok("create_task", "{" + P() + ",\"title\":\"b\",\"parentId\":\"" + a + "\"}").find("id")->as_string();
  // The chain is now a over b over c, numbered 1, 2 and 3 in creation order; the cycle message
  // below uses those numbers.
  const std::string c = ok("create_task", "{" + P() + ",\"title\":\"c\",\"parentId\":\"" + b + "\"}").find("id")->as_string();
  EXPECT_EQ(refused("set_parent", "{" + PT(a) + ",\"parentId\":\"" + a + "\"}"), "a task cannot be its own parent");
  // Putting a under c would close the loop a, c, b, a. The self-parent case above has its own
  // text.
  EXPECT_EQ(refused("set_parent", "{" + PT(a) + ",\"parentId\":\"" + c + "\"}"),
            "task 3 is a descendant of task 1, so making it the parent would create a cycle");
  // The creates above woke sync too, so the list is emptied to count just the two moves below.
  sync_wakes.clear();
  // A parent of nothing but spaces means no parent, and the task moves to the top level.
  auto top = ok("set_parent", "{" + PT(c) + ",\"parentId\":\"  \"}");
  EXPECT_TRUE(top.find("parentId") == nullptr || top.find("parentId")->is_null());
  EXPECT_EQ(event_types(c).back(), "parent_changed");
  const std::size_t before = events_of(a).size();
  ok("set_parent", "{" + PT(a) + "}");  // already at the top: nothing appended, sync still woken
  EXPECT_EQ(events_of(a).size(), before);
  EXPECT_EQ(sync_wakes.size(), 2u);
}

TEST_F(TaskCommandsFields, UndoAndRedoOwnEdits) {
  const std::string t = new_task();
  // Nothing edited yet: the task comes back unchanged.
  const std::size_t before = events_of(t).size();
  // Creation is not an edit that can be undone: with task_created as the sole event, undo succeeds
  // and appends nothing.
  ok("undo_edit", "{" + PT(t) + "}");
  EXPECT_EQ(events_of(t).size(), before);
  ok("set_priority", "{" + PT(t) + ",\"priority\":\"urgent\"}");
  // Undo brings back the value from before the edit, here the "none" a new task starts with.
  EXPECT_EQ(ok("undo_edit", "{" + PT(t) + "}").find("priority")->as_string(), "none");
  // Undo and redo add events of their own and do not remove the edit, so the history keeps
  // growing.
  EXPECT_EQ(event_types(t).back(), "edit_undone");
  EXPECT_EQ(ok("redo_edit", "{" + PT(t) + "}").find("priority")->as_string(), "urgent");
  EXPECT_EQ(event_types(t).back(), "edit_redone");
}

}  // namespace
}  // namespace calvorine_test
