// The remembered run folds of the append path and the batch append: what a run event is folded onto
// must give what a full fold of the stream gives, whatever was stored, rolled back or copied between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/circuit_copy.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "task_stream/fold.h"
#include "json/codec.h"
#include "ledger_fixture.h"
#include "store/commit_observer.h"
#include "store/events.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "store/ledger_batch.h"
#include "store/labels.h"
#include "store/search.h"
#include "store/stats.h"
#include "proposal/proposal.h"

namespace calvorine_core::store {
namespace {

namespace cc = calvorine_core::circuit;
namespace payload = domain::payload;
using domain::Actor;

cc::Circuit waiting_circuit() {
  cc::Circuit c;
  c.id = "wait";
  c.name = "wait";
  c.steps = {cc::Step{"start", "start", cc::StepKind::Start{}}, cc::Step{"wait", "wait", cc::StepKind::WaitForUser{"Go?"}}};
  c.edges = {{"e", "start", "out", "wait"}};
  return c;
}

payload::RunStarted run_started(const std::string& run) { return payload::RunStarted{run, "wait", cc::CircuitCopy(waiting_circuit())}; }
payload::StepStarted step_started(const std::string& run, const std::string& step_run, const std::string& step) {
  return payload::StepStarted{run, step_run, step, 1, std::nullopt, std::nullopt};
}
payload::StepFinished step_finished(const std::string& run, const std::string& step_run, const std::string& port) {
  return payload::StepFinished{run, step_run, port, json::Value()};
}

class RunFoldProjection : public TempDataDir {
 public:
  using TempDataDir::open;
  std::string create(sqlite::Connection& c, const std::string& title = "T") {
    auto made = events::create_task(c, Actor::user(), title, std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->task.id : std::string();
  }
  static void append(sqlite::Connection& c, const std::string& id, const domain::EventPayload& p, std::int64_t at = 20) {
    auto e = events::append_event(c, id, Actor::system(), p, at);
    ASSERT_TRUE(e) << e.error().display();
  }
  static domain::Task row(sqlite::Connection& c, const std::string& id) {
    auto t = events::projected_task(c, id);
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : domain::Task{};
  }
  // The stored row's runs against a fresh fold of the stream.
  static void expect_agrees(sqlite::Connection& c, const std::string& id, const std::string& label) {
    auto stream = events::load_task_events(c, id);
    ASSERT_TRUE(stream) << label;
    const auto full = task_stream::fold_task(*stream);
    ASSERT_TRUE(full) << label;
    const auto cached = row(c, id);
    EXPECT_EQ(json::to_text(cached.run), json::to_text(full->run)) << label;
    EXPECT_EQ(json::to_text(cached.review_run), json::to_text(full->review_run)) << label;
  }
  // Rewrites a stored title change behind the ledger's back: a full fold shows the new text, a run
  // event folded onto the remembered task keeps the one it saw.
  static void rewrite_title(sqlite::Connection& c, const std::string& id, const std::string& from, const std::string& to) {
    auto stmt = c.prepare("UPDATE events SET payload = replace(payload, ?1, ?2) WHERE task_id = ?3 AND type = 'title_changed'");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(from, to, id));
    ASSERT_TRUE(stmt->step());
    ASSERT_EQ(c.changes(), 1);
  }
};

TEST_F(RunFoldProjection, TwoLedgersWithOneTaskIdEachKeepTheirOwnFold) {
  auto a = open("a");
  const auto id = create(a);
  append(a, id, run_started("r1"));
  append(a, id, step_started("r1", "s1", "start"));
  // The second ledger is a copy of the first: same task id, same rows, same event ids.
  std::filesystem::create_directories(data().project_dir("b"));
  {
    auto copy = a.prepare("VACUUM INTO ?1");
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->bind_all(data().project_db("b").string()));
    ASSERT_TRUE(copy->step());
  }
  auto b = open("b");
  ASSERT_EQ(row(b, id).id, id);

