/*
 * Reads tasks held in another project's ledger through an installed resolver that turns a project
 * key into a database path. The fixture opens a ledger named up, maps UP to its file and GONE to a
 * path with no file, and the cases write through the open connection before reading back through
 * the upstream functions. The installed resolver outlives a single call, so teardown has to remove
 * it. The last case adds a second ledger whose task waits on an upstream one.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/upstream.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using domain::ProjectTaskRef;
using domain::TaskState;

// Maps scope keys to project folders of the test's data directory.
class MapResolver : public upstream::Resolver {
 public:
  explicit MapResolver(std::map<std::string, std::filesystem::path> paths) : paths_(std::move(paths)) {}
  // An unknown key gives nullopt, while a known key gives its path without checking that the file
  // exists, which is how GONE stands for a project whose ledger is absent.
  std::optional<std::filesystem::path> ledger_path(std::string_view key) override {
    auto it = paths_.find(std::string(key));
    if (it == paths_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::filesystem::path> paths_;
};

class UpstreamRead : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    up_.emplace(open("up"));
    upstream::install(std::make_shared<MapResolver>(std::map<std::string, std::filesystem::path>{
        {"UP", data().project_db("up")}, {"GONE", root_ / "projects" / "gone" / "calvorine.db"}}));
  }
  void TearDown() override {
    // Uninstalled first so that no later test resolves keys into this directory; the connection is
    // then closed before the base teardown runs.
    upstream::install(nullptr);
    up_.reset();
    TempDataDir::TearDown();
  }
  domain::Task make(const std::string& title, bool provisional = false, std::int64_t at = 10) {
    auto t = provisional ? events::create_cloud_task(*up_, Actor::user(), title, std::nullopt, std::nullopt, at)
                         : events::create_task(*up_, Actor::user(), title, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(t) << t.error().display();
    return t->task;
  }
  // Appends a state event rather than editing the cached row. ASSERT_TRUE only leaves this helper,
  // so the calling test goes on after a failure.
  void set_state(const std::string& id, TaskState st) {
    domain::payload::StateChanged p;
    p.state = st;
    ASSERT_TRUE(events::append_event(*up_, id, Actor::user(), p, 20));
  }
  static ProjectTaskRef ref(const std::string& project, const std::string& id) {
    ProjectTaskRef r;
    r.project = project;
    r.task_id = id;
    return r;
  }
  // Optional because it can be opened only after the base SetUp has run, and so that TearDown can
  // close it early.
  std::optional<sqlite::Connection> up_;
};

TEST_F(UpstreamRead, NothingWithoutAResolverOrAFile) {
  const auto t = make("Ship");
  // The task stays in the ledger, so the empty answers below come from the missing resolver alone.
  upstream::install(nullptr);
  EXPECT_FALSE(upstream::open("UP"));
  EXPECT_FALSE(upstream::read_task(ref("UP", t.id)));
  EXPECT_FALSE(upstream::read_task_by_number("UP", t.number));
  EXPECT_FALSE(upstream::live(ref("UP", t.id)));
  EXPECT_TRUE(upstream::list_tasks_shallow("UP", 10).empty());

  upstream::install(std::make_shared<MapResolver>(
      std::map<std::string, std::filesystem::path>{{"GONE", root_ / "projects" / "gone" / "calvorine.db"}}));
  EXPECT_FALSE(upstream::open("GONE"));
  EXPECT_FALSE(upstream::open("UNKNOWN"));
  // No file is ever created from here.
  EXPECT_FALSE(std::filesystem::exists(root_ / "projects" / "gone"));
}

TEST_F(UpstreamRead, ReadsByIdNumberAndLiveFields) {
  const auto a = make("Ship it");
  set_state(a.id, TaskState::InProgress);
  auto whole = upstream::read_task(ref("UP", a.id));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->title, "Ship it");
  auto by_number = upstream::read_task_by_number("UP", a.number);
  ASSERT_TRUE(by_number);
  EXPECT_EQ(by_number->id, a.id);
  // The ledger holds a single task, so its number plus 100 belongs to none.
  EXPECT_FALSE(upstream::read_task_by_number("UP", a.number + 100));
  auto fields = upstream::live(ref("UP", a.id));
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (upstream::LiveFields{"Ship it", a.number, TaskState::InProgress}));
  EXPECT_FALSE(upstream::live(ref("UP", "missing")));
}

TEST_F(UpstreamRead, ProvisionalNumbersAreNotFoundByNumberOrListed) {
  const auto pending = make("Pending", /*provisional=*/true, 30);
  const auto fin = make("Final", false, 40);
  // Found by id, with the flag the cached document does not carry.
  auto by_id = upstream::read_task(ref("UP", pending.id));
  ASSERT_TRUE(by_id);
  EXPECT_TRUE(by_id->number_pending);
  EXPECT_TRUE(upstream::live(ref("UP", pending.id)));
  EXPECT_FALSE(upstream::read_task_by_number("UP", pending.number));

  auto listed = upstream::list_tasks_shallow("UP", 100);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, fin.id);
  // The limit applies before provisional tasks are left out.
  const auto newest_pending = make("Newest", true, 50);
  (void)newest_pending;
  // The limit of 1 picks the task made at 50, which is then dropped for its provisional number, so
  // the list is empty although Final would qualify.
  EXPECT_TRUE(upstream::list_tasks_shallow("UP", 1).empty());
}

TEST_F(UpstreamRead, OnlyOpenReadableTasksBlock) {
  const auto done = make("Done");
  set_state(done.id, TaskState::Done);
  const auto canceled = make("Canceled");
  set_state(canceled.id, TaskState::Canceled);
  const auto working = make("Working");
  set_state(working.id, TaskState::InProgress);
  const std::vector<ProjectTaskRef> refs{ref("UP", done.id), ref("UP", canceled.id), ref("UP", working.id),
                                         ref("ELSEWHERE", "t-9"), ref("UP", "missing")};
  // Of the five references only working blocks: two are closed, ELSEWHERE has no path in the
  // resolver, and missing names no task. An upstream task that cannot be read therefore does not
  // block.
  EXPECT_EQ(upstream::unresolved_for(refs), std::vector<std::string>{working.id});

  // A local task waiting on the upstream one shows it in blockedBy, and no longer once it is done.
  auto down = open("down");
  auto local = events::create_task(down, Actor::user(), "Waits", std::nullopt, std::nullopt, 60);
  ASSERT_TRUE(local);
  domain::payload::UpstreamDependencyAdded dep;
  dep.upstream = ref("UP", working.id);
  ASSERT_TRUE(events::append_event(down, local->task.id, Actor::user(), dep, 61));
  EXPECT_EQ(events::get_task(down, local->task.id)->blocked_by, std::vector<std::string>{working.id});
  // Nothing is written to the down ledger here, so the empty list on the next read shows that
  // blockedBy follows the upstream task's current state.
  set_state(working.id, TaskState::Done);
  EXPECT_TRUE(events::get_task(down, local->task.id)->blocked_by.empty());
}

}  // namespace
}  // namespace calvorine_core::store
