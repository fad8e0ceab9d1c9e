// Pausing an initiative pauses its members whose agents run here and tells each why; making it
// active again resumes exactly those. Through the command table, with the scripted fake agent as
// the agent program and a recording circuit runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/write.h"
#include "session_commands_fixture.h"
#include "store/events.h"

namespace {

using calvorine_test::SessionFixture;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;
using calvorine_core::domain::InitiativeState;
using Connection = calvorine_core::store::sqlite::Connection;

// Sets up one active initiative with two members: one with a live agent session and one never
// started. The tests differ only in how they move the initiative and the running member between
// states.
class InitiativeWorkHold : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // After announcing itself and reading its three lines the agent hangs, so the session stays
    // live until something stops it.
    install("claude", "out READY\nread_line\nread_line\nread_line\nhang\n");
    project_ = project_with_repo("HLD");
    // The initiative is written to the ledger as an event, which fixes its id and name.
    // `state_args` relies on "ini-1" and `member` on "Alpha", so the three must change together.
    auto r = state_->with_ledger(project_, [&](Connection& c) {
      return events::append_project_event(c, Actor::user(),
                                          payload::InitiativeCreated{"ini-1", "Alpha", InitiativeState::Active, true},
                                          1000);
    });
    ASSERT_TRUE(r) << r.error().display();
    running_ = member("Running");
    idle_ = member("Idle");
    run_waits_at_an_agent_step();
    ok("start_task", task_args(running_, R"(,"plan":false)"));
    ok("continue_task", task_args(running_));
    ASSERT_TRUE(state_->task_sessions().is_running(running_));
    // The recording runner writes no steps; the run is at its agent step, as a real one would be.
    const auto run = read_task(project_, running_).run;
    ASSERT_TRUE(run);
    // Added by hand so that the ledger shows the run at an agent step. It needs the run id read
    // just above, so it has to come after the task was started.
    append(project_, running_, payload::StepStarted{run->run_id, "sr-1", "work", 1, std::nullopt, std::nullopt});
  }
  // Membership is recorded by the initiative's name, not its id.
  std::string member(const std::string& title) {
    const auto id = task(project_, title);
    append(project_, id, payload::InitiativeChanged{std::string("Alpha")});
    return id;
  }
  // `extra` goes in just before the closing brace, so it must start with its own comma, as in
  // `,"plan":false`.
  std::string task_args(const std::string& task, const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task) + extra + "}";
  }
  std::string state_args(const std::string& wanted) const {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":"ini-1","initiativeState":")" + wanted + R"("})";
  }
  std::vector<std::string> comments(const std::string& task) {
    std::vector<std::string> out;
    for (const auto& e : events_of(project_, task)) {
      if (const auto* c = e.payload.get_if<payload::CommentAdded>()) out.push_back(c->body);
    }
    return out;
  }
  // Gives the kind of the newest session event, or an empty string if the task never had one.
  // `session_id_assigned` is skipped because it would hide the event that tells whether the
  // session was paused.
  std::string last_session_event(const std::string& task) {
    std::string last;
    for (const auto& e : events_of(project_, task)) {
      const std::string kind(e.payload.type_name());
      if (kind.starts_with("session_") && kind != "session_id_assigned") last = kind;
    }
    return last;
  }
  std::string project_, running_, idle_;
};

TEST_F(InitiativeWorkHold, PausingPausesTheRunningMembersAndResumingResumesThem) {
  ok("set_initiative_state", state_args("paused"));
  EXPECT_FALSE(state_->task_sessions().is_running(running_));
  EXPECT_EQ(last_session_event(running_), "session_paused");
  // Comparing the whole list also proves that the notice was written once and that no other
  // comment came with it.
  EXPECT_EQ(comments(running_), std::vector<std::string>{
                                    "Paused because its initiative \"Alpha\" was paused. Resuming the initiative "
                                    "resumes it."});
  // A member without a live session is left alone.
  EXPECT_TRUE(comments(idle_).empty());
  EXPECT_EQ(last_session_event(idle_), "");

  ok("set_initiative_state", state_args("active"));
  EXPECT_TRUE(state_->task_sessions().is_running(running_));
  // Making the initiative active does not start members that were not running when it was paused.
  EXPECT_FALSE(state_->task_sessions().is_running(idle_));
  EXPECT_EQ(comments(running_).size(), 1u) << "resuming does not take the notice back";
}

// A pause by hand leaves the same `session_paused` event as a pause through the initiative, so
// that event alone cannot decide who resumes. The test checks the outcome instead: no notice is
// written and the session stays down.
TEST_F(InitiativeWorkHold, AMemberPausedByHandBeforeTheInitiativeStaysPausedAndDraftResumesNothing) {
  ok("stop_session", task_args(running_));
  ASSERT_EQ(last_session_event(running_), "session_paused");
  ok("set_initiative_state", state_args("paused"));
  EXPECT_TRUE(comments(running_).empty()) << "nothing ran to pause";
  // This also puts the initiative back to active, which the second half needs before it can pause
  // it again.
  ok("set_initiative_state", state_args("active"));
  EXPECT_FALSE(state_->task_sessions().is_running(running_));

  // Paused with the initiative, then moved to draft: nothing resumes.
  ok("resume_task", task_args(running_));
  ASSERT_TRUE(state_->task_sessions().is_running(running_));
  ok("set_initiative_state", state_args("paused"));
  // Without this check the last expectation would prove nothing, since the session must be down
  // before the move to draft can be shown to leave it down.
  ASSERT_FALSE(state_->task_sessions().is_running(running_));
  ok("set_initiative_state", state_args("draft"));
  EXPECT_FALSE(state_->task_sessions().is_running(running_));
}

}  // namespace
