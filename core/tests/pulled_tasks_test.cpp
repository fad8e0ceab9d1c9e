// A pull's pages folded onto the tasks its earlier pages folded, against a fold of every task
// from its whole stream: the remembered task must give way to the row whenever they differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using events::RawEvent;
namespace payload = domain::payload;

RawEvent pulled_row(const std::string& id, const std::string& task, const domain::EventPayload& p, std::int64_t wall) {
  RawEvent e;
  e.id = id;
  e.task_id = task;
  e.seq = 1;
  e.type = std::string(p.type_name());
  e.actor = R"({"kind":"user"})";
  e.timestamp = wall;
  e.payload = domain::write_payload(p);
  e.hlc_wall = wall;
  e.replica_id = "cloud:r2";
  return e;
}

RawEvent created(const std::string& id, const std::string& task, std::int64_t wall) {
  return pulled_row(id, task, payload::TaskCreated{1, "created", {}, {}}, wall);
}

RawEvent titled(const std::string& id, const std::string& task, const std::string& title, std::int64_t wall) {
  return pulled_row(id, task, payload::TitleChanged{title}, wall);
}

class PulledTasksFold : public LedgerTest {
 protected:
  // Every task as the pages left it equals the task folded again from its events.
  void expect_same_as_refold(const std::vector<std::string>& tasks) {
    std::vector<domain::Task> pulled;
    for (const auto& id : tasks) {
      auto task = events::get_task(conn(), id);
      ASSERT_TRUE(task) << id << ": " << task.error().display();
      pulled.push_back(*task);
    }
    ASSERT_TRUE(events::rebuild_projections(conn()));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      auto refolded = events::get_task(conn(), tasks[i]);
      ASSERT_TRUE(refolded) << tasks[i] << ": " << refolded.error().display();
      EXPECT_EQ(pulled[i], *refolded) << tasks[i];
    }
  }
};

TEST_F(PulledTasksFold, PagesFoldOntoTheRememberedTaskOnlyWhileItsRowIsUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::vector<RawEvent>> pages;
    std::string title;  // the title task t ends with
  };
  const std::vector<Case> cases = {
      {"each page after the last",
       {{created("c", "t", 100), titled("a", "t", "one", 200)},
        {titled("b", "t", "two", 300), pulled_row("l", "t", payload::LabelAdded{"bug"}, 310)},
        {pulled_row("d", "t", payload::DescriptionChanged{"text"}, 400), titled("e", "t", "three", 500)}},
       "three"},
      {"a page reaching before the stored end",
       {{created("c", "t", 100), titled("a", "t", "newest", 500)},
        {titled("b", "t", "older", 300)},
        {pulled_row("d", "t", payload::DescriptionChanged{"after"}, 600)}},
       "newest"},
      {"a task the pull began late",
       {{titled("a", "t", "early edit", 200)}, {created("c", "t", 100)}, {titled("b", "t", "last", 300)}},
       "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().exec("DELETE FROM events; DELETE FROM task_state; DELETE FROM task_dependencies"));
    events::PulledTasks folded;
    testing::internal::CaptureStderr();
    for (const auto& page : c.pages) ASSERT_TRUE(events::insert_remote_raw(conn(), page, folded));
    testing::internal::GetCapturedStderr();
    auto task = events::get_task(conn(), "t");
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_EQ(task->title, c.title);
    expect_same_as_refold({"t"});
  }
}

// Another writer between two pages, on this connection or another, changes the row or the stream
// behind the pull's back: the next page must fold onto the row, or the edit is lost from the board.
// A pulled edit stamped after the local one folds onto the row; one stamped before it refolds the
// stream; either way the local edit stays, whether or not the pull had come to trust what it
// remembers of the task.
TEST_F(PulledTasksFold, AnotherWriterBetweenPagesIsSeen) {
  struct Case {
    const char* name;
    bool own_connection;
    std::int64_t pulled_at;
    bool quiet_page;  // a second quiet page first, so that the pull trusts what it remembers of t
  };
  // The local edit is stamped by the ledger's clock, near now: far ahead of 200, far before 32.5e12.
  const std::int64_t later = 32'503'680'000'000;
  const std::vector<Case> cases = {
      {"this connection after the first page, pulled edit after", true, later, false},
      {"this connection, pulled edit after", true, later, true},
      {"this connection, pulled edit before", true, 250, true},
      {"another connection, pulled edit after", false, later, true},
      {"another connection, pulled edit before", false, 250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().exec("DELETE FROM events; DELETE FROM task_state; DELETE FROM task_dependencies"));
    events::PulledTasks folded;
    ASSERT_TRUE(events::insert_remote_raw(conn(), {created("c", "t", 100), titled("a", "t", "pulled", 200)}, folded));
    if (c.quiet_page) {
      ASSERT_TRUE(events::insert_remote_raw(conn(), {pulled_row("l", "t", payload::LabelAdded{"bug"}, 210)}, folded));
    }
    if (c.own_connection) {
      ASSERT_TRUE(events::append_event(conn(), "t", Actor::user(), payload::DescriptionChanged{"typed here"}, 300));
    } else {
      auto other = open();
      ASSERT_TRUE(events::append_event(other, "t", Actor::user(), payload::DescriptionChanged{"typed here"}, 300));
    }
    ASSERT_TRUE(events::insert_remote_raw(conn(), {titled("b", "t", "pulled again", c.pulled_at)}, folded));
    auto task = events::get_task(conn(), "t");
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_EQ(task->title, "pulled again");
    EXPECT_EQ(task->description, "typed here");
    expect_same_as_refold({"t"});
  }
}

