// Whether a driving initiative or a parent's sub-task step starts a task, on a real ledger: the
// initiative's conditions, the parents that hand their sub-tasks over, and the parent's run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "circuit/builtin.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "tool_server/supervision.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace sup = calvorine_machine::mcp::supervision;
using calvorine_core::store::sqlite::Connection;
using domain::TaskState;

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("slots-supervision-" + domain::Event::new_id());
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(root_), "p1");
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void add(const std::string& stream, domain::EventPayload p) {
    auto r = events::append_event(*conn_, stream, domain::Actor::user(), std::move(p), ++clock_);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string task(const std::optional<std::string>& parent = std::nullopt) {
    auto r = events::create_task(*conn_, domain::Actor::user(), "t", parent, std::nullopt, ++clock_);
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->task.id : std::string();
  }
  // An initiative with a Steward and a driver: the one that starts its tops itself.
  std::string driving(const std::string& name) {
    const std::string id = "init-" + name;
    add(std::string(domain::kProjectStream), payload::InitiativeCreated{id, name, domain::InitiativeState::Active, true});
    add(std::string(domain::kProjectStream), payload::InitiativeStewardSet{id, domain::StewardSettings{}});
    add(std::string(domain::kProjectStream), payload::InitiativeDriverClaimed{id, std::string("this mac")});
    return id;
  }
  void in(const std::string& task_id, const std::string& initiative) {
    add(task_id, payload::InitiativeChanged{initiative});
  }
  void state(const std::string& task_id, TaskState s) { add(task_id, payload::StateChanged{s, std::nullopt}); }
  void working_subtasks(const std::string& task_id) {
    add(task_id, payload::RunStarted{"run-" + task_id, "builtin:work-subtasks",
                                     calvorine_core::circuit::builtin::work_subtasks_circuit()});
    add(task_id, payload::StepStarted{"run-" + task_id, "sr-" + task_id, "subtasks", 1, std::nullopt, std::nullopt});
  }
  bool scheduled(const std::string& task_id) {
    auto t = events::get_task(*conn_, task_id);
    EXPECT_TRUE(t) << t.error().display();
    return t && sup::scheduled_by_a_supervisor(*conn_, *t);
  }
  std::filesystem::path root_;
  std::optional<Connection> conn_;
  std::int64_t clock_ = 1000;
};

TEST_F(Supervision, OnlyADrivingInitiativeStartsItsTops) {
  struct Case {
    const char* name;
    std::function<void(const std::string& initiative_id)> then;
    bool scheduled;
  };
  const Case cases[] = {
      {"driven", [](const std::string&) {}, true},
      {"parked",
       [this](const std::string& id) {
         add(std::string(domain::kProjectStream), payload::InitiativeParked{id, domain::ParkCause{}, "hold", std::nullopt});
       },
       false},
      {"paused",
       [this](const std::string& id) {
         add(std::string(domain::kProjectStream), payload::InitiativeStateChanged{id, domain::InitiativeState::Paused});
       },
       false},
      {"no steward",
       [this](const std::string& id) {
         add(std::string(domain::kProjectStream), payload::InitiativeStewardSet{id, std::nullopt});
       },
       false},
  };
  for (const auto& c : cases) {
    const auto id = driving(c.name);
    c.then(id);
    const auto top = task();
    in(top, c.name);
    EXPECT_EQ(scheduled(top), c.scheduled) << c.name;
  }
  // A task outside any initiative, with no parent, is started by a person.
  EXPECT_FALSE(scheduled(task()));
}

TEST_F(Supervision, ASubtaskIsTheDriversOnlyOnceItsParentHandsItOver) {
  driving("Ship");
  const auto top = task();
  in(top, "Ship");
  const auto sub = task(top);
  in(sub, "Ship");
  // A parent that has not started works its sub-tasks itself when it does.
  state(top, TaskState::Todo);
  EXPECT_FALSE(scheduled(sub));
  // Started on something else with no run: its sub-tasks go to the driver.
  state(top, TaskState::InProgress);
  EXPECT_TRUE(scheduled(sub));
  // Working them on its own run: the run starts them, which is supervised as well.
  working_subtasks(top);
  auto t = events::get_task(*conn_, sub);
  ASSERT_TRUE(t);
  EXPECT_FALSE(sup::started_by_initiative_driver(*conn_, *t));
  EXPECT_TRUE(scheduled(sub));
}

TEST_F(Supervision, AParentsRunningSubtaskStepStartsItsChildren) {
  const auto parent = task();
  const auto child = task(parent);
  EXPECT_FALSE(scheduled(child));
  state(parent, TaskState::InProgress);
  EXPECT_FALSE(scheduled(child)) << "no run, and no initiative to drive it";
  working_subtasks(parent);
  EXPECT_TRUE(scheduled(child));
  add(parent, payload::StepFinished{"run-" + parent, "sr-" + parent, "done", calvorine_core::json::Value()});
  EXPECT_FALSE(scheduled(child)) << "the step no longer runs";
  // A parent that cannot be read counts as no.
  add(child, payload::ParentChanged{std::string("gone")});
  EXPECT_FALSE(scheduled(child));
}

}  // namespace
