#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event_payload.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/staged.h"

namespace calvorine_core::store::staged {
namespace {

using domain::Actor;
namespace payload = domain::payload;

class LedgerStaged : public LedgerTest {
 protected:
  // status|decided_at|acknowledged of one change_sets row.
  std::string row(const std::string& set_id) {
    auto stmt = conn().prepare(
        "SELECT status, COALESCE(decided_at, -1), acknowledged FROM change_sets WHERE id = ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, set_id));
    if (!*stmt->step()) return "none";
    return *stmt->column_text(0) + "|" + std::to_string(*stmt->column_i64(1)) + "|" +
           std::to_string(*stmt->column_i64(2));
  }
};

TEST_F(LedgerStaged, OneOpenSetPerSessionUntilDecided) {
  EXPECT_EQ(*open_set(conn(), "s1"), std::nullopt);
  auto first = ensure_open_set(conn(), "s1", 100);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(paths::is_uuid_text(first->id));
  EXPECT_EQ(*first, (ChangeSet{first->id, "s1", ChangeSetStatus::Open, 100, std::nullopt}));
  EXPECT_EQ(*ensure_open_set(conn(), "s1", 200), *first);
  EXPECT_EQ(*open_set(conn(), "s1"), *first);
  auto other = ensure_open_set(conn(), "s2", 150);
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, first->id);

  // An empty set commits.
  auto touched = commit(conn(), first->id, false, 300);
  ASSERT_TRUE(touched) << touched.error().display();
  EXPECT_TRUE(touched->empty());
  EXPECT_EQ(row(first->id), "committed|300|0");
  EXPECT_EQ(*open_set(conn(), "s1"), std::nullopt);
  auto next = ensure_open_set(conn(), "s1", 400);
  ASSERT_TRUE(next);
  EXPECT_NE(next->id, first->id);
  EXPECT_EQ(next->created_at, 400);
}

TEST_F(LedgerStaged, DecidedSetsRefuseAnotherDecision) {
  const ChangeSet a = *ensure_open_set(conn(), "s", 1);
  ASSERT_TRUE(commit(conn(), a.id, false, 2));
  EXPECT_EQ(commit(conn(), a.id, false, 3).error().display(), "change set " + a.id + " is already committed");
  EXPECT_EQ(discard(conn(), a.id, 3).error().display(), "change set " + a.id + " is already committed");

  const ChangeSet b = *ensure_open_set(conn(), "s", 4);
  ASSERT_TRUE(discard(conn(), b.id, 5));
  EXPECT_EQ(row(b.id), "discarded|5|0");
  EXPECT_EQ(commit(conn(), b.id, false, 6).error().display(), "change set " + b.id + " is already discarded");
  EXPECT_EQ(discard(conn(), b.id, 6).error().display(), "change set " + b.id + " is already discarded");

  // Staging does not look at the set; committing a set that was never opened does.
  auto loose = stage(conn(), "no-such-set", "t", Actor::agent("chat"), payload::TitleChanged{"x"}, 7);
  ASSERT_TRUE(loose) << loose.error().display();
  EXPECT_EQ(loose->idx, 1);
  auto missing = commit(conn(), "no-such-set", false, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::Other);
  EXPECT_EQ(missing.error().display(), "no change set with id no-such-set");
  EXPECT_EQ(discard(conn(), "no-such-set", 8).error().display(), "no change set with id no-such-set");

  ASSERT_TRUE(conn().exec("UPDATE change_sets SET status = 'weird' WHERE id = '" + a.id + "'"));
  EXPECT_EQ(commit(conn(), a.id, false, 9).error().display(), "unknown change set status: weird");
}

TEST_F(LedgerStaged, StagedEventsAreNumberedAndReadBack) {
  const ChangeSet set = *ensure_open_set(conn(), "s", 1);
  auto e1 = stage(conn(), set.id, "t1", Actor::agent("chat"), payload::TitleChanged{"a"}, 500);
  auto e2 = stage(conn(), set.id, "t2", Actor::user(), payload::DescriptionChanged{"b"}, 600);
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->idx, 1);
  EXPECT_EQ(e2->idx, 2);
  EXPECT_TRUE(paths::is_uuid_text(e1->id));
  EXPECT_EQ(*events_in(conn(), set.id), (std::vector<StagedEvent>{*e1, *e2}));
  EXPECT_TRUE(events_in(conn(), "other")->empty());

