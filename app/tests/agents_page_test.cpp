#include "agents/agents.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "json/source.h"
#include "json/write.h"
#include "session_store/usage.h"

namespace ag = calvorine_lib::agents;
namespace fl = calvorine_machine::agent::fleet;
namespace ss = calvorine_machine::agent::session;
using calvorine_machine::mcp::SessionKind;

namespace {

calvorine_machine::mcp::TaskScope scope(SessionKind kind, std::string task) {
  calvorine_machine::mcp::TaskScope s;
  s.project_id = "p";
  s.task_id = std::move(task);
  s.kind = kind;
  return s;
}

void hook(fl::Fleet& fleet, SessionKind kind, const std::string& task, std::string_view post, std::uint64_t now) {
  auto v = calvorine_core::json::parse(post);
  ASSERT_TRUE(v.has_value());
  fleet.observe(scope(kind, task), *v, now);
}

TEST(AgentsPage, TheLineNamesNonZeroCountsInItsOrder) {
  struct Case {
    ag::Counts counts;
    std::string line;
  };
  const Case cases[] = {
      {{}, "No agents running here"},
      {{.waiting = 2, .idle = 1}, "2 waiting on you \u00b7 1 idle"},
      {{.working = 1, .waiting = 1, .quiet = 3, .idle = 4, .background = 5},
       "1 waiting on you \u00b7 3 quiet \u00b7 1 working \u00b7 5 waiting on background work \u00b7 4 idle"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.counts.line(), c.line);
}

TEST(AgentsPage, CountsPutEachRowInOneState) {
  fl::Fleet fleet;
  const std::uint64_t now = 10'000'000;
  hook(fleet, SessionKind::Coding, "waits", R"({"hook_event_name":"Stop"})", now);
  hook(fleet, SessionKind::Coding, "idle", R"({"hook_event_name":"Stop"})", now);
  hook(fleet, SessionKind::Chat, "chat", R"({"hook_event_name":"Stop","session_crons":[{}]})", now);
  hook(fleet, SessionKind::Coding, "edge", R"({"hook_event_name":"PreToolUse"})", now - ag::kQuietAfterMs);
  hook(fleet, SessionKind::Coding, "quiet", R"({"hook_event_name":"PreToolUse"})", now - ag::kQuietAfterMs - 1);
  hook(fleet, SessionKind::Eval, "future", R"({"hook_event_name":"PreToolUse"})", now + 5);
  ag::Sources s;
  s.fleet = &fleet;
  // The chat row's subject is "waiting" too, but only session rows can wait on the user.
  s.is_waiting = [](const std::string& subject) { return subject == "waits" || subject == "chat"; };
  EXPECT_EQ(ag::counts(s, now), (ag::Counts{.working = 2, .waiting = 1, .quiet = 1, .idle = 1, .background = 1}));
}

TEST(AgentsPage, RowKindsAreExactTexts) {
  EXPECT_EQ(ag::row_kind("review"), fl::RowKind::Review);
  auto bad = ag::row_kind("Session");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "not an Agents page row kind: Session");
}

TEST(AgentsPage, LiveProcessesTakeOneReviewAndAskRunPerKeyAndOnlyProjectChatTurns) {
  ss::HeadlessRegistry registry;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry.insert({"r1", "eval", std::nullopt, flag, 20, nullptr});
  registry.insert({"r1", "review_eval", std::nullopt, flag, 10, nullptr});
  registry.insert({"r2", "ai_review", std::nullopt, flag, 30, nullptr});
  registry.insert({"t1", "ask_question", std::nullopt, flag, 5, nullptr});
  registry.insert({"t1", "steward_wake", std::nullopt, flag, 1, nullptr});
  ag::Sources s;
  s.headless = &registry;
  s.turns = [] {
    return std::vector<ss::LiveRun>{{"chat-1", "sessionId", std::nullopt, 77, 3}, {"c", "circuitId", std::nullopt, 1, 3},
                                    {"chat-1", "sessionId", std::nullopt, 78, 4}};
  };
  std::vector<std::pair<SessionKind, std::string>> asked;
  s.project_of = [&](SessionKind kind, const std::string& subject) -> std::optional<std::string> {
    asked.emplace_back(kind, subject);
    return "proj";
  };
  auto live = ag::live_processes(s);
  ASSERT_EQ(live.size(), 5u);
  EXPECT_EQ(live[0].first.key, (fl::RowKey{"r1", fl::RowKind::Review}));
  EXPECT_EQ(live[0].second, std::optional<std::string>("review_eval"));  // the older run of r1
  EXPECT_EQ(live[1].first.key, (fl::RowKey{"r2", fl::RowKind::Review}));
  EXPECT_EQ(live[2].first.key, (fl::RowKey{"t1", fl::RowKind::Ask}));
  EXPECT_EQ(live[2].second, std::nullopt);
  EXPECT_EQ(live[3].first.key, (fl::RowKey{"chat-1", fl::RowKind::Chat}));
  EXPECT_EQ(live[4].first.pid, std::optional<std::uint32_t>(78));  // turns are not reduced by key
  EXPECT_EQ(live[0].first.project, std::optional<std::string>("proj"));
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].first, SessionKind::ReviewEval);
  EXPECT_EQ(asked[1].first, SessionKind::Eval);
  EXPECT_EQ(asked[2].first, SessionKind::Full);
  EXPECT_EQ(asked[3].first, SessionKind::Chat);
}

