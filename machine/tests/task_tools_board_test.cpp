// The board tools: listing and searching tasks, and the tools that change one task's fields, with
// their refusals, their events and their staging in a chat.
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "store/labels.h"
#include "store/staged.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Priority;
using calvorine_core::domain::TaskState;

// The refusals below are compared letter for letter, so this list has to keep both the order and
// the spelling the tools use.
const std::string kStates =
    "backlog, todo, planning, in_progress, in_review, changes_requested, needs_attention, on_hold, done, canceled";

// The ids of a list answer's rows, in order; the note after the rows is left out.
std::vector<std::string> listed_ids(const std::string& reply) {
  // A note begins with a blank line and a bracket. Without one, find returns npos and substr keeps
  // the whole reply.
  const auto rows = json::parse(reply.substr(0, reply.find("\n\n(")));
  std::vector<std::string> ids;
  // A marker that is no task id, so a refusal or broken reply cannot pass for an empty list.
  if (!rows || !rows->is_array()) return {"<not a JSON array>"};
  for (const auto& row : rows->as_array()) ids.push_back(row.find("id")->as_string());
  return ids;
}

TEST_F(TaskToolsTest, ListTasksFiltersOrdersAndCutsTheTopLevelTasks) {
  const Task a = make("First");
  const Task b = make("Second");
  const Task c = make("Third");
  make("Child", a.id);  // sub-tasks are never listed
  append(b.id, payload::StateChanged{TaskState::Todo, std::nullopt});
  append(c.id, payload::StateChanged{TaskState::Done, std::nullopt});
  // The board tools need a session kind that is offered them; scope without a kind gives a Coding
  // session, which is refused at the end of this test.
  const TaskScope planner = scope(a.id, SessionKind::Planning);

  struct Case {
    std::string arguments;
    std::vector<std::string> ids;
  };
  // Unusable values fall back instead of failing: a state of null is no filter, and a limit that
  // is negative, fractional or a string is ignored, so all three rows come back. A limit of 0 is a
  // whole number and is raised to 1.
  const std::vector<Case> cases{
      {"{}", {a.id, b.id, c.id}},
      {R"({"order":"newest"})", {c.id, b.id, a.id}},
      {R"({"order":7})", {a.id, b.id, c.id}},  // not a string: the default
      {R"({"state":"todo"})", {b.id}},
      {R"({"state":["done","todo"],"order":"newest"})", {c.id, b.id}},
      {R"({"state":null})", {a.id, b.id, c.id}},
      {R"({"limit":2})", {a.id, b.id}},
      {R"({"limit":0})", {a.id}},
      {R"({"limit":-1})", {a.id, b.id, c.id}},
      {R"({"limit":1.5})", {a.id, b.id, c.id}},
      {R"({"limit":"1"})", {a.id, b.id, c.id}},
  };
  for (const auto& k : cases) EXPECT_EQ(listed_ids(call(planner, "list_tasks", k.arguments)), k.ids) << k.arguments;

  // The note counts the rows shown against all that matched: 0 raised to 1 gives "1 of 3".
  EXPECT_NE(call(planner, "list_tasks", R"({"limit":0})").find("\n\n(1 of 3 tasks shown; raise `limit` or narrow with `state` for the rest.)"),
            std::string::npos);
  // With nothing cut off there is no note.
  EXPECT_EQ(call(planner, "list_tasks", R"({"state":"done"})").find("tasks shown"), std::string::npos);
  // One unknown name refuses the whole call, even beside a valid one.
  EXPECT_EQ(call(planner, "list_tasks", R"({"state":["todo","someday"]})"),
            "ERR: unknown task state \"someday\": expected one of " + kStates);
  // The offending value is quoted as JSON, so the number 3 appears without quotation marks.
  EXPECT_EQ(call(planner, "list_tasks", R"({"state":[3]})"), "ERR: unknown task state 3: expected one of " + kStates);
  // A string that is no known order is refused, unlike the number 7 above, which falls back to the
  // default.
  EXPECT_EQ(call(planner, "list_tasks", R"({"order":"oldest"})"),
            "ERR: unknown order 'oldest': expected \"filed\" or \"newest\"");
  EXPECT_EQ(call(planner, "list_tasks", R"({"state":"canceled"})"), "[]");
  // The gate: a Coding session is not offered the board.
  EXPECT_EQ(call(scope(a.id), "list_tasks"), "ERR: tool 'list_tasks' is not available to a Coding session");
}

