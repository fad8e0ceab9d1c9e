// A first pull of 100,000 events from the stand-in cloud service into an empty ledger, through
// the sync engine's pages, against a raw SQLite insert of the same rows in clock order into the
// same kind of ledger (one transaction, one prepared statement), and the pages alone (the
// service, the wire and the decoding, with nothing stored), so the difference shows where the
// time goes. 5,000 tasks of 20 events each, their edits spread through the whole pull. And the
// catch-up that follows a pull, paging through the same 100,000 events (all within its week) once
// the ledger holds them all: what a catch-up costs when nothing came late. And a later pull that
// finds nothing new, alone and with the look five minutes behind its cursor that follows every
// later pull, in projects whose last five minutes hold 10, 100 and 1,000 events. And a pull after a
// nudge that brings 10 new events in a project whose week holds 50,000, followed by the look five
// minutes behind its cursor (0) or by the look back over the week that such a pull makes at most
// once a minute (1).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_cloud.h"
#include "bench_support.h"
#include "bench_sync_host.h"
#include "domain/event.h"
#include "domain/payloads/task_fields.h"
#include "http_client/cloud_wire.h"
#include "json/source.h"
#include "store/events.h"
#include "sync/engine.h"
#include "sync/transport.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace domain = calvorine_core::domain;
namespace engine = calvorine_core::sync::engine;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace paths = calvorine_core::store::paths;
using calvorine_bench::Cloud;
using calvorine_bench::CursorHost;
using calvorine_bench::die;
using calvorine_bench::must;
using calvorine_core::store::sync::SyncCursor;

constexpr int kTasks = 5'000;
constexpr int kPerTask = 20;
constexpr std::int64_t kEvents = std::int64_t{kTasks} * kPerTask;

// Pushes `tasks` × `per_task` events round by round (every task's k-th event before any task's
// (k+1)-th), stamped `step_ms` apart from `clock`.
void push_rounds(const cloudtx::SyncTransport& owner, const std::string& project, int tasks, int per_task,
                 std::int64_t clock, std::int64_t step_ms) {
  std::vector<std::string> ids;
  for (int t = 0; t < tasks; ++t) ids.push_back(domain::Event::new_id());
  std::vector<cloudtx::PushEvent> batch;
  for (int k = 0; k < per_task; ++k) {
    for (int t = 0; t < tasks; ++t) {
      const domain::EventPayload p = k == 0 ? domain::EventPayload(payload::TaskCreated{t + 1, "pulled", {}, {}})
                                            : domain::EventPayload(payload::TitleChanged{"pulled " + std::to_string(k)});
      clock += step_ms;
      cloudtx::PushEvent e;
      e.id = domain::Event::new_id();
      e.task_id = ids[static_cast<std::size_t>(t)];
      e.seq = k + 1;
      e.hlc_wall = clock;
      e.replica_id = "replica-other";
      e.actor_kind = "user";
      e.event_type = std::string(p.type_name());
      e.payload = must(calvorine_core::json::parse(domain::write_payload(p)), "payload");
      e.timestamp = clock;
      e.author_user_id = "user-1";
      batch.push_back(std::move(e));
      if (batch.size() == 1000) {
        if (auto sent = owner.push_events(project, batch); !sent) die("push: " + sent.error().display());
        batch.clear();
      }
    }
  }
  if (batch.empty()) return;
  if (auto sent = owner.push_events(project, batch); !sent) die("push: " + sent.error().display());
}

struct World {
  Cloud cloud;
  std::shared_ptr<calvorine_lib::net::CloudWire> wire = std::make_shared<calvorine_lib::net::CloudWire>(60);
  std::string token, project;
  std::vector<events::RawEvent> rows;  // every event as the pull stores it, in clock order
  std::map<int, std::string> later;    // events in the last five minutes → a project of twice as many
  std::string week;                    // 50,000 events ten seconds apart: nearly six days
  int next_ledger = 0;

