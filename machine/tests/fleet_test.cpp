/*
 * Feeds a Fleet hand-written hook posts, index calls and process lists with made-up times, then
 * checks the live and ended rows it reports. Hook posts and index calls reach a row through a task
 * scope, while reconcile compares the rows with the processes that are running and closes those
 * whose process is gone. The first tests cover what hooks alone do to a row: its turn, tool label,
 * sub-agents, launch queue and background work. The FleetReconcile tests cover how a row is bound
 * to a process, how it ends and how long the ended row is kept. Times are plain numbers passed in
 * by the tests, so no test waits on a clock.
 */
#include "agent/fleet/fleet.h"

#include <gtest/gtest.h>

#include "json/source.h"
#include "json/write.h"

namespace fl = calvorine_machine::agent::fleet;
namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

namespace {

// Bad JSON fails the test and shows the text, yet an empty value is returned so that the remaining
// checks still run.
json::Value post(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The defaults lead to the row that kSession names: a Coding session on task "t1" is kept under
// RowKind::Session.
TaskScope scope(SessionKind kind = SessionKind::Coding, std::string task = "t1") {
  TaskScope s;
  s.project_id = "p1";
  s.task_id = std::move(task);
  s.kind = kind;
  return s;
}

const fl::RowKey kSession{"t1", fl::RowKind::Session};

// Returns a copy, so a test must call it again after each observe to see the change. With no rows
// it fails the check and gives an empty row, which avoids reading past the end.
fl::LiveRow only_row(const fl::Fleet& fleet) {
  auto rows = fleet.rows();
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? fl::LiveRow{} : rows[0];
}

TEST(Fleet, UntrackedSessionKindsLeaveNoTrace) {
  fl::Fleet fleet;
  // Each of the three calls that take a scope is tried for these kinds. The row check after the
  // loop would catch a row left behind by any of them.
  for (auto kind : {SessionKind::Planning, SessionKind::Steward, SessionKind::Helper, SessionKind::Global}) {
    fleet.observe(scope(kind), post(R"({"hook_event_name":"PreToolUse","agent_id":"a","tool_name":"Bash"})"), 1);
    fleet.count_index_call(scope(kind), "repo_map", 1);
    EXPECT_FALSE(fleet.refusal(scope(kind), post(R"({"hook_event_name":"PreToolUse","agent_id":"a"})")));
  }
  EXPECT_TRUE(fleet.rows().empty());
  // The tracked kinds and their rows.
  fleet.observe(scope(SessionKind::Full), post("{}"), 1);
  // Full, ReviewEval and Chat share task "t1" here and still get separate rows, since a row's key
  // is the task together with the row kind. A post without an event name is enough to create a
  // row.
  fleet.observe(scope(SessionKind::ReviewEval), post("{}"), 1);
  fleet.observe(scope(SessionKind::Eval, "t2"), post("{}"), 1);
  fleet.observe(scope(SessionKind::Chat), post("{}"), 1);
  EXPECT_EQ(fleet.rows().size(), 4u);
}

TEST(Fleet, MainAgentEventsDriveTheTurnAndTool) {
  fl::Fleet fleet;
  // A SessionStart fills in the session id and transcript path but says nothing about the turn,
  // which stays unset until a later event.
  fleet.observe(scope(), post(R"({"hook_event_name":"SessionStart","session_id":"s1","transcript_path":"/t.jsonl"})"), 10);
  auto row = only_row(fleet);
  EXPECT_EQ(row.turn, std::nullopt);
  EXPECT_TRUE(fleet.was_working(kSession));  // not yet known counts as working
  EXPECT_EQ(row.session_id, std::optional<std::string>("s1"));
  EXPECT_EQ(row.transcript, std::optional<std::string>("/t.jsonl"));
  EXPECT_EQ(row.project, "p1");

  // The command holds a line break, and only its first line goes into the label: "ls\nrm" becomes
  // "Bash: ls".
  fleet.observe(scope(), post(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls\nrm"}})"), 20);
  row = only_row(fleet);
  EXPECT_EQ(row.turn, fl::Turn::Working);
  EXPECT_EQ(row.tool, std::optional<std::string>("Bash: ls"));
  EXPECT_TRUE(row.tool_in_flight);
  EXPECT_EQ(row.last_signal_at, 20u);

  // The end of a tool call clears only the in-flight flag. The label stays as the last tool used
  // until Stop removes it.
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Bash"})"), 30);
  row = only_row(fleet);
  EXPECT_FALSE(row.tool_in_flight);
  EXPECT_EQ(row.tool, std::optional<std::string>("Bash: ls"));