TEST_F(TaskToolsTest, AListRowCarriesOnlyWhatIsSetInKeyOrder) {
  const Task bare = make("Bare");
  const Task full = make("Full");
  append(full.id, payload::LabelAdded{"ui"});
  append(full.id, payload::DueDateChanged{"2027-01-05"});
  append(full.id, payload::PriorityChanged{Priority::High});
  append(full.id, payload::DependencyAdded{bare.id});

  std::vector<std::string> keys;
  // Iterating the object gives the row's keys in their stored order. Labels, due date and
  // dependencies are unset here, so their keys must be missing altogether, not null or empty.
  const json::Value bare_row = tools::list_row(read(bare.id));
  for (const auto& [k, v] : bare_row.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "number", "priority", "state", "title"}));
  // The events were appended as label, due date, priority, dependency; the row comes out
  // alphabetical by key whatever order they arrived in.
  EXPECT_EQ(json::to_string(tools::list_row(read(full.id))),
            R"({"dependsOn":[")" + bare.id + R"("],"dueDate":"2027-01-05","id":")" + full.id +
                R"(","labels":["ui"],"number":)" + std::to_string(full.number) +
                R"(,"priority":"high","state":"backlog","title":"Full"})");
}

TEST_F(TaskToolsTest, AChatListsItsStagedTasks) {
  const Task a = make("Ledger task");
  const TaskScope chat = scope("chat-1", SessionKind::Chat);
  // In a chat create_task stages the task instead of writing it to the ledger, so the list has to
  // merge both sources.
  const std::string staged_reply = call(chat, "create_task", R"({"title":"Staged"})");
  const std::string listed = call(chat, "list_tasks");
  // The space after the colon matters: the tool's reply is spaced out for reading, while
  // json::to_string above is compact.
  EXPECT_NE(listed.find("\"title\": \"Staged\""), std::string::npos) << listed;
  EXPECT_NE(listed.find(a.id), std::string::npos);
  // Another session does not see it.
  EXPECT_EQ(call(scope(a.id, SessionKind::Planning), "list_tasks").find("Staged"), std::string::npos);
}

