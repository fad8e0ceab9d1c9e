// The ledger's write paths against plain SQLite on the same file and settings: one local append
// vs one INSERT in its own BEGIN IMMEDIATE (at 0, 100k and 500k stored events), one pulled batch
// of 1,000 events over 50 tasks vs one INSERT OR IGNORE batch, the open-task list over 1k tasks, and
// appends from 1 and 16 threads on connections of their own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace paths = calvorine_core::store::paths;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::store::sqlite::ImmediateTransaction;

using calvorine_bench::die;
using calvorine_bench::must;

const std::filesystem::path& root() { return calvorine_bench::scratch_root(); }

// The actor as stored text, for rows that are written without the append path.
const std::string kActor = R"({"kind":"user"})";

// A ledger holding `size` events: 100 real tasks (their rows made by the append path), then
// title changes spread over them and 900 other streams, inserted in one transaction.
struct Ledger {
  Connection conn;
  std::vector<std::string> tasks;
  // The last clock value handed out. Benchmarks that share a ledger advance it together, so later
  // writes carry later times.
  std::int64_t clock = 0;
};

// Returns the ledger for a starting size, building it on first use. The cache lasts for the
// process, so benchmarks with the same size write to the same file and find the rows of earlier
// ones in it.
Ledger& ledger_of(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Ledger>> cache;
  auto& slot = cache[size];
  if (slot) return *slot;
  auto conn = must(events::open_in(paths::DataDir(root()), "size-" + std::to_string(size)), "open");
  slot = std::make_unique<Ledger>(Ledger{std::move(conn), {}, 1'000'000});
  Ledger& l = *slot;
  for (int i = 0; i < 100; ++i) {
    auto created = must(events::create_task(l.conn, domain::Actor::user(), "task " + std::to_string(i), std::nullopt,
                                            std::nullopt, ++l.clock),
                        "create");
    l.tasks.push_back(created.task.id);
  }
  // The 100 creations count towards the size: 100,000 needs 99,900 more rows. Sizes of 100 or
  // less, including 0 and -1, get the tasks and no filler.
  const std::int64_t filler = size > 100 ? size - 100 : 0;
  if (filler > 0) {
    auto tx = must(ImmediateTransaction::begin(l.conn), "begin");
    const std::string replica = must(events::ensure_replica_id(l.conn), "replica");
    // Holds the next seq of each stream. The first 100 streams are the real tasks, whose creation
    // already took seq 1, so they go on from 2.
    std::vector<std::int64_t> seqs(1000, 1);
    for (int i = 0; i < 100; ++i) seqs[i] = 2;
    for (std::int64_t k = 0; k < filler; ++k) {
      // Deals the rows out in turn over 1,000 streams, so a tenth land on real tasks. Task 0 gets
      // seq 2 at k = 0 and seq 3 at k = 1,000.
      const std::size_t s = static_cast<std::size_t>(k % 1000);
      const std::string stream = s < 100 ? l.tasks[s] : "filler-" + std::to_string(s);
      auto ins = must(l.conn.prepare("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, "
                                     "hlc_counter, replica_id) VALUES (?1, ?2, ?3, 'title_changed', ?4, ?5, ?6, ?5, 0, ?7)"),
                      "prepare");
      ++l.clock;
      must(ins.bind_all(domain::Event::new_id(), stream, seqs[s]++, kActor, l.clock,
                        domain::write_payload(payload::TitleChanged{"filler " + std::to_string(k)}), replica),
           "bind");
      must(ins.step(), "insert");
    }
    must(tx.commit(), "commit");
  }
  return l;
}

void BM_Append(benchmark::State& state) {
  Ledger& l = ledger_of(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    // Takes the tasks in turn, so the appends spread over 100 streams instead of lengthening one.
    const auto& task = l.tasks[i++ % l.tasks.size()];
    auto e = events::append_event(l.conn, task, domain::Actor::user(), payload::TitleChanged{"bench"}, ++l.clock);
    if (!e) die(e.error().display());
  }
}

