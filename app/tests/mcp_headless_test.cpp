// The tool host of headless runs: the task tools read and write the ledger through it, nobody is
// asked anything, a stop or park runs the run's handler on a thread of its own; and the activity
// trail's worker places a coding session's tool calls on the task's workspace.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/trail.h"
#include "case_tools_fixture.h"
#include "refusal_texts/texts_links.h"
#include "tool_attachment/headless.h"
#include "tool_handlers/tool_wiring.h"
#include "tool_server/trail_worker.h"
#include "task_tools/dispatch.h"

namespace calvorine_test {
namespace {

using calvorine_machine::mcp::headless::HeadlessMcp;
namespace tools = calvorine_machine::mcp::tools;

std::string reply_text(const std::expected<Value, StoreError>& r) {
  if (!r) return "refused: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

using HeadlessHost = CaseToolsTest;

TEST_F(HeadlessHost, TheTaskToolsWorkWithoutTheApplication) {
  HeadlessMcp host;
  const std::string reported =
      reply_text(tools::call(host, scope_, args(R"({"name":"report_progress","arguments":{"percent":40}})"), nullptr));
  EXPECT_TRUE(reported.starts_with("Progress reported")) << reported;
  EXPECT_EQ(task().progress->percent, 40);
  const std::string read = reply_text(tools::call(host, scope_, args(R"({"name":"get_task","arguments":{}})"), nullptr));
  EXPECT_NE(read.find("Tidy the parser"), std::string::npos) << read;
  // Tools that need a person answer in the run's own words; another project goes through the upstream
  // tools (their own refusals: here no upstream project is declared).
  EXPECT_EQ(host.ask_to_start(scope_, "t", "T", "why"), calvorine_machine::mcp::StartAnswer::NobodyToAsk);
  EXPECT_EQ(host.ask_cross_task_write(scope_, "set_title", "rename", "t"), calvorine_machine::mcp::CrossTaskAnswer::Unanswered);
  auto upstream = host.create_in_upstream(scope_, "other", "T", "D", false);
  ASSERT_FALSE(upstream);
  EXPECT_EQ(upstream.error().display(), calvorine_lib::commands::texts::not_an_upstream_none_declared("other"));
  auto unknown = host.open_ledger("../x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), StoreError::project_not_found("../x").display());
}

TEST_F(HeadlessHost, StopAndParkRunTheHandlerOffTheCallersThread) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread::id> ran;
  HeadlessMcp host([&](const TaskScope&) {
    std::lock_guard lock(mu);
    ran.push_back(std::this_thread::get_id());
    cv.notify_all();
  });
  host.session_should_stop(scope_);
  host.session_should_park(scope_);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ran.size() == 2; }));
  for (const auto& id : ran) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(host.stops_asked(), (std::vector<TaskScope>{scope_, scope_}));

  host.mark_ai_rebasing(task_id_, "main");
  EXPECT_EQ(host.take_ai_rebase(task_id_), "main");
  EXPECT_EQ(host.take_ai_rebase(task_id_), std::nullopt);  // taken once
}

TEST_F(HeadlessHost, TheTrailWorkerPlacesToolCallsOnTheWorkspace) {
  const fs::path api = worktree("api", {{"src/a.cpp", lines(10)}});
  namespace trail = calvorine_machine::agent::trail;
  (void)trail::Trails::global().take(task_id_);
  const std::string file = (api / "src/a.cpp").string();
  const Value read = args(R"({"hook_event_name":"PostToolUse","tool_name":"Read","cwd":")" + api.string() +
                          R"(","tool_input":{"file_path":")" + file + R"(","offset":3,"limit":2},"tool_response":{}})");
  ASSERT_TRUE(calvorine_machine::mcp::trail_worker::observe(task_id_, read, 77));
  // A call that touches nothing, and one for a task with no workspace, record nothing.
  ASSERT_TRUE(calvorine_machine::mcp::trail_worker::observe(
      task_id_, args(R"({"tool_name":"TodoWrite","tool_input":{},"tool_response":{}})"), 78));
  ASSERT_TRUE(calvorine_machine::mcp::trail_worker::observe("no-such-task", read, 79));
  calvorine_machine::mcp::trail_worker::drain();
  const auto steps = trail::Trails::global().steps(task_id_);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].repo, "api");
  EXPECT_EQ(steps[0].path, "src/a.cpp");
  EXPECT_EQ(steps[0].at, 77);
  EXPECT_EQ(steps[0].kind, trail::Kind::Read);
  EXPECT_TRUE(trail::Trails::global().steps("no-such-task").empty());
}

// The tools as start-up wires them: get_task shows each finding in full, and a progress report's
// screenshots are copied onto the task before the report is recorded.
TEST_F(HeadlessHost, WiredToolsShowFindingsAndAttachProgressScreenshots) {
  const tools::Neighbours before = tools::neighbours();
  calvorine_lib::mcp::install_agent_tools();
  HeadlessMcp host;
  domain::payload::ReviewCommentAdded c;
  c.comment_id = "c1";
  c.body = "Cache the parse.";
  append(c);
  const std::string read = reply_text(tools::call(host, scope_, args(R"({"name":"get_task","arguments":{}})"), nullptr));
  EXPECT_NE(read.find("\"by\": \"person\""), std::string::npos) << read;

  const fs::path web = worktree("web", {});
  std::ofstream(web / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  std::ofstream(web / "notes.txt") << "not an image";
  const std::string refused = reply_text(tools::call(
      host, scope_,
      args(R"({"name":"report_progress","arguments":{"percent":10,"screenshots":[{"path":")" + (web / "notes.txt").string() +
           R"("}]}})"),
      nullptr));
  EXPECT_TRUE(refused.starts_with("refused: screenshot 1 (")) << refused;
  EXPECT_EQ(task().progress, std::nullopt);  // a refused screenshot reports nothing

  const std::string reported = reply_text(tools::call(
      host, scope_,
      args(R"({"name":"report_progress","arguments":{"percent":10,"screenshots":[{"path":")" + (web / "shot.png").string() +
           R"(","caption":"The new bar"}]}})"),
      nullptr));
  const domain::Task t = task();
  ASSERT_EQ(t.attachments.size(), 1u);
  EXPECT_EQ(reported, "Progress reported \u2014 the task now shows: 10% done.\n\nAttached to the task with this report:\n"
                      "![The new bar](attachment:" + t.attachments[0].id + ")")
      << reported;
  tools::clear_routes();
  tools::set_neighbours(before);
}

}  // namespace
}  // namespace calvorine_test