TEST_F(TaskToolsTest, SearchTasksAnswersHitsTheEmptyCaseAndTheChatNote) {
  const Task wanted = make("Flaky websocket reconnect");
  make("Unrelated billing page");
  const Task child = make("Websocket heartbeat", wanted.id);
  const TaskScope planner = scope(wanted.id, SessionKind::Planning);

  // Lower-case "websocket" also has to find "Websocket heartbeat", and sub-tasks are searched
  // although list_tasks leaves them out.
  const std::string reply = call(planner, "search_tasks", R"({"query":"websocket"})");
  auto rows = json::parse(reply);
  // The rows are dereferenced next, so a reply that does not parse must end the test here.
  ASSERT_TRUE(rows && rows->is_array()) << reply;
  ASSERT_EQ(rows->as_array().size(), 2U) << reply;
  // The order of the hits is not assumed: the child is recognised by its id, and this flag proves
  // it was among them.
  bool saw_child = false;
  for (const auto& row : rows->as_array()) {
    EXPECT_EQ(row.find("contains_query_verbatim")->as_bool(), true);
    // A key that does not apply is left out of the row, so find gives a null pointer; the same
    // goes for parent_id on a top-level task.
    EXPECT_EQ(row.find("found_by_meaning"), nullptr);
    EXPECT_EQ(row.find("matched_in")->as_string(), "title");
    if (row.find("task_id")->as_string() == child.id) {
      saw_child = true;
      EXPECT_EQ(row.find("parent_id")->as_string(), wanted.id);
    } else {
      EXPECT_EQ(row.find("parent_id"), nullptr);
    }
  }
  EXPECT_TRUE(saw_child);
  // The state filter and the limit.
  append(child.id, payload::StateChanged{TaskState::Done, std::nullopt});
  // Just the child was moved to done, so the filter leaves one of the two hits.
  EXPECT_EQ(json::parse(call(planner, "search_tasks", R"({"query":"websocket","state":"done"})"))->as_array().size(), 1U);
  // As in list_tasks, a limit of 0 is raised to 1.
  EXPECT_EQ(json::parse(call(planner, "search_tasks", R"({"query":"websocket","limit":0})"))->as_array().size(), 1U);

  // The query is quoted back with its own quotation marks escaped, so the reply contains
  // backslashes before the inner quotes.
  const std::string none =
      "No task matched \"zebra \\\"crossing\\\"\". The index holds every task's title, description and comments, so "
      "this means those words are not in the ledger \u2014 not that the work does not exist under other words. If it "
      "matters, try again with the two or three most distinctive words on their own, or a synonym a colleague might "
      "have filed it under.";
  EXPECT_EQ(call(planner, "search_tasks", R"({"query":"zebra \"crossing\""})"), none);
  // In a chat the same answer comes first, followed by the warning about staged changes; hence a
  // prefix check and then a search for the note.
  const std::string chat = call(scope("chat-1", SessionKind::Chat), "search_tasks", R"({"query":"zebra \"crossing\""})");
  EXPECT_EQ(chat.rfind(none, 0), 0U);
  EXPECT_NE(chat.find("\n\nNote: this searched the ledger, which does not include the task changes you have staged"),
            std::string::npos);
  // Only the value true asks for the tracker, which this version cannot search: said as a failed search.
  EXPECT_EQ(call(planner, "search_tasks", R"({"query":"zebra \"crossing\"","include_remote":"true"})"), none);
  // The call is not refused. The reply carries the failure as a note and warns against reading it
  // as proof that no duplicate exists.
  const std::string remote = call(planner, "search_tasks", R"({"query":"websocket","include_remote":true})");
  EXPECT_NE(remote.find("\n\nRemote issues: the search failed ("), std::string::npos) << remote;
  EXPECT_NE(remote.find("do not report that there is no remote duplicate."), std::string::npos);
  EXPECT_EQ(call(planner, "search_tasks", R"({"state":"todo"})"), "ERR: missing required argument: query");
  EXPECT_EQ(call(planner, "search_tasks", R"({"query":"x","state":"later"})"),
            "ERR: unknown task state \"later\": expected one of " + kStates);
}

