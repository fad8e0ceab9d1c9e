// One Steward check-in pass over a project of 100 stewarded initiatives, three members each (one
// landed, one working, one waiting on it), every check-in due on the first pass and none after:
// the steady pass reads, holds and decides for each initiative and starts nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.h"
#include "circuit/builtin.h"
#include "state/state.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "desktop_replica/desktop.h"
#include "shell/recording_shell.h"
#include "steward/check_in.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::store::sqlite::Connection;
// The lambda handed to `with_ledger` must name its return type, because it ends in `return {}`,
// from which none can be deduced.
template <class T>
using R = calvorine_core::store::Result<T>;

// No member of the fixture is ever started; a start would mean the fixture is wrong.
class QuietSteward : public calvorine_lib::replica::DesktopSteward {
 public:
  using DesktopSteward::DesktopSteward;
  // Reaching this override ends the benchmark with the task's id, so a pass that starts work can
  // never be timed as a steady one.
  Result<void> begin_unattended_run(const std::string&, const std::string& task_id,
                                    const calvorine_core::circuit::Circuit&) override {
    calvorine_bench::die("the pass started " + task_id);
  }
};

// Puts the QuietSteward in the pass's way: the pass is given this replica, and whatever it asks of
// `steward()` lands on `steward_`. The pointer handed out is to a member, so it holds only as long
// as the replica does.
class BenchReplica : public calvorine_lib::replica::Desktop {
 public:
  explicit BenchReplica(calvorine_lib::App& app) : Desktop(app), steward_(app) {}
  calvorine_machine::replica::StewardLedger* steward() override { return &steward_; }
  QuietSteward steward_;
};

// The members stand in the order they lean on each other: the app is built over the shell and the
// job pool and is given the state, and the replica is built over the app. Keep that order, since
// members are destroyed in reverse and the replica has to go before the app.
struct Fixture {
  calvorine_lib::shell::RecordingShell shell;
  calvorine_lib::JobPool jobs;
  std::unique_ptr<calvorine_lib::commands::AppState> state;
  std::unique_ptr<calvorine_lib::App> app;
  std::shared_ptr<BenchReplica> replica;
};

// Built on the first call and kept for the rest of the process. The library may call a benchmark
// function several times while it settles on an iteration count, and each of those calls gets the
// same ledger with its first pass already behind it. The pointer is never deleted, so no
// destructor of the fixture runs at exit.
Fixture& fixture() {
  static Fixture* f = [] {
    auto* out = new Fixture;
    ::setenv("CALVORINE_DATA_DIR", (calvorine_bench::scratch_root() / "data").c_str(), 1);
    // Made only after CALVORINE_DATA_DIR points into the scratch folder, so nothing built from
    // here on can pick up another data folder.
    out->state = std::make_unique<calvorine_lib::commands::AppState>();
    out->app = std::make_unique<calvorine_lib::App>(out->shell, out->jobs);
    out->app->manage(*out->state);
    auto project = calvorine_bench::must(out->state->with_registry([](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::create_project(reg.connection(), "Voyager", "VOQ", {}, 1);
    }), "project");
    calvorine_bench::must(out->state->with_ledger(project.id, [](Connection& c) -> R<void> {
      CV_TRY(events::ensure_replica_id(c));
      const auto circuit = calvorine_core::circuit::builtin::unattended_circuit();
      // Each round writes one initiative and its three members, so the ledger ends with 300 tasks:
      // 100 done, 100 with a run under way and 100 waiting.
      for (int i = 0; i < 100; ++i) {
        const std::string id = "i" + std::to_string(i);
        const std::string name = "Initiative " + std::to_string(i);
        CV_TRY(events::append_project_event(c, Actor::user(),
                                            payload::InitiativeCreated{id, name, calvorine_core::domain::InitiativeState::Active, false},
                                            100));
        calvorine_core::domain::StewardSettings s;
        s.width = 2;
        CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeStewardSet{id, s}, 100));
        CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeDriverClaimed{id, std::nullopt}, 100));
        std::string landed, working;
        for (int m = 0; m < 3; ++m) {
          auto t = CV_TRY(events::create_task(c, Actor::user(), name + " part " + std::to_string(m), std::nullopt,
                                              std::nullopt, 100));
          // A member joins by the initiative's name, not its id: for i7 the payload carries
          // "Initiative 7". The text must be the very one given to InitiativeCreated above.
          CV_TRY(events::append_event(c, t.task.id, Actor::user(), payload::InitiativeChanged{name}, 100));
          if (m == 0) {
            landed = t.task.id;
            CV_TRY(events::append_event(c, landed, Actor::user(),
                                        payload::StateChanged{calvorine_core::domain::TaskState::Done, std::nullopt}, 100));
          } else if (m == 1) {
            working = t.task.id;
            // The run exists only as this event; no process stands behind it. Nothing here ever
            // ends it, so the member is still working on every later pass.
            CV_TRY(events::append_event(c, working, Actor::system(), payload::RunStarted{"run-" + working, circuit.id, circuit},
                                        100));
          } else {
            // The third member depends on the second, whose id was stored in `working` one turn
            // earlier, so the order of `m` matters. As that run never ends, this member stays held
            // and the pass finds nothing to start.
            CV_TRY(calvorine_core::store::dependencies::add(c, Actor::user(), t.task.id, working, 100));
          }
        }
      }
      return {};
    }), "initiatives");
    out->replica = std::make_shared<BenchReplica>(*out->app);
    // The first pass checks in on every initiative; the benchmark measures the passes after it.
    const auto t0 = std::chrono::steady_clock::now();
    calvorine_machine::steward::check_in_pass(out->replica);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Printed to stderr, which keeps this one-off figure out of the results the library writes to
    // stdout.
    std::fprintf(stderr, "first pass, 100 check-ins recorded: %.1f ms\n", ms);
    return out;
  }();
  return *f;
}

void BM_CheckInPass100Initiatives(benchmark::State& st) {
  // Taken before the loop, so neither the set-up nor the first pass is timed. Nothing is reset
  // between iterations: each pass meets the ledger as the one before left it.
  Fixture& f = fixture();
  for (auto _ : st) calvorine_machine::steward::check_in_pass(f.replica);
}
BENCHMARK(BM_CheckInPass100Initiatives)->Unit(benchmark::kMillisecond);

}  // namespace
