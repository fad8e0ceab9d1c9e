// The Steward's filing limit against a bare read of the same streams: an initiative of 200
// members, each with a stream of 30 events, a third of them filed by its Steward. The limit
// reads the members and then each member's whole stream to find who created it; the floor
// reads the same streams into events and nothing else.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ledger = calvorine_lib::circuit::initiatives;
using calvorine_core::store::sqlite::Connection;

constexpr int kMembers = 200;
constexpr int kEventsEach = 30;
// The creation event, the Steward settings, the Steward's actor and the final lookup share this
// id, so they refer to one initiative.
constexpr const char* kId = "3f0e2a4c-1b2d-4c5e-8f90-100000000000";

// std::exit runs the destructors of finished statics, so a failure inside a benchmark loop still
// removes the scratch directory.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "initiative_filings_bench: %s\n", what.c_str());
  std::exit(1);
}

// Unwraps a result by moving its value out, or ends the run with `what` and the error text. A
// result of void type has nothing to move, so that branch is compiled out.
template <class R>
auto must(R&& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().display());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*r);
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Connection> conn;
  std::vector<std::string> members;
  domain::Initiative initiative;
  // The connection has to close before its files are deleted. The error_code overload keeps a
  // failed removal from throwing out of a destructor.
  ~Fixture() {
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call and then shared. The benchmarks call it ahead of their loops, so the
// setup is not in the measured time.
Fixture& fixture() {
  static const std::unique_ptr<Fixture> f = [] {
    auto owned = std::make_unique<Fixture>();
    Fixture& made = *owned;
    // The process id keeps two runs at the same time out of each other's ledger.
    made.dir = std::filesystem::temp_directory_path() / ("initiative-filings-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made.dir);
    made.conn = std::make_unique<Connection>(
        must(events::open_in(calvorine_core::store::paths::DataDir(made.dir), "bench"), "open"));
    Connection& conn = *made.conn;
    must(events::append_project_event(conn, domain::Actor::user(),
                                      payload::InitiativeCreated{kId, "Search", domain::InitiativeState::Active, false},
                                      1),
         "create");
    domain::StewardSettings s;
    s.width = 3;
    s.max_open_filed = 20;
    must(events::append_project_event(conn, domain::Actor::user(), payload::InitiativeStewardSet{kId, s}, 2), "steward");
    const domain::Actor steward = domain::steward_actor(kId);
    for (int m = 0; m < kMembers; ++m) {
      // Picks one actor for the whole stream: m = 0, 3, ..., 198 gives 67 members filed by the
      // Steward, well above the max_open_filed of 20.
      const domain::Actor by = m % 3 == 0 ? steward : domain::Actor::user();
      auto t = must(events::create_task(conn, by, "Member " + std::to_string(m), std::nullopt, std::nullopt, 10 + m),
                    "task");
      made.members.push_back(t.task.id);
      // Joining goes by title, not by kId, so this text must equal the title given to
      // InitiativeCreated.
      must(events::append_event(conn, t.task.id, by, payload::InitiativeChanged{std::string("Search")}, 20), "join");
      // Starts at 2 because the creation and the join are the first two events; 28 descriptions
      // bring the stream to 30.
      for (int k = 2; k < kEventsEach; ++k) {
        const std::string text = "a line of the description that grows as the work goes on " + std::to_string(k);
        must(events::append_event(conn, t.task.id, by, payload::DescriptionChanged{text}, 30 + k), "describe");
      }
    }
    // Read after all the writes, and the benchmarks do not write, so this copy stays current for
    // the whole run.
    made.initiative = must(ledger::get_initiative_by_id(conn, kId), "read");
    return owned;
  }();
  return *f;
}

void BM_FilingsPastLimit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = must(ledger::filings_past_limit(*f.conn, f.initiative), "limit");
    benchmark::DoNotOptimize(r);
  }
}

void BM_InitiativeMembers(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto r = must(ledger::initiative_members(*f.conn, f.initiative), "members");
    benchmark::DoNotOptimize(r);
  }
}

void BM_BareReadMemberStreams(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::size_t n = 0;
    // Walks the ids saved during setup, so finding the members costs nothing here. The sum, 200 *
    // 30 = 6,000, gives the optimizer a result it must keep.
    for (const auto& id : f.members) n += must(events::load_task_events(*f.conn, id), "load").size();
    benchmark::DoNotOptimize(n);
  }
}

}  // namespace

BENCHMARK(BM_FilingsPastLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitiativeMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadMemberStreams)->Unit(benchmark::kMillisecond);
