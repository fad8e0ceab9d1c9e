// A circuit's insights and a project's circuit headlines over 1,000 recorded runs (500 tasks with
// two runs each, every run with its steps and its end) against a bare read of the same events: the
// tasks that hold runs found and each task's stream read once, with no fold.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_builtin/commands.h"
#include "state/state.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace {

namespace cmd = calvorine_lib::commands;
namespace cb = calvorine_lib::circuit_builtin;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Actor;

// Together with kRunsEach this gives 1,000 runs. Of these 143 break and record 10 events each, and
// 857 record 14; with one creation per task the store gets 13,928 events.
constexpr int kTasks = 500;
constexpr int kRunsEach = 2;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "circuit_stats_bench: %s\n", what.c_str());
  std::exit(1);
}

// Holds a scratch data directory, the application state that the two measured commands use, and a
// second connection for the bare read. The constructor fills the store once, and the benchmarks
// only read it.
struct World {
  std::filesystem::path dir;
  std::string project;
  std::string circuit_id;
  std::unique_ptr<cmd::AppState> state;
  std::unique_ptr<calvorine_core::store::sqlite::Connection> raw;  // the bare read's own connection
  // Counted by add as events go in, and later compared with what the bare read finds.
  std::size_t events = 0;

  World() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/calvorine-circuitbench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("CALVORINE_DATA_DIR", (dir / "data").c_str(), 1);
    // Created only after the data directory variable is set, so a state that reads the variable
    // finds the scratch directory. The raw connection below opens the same directory by path.
    state = std::make_unique<cmd::AppState>();
    auto p = state->with_registry([](calvorine_lib::store::Registry& r) {
      return calvorine_lib::store::registry::create_project(r, "Bench", "BEN", {}, 1);
    });
    if (!p) die(p.error().display());
    project = p->id;
    const Circuit tree = calvorine_core::circuit::builtin::default_circuit();
    // Runs that do not break go through six steps, and a shorter circuit would silently cut them
    // down through the std::min below.
    if (tree.steps.size() < 6) die("the default circuit has fewer than six steps");
    circuit_id = tree.id;
    raw = std::make_unique<calvorine_core::store::sqlite::Connection>(
        std::move(*events::open_in(calvorine_core::store::paths::DataDir(dir / "data"), project)));
    // All events are appended within one group, committed at the end of the constructor, instead
    // of each being committed alone.
    auto group = events::AppendGroup::begin(*raw);
    if (!group) die(group.error().display());
    auto add = [&](const std::string& task, const calvorine_core::domain::EventPayload& e, std::int64_t at) {
      auto r = events::append_event(*raw, task, Actor::system(), e, at);
      if (!r) die(r.error().display());
      ++events;
    };
    // Time moves on by one with each event, so no two events share a timestamp and their order in
    // time is the order of appending.
    std::int64_t at = 1000;
    for (int t = 0; t < kTasks; ++t) {
      const std::string task = "task-" + std::to_string(t);
      add(task, payload::TaskCreated{t + 1, "Task " + std::to_string(t), std::nullopt, std::nullopt}, at++);
      for (int k = 0; k < kRunsEach; ++k) {
        const std::string run = task + "-run-" + std::to_string(k);
        add(task, payload::RunStarted{run, tree.id, tree}, at++);
        // Every seventh run breaks at its fourth step; the others go through six steps.
        const bool breaks = (t * kRunsEach + k) % 7 == 0;
        // Task 3's second run has index 3 * 2 + 1 = 7 and breaks after 4 steps; its first, with
        // index 6, goes through 6.
        const std::size_t steps = std::min<std::size_t>(breaks ? 4 : 6, tree.steps.size());
        for (std::size_t s = 0; s < steps; ++s) {
          const std::string step_run = run + "-s" + std::to_string(s);
          add(task, payload::StepStarted{run, step_run, tree.steps[s].id, 1, std::nullopt, std::nullopt}, at++);
          // Only the fourth step of a breaking run leaves by "failed"; the three before it still
          // finish with "ok".
          const std::string port = breaks && s + 1 == steps ? "failed" : "ok";
          add(task, payload::StepFinished{run, step_run, port, calvorine_core::json::Value()}, at++);
        }
        add(task,
            payload::RunFinished{run,
                                 breaks ? calvorine_core::circuit::RunOutcome::Failure
                                        : calvorine_core::circuit::RunOutcome::Success,
                                 std::nullopt},
            at++);
      }
    }
    if (auto c = group->commit(); !c) die(c.error().display());
  }
  ~World() {
    // The state and the connection are closed before their directory is deleted. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    state.reset();
    raw.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The first benchmark to call this pays for building the data, outside its timed loop, and the
// others share the result. Being a static, a finished World is also destroyed, and its directory
// removed, when die calls std::exit.
World& world() {
  static World w;
  return w;
}

void BM_CircuitInsights(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto in = cb::circuit_insights(*w.state, w.project, w.circuit_id);
    if (!in) die(in.error().display());
    // Both runs of every task use the same circuit, so the answer must cover all 1,000. A smaller
    // count would mean the timing covers less work than intended.
    if (in->runs != static_cast<std::size_t>(kTasks * kRunsEach)) die("insights counted " + std::to_string(in->runs));
    benchmark::DoNotOptimize(in);
  }
  st.counters["events"] = static_cast<double>(w.events);
}
BENCHMARK(BM_CircuitInsights)->Unit(benchmark::kMillisecond);

void BM_CircuitHeadlines(benchmark::State& st) {
  World& w = world();
  std::size_t circuits = 0;
  for (auto _ : st) {
    auto all = cb::circuit_headlines(*w.state, w.project);
    if (!all) die(all.error().display());
    circuits = all->size();
    benchmark::DoNotOptimize(all);
  }
  st.counters["circuits"] = static_cast<double>(circuits);
}
BENCHMARK(BM_CircuitHeadlines)->Unit(benchmark::kMillisecond);

// The same events, read once per task, and nothing more.
void BM_BareReadOfTheRuns(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    std::vector<std::string> tasks;
    // Prepared anew in each iteration, so finding the tasks is part of the measured cost. DISTINCT
    // matters because each task has two run_started events and would otherwise be read twice.
    auto stmt = w.raw->prepare(
        "SELECT DISTINCT task_id FROM events WHERE type IN ('run_started', 'review_run_started') ORDER BY task_id");
    if (!stmt) die(stmt.error().display());
    while (true) {
      auto more = stmt->step();
      if (!more) die(more.error().display());
      // A false value marks the end of the rows, while a failed step was already handled above.
      if (!*more) break;
      tasks.push_back(*stmt->column_text(0));
    }
    std::size_t read = 0;
    for (const std::string& id : tasks) {
      auto task = events::get_task(*w.raw, id);
      auto stream = events::list_events(*w.raw, id);
      if (!task || !stream) die("bare read failed");
      read += stream->size();
      benchmark::DoNotOptimize(task);
    }
    // The totals can match only because every task holds runs: the query then finds all 500, and
    // each stream includes its creation event too.
    if (read != w.events) die("bare read saw " + std::to_string(read) + " events");
  }
}
BENCHMARK(BM_BareReadOfTheRuns)->Unit(benchmark::kMillisecond);

}  // namespace