TEST(AgentsPage, StoppingAQuestionRunNotesTheEndAndRevokesItsTokens) {
  ss::HeadlessRegistry registry;
  fl::Fleet fleet;
  registry.insert({"t1", "ask_question", std::string("tok"), std::make_shared<std::atomic<bool>>(false), 5, nullptr});
  std::vector<std::string> revoked;
  ag::Sources s;
  s.headless = &registry;
  s.fleet = &fleet;
  s.revoke_token = [&](const std::string& t) { revoked.push_back(t); };
  EXPECT_FALSE(ag::agents_stop_ask(s, "other"));
  EXPECT_TRUE(ag::agents_stop_ask(s, "t1"));
  EXPECT_EQ(revoked, std::vector<std::string>{"tok"});
  fleet.reconcile({{fl::RowKey{"t1", fl::RowKind::Ask}, std::nullopt, std::nullopt, 9, 5, std::nullopt}}, 6);
  fleet.reconcile({}, 7);
  auto ended = fleet.recently_ended(7);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].how, fl::EndHow::Stopped);
}

TEST(AgentsPage, StopCommandsRefuseWhatCannotBeStopped) {
  fl::Fleet fleet;
  ag::Sources s;
  s.fleet = &fleet;
  hook(fleet, SessionKind::Coding, "t", R"({"hook_event_name":"SubagentStart","agent_id":"a"})", 1);
  hook(fleet, SessionKind::Coding, "t", R"({"hook_event_name":"SubagentStop","agent_id":"a"})", 2);
  hook(fleet, SessionKind::Coding, "t",
       R"({"hook_event_name":"Stop","background_tasks":[{"id":"wf","type":"workflow"},{"id":"sh","type":"bash"},
           {"id":"gone","type":"bash","command":"sleep 4242.5"}],"session_crons":[{"id":"cron"}]})",
       3);
  auto expect_refusal = [](const calvorine_core::store::Result<void>& r, const std::string& text) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), text);
  };
  expect_refusal(ag::agents_stop_sub_agent(s, "session", "t", "a"), "That Sub-agent has already finished.");
  expect_refusal(ag::agents_stop_sub_agent(s, "Session", "t", "a"), "not an Agents page row kind: Session");
  expect_refusal(ag::agents_stop_background(s, "session", "t", "nope"), "That work has already finished.");
  expect_refusal(ag::agents_stop_background(s, "session", "t", "cron"),
                 "A scheduled wakeup has no process of its own; it ends when its session does.");
  expect_refusal(ag::agents_stop_background(s, "session", "t", "wf"),
                 "A scheduled wakeup has no process of its own; it ends when its session does.");
  expect_refusal(ag::agents_stop_background(s, "session", "t", "sh"),
                 "The harness did not say which command this is, so there is no process to end.");
  // With the session's process known (this test process), work whose process is gone leaves the row.
  fleet.reconcile({{fl::RowKey{"t", fl::RowKind::Session}, std::nullopt, std::nullopt,
                    static_cast<std::uint32_t>(::getpid()), 1, std::nullopt}},
                  4);
  expect_refusal(ag::agents_stop_background(s, "session", "t", "gone"), "Its process is not running any more.");
  EXPECT_FALSE(fleet.background_work(fl::RowKey{"t", fl::RowKind::Session}, "gone"));
}

TEST(AgentsPage, IdleCheckAndExitNoteNeedTheCurrentSession) {
  fl::Fleet fleet;
  ss::SessionManager sessions;
  ag::Sources s;
  s.fleet = &fleet;
  s.task_sessions = &sessions;
  hook(fleet, SessionKind::Coding, "t", R"({"hook_event_name":"Stop"})", 1);
  EXPECT_TRUE(ag::session_is_idle(s, "t"));
  EXPECT_FALSE(ag::session_is_idle(s, "u"));
  // No session of the task in the manager: the notice belongs to an older one and changes nothing.
  ag::note_session_exit(s, "t", std::nullopt, "terminal disconnected: EIO");
  fleet.reconcile({{fl::RowKey{"t", fl::RowKind::Session}, std::nullopt, std::nullopt, 5, 1, std::nullopt}}, 2);
  fleet.reconcile({}, 3);
  ASSERT_EQ(fleet.recently_ended(3).size(), 1u);
  EXPECT_EQ(fleet.recently_ended(3)[0].how, fl::EndHow::Finished);  // idle, and the ignored notice noted nothing
}