  // A Stop that lists no background tasks makes the row idle; compare the Background turn when the
  // list has entries.
  fleet.observe(scope(), post(R"({"hook_event_name":"Stop"})"), 40);
  EXPECT_TRUE(fleet.is_idle(kSession));
  EXPECT_FALSE(fleet.was_working(kSession));
  EXPECT_EQ(only_row(fleet).tool, std::nullopt);
  // An empty agent id is the main agent's.
  fleet.observe(scope(), post(R"({"hook_event_name":"UserPromptSubmit","agent_id":""})"), 50);
  EXPECT_EQ(only_row(fleet).turn, fl::Turn::Working);
}

TEST(Fleet, ToolLabels) {
  struct Case {
    std::string name;
    std::string input;  // empty: no input
    std::string label;
  };
  const std::string hundred(100, 'x');
  // The cases fix the order of choice and the length limit. Grep shows its path before its
  // pattern, and surrounding spaces are trimmed. A text of 100 characters is cut to 79 plus the
  // ellipsis, 80 in all, while one of exactly 80 is kept whole.
  const Case cases[] = {
      {"Bash", R"({"command":"ls -la\r\nrm"})", "Bash: ls -la"},
      {"Bash", R"({"command":5,"file_path":"/a.rs"})", "Bash: /a.rs"},  // a non-text value falls through
      {"Read", R"({"file_path":"  /x  "})", "Read: /x"},
      {"Grep", R"({"pattern":"foo","path":"src"})", "Grep: src"},
      {"mcp__calvorine__get_task", "{}", "get_task (calvorine)"},
      {"mcp__solo", "", "solo"},
      {"Other", R"({"nothing":1})", "Other"},
      {"Bash", "{\"command\":\"" + hundred + "\"}", "Bash: " + std::string(79, 'x') + "\u2026"},
      {"Bash", "{\"command\":\"" + std::string(80, 'y') + "\"}", "Bash: " + std::string(80, 'y')},
  };
  for (const auto& c : cases) {
    // Held in a local because tool_label takes a pointer, which must stay valid during the call. A
    // null pointer means the tool had no input, which differs from the empty object "{}".
    auto input = c.input.empty() ? json::Value() : post(c.input);
    EXPECT_EQ(fl::tool_label(c.name, c.input.empty() ? nullptr : &input), c.label) << c.name << " " << c.input;
  }
}

TEST(Fleet, LaunchQueueKeepsTheNewestSixteenAndPairsByType) {
  fl::Fleet fleet;
  // Launches d0 to d16 are one more than the queue holds, so d0 falls out and d1 becomes the
  // oldest. Only d5 has the type "critic".
  for (int i = 0; i < 17; ++i) {
    fleet.observe(scope(),
                  post("{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Task\",\"tool_input\":{\"description\":\"d" +
                       std::to_string(i) + "\",\"subagent_type\":\"" + (i == 5 ? "critic" : "coder") + "\"}}"),
                  1);
  }
  EXPECT_EQ(only_row(fleet).launches.size(), 16u);
  EXPECT_EQ(only_row(fleet).launches.front().description, std::optional<std::string>("d1"));
  // The matching launch is taken from the middle of the queue, not from its front. The next start
  // has a type that no launch carries and so takes the oldest, d1. Each start uses up one launch,
  // which leaves 16 - 2 = 14.
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"a1","agent_type":"critic"})"), 2);
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"a2","agent_type":"nobody"})"), 3);
  auto row = only_row(fleet);
  ASSERT_EQ(row.sub_agents.size(), 2u);
  EXPECT_EQ(row.sub_agents[0].description, std::optional<std::string>("d5"));
  EXPECT_EQ(row.sub_agents[1].description, std::optional<std::string>("d1"));  // no match: the oldest
  EXPECT_EQ(row.sub_agents[1].agent_type, std::optional<std::string>("nobody"));
  EXPECT_EQ(row.launches.size(), 14u);
  // A sub-agent's own posts leave the main agent's turn and tool alone.
  fleet.observe(scope(), post(R"({"hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Read","tool_input":{"file_path":"/f"}})"), 4);
  row = only_row(fleet);
  EXPECT_EQ(row.sub_agents[0].tool, std::optional<std::string>("Read: /f"));
  EXPECT_TRUE(row.sub_agents[0].tool_in_flight);
  // Still the label of the last launch in the loop, as the Read belongs to sub-agent a1.
  EXPECT_EQ(row.tool, std::optional<std::string>("Task: d16"));
  // An ended sub-agent stays in the list and gets an end time; it is not removed.
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStop","agent_id":"a1"})"), 5);
  EXPECT_EQ(only_row(fleet).sub_agents[0].ended_at, std::optional<std::uint64_t>(5));
}

