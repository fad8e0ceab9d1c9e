// The tools/call entry: the gate per session kind, names and arguments as sent, routing to other
// subsystems and the extension, the chat's staged note and the result object.
#include "task_tools/dispatch.h"

#include <algorithm>

#include "domain/payloads/task_fields.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

// Sends tool calls through the fixture and compares the replies as exact text, so the wording of
// refusals and errors is pinned too. Most cases create a task, pair its id with a session kind in
// a scope, and may pass an extension callback to catch names that are not answered before it. The
// GateCase rows feed the first case alone; the later ones vary the name, the arguments, the routes
// set with set_route or the session kind. Effects are read back from the host's recorded lists,
// the task's events and the task itself.
struct GateCase {
  SessionKind kind;
  std::string_view name;
  bool allowed;
};

// One row per kind: a tool it may call and one it may not, from the one table the catalogue also reads.
const GateCase kGate[] = {
    {SessionKind::Coding, "update_status", true},     {SessionKind::Coding, "set_state", false},
    {SessionKind::Planning, "set_priority", true},    {SessionKind::Planning, "update_status", false},
    {SessionKind::Full, "claim_goal", true},          {SessionKind::Full, "get_diff", false},
    {SessionKind::Full, "update_circuit", false},     {SessionKind::Chat, "find_symbol", true},
    {SessionKind::Chat, "impact", false},             {SessionKind::Eval, "submit_verdict", true},
    {SessionKind::Eval, "create_task", false},        {SessionKind::Global, "get_diff", true},
    {SessionKind::Global, "run_command", false},      {SessionKind::Fill, "submit_task", true},
    {SessionKind::Fill, "submit_answer", false},      {SessionKind::Ask, "submit_answer", true},
    {SessionKind::Propose, "submit_proposal", true},  {SessionKind::CircuitDesign, "get_task", false},
    {SessionKind::Steward, "claim_goal", true},       {SessionKind::Steward, "set_parent", false},
    {SessionKind::Shape, "submit_shape", true},       {SessionKind::Review, "create_task", true},
    {SessionKind::Review, "create_subtask", false},   {SessionKind::ReviewEval, "get_findings", true},
    {SessionKind::ReviewEval, "add_comment", false},  {SessionKind::Helper, "copy_attachment", true},
    {SessionKind::Helper, "update_status", false},
};

// Equality on the refused rows also shows that the gate runs before the extension: had the call
// gone on, set_state in a Coding session would have come back as "ext set_state".
TEST_F(TaskToolsTest, GateRefusesWithTheKindsNameAndLetsAllowedNamesThrough) {
  const Task own = make("Own");
  for (const auto& c : kGate) {
    // The extension answers anything the engine does not, so an allowed name never meets the gate text.
    std::string reply = call(scope(own.id, c.kind), c.name, "{}",
                             [](const std::string& n, const json::Value&) -> tools::ToolResult { return "ext " + n; });
    const std::string refusal = "ERR: tool '" + std::string(c.name) + "' is not available to a " +
                                std::string(mcp::to_string(c.kind)) + " session";
    if (c.allowed) {
      // With "{}" as arguments an allowed tool may still fail for a reason of its own, so only the
      // gate's text is ruled out here.
      EXPECT_NE(reply, refusal) << c.name;
    } else {
      EXPECT_EQ(reply, refusal) << mcp::to_string(c.kind) << " " << c.name;
    }
  }
}

TEST_F(TaskToolsTest, NamesAreComparedExactly) {
  const Task own = make("Own");
  // Four near misses of get_task: another case, a trailing space, a letter short, and nothing at
  // all. Trimming or case folding before the gate would let the first two through.
  for (std::string_view name : {"Get_task", "get_task ", "get_tas", ""}) {
    EXPECT_EQ(call(scope(own.id), name), "ERR: tool '" + std::string(name) + "' is not available to a Coding session");
  }
  // Full lets every name through; one that is no tool ends in the extension's fallback.
  EXPECT_EQ(call(scope(own.id, SessionKind::Full), "Get_task"), "ERR: unknown tool: Get_task");
  // A missing name reads as the empty string. Full lets it past the gate, so it gets the
  // unknown-tool text with nothing after the colon.
  json::Value no_name = json::Value(json::Object{});
  EXPECT_EQ(call_params(scope(own.id, SessionKind::Full), no_name), "ERR: unknown tool: ");
  // A name that is not a string is treated like a missing one: 7 is quoted as '' and not converted
  // to text.
  no_name.set("name", json::Value(7));
  EXPECT_EQ(call_params(scope(own.id), no_name), "ERR: tool '' is not available to a Coding session");
}

