// The initiative list against a bare read of the same project stream: 50 initiatives with 2,000
// events each (100k events) in one ledger, listed by folding the whole stream, one looked up by id
// (also a whole fold), the stream read into events without a fold, and its payload texts parsed as
// plain JSON values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "json/value.h"
#include "store/events.h"
#include "store/initiatives.h"
#include "store/paths.h"
#include "store/sqlite.h"

namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace initiatives = calvorine_core::store::initiatives;
namespace paths = calvorine_core::store::paths;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::store::sqlite::ImmediateTransaction;

constexpr int kInitiatives = 50;
// Includes the creation event, so busy() supplies the other 1,999 and the stream holds 50 * 2,000
// = 100,000 rows.
constexpr int kEventsEach = 2000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "initiative_fold_bench: %s\n", what.c_str());
  std::exit(1);
}

// decay_t is needed because R deduces to a reference for an lvalue argument, and a reference has
// no value_type.
template <class R>
auto must(R&& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().display());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*r);
}

// The k-th event of initiative `id` after its creation: the kinds a busy Steward leaves behind.
domain::EventPayload busy(const std::string& id, int k) {
  using C = domain::SuccessCriterion;
  // Used by the verdict kind, where k = 3, 13, 23 gives "tests 0", "tests 1", "tests 2". The
  // criteria set in case 2 hold the first two, so a third of the verdicts name a check outside
  // that list.
  const C check{C::Check{.check = "tests " + std::to_string(k % 3)}};
  // The last digit of k picks the kind, so ten steps in a row give one of each. Kinds that refer
  // to an earlier event rely on k rising by one per call for the same initiative.
  switch (k % 10) {
    case 0: return payload::InitiativeGoalSet{id, "goal " + std::to_string(k)};
    case 1: return payload::InitiativeCommented{id, "a comment that says something about the work " + std::to_string(k)};
    case 2: return payload::InitiativeCriteriaSet{id, {C{C::Check{.check = "tests 0"}}, C{C::Check{.check = "tests 1"}},
                                                       C{C::Judged{.sentence = "people like it"}}}};
    case 3:
      return payload::InitiativeCriterionVerdict{id, check, domain::VerdictOutcome::Failing,
                                                 "exit 1 in repo: 3 tests failed", "abc123"};
    // Among k = 4, 14, 24, 34 the flag is true for 4 and 24, so it alternates from one check-in to
    // the next.
    case 4: return payload::InitiativeCheckedIn{id, "two members running, one waiting", 1200, k % 4 == 0, 40};
    case 5: return payload::InitiativeWakeStarted{id, "w" + std::to_string(k), "A regular Check-in.", 2, 5};
    // k - 1 names the wake that the step before started: k = 5 starts "w5" and k = 6 logs it.
    case 6: return payload::InitiativeWakeLogged{id, "w" + std::to_string(k - 1), "saw", "decided", 12, std::nullopt};
    case 7:
      return payload::InitiativeProposalMade{
          id, "p" + std::to_string(k),
          domain::ProposedChange{domain::ProposedChange::Cancel{.task_id = "t" + std::to_string(k)}}, "not needed"};
    // Answers the proposal of the step before, so k = 8 answers "p7". The flag is true for k = 18
    // and 48 and false for 8, 28 and 38, one in three.
    case 8: return payload::InitiativeProposalAnswered{id, "p" + std::to_string(k - 1), k % 3 == 0, std::nullopt};
    default: return payload::InitiativeSpinOffFiled{id, "s" + std::to_string(k), "t" + std::to_string(k % 7)};
  }
}

