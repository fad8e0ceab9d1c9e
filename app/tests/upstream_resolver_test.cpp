/*
 * Checks how one project's ledger follows a dependency on a task in another project. The single
 * test gives the upstream project a cloud id, looks up its ledger path by both ids, then installs
 * the resolver and records a dependency from the downstream ledger. The installed resolver is
 * state shared outside the fixture, so the fixture takes it out again after the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_state_fixture.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/upstream.h"
#include "upstream/registry_resolver.h"

namespace {

namespace events = calvorine_core::store::events;
namespace upstream = calvorine_core::store::upstream;
using calvorine_core::domain::Actor;
using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;

class UpstreamResolver : public calvorine_test::AppStateFixture {
 protected:
  // Clears the resolver before the base fixture goes, since it would otherwise stay installed for
  // the tests that follow.
  void TearDown() override {
    upstream::install(nullptr);
    AppStateFixture::TearDown();
  }
};

TEST_F(UpstreamResolver, FindsLedgersByLocalOrCloudIdAndTheirTasksBlock) {
  const std::string up = add_project("Upstream", "UPS", {});
  const std::string down = add_project("Downstream", "DWN", {});
  ASSERT_TRUE(state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_core::store::Result<void> {
    auto stmt = CV_TRY(r.connection().prepare("UPDATE projects SET cloud_project_id = 'cloud-7' WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, up));
    CV_TRY(stmt.step());
    return {};
  }));

  calvorine_lib::upstream::RegistryResolver resolver;
  const auto db = calvorine_core::store::paths::DataDir(dir_ / "data").project_db(up);
  EXPECT_EQ(resolver.ledger_path(up), db);
  EXPECT_EQ(resolver.ledger_path("cloud-7"), db);
  EXPECT_FALSE(resolver.ledger_path("nobody"));

  auto blocker = state_->with_ledger(up, [](Connection& c) {
    return events::create_task(c, Actor::user(), "Blocker", std::nullopt, std::nullopt, 1);
  });
  ASSERT_TRUE(blocker) << blocker.error().display();

  // The live lookup below gets only a reference, with no resolver or connection, so the resolver
  // must be in place first.
  calvorine_lib::upstream::install_registry_resolver();
  ProjectTaskRef ref;
  // Uses the cloud id although the blocker was created under the local one, so both must lead to
  // the same ledger.
  ref.project = "cloud-7";
  ref.task_id = blocker->task.id;
  auto waits = state_->with_ledger(down, [&](Connection& c) -> calvorine_core::store::Result<calvorine_core::domain::Task> {
    auto t = CV_TRY(events::create_task(c, Actor::user(), "Waits", std::nullopt, std::nullopt, 2));
    calvorine_core::domain::payload::UpstreamDependencyAdded dep;
    dep.upstream = ref;
    CV_TRY(events::append_event(c, t.task.id, Actor::user(), dep, 3));
    return events::get_task(c, t.task.id);
  });
  ASSERT_TRUE(waits) << waits.error().display();
  EXPECT_EQ(waits->blocked_by, std::vector<std::string>{blocker->task.id});
  auto fields = upstream::live(ref);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->title, "Blocker");
  EXPECT_EQ(fields->state, TaskState::Backlog);
}

}  // namespace