// The dependency edges of a task the pull folds page after page: kept while they stay, rewritten
// when a page changes them.
TEST_F(PulledTasksFold, DependencyEdgesFollowThePages) {
  auto edges = [&] {
    std::vector<std::string> out;
    auto stmt = conn().prepare("SELECT depends_on FROM task_dependencies WHERE task_id = 't' ORDER BY depends_on");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column_text(0).value_or("?"));
    return out;
  };
  using Edges = std::vector<std::string>;
  struct Page {
    std::vector<RawEvent> rows;
    Edges edges;  // t's edges once the page is stored
  };
  const std::vector<Page> pages = {
      {{created("cu", "u", 100), created("cv", "v", 101), created("c", "t", 102),
        pulled_row("du", "t", payload::DependencyAdded{"u"}, 110)},
       {"u"}},
      {{titled("a", "t", "one", 200)}, {"u"}},
      {{pulled_row("dv", "t", payload::DependencyAdded{"v"}, 300)}, {"u", "v"}},
      {{titled("b", "t", "two", 400)}, {"u", "v"}},
      {{pulled_row("ru", "t", payload::DependencyRemoved{"u"}, 500)}, {"v"}},
      {{titled("e", "t", "three", 600)}, {"v"}},
  };
  events::PulledTasks folded;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    ASSERT_TRUE(events::insert_remote_raw(conn(), pages[i].rows, folded));
    EXPECT_EQ(edges(), pages[i].edges);
  }
  expect_same_as_refold({"t", "u", "v"});
  EXPECT_EQ(edges(), Edges{"v"});
}

// A page that fails after some of its tasks were folded is rolled back whole; what the pull
// remembered of those tasks must not outlive it.
TEST_F(PulledTasksFold, APageRolledBackLeavesNothingRemembered) {
  events::PulledTasks folded;
  ASSERT_TRUE(events::insert_remote_raw(conn(), {created("ca", "a", 100), created("cb", "b", 101)}, folded));
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER stop BEFORE UPDATE ON task_state WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  // Task a is folded first (first seen), then b's row fails.
  ASSERT_FALSE(events::insert_remote_raw(conn(), {titled("ta", "a", "rolled back", 200), titled("tb", "b", "boom", 201)},
                                         folded));
  ASSERT_TRUE(conn().exec("DROP TRIGGER stop"));
  ASSERT_TRUE(events::insert_remote_raw(
      conn(), {pulled_row("da", "a", payload::DescriptionChanged{"kept"}, 300), titled("tb2", "b", "fine", 301)},
      folded));
  auto a = events::get_task(conn(), "a");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->title, "created");
  EXPECT_EQ(a->description, "kept");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM events WHERE id = 'ta'"), 0);
  expect_same_as_refold({"a", "b"});
}

// The same when the page after the failed one does not touch the task: pages that commit in a row
// afterwards must still not take the rolled-back fold as the task's row.
TEST_F(PulledTasksFold, ARolledBackTaskLeftAlonePagesAfterIsReadBack) {
  events::PulledTasks folded;
  ASSERT_TRUE(events::insert_remote_raw(conn(), {created("ca", "a", 100), created("cb", "b", 101)}, folded));
  ASSERT_TRUE(events::insert_remote_raw(conn(), {titled("tb0", "b", "quiet", 150)}, folded));
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER stop BEFORE UPDATE ON task_state WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  ASSERT_FALSE(events::insert_remote_raw(conn(), {titled("ta", "a", "rolled back", 200), titled("tb", "b", "boom", 201)},
                                         folded));
  ASSERT_TRUE(conn().exec("DROP TRIGGER stop"));
  ASSERT_TRUE(events::insert_remote_raw(conn(), {titled("tb2", "b", "fine", 301)}, folded));
  ASSERT_TRUE(events::insert_remote_raw(conn(), {titled("tb3", "b", "fine again", 302)}, folded));
  ASSERT_TRUE(
      events::insert_remote_raw(conn(), {pulled_row("da", "a", payload::DescriptionChanged{"kept"}, 400)}, folded));
  auto a = events::get_task(conn(), "a");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->title, "created");
  EXPECT_EQ(a->description, "kept");
  expect_same_as_refold({"a", "b"});
}

}  // namespace
}  // namespace calvorine_core::store
