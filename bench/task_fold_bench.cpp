// Cost of folding a long task stream against reading its payload texts into events, and of
// applying one event to a task read back from its JSON against folding its whole stream again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "json/codec.h"
#include "task_stream/fold.h"

namespace {

namespace domain = calvorine_core::domain;
namespace task_stream = calvorine_core::task_stream;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;

// Builds synthetic task streams and times three things on them: decoding stored payload texts into
// events, folding events into a task, and applying a single event to a task that already exists.
// make_rows writes the payloads as JSON, read_rows turns them back into events, and the fold
// benchmarks consume those. The 100k rows and the 10k data are built once and shared read-only, so
// a benchmark that needs to change something works on its own copy. Any setup step that fails ends
// the whole process through die, so no figure comes from a partial stream.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "task_fold_bench: %s\n", what);
  std::exit(1);
}

// One stored event: its payload as JSON text and the columns kept beside it.
struct Row {
  std::string id;
  std::int64_t timestamp = 0;
  std::string payload_text;
};

// Equal prefix and number give equal ids, which is how receipts and session events refer to the
// same things: numbered("comment-", 20) is "comment-20" wherever it is built.
std::string numbered(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

// A busy agent task: mostly comments, progress reports and session events, with tool calls,
// read receipts, commits, checks and a few field edits in between.
domain::EventPayload mixed_payload(std::size_t i) {
  // Blocks of 200 indexes share a session id, so each session is started, paused, resumed and
  // stopped ten times. Index 411 gives 411 / 200 = 2 and 411 % 20 = 11, a start of session-2.
  const std::size_t session = i / 200;
  // Of every 20 indexes, 7 are comments, 4 progress reports, 4 session events, 2 tool calls, and
  // one each a receipt, a commit and the default case.
  switch (i % 20) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // A comment is a question when its index also divides by 14: 42 % 20 is 2, which lands here,
      // and 42 % 14 is 0.
      return payload::CommentAdded{numbered("comment-", i),
                                   "Looked at the failing test in src/store/events.rs; the fixture writes rows "
                                   "out of clock order, so the fold sees the stop before the start.",
                                   i % 14 == 0 ? std::optional(domain::CommentKind::Question) : std::nullopt};
    case 7:
    case 8:
    case 9:
    case 10: {
      static const std::vector<std::string> kStages = {"Plan", "Implement", "Test", "Review", "Merge"};
      payload::ProgressReported p;
      // The four reports in a block of 20 share stage and percent. For index 47, 47 / 20 is 2, so
      // the stage is "Test" at 2 percent.
      p.stage = kStages[(i / 20) % kStages.size()];
      // The remainder keeps the value within 0 to 99, so the narrowing to eight bits loses
      // nothing.
      p.percent = static_cast<std::uint8_t>((i / 20) % 100);
      // Only one report in every 100 indexes, such as 7 or 107, carries the full stage list.
      if (i % 100 == 7) p.stages = kStages;
      return p;
    }
    case 11:
      return payload::SessionStarted{numbered("session-", session), "/work/worktrees/task-1", "cursor-1", "claude"};
    case 12:
      return payload::SessionPaused{numbered("session-", session), "cursor-2"};
    case 13:
      return payload::SessionResumed{numbered("session-", session), std::nullopt};
    case 14:
      return payload::SessionStopped{numbered("session-", session), "finished", "cursor-3"};
    case 15:
    case 16:
      // Indexes divisible by 3 are denied: 15 is Denied, 16 is AutoAccepted.
      return payload::ToolCallResolved{
          "bash", i % 3 ? domain::ToolCallDecision::AutoAccepted : domain::ToolCallDecision::Denied};
    // Subtracting 17 and 16 lands on remainders 0 and 1 of the same block, which are comments:
    // index 37 names comment-20 and comment-21.
    case 17:
      // Receipts name the comments just written, as the interface sends them.
      return payload::ReadReceipt{{numbered("comment-", i - 17), numbered("comment-", i - 16)}, i % 40 == 17};
    case 18:
      return payload::CommitRecorded{"app",
                                     numbered("sha-", i),
                                     "abc1234",
                                     "Keep clock order in fixtures",
                                     "agent",
                                     {"src/store/events.rs", "tests/fixtures.rs"},
                                     1'700'000'000'000};
    // Only remainder 19 gets here. Within each 60 indexes, 19 changes the title, 39 adds a label
    // and 59 records a check.
    default: {
      if (i % 60 == 19) return payload::TitleChanged{numbered("Fix event ordering, take ", i)};
      if (i % 60 == 39) return payload::LabelAdded{i % 120 == 39 ? "backend" : "needs-review"};
      payload::CheckRecorded c;
      c.name = i % 3 ? "test" : "lint";
      c.repo = "app";
      c.command = "cargo test";
      c.exit_code = 0;
      c.duration_ms = 4200;
      c.output_tail = "test result: ok. 312 passed; 0 failed";
      return c;
    }
  }
}