  // The two streams part: a finishes its start step and waits; b's run ends.
  append(a, id, step_finished("r1", "s1", "out"));
  append(b, id, step_finished("r1", "s1", "out"));
  append(a, id, step_started("r1", "s2", "wait"));
  append(b, id, payload::RunFinished{"r1", cc::RunOutcome::Failure, std::string("stopped in b")});
  for (auto* c : {&a, &b}) expect_agrees(*c, id, c == &a ? "a" : "b");
  ASSERT_TRUE(row(a, id).run && row(b, id).run);
  EXPECT_EQ(row(a, id).run->status, cc::RunStatus::Running);
  EXPECT_NE(row(b, id).run->status, cc::RunStatus::Running);
  EXPECT_EQ(row(b, id).run->reason, std::optional<std::string>("stopped in b"));

  // Each ledger's fold stays remembered while the other ledger appends: with the title rewritten
  // behind both ledgers' backs, the next run events still build on the titles they saw.
  append(a, id, payload::TitleChanged{"seen in a"});
  append(b, id, payload::TitleChanged{"seen in b"});
  rewrite_title(a, id, "seen in a", "rewritten");
  rewrite_title(b, id, "seen in b", "rewritten");
  append(a, id, step_finished("r1", "s2", "approved"));
  append(b, id, run_started("r2"));
  append(a, id, payload::RunFinished{"r1", cc::RunOutcome::Success, std::nullopt});
  append(b, id, step_started("r2", "s3", "start"));
  EXPECT_EQ(row(a, id).title, "seen in a");
  EXPECT_EQ(row(b, id).title, "seen in b");
  for (auto* c : {&a, &b}) expect_agrees(*c, id, c == &a ? "a, after" : "b, after");
  EXPECT_EQ(row(b, id).run->run_id, "r2");
  EXPECT_EQ(row(a, id).run->run_id, "r1");
}

TEST_F(RunFoldProjection, ALedgerChangedBehindTheFoldIsFoldedAgain) {
  struct Case {
    std::string name;
    // Changes the ledger after the fold was remembered (last event: step s1 started).
    std::function<void(RunFoldProjection&, sqlite::Connection&, const std::string&)> change;
  } cases[] = {
      {"an append rolled back",
       [](RunFoldProjection&, sqlite::Connection& c, const std::string& id) {
         auto ctx = events::detail::append_context(c);
         ASSERT_TRUE(ctx);
         ASSERT_TRUE(c.exec("BEGIN IMMEDIATE"));
         auto stored = events::detail::append_in_transaction(c, *ctx, domain::Event::new_id(), id, Actor::system(),
                                                             step_finished("r1", "s1", "never"), 30);
         ASSERT_TRUE(stored) << stored.error().display();
         ASSERT_TRUE(c.exec("ROLLBACK"));
       }},
      {"a run event another connection stored",
       [](RunFoldProjection& f, sqlite::Connection&, const std::string& id) {
         auto other = f.open("p");
         append(other, id, step_finished("r1", "s1", "out"), 30);
       }},
      {"an event pulled from another machine",
       [](RunFoldProjection&, sqlite::Connection& c, const std::string& id) {
         auto stream = events::load_task_events(c, id);
         ASSERT_TRUE(stream);
         domain::Event pulled;
         pulled.id = domain::Event::new_id();
         pulled.task_id = id;
         pulled.seq = 50;
         pulled.hlc = stream->back().hlc;
         pulled.replica_id = "zzzz-another-machine";
         pulled.actor = Actor::system();
         pulled.timestamp = 30;
         pulled.payload = step_finished("r1", "s1", "out");
         auto inserted = events::insert_remote_events(c, {pulled});
         ASSERT_TRUE(inserted) << inserted.error().display();
         ASSERT_TRUE(inserted->refused.empty());
       }},
  };
  auto c = open("p");
  for (const auto& k : cases) {
    const auto id = create(c, k.name);
    append(c, id, run_started("r1"));
    append(c, id, step_started("r1", "s1", "start"));
    k.change(*this, c, id);
    if (HasFatalFailure()) return;
    append(c, id, step_started("r1", "s2", "wait"), 40);
    expect_agrees(c, id, k.name);
    append(c, id, payload::TitleChanged{"renamed"}, 50);
    append(c, id, step_finished("r1", "s2", "approved"), 60);
    expect_agrees(c, id, k.name + ", then");
    EXPECT_EQ(row(c, id).title, "renamed") << k.name;
  }
}

// A graph whose work step loops through a gate, for long runs.
cc::Circuit looping_circuit() {
  cc::Circuit c;
  c.id = "loop";
  c.name = "loop";
  c.steps = {cc::Step{"start", "start", cc::StepKind::Start{}}, cc::Step{"work", "work", cc::StepKind::Check{}},
             cc::Step{"gate", "gate", cc::StepKind::Gate{cc::Expr::attempts("work", cc::CmpOp::Gt, 8)}},
             cc::Step{"end", "end", cc::StepKind::End{}}};
  c.edges = {{"a", "start", "out", "work"},
             {"b", "work", "passed", "gate"},
             {"c", "work", "failed", "work"},
             {"d", "gate", "false", "work"},
             {"e", "gate", "true", "end"}};
  c.max_step_runs = 500;
  return c;
}

// A long run on both lanes, appended one event at a time and in batches with other events
// between: after every append the stored row, the remembered task and a fresh fold all agree.
TEST_F(RunFoldProjection, ALongVariedRunReadsAsAFreshFoldAfterEveryAppend) {
  auto c = open("p");
  const auto id = create(c);
  const cc::Circuit circuit = looping_circuit();
  std::int64_t at = 20;
  int next = 0;
  append(c, id, payload::RunStarted{"main-1", "loop", cc::CircuitCopy(circuit)}, at);
  append(c, id, payload::ReviewRunStarted{"rev-1", "loop", cc::CircuitCopy(circuit), std::nullopt}, at);
  int remembered_reads = 0;
  int passes = 0;
  int main_runs = 1;
  for (int i = 0; i < 160; ++i) {
    at += 3;
    const auto current = row(c, id);
    ASSERT_TRUE(current.run && current.review_run);
    // Lanes in turn; the review lane now and then only.
    const bool review = i % 5 == 4;
    const cc::RunState& run = review ? *current.review_run : *current.run;
    std::vector<events::BatchItem> items;
    if (i % 7 == 3) items.push_back({Actor::user(), payload::TitleChanged{"title " + std::to_string(i)}, at});
    if (!run.ready.empty()) {
      const auto step_run = "s" + std::to_string(++next);
      items.push_back({Actor::system(), payload::StepStarted{run.run_id, step_run, run.ready.front().step_id,
                                                             run.ready.front().attempt, std::nullopt, std::nullopt},
                       at});
      // Gates and ends finish as they start, in the same batch; checks on a later pass.
      const auto& step = run.ready.front().step_id;
      if (step == "gate" || step == "end") {
        const auto* work = run.current("work");
        const bool passed = work != nullptr && work->attempt > 8;
        const std::string port = step == "end" ? "out" : passed ? "true" : "false";
        items.push_back({Actor::system(), payload::StepFinished{run.run_id, step_run, port, json::Value()}, at});
      }
    } else if (const auto* open = run.running_step_of_kind("check")) {
      items.push_back({Actor::system(), payload::StepFinished{run.run_id, open->id, i % 3 == 0 ? "failed" : "passed",
                                                              json::Value(static_cast<std::int64_t>(i))},
                       at});
    } else if (!review) {
      // The main run ended: start another.
      ++main_runs;
      items.push_back(
          {Actor::system(), payload::RunStarted{"main-" + std::to_string(++next), "loop", cc::CircuitCopy(circuit)}, at});
    } else {
      continue;
    }
    if (i % 4 == 0 && items.size() > 1) {
      auto stored = events::append_batch(c, id, items);
      ASSERT_TRUE(stored) << stored.error().display();
    } else {
      for (const auto& item : items) {
        auto stored = events::append_event(c, id, item.actor, item.payload, item.timestamp);
        ASSERT_TRUE(stored) << stored.error().display();
      }
    }
    ++passes;
    const auto label = "after pass " + std::to_string(i);
    expect_agrees(c, id, label);
    // The stored text itself, blanks aside, is what the whole stream's fold writes: the step runs
    // the row keeps from earlier writes are the current ones.
    {
      auto stream = events::load_task_events(c, id);
      ASSERT_TRUE(stream) << label;
      const auto full = task_stream::fold_task(*stream);
      ASSERT_TRUE(full) << label;
      auto stmt = c.prepare("SELECT rtrim(data) FROM task_state WHERE id = ?1");
      ASSERT_TRUE(stmt && stmt->bind(1, id) && stmt->step().value_or(false)) << label;
      EXPECT_EQ(stmt->column_text(0).value_or(""), json::to_text(*full)) << label;
    }
    auto remembered = events::remembered_task(c, id);
    ASSERT_TRUE(remembered) << remembered.error().display();
    auto stored = events::get_task(c, id);
    ASSERT_TRUE(stored) << stored.error().display();
    if (*remembered) {
      ++remembered_reads;
      EXPECT_EQ(json::to_text(**remembered), json::to_text(*stored)) << label;
    }
    if (HasFailure()) return;
  }
  // The run went round its loop and ended at least once, and the reads came from memory.
  EXPECT_GT(next, 80);
  EXPECT_GE(main_runs, 3);
  EXPECT_EQ(remembered_reads, passes);
}

TEST_F(RunFoldProjection, ARememberedTaskIsReadOnlyWhileNothingWasStoredBehindIt) {
  auto c = open("p");
  const auto id = create(c);
  append(c, id, run_started("r1"));
  append(c, id, step_started("r1", "s1", "start"));
  auto before = events::remembered_task(c, id);
  ASSERT_TRUE(before && *before);
  // Another process stores an event (its own append path, which this process's memory never
  // hears of): the row is the truth again.
  {
    auto ins = c.prepare(
        "INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id) "
        "VALUES (?1, ?2, 99, 'title_changed', '{\"kind\":\"system\"}', 30, ?3, 99999999999999, 0, 'other')");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind_all(domain::Event::new_id(), id, domain::write_payload(payload::TitleChanged{"elsewhere"})));
    ASSERT_TRUE(ins->step());
    ASSERT_TRUE(c.exec("UPDATE task_state SET data = replace(data, '\"title\":\"T\"', '\"title\":\"from elsewhere\"')"));
  }
  auto after = events::remembered_task(c, id);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto current = events::current_task(c, id);
  ASSERT_TRUE(current) << current.error().display();
  EXPECT_EQ(current->title, "from elsewhere");
  // A task that never ran a circuit has nothing remembered.
  const auto plain = create(c, "plain");
  auto none = events::remembered_task(c, plain);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto read = events::current_task(c, plain);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "plain");
}