TEST(AgentsPage, SnapshotOfNoAgents) {
  fl::Fleet fleet;
  ag::Sources s;
  s.fleet = &fleet;
  auto snap = ag::agents_snapshot(s);
  EXPECT_TRUE(snap.rows.empty());
  EXPECT_TRUE(snap.ended.empty());
  std::string out;
  write_json(out, snap);
  EXPECT_EQ(out, "{\"now\":" + std::to_string(snap.now) + ",\"quietAfterMs\":600000,\"rows\":[],\"ended\":[]}");
  EXPECT_EQ(ag::counts(s, snap.now).line(), "No agents running here");
}

TEST(AgentsPage, SnapshotDescribesRowsWithTheirLabelWaitingMarkAndSubAgents) {
  ss::HeadlessRegistry registry;
  fl::Fleet fleet;
  registry.insert({"rv", "review_eval", std::nullopt, std::make_shared<std::atomic<bool>>(false), 50, nullptr});
  // The reviewer's transcript as claude writes it, named by its hooks.
  char folder[] = "/tmp/cv-agents-page-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path transcript = std::filesystem::path(folder) / "rv-session.jsonl";
  std::ofstream(transcript) << R"({"type":"assistant","uuid":"u1","message":{"id":"m1","model":"claude-opus-4",)"
                            << R"("usage":{"input_tokens":1000,"output_tokens":2000}}})" << "\n";
  hook(fleet, SessionKind::ReviewEval, "rv",
       R"({"hook_event_name":"SubagentStart","agent_id":"a","session_id":"rv-page-session","transcript_path":")" +
           transcript.string() + "\"}",
       60);
  const ag::HarnessTranscripts claude(calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude));
  const double cost = calvorine_machine::session_store::usage::cost_usd(
      "claude-opus-4", {1000, 2000, 0, 0}, calvorine_machine::session_store::usage::Provider::of("claude"));
  ASSERT_GT(cost, 0.0);
  std::string cost_text;
  calvorine_core::json::write_json(cost_text, cost);
  ag::Sources s;
  s.claude = ag::HarnessView{"claude", true, &claude};
  s.headless = &registry;
  s.fleet = &fleet;
  s.is_waiting = [](const std::string&) { return true; };
  auto snap = ag::agents_snapshot(s);
  ASSERT_EQ(snap.rows.size(), 1u);
  const auto& row = snap.rows[0];
  EXPECT_EQ(row.review_kind, std::optional<std::string>("review_eval"));
  EXPECT_FALSE(row.waiting);  // only session rows wait on the user
  EXPECT_EQ(row.started_at, 50u);  // the process's start once bound
  EXPECT_EQ(row.harness, "claude");
  EXPECT_DOUBLE_EQ(row.cost_usd, cost);
  EXPECT_GT(row.last_signal_at, 60u);  // the transcript's last write, later than the hook's time
  std::string out;
  write_json(out, row);
  EXPECT_EQ(out,
            "{\"kind\":\"review\",\"subject\":\"rv\",\"projectId\":\"p\",\"reviewKind\":\"review_eval\",\"harness\":\"claude\","
            "\"reportsSubAgents\":true,\"startedAt\":50,\"turn\":null,\"waiting\":false,\"lastSignalAt\":" +
                std::to_string(row.last_signal_at) + ",\"tool\":null,"
            "\"toolInFlight\":false,\"costUsd\":" + cost_text + ",\"subAgents\":[{\"agentId\":\"a\",\"agentType\":null,\"description\":null,"
            "\"tool\":null,\"toolInFlight\":false,\"startedAt\":60,\"endedAt\":null,\"lastSignalAt\":60,\"background\":false,"
            "\"stopReason\":null,\"costUsd\":0.0}],\"background\":[],\"indexCalls\":{\"repoMap\":0,\"findSymbol\":0,"
            "\"references\":0,\"impact\":0}}");
  // Once the run is gone, the next snapshot lists it as ended.
  registry.stop("rv", "review_eval");
  auto later = ag::agents_snapshot(s);
  EXPECT_TRUE(later.rows.empty());
  ASSERT_EQ(later.ended.size(), 1u);
  EXPECT_EQ(later.ended[0].how, fl::EndHow::Finished);
  std::filesystem::remove_all(folder);
}

}  // namespace
