// The trigger scheduler's pass over 1,000 schedule triggers against the zone look-ups of their
// slots alone, and the search for the next fire of a rule that never matches against a bare walk
// over the same 2,928 days.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "commands/state.h"
#include "store/registry.h"
#include "store/triggers.h"
#include "trigger/schedule.h"
#include "triggers/scheduler.h"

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
    state = std::make_unique<calvorine_lib::commands::AppState>();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_SchedulerTick1000(benchmark::State& s) {
  auto& w = world();
  calvorine_lib::triggers::TickHooks hooks;
  for (auto _ : s) benchmark::DoNotOptimize(calvorine_lib::triggers::tick(*w.state, hooks, kNow + 1));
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

BENCHMARK(BM_SchedulerTick1000);
BENCHMARK(BM_ZoneLookupsOfTheSameSlots);
BENCHMARK(BM_NextAfterNeverMatching);
BENCHMARK(BM_EmptyWalkOver2928Days);

}  // namespace