TEST_F(TaskToolsTest, AbsentArgumentsReadAsAnEmptyObjectAndNullStaysNull) {
  const Task own = make("Own");
  json::Value params = json::Value(json::Object{});
  params.set("name", json::Value("set_title"));
  EXPECT_EQ(call_params(scope(own.id), params), "ERR: missing required argument: title");
  // For a tool that needs an argument, an explicit null gives the same error as no arguments at
  // all. The difference shows only in what the extension receives below.
  params.set("arguments", json::Value(nullptr));
  EXPECT_EQ(call_params(scope(own.id), params), "ERR: missing required argument: title");
  // The extension sees what was sent.
  std::vector<std::string> seen;
  params.set("name", json::Value("anything"));
  // The reply is dropped; the callback exists to record the form in which the arguments arrive.
  // Full is used because its gate lets the made-up name through.
  call_params(scope(own.id, SessionKind::Full), params, [&](const std::string&, const json::Value& a) {
    seen.push_back(a.is_null() ? "null" : "other");
    return tools::no_other_tools("anything");
  });
  // Removes the member set to null above, so the next call has no arguments. It must be present,
  // since erasing the end iterator is undefined.
  params.as_object().erase(std::ranges::find_if(params.as_object(), [](auto& m) { return m.first == "arguments"; }));
  call_params(scope(own.id, SessionKind::Full), params, [&](const std::string&, const json::Value& a) {
    seen.push_back(a.is_object() && a.as_object().empty() ? "empty object" : "other");
    return tools::no_other_tools("anything");
  });
  // The order is that of the two calls: null was passed on as null, then the absent member arrived
  // as an empty object.
  EXPECT_EQ(seen, (std::vector<std::string>{"null", "empty object"}));
}

TEST_F(TaskToolsTest, RoutedNamesGoToTheirRouteOrElseToTheExtension) {
  const Task own = make("Own");
  std::vector<std::string> ext;
  auto extension = [&](const std::string& n, const json::Value&) -> tools::ToolResult {
    ext.push_back(n);
    return "from extension";
  };
  // This call has to come before set_route: the same call is repeated afterwards, so the route
  // alone explains the changed reply.
  EXPECT_EQ(call(scope(own.id), "submit_case", "{}", extension), "from extension");
  tools::set_route("submit_case", [](mcp::ToolHost&, const TaskScope& s, const json::Value&) -> tools::ToolResult {
    return "case for " + s.task_id;
  });
  EXPECT_EQ(call(scope(own.id), "submit_case", "{}", extension), "case for " + own.id);

  // get_findings is answered here only for ReviewEval; a Review session's goes to the extension.
  tools::set_route("get_findings", [](mcp::ToolHost&, const TaskScope&, const json::Value&) -> tools::ToolResult {
    return "findings";
  });
  EXPECT_EQ(call(scope(own.id, SessionKind::ReviewEval), "get_findings", "{}", extension), "findings");
  EXPECT_EQ(call(scope(own.id, SessionKind::Review), "get_findings", "{}", extension), "from extension");
  // Four calls were made, but only the two that no route answered reached the extension.
  EXPECT_EQ(ext, (std::vector<std::string>{"submit_case", "get_findings"}));
}

