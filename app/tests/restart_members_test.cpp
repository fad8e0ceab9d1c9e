// The program is killed while a Steward's members work: at the restart, the cut-off member of an
// initiative this machine drives is resumed unattended; a cut-off agent of any other task waits,
// reported, for the person. Through the command table, with the scripted fake agent as the agent
// program and a recording circuit runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "reconcile/reconcile.h"
#include "session_commands_fixture.h"
#include "store/events.h"

namespace {

using calvorine_test::SessionFixture;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;
using calvorine_core::domain::InitiativeState;
using Connection = calvorine_core::store::sqlite::Connection;

class RestartMembers : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nread_line\nread_line\nread_line\nhang\n");
    project_ = project_with_repo("RST");
    run_waits_at_an_agent_step();
  }
  // An initiative with a Steward; `driven` claims its driver for this machine.
  void initiative(const std::string& id, const std::string& name, bool driven) {
    auto r = state_->with_ledger(project_, [&](Connection& c) -> calvorine_core::store::Result<void> {
      CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeCreated{id, name, InitiativeState::Active, false},
                                          1000));
      calvorine_core::domain::StewardSettings steward;
      steward.width = 2;
      CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeStewardSet{id, steward}, 1001));
      CV_TRY(events::ensure_replica_id(c));
      if (driven) {
        CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeDriverClaimed{id, std::nullopt}, 1002));
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A task of `initiative_name` (none: of no initiative) whose run's agent works here.
  std::string working(const std::string& title, const std::optional<std::string>& initiative_name) {
    const auto id = task(project_, title);
    if (initiative_name) append(project_, id, payload::InitiativeChanged{*initiative_name});
    ok("start_task", args(id, R"(,"plan":false)"));
    ok("continue_task", args(id));
    EXPECT_TRUE(state_->task_sessions().is_running(id));
    // The recording runner writes no steps; the run is at its agent step, as a real one would be.
    const auto run = read_task(project_, id).run;
    EXPECT_TRUE(run);
    if (run) append(project_, id, payload::StepStarted{run->run_id, "sr-" + title, "work", 1, std::nullopt, std::nullopt});
    return id;
  }
  std::string args(const std::string& task, const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task) + extra + "}";
  }
  std::vector<std::string> reported(const calvorine_lib::commands::ReconcileReport& report) {
    std::vector<std::string> ids;
    for (const auto& a : report.interrupted) ids.push_back(a.task_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::string project_;
};

TEST_F(RestartMembers, OnlyTheCutOffMemberOfAnInitiativeDrivenHereIsResumed) {
  initiative("ini-here", "Here", true);
  initiative("ini-elsewhere", "Elsewhere", false);
  const auto member = working("Member", std::string("Here"));
  const auto undriven = working("Undriven", std::string("Elsewhere"));
  const auto loose = working("Loose", std::nullopt);
  // The program dies: its agents go with it and nothing of their end reaches the ledger.
  state_->task_sessions().kill_all();
  for (const auto& id : {member, undriven, loose}) ASSERT_FALSE(state_->task_sessions().is_running(id));

  auto at_start = calvorine_lib::commands::reconcile_at_start(*app_, project_);
  ASSERT_TRUE(at_start) << at_start.error().display();
  std::vector<std::string> all = {member, undriven, loose};
  std::sort(all.begin(), all.end());
  ASSERT_EQ(reported(*at_start), all) << "every cut-off agent is parked at its step first";

  EXPECT_EQ(calvorine_lib::commands::resume_cut_off_members(*app_, project_), std::vector<std::string>{member});
  EXPECT_TRUE(state_->task_sessions().is_running(member));
  EXPECT_EQ(read_task(project_, member).run->current("work")->status, calvorine_core::circuit::StepStatus::Running)
      << "the resumed agent works on in the run's own step";
  EXPECT_FALSE(state_->task_sessions().is_running(undriven));
  EXPECT_FALSE(state_->task_sessions().is_running(loose));

  // Opening the project later resumes nothing twice and still reports the others to the person.
  auto opened = calvorine_lib::commands::reconcile_project(*app_, project_);
  ASSERT_TRUE(opened) << opened.error().display();
  std::vector<std::string> waiting = {undriven, loose};
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(reported(*opened), waiting);
  EXPECT_TRUE(calvorine_lib::commands::resume_cut_off_members(*app_, project_).empty());
}

}  // namespace