TEST(Fleet, StopRebuildsBackgroundWorkAndEndsSubAgents) {
  fl::Fleet fleet;
  // Both start in the same way. What separates them is the Stop below, which lists "bg" among the
  // running tasks and leaves out "fg".
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"fg"})"), 1);
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"bg"})"), 1);
  fleet.observe(scope(), post(R"({"hook_event_name":"Stop","background_tasks":[
      {"id":"w1","type":"local_bash","command":"npm test"},
      {"id":"bg","type":"subagent","description":"watching"},
      {"id":"done","type":"bash","status":"completed"},
      {"type":"bash"}],
    "session_crons":[{}, {"id":"c1","prompt":"check","schedule":"every 5m"}]})"),
                9);
  auto row = only_row(fleet);
  EXPECT_EQ(row.turn, fl::Turn::Background);
  // The three are w1 and the two wakeups. The completed task and the one without an id are
  // skipped, and the subagent entry updates its sub-agent instead of being listed here.
  ASSERT_EQ(row.background.size(), 3u);
  EXPECT_EQ(row.background[0], (fl::BackgroundWork{"w1", fl::WorkKind::Shell, "npm test", "npm test", true}));
  EXPECT_EQ(row.background[1], (fl::BackgroundWork{"wakeup", fl::WorkKind::Wakeup, "Scheduled wakeup", std::nullopt, false}));
  EXPECT_EQ(row.background[2].description, "check (every 5m)");
  ASSERT_EQ(row.sub_agents.size(), 2u);
  // Not named in the Stop's list, so it ended with the turn and takes the Stop's time, 9.
  EXPECT_EQ(row.sub_agents[0].ended_at, std::optional<std::uint64_t>(9));
  EXPECT_FALSE(row.sub_agents[1].ended_at);
  EXPECT_TRUE(row.sub_agents[1].background);
  EXPECT_EQ(row.sub_agents[1].description, std::optional<std::string>("watching"));

  // Only finished work listed: still background (the array is not empty), nothing left.
  fleet.observe(scope(), post(R"({"hook_event_name":"Stop","background_tasks":[{"id":"x","status":"completed"}]})"), 10);
  EXPECT_EQ(only_row(fleet).turn, fl::Turn::Background);
  EXPECT_TRUE(only_row(fleet).background.empty());
}

TEST(Fleet, ForgottenWorkIsNeverListedAgain) {
  fl::Fleet fleet;
  // The task id in the tool's response registers the work at once, without waiting for a Stop to
  // list it. The command becomes its description.
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"sleep 99"},
                                  "tool_response":{"backgroundTaskId":"b1"}})"),
                1);
  auto found = fleet.background_work(kSession, "b1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.kind, fl::WorkKind::Shell);
  EXPECT_EQ(found->first.description, "sleep 99");
  EXPECT_EQ(found->second, std::nullopt);  // no process bound yet
  fleet.forget_background(kSession, "b1");
  EXPECT_FALSE(fleet.background_work(kSession, "b1"));
  // Forgetting has to hold against both ways work gets listed, so the same id comes back first in
  // a tool response and then in a Stop.
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_response":{"backgroundTaskId":"b1"}})"), 2);
  fleet.observe(scope(), post(R"({"hook_event_name":"Stop","background_tasks":[{"id":"b1","type":"bash"}]})"), 3);
  EXPECT_TRUE(only_row(fleet).background.empty());
  // A monitor tool's work is named by the lower-cased tool name.
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Monitor","tool_response":{"backgroundTaskId":"m"}})"), 4);
  EXPECT_EQ(fleet.background_work(kSession, "m")->first.kind, fl::WorkKind::Monitor);
}