TEST_F(TaskToolsTest, FieldToolsWriteOneEventAndAnswerOneSentence) {
  const Task t = make("Target");
  // Created before the cases run so that add_label has a known spelling to match "  frontEND "
  // against.
  ASSERT_TRUE(calvorine_core::store::events::create_label(*conn, "Frontend", "#fff", 1500));
  const TaskScope planner = scope(t.id, SessionKind::Planning);
  struct Case {
    std::string tool;
    std::string arguments;
    std::string reply;
  };
  // The cases run in order on one task and the checks afterwards rely on that order. Refusals
  // write no event, so after the final refusal the newest event is still the code reference
  // removal, with the label removal just before it. 2027-02-30 has the right shape but is no real
  // day, so a check of the pattern alone would let it through.
  const std::vector<Case> cases{
      {"set_priority", R"({"priority":"High"})", "ERR: invalid priority 'High' (allowed: none, low, medium, high, urgent)"},
      {"set_priority", R"({"priority":"urgent"})", "Priority of task " + t.id + " set to urgent."},
      {"set_priority", "{}", "ERR: missing required argument: priority"},
      {"set_due_date", R"({"due_date":"2027-03-04"})", "Task " + t.id + " is due 2027-03-04."},
      {"set_due_date", R"({"due_date":"next week"})",
       "ERR: 'next week' is not a date \u2014 a due date is written YYYY-MM-DD, like 2026-09-12"},
      {"set_start_date", R"({"start_date":"2027-02-30"})",
       "ERR: '2027-02-30' is not a date \u2014 a start date is written YYYY-MM-DD, like 2026-09-12"},
      {"set_start_date", R"({"start_date":"2027-02-01"})", "Task " + t.id + " is planned to start 2027-02-01."},
      {"add_label", R"({"label":"  frontEND "})", "Label added to task " + t.id + "."},
      {"add_label", R"({"label":" brand new "})", "Label added to task " + t.id + "."},
      {"remove_label", R"({"label":" brand new "})", "Label removed from task " + t.id + "."},
      {"remove_code_reference", R"({"repo":"/r","path":"src/a.rs"})", "Code reference removed."},
      {"remove_code_reference", R"({"repo":"/r"})", "ERR: missing required argument: path"},
  };
  for (const auto& k : cases) EXPECT_EQ(call(planner, k.tool, k.arguments), k.reply) << k.tool << " " << k.arguments;

  const Task after = read(t.id);
  EXPECT_EQ(after.priority, Priority::Urgent);
  EXPECT_EQ(after.due_date, "2027-03-04");
  EXPECT_EQ(after.start_date, "2027-02-01");
  // "brand new" is gone although the removal was asked for with blanks around it, so applying the
  // event does not depend on them.
  EXPECT_EQ(after.labels, (std::vector<std::string>{"Frontend"}));
  auto stream = calvorine_core::store::events::list_events(*conn, t.id);
  ASSERT_TRUE(stream);
  // The project's spelling of a known label; an unknown one trimmed; removal takes the text as given.
  std::vector<std::string> added;
  for (const auto& e : *stream) {
    if (const auto* l = e.payload.get_if<payload::LabelAdded>()) added.push_back(l->label);
  }
  EXPECT_EQ(added, (std::vector<std::string>{"Frontend", "brand new"}));
  // back() is valid because creating the task and the accepted cases have already put events in
  // the stream.
  const auto& last = stream->back();
  // The event is signed with the id of the session that called the tool, which here is the task's
  // own id.
  EXPECT_EQ(last.actor, Actor::agent(t.id));
  const auto* removed = last.payload.get_if<payload::CodeRefRemoved>();
  ASSERT_NE(removed, nullptr);
  // No symbol was passed, and the event records that as absent rather than as an empty string.
  EXPECT_EQ(removed->symbol, std::nullopt);
  const auto* label_removed = (*stream)[stream->size() - 2].payload.get_if<payload::LabelRemoved>();
  ASSERT_NE(label_removed, nullptr);
  EXPECT_EQ(label_removed->label, " brand new ");

  // A blank date clears it.
  EXPECT_EQ(call(planner, "set_due_date", R"({"due_date":"  "})"), "Due date of task " + t.id + " cleared.");
  EXPECT_EQ(read(t.id).due_date, std::nullopt);
}

