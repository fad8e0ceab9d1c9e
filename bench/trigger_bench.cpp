// The trigger scheduler's pass over 1,000 schedule triggers (kept from the last pass, and read
// again after a write) against the zone look-ups of their slots alone, the search for the next fire of a rule that never matches against a bare walk
// over the same 2,928 days, and publishing unchanged boards against one registry SELECT.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "state/state.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/triggers.h"
#include "trigger/schedule.h"
#include "triggers/publishing.h"
#include "triggers/registry_ops.h"

namespace {

namespace trig = calvorine_machine::trigger;
constexpr std::int64_t kNow = 1'741'597'200'000;  // 2025-03-10 09:00 UTC
const char* kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"};

struct World {
  std::unique_ptr<calvorine_lib::commands::AppState> state;
  World() {
    const auto dir = calvorine_bench::scratch_root() / "triggers";
    ::setenv("CALVORINE_DATA_DIR", dir.c_str(), 1);
    auto reg = calvorine_bench::must(calvorine_lib::store::registry::open(), "open the registry");
    const auto project =
        calvorine_bench::must(calvorine_lib::store::registry::create_project(reg.connection(), "Bench", "BEN", {}, 1),
                              "create a project");
    for (int i = 0; i < 1000; ++i) {
      trig::Trigger t;
      t.id = "t" + std::to_string(i);
      t.project_id = project.id;
      t.name = t.id;
      t.source.v = trig::TriggerSource::Schedule{"every day at " + std::to_string(i % 12 + 1) + "am", kZones[i % 5]};
      t.target.v = trig::TriggerTarget::StartTask{"task"};
      // Armed at the pass's moment: every trigger is looked at, none comes due.
      calvorine_bench::must(calvorine_lib::store::triggers::save(reg.connection(), t, kNow), "save a trigger");
    }
    // A cloud-bound project with a board of ten triggers, published once before measuring.
    const auto cloud = calvorine_bench::must(
        calvorine_lib::store::registry::create_project(reg.connection(), "Cloud", "CLD", {}, 1), "create a project");
    cloud_id = cloud.id;
    calvorine_bench::must(reg.connection().exec("UPDATE projects SET cloud_project_id = 'cp', cloud_server_url = "
                                                "'https://cloud.example' WHERE id = '" + cloud.id + "'"),
                          "bind the project");
    for (int i = 0; i < 10; ++i) {
      trig::Trigger t;
      t.id = "c" + std::to_string(i);
      t.project_id = cloud.id;
      t.name = t.id;
      t.source.v = trig::TriggerSource::Schedule{"every weekday at 9am", kZones[i % 5]};
      t.target.v = trig::TriggerTarget::MakeTask{"no-template"};
      calvorine_bench::must(calvorine_lib::store::triggers::save(reg.connection(), t, kNow), "save a trigger");
    }
    state = std::make_unique<calvorine_lib::commands::AppState>();
    calvorine_bench::must(calvorine_lib::triggers::publish_boards(*state, kNow), "publish the boards");
  }
  std::string cloud_id;
};

// The events in the cloud project's ledger.
std::int64_t ledger_events(const std::string& project_id) {
  auto ledger = calvorine_bench::must(calvorine_lib::store::open_ledger(project_id), "open the ledger");
  auto stmt = calvorine_bench::must(ledger.prepare("SELECT COUNT(*) FROM events"), "count events");
  calvorine_bench::must(stmt.step(), "count events");
  return calvorine_bench::must(stmt.column_i64(0), "count events");
}

World& world() {
  static World w;
  return w;
}

void BM_SchedulerTick1000(benchmark::State& s) {
  auto& w = world();
  calvorine_lib::triggers::TickHooks hooks;
  for (auto _ : s) benchmark::DoNotOptimize(calvorine_lib::triggers::tick(*w.state, hooks, kNow + 1));
}

// The same pass when a write to the registry came before it: the stored triggers are read again.
void BM_SchedulerTick1000AfterAWrite(benchmark::State& s) {
  auto& w = world();
  calvorine_lib::triggers::TickHooks hooks;
  for (auto _ : s) {
    calvorine_bench::must(w.state->with_registry([](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      CV_TRY_VOID(reg.connection().exec("UPDATE triggers SET armed_at = armed_at WHERE id = 't0'"));
      return {};
    }), "touch a trigger");
    benchmark::DoNotOptimize(calvorine_lib::triggers::tick(*w.state, hooks, kNow + 1));
  }
}

// That write alone, to be taken off the pass above.
void BM_TheWriteAlone(benchmark::State& s) {
  auto& w = world();
  for (auto _ : s) {
    calvorine_bench::must(w.state->with_registry([](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      CV_TRY_VOID(reg.connection().exec("UPDATE triggers SET armed_at = armed_at WHERE id = 't0'"));
      return {};
    }), "touch a trigger");
  }
}

// The floor: each trigger's zone found and its slot's local time read.
void BM_ZoneLookupsOfTheSameSlots(benchmark::State& s) {
  for (auto _ : s) {
    for (int i = 0; i < 1000; ++i) {
      auto zone = trig::schedule::find_zone(kZones[i % 5]);
      benchmark::DoNotOptimize(trig::schedule::local_moment(*zone, kNow + 1));
    }
  }
}

void BM_NextAfterNeverMatching(benchmark::State& s) {
  auto rule = trig::schedule::Schedule::parse("0 0 31 2 *", "UTC");
  if (!rule) calvorine_bench::die(rule.error());
  for (auto _ : s) benchmark::DoNotOptimize(rule->next_after(kNow));
}

void BM_EmptyWalkOver2928Days(benchmark::State& s) {
  for (auto _ : s) {
    std::int64_t acc = 0;
    for (std::int64_t day = 0; day < 2928; ++day) benchmark::DoNotOptimize(acc += day);
  }
}

// Unchanged boards: nothing is written to the ledger (checked after the loop).
void BM_PublishUnchangedBoards(benchmark::State& s) {
  auto& w = world();
  const auto before = ledger_events(w.cloud_id);
  for (auto _ : s) benchmark::DoNotOptimize(calvorine_lib::triggers::publish_boards(*w.state, kNow));
  if (ledger_events(w.cloud_id) != before) calvorine_bench::die("publishing unchanged boards wrote to the ledger");
}

// The floor: one SELECT on the registry through the state's lock.
void BM_OneRegistrySelect(benchmark::State& s) {
  auto& w = world();
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.state->with_registry([](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::list_projects(reg.connection());
    }));
  }
}

BENCHMARK(BM_SchedulerTick1000);
BENCHMARK(BM_SchedulerTick1000AfterAWrite);
BENCHMARK(BM_TheWriteAlone);
BENCHMARK(BM_ZoneLookupsOfTheSameSlots);
BENCHMARK(BM_NextAfterNeverMatching);
BENCHMARK(BM_EmptyWalkOver2928Days);
BENCHMARK(BM_PublishUnchangedBoards);
BENCHMARK(BM_OneRegistrySelect);

}  // namespace
