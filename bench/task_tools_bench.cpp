// tools/call get_task through the task tools' entry against reading the task row and its JSON
// directly, on one ledger in a temporary data directory. Compare the two in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "cross_project/references.h"
#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/write.h"
#include "bench_tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "task_tools/dispatch.h"

namespace {

namespace mcp = calvorine_machine::mcp;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;


struct Fixture {
  std::filesystem::path dir;
  std::string task_id;
  Fixture() {
    char pattern[] = "/tmp/calvorine-toolbench-XXXXXX";
    dir = ::mkdtemp(pattern);
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir), "proj");
    auto t = events::create_task(*conn, calvorine_core::domain::Actor::user(), "Bench task", std::nullopt,
                                 std::nullopt, 1000);
    task_id = t->task.id;
    for (int i = 0; i < 5; ++i) {
      (void)events::append_event(*conn, task_id, calvorine_core::domain::Actor::user(),
                                 calvorine_core::domain::payload::DescriptionChanged{"Description " + std::to_string(i)},
                                 2000 + i);
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The whole tools/call: gate, a fresh ledger connection, resolution, agent JSON, pretty text, read receipt.
void BM_ToolsCallGetTask(benchmark::State& state) {
  calvorine_bench::QuietToolHost host(fixture().dir);
  const mcp::TaskScope scope{"proj", fixture().task_id, std::nullopt, mcp::SessionKind::Coding};
  json::Value params = json::Value(json::Object{});
  params.set("name", json::Value("get_task"));
  params.set("arguments", json::Value(json::Object{}));
  for (auto _ : state) {
    auto r = mcp::tools::call(host, scope, params, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ToolsCallGetTask);

// The yardstick: open the ledger, read the task row, write its JSON.
void BM_ReadTaskRowAndJson(benchmark::State& state) {
  for (auto _ : state) {
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(fixture().dir), "proj");
    auto task = events::get_task(*conn, fixture().task_id);
    std::string out;
    write_json(out, *task);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadTaskRowAndJson);

}  // namespace