// Appends from many threads at once, each on its own connection to one ledger and to a task of its
// own, as the tool server's calls append: how many commits the file takes a second when writers queue.
void BM_AppendFromThreads(benchmark::State& state) {
  // Initialization of a local static is thread-safe: one thread makes the tasks while the others
  // wait here. The vector is left allocated, so the reference each thread takes below stays valid.
  static const std::vector<std::string>* tasks = [] {
    auto conn = must(events::open_in(paths::DataDir(root()), "threads"), "open");
    auto* made = new std::vector<std::string>();
    for (int i = 0; i < 64; ++i) {
      made->push_back(must(events::create_task(conn, domain::Actor::user(), "task " + std::to_string(i), std::nullopt,
                                               std::nullopt, 1000 + i),
                           "create")
                          .task.id);
    }
    return made;
  }();
  auto conn = must(events::open_in(paths::DataDir(root()), "threads"), "open");
  // With 64 tasks and at most 16 threads, no two threads share a task; the threads contend for the
  // file, not for a stream.
  const std::string& task = (*tasks)[static_cast<std::size_t>(state.thread_index()) % tasks->size()];
  // Spaces the threads a million apart: thread 0 counts up from 2,000,000 and thread 3 from
  // 5,000,000, so their clock values stay apart for a million appends.
  std::int64_t clock = 2'000'000 + state.thread_index() * 1'000'000;
  for (auto _ : state) {
    auto e = events::append_event(conn, task, domain::Actor::user(), payload::TitleChanged{"bench"}, ++clock);
    if (!e) die(e.error().display());
  }
  // The library adds the items of all threads together, so the rate is for the whole ledger and
  // not per thread.
  state.SetItemsProcessed(state.iterations());
}