TEST(Fleet, ForegroundTaskResultEndsItsSubAgentAndAsyncOneRunsOn) {
  fl::Fleet fleet;
  // No SubagentStart came before, so the result itself creates the sub-agent, with its type taken
  // from the tool input. Without isAsync the result means the work is over, and the start and end
  // share one post.
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Task","tool_input":{"description":"d","subagent_type":"t"},
                                  "tool_response":{"agentId":"s1"}})"),
                5);
  fleet.observe(scope(), post(R"({"hook_event_name":"PostToolUse","tool_name":"Agent","tool_response":{"agentId":"s2","isAsync":true}})"), 6);
  auto row = only_row(fleet);
  ASSERT_EQ(row.sub_agents.size(), 2u);
  EXPECT_EQ(row.sub_agents[0].ended_at, std::optional<std::uint64_t>(5));
  EXPECT_EQ(row.sub_agents[0].agent_type, std::optional<std::string>("t"));
  EXPECT_FALSE(row.sub_agents[1].ended_at);
  EXPECT_TRUE(row.sub_agents[1].background);
}

TEST(Fleet, StoppedSubAgentsAreRefusedTheirNextToolCall) {
  fl::Fleet fleet;
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"a"})"), 1);
  // Only a sub-agent the row already knows can be marked; an unknown id gives false.
  EXPECT_FALSE(fleet.stop_sub_agent(kSession, "unknown", "stop"));
  EXPECT_TRUE(fleet.stop_sub_agent(kSession, "a", "first"));
  // A second stop is accepted and replaces the reason, so the refusal below says "stop now" and
  // not "first".
  EXPECT_TRUE(fleet.stop_sub_agent(kSession, "a", "stop now"));
  EXPECT_EQ(fleet.refusal(scope(), post(R"({"hook_event_name":"PreToolUse","agent_id":"a"})")), std::optional<std::string>("stop now"));
  // Only a PreToolUse can be refused, as a PostToolUse reports a call that has already run.
  // Without an agent id the post is the main agent's, which the stop does not touch.
  EXPECT_FALSE(fleet.refusal(scope(), post(R"({"hook_event_name":"PostToolUse","agent_id":"a"})")));
  EXPECT_FALSE(fleet.refusal(scope(), post(R"({"hook_event_name":"PreToolUse"})")));
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStop","agent_id":"a"})"), 2);
  // Once the sub-agent has ended there is nothing left to stop, so the call gives false even for a
  // known id.
  EXPECT_FALSE(fleet.stop_sub_agent(kSession, "a", "again"));
}

TEST(Fleet, IndexCallsCountByToolName) {
  fl::Fleet fleet;
  // Six calls but five counted: "other" matches no counter and is ignored.
  for (auto tool : {"repo_map", "find_symbol", "find_symbol", "references", "impact", "other"}) fleet.count_index_call(scope(), tool, 1);
  auto calls = only_row(fleet).index_calls;
  EXPECT_EQ(calls, (calvorine_machine::mcp::index_tools::IndexCalls{1, 2, 1, 1}));
  std::string out;
  write_json(out, calls);
  EXPECT_EQ(out, R"({"repoMap":1,"findSymbol":2,"references":1,"impact":1})");
}

TEST(Fleet, PastTwoHundredSubAgentsTheFirstEndedOneMakesRoom) {
  fl::LiveRow row;
  // sub_agent adds an entry when the id is new, so this fills the list to exactly 200 before any
  // room has to be made.
  for (int i = 0; i < 200; ++i) row.sub_agent("a" + std::to_string(i), 1);
  row.sub_agents[3].ended_at = 2;
  row.sub_agents[7].ended_at = 2;
  row.sub_agent("new", 3);
  ASSERT_EQ(row.sub_agents.size(), 200u);
  // Adding "new" removed a3, the first ended entry, and moved a4 into its place. Only one entry
  // goes for each addition, so a7 remains although it has ended too.
  EXPECT_EQ(row.sub_agents[3].agent_id, "a4");
  EXPECT_EQ(row.sub_agents.back().agent_id, "new");
  // With none ended the list simply grows.
  fl::LiveRow busy;
  // The limit is soft: a sub-agent that is still running is not dropped to keep the list at 200.
  for (int i = 0; i < 201; ++i) busy.sub_agent("b" + std::to_string(i), 1);
  EXPECT_EQ(busy.sub_agents.size(), 201u);
}