std::vector<Row> make_rows(std::size_t n) {
  std::vector<Row> rows;
  rows.reserve(n);
  // The creation event comes first and counts towards n, so the loop starts at 1 and mixed_payload
  // never sees index 0.
  rows.push_back(
      Row{"ev-0", 1'700'000'000'000,
          domain::write_payload(payload::TaskCreated{42, "Fix event ordering", std::nullopt, std::nullopt})});
  for (std::size_t i = 1; i < n; ++i) {
    // Rows lie one second apart, so timestamps strictly increase with the index.
    rows.push_back(Row{numbered("ev-", i), 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000,
                       domain::write_payload(mixed_payload(i))});
  }
  return rows;
}

// What the ledger does for each stored row before any fold: read the payload into an event.
std::vector<domain::Event> read_rows(const std::vector<Row>& rows) {
  std::vector<domain::Event> events;
  events.reserve(rows.size());
  for (const Row& r : rows) {
    auto p = domain::read_payload(r.payload_text);
    if (!p) die("a payload did not read back");
    domain::Event e;
    e.id = r.id;
    e.task_id = "task-1";
    // The event is not in the vector yet, so size() + 1 numbers the stream from 1 without gaps.
    e.seq = static_cast<std::int64_t>(events.size() + 1);
    // The logical counter can stay 0 because no two rows share a timestamp.
    e.hlc = domain::Hlc{r.timestamp, 0};
    e.replica_id = "replica-1";
    e.actor = domain::Actor::agent("review-run:R1");
    e.timestamp = r.timestamp;
    e.payload = std::move(*p);
    e.author_user_id = "user-1";
    events.push_back(std::move(e));
  }
  return events;
}

// The first caller pays for building the rows, and does so before its timed loop.
const std::vector<Row>& rows_100k() {
  static const std::vector<Row> rows = make_rows(100'000);
  return rows;
}

void BM_ReadPayloads100k(benchmark::State& state) {
  const auto& rows = rows_100k();
  for (auto _ : state) {
    auto events = read_rows(rows);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_ReadPayloads100k)->Unit(benchmark::kMillisecond);

void BM_Fold100k(benchmark::State& state) {
  // Decoding happens once, outside the loop, so only the fold is timed.
  const auto events = read_rows(rows_100k());
  for (auto _ : state) {
    auto task = task_stream::fold_task(events);
    if (!task) die("the stream did not fold");
    benchmark::DoNotOptimize(task->comments.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_Fold100k)->Unit(benchmark::kMillisecond);

void BM_ReadAndFold100k(benchmark::State& state) {
  const auto& rows = rows_100k();
  for (auto _ : state) {
    // Decoding and folding are both inside the loop, to be set beside the two separate benchmarks
    // above.
    const auto events = read_rows(rows);
    auto task = task_stream::fold_task(events);
    if (!task) die("the stream did not fold");
    benchmark::DoNotOptimize(task->comments.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_ReadAndFold100k)->Unit(benchmark::kMillisecond);

// A 10k-event task as the ledger keeps it, and the event an ordinary append brings.
struct TenK {
  std::vector<domain::Event> events;
  domain::Task hydrated;
  // Not part of events; BM_Refold10kTask appends it to its own copy.
  domain::Event next;
};

const TenK& ten_k() {
  static const TenK data = [] {
    TenK d;
    d.events = read_rows(make_rows(10'000));
    auto folded = task_stream::fold_task(d.events);
    if (!folded) die("the 10k stream did not fold");
    // The trip through JSON gives a task as it would be loaded from storage, not the one the fold
    // left in memory.
    auto hydrated = json::from_text<domain::Task>(json::to_text(*folded));
    if (!hydrated) die("the folded task did not read back");
    d.hydrated = std::move(*hydrated);
    // Copying the last event carries over its task, actor and replica; the id, timestamp and
    // payload are then replaced.
    d.next = d.events.back();
    d.next.id = "ev-next";
    d.next.timestamp += 1000;
    d.next.payload = payload::ProgressReported{55, "Review", std::nullopt};
    return d;
  }();
  return data;
}

void BM_ApplyOneTo10kTask(benchmark::State& state) {
  const TenK& d = ten_k();
  // A copy, since the shared data is const. It is not reset between iterations, so from the second
  // one on the event meets a task that has already taken it.
  domain::Task task = d.hydrated;
  for (auto _ : state) {
    task.apply(d.next);
    benchmark::DoNotOptimize(task.progress);
  }
}
BENCHMARK(BM_ApplyOneTo10kTask)->Unit(benchmark::kMicrosecond);

void BM_Refold10kTask(benchmark::State& state) {
  const TenK& d = ten_k();
  std::vector<domain::Event> events = d.events;
  // The fold covers 10,001 events, ending with the same event the benchmark above applies alone.
  events.push_back(d.next);
  for (auto _ : state) {
    auto task = task_stream::fold_task(events);
    benchmark::DoNotOptimize(task->progress);
  }
}
BENCHMARK(BM_Refold10kTask)->Unit(benchmark::kMicrosecond);

}  // namespace