void BM_RawInsert(benchmark::State& state) {
  Ledger& l = ledger_of(state.range(0));
  // Serialized once outside the loop, so the baseline does not pay for writing the payload.
  const std::string body = domain::write_payload(payload::TitleChanged{"bench"});
  std::size_t i = 0;
  for (auto _ : state) {
    auto tx = must(ImmediateTransaction::begin(l.conn), "begin");
    auto ins = must(l.conn.prepare("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, "
                                   "hlc_counter, replica_id) VALUES (?1, ?2, ?3, 'title_changed', ?4, ?5, ?6, ?5, 0, 'raw')"),
                    "prepare");
    ++l.clock;
    must(ins.bind(1, domain::Event::new_id()), "bind");
    must(ins.bind(2, l.tasks[i++ % l.tasks.size()]), "bind");
    // Far above the seqs the ledger was built with. The bind before has already advanced i, so the
    // first value is 1,000,000,001.
    must(ins.bind(3, static_cast<std::int64_t>(1'000'000'000 + i)), "bind");
    must(ins.bind(4, kActor), "bind");
    must(ins.bind(5, l.clock), "bind");
    must(ins.bind(6, body), "bind");
    must(ins.step(), "insert");
    must(tx.commit(), "commit");
  }
}

// 1,000 pulled events: 50 new tasks, each a task_created and 19 title changes.
std::vector<events::RawEvent> pulled_batch(std::int64_t& clock) {
  std::vector<events::RawEvent> batch;
  batch.reserve(1000);
  for (int t = 0; t < 50; ++t) {
    // New ids on every call mean that no batch repeats an earlier one, so the inserts do full work
    // instead of skipping duplicates.
    const std::string task = domain::Event::new_id();
    for (int k = 0; k < 20; ++k) {
      events::RawEvent e;
      e.id = domain::Event::new_id();
      e.task_id = task;
      e.seq = k + 1;
      const domain::EventPayload p = k == 0 ? domain::EventPayload(payload::TaskCreated{t, "pulled", {}, {}})
                                            : domain::EventPayload(payload::TitleChanged{"pulled " + std::to_string(k)});
      // Taken from the payload itself, so the type column and the payload text cannot disagree.
      e.type = std::string(p.type_name());
      e.actor = kActor;
      e.timestamp = ++clock;
      e.payload = domain::write_payload(p);
      e.hlc_wall = clock;
      e.replica_id = "cloud:other";
      e.author_user_id = "u1";
      batch.push_back(std::move(e));
    }
  }
  return batch;
}

// The size -1 is a key that no Arg uses, so the pulled batches get a ledger of their own and do
// not grow the sized ones.
Ledger& remote_ledger() { return ledger_of(-1); }

void BM_InsertRemote(benchmark::State& state) {
  Ledger& l = remote_ledger();
  for (auto _ : state) {
    // Making 1,000 events and their ids is kept out of the time, here and in BM_RawBatch, so the
    // two compare just the writes.
    state.PauseTiming();
    auto batch = pulled_batch(l.clock);
    state.ResumeTiming();
    auto r = events::insert_remote_raw(l.conn, batch);
    // A batch covers 50 tasks, so any other number of touched tasks means part of it was not
    // applied.
    if (!r || r->touched.size() != 50) die("insert_remote_raw");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_RawBatch(benchmark::State& state) {
  Ledger& l = remote_ledger();
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = pulled_batch(l.clock);
    state.ResumeTiming();
    auto tx = must(ImmediateTransaction::begin(l.conn), "begin");
    for (const auto& e : batch) {
      // OR IGNORE passes over a row that breaks a uniqueness rule instead of failing the batch.
      auto ins = must(l.conn.prepare("INSERT OR IGNORE INTO events (id, task_id, seq, type, actor, timestamp, payload, "
                                     "hlc_wall, hlc_counter, replica_id, author_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                     "?7, ?8, ?9, ?10, ?11)"),
                      "prepare");
      must(ins.bind_all(e.id, e.task_id, e.seq, e.type, e.actor, e.timestamp, e.payload, e.hlc_wall, e.hlc_counter,
                        e.replica_id, e.author_user_id),
           "bind");
      must(ins.step(), "insert");
    }
    must(tx.commit(), "commit");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_ListOpenTasks(benchmark::State& state) {
  static Connection* conn = [] {
    // Static inside the lambda, so the connection outlives the call and the returned pointer stays
    // valid until exit.
    static auto c = must(events::open_in(paths::DataDir(root()), "list"), "open");
    std::int64_t clock = 1;
    std::vector<events::RawEvent> batch;
    for (int t = 0; t < 1000; ++t) {
      events::RawEvent e;
      e.id = domain::Event::new_id();
      e.task_id = domain::Event::new_id();
      e.seq = 1;
      const domain::EventPayload p = payload::TaskCreated{t + 1, "task " + std::to_string(t), {}, {}};
      e.type = "task_created";
      e.actor = kActor;
      e.timestamp = e.hlc_wall = ++clock;
      e.payload = domain::write_payload(p);
      e.replica_id = "r";
      batch.push_back(std::move(e));
    }
    // Fills the list through the remote path in one call, which spares a separate append for each
    // of the 1,000 tasks.
    must(events::insert_remote_raw(c, batch), "fill");
    return &c;
  }();
  for (auto _ : state) {
    auto tasks = events::list_open_tasks(*conn);
    if (!tasks || tasks->size() != 1000) die("list_open_tasks");
    benchmark::DoNotOptimize(tasks);
  }
}

}  // namespace

// Both single-append benchmarks take the same three sizes, so their times pair up row by row.
BENCHMARK(BM_Append)->Arg(0)->Arg(100'000)->Arg(500'000)->MinTime(2.0)->Unit(benchmark::kMicrosecond);
// Wall time is needed because a thread waiting for the write lock uses little CPU, and CPU time
// would hide the queue.
BENCHMARK(BM_AppendFromThreads)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawInsert)->Arg(0)->Arg(100'000)->Arg(500'000)->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertRemote)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBatch)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOpenTasks)->Unit(benchmark::kMillisecond);