TEST_F(TaskToolsTest, IndexToolsCountTheCallExceptInReviewSessions) {
  const Task own = make("Own");
  auto extension = [](const std::string& n, const json::Value&) -> tools::ToolResult { return "ext " + n; };
  tools::set_route("find_symbol", [](mcp::ToolHost&, const TaskScope&, const json::Value&) -> tools::ToolResult {
    return "symbols";
  });
  EXPECT_EQ(call(scope(own.id), "find_symbol", "{}", extension), "symbols");
  // The host is told the tool's name even though a route, not the engine, produced the answer.
  EXPECT_EQ(host.index_calls, std::vector<std::string>{"find_symbol"});
  EXPECT_EQ(call(scope(own.id, SessionKind::Review), "find_symbol", "{}", extension), "ext find_symbol");
  // The Review call skipped the route and went to the extension, so the list still holds just the
  // first call.
  EXPECT_EQ(host.index_calls.size(), 1U);
}

TEST_F(TaskToolsTest, ChatWritesCarryTheStagedNoteAndTouchNoLedger) {
  const Task target = make("Target");
  // Taken before the write, so the later comparison shows that staging appended no event to the
  // target task.
  const std::size_t before = event_count(target.id);
  const std::string chat = "chat-session-1";
  const std::string reply = call(scope(chat, SessionKind::Chat), "set_title",
                                 R"({"title":"Renamed","task_id":")" + target.id + R"("})");
  EXPECT_EQ(reply, "Title of task " + target.id + " updated.\n\n" + std::string(tools::kStagedNote));
  EXPECT_EQ(event_count(target.id), before);
  EXPECT_EQ(read(target.id).title, "Target");
  // The host hears of the change under the chat's own id, while the list of updated tasks stays
  // empty.
  EXPECT_EQ(host.chat_changed, std::vector<std::string>{chat});
  EXPECT_TRUE(host.updated.empty());
  // The chat's own read shows the staged title, without the note (a read tool).
  const std::string shown = call(scope(chat, SessionKind::Chat), "get_task", R"({"task_id":")" + target.id + R"("})");
  // The staged title is laid over the stored one only for this chat; the direct read above still
  // gives "Target".
  EXPECT_NE(shown.find("\"title\": \"Renamed\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("STAGED"), std::string::npos);
  // A failed write gets no note.
  EXPECT_EQ(call(scope(chat, SessionKind::Chat), "set_title", R"({"title":"  "})"),
            "ERR: a task's title can't be empty");
}

TEST_F(TaskToolsTest, HelpersReadArgumentsStrictly) {
  const json::Value a = args(R"({"s":"","n":5,"z":null,"arr":[]})");
  EXPECT_EQ(tools::arg_str(a, "s").value(), "");
  // A number, a null, an array and an absent key all give the same error, naming the key. The
  // empty string above is accepted, so a caller that needs text must check for that itself.
  for (std::string_view key : {"n", "z", "arr", "absent"}) {
    auto r = tools::arg_str(a, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "missing required argument: " + std::string(key));
  }
  EXPECT_FALSE(tools::arg_str(json::Value(nullptr), "s"));
  EXPECT_EQ(tools::no_other_tools("X y").error().display(), "unknown tool: X y");
  EXPECT_TRUE(tools::is_write_tool("set_model"));
  EXPECT_FALSE(tools::is_write_tool("get_task"));
  EXPECT_FALSE(tools::is_write_tool("run_command"));
}

TEST_F(TaskToolsTest, FiledByKnowsOnlyTheSessionsOwnCreations) {
  const Task own = make("Own");
  const Task by_user = make("By the person");
  const std::string sub = call(scope(own.id), "create_subtask", R"({"title":"Mine"})");
  auto subs = events::list_subtasks(*conn, own.id);
  // An assertion and not an expectation, because the lines below index the first sub-task.
  ASSERT_TRUE(subs && subs->size() == 1) << sub;
  EXPECT_TRUE(tools::filed_by(*conn, scope(own.id), (*subs)[0].id));
  // The same sub-task seen from another task's session: what counts is which session created it,
  // not that some session did.
  EXPECT_FALSE(tools::filed_by(*conn, scope(by_user.id), (*subs)[0].id));
  EXPECT_FALSE(tools::filed_by(*conn, scope(own.id), by_user.id));
  // An unknown id counts as not filed by the session.
  EXPECT_FALSE(tools::filed_by(*conn, scope(own.id), "no-such-task"));
}

}  // namespace
}  // namespace calvorine_test
