// A task whose agent waits for the person says so in what the page reads (get_task, list_tasks):
// why it waits, what its terminal showed, since when, and whether it has waited long enough that
// the task needs attention (the "agent_wait_attention_minutes" setting, 10 minutes by default).
#include <gtest/gtest.h>

#include "state/common.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using TaskCommandsWaiting = TaskCommandsTest;
using calvorine_lib::commands::LiveWait;

// Runs a table of waits through the command table and checks the two read commands against one set
// of expectations. For each row it stores or clears the attention setting, installs recording
// services whose live session and live wait answer for the one task made at the start, then calls
// both commands. The expected attention flag rests on the row's minutes and setting together, so a
// new row needs both chosen to fall clearly on one side of the threshold.
TEST_F(TaskCommandsWaiting, AWaitingAgentSaysWhyAndNeedsAttentionAfterTheSetTime) {
  const std::string t = new_task();
  struct Case {
    const char* name;
    std::optional<LiveWait> wait;
    std::int64_t waited_min;
    const char* setting;  // null: not set
    bool attention;
  };
  const Case cases[] = {
      {"the model server's error, just now", LiveWait{"model-error", "API Error: 500 boom", 0}, 0, nullptr, false},
      {"idle at its prompt for 11 minutes", LiveWait{"question", std::nullopt, 0}, 11, nullptr, true},
      {"a terminal question for 11 minutes, 30 set", LiveWait{"terminal-question", "Trust this folder?", 0}, 11, "30", false},
      {"the same past a setting of 5", LiveWait{"terminal-question", "Trust this folder?", 0}, 6, "5", true},
      {"a setting that is no number reads as 10", LiveWait{"agent", std::nullopt, 0}, 9, "soon", false},
      {"not waiting", std::nullopt, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry outlives a single row, so a row without a setting has to delete what an earlier
    // row stored; otherwise "soon" would still be there for the last one.
    if (c.setting)
      ASSERT_TRUE(calvorine_lib::store::registry::set_app_setting(reg_->connection(), "agent_wait_attention_minutes", c.setting));
    else
      ASSERT_TRUE(calvorine_lib::store::registry::delete_app_setting(reg_->connection(), "agent_wait_attention_minutes"));
    std::optional<LiveWait> wait = c.wait;
    // The extra second puts the start just past the whole minute: 6 minutes gives 361,000 ms, over
    // a setting of 5 (300,000 ms), while 9 minutes gives 541,000 ms, under the default 600,000.
    if (wait) wait->since_ms = calvorine_lib::commands::now_millis() - c.waited_min * 60'000 - 1000;
    auto s = recording_services();
    s.live_session = [&](std::string_view id) -> std::optional<calvorine_lib::commands::LiveSession> {
      if (id == t) return calvorine_lib::commands::LiveSession{"sess", "/w"};
      return std::nullopt;
    };
    s.live_wait = [&](std::string_view id) { return id == t ? wait : std::nullopt; };
    calvorine_lib::commands::set_services(s);

    const json::Value read = ok("get_task", "{" + PT(t) + "}");
    const json::Value listed = ok("list_tasks", "{" + P() + "}");
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.as_array().size(), 1u);
    // Both answers go through the same checks, so a field filled in by one command and forgotten
    // in the other fails here.
    for (const json::Value* task : {&read, &listed.as_array()[0]}) {
      const json::Value* session = task->find("session");
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->find("waitingForPermission")->as_bool(), c.wait.has_value());
      if (!c.wait) {
        EXPECT_EQ(session->find("waitingReason"), nullptr);
        EXPECT_EQ(session->find("needsAttention"), nullptr);
        // Leaves before the lines below dereference the wait, which is empty in this row.
        continue;
      }
      EXPECT_EQ(session->find("waitingReason")->as_string(), c.wait->reason);
      if (c.wait->detail) {
        EXPECT_EQ(session->find("waitingDetail")->as_string(), *c.wait->detail);
      } else {
        EXPECT_EQ(session->find("waitingDetail"), nullptr);
      }
      EXPECT_EQ(json::to_text(*session->find("waitingSince")), std::to_string(wait->since_ms));
      EXPECT_EQ(session->find("needsAttention")->as_bool(), c.attention);
    }
  }
}

}  // namespace
}  // namespace calvorine_test
