// The listener told of committed ledger changes: which streams, when, and that it can never
// turn a stored change into a failed one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "domain/payloads/project_level.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/commit_observer.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
namespace payload = domain::payload;

class CommitObserver : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    commit_observer::install([this](const commit_observer::Change& c) {
      seen.push_back(c);
      // What a page refetches on this news must already be readable from another connection.
      if (!c.streams.empty() && c.streams[0] != domain::kProjectStream) {
        auto other = open();
        visible.push_back(count(other, "SELECT COUNT(*) FROM events WHERE task_id = '" + c.streams[0] + "'"));
      }
    });
  }
  void TearDown() override {
    commit_observer::install({});
    LedgerTest::TearDown();
  }
  std::vector<commit_observer::Change> seen;
  std::vector<std::int64_t> visible;
};

TEST_F(CommitObserver, EveryLocalWriteNamesItsStreamAfterItCommitted) {
  auto created = events::create_task(conn(), Actor::user(), "First", std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(created) << created.error().display();
  const std::string id = created->task.id;
  ASSERT_TRUE(events::append_event(conn(), id, Actor::user(), payload::TitleChanged{"Second"}, 200));
  ASSERT_TRUE(events::append_project_event(conn(), Actor::user(), payload::LabelCreated{"l1", "bug", "#f00"}, 300));

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].streams, std::vector<std::string>{id});
  EXPECT_EQ(seen[1].streams, std::vector<std::string>{id});
  EXPECT_EQ(seen[2].streams, std::vector<std::string>{std::string(domain::kProjectStream)});
  EXPECT_EQ(visible, (std::vector<std::int64_t>{1, 2}));
  // The file is the project's own ledger, which is how the application tells projects apart.
  EXPECT_EQ(std::filesystem::path(seen[0].db_path), data().project_db(kProject));
}

TEST_F(CommitObserver, RefusedWritesAndPulledDuplicatesAnnounceNothing) {
  // A task event on the project stream is refused before any transaction.
  EXPECT_FALSE(events::append_event(conn(), domain::kProjectStream, Actor::user(), payload::TitleChanged{"x"}, 100));
  EXPECT_TRUE(seen.empty());

  events::RawEvent raw;
  raw.id = "e1";
  raw.task_id = "__project__";
  raw.seq = 1;
  raw.type = "label_created";
  raw.actor = R"({"kind":"user"})";
  raw.timestamp = 500;
  raw.payload = domain::write_payload(payload::LabelCreated{"l", "n", "c"});
  raw.hlc_wall = 500;
  raw.replica_id = "cloud:r2";
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw, raw}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].streams, std::vector<std::string>{"__project__"});
  // The same batch again stores nothing new, so nothing is announced.
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw}));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CommitObserver, AThrowingListenerLeavesTheWriteStored) {
  commit_observer::install([](const commit_observer::Change&) { throw std::runtime_error("page gone"); });
  auto created = events::create_task(conn(), Actor::user(), "Kept", std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
}

}  // namespace
}  // namespace calvorine_core::store