// The tick reads the remembered task shared: what a reader holds never changes under it, the next
// event is folded onto a copy only while someone holds it, and the read members stay current.
TEST_F(RunFoldProjection, ASharedTaskStaysAsReadWhileTheNextEventIsFolded) {
  auto c = open("p");
  const auto id = create(c);
  append(c, id, run_started("r1"));
  append(c, id, step_started("r1", "s1", "start"));
  auto held = events::shared_current_task(c, id);
  ASSERT_TRUE(held && *held) << (held ? "" : held.error().display());
  const std::string as_read = json::to_text(**held);
  // Nothing stored since: a second read is the same object, not a copy.
  {
    auto again = events::shared_current_task(c, id);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(again->get(), held->get());
  }
  append(c, id, step_finished("r1", "s1", "out"), 30);
  EXPECT_EQ(json::to_text(**held), as_read);
  ASSERT_TRUE((*held)->run);
  EXPECT_EQ((*held)->run->current("start")->port, std::nullopt);

  auto stored = events::get_task(c, id);
  ASSERT_TRUE(stored) << stored.error().display();
  auto now = events::shared_current_task(c, id);
  ASSERT_TRUE(now && *now);
  EXPECT_NE(now->get(), held->get());
  EXPECT_EQ(json::to_text(**now), json::to_text(*stored));
  EXPECT_EQ((*now)->run->current("start")->port, std::optional<std::string>("out"));

  // With no reader left the next event is folded in place, and still reads as the stored row.
  const auto* before = now->get();
  held->reset();
  now->reset();
  append(c, id, step_started("r1", "s2", "wait"), 40);
  auto in_place = events::shared_current_task(c, id);
  ASSERT_TRUE(in_place && *in_place);
  EXPECT_EQ(in_place->get(), before);
  stored = events::get_task(c, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(json::to_text(**in_place), json::to_text(*stored));

  // A child filed since (another task's stream) changes what the read members say.
  auto child = events::create_task(c, Actor::user(), "child", id, std::nullopt, 50);
  ASSERT_TRUE(child) << child.error().display();
  auto with_child = events::shared_current_task(c, id);
  ASSERT_TRUE(with_child && *with_child);
  EXPECT_EQ((*with_child)->child_count, 1);
  stored = events::get_task(c, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(json::to_text(**with_child), json::to_text(*stored));

  // A task with nothing remembered is read from its row.
  const auto plain = create(c, "plain");
  auto read = events::shared_current_task(c, plain);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->title, "plain");
}

// A long task's row is padded with blanks to a size class; every reader of the row takes the task
// as it was stored, whatever form it reads it in.
TEST_F(RunFoldProjection, APaddedRowReadsAsTheTaskInEveryReader) {
  auto c = open("p");
  const auto id = create(c, "tall task");
  append(c, id, payload::DescriptionChanged{"zebrafinch " + std::string(20000, 'x')});
  append(c, id, payload::LabelAdded{"tall"});
  append(c, id, run_started("r1"));
  append(c, id, step_started("r1", "s1", "start"));
  // The row is padded: a whole number of size classes, ending in the blanks.
  EXPECT_EQ(count(c, "SELECT length(data) % 16384 FROM task_state WHERE id = '" + id + "'"), 0);
  EXPECT_GT(count(c, "SELECT length(data) - length(rtrim(data)) FROM task_state WHERE id = '" + id + "'"), 0);
  const auto number = row(c, id).number;

  using Read = std::function<std::optional<std::string>()>;
  auto title_in = [&](const auto& tasks) -> std::optional<std::string> {
    for (const auto& t : tasks)
      if (t.id == id) return t.title;
    return std::nullopt;
  };
  const std::vector<std::pair<std::string, Read>> readers = {
      {"get_task", [&]() -> std::optional<std::string> {
         auto t = events::get_task(c, id);
         return t ? std::optional(t->title) : std::nullopt;
       }},
      {"projected_task", [&]() -> std::optional<std::string> {
         auto t = events::projected_task(c, id);
         return t && *t ? std::optional((*t)->title) : std::nullopt;
       }},
      {"list_tasks", [&]() -> std::optional<std::string> {
         auto all = events::list_tasks(c);
         return all ? title_in(*all) : std::nullopt;
       }},
      {"list_open_tasks", [&]() -> std::optional<std::string> {
         auto all = events::list_open_tasks(c);
         return all ? title_in(*all) : std::nullopt;
       }},
      {"find_task_by_number", [&]() -> std::optional<std::string> {
         auto t = events::find_task_by_number(c, number);
         return t && *t ? std::optional((*t)->title) : std::nullopt;
       }},
      {"labelled", [&]() -> std::optional<std::string> {
         auto all = proposal::labelled(c, "tall");
         return all ? title_in(*all) : std::nullopt;
       }},
      {"tasks_carrying_label", [&]() -> std::optional<std::string> {
         auto ids = events::tasks_carrying_label(c, "tall");
         if (!ids || std::find(ids->begin(), ids->end(), id) == ids->end()) return std::nullopt;
         return row(c, id).title;
       }},
      {"search_with", [&]() -> std::optional<std::string> {
         search::Query q;
         q.text = "zebrafinch";
         auto hits = search::search_with(c, q, 100, nullptr);
         if (!hits) return std::nullopt;
         for (const auto& h : *hits)
           if (h.task_id == id) return h.title;
         return std::nullopt;
       }},
      {"json_extract in SQL", [&]() -> std::optional<std::string> {
         auto stmt = c.prepare("SELECT json_extract(data, '$.title') FROM task_state WHERE id = ?1");
         if (!stmt || !stmt->bind(1, id) || !stmt->step().value_or(false)) return std::nullopt;
         auto text = stmt->column_text(0);
         return text ? std::optional(*text) : std::nullopt;
       }},
  };
  for (const auto& [name, read] : readers) EXPECT_EQ(read(), std::optional<std::string>("tall task")) << name;
  auto stats = stats::project_stats(c, std::nullopt, 100);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->total_tasks, 1);
}

