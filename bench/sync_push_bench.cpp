// A push of 20,000 local events to the stand-in cloud service through the sync engine (batches
// read from the ledger, encoded, sent, the cursor moved after each), against the service's own
// accept rate: the same batches, already encoded, sent straight through the client. Each
// iteration pushes into a cloud project of its own, so the service never sees an event twice.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_cloud.h"
#include "bench_support.h"
#include "bench_sync_host.h"
#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "http_client/cloud_wire.h"
#include "store/events.h"
#include "store/events_tasks.h"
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

constexpr int kTasks = 1'000;
// One creation and 19 title changes for each task, which gives 1,000 × 20 = 20,000 events.
constexpr int kPerTask = 20;
constexpr std::int64_t kEvents = std::int64_t{kTasks} * kPerTask;

// What both benchmarks share: the service, one filled ledger and that ledger's events already
// encoded. After construction the benchmarks change only `next_project`; what has been pushed is
// remembered in each iteration's own CursorHost, so the same ledger can be pushed again and again.
struct World {
  Cloud cloud;
  std::shared_ptr<calvorine_lib::net::CloudWire> wire = std::make_shared<calvorine_lib::net::CloudWire>(60);
  std::string token;
  paths::DataDir data{calvorine_bench::scratch_root() / "pushed"};
  std::vector<std::vector<cloudtx::PushEvent>> batches;  // the engine's batches, encoded
  int next_project = 0;

  World() {
    token = cloud.token("owner@example.com");
    auto conn = must(events::open_in(data, "local"), "open");
    std::int64_t clock = 1'700'000'000'000;
    std::vector<std::string> tasks;
    for (int t = 0; t < kTasks; ++t) {
      auto made = must(events::create_task(conn, domain::Actor::user(), "pushed", std::nullopt, std::nullopt, ++clock),
                       "create task");
      tasks.push_back(made.task.id);
    }
    // Starts at 1 because the creation is each task's first event. Going round by round puts
    // events of different tasks next to each other in clock order, and `clock` rises by one for
    // every event, ending 20,000 above its start.
    for (int k = 1; k < kPerTask; ++k) {
      for (const auto& task : tasks) {
        must(events::append_event(conn, task, domain::Actor::user(), payload::TitleChanged{"pushed " + std::to_string(k)},
                                  ++clock),
             "append");
      }
    }
    // Serves only to read the ledger back below, so no cloud project has been made for it. `cloud`
    // and `data` are already built here, as members are initialised before the constructor's body
    // runs.
    const engine::Ctx ctx = context(std::make_shared<CursorHost>(), "unused");
    SyncCursor at;
    std::int64_t seen = 0;
    for (;;) {
      auto batch = must(engine::load_events_after_cursor(ctx, at, engine::kPushBatch), "load");
      if (batch.empty()) break;
      seen += static_cast<std::int64_t>(batch.size());
      auto& wire_batch = batches.emplace_back();
      for (const auto& e : batch) wire_batch.push_back(engine::event_to_push_event(e));
      // The next load begins after this event. Wall time alone would not mark the place if two
      // events shared it, so the counter, the replica id and the event id go along. Without this
      // step the loop would load the same batch for ever.
      const auto& last = batch.back();
      at = SyncCursor{last.hlc.wall, static_cast<std::int64_t>(last.hlc.counter), last.replica_id, last.id};
    }
    // Both benchmarks report their rate from kEvents and not from a count of what was sent, so the
    // ledger has to hold exactly that many.
    if (seen != kEvents) die("the ledger holds " + std::to_string(seen) + " events");
  }

  engine::Ctx context(const std::shared_ptr<CursorHost>& host, const std::string& cloud_project) const {
    return engine::Ctx{"local", cloud_project, cloud.url, data, host, host};
  }
  // The counter is shared by both benchmarks, so no key comes twice in a process: run once each,
  // in the order registered, the first takes B0 to B4 and the second B5 to B9.
  std::string fresh_project() {
    cloudtx::SyncTransport owner(cloud.url, token, wire);
    auto made = owner.create_project("Bench " + std::to_string(next_project), "B" + std::to_string(next_project),
                                     std::nullopt);
    ++next_project;
    if (!made) die("create project: " + made.error().display());
    return made->id;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_EnginePush(benchmark::State& state) {
  World& w = world();
  cloudtx::SyncTransport client(w.cloud.url, w.token, w.wire);
  for (auto _ : state) {
    state.PauseTiming();
    // A new host has an empty push cursor, so the engine starts from the ledger's first event
    // again. Reusing the last one would leave it nothing to send.
    auto host = std::make_shared<CursorHost>();
    const engine::Ctx ctx = w.context(host, w.fresh_project());
    state.ResumeTiming();
    if (auto pushed = engine::push_events(client, ctx); !pushed) die("push: " + pushed.error().message);
    state.PauseTiming();
    // Guards against timing a push that reported success without sending anything: the cursor
    // would then still have no event id.
    if (host->push.event_id.empty()) die("the push moved no cursor");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The service's own rate: the same encoded batches sent one after another.
void BM_ServiceAccepts(benchmark::State& state) {
  World& w = world();
  cloudtx::SyncTransport client(w.cloud.url, w.token, w.wire);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string project = w.fresh_project();
    state.ResumeTiming();
    // The batches were cut with the engine's own kPushBatch, so both benchmarks send batches of
    // the same size, and the gap between them is the cost of reading, encoding and moving the
    // cursor.
    for (const auto& batch : w.batches) {
      if (auto sent = client.push_events(project, batch); !sent) die("push: " + sent.error().display());
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The count is fixed because every iteration leaves another 20,000 events in the service: five add
// 100,000.
BENCHMARK(BM_EnginePush)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ServiceAccepts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
