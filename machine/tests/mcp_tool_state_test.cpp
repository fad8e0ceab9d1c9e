// The tool server's state: the token table and what revoking a task removes, the AI-rebase mark
// taken once, the recorded harness, the address, the progress pulse's clock and the Handler's
// answers while the tool catalogue and dispatch are absent; a routing application replaced mid-call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "harness/harness_id.h"
#include "json/codec.h"
#include "json/value.h"
#include "mcp/progress_pulse.h"
#include "tool_server/application.h"
#include "tool_server/call_route.h"
#include "tool_server/tool_state.h"
#include "mcp/tools.h"

namespace calvorine_machine::mcp {
namespace {

namespace json = calvorine_core::json;
using hooks::ProgressPulse;
using std::chrono::seconds;

// The step stays empty; a test that needs one sets it afterwards.
TaskScope scope(std::string task, SessionKind kind = SessionKind::Coding, std::string project = "p1") {
  return TaskScope{std::move(project), std::move(task), std::nullopt, kind};
}

TEST(McpToolState, TokensAreLookedUpReplacedAndRevoked) {
  McpState s;
  EXPECT_FALSE(s.scope_for("tok-a"));

  s.register_token("tok-a", scope("t1"));
  // Same task as tok-a but another project, kind and step, so the comparison below fails if any of
  // these is lost or mixed up between tokens.
  TaskScope with_step = scope("t1", SessionKind::Fill, "p2");
  with_step.step = "fill-1";
  s.register_token("tok-b", with_step);
  EXPECT_EQ(s.scope_for("tok-a"), scope("t1"));
  EXPECT_EQ(s.scope_for("tok-b"), with_step);
  EXPECT_FALSE(s.scope_for("tok-"));  // no prefix match
  EXPECT_FALSE(s.scope_for("TOK-A"));

  // The same token again replaces its scope.
  s.register_token("tok-a", scope("t9", SessionKind::Planning));
  EXPECT_EQ(s.scope_for("tok-a"), scope("t9", SessionKind::Planning));

  s.revoke_token("tok-a");
  // Revoking an unknown token does nothing; tok-b must still be there afterwards.
  s.revoke_token("never-registered");
  EXPECT_FALSE(s.scope_for("tok-a"));
  EXPECT_EQ(s.scope_for("tok-b"), with_step);
}

// For the revoked task the Coding and Planning tokens go, while ReviewEval and Helper stay. Task
// "abc" is there because its id starts with "ab": matching by prefix would remove it too.
TEST(McpToolState, RevokingATaskRemovesItsSessionTokensAndMarksOnly) {
  McpState s;
  s.register_token("coding", scope("ab"));
  s.register_token("planning", scope("ab", SessionKind::Planning));
  s.register_token("review-eval", scope("ab", SessionKind::ReviewEval));
  s.register_token("helper", scope("ab", SessionKind::Helper));
  s.register_token("longer-id", scope("abc"));
  s.register_token("other", scope("xy"));
  for (const char* t : {"ab", "abc"}) {
    s.mark_ai_rebasing(t, "main");
    s.set_session_harness(t, HarnessId::Codex);
  }
  // Time is passed in as a value, so minutes can go by without sleeping.
  const auto t0 = ProgressPulse::Clock::now();
  s.progress_pulse().note("ab", t0);
  s.progress_pulse().note("abc", t0);

  s.revoke_task("ab");

  EXPECT_FALSE(s.scope_for("coding"));
  EXPECT_FALSE(s.scope_for("planning"));
  EXPECT_EQ(s.scope_for("review-eval"), scope("ab", SessionKind::ReviewEval));
  EXPECT_EQ(s.scope_for("helper"), scope("ab", SessionKind::Helper));
  EXPECT_EQ(s.scope_for("longer-id"), scope("abc"));
  EXPECT_EQ(s.scope_for("other"), scope("xy"));

  EXPECT_FALSE(s.is_ai_rebasing("ab"));
  // Claude is also the answer for a task without a record, so this shows that the recorded Codex
  // is gone.
  EXPECT_EQ(s.session_harness_id("ab"), HarnessId::Claude);
  // A forgotten pulse starts its clock again, so a long gap is no reminder yet.
  EXPECT_FALSE(s.progress_pulse().due("ab", t0 + seconds(301)));

  EXPECT_TRUE(s.is_ai_rebasing("abc"));
  EXPECT_EQ(s.session_harness_id("abc"), HarnessId::Codex);
  // The same 301 seconds do bring a reminder here, because the clock of "abc" still runs from its
  // note at t0.
  EXPECT_TRUE(s.progress_pulse().due("abc", t0 + seconds(301)));

  s.revoke_task("no-such-task");  // nothing to do, nothing changes
  EXPECT_TRUE(s.scope_for("other"));
}

// Taking returns the base and clears the mark in one step, so a second take finds nothing. Asking
// with is_ai_rebasing leaves it in place, and another task's mark is not touched.
TEST(McpToolState, AiRebaseMarkIsTakenOnce) {
  McpState s;
  EXPECT_FALSE(s.take_ai_rebase("t1"));
  s.mark_ai_rebasing("t1", "main");
  s.mark_ai_rebasing("t1", "release/2");  // replaces the earlier base
  s.mark_ai_rebasing("t2", "develop");
  EXPECT_TRUE(s.is_ai_rebasing("t1"));
  EXPECT_EQ(s.take_ai_rebase("t1"), "release/2");
  EXPECT_FALSE(s.take_ai_rebase("t1"));
  EXPECT_FALSE(s.is_ai_rebasing("t1"));
  EXPECT_EQ(s.take_ai_rebase("t2"), "develop");
}

// A task without a record reads as Claude. A later setting replaces the earlier one for that task
// alone.
TEST(McpToolState, SessionHarnessDefaultsToClaude) {
  McpState s;
  EXPECT_EQ(s.session_harness_id("t1"), HarnessId::Claude);
  s.set_session_harness("t1", HarnessId::Pi);
  s.set_session_harness("t2", HarnessId::Codex);
  EXPECT_EQ(s.session_harness_id("t1"), HarnessId::Pi);
  s.set_session_harness("t1", HarnessId::Codex);
  EXPECT_EQ(s.session_harness_id("t1"), HarnessId::Codex);
  EXPECT_EQ(s.session_harness_id("t2"), HarnessId::Codex);
}

// Without a port there is no address to give out. Setting a new port changes the address at once,
// up to 65535, the highest a port can be.
TEST(McpToolState, UrlFollowsThePort) {
  McpState s;
  EXPECT_FALSE(s.port());
  EXPECT_FALSE(s.url());
  EXPECT_EQ(s.app(), nullptr);
  s.set_port(4321);
  EXPECT_EQ(s.url(), "http://127.0.0.1:4321/mcp");
  s.set_port(65535);
  EXPECT_EQ(s.url(), "http://127.0.0.1:65535/mcp");
}

TEST(McpToolState, ListingReadsTheCatalogueForTheKindAndTheSessionsProgram) {
  McpState s;
  {
    SessionServices sv;
    // This key has to turn up in the example ids of the listing further down.
    sv.project_key = [](const TaskScope&) { return std::string("ABC"); };
    s.set_services(sv);
  }
  const TaskScope sc = scope("t1");
  EXPECT_EQ(s.server_version(), "0.44.0");
  auto names = [&](const TaskScope& x) {
    std::vector<std::string> out;
    // Kept in a variable so that the value lives as long as the loop over its array.
    const json::Value listed = s.tools(x);
    for (const json::Value& tool : listed.as_array()) out.push_back(tool.find("name")->as_string());
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const char* n) { return std::find(v.begin(), v.end(), n) != v.end(); };
  // The default program plans natively, so it is not offered the plan tool; codex is.
  const auto claude = names(sc);
  ASSERT_TRUE(has(claude, "get_task"));
  EXPECT_FALSE(has(claude, "submit_plan"));
  // The listing is made anew for each request, so a change of program shows in the very next one.
  s.set_session_harness("t1", HarnessId::Codex);
  EXPECT_TRUE(has(names(sc), "submit_plan"));
  // Each kind gets its own list: every name listed passes the dispatcher's gate for that kind.
  for (SessionKind k : {SessionKind::Coding, SessionKind::Chat, SessionKind::Review, SessionKind::Helper}) {
    // Task t2 has no recorded program, so these lists are made for the default, whatever t1 was
    // set to above.
    for (const std::string& n : names(scope("t2", k))) {
      EXPECT_TRUE(calvorine_machine::mcp::tools::allows(k, n)) << n;
    }
  }
  // Guards the loop above, which would also pass if every kind were given one and the same list.
  EXPECT_NE(names(scope("t2", SessionKind::Chat)), names(scope("t2", SessionKind::Review)));
  // Example ids speak of the calling project's key.
  const std::string text = json::to_text(s.tools(sc));
  EXPECT_EQ(text.find("VOQ-"), std::string::npos);
  EXPECT_NE(text.find("ABC-"), std::string::npos);

  struct Case {
    const char* params;
    const char* refusal;
  };
  // Calls go through the task tools' dispatch: the gate of the kind first, then the tool.
  for (const Case& c : {Case{R"({"name":"get_task","arguments":{}})", "project not found: p1"},
                        Case{R"({"arguments":{}})", "tool '' is not available to a Coding session"},
                        Case{R"({"name":7})", "tool '' is not available to a Coding session"}}) {
    // The first case passes the gate and fails later, as no project p1 can be found. A missing
    // name and a name that is a number both read as an empty name, which the gate refuses with ''
    // in the message.
    auto params = json::parse(c.params);
    ASSERT_TRUE(params);
    auto answer = s.call(sc, *params);
    ASSERT_FALSE(answer) << c.params;
    EXPECT_EQ(answer.error().display(), c.refusal);
  }
}

// The interval is 300 seconds. After the start, 299 is too early and 301 is due; that reminder
// restarts the clock, so 302 is not. The report at 500 moves it again: 700 is 200 seconds later
// and not due, 800 is exactly 300 later and is.
TEST(McpProgressPulse, RemindsAtMostOncePerInterval) {
  ProgressPulse pulse;
  const auto t0 = ProgressPulse::Clock::now();
  EXPECT_FALSE(pulse.due("t", t0));  // starts the clock
  EXPECT_FALSE(pulse.due("t", t0 + seconds(299)));
  EXPECT_TRUE(pulse.due("t", t0 + seconds(301)));
  EXPECT_FALSE(pulse.due("t", t0 + seconds(302)));
  // A progress report restarts the clock.
  pulse.note("t", t0 + seconds(500));
  EXPECT_FALSE(pulse.due("t", t0 + seconds(700)));
  EXPECT_TRUE(pulse.due("t", t0 + seconds(800)));
  // A clock that went back counts as no time passed.
  EXPECT_FALSE(pulse.due("t", t0));
  // Tasks keep separate clocks.
  pulse.note("u", t0);
  // The reminders for "t" have not moved the clock of "u", and a gap of exactly 300 seconds is
  // enough.
  EXPECT_TRUE(pulse.due("u", t0 + seconds(300)));
}

TEST(McpHarnessId, TextFormAndJson) {
  using calvorine_machine::harness::to_string;
  EXPECT_EQ(to_string(HarnessId::Claude), "claude");
  EXPECT_EQ(to_string(HarnessId::Codex), "codex");
  EXPECT_EQ(to_string(HarnessId::Pi), "pi");
  EXPECT_EQ(json::to_text(HarnessId::Pi), "\"pi\"");
  EXPECT_EQ(json::from_text<HarnessId>("\"codex\""), HarnessId::Codex);
  // An object with the name as its single key and null as value reads like the plain string.
  EXPECT_EQ(json::from_text<HarnessId>(R"({"pi":null})"), HarnessId::Pi);

  // Names are matched with their case, so "Codex" is unknown although "codex" is not.
  auto upper = json::from_text<HarnessId>("\"Codex\"");
  ASSERT_FALSE(upper);
  // Searches within the message, as the error may put other text around this part.
  EXPECT_NE(upper.error().display().find("unknown variant `Codex`, expected one of `claude`, `codex`, `pi`"),
            std::string::npos)
      << upper.error().display();
  auto number = json::from_value<HarnessId>(json::Value(1));
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().display().find("invalid type"), std::string::npos) << number.error().display();
}

// The posts build up the session's row, and stopping a sub-agent there changes the answer to its
// next tool use. Until then the hook has nothing to reply.
TEST(McpToolState, HookPostsFeedTheFleetAndAStoppedSubAgentIsRefused) {
  McpState s;
  const TaskScope sc = scope("t1");
  EXPECT_FALSE(s.hook(sc, R"({"hook_event_name":"SubagentStart","agent_id":"sub"})"));
  EXPECT_FALSE(s.hook(sc, "not json"));  // still a post of the row, read as null
  // Both posts went to one row, the unreadable one included.
  ASSERT_EQ(s.fleet().rows().size(), 1u);
  ASSERT_TRUE(s.fleet().stop_sub_agent({"t1", calvorine_machine::agent::fleet::RowKind::Session}, "sub", "you were stopped"));
  auto reply = s.hook(sc, R"({"hook_event_name":"PreToolUse","agent_id":"sub","tool_name":"Bash"})");
  ASSERT_TRUE(reply);
  const auto* out = reply->find("hookSpecificOutput");
  ASSERT_TRUE(out && out->is_object());
  // The refusal names the event it answers and gives the reason passed to stop_sub_agent
  // unchanged.
  EXPECT_EQ(out->find("hookEventName")->as_string(), "PreToolUse");
  EXPECT_EQ(out->find("permissionDecision")->as_string(), "deny");
  EXPECT_EQ(out->find("permissionDecisionReason")->as_string(), "you were stopped");
  // The main agent is never refused here.
  EXPECT_FALSE(s.hook(sc, R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"));

  // Counted on the same row that the hook posts opened.
  s.note_index_call(sc, "impact");
  EXPECT_EQ(s.fleet().rows()[0].index_calls.impact, 1u);
}

// Finds the project through the registered scopes, and both kind and task must match: t1 belongs
// to p2 as Eval and to p1 as Coding, and has no answer as Chat.
TEST(McpToolState, ProjectOfMatchesKindAndTask) {
  McpState s;
  s.register_token("a", scope("t1", SessionKind::Coding, "p1"));
  s.register_token("b", scope("t1", SessionKind::Eval, "p2"));
  EXPECT_EQ(s.project_of(SessionKind::Eval, "t1"), std::optional<std::string>("p2"));
  EXPECT_EQ(s.project_of(SessionKind::Coding, "t1"), std::optional<std::string>("p1"));
  EXPECT_EQ(s.project_of(SessionKind::Chat, "t1"), std::nullopt);
  EXPECT_EQ(s.project_of(SessionKind::Coding, "t2"), std::nullopt);
}


TEST(McpToolState, RevokingATaskForgetsEveryMarkButItsOutsideConnections) {
  McpState s;
  // Issues a token of kind Full for p1 and t1, as the Full lookup below shows; it is the one that
  // must outlive the task's revocation.
  const ExternalConnection outside = s.connect_external("p1", "t1", "http://127.0.0.1:1/mcp");
  s.register_token("own", scope("t1"));
  s.set_waiting("t1", true);
  s.grant("t1", "WebFetch");
  s.allow_cross_task("t1");
  // A second task with the same permission, to show that revoking t1 leaves it alone.
  s.allow_cross_task("t2");
  s.await_session_name("t1", UnnamedSession{"p1", "/w", HarnessId::Pi});
  EXPECT_EQ(s.project_of_task("t1"), "p1");
  EXPECT_EQ(s.project_of(SessionKind::Full, "t1"), "p1");
  EXPECT_FALSE(s.project_of(SessionKind::Chat, "t1"));

  s.revoke_task("t1");
  EXPECT_FALSE(s.scope_for("own"));
  // The session's own token is gone, yet the outside connection for the same task keeps working.
  EXPECT_TRUE(s.scope_for(outside.token));
  EXPECT_FALSE(s.is_waiting("t1"));
  EXPECT_FALSE(s.is_granted("t1", "WebFetch", json::Value()));
  EXPECT_FALSE(s.cross_task_allowed("t1"));
  EXPECT_TRUE(s.cross_task_allowed("t2"));
  EXPECT_FALSE(s.session_unnamed("t1"));
  // The mark stores false as well as true.
  s.set_waiting("t3", false);
  EXPECT_FALSE(s.is_waiting("t3"));
}

// A later draft under the same key replaces the earlier one, and forgetting it clears the review
// mark as well, so the mark cannot carry over to the next draft under that key.
TEST(McpToolState, DraftsAndTheReadOnlyBaseline) {
  McpState s;
  calvorine_core::circuit::Circuit c;
  c.name = "first";
  s.set_circuit_draft("k", c);
  c.name = "second";
  s.set_circuit_draft("k", c);
  s.mark_review_draft("k");
  EXPECT_EQ(s.circuit_draft("k")->name, "second");
  EXPECT_TRUE(s.is_review_draft("k"));
  s.forget_circuit_draft("k");
  EXPECT_FALSE(s.circuit_draft("k"));
  EXPECT_FALSE(s.is_review_draft("k"));

  // Stores the new list and returns the one before it: nothing the first time, then "/a" when "/b"
  // comes in.
  EXPECT_FALSE(s.swap_read_only_baseline("t1", {"/a"}));
  EXPECT_EQ(s.swap_read_only_baseline("t1", {"/b"}), std::vector<std::string>{"/a"});
  // A new session's program drops the baseline.
  s.set_session_harness("t1", HarnessId::Codex);
  EXPECT_FALSE(s.has_read_only_baseline("t1"));
}

// An application that routes calls, and in the middle of a route is replaced by another: the route
// it is running still reads its own state (the call holds it, not only the state's table).
class ReplacedWhileRouting : public ToolApp, public CallRoute {
 public:
  explicit ReplacedWhileRouting(std::string reply) : reply_(std::move(reply)) {}
  void emit(std::string_view, const json::Value&) override {}
  // This and the other overrides around it only satisfy the interface with empty answers; the test
  // uses route alone.
  std::shared_ptr<replica::Replica> replica() override { return nullptr; }
  std::expected<std::vector<std::string>, StoreError> read_only_repos(const std::string&) override { return {}; }
  std::expected<std::vector<std::string>, StoreError> push_guarded_repos(const std::string&) override { return {}; }
  bool finish_session_later(const std::string&, const std::string&) override { return false; }
  std::expected<std::string, StoreError> run_command(McpState&, const TaskScope&, const json::Value&) override {
    return std::unexpected(StoreError::other("no commands here"));
  }
  std::optional<Reply> route(McpState& state, const TaskScope&, const json::Value&, const SharedCall&) override {
    // Drops the state's reference to this very object while its method is still running. Reading
    // reply_ on the next line is valid only as long as the caller holds a reference of its own.
    state.set_app(nullptr);
    return Reply(json::Value(reply_));
  }

 private:
  std::string reply_;
};

TEST(McpToolState, AnApplicationReplacedDuringItsRouteFinishesTheCall) {
  McpState s;
  // The state gets the sole reference, so during the route nothing but the call can keep the
  // application alive. 64 characters are too long for the usual small-string buffer, so the text
  // sits on the heap and would be freed along with the object.
  s.set_app(std::make_shared<ReplacedWhileRouting>(std::string(64, 'r')));
  auto reply = s.call(scope("t1"), json::Value(json::Object{}));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  ASSERT_TRUE(reply->is_string());
  EXPECT_EQ(reply->as_string(), std::string(64, 'r'));
  // The replacement stands after the call: the reference held for the route is not put back into
  // the state.
  EXPECT_FALSE(s.app());
}

}  // namespace
}  // namespace calvorine_machine::mcp