// ---- the batch append ----

class BatchAppend : public LedgerTest {
 protected:
  void TearDown() override {
    commit_observer::install({});
    LedgerTest::TearDown();
  }
};

TEST_F(BatchAppend, StoresEveryItemInOrderInOneCommit) {
  auto created = events::create_task(conn(), Actor::user(), "T", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(created);
  const auto id = created->task.id;
  ASSERT_TRUE(events::append_event(conn(), id, Actor::system(), run_started("r1"), 20));
  std::vector<commit_observer::Change> seen;
  commit_observer::install([&](const commit_observer::Change& c) { seen.push_back(c); });

  auto stored = events::append_batch(conn(), id,
                                     {{Actor::system(), step_started("r1", "s1", "start"), 30},
                                      {Actor::system(), step_finished("r1", "s1", "out"), 30},
                                      {Actor::user(), payload::TitleChanged{"after"}, 31}});
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 3u);
  const auto stream = events::load_task_events(conn(), id);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*stream)[i + 2].id, (*stored)[i].id) << i;
    EXPECT_EQ((*stored)[i].seq, static_cast<std::int64_t>(i + 3)) << i;
  }
  EXPECT_TRUE((*stream)[1].hlc < (*stored)[0].hlc && (*stored)[0].hlc < (*stored)[1].hlc);
  EXPECT_EQ((*stored)[2].actor, Actor::user());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].streams, std::vector<std::string>{id});

  auto task = events::projected_task(conn(), id);
  ASSERT_TRUE(task && *task);
  EXPECT_EQ((*task)->title, "after");
  ASSERT_TRUE((*task)->run);
  const auto* start = (*task)->run->current("start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->id, "s1");
  EXPECT_EQ(start->port, std::optional<std::string>("out"));
  EXPECT_EQ(json::to_text((*task)->run), json::to_text(task_stream::fold_task(*stream)->run));
}