TEST(Fleet, SubAgentAndWorkJsonKeepTheirKeyOrder) {
  // The values are positional, so a change in the order of SubAgent's fields must be followed
  // here. Unset fields are written as null, not left out, and the exact text comparison also
  // catches a renamed or moved key.
  fl::SubAgent sub{"a", std::nullopt, std::string("d"), std::nullopt, true, 1, std::nullopt, 2, false, std::nullopt};
  std::string out;
  write_json(out, sub);
  EXPECT_EQ(out,
            R"({"agentId":"a","agentType":null,"description":"d","tool":null,"toolInFlight":true,"startedAt":1,"endedAt":null,"lastSignalAt":2,"background":false,"stopReason":null})");
  out.clear();
  write_json(out, fl::BackgroundWork{"w", fl::WorkKind::Wakeup, "x", std::nullopt, false});
  EXPECT_EQ(out, R"({"id":"w","kind":"wakeup","description":"x","command":null,"stoppable":false})");
}

// Project "p9" differs from the "p1" that scope() gives, so a test can tell whether a row got its
// project from the process or from a hook.
fl::LiveProcess process(const std::string& subject, fl::RowKind kind, std::uint64_t started, std::optional<std::uint32_t> pid = 42) {
  return fl::LiveProcess{fl::RowKey{subject, kind}, std::string("p9"), std::nullopt, pid, started, std::nullopt};
}

TEST(FleetReconcile, GoneRowsCloseByKindTurnAndNotedEnd) {
  struct Case {
    fl::RowKind kind;
    std::string last_event;  // a main-agent event before the end, or none
    std::optional<fl::EndHow> noted;
    std::optional<fl::EndHow> closed;  // none: dropped without an ended row
  };
  // A Session row ends as Finished only if its turn had stopped; in mid-turn or without any event
  // it counts as Crashed. Review and Ask rows end as Finished either way. A noted end wins over
  // these rules, yet a Chat row leaves no ended row even with a note.
  const Case cases[] = {
      {fl::RowKind::Session, "Stop", std::nullopt, fl::EndHow::Finished},
      {fl::RowKind::Session, "PreToolUse", std::nullopt, fl::EndHow::Crashed},
      {fl::RowKind::Session, "", std::nullopt, fl::EndHow::Crashed},
      {fl::RowKind::Session, "PreToolUse", fl::EndHow::Stopped, fl::EndHow::Stopped},
      {fl::RowKind::Review, "PreToolUse", std::nullopt, fl::EndHow::Finished},
      {fl::RowKind::Ask, "", std::nullopt, fl::EndHow::Finished},
      {fl::RowKind::Chat, "Stop", fl::EndHow::Stopped, std::nullopt},
  };
  // Indexed by the number of the RowKind, so the order must follow that enum. A wrong entry would
  // send the event to another row and leave the one under test without it.
  const SessionKind scope_kind[] = {SessionKind::Coding, SessionKind::Chat, SessionKind::Eval, SessionKind::Full};
  for (const auto& c : cases) {
    fl::Fleet fleet;
    // This first call binds the row to a running process. The empty list further down then means
    // that the process is gone, which is what closes the row.
    fleet.reconcile({process("t1", c.kind, 100)}, 100);
    if (!c.last_event.empty()) {
      fleet.observe(scope(scope_kind[static_cast<int>(c.kind)]), post("{\"hook_event_name\":\"" + c.last_event + "\"}"), 110);
    }
    if (c.noted) fleet.note_end(fl::RowKey{"t1", c.kind}, *c.noted);
    fleet.reconcile({}, 200);
    EXPECT_TRUE(fleet.rows().empty());
    auto ended = fleet.recently_ended(200);
    if (!c.closed) {
      EXPECT_TRUE(ended.empty()) << static_cast<int>(c.kind);
      continue;
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].how, *c.closed) << static_cast<int>(c.kind) << " " << c.last_event;
    EXPECT_EQ(ended[0].started_at, 100u);
    EXPECT_EQ(ended[0].ended_at, 200u);
    // Still the process's project, even where a hook with "p1" came in between: the first value
    // known is kept.
    EXPECT_EQ(ended[0].project, "p9");
  }
}