  World() {
    token = cloud.token("owner@example.com");
    cloudtx::SyncTransport owner(cloud.url, token, wire);
    project = new_project(owner, "BEN");
    push_rounds(owner, project, kTasks, kPerTask, 1'700'000'000'000, 1);
    SyncCursor at;
    for (;;) {
      auto page = owner.pull_events(project, at, engine::kPullPage);
      if (!page) die("pull: " + page.error().display());
      for (const auto& e : page->events) rows.push_back(engine::pulled_event_to_raw(e));
      if (page->events.empty() || !page->has_more) break;
      const auto& last = page->events.back();
      at = SyncCursor{last.hlc_wall, last.hlc_counter, last.replica_id, last.id};
    }
    if (static_cast<std::int64_t>(rows.size()) != kEvents) die("the service holds " + std::to_string(rows.size()));
    for (const auto& [key, in_window] : {std::pair{"LPA", 10}, std::pair{"LPB", 100}, std::pair{"LPC", 1'000}}) {
      const std::string id = new_project(owner, key);
      push_rounds(owner, id, in_window / 10, kPerTask, 1'700'000'000'000, engine::kPullOverlapMs / in_window);
      later[in_window] = id;
    }
    week = new_project(owner, "WEEK");
    push_rounds(owner, week, 2'500, kPerTask, 1'700'000'000'000, 10'000);
  }

  static std::string new_project(const cloudtx::SyncTransport& owner, const std::string& key) {
    auto made = owner.create_project("Bench " + key, key, std::nullopt);
    if (!made) die("create project: " + made.error().display());
    return made->id;
  }

  // A fresh data folder with the project's empty ledger made (its schema and indexes).
  paths::DataDir fresh_ledger() {
    const auto dir = calvorine_bench::scratch_root() / ("ledger-" + std::to_string(next_ledger++));
    paths::DataDir data(dir);
    must(events::open_in(data, "local"), "open");
    return data;
  }
};

World& world() {
  static World w;
  return w;
}

std::int64_t event_count(const paths::DataDir& data) {
  auto conn = must(events::open_in(data, "local"), "open");
  auto stmt = must(conn.prepare("SELECT COUNT(*) FROM events"), "count");
  must(stmt.step(), "count");
  return must(stmt.column_i64(0), "count");
}

// What one pull of `project` needs: a fresh ledger, its cursor host, and a client of the service.
struct Puller {
  std::shared_ptr<CursorHost> host = std::make_shared<CursorHost>();
  paths::DataDir data;
  engine::Ctx ctx;
  cloudtx::SyncTransport client;
  Puller(World& w, const std::string& project)
      : data(w.fresh_ledger()), ctx{"local", project, w.cloud.url, data, host, host}, client(w.cloud.url, w.token, w.wire) {}
  void pull(engine::PullOutcome& outcome) {
    if (auto pulled = engine::pull_pages(client, ctx, outcome); !pulled) die("pull: " + pulled.error().message);
  }
};

void BM_FirstPull(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    Puller p(w, w.project);
    engine::PullOutcome outcome;
    state.ResumeTiming();
    p.pull(outcome);
    state.PauseTiming();
    if (event_count(p.data) != kEvents) die("the pull stored a different number of events");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_CatchUpAllHeld(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    Puller p(w, w.project);
    engine::PullOutcome pulled;
    p.pull(pulled);
    engine::PullOutcome outcome;
    state.ResumeTiming();
    if (auto again = engine::catch_up_pages(p.client, p.ctx, outcome); !again) die("catch-up: " + again.error().message);
    state.PauseTiming();
    if (outcome.brought_any || event_count(p.data) != kEvents) die("the catch-up stored something");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// A later pull that finds nothing new, as a sync cycle makes it: the pages after the cursor and,
// with the second argument 1, the look again over the last five minutes that follows them. The
// first argument is how many events those five minutes hold, all of them in the ledger already.
void BM_LaterPull(benchmark::State& state) {
  World& w = world();
  const std::string& project = w.later.at(static_cast<int>(state.range(0)));
  const bool overlap = state.range(1) != 0;
  // Nothing new comes, so each later pull leaves the ledger and its cursor as it found them.
  Puller p(w, project);
  engine::PullOutcome first;
  p.pull(first);
  const std::int64_t held = event_count(p.data);
  if (held != 2 * state.range(0)) die("the first pull stored " + std::to_string(held) + " events");
  for (auto _ : state) {
    engine::PullOutcome outcome;
    p.pull(outcome);
    if (overlap) {
      if (auto again = engine::catch_up_pages(p.client, p.ctx, outcome, engine::kPullOverlapMs); !again)
        die("overlap: " + again.error().message);
    }
    if (outcome.brought_any) die("the later pull stored something");
  }
  if (event_count(p.data) != held) die("the later pulls stored something");
}

// A nudged pull that brings news: 10 events of another machine pushed just before (not timed),
// the pages that bring them, then what follows them. The ledger keeps what each iteration brought.
void BM_NudgedPull(benchmark::State& state) {
  World& w = world();
  const bool look_back = state.range(0) != 0;
  Puller p(w, w.week);
  engine::PullOutcome first;
  p.pull(first);
  cloudtx::SyncTransport owner(w.cloud.url, w.token, w.wire);
  std::int64_t clock = p.host->pull.hlc_wall;
  for (auto _ : state) {
    state.PauseTiming();
    push_rounds(owner, w.week, 10, 1, clock, 1);
    clock += 10;
    state.ResumeTiming();
    engine::PullOutcome outcome;
    p.pull(outcome);
    auto after = look_back ? engine::catch_up_pages(p.client, p.ctx, outcome)
                           : engine::catch_up_pages(p.client, p.ctx, outcome, engine::kPullOverlapMs);
    if (!after) die("after the pull: " + after.error().message);
    if (!outcome.brought_any) die("the nudged pull brought nothing");
  }
}

void BM_RawInsertInClockOrder(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    const paths::DataDir data = w.fresh_ledger();
    auto conn = must(events::open_in(data, "local"), "open");
    state.ResumeTiming();
    auto tx = must(calvorine_core::store::sqlite::ImmediateTransaction::begin(conn), "begin");
    auto ins = must(conn.prepare("INSERT OR IGNORE INTO events (id, task_id, seq, type, actor, timestamp, payload, "
                                 "hlc_wall, hlc_counter, replica_id, author_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                 "?7, ?8, ?9, ?10, ?11)"),
                    "prepare");
    for (const auto& e : w.rows) {
      ins.reset();
      must(ins.bind_all(e.id, e.task_id, e.seq, e.type, e.actor, e.timestamp, e.payload, e.hlc_wall, e.hlc_counter,
                        e.replica_id, e.author_user_id),
           "bind");
      must(ins.step(), "insert");
    }
    must(tx.commit(), "commit");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The service's pages through the client and decoder, nothing stored.
void BM_PagesOnly(benchmark::State& state) {
  World& w = world();
  cloudtx::SyncTransport client(w.cloud.url, w.token, w.wire);
  for (auto _ : state) {
    SyncCursor at;
    std::int64_t seen = 0;
    for (;;) {
      auto page = client.pull_events(w.project, at, engine::kPullPage);
      if (!page) die("pull: " + page.error().display());
      seen += static_cast<std::int64_t>(page->events.size());
      if (page->events.empty() || !page->has_more) break;
      const auto& last = page->events.back();
      at = SyncCursor{last.hlc_wall, last.hlc_counter, last.replica_id, last.id};
    }
    if (seen != kEvents) die("the pages held a different number of events");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_FirstPull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatchUpAllHeld)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LaterPull)->Unit(benchmark::kMicrosecond)->ArgsProduct({{10, 100, 1'000}, {0, 1}});
BENCHMARK(BM_NudgedPull)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Iterations(20);
BENCHMARK(BM_RawInsertInClockOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagesOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
