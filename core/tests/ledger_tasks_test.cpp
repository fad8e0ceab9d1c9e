/*
 * Checks how tasks are numbered, projected, queried and moved in a store where each task has its
 * own event stream and a cached task_state row that reads use. Tests reach that state by two
 * routes: the create and append helpers go through events, while put and raw SQL change rows or
 * events behind the store's back. Once the two disagree, the value that comes back shows whether
 * an operation read the row or replayed the stream. Expected numbers, orders and counts are
 * literals that depend on what a test has already created, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/project_level.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/settle_numbers.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using domain::Task;
using domain::TaskState;
using events::Connection;
namespace payload = domain::payload;

// The helpers check with EXPECT rather than ASSERT because they return values, and a fatal gtest
// assertion can only be used in a function returning void.
class LedgerTasks : public LedgerTest {
 protected:
  // Takes the full event path, so it uses up a number and starts a stream. It also expects no
  // warning, so a test that wants one has to call events::create_task itself. The default time of
  // 1000 lies before append's default of 2000.
  Task create(const std::string& title, std::optional<std::string> parent = std::nullopt, std::int64_t ts = 1000) {
    auto created = events::create_task(conn(), Actor::user(), title, parent, std::nullopt, ts);
    EXPECT_TRUE(created) << created.error().display();
    // gtest evaluates the streamed message only when the check fails, so the warning is
    // dereferenced only when there is one.
    EXPECT_FALSE(created->warning) << created->warning->display();
    return created->task;
  }
  // The stream name is the task's id. Appending also updates that task's cached row, so tests can
  // read the row straight afterwards.
  domain::Event append(const std::string& stream, const domain::EventPayload& p, std::int64_t ts = 2000) {
    auto e = events::append_event(conn(), stream, Actor::user(), p, ts);
    EXPECT_TRUE(e) << e.error().display();
    return std::move(e).value();
  }
  // A task row written directly, for orders and chains that events would take long to build.
  Task put(const std::string& id, std::int64_t number, std::optional<std::string> parent = std::nullopt,
           std::int64_t updated = 1, TaskState state = TaskState::Todo) {
    // No event is written and no counter moves. The row exists only in the projection, its title
    // equals its id, and one timestamp serves as both creation and update time.
    Task t;
    t.id = id;
    t.number = number;
    t.title = id;
    t.parent_id = std::move(parent);
    t.state = state;
    t.created_at = updated;
    t.updated_at = updated;
    EXPECT_TRUE(events::upsert_task_projection(conn(), t));
    return t;
  }
  // Reduces a query result to its ids, in the order returned, so that a test can compare content
  // and order in one check.
  std::vector<std::string> ids(const Result<std::vector<Task>>& tasks) {
    EXPECT_TRUE(tasks) << tasks.error().display();
    std::vector<std::string> out;
    for (const auto& t : *tasks) out.push_back(t.id);
    return out;
  }
};

// ---- Creation and numbering ----

TEST_F(LedgerTasks, FinalNumbersCountUpAndJumpAboveForeignNumbers) {
  // An empty store answers successfully with no value, not with 0.
  EXPECT_EQ(*events::max_task_number(conn()), std::nullopt);
  auto first = create("  padded  ");
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.title, "  padded  ");
  EXPECT_EQ(create("second").number, 2);
  // The counter holds the last number given out, not the next one.
  EXPECT_EQ(count("SELECT value FROM counters WHERE name = 'task_number'"), 2);
  // This row bypasses the counter, which still says 2. The next number has to clear both: above 2
  // and above 40, hence 41.
  put("pulled", 40);
  EXPECT_EQ(create("after").number, 41);
  EXPECT_EQ(*events::max_task_number(conn()), std::optional<std::int64_t>(41));
  auto events_of_first = events::load_task_events(conn(), first.id);
  ASSERT_EQ(events_of_first->size(), 1u);
  EXPECT_EQ(events_of_first->front().seq, 1);
  // The highest number is read from an index, not by a scan of every task per task created.
  auto plan = conn().prepare("EXPLAIN QUERY PLAN SELECT COALESCE(MAX(number), 0) FROM task_state");
  ASSERT_TRUE(plan);
  // Column 3 of SQLite's query plan output is the text describing the step.
  std::string steps;
  while (plan->step().value_or(false)) steps += plan->column_text(3).value_or("") + "\n";
  EXPECT_NE(steps.find("idx_task_state_number"), std::string::npos) << steps;
  // The newline limits the match to a bare table scan. A scan that goes through an index has more
  // text after the table name and does not match.
  EXPECT_EQ(steps.find("SCAN task_state\n"), std::string::npos) << steps;
}

TEST_F(LedgerTasks, CloudTaskGetsProvisionalNumberAndPendingRowTogether) {
  put("x", 7);
  // The counter at 3 is lower than the number already shown, 7. The provisional number must still
  // be 8, not 4.
  ASSERT_TRUE(conn().exec("INSERT INTO counters (name, value) VALUES ('pending_number', 3)"));
  auto created = events::create_cloud_task(conn(), Actor::user(), "cloud", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->task.number, 8);
  EXPECT_TRUE(created->task.number_pending);
  auto pending = events::list_pending_numbers(conn());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  // The pending row holds the same number the task displays, which settling later tries to keep.
  EXPECT_EQ(pending->front(), (std::pair<std::string, std::int64_t>{created->task.id, 8}));
}

TEST_F(LedgerTasks, SettlingGivesWaitingTasksTheNumberTheyShowUnlessAnotherTaskHoldsIt) {
  // With nothing waiting, settling succeeds and returns an empty list.
  auto none = events::settle_pending_numbers(conn(), 9);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  auto first = events::create_cloud_task(conn(), Actor::user(), "first", std::nullopt, std::nullopt, 5);
  auto second = events::create_cloud_task(conn(), Actor::user(), "second", std::nullopt, std::nullopt, 6);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->task.number, 1);
  ASSERT_EQ(second->task.number, 2);
  // Another machine's task, numbered 1 by the cloud, was pulled meanwhile.
  put("pulled", 1);
  // The first task shows 1, which the pulled task now holds, so it needs a new number. It cannot
  // take 2, because the second task shows that and keeps it, so it gets 3.
  auto settled = events::settle_pending_numbers(conn(), 9);
  ASSERT_TRUE(settled) << settled.error().display();
  EXPECT_EQ(settled->size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers"), 0);
  auto a = events::get_task(conn(), first->task.id);
  auto b = events::get_task(conn(), second->task.id);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->number, 2);
  EXPECT_EQ(a->number, 3);
  EXPECT_FALSE(a->number_pending || b->number_pending);
  // The second task gets an assignment event as well, although its number did not change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE type = 'number_assigned'"), 2);
  // Settled numbers count as used for ordinary creation: 1, 2 and 3 are taken, so 4 follows.
  EXPECT_EQ(create("next").number, 4);
}

TEST_F(LedgerTasks, FailedCreationUsesNoNumberAndLeavesNoPendingRow) {
  // The trigger makes every insert into events fail, so creation breaks on its event. Whatever was
  // written for the number or the pending row by then must be undone with it.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
  auto failed = events::create_cloud_task(conn(), Actor::user(), "x", std::nullopt, std::nullopt, 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database error: disk says no");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM counters"), 0);
  ASSERT_TRUE(conn().exec("DROP TRIGGER refuse"));
  // The same call now gets number 1, which shows that the failed attempt consumed nothing.
  auto ok = events::create_cloud_task(conn(), Actor::user(), "x", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->task.number, 1);
}

TEST_F(LedgerTasks, SubTaskInheritsTheParentsInitiativeAndAMissingParentIsPassedOver) {
  auto parent = create("parent");
  // The initiative has to be in place before the child is created, since the child picks it up at
  // creation.
  append(parent.id, payload::InitiativeChanged{"Auth"});
  auto child = create("child", parent.id);
  EXPECT_EQ(child.parent_id, std::optional<std::string>(parent.id));
  EXPECT_EQ(child.initiative, std::optional<std::string>("Auth"));
  auto stream = events::load_task_events(conn(), child.id);
  // Inheritance is recorded as a second event by the system actor, after the user's creation
  // event, so a replay of the child's stream alone restores the initiative.
  ASSERT_EQ(stream->size(), 2u);
  EXPECT_EQ((*stream)[1].actor, Actor::system());
  EXPECT_NE((*stream)[1].payload.get_if<payload::InitiativeChanged>(), nullptr);
  // An unknown parent causes neither an error nor a warning (create checks for both), and no
  // inheritance event is added.
  auto orphan = create("orphan", std::string("no-such-task"));
  EXPECT_EQ(orphan.initiative, std::nullopt);
  EXPECT_EQ(events::load_task_events(conn(), orphan.id)->size(), 1u);
}

TEST_F(LedgerTasks, CreationThatSucceededAnswersWithTheTaskAndAWarning) {
  auto parent = create("parent");
  append(parent.id, payload::InitiativeChanged{"Auth"});
  // Damages only the parent's cached row. The child can still be created, but the parent's
  // initiative cannot be read from that row.
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = 'garbage' WHERE id = '" + parent.id + "'"));
  auto created = events::create_task(conn(), Actor::user(), "child", parent.id, std::nullopt, 3000);
  ASSERT_TRUE(created) << created.error().display();
  // The result carries both the new task and the problem met while inheriting, so a warning must
  // not be taken to mean that nothing was created.
  ASSERT_TRUE(created->warning);
  EXPECT_EQ(created->warning->kind(), StoreError::Kind::Json);
  EXPECT_EQ(created->task.title, "child");
  EXPECT_TRUE(events::get_task(conn(), created->task.id));
}

// ---- Projection ----

TEST_F(LedgerTasks, FirstAppendFoldsAndLaterAppendsApplyToTheCachedRow) {
  auto t = create("one", std::nullopt, 111);
  EXPECT_EQ(count("SELECT created_at FROM task_state WHERE id = '" + t.id + "'"), 111);
  append(t.id, payload::TitleChanged{"two"}, 200);
  // Make the stream disagree with the row: a full fold would now lose the title change.
  ASSERT_TRUE(conn().exec("UPDATE events SET payload = 'broken' WHERE type = 'title_changed'"));
  payload::StateChanged st;
  st.state = TaskState::InProgress;
  append(t.id, st, 300);
  auto got = events::get_task(conn(), t.id);
  ASSERT_TRUE(got);
  // The title event can no longer be parsed, so "two" can only have come from the cached row.
  EXPECT_EQ(got->title, "two");
  EXPECT_EQ(got->state, TaskState::InProgress);
  EXPECT_EQ(got->updated_at, 300);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state WHERE state = 'in_progress'"), 1);
}

// The row's own columns follow every kind of change, whether the rewrite keeps the state and the
// parent (matched in place) or changes one of them (the full upsert).
TEST_F(LedgerTasks, RowColumnsFollowStateParentAndTitleChanges) {
  auto parent = create("parent");
  auto other = create("other");
  auto t = create("child", parent.id);
  auto set_state = [](TaskState s) {
    payload::StateChanged st;
    st.state = s;
    return domain::EventPayload(st);
  };
  // The last three fields are what the row should contain after the change, not what the change
  // itself sets.
  struct Case {
    const char* what;
    domain::EventPayload change;
    const char* title;
    const char* state;
    std::optional<std::string> parent;
  };
  // The cases run in order on one task and their effects add up: "state back" still expects the
  // title "again" from two cases earlier. Reordering or removing a case changes what the later
  // ones must expect.
  const std::vector<Case> cases = {
      {"title only", payload::TitleChanged{"renamed"}, "renamed", "backlog", parent.id},
      {"state", set_state(TaskState::InProgress), "renamed", "in_progress", parent.id},
      {"parent moved", payload::ParentChanged{other.id}, "renamed", "in_progress", other.id},
      {"parent cleared", payload::ParentChanged{std::nullopt}, "renamed", "in_progress", std::nullopt},
      {"title with no parent", payload::TitleChanged{"again"}, "again", "in_progress", std::nullopt},
      {"parent set again", payload::ParentChanged{parent.id}, "again", "in_progress", parent.id},
      {"state back", set_state(TaskState::Todo), "again", "todo", parent.id},
  };
  // Each append gets its own time, starting at 5001, so the updated_at check proves that this very
  // change reached the row.
  std::int64_t at = 5000;
  for (const auto& c : cases) {
    append(t.id, c.change, ++at);
    auto stmt = conn().prepare("SELECT title, state, parent_id, updated_at FROM task_state WHERE id = ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, t.id));
    ASSERT_TRUE(stmt->step().value_or(false)) << c.what;
    EXPECT_EQ(stmt->column_text(0).value_or(""), c.title) << c.what;
    EXPECT_EQ(stmt->column_text(1).value_or(""), c.state) << c.what;
    // A null parent and a failed read must stay distinct. Null yields an empty optional, while a
    // failure yields "?", which matches no expected parent.
    EXPECT_EQ(stmt->column_optional_text(2).value_or("?"), c.parent) << c.what;
    EXPECT_EQ(stmt->column_i64(3).value_or(0), at) << c.what;
    // The parent and state indexes answer as the columns do.
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_state INDEXED BY idx_task_state_parent WHERE parent_id = '" +
                    parent.id + "'"),
              c.parent == parent.id ? 1 : 0)
        << c.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_state INDEXED BY idx_task_state_state WHERE state = '" +
                    std::string(c.state) + "' AND id = '" + t.id + "'"),
              1)
        << c.what;
    // The parent, the other task and the child make three rows. A fourth would mean a change had
    // inserted a row instead of replacing one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 3) << c.what;
  }
  auto got = events::get_task(conn(), t.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->parent_id, std::optional<std::string>(parent.id));
  EXPECT_EQ(got->title, "again");
}

TEST_F(LedgerTasks, CircuitRunKindsFoldTheWholeStream) {
  auto t = create("real");
  // Both the JSON and the title column are made stale, so the correct title can only return
  // through a replay of the stream.
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = json_set(data, '$.title', 'stale'), title = 'stale'"));
  payload::StepStarted step;
  step.run_id = "r";
  step.step_run_id = "s";
  step.step_id = "x";
  // Unlike a title or state change, which is applied to the cached row, this kind of event causes
  // the task to be rebuilt from its first event.
  append(t.id, step);
  EXPECT_EQ(events::get_task(conn(), t.id)->title, "real");
}

TEST_F(LedgerTasks, UnreadableCachedRowFailsReadsButNotLaterAppends) {
  auto t = create("kept");
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = 'not json'"));
  auto projected = events::projected_task(conn(), t.id);
  ASSERT_FALSE(projected);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(projected.error().display().rfind("serialization error: ", 0), 0u);
  EXPECT_FALSE(events::get_task(conn(), t.id));
  testing::internal::CaptureStderr();
  // With no usable row to build on, the append falls back to the stream, prints a warning and
  // writes a good row. That repair is why the same read succeeds below.
  append(t.id, payload::TitleChanged{"renamed"});
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("unreadable cached row"), std::string::npos) << warned;
  auto got = events::get_task(conn(), t.id);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->title, "renamed");
}

TEST_F(LedgerTasks, StreamThatDoesNotStartWithCreationGetsNoRow) {
  // The append itself succeeds, but a stream without a creation event at its start has no task to
  // project, so neither a row nor an edge appears.
  EXPECT_TRUE(events::append_event(conn(), "ghost", Actor::user(), payload::TitleChanged{"x"}, 5));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_dependencies"), 0);
}

TEST_F(LedgerTasks, UpsertKeepsCreatedAtAndRewritesEdges) {
  Task t = put("t", 1, std::nullopt, 10);
  // The creation time must be ignored when the row already exists: 10 stays, while the update time
  // and title are replaced.
  t.created_at = 999;
  t.updated_at = 50;
  t.title = "new";
  // Duplicates collapse, so these three entries give two edges. No task row exists for "b" or "x",
  // and the edges are stored all the same.
  t.depends_on = {"b", "b", "x"};
  ASSERT_TRUE(events::upsert_task_projection(conn(), t));
  EXPECT_EQ(count("SELECT created_at FROM task_state WHERE id = 't'"), 10);
  EXPECT_EQ(count("SELECT updated_at FROM task_state WHERE id = 't' AND title = 'new'"), 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_dependencies WHERE task_id = 't'"), 2);
  // The new list replaces the old one rather than being merged into it, so the edge to "b" has to
  // go.
  t.depends_on = {"x"};
  ASSERT_TRUE(events::upsert_task_projection(conn(), t));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_dependencies WHERE task_id = 't' AND depends_on = 'x'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_dependencies"), 1);
}

TEST_F(LedgerTasks, RebuildReplaysEventsAndDropsRowsThatNoLongerFold) {
  auto a = create("a");
  append(a.id, payload::TitleChanged{"a2"});
  // No event backs this row, so a rebuild has nothing to recreate it from and it disappears.
  put("stale", 99);
  // A project event must not become a task: the row count after the rebuild is still 1.
  ASSERT_TRUE(events::append_project_event(conn(), Actor::user(), payload::LabelCreated{"l", "n", "c"}, 5));
  ASSERT_TRUE(conn().exec("UPDATE task_state SET title = 'wrong' WHERE id = '" + a.id + "'"));
  ASSERT_TRUE(events::rebuild_projections(conn()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 1);
  EXPECT_EQ(events::get_task(conn(), a.id)->title, "a2");
  // The full-text table must match the rebuilt title too, with no entries left in search_dirty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts WHERE task_fts MATCH 'a2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 0);
}

TEST_F(LedgerTasks, HydrationRecomputesDerivedFields) {
  auto parent = create("parent");
  auto done = create("done", parent.id);
  auto open = create("open", parent.id);
  auto dep = create("dep");
  payload::StateChanged st;
  st.state = TaskState::Done;
  append(done.id, st);
  append(parent.id, payload::DependencyAdded{dep.id});
  // A dependency on an unknown id is accepted, but it does not appear in blocked_by below.
  append(parent.id, payload::DependencyAdded{"not-yet-here"});
  // The presence of a row is enough to mark the number as pending, even though the 3 stored here
  // is not the parent's own number, 1.
  ASSERT_TRUE(conn().exec("INSERT INTO pending_numbers VALUES ('" + parent.id + "', 3)"));
  auto got = events::get_task(conn(), parent.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->child_count, 2);
  EXPECT_TRUE(got->number_pending);
  // Explicit dependencies come before open sub-tasks: dep is number 4 and open is number 3, yet
  // dep is listed first. The finished sub-task still counts as a child but does not block.
  EXPECT_EQ(got->blocked_by, (std::vector<std::string>{dep.id, open.id}));
  // Only the dependency's stream changes here. The parent's list shrinks all the same, because it
  // is worked out when the task is read.
  append(dep.id, st);
  EXPECT_EQ(events::get_task(conn(), parent.id)->blocked_by, (std::vector<std::string>{open.id}));
  // A canceled sub-task still counts as a child but blocks nothing; a sub-task that reopens blocks
  // again, after the open one (by number).
  auto canceled = create("canceled", parent.id);
  payload::StateChanged cancel;
  cancel.state = TaskState::Canceled;
  append(canceled.id, cancel);
  got = events::get_task(conn(), parent.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->child_count, 3);
  EXPECT_EQ(got->blocked_by, (std::vector<std::string>{open.id}));
  payload::StateChanged reopen;
  reopen.state = TaskState::Todo;
  append(done.id, reopen);
  // The reopened sub-task is number 2 and the open one number 3, so the reopened one is listed
  // first.
  EXPECT_EQ(events::get_task(conn(), parent.id)->blocked_by, (std::vector<std::string>{done.id, open.id}));
}

TEST_F(LedgerTasks, DependenciesRefuseSelfAndCycles) {
  auto a = create("a");
  auto b = create("b");
  auto d = create("d");
  auto self = dependencies::add(conn(), Actor::user(), a.id, a.id, 5);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().display(), "a task cannot depend on itself");
  // Builds the chain a to b to d. Making d depend on a would close the loop, so the check has to
  // follow indirect dependencies, not only direct ones.
  ASSERT_TRUE(dependencies::add(conn(), Actor::user(), a.id, b.id, 5));
  ASSERT_TRUE(dependencies::add(conn(), Actor::user(), b.id, d.id, 5));
  auto cycle = dependencies::add(conn(), Actor::user(), d.id, a.id, 5);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().kind(), StoreError::Kind::Other);
  // Cutting b from d breaks the chain, and the call that was refused before now succeeds.
  ASSERT_TRUE(dependencies::remove(conn(), Actor::user(), b.id, d.id, 6));
  EXPECT_TRUE(dependencies::add(conn(), Actor::user(), d.id, a.id, 7));
}

// ---- Queries ----

TEST_F(LedgerTasks, GetTaskOfAnUnknownIdNamesIt) {
  auto r = events::get_task(conn(), "missing-id");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::TaskNotFound);
  EXPECT_EQ(r.error().display(), "task not found: missing-id");
}

TEST_F(LedgerTasks, ListOrders) {
  put("A", 1, std::nullopt, 10);
  put("B", 2, std::nullopt, 20);
  put("C", 7, "A", 30);
  put("D", 3, "B", 40);
  put("E", 4, std::nullopt, 50, TaskState::Done);
  // Top-level tasks come first, the most recently updated leading: B at 20, then A at 10.
  // Sub-tasks D and C follow although they were updated later, and E is left out because it is
  // done.
  EXPECT_EQ(ids(events::list_open_tasks(conn())), (std::vector<std::string>{"B", "A", "D", "C"}));
  // This list keeps finished tasks but holds top-level ones only.
  EXPECT_EQ(ids(events::list_tasks(conn())), (std::vector<std::string>{"E", "B", "A"}));
  EXPECT_EQ(ids(events::list_all_subtasks(conn())), (std::vector<std::string>{"D", "C"}));
  EXPECT_EQ(ids(events::list_subtasks(conn(), "A")), (std::vector<std::string>{"C"}));
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = '[' WHERE id = 'C'"));
  // One unreadable row fails the whole list instead of being silently skipped.
  auto broken = events::list_open_tasks(conn());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
}

TEST_F(LedgerTasks, FindByNumberPrefersFinalThenEarliest) {
  put("older", 12, std::nullopt, 1);
  put("newer", 12, std::nullopt, 2);
  // While "older" is pending, its 12 is only provisional, so "newer" wins. Once the pending row is
  // gone both are final, and the earlier task, from time 1, wins.
  ASSERT_TRUE(conn().exec("INSERT INTO pending_numbers VALUES ('older', 12)"));
  EXPECT_EQ((*events::find_task_by_number(conn(), 12))->id, "newer");
  ASSERT_TRUE(conn().exec("DELETE FROM pending_numbers"));
  EXPECT_EQ((*events::find_task_by_number(conn(), 12))->id, "older");
  // An unused number is a successful answer with no task, not an error.
  EXPECT_EQ(*events::find_task_by_number(conn(), 13), std::nullopt);
}

TEST_F(LedgerTasks, CreatorIsTheFirstCreationInReplayOrder) {
  auto t = create("t");
  // The second creation carries time 5, earlier than the first one's 1000. The user still counts
  // as creator, so the order within the stream decides, not the timestamp.
  ASSERT_TRUE(events::append_event(conn(), t.id, Actor::agent("later"), payload::TaskCreated{1, "again", {}, {}}, 5));
  EXPECT_EQ(*events::creator_of(conn(), t.id), std::optional<Actor>(Actor::user()));
  EXPECT_EQ(*events::creator_of(conn(), "nothing"), std::nullopt);
}

TEST_F(LedgerTasks, AncestorWalk) {
  put("x", 1);
  // The walk starts at the parent of the first id and looks for the second, so a task does not
  // count as its own ancestor.
  EXPECT_FALSE(*events::is_ancestor(conn(), "x", "x"));
  put("loop1", 2, "loop2");
  put("loop2", 3, "loop1");
  // In a loop the walk does come back to its start: loop1, loop2, loop1. Here the answer is
  // therefore true.
  EXPECT_TRUE(*events::is_ancestor(conn(), "loop1", "loop1"));
  put("y", 4, "z");
  put("z", 5, "y");
  // The loop never contains "w", so the walk has to notice that it is repeating itself and stop.
  EXPECT_FALSE(*events::is_ancestor(conn(), "y", "w"));
  // A parent id without a row ends the walk with false, and so does an unknown starting task
  // below.
  put("leaf", 6, "gone");
  EXPECT_FALSE(*events::is_ancestor(conn(), "leaf", "w"));
  EXPECT_FALSE(*events::is_ancestor(conn(), "nobody", "x"));
  // A parent that fails to read is reported, not taken for "not an ancestor".
  put("mid", 7, "top");
  put("top", 8);
  // The path from low to top leads through mid, whose row is then made unreadable, so the walk
  // cannot get past it.
  put("low", 9, "mid");
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = 'x' WHERE id = 'mid'"));
  auto r = events::is_ancestor(conn(), "low", "top");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Json);
}

TEST_F(LedgerTasks, ReparentRefusals) {
  put("five", 5);
  put("seven", 7, "five");
  put("nine", 9, "seven");
  auto self = events::reparent(conn(), "five", Actor::user(), std::string("five"), 10);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().display(), "a task cannot be its own parent");
  // The chain is nine under seven under five, so the refusal has to look beyond direct children.
  // The message uses the task numbers 9 and 5, not the ids.
  auto cycle = events::reparent(conn(), "five", Actor::user(), std::string("nine"), 10);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().display(), "task 9 is a descendant of task 5, so making it the parent would create a cycle");
  auto missing = events::reparent(conn(), "five", Actor::user(), std::string("void"), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "task not found: void");
  // The rows were put in directly, so any event found here would have come from a refused move.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(LedgerTasks, ReparentMovesAndCarriesTheInitiativeDown) {
  auto a = create("a");
  auto b = create("b");
  append(b.id, payload::InitiativeChanged{"Goal"});
  auto child = create("child", a.id);
  auto grandchild = create("grandchild", child.id);

  // Moving a task to the parent it already has succeeds but reports no change. Clearing the parent
  // of a top-level task, just below, is treated the same way.
  auto same = events::reparent(conn(), child.id, Actor::user(), a.id, 10);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  auto top = events::reparent(conn(), a.id, Actor::user(), std::nullopt, 10);
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->changed);

  auto moved = events::reparent(conn(), child.id, Actor::user(), b.id, 3000);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(moved->changed);
  EXPECT_EQ(moved->previous_parent, std::optional<std::string>(a.id));
  ASSERT_TRUE(moved->parent);
  EXPECT_EQ(moved->parent->id, b.id);
  EXPECT_EQ(moved->task.parent_id, std::optional<std::string>(b.id));
  EXPECT_EQ(moved->task.initiative, std::optional<std::string>("Goal"));
  // The grandchild's own parent did not change, yet it takes on the new initiative, so a move
  // reaches below the moved task's direct level.
  EXPECT_EQ(events::get_task(conn(), grandchild.id)->initiative, std::optional<std::string>("Goal"));

  auto up = events::reparent(conn(), child.id, Actor::user(), std::nullopt, 4000);
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->changed);
  EXPECT_EQ(up->previous_parent, std::optional<std::string>(b.id));
  EXPECT_FALSE(up->parent);
  EXPECT_EQ(up->task.parent_id, std::nullopt);
  auto stream = events::load_task_events(conn(), child.id);
  // Moving to the top level writes an explicit null parent instead of leaving the field out. It is
  // also the last event in the stream, so no initiative change follows it.
  EXPECT_EQ(domain::write_payload(stream->back().payload), R"({"type":"parent_changed","parentId":null})");
}

}  // namespace
}  // namespace calvorine_core::store
