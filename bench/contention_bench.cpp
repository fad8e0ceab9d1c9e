// How long an unrelated `list_projects` waits while other commands read heavily: eight threads
// looping `list_tasks` over a 3,000-task project and one thread looping a long search of it, the
// commands called as their bindings call them. Reports the p50/p99 of `list_projects` under that
// load against the same calls on an idle state, and what long searches cost alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "project_commands/projects.h"
#include "tasks/search.h"
#include "state/state.h"
#include "tasks/tasks.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace {

namespace cmd = calvorine_lib::commands;
namespace events = calvorine_core::store::events;
using calvorine_bench::must;
using calvorine_core::domain::Actor;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 3000;
constexpr int kListers = 8;

// The words the tasks and the queries are made of.
const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {"parser", "ledger",  "window", "search", "branch", "review",
                                             "commit", "import",  "export", "config", "render", "socket",
                                             "thread", "timeout", "schema", "upload", "layout", "cursor"};
  return w;
}

// `chars` characters of words separated by blanks.
std::string query_of(std::size_t chars) {
  std::string q;
  for (std::size_t i = 0; q.size() < chars; ++i) {
    if (!q.empty()) q += ' ';
    q += words()[(i * 7) % words().size()];
  }
  q.resize(chars);
  return q;
}

struct World {
  std::string big;  // the project of 3,000 tasks
  std::unique_ptr<cmd::AppState> state;

  World() {
    const auto data = calvorine_bench::scratch_root() / "data";
    ::setenv("CALVORINE_DATA_DIR", data.c_str(), 1);
    auto reg = must(calvorine_lib::store::registry::open(), "open registry");
    for (int p = 0; p < 5; ++p) {
      must(calvorine_lib::store::registry::create_project(reg.connection(), "Other " + std::to_string(p),
                                                          "OT" + std::string(1, static_cast<char>('A' + p)), {}, 1),
           "create project");
    }
    big = must(calvorine_lib::store::registry::create_project(reg.connection(), "Big", "BIG", {}, 1), "create project")
              .id;
    auto conn = must(events::open_in(calvorine_core::store::paths::DataDir(data), big), "open ledger");
    for (int i = 0; i < kTasks; ++i) {
      std::string title = words()[i % words().size()] + " " + words()[(i / 3) % words().size()] + " task " +
                          std::to_string(i);
      auto t = must(events::create_task(conn, Actor::user(), title, std::nullopt, std::nullopt, 1000 + i), "create task");
      calvorine_core::domain::payload::DescriptionChanged d;
      d.description = query_of(400 + (i % 5) * 40);
      must(events::append_event(conn, t.task.id, Actor::user(), d, 2000 + i), "describe task");
    }
    state = std::make_unique<cmd::AppState>();
    // Index the project once, so no search below pays for the first indexing.
    must(cmd::search_tasks(*state, big, "parser", std::nullopt, std::nullopt), "first search");
  }
};

World& world() {
  static World w;
  return w;
}

// The load: `listers` threads looping list_tasks, and one thread looping a search of `query_chars`.
struct Load {
  std::atomic<bool> stop{false};
  std::atomic<long> lists{0};
  std::atomic<long> searches{0};
  std::vector<std::thread> threads;

  Load(World& w, int listers, std::size_t query_chars) {
    for (int i = 0; i < listers; ++i) {
      threads.emplace_back([this, &w] {
        while (!stop.load()) {
          auto tasks = cmd::list_tasks(*w.state, w.big);
          if (!tasks || tasks->size() != kTasks) calvorine_bench::die("list_tasks failed");
          ++lists;
        }
      });
    }
    if (query_chars == 0) return;
    threads.emplace_back([this, &w, query = query_of(query_chars)] {
      while (!stop.load()) {
        // A search refused as too long still makes the call; either answer counts.
        (void)cmd::search_tasks(*w.state, w.big, query, std::nullopt, std::nullopt);
        ++searches;
      }
    });
  }
  ~Load() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[at];
}

// Args: list_tasks threads, search query characters (0: no search).
void BM_ListProjectsUnderLoad(benchmark::State& st) {
  World& w = world();
  Load load(w, static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the load start
  std::vector<double> ms;
  for (auto _ : st) {
    // Sampled for a fixed time: under a frozen state a single call can take many seconds.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      const auto t0 = Clock::now();
      auto projects = cmd::list_projects(*w.state);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!projects || projects->size() != 6) st.SkipWithError("list_projects failed");
      // A page asks now and then, not in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  st.counters["calls"] = static_cast<double>(ms.size());
  st.counters["p50_ms"] = percentile(ms, 0.50);
  st.counters["p99_ms"] = percentile(ms, 0.99);
  st.counters["max_ms"] = percentile(ms, 1.0);
  st.counters["list_tasks"] = static_cast<double>(load.lists.load());
  st.counters["searches"] = static_cast<double>(load.searches.load());
}
BENCHMARK(BM_ListProjectsUnderLoad)
    ->Args({0, 0})
    ->Args({kListers, 0})
    ->Args({kListers, 500})
    ->Args({kListers, 20000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One search of the project alone, by query length.
void BM_SearchAlone(benchmark::State& st) {
  World& w = world();
  const std::string query = query_of(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    auto hits = cmd::search_tasks(*w.state, w.big, query, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchAlone)->Arg(20)->Arg(500)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