// update_task writes its fields one after another with no rollback, so a refusal halfway leaves
// the earlier fields changed.
TEST_F(TaskToolsTest, UpdateTaskWritesFieldByFieldAndStopsAtTheFirstRefusal) {
  const Task t = make("Old");
  const TaskScope planner = scope(t.id, SessionKind::Planning);
  EXPECT_EQ(call(planner, "update_task", "{\"task_id\":\"" + t.id + "\"}"),
            "ERR: no fields to update (pass at least one of: title, description, priority, due_date)");
  // The title is written before the priority is looked at, so "New" stays although the call
  // answers with an error.
  EXPECT_EQ(call(planner, "update_task", "{\"task_id\":\"" + t.id + "\",\"title\":\"New\",\"priority\":\"top\"}"),
            "ERR: invalid priority 'top' (allowed: none, low, medium, high, urgent)");
  EXPECT_EQ(read(t.id).title, "New");
  // The arguments are given in reverse to show that the reply names the fields in the tool's own
  // order, not the caller's.
  EXPECT_EQ(call(planner, "update_task",
                 "{\"task_id\":\"" + t.id +
                     "\",\"due_date\":\"2027-01-02\",\"priority\":\"low\",\"description\":\"D\",\"title\":\"T\"}"),
            "Task " + t.id + " updated (title, description, priority, due date).");
  const Task after = read(t.id);
  EXPECT_EQ(after.title, "T");
  EXPECT_EQ(after.description, "D");
  EXPECT_EQ(after.priority, Priority::Low);
  EXPECT_EQ(after.due_date, "2027-01-02");
  EXPECT_EQ(call(planner, "update_task", R"({"task_id":"nope","title":"X"})"), "ERR: task not found: nope");
  // task_id has no default here, even though the session has a task of its own, which set_priority
  // and its like do use.
  EXPECT_EQ(call(planner, "update_task", R"({"title":"X"})"), "ERR: missing required argument: task_id");
}

TEST_F(TaskToolsTest, SetStateStagesAMoveUnlessWorkIsInFlight) {
  const Task idle = make("Idle");
  const Task busy = make("Busy");
  // A started session with no end recorded is what counts as work in flight.
  append(busy.id, payload::SessionStarted{});
  const TaskScope chat = scope("chat-1", SessionKind::Chat);
  // extra is pasted in as raw JSON before the closing brace, so it has to bring its own leading
  // comma.
  auto state_args = [](const std::string& id, const std::string& state, const std::string& extra = "") {
    return "{\"task_id\":\"" + id + "\",\"state\":\"" + state + "\"" + extra + "}";
  };

  // New tasks begin in backlog, so this move changes nothing; the empty chat_changed below
  // confirms that no change was announced.
  EXPECT_EQ(call(chat, "set_state", state_args(idle.id, "backlog")).rfind("Task " + idle.id + " is already backlog, so nothing was staged.\n\n", 0), 0U);
  EXPECT_TRUE(host.chat_changed.empty());
  EXPECT_EQ(call(chat, "set_state", state_args(idle.id, "soon")), "ERR: unknown task state 'soon': expected one of " + kStates);
  EXPECT_EQ(call(chat, "set_state", state_args(busy.id, "done")),
            "ERR: this task's agent session is still running \u2014 marking it done would leave that work going behind "
            "it, so the move cannot be proposed. Ask the user to stop the work first \u2014 Cancel and Done on the task "
            "itself offer to \u2014 and then propose the move again.");
  // A reason made of blanks counts as none, and the reply says so.
  const std::string moved = call(chat, "set_state", state_args(idle.id, "needs_attention", ",\"reason\":\"  \""));
  EXPECT_EQ(moved.rfind("Task " + idle.id + " moved to needs_attention, with no reason recorded", 0), 0U) << moved;
  // Any staged move has to tell the agent that it is only a proposal so far; the shared constant
  // keeps that wording in one place.
  EXPECT_NE(moved.find(std::string(tools::kStagedNote)), std::string::npos);
  // Staged, not appended.
  EXPECT_EQ(read(idle.id).state, TaskState::Backlog);
  // The host records which chats were told of a change, and the newest entry must be this one.
  EXPECT_EQ(host.chat_changed.back(), "chat-1");
  EXPECT_EQ(call(chat, "set_state", state_args(busy.id, "todo", ",\"reason\":\" ready \"")).rfind("Task " + busy.id + " moved to todo.", 0), 0U);
  // Only a chat may move a task's state.
  EXPECT_EQ(call(scope(idle.id, SessionKind::Planning), "set_state", state_args(idle.id, "todo")),
            "ERR: tool 'set_state' is not available to a Planning session");
}

}  // namespace
}  // namespace calvorine_test
