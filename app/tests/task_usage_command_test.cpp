/*
 * Runs the task_usage command over a real event ledger and transcript store in a temporary folder
 * and compares its JSON reply character for character. A session reaches the totals in two steps:
 * start_session appends the event that ties the session to its task, and record_usage stores that
 * session's token counts per model. The command joins the two by session id, so both must be
 * written before the call. The refusal test writes neither, because a bad project or a missing key
 * is answered without them.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/actor.h"
#include "domain/payloads/sessions_runs.h"
#include "store/events.h"
#include "store/paths.h"
#include "data_dir/transcripts.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace transcripts = calvorine_machine::store::transcripts;

class TaskUsageCommand : public TaskCommandsTest {
 protected:
  calvorine_core::store::paths::DataDir data() const { return calvorine_core::store::paths::DataDir(dir_ / "data"); }
  // The ASSERT macros return from this helper alone, so a test carries on after a failed start and
  // then reports wrong totals as well.
  void start_session(const std::string& task, const std::string& session, const std::string& harness) {
    auto conn = calvorine_core::store::events::open_in(data(), project_);
    ASSERT_TRUE(conn) << conn.error().display();
    calvorine_core::domain::payload::SessionStarted started;
    started.session_id = session;
    started.workspace = "/work";
    started.harness = harness;
    ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, task, calvorine_core::domain::Actor::system(),
                                                            started, 10));
  }
};

TEST_F(TaskUsageCommand, AnswersTheTasksUsageSummedOverItsSessions) {
  const std::string task = new_task();
  start_session(task, "s-1", "claude");
  start_session(task, "s-2", "codex");
  // The four counts are input, output, cache creation and cache read tokens. This session's
  // million input tokens cost 5.0 and the 1,000 output tokens of the next one add 0.025, so
  // claude-opus-4 reads 5.025 over both sessions; the 10.0 of gpt-5 brings the total to 15.025.
  ASSERT_TRUE(transcripts::record_usage(data(), project_, "s-1", {{"claude-opus-4", {1'000'000, 0, 0, 0}}}));
  ASSERT_TRUE(transcripts::record_usage(data(), project_, "s-2",
                                        {{"claude-opus-4", {0, 1000, 0, 0}}, {"gpt-5", {0, 1'000'000, 0, 0}}}));

  const Answer a = call("task_usage", "{" + PT(task) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json,
            R"({"inputTokens":1000000,"outputTokens":1001000,"cacheCreationTokens":0,"cacheReadTokens":0,)"
            R"("totalCostUsd":15.025,"byModel":[)"
            R"({"model":"claude-opus-4","inputTokens":1000000,"outputTokens":1000,"cacheCreationTokens":0,)"
            R"("cacheReadTokens":0,"costUsd":5.025},)"
            R"({"model":"gpt-5","inputTokens":0,"outputTokens":1000000,"cacheCreationTokens":0,)"
            R"("cacheReadTokens":0,"costUsd":10.0}]})");

  // A task of the project that has no sessions, or an id that names no task, reads as zero usage.
  const std::string zeros =
      R"({"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0,"totalCostUsd":0.0,"byModel":[]})";
  EXPECT_EQ(call("task_usage", "{" + PT(new_task("quiet")) + "}").json, zeros);
  EXPECT_EQ(call("task_usage", "{" + PT("0d9c1a8e-0000-4000-8000-000000000000") + "}").json, zeros);
}

TEST_F(TaskUsageCommand, RefusesAnUnknownProjectAndMissingKeys) {
  EXPECT_EQ(refused("task_usage", R"({"projectId":"../nope","taskId":"t"})"), "project not found: ../nope");
  EXPECT_EQ(refused("task_usage", "{" + P() + "}"),
            "invalid args `taskId` for command `task_usage`: command task_usage missing required key taskId");
  EXPECT_EQ(refused("task_usage", R"({"taskId":"t"})"),
            "invalid args `projectId` for command `task_usage`: command task_usage missing required key projectId");
}

}  // namespace
}  // namespace calvorine_test