// The items after the first take their seq and stamp from the one before, not from the ledger: they
// must still come out as separate appends would, above another stream's later stamp, and an
// append after the batch must continue from its last item.
TEST_F(BatchAppend, ItemsAfterAnotherStreamsLaterStampStillRiseAndCountOn) {
  auto created = events::create_task(conn(), Actor::user(), "T", std::nullopt, std::nullopt, 10);
  auto elsewhere = events::create_task(conn(), Actor::user(), "U", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(created && elsewhere);
  const auto id = created->task.id;
  ASSERT_TRUE(events::append_event(conn(), id, Actor::system(), run_started("r1"), 20));
  auto later = events::append_event(conn(), elsewhere->task.id, Actor::user(), payload::TitleChanged{"later"}, 9000);
  ASSERT_TRUE(later);
  auto stored = events::append_batch(conn(), id,
                                     {{Actor::system(), step_started("r1", "s1", "start"), 30},
                                      {Actor::system(), step_finished("r1", "s1", "out"), 30},
                                      {Actor::system(), payload::TitleChanged{"in batch"}, 40}});
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 3u);
  domain::Hlc before = later->hlc;
  for (std::size_t i = 0; i < stored->size(); ++i) {
    EXPECT_EQ((*stored)[i].seq, static_cast<std::int64_t>(i + 3)) << i;
    EXPECT_TRUE(before < (*stored)[i].hlc) << i;
    before = (*stored)[i].hlc;
  }
  auto after = events::append_event(conn(), id, Actor::user(), payload::TitleChanged{"after"}, 50);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->seq, 6);
  EXPECT_TRUE(stored->back().hlc < after->hlc);
  // What was returned is what was stored.
  const auto stream = events::load_task_events(conn(), id);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->size(), 6u);
  for (std::size_t i = 0; i < stored->size(); ++i) {
    EXPECT_EQ((*stream)[i + 2].id, (*stored)[i].id) << i;
    EXPECT_EQ((*stream)[i + 2].seq, (*stored)[i].seq) << i;
    EXPECT_EQ((*stream)[i + 2].hlc, (*stored)[i].hlc) << i;
  }
}

TEST_F(BatchAppend, OneRefusedItemStoresNothing) {
  auto created = events::create_task(conn(), Actor::user(), "T", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(created);
  const auto id = created->task.id;
  std::vector<int> told;
  commit_observer::install([&](const commit_observer::Change&) { told.push_back(1); });
  const auto before = count("SELECT COUNT(*) FROM events");
  auto stored = events::append_batch(
      conn(), id,
      {{Actor::system(), payload::TitleChanged{"first"}, 20},
       {Actor::system(), payload::NodeOverBudget{"r1", "n", 1, std::numeric_limits<double>::quiet_NaN()}, 20}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(),
            "event node_over_budget carries a spent amount that is not a finite number");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), before);
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(conn().in_transaction());
  auto task = events::projected_task(conn(), id);
  ASSERT_TRUE(task && *task);
  EXPECT_EQ((*task)->title, "T");
}

}  // namespace
}  // namespace calvorine_core::store