TEST(FleetReconcile, UnboundRowsVanishAndANewProcessOfAKeyClosesTheOldRowAsPaused) {
  fl::Fleet fleet;
  // This row comes from a hook alone and never had a process, so reconcile drops it without an
  // ended row, even though an end was noted.
  fleet.observe(scope(), post(R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"), 1);
  fleet.note_end(kSession, fl::EndHow::Stopped);
  fleet.reconcile({}, 2);
  EXPECT_TRUE(fleet.rows().empty());
  EXPECT_TRUE(fleet.recently_ended(2).empty());

  fleet.reconcile({process("t1", fl::RowKind::Session, 10)}, 10);
  fleet.observe(scope(), post(R"({"hook_event_name":"SubagentStart","agent_id":"a"})"), 11);
  fleet.count_index_call(scope(), "impact", 11);
  // Same key but a later start and another pid, so it is a new process. The old row closes as
  // Paused, and the Stopped noted for the earlier, dropped row has no effect on it.
  fleet.reconcile({process("t1", fl::RowKind::Session, 20, 43)}, 20);
  auto ended = fleet.recently_ended(20);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].how, fl::EndHow::Paused);
  EXPECT_EQ(ended[0].sub_agents, std::vector<std::string>{"a"});
  auto row = only_row(fleet);
  EXPECT_EQ(row.started_at, 20u);
  EXPECT_EQ(row.pid, std::optional<std::uint32_t>(43));
  // The new row starts empty: sub-agents and index counts belong to the process that ended and are
  // not carried over.
  EXPECT_TRUE(row.sub_agents.empty());
  EXPECT_EQ(row.index_calls.impact, 0u);
}

TEST(FleetReconcile, ProjectAndSessionIdFillOnlyGaps) {
  fl::Fleet fleet;
  fleet.observe(scope(), post("{}"), 1);  // project p1 from the hook's scope
  // The empty session id is there on purpose: it must count as no id, or it would block the real
  // one that comes later.
  fl::LiveProcess p{kSession, std::nullopt, std::string(""), 7, 5, std::nullopt};
  fleet.reconcile({p}, 5);
  auto row = only_row(fleet);
  EXPECT_EQ(row.project, "p1");
  EXPECT_EQ(row.session_id, std::nullopt);
  p.session_id = "s-9";
  p.project = "other";
  // The second pass offers both values. The session id was still open and is taken, while the
  // project already known from the hook stays.
  fleet.reconcile({p}, 6);
  row = only_row(fleet);
  EXPECT_EQ(row.project, "p1");
  EXPECT_EQ(row.session_id, std::optional<std::string>("s-9"));
}

TEST(FleetReconcile, EndedRowsLastExactlyAnHourAndANoteWaitsForItsRow) {
  fl::Fleet fleet;
  // Noted before any row exists. The note is kept until the row appears and is used when that row
  // closes.
  fleet.note_end(kSession, fl::EndHow::Stopped);
  fleet.reconcile({process("t1", fl::RowKind::Session, 1000)}, 1000);
  fleet.reconcile({}, 2000);
  // The row ended at 2000 and the limit is inclusive: it still shows at 2000 + kEndedKeptMs and is
  // gone one millisecond later.
  EXPECT_EQ(fleet.recently_ended(2000 + fl::kEndedKeptMs).size(), 1u);
  EXPECT_EQ(fleet.recently_ended(2000 + fl::kEndedKeptMs)[0].how, fl::EndHow::Stopped);
  EXPECT_TRUE(fleet.recently_ended(2001 + fl::kEndedKeptMs).empty());
  // recently_ended only filters by the time it is given, while reconcile does the actual removal.
  // Asking with the early time 2000 shows whether the row is still stored.
  fleet.reconcile({}, 2000 + fl::kEndedKeptMs);
  EXPECT_EQ(fleet.recently_ended(2000).size(), 1u);  // not yet dropped
  fleet.reconcile({}, 2001 + fl::kEndedKeptMs);
  EXPECT_TRUE(fleet.recently_ended(2000).empty());
}

}  // namespace