struct Ledger {
  std::filesystem::path dir;
  std::unique_ptr<Connection> conn;
  ~Ledger() {
    // SQLite still holds the files open until the connection goes, so it is closed ahead of the
    // removal.
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One ledger for the run; the initiatives' events interleave as they would over months.
Ledger& ledger() {
  static const std::unique_ptr<Ledger> l = [] {
    auto owned = std::make_unique<Ledger>();
    Ledger& made = *owned;
    made.dir = std::filesystem::temp_directory_path() / ("initiative-fold-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made.dir);
    made.conn = std::make_unique<Connection>(must(events::open_in(paths::DataDir(made.dir), "bench"), "open"));
    Connection& conn = *made.conn;
    // The rows are inserted directly, not through the append path, so the replica id that path
    // would supply is fetched here.
    const std::string replica = must(events::ensure_replica_id(conn), "replica");
    // One transaction covers all 100,000 inserts; without it SQLite would commit after every row
    // and the setup would take far longer.
    auto tx = must(ImmediateTransaction::begin(conn), "begin");
    // '__project__' is the stream that the two bare reads ask for by name. ?5 fills both timestamp
    // and hlc_wall, so the two always agree in these rows.
    auto ins = must(conn.prepare("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, "
                                 "hlc_counter, replica_id) VALUES (?1, '__project__', ?2, ?3, ?4, ?5, ?6, ?5, 0, ?7)"),
                    "prepare");
    std::int64_t seq = 0;
    // Writes one event with the next seq. The wall clock is 1,000,000 + seq, so it rises with
    // every row and clock order equals insertion order without any ties to break.
    auto put = [&](const domain::EventPayload& p) {
      ++seq;
      must(ins.bind_all(domain::Event::new_id(), seq, std::string(p.type_name()), std::string(R"({"kind":"system"})"),
                        1'000'000 + seq, domain::write_payload(p), replica),
           "bind");
      must(ins.step(), "insert");
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next call depends on this.
      ins.reset();
    };
    std::vector<std::string> ids;
    for (int i = 0; i < kInitiatives; ++i) {
      // Adding to a twelve-digit number keeps the last group of the id at full width: i = 7 ends
      // in 100000000007. BM_InitiativeById rebuilds an id by the same sum.
      ids.push_back("3f0e2a4c-1b2d-4c5e-8f90-" + std::to_string(100000000000 + i));
      put(payload::InitiativeCreated{ids.back(), "Initiative " + std::to_string(i), domain::InitiativeState::Active, false});
    }
    for (int k = 1; k < kEventsEach; ++k) {
      // The inner loop runs over the initiatives, so neighbouring rows belong to different ones.
      // Event k of initiative i gets seq 50 * k + i + 1: k = 1, i = 0 is row 51, and the last row
      // is 100,000.
      for (const std::string& id : ids) put(busy(id, k));
    }
    must(tx.commit(), "commit");
    return owned;
  }();
  return *l;
}

void BM_ListInitiatives(benchmark::State& state) {
  Connection& conn = *ledger().conn;
  for (auto _ : state) {
    auto list = must(initiatives::list_initiatives(conn), "list");
    if (list.size() != kInitiatives) die("the list lost initiatives");
    benchmark::DoNotOptimize(list);
  }
  // Items are events folded, not initiatives returned, so the rate compares directly with the bare
  // reads.
  state.SetItemsProcessed(state.iterations() * kInitiatives * kEventsEach);
}

void BM_InitiativeById(benchmark::State& state) {
  Connection& conn = *ledger().conn;
  // Takes the initiative in the middle, number 25, whose creation is row 26 of the stream.
  const std::string id = "3f0e2a4c-1b2d-4c5e-8f90-" + std::to_string(100000000000 + kInitiatives / 2);
  for (auto _ : state) benchmark::DoNotOptimize(must(initiatives::get_initiative_by_id(conn, id), "lookup"));
  state.SetItemsProcessed(state.iterations() * kInitiatives * kEventsEach);
}

// The same rows read into typed events in clock order, and nothing folded.
void BM_BareReadEvents(benchmark::State& state) {
  Connection& conn = *ledger().conn;
  for (auto _ : state) {
    auto list = must(events::load_task_events(conn, "__project__"), "load");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kInitiatives * kEventsEach);
}

// The payload texts alone, in the same order, parsed as plain JSON values.
void BM_BareReadJson(benchmark::State& state) {
  Connection& conn = *ledger().conn;
  for (auto _ : state) {
    // Prepared inside the loop, so each iteration pays for the statement and the sort as well as
    // for the parsing.
    auto stmt = must(conn.prepare("SELECT payload FROM events WHERE task_id = '__project__' "
                                  "ORDER BY hlc_wall, hlc_counter, replica_id, id"),
                     "prepare");
    std::size_t n = 0;
    // step gives true while there is a row; must ends the run on an error, so a failed read cannot
    // pass for the end of the stream.
    while (must(stmt.step(), "step")) {
      auto v = json::parse(must(stmt.column_text(0), "text"));
      if (!v) die(v.error().display());
      ++n;
      benchmark::DoNotOptimize(v);
    }
    // A short read would look fast, so the count must come to exactly 100,000.
    if (n != static_cast<std::size_t>(kInitiatives) * kEventsEach) die("rows went missing");
  }
  state.SetItemsProcessed(state.iterations() * kInitiatives * kEventsEach);
}

BENCHMARK(BM_ListInitiatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitiativeById)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadJson)->Unit(benchmark::kMillisecond);

}  // namespace