  const domain::Event as = e2->as_event();
  EXPECT_EQ(as.id, e2->id);
  EXPECT_EQ(as.task_id, "t2");
  EXPECT_EQ(as.seq, 2);
  EXPECT_EQ(as.hlc, (domain::Hlc{600, 2}));
  EXPECT_EQ(as.replica_id, "");
  EXPECT_EQ(as.actor, Actor::user());
  EXPECT_EQ(as.timestamp, 600);
  EXPECT_EQ(as.author_user_id, std::nullopt);
  EXPECT_EQ(as.payload, e2->payload);

  // Stored as the ledger stores events; a row that does not read fails the whole read.
  EXPECT_EQ(count("SELECT COUNT(*) FROM staged_events WHERE payload = '{\"type\":\"title_changed\",\"title\":\"a\"}' "
                  "AND actor = '{\"kind\":\"agent\",\"id\":\"chat\"}'"),
            1);
  ASSERT_TRUE(conn().exec("UPDATE staged_events SET payload = '{\"type\":\"nope\"}' WHERE idx = 2"));
  auto broken = events_in(conn(), set.id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
}

TEST_F(LedgerStaged, CommitAppendsAtCommitTimeInStagingOrder) {
  auto parent = events::create_task(conn(), Actor::user(), "parent", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(parent) << parent.error().display();
  const std::string p = parent->task.id;
  const ChangeSet set = *ensure_open_set(conn(), "s", 20);

  auto child = stage_created_task(conn(), set.id, Actor::agent("chat"), "child", p, std::nullopt, false, 30);
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_EQ(child->number, 2);
  ASSERT_TRUE(stage(conn(), set.id, p, Actor::agent("chat"), payload::TitleChanged{"renamed"}, 31));
  ASSERT_TRUE(stage(conn(), set.id, child->task_id, Actor::agent("chat"), payload::DescriptionChanged{"d"}, 32));
  const auto staged = *events_in(conn(), set.id);
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_EQ(*staged[0].payload.get_if<payload::TaskCreated>(), (payload::TaskCreated{2, "child", p, std::nullopt}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 1);  // nothing reaches the ledger before approval

  auto touched = commit(conn(), set.id, false, 9000);
  ASSERT_TRUE(touched) << touched.error().display();
  EXPECT_EQ(*touched, (std::vector<std::string>{child->task_id, p}));
  EXPECT_EQ(row(set.id), "committed|9000|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE timestamp = 9000"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers"), 0);
  for (const StagedEvent& e : staged) EXPECT_TRUE(*events::event_exists(conn(), e.id));
  auto task = events::get_task(conn(), child->task_id);
  ASSERT_TRUE(task) << task.error().display();
  EXPECT_EQ(task->description, "d");
  EXPECT_EQ(task->parent_id, p);
  EXPECT_EQ(events::get_task(conn(), p)->title, "renamed");
  // A committed set keeps what it staged.
  EXPECT_EQ(events_in(conn(), set.id)->size(), 3u);
}

TEST_F(LedgerStaged, RepeatedCommitAppendsOnlyWhatIsMissing) {
  const ChangeSet set = *ensure_open_set(conn(), "s", 1);
  auto created = stage_created_task(conn(), set.id, Actor::agent("chat"), "new", std::nullopt, std::nullopt, true, 2);
  ASSERT_TRUE(created);
  auto second = stage_created_task(conn(), set.id, Actor::agent("chat"), "other", std::nullopt, std::nullopt, true, 3);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, created->number + 1);
  ASSERT_TRUE(stage(conn(), set.id, created->task_id, Actor::agent("chat"), payload::TitleChanged{"t"}, 4));
  const auto staged = *events_in(conn(), set.id);

  // An earlier commit got as far as the first event before it was interrupted.
  ASSERT_TRUE(events::append_event_with_id(conn(), staged[0].id, staged[0].task_id, staged[0].actor,
                                           staged[0].payload, 50));
  auto touched = commit(conn(), set.id, true, 60);
  ASSERT_TRUE(touched) << touched.error().display();
  EXPECT_EQ(*touched, (std::vector<std::string>{created->task_id, second->task_id}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 3);
  // Only the task created on this pass got its pending number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers WHERE task_id = '" + second->task_id +
                  "' AND provisional = " + std::to_string(second->number)),
            1);
}

TEST_F(LedgerStaged, FailedAppendLeavesTheSetOpen) {
  auto task = events::create_task(conn(), Actor::user(), "t", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(task);
  const std::string t = task->task.id;
  const ChangeSet set = *ensure_open_set(conn(), "s", 1);
  ASSERT_TRUE(stage(conn(), set.id, t, Actor::agent("chat"), payload::TitleChanged{"first"}, 2));
  ASSERT_TRUE(stage(conn(), set.id, t, Actor::agent("chat"), payload::LabelDeleted{"l"}, 3));
  auto failed = commit(conn(), set.id, false, 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "event label_deleted does not belong on stream " + t);
  EXPECT_EQ(row(set.id), "open|-1|0");
  EXPECT_EQ(events::get_task(conn(), t)->title, "first");
}

TEST_F(LedgerStaged, DiscardDropsTheContentAndIsToldOnce) {
  const ChangeSet a = *ensure_open_set(conn(), "s", 1);
  ASSERT_TRUE(stage(conn(), a.id, "t", Actor::agent("chat"), payload::TitleChanged{"x"}, 2));
  ASSERT_TRUE(stage_fire(conn(), a.id, "trg", "Nightly", {{"k", "v"}}, "runs nightly", 3));
  auto numbered = stage_created_task(conn(), a.id, Actor::agent("chat"), "n", std::nullopt, std::nullopt, false, 4);
  ASSERT_TRUE(numbered);
  ASSERT_TRUE(discard(conn(), a.id, 10));
  EXPECT_TRUE(events_in(conn(), a.id)->empty());
  EXPECT_TRUE(fires_in(conn(), a.id)->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  // The number stays spent.
  EXPECT_EQ(*events::next_task_number(conn()), numbered->number + 1);

  const ChangeSet b = *ensure_open_set(conn(), "s", 11);
  ASSERT_TRUE(discard(conn(), b.id, 30));
  const ChangeSet c = *ensure_open_set(conn(), "s", 31);
  ASSERT_TRUE(discard(conn(), c.id, 20));
  const ChangeSet other = *ensure_open_set(conn(), "s2", 1);
  ASSERT_TRUE(discard(conn(), other.id, 99));

  auto told = unacknowledged_discard(conn(), "s");
  ASSERT_TRUE(told) << told.error().display();
  ASSERT_TRUE(*told);
  EXPECT_EQ((*told)->id, b.id);
  EXPECT_EQ((*told)->status, ChangeSetStatus::Discarded);
  EXPECT_EQ((*told)->decided_at, 30);
  EXPECT_EQ(row(a.id), "discarded|10|1");
  EXPECT_EQ(row(c.id), "discarded|20|1");
  EXPECT_EQ(row(other.id), "discarded|99|0");
  EXPECT_EQ(*unacknowledged_discard(conn(), "s"), std::nullopt);
  EXPECT_EQ(*unacknowledged_discard(conn(), "nobody"), std::nullopt);
}

TEST_F(LedgerStaged, FiresKeepTheirArgumentsInNameOrder) {
  const ChangeSet set = *ensure_open_set(conn(), "s", 1);
  json::StringMap args;
  args["zeta"] = "1";
  args["Alpha"] = "2";
  args["alpha"] = "3";
  auto f1 = stage_fire(conn(), set.id, "trg-1", "Deploy", args, "deploys main", 40);
  auto f2 = stage_fire(conn(), set.id, "trg-2", "Notify", {}, "notifies", 41);
  ASSERT_TRUE(f1 && f2) << (f1 ? f2.error().display() : f1.error().display());
  EXPECT_EQ(f1->idx, 1);
  EXPECT_EQ(f2->idx, 2);
  // Fires are numbered apart from staged events.
  EXPECT_EQ(stage(conn(), set.id, "t", Actor::agent("chat"), payload::TitleChanged{"x"}, 42)->idx, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM staged_fires WHERE arguments = '{\"Alpha\":\"2\",\"alpha\":\"3\",\"zeta\":\"1\"}'"),
            1);
  EXPECT_EQ(*fires_in(conn(), set.id), (std::vector<StagedFire>{*f1, *f2}));

  EXPECT_EQ(json::to_text(*f2), R"({"id":")" + f2->id + R"(","setId":")" + set.id +
                                    R"(","idx":2,"triggerId":"trg-2","triggerName":"Notify","arguments":{},)"
                                    R"("summary":"notifies","createdAt":41})");

  // Committing fires nothing and keeps the fires for the approving command.
  ASSERT_TRUE(commit(conn(), set.id, false, 50));
  EXPECT_EQ(fires_in(conn(), set.id)->size(), 2u);

  ASSERT_TRUE(conn().exec("UPDATE staged_fires SET arguments = '{\"n\":1}' WHERE idx = 2"));
  auto broken = fires_in(conn(), set.id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
  ASSERT_TRUE(conn().exec("UPDATE staged_fires SET arguments = '[]' WHERE idx = 2"));
  EXPECT_FALSE(fires_in(conn(), set.id));
}

// Ledger: P (top, sub-task C1), Q (top, sub-task Q1), X (top). Overlays read them through a set.
class LedgerStagedOverlay : public LedgerStaged {
 protected:
  void SetUp() override {
    LedgerStaged::SetUp();
    p_ = make("P", std::nullopt, 10);
    q_ = make("Q", std::nullopt, 20);
    x_ = make("X", std::nullopt, 30);
    c1_ = make("C1", p_, 40);
    q1_ = make("Q1", q_, 50);
    set_ = ensure_open_set(conn(), "chat", 60)->id;
  }

  std::string make(const std::string& title, const std::optional<std::string>& parent, std::int64_t ts) {
    auto created = events::create_task(conn(), Actor::user(), title, parent, std::nullopt, ts);
    EXPECT_TRUE(created) << created.error().display();
    return created ? created->task.id : "";
  }
  void put(const std::string& task, domain::EventPayload p) {
    ASSERT_TRUE(stage(conn(), set_, task, Actor::agent("chat"), std::move(p), 70));
  }
  std::string create(const std::string& title, const std::optional<std::string>& parent) {
    auto t = stage_created_task(conn(), set_, Actor::agent("chat"), title, parent, std::nullopt, false, 70);
    EXPECT_TRUE(t) << t.error().display();
    return t ? t->task_id : "";
  }
  std::int64_t children(const std::string& id) {
    auto t = task_overlaid(conn(), set_, id);
    EXPECT_TRUE(t && *t) << id;
    return t && *t ? (*t)->child_count : -1;
  }
  std::vector<std::string> titles(const Result<std::vector<domain::Task>>& tasks) {
    EXPECT_TRUE(tasks) << tasks.error().display();
    std::vector<std::string> out;
    if (tasks)
      for (const auto& t : *tasks) out.push_back(t.title);
    return out;
  }
  bool ancestor(const std::string& a, const std::string& t) {
    auto r = is_ancestor_overlaid(conn(), set_, a, t);
    EXPECT_TRUE(r) << r.error().display();
    return r && *r;
  }
  bool depends(const std::string& from, const std::string& to) {
    auto r = depends_transitively_overlaid(conn(), set_, from, to);
    EXPECT_TRUE(r) << r.error().display();
    return r && *r;
  }

  std::string p_, q_, x_, c1_, q1_, set_;
};

TEST_F(LedgerStagedOverlay, AnEmptySetReadsAsTheLedger) {
  for (const std::string& id : {p_, c1_}) EXPECT_EQ(*task_overlaid(conn(), set_, id), *events::get_task(conn(), id));
  EXPECT_EQ(*task_overlaid(conn(), set_, "missing"), std::nullopt);
  EXPECT_EQ(*list_tasks_overlaid(conn(), set_), *events::list_tasks(conn()));
  EXPECT_EQ(*list_subtasks_overlaid(conn(), set_, p_), *events::list_subtasks(conn(), p_));
  EXPECT_EQ(children(p_), 1);
}

TEST_F(LedgerStagedOverlay, CreatedTasksLeadTheListsAndCountAsChildren) {
  const std::string n1 = create("N1", std::nullopt);
  const std::string n2 = create("N2", std::nullopt);
  const std::string sub = create("Sub", p_);
  put(sub, payload::DescriptionChanged{"staged"});
  put("ghost", payload::TitleChanged{"no task"});

  auto folded = task_overlaid(conn(), set_, sub);
  ASSERT_TRUE(folded && *folded);
  EXPECT_EQ((*folded)->title, "Sub");
  EXPECT_EQ((*folded)->description, "staged");
  EXPECT_EQ((*folded)->parent_id, p_);
  EXPECT_EQ(*task_overlaid(conn(), set_, "ghost"), std::nullopt);
  EXPECT_EQ(*task_overlaid(conn(), set_, "unknown"), std::nullopt);

  // Newest update first among the ledger's: X, Q, P.
  EXPECT_EQ(titles(list_tasks_overlaid(conn(), set_)), (std::vector<std::string>{"N2", "N1", "X", "Q", "P"}));
  EXPECT_EQ(titles(list_subtasks_overlaid(conn(), set_, p_)), (std::vector<std::string>{"C1", "Sub"}));
  EXPECT_EQ(children(p_), 2);
  EXPECT_EQ(children(n1), 0);
  EXPECT_FALSE(ancestor(p_, "unknown"));
  EXPECT_FALSE(depends("unknown", p_));
  EXPECT_TRUE(ancestor(p_, sub));
  (void)n2;
}

TEST_F(LedgerStagedOverlay, MovesCountOnlyTheirLastParent) {
  put(c1_, payload::ParentChanged{q_});  // first Q …
  put(c1_, payload::ParentChanged{x_});  // … then X: only X counts
  put(q_, payload::ParentChanged{p_});   // a top-level ledger task goes under P
  put(q1_, payload::ParentChanged{std::nullopt});  // a ledger sub-task goes to the top
  EXPECT_EQ(children(p_), 1);  // lost C1, gained Q
  EXPECT_EQ(children(q_), 0);  // lost Q1, never got C1
  EXPECT_EQ(children(x_), 1);
  EXPECT_EQ(titles(list_subtasks_overlaid(conn(), set_, p_)), (std::vector<std::string>{"Q"}));
  EXPECT_EQ(titles(list_subtasks_overlaid(conn(), set_, x_)), (std::vector<std::string>{"C1"}));
  EXPECT_TRUE(titles(list_subtasks_overlaid(conn(), set_, q_)).empty());
  // Only the ledger's top-level tasks are visited: Q dropped out, Q1 is not picked up.
  EXPECT_EQ(titles(list_tasks_overlaid(conn(), set_)), (std::vector<std::string>{"X", "P"}));
  EXPECT_TRUE(ancestor(p_, q_));
  EXPECT_FALSE(ancestor(q_, q1_));
}

TEST_F(LedgerStagedOverlay, ParentCyclesEndTheWalk) {
  put(p_, payload::ParentChanged{c1_});  // P -> C1 -> P
  EXPECT_FALSE(ancestor(x_, c1_));
  EXPECT_TRUE(ancestor(c1_, c1_));
  EXPECT_TRUE(ancestor(p_, p_));
  EXPECT_FALSE(ancestor(x_, x_));
}

TEST_F(LedgerStagedOverlay, DependenciesReachThroughSubTasks) {
  ASSERT_TRUE(events::append_event(conn(), c1_, Actor::user(), payload::DependencyAdded{x_}, 80));
  EXPECT_TRUE(depends(p_, x_));  // P waits on nothing itself; its sub-task waits on X
  EXPECT_TRUE(depends(p_, c1_));
  EXPECT_FALSE(depends(x_, p_));
  EXPECT_FALSE(depends(p_, p_));

  put(x_, payload::DependencyAdded{p_});  // X -> P -> C1 -> X closes a loop
  EXPECT_TRUE(depends(p_, p_));
  EXPECT_TRUE(depends(x_, x_));
  EXPECT_FALSE(depends(q_, q_));

  // Moving the sub-task away takes its dependency with it.
  put(c1_, payload::ParentChanged{q_});
  auto p = task_overlaid(conn(), set_, p_);
  ASSERT_TRUE(p && *p);
  auto staged = *events_in(conn(), set_);
  EXPECT_TRUE(overlaid_successors(conn(), staged, p_, **p)->empty());
  EXPECT_TRUE(depends(q_, x_));
  EXPECT_FALSE(depends(p_, x_));
  const std::string made = create("M", q_);
  staged = *events_in(conn(), set_);
  EXPECT_EQ(staged_created_ids(staged), std::vector<std::string>{made});
  auto q = task_overlaid(conn(), set_, q_);
  EXPECT_EQ(*overlaid_successors(conn(), staged, q_, **q), (std::vector<std::string>{q1_, made, c1_}));
}

}  // namespace
}  // namespace calvorine_core::store::staged
