// The circuit runner's tick against the raw work it cannot avoid: one tick pass on a task with 1k
// and 10k events against one read of its task_state row and its JSON; a tick that takes 499 actions
// against 499 appends of events of the tick's kinds and sizes, each in its own transaction, through
// plain SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "circuit/circuit.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/codec.h"
#include "replica/replica.h"
#include "runner/circuit_runner.h"
#include "runner/runner.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace paths = calvorine_core::store::paths;
namespace payload = calvorine_core::domain::payload;
namespace registry = calvorine_machine::project;
namespace runner = calvorine_machine::circuit::runner;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::store::sqlite::ImmediateTransaction;
using calvorine_machine::replica::Result;
using calvorine_bench::must;

// A host with one ledger and nothing else: every operation the ticks measured here never reach
// answers plainly.
class BenchReplica : public calvorine_machine::replica::Replica {
 public:
  // Takes the ledger connection over by move, so the caller's variable is spent afterwards. The
  // runner here is the manual one; StartReplica below swaps in the process's own by overriding
  // runner().
  explicit BenchReplica(Connection conn) : conn_(std::move(conn)), runner_(runner::Runner::manual(1'000'000)) {}
  // Hands out the connection without taking mutex_. The caller has to know that no ledger()
  // callback is using it at that moment.
  Connection& conn() { return conn_; }

  std::shared_ptr<calvorine_machine::host::Host> host() override { return host_; }
  void task_updated(const std::string&, const std::string&) override {}
  // The lock is held for the whole callback, so pieces of work on the ledger run one after
  // another. std::mutex is not recursive: a callback that called ledger() or circuit_lock() on
  // this same object would block on itself.
  Result<void> ledger(const std::string&, calvorine_machine::replica::LedgerCallback& work) override {
    std::lock_guard lock(mutex_);
    return work(conn_);
  }
  void local_change(const std::string&) override {}
  // The same key gets the same mutex for as long as the replica lives, which is what lets two
  // callers exclude each other. mutex_ covers only the look-up; the lane comes back unlocked and
  // the caller locks it.
  std::shared_ptr<std::mutex> circuit_lock(const std::string& key) override {
    std::lock_guard lock(mutex_);
    // operator[] inserts a null pointer for a new key, and the next line turns it into a real
    // mutex.
    auto& m = lanes_[key];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }
  // Any id is accepted. The fourth field is the repository list: empty here, one entry in
  // StartReplica.
  Result<registry::Project> project(const std::string& id) override { return registry::Project{id, "B", "B", {}, false, false, std::nullopt}; }
  Result<calvorine_machine::replica::AgentDefaults> agent_defaults(const std::string&) override { return {}; }
  Result<std::optional<std::string>> rebase_model(const std::string&, calvorine_machine::harness::HarnessId) override {
    return std::optional<std::string>();
  }
  Result<calvorine_machine::harness::RunConfig> run_config(const std::string&, const calvorine_machine::harness::Harness&,
                                                           const domain::Task*) override {
    return calvorine_machine::harness::RunConfig{};
  }
  Result<registry::RepoProvisioning> repo_provisioning(const std::string&, const std::string&) override { return {}; }
  std::vector<registry::EnvVar> repo_env(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> read_only_repos(const std::string&) override { return {}; }
  std::optional<calvorine_machine::checks::ProvisionReport> provision_worktree(const std::string&, const std::string&,
                                                                          const std::string&,
                                                                          const registry::RepoProvisioning&,
                                                                          const std::vector<registry::EnvVar>&) override {
    return std::nullopt;
  }
  Result<std::string> resolve_base_branch(const domain::Task&, const std::string&, const std::string&) override {
    return std::string("main");
  }
  Result<std::optional<std::string>> materialize_inherited_base(
      const registry::Project&, const std::string&, const domain::Task&,
      const std::function<void(const std::string&, const std::string&)>&) override {
    return std::optional<std::string>();
  }
  // Success around an empty optional means that nothing is stored, which is different from an
  // error. The benches pass their circuit to start() or begin() themselves.
  Result<std::optional<calvorine_core::circuit::Circuit>> stored_circuit(const std::string&) override {
    return std::optional<calvorine_core::circuit::Circuit>();
  }
  Result<std::optional<std::string>> default_circuit_id(const std::string&) override {
    return std::optional<std::string>();
  }
  std::optional<std::string> closing_words(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<std::string> mcp_url() override { return std::nullopt; }
  void register_token(const std::string&, const calvorine_machine::mcp::TaskScope&) override {}
  void session_harness(const std::string&, calvorine_machine::harness::HarnessId) override {}
  void revoke_task(const std::string&) override {}
  void revoke_token(const std::string&) override {}
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::nullopt; }
  std::vector<std::string> cleanup_workspace(const std::vector<std::string>&, const std::filesystem::path&,
                                             const std::string&, bool) override {
    return {};
  }
  Result<bool> action_step_needs_consent(const std::string&, const std::vector<std::string>&) override { return false; }
  Result<std::optional<calvorine_core::templates::TaskTemplate>> task_template(const std::string&,
                                                                               const std::string&) override {
    return std::optional<calvorine_core::templates::TaskTemplate>();
  }
  std::optional<std::string> replica_label() override { return std::nullopt; }
  runner::Runner& runner() override { return *runner_; }
  void run_ended(const std::string&, const std::string&) override {}
  void cancel_subgraph(const std::string&, const std::string&) override {}
  Result<void> advance_subgraph(const std::string&, const std::string&) override { return {}; }
  // Null is enough for the circuits run on this host, which have only start, wait and gate steps.
  // StartReplica, whose circuit has an agent session, returns a real manager.
  calvorine_machine::agent::session::SessionManager* sessions() override { return nullptr; }
  calvorine_machine::agent::session::HeadlessRegistry* headless() override { return nullptr; }
  std::optional<std::string> finalize_span(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  Result<void> open_working_span(calvorine_machine::harness::HarnessId, const std::string&, const std::string&,
                                 const std::string&, const std::string&, std::int64_t) override {
    return {};
  }
  Result<std::string> session_prompt(const std::string&, calvorine_machine::harness::HarnessId, const registry::Project&,
                                     const domain::Task&, bool, bool) override {
    return std::string();
  }
  Result<std::string> record_merge(const std::string&, const registry::Project&, const domain::Task&,
                                   const std::vector<domain::MergeRecord>&, std::int64_t) override {
    return std::string();
  }
  Result<calvorine_machine::replica::ActionStepResult> run_action_step(const std::string&, const std::string&,
                                                                       const std::vector<std::string>&) override {
    return calvorine_machine::replica::ActionStepResult{};
  }
  Result<void> session_ended_without_a_run(const std::string&, const std::string&,
                                           const std::optional<std::string>&) override {
    return {};
  }

 protected:
  // Every event the runner sends the host; the start bench waits for its first output here.
  virtual void on_emit(std::string_view /*event*/) {}

 private:
  // Keeps a plain pointer back, because the replica owns the relay through host_ and a shared_ptr
  // in both directions would keep both alive for good. A copy of host() must therefore not be used
  // after the replica is gone.
  class Relay : public calvorine_machine::host::Host {
   public:
    explicit Relay(BenchReplica* replica) : replica_(replica) {}
    // Passes on the event's name and drops its value. The call is virtual, so a derived replica
    // sees the events by overriding on_emit alone.
    void emit(std::string_view event, const calvorine_core::json::Value&) override { replica_->on_emit(event); }

   private:
    BenchReplica* replica_;
  };
  Connection conn_;
  std::shared_ptr<runner::Runner> runner_;
  // Guards conn_ inside ledger() and the lanes_ map inside circuit_lock().
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> lanes_;
  // `this` is handed over before the object is fully built, which works because Relay's
  // constructor only stores the pointer and emits nothing.
  std::shared_ptr<Relay> host_ = std::make_shared<Relay>(this);
};

// The id fills the first two fields, and the edges below name their ends by the same string.
cc::Step step(std::string id, cc::StepKind kind) { return cc::Step{id, id, std::move(kind)}; }

// What one untimed round costs the database: statements started (BEGIN and COMMIT included) and
// pages written to the log, counted while the object lives. Reported per action beside the times.
class WorkCount {
 public:
  // The page counter runs for the life of the connection, so its value is noted here and
  // subtracted in report(); the last argument 0 leaves it unreset. A connection has one trace
  // callback, so a second WorkCount on it would silence the first.
  explicit WorkCount(Connection& conn) : db_(conn.raw()) {
    int high = 0;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &pages_before_, &high, 0);
    // The callback comes when a statement begins to run, not for each row it returns, so a query
    // with many rows does not inflate the count.
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &WorkCount::on_statement, this);
  }
  // SQLite holds the address of this object as the callback's context, so a copy would not be the
  // one that is counting.
  WorkCount(const WorkCount&) = delete;
  WorkCount& operator=(const WorkCount&) = delete;
  // Unhooks the callback; otherwise the next statement would write into a destroyed object. The
  // connection has to outlive the count, which is why the benches declare it first.
  ~WorkCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

  // Divides the totals since construction by the number of actions: 1,497 statements over 499
  // actions are reported as 3. The object goes on counting afterwards, so work done between the
  // measured round and this call would be included.
  void report(benchmark::State& state, double actions) const {
    int pages = 0;
    int high = 0;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &pages, &high, 0);
    state.counters["statements_per_action"] = static_cast<double>(statements_) / actions;
    state.counters["pages_per_action"] = static_cast<double>(pages - pages_before_) / actions;
  }

 private:
  // A static function, since SQLite takes a plain C callback; `self` is the pointer given at
  // registration.
  static int on_statement(unsigned, void* self, void*, void*) {
    ++static_cast<WorkCount*>(self)->statements_;
    return 0;
  }
  sqlite3* db_;
  int pages_before_ = 0;
  std::int64_t statements_ = 0;
};

// A run that waits for a person, on a task that carries `size` events.
struct Waiting {
  std::shared_ptr<BenchReplica> replica;
  std::string task;
};

// Builds the ledger for a size once and keeps it until the process ends. The library may call a
// benchmark function several times while it settles the iteration count, and the tick and the raw
// read ask for the same sizes, so both measure the same task without paying for the appends again.
Waiting& waiting_task(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Waiting>> cache;
  // A new size gets a null slot, filled at the end. The reference stays valid when other sizes are
  // added, since std::map does not move its entries.
  auto& slot = cache[size];
  if (slot) return *slot;
  auto conn = must(events::open_in(paths::DataDir(calvorine_bench::scratch_root()), "tick-" + std::to_string(size)),
                   "open");
  auto replica = std::make_shared<BenchReplica>(std::move(conn));
  auto created = must(events::create_task(replica->conn(), domain::Actor::user(), "benched", std::nullopt, std::nullopt, 1),
                      "create");
  cc::Circuit circuit;
  circuit.id = "bench";
  circuit.name = "bench";
  circuit.steps = {step("start", cc::StepKind::Start{}), step("wait", cc::StepKind::WaitForUser{"Decide"})};
  // An edge reads as id, source step, outlet, target step: "e" leads from the "out" of start to
  // wait.
  circuit.edges = {{"e", "start", "out", "wait"}};
  // The run is started before the events are added, so they pile up on a task that already has a
  // waiting run.
  must(runner::start(replica, "p", created.task.id, circuit), "start");
  // Times start at 10, after the creation at 1, and rise by one. The task ends up with somewhat
  // more than `size` events, because its creation and the start of the run are stored as well.
  for (std::int64_t i = 0; i < size; ++i) {
    must(events::append_event(replica->conn(), created.task.id, domain::Actor::user(),
                              payload::TitleChanged{"title " + std::to_string(i)}, 10 + i),
         "append");
  }
  slot = std::make_unique<Waiting>(Waiting{replica, created.task.id});
  return *slot;
}

void BM_TickPass(benchmark::State& state) {
  // Fetched outside the loop, so building the ledger is not timed.
  auto& w = waiting_task(state.range(0));
  // Nobody answers the wait step, so each iteration repeats the same pass over the same state.
  for (auto _ : state) must(runner::tick(w.replica, "p", w.task), "tick");
}
BENCHMARK(BM_TickPass)->Arg(1000)->Arg(10000);

void BM_RawTaskStateRead(benchmark::State& state) {
  auto& w = waiting_task(state.range(0));
  for (auto _ : state) {
    // Prepared inside the loop, so compiling the SQL is part of the figure along with the row read
    // and the parse.
    auto stmt = must(w.replica->conn().prepare("SELECT data FROM task_state WHERE id = ?1"), "prepare");
    must(stmt.bind_all(w.task), "bind");
    must(stmt.step(), "step");
    auto task = calvorine_core::json::from_text<domain::Task>(must(stmt.column_text(0), "column"));
    // Keeps the compiler from dropping the parsed task, which nothing else uses.
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_RawTaskStateRead)->Arg(1000)->Arg(10000);

// A gate that never holds and loops to itself: one tick takes 499 starts and finishes.
void BM_Tick499Actions(benchmark::State& state) {
  // The replica and its ledger are shared by all iterations of one call, while every iteration
  // adds its own task.
  auto conn = must(events::open_in(paths::DataDir(calvorine_bench::scratch_root()), "allowance"), "open");
  auto replica = std::make_shared<BenchReplica>(std::move(conn));
  cc::Circuit circuit;
  circuit.id = "loop";
  circuit.name = "loop";
  circuit.steps = {step("start", cc::StepKind::Start{}),
                   step("loop", cc::StepKind::Gate{cc::Expr::attempts("loop", cc::CmpOp::Gt, 1'000'000)})};
  // Edge "b" leads the gate's "false" outlet back to the gate itself, which is what gives the tick
  // endless work.
  circuit.edges = {{"a", "start", "out", "loop"}, {"b", "loop", "false", "loop"}};
  // Far above the attempts of one tick, so this cap is not what ends the measured work.
  circuit.max_step_runs = 100'000;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Creating the task is set-up and stays off the clock. A fresh task per round also keeps the
    // event history equally short each time, where a reused one would grow.
    state.PauseTiming();
    ++n;
    auto created = must(events::create_task(replica->conn(), domain::Actor::user(), "loop " + std::to_string(n),
                                            std::nullopt, std::nullopt, n),
                        "create");
    state.ResumeTiming();
    // The timed call is start(), so the figure holds the setting up of the run as well as the
    // tick's actions.
    must(runner::start(replica, "p", created.task.id, circuit), "start");
  }
  auto created = must(events::create_task(replica->conn(), domain::Actor::user(), "counted", std::nullopt, std::nullopt,
                                          n + 1),
                      "create");
  // One more round, on its own task and outside the timed loop, so that the trace callback does
  // not slow the measured ones.
  WorkCount count(replica->conn());
  must(runner::start(replica, "p", created.task.id, circuit), "start");
  // The divisor is written out by hand, here and in the raw bench. If the number of actions in a
  // tick changes, both have to follow or the per-action figures drift.
  count.report(state, 499);
  // Covers every event of the counted task, its creation included, so the average is not purely
  // that of gate events. An aggregate without GROUP BY yields exactly one row, hence the single
  // step().
  auto sizes = must(replica->conn().prepare("SELECT AVG(length(payload)), COUNT(*) FROM events WHERE task_id = ?1"), "sizes");
  must(sizes.bind_all(created.task.id), "bind");
  must(sizes.step(), "step");
  state.counters["payload_bytes"] = must(sizes.column_f64(0), "avg");
  state.counters["events"] = static_cast<double>(must(sizes.column_i64(1), "count"));
}
BENCHMARK(BM_Tick499Actions)->Unit(benchmark::kMillisecond);

void BM_Raw499Appends(benchmark::State& state) {
  auto conn = must(events::open_in(paths::DataDir(calvorine_bench::scratch_root()), "raw499"), "open");
  // Looked up once before the loop, so the appends only bind the value.
  const std::string replica = must(events::ensure_replica_id(conn), "replica");
  // Events of the sizes and kinds the tick stores: a gate's start and its finish, in turn.
  const std::string run_id = domain::Event::new_id();
  const std::string step_run_id = domain::Event::new_id();
  calvorine_core::json::Object passed;
  passed.emplace_back("passed", calvorine_core::json::Value(false));
  // The payloads are serialised once, up front. The raw figure therefore leaves out the cost of
  // writing JSON, which makes it a floor and not an equal of the tick.
  const std::pair<std::string, std::string> bodies[] = {
      {"step_started", domain::write_payload(payload::StepStarted{run_id, step_run_id, "loop", 1, std::nullopt, std::nullopt})},
      {"step_finished", domain::write_payload(payload::StepFinished{run_id, step_run_id, "false",
                                                                    calvorine_core::json::Value::object(std::move(passed))})},
  };
  // Lives outside the lambda, so numbering goes on from round to round and no sequence number of
  // the task 'raw' comes twice in this call.
  std::int64_t seq = 0;
  auto round = [&] {
    for (int i = 0; i < 499; ++i) {
      // Begun and committed inside the loop: each append pays for a commit of its own, as the
      // comparison calls for.
      auto tx = must(ImmediateTransaction::begin(conn), "begin");
      // Six parameters fill the ten columns: ?2 serves as sequence number, timestamp and wall
      // clock alike, while the task id and the counter are literals.
      auto ins = must(conn.prepare("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, "
                                   "hlc_counter, replica_id) VALUES (?1, 'raw', ?2, ?3, ?4, ?2, ?5, ?2, 0, ?6)"),
                      "prepare");
      ++seq;
      // seq is raised first, so the first row has seq 1 and takes bodies[1], the finish; seq 2
      // takes bodies[0], the start. With 499 rows the first round stores 250 finishes and 249
      // starts, and the next one begins with a start.
      const auto& [type, body] = bodies[seq % 2];
      must(ins.bind_all(domain::Event::new_id(), seq, type, std::string(R"({"kind":"system"})"), body, replica), "bind");
      must(ins.step(), "insert");
      must(tx.commit(), "commit");
    }
  };
  for (auto _ : state) round();
  // Counted on a separate round after the timed ones, as in the tick bench.
  WorkCount count(conn);
  round();
  count.report(state, 499);
  // The plain mean of the two bodies, which holds for the rows to within one, since the kinds
  // alternate.
  state.counters["payload_bytes"] = static_cast<double>(bodies[0].second.size() + bodies[1].second.size()) / 2;
}
BENCHMARK(BM_Raw499Appends)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- start path: start_task to the agent's first output ----
// A run on the built-in road (start, workspace, agent session) through the process's own runner
// (its pool and clock), a real repository and the scripted fake agent standing in for claude,
// until the agent's first terminal output; against `git worktree add` of the same branch and the
// same fake started directly in a pseudo-terminal through the one terminal code.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "agent/session/pty.h"
#include "agent/session/session_manager.h"
#include "discovery/discovery.h"
#include "git/cleanup.h"
#include "runner/steps.h"

namespace {

namespace start_bench {

namespace session = calvorine_machine::agent::session;

// The bench host with a project of one repository, a session manager, the process's runner and a
// signal on the first "session://output".
class StartReplica : public BenchReplica {
 public:
  // The base class still builds its manual runner, but the overridden runner() returns the
  // process's one kept here.
  StartReplica(Connection conn, std::string repo)
      : BenchReplica(std::move(conn)), repo_(std::move(repo)), runner_(runner::Runner::for_process()),
        sessions_(std::make_unique<session::SessionManager>()) {}

  runner::Runner& runner() override { return *runner_; }
  session::SessionManager* sessions() override { return sessions_.get(); }
  Result<registry::Project> project(const std::string& id) override {
    return registry::Project{id, "Bench", "BEN", {repo_}, false, false, std::nullopt};
  }
  std::optional<std::string> mcp_url() override { return "http://127.0.0.1:9/mcp"; }
  Result<std::string> session_prompt(const std::string&, calvorine_machine::harness::HarnessId, const registry::Project&,
                                     const domain::Task& task, bool, bool) override {
    return "Work on " + task.title;
  }
  // The base class answers this without a write; here the session's start is stored as an event,
  // so that append belongs to the path being measured. A failed append goes back to the caller as
  // the error.
  Result<void> open_working_span(calvorine_machine::harness::HarnessId harness, const std::string& project_id,
                                 const std::string& task_id, const std::string& session_id, const std::string& folder,
                                 std::int64_t at) override {
    return calvorine_machine::replica::with_ledger<void>(*this, project_id, [&](Connection& c) -> Result<void> {
      payload::SessionStarted started{session_id, folder, std::nullopt,
                                      std::string(calvorine_machine::harness::to_string(harness))};
      auto stored = events::append_event(c, task_id, domain::Actor::system(), started, at);
      if (!stored) return std::unexpected(std::move(stored).error());
      return {};
    });
  }
  // Output may be reported from another thread than the one waiting, so the flag is set under its
  // lock before the waiter is woken. Events with other names are ignored.
  void on_emit(std::string_view event) override {
    if (event != "session://output") return;
    std::lock_guard lock(seen_mutex_);
    output_seen_ = true;
    seen_.notify_all();
  }

  // Has to run before the task is begun. Left out, the flag of the round before would end the wait
  // at once; called later, it could wipe out output that had already arrived.
  void expect_output() {
    std::lock_guard lock(seen_mutex_);
    output_seen_ = false;
  }
  // True once the agent printed, false when 30 s passed without it.
  bool wait_output() {
    std::unique_lock lock(seen_mutex_);
    // The predicate is tested before sleeping and after each wake-up, so output that came before
    // this call counts and a spurious wake-up does not.
    return seen_.wait_for(lock, std::chrono::seconds(30), [&] { return output_seen_; });
  }

 private:
  std::string repo_;
  std::shared_ptr<runner::Runner> runner_;
  std::unique_ptr<session::SessionManager> sessions_;
  std::mutex seen_mutex_;  // guards output_seen_
  std::condition_variable seen_;
  bool output_seen_ = false;
};

// Both "changes" and "no_changes" lead to success, so the road ends the same way whether or not
// the agent touched a file. A failure of the workspace or of the session leads to "fail".
cc::Circuit start_road() {
  cc::Circuit c;
  c.id = "bench:start";
  c.name = "bench start";
  c.steps = {step("start", cc::StepKind::Start{}), step("ws", cc::StepKind::PrepareWorkspace{}),
             step("implement", cc::StepKind::AgentSession{}),
             step("done", cc::StepKind::End{cc::RunOutcome::Success}),
             step("fail", cc::StepKind::End{cc::RunOutcome::Failure})};
  c.edges = {{"a", "start", "out", "ws"},          {"b", "ws", "ok", "implement"},
             {"c", "ws", "failed", "fail"},        {"d", "implement", "changes", "done"},
             {"e", "implement", "no_changes", "done"}, {"f", "implement", "failed", "fail"}};
  return c;
}

// The scratch world both cases share: a repository with one commit on "main", the fake agent
// installed as claude on PATH printing one line and then waiting, and the data folder.
struct World {
  std::filesystem::path root;
  std::filesystem::path repo;
  std::filesystem::path claude;
};

// Runs its set-up once, on first use. The environment changes apply to the whole process and are
// never undone, so whatever runs later in it sees them too.
const World& world() {
  static const World w = [] {
    World made;
    made.root = calvorine_bench::scratch_root() / "start";
    made.repo = made.root / "repo";
    std::filesystem::create_directories(made.repo);
    calvorine_bench::must_git(made.repo, {"init", "-q", "-b", "main"});
    // The identity is set in this repository, so the commit below does not depend on the machine's
    // own git configuration.
    calvorine_bench::must_git(made.repo, {"config", "user.email", "bench@example.invalid"});
    calvorine_bench::must_git(made.repo, {"config", "user.name", "Bench"});
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // git adds it.
    std::ofstream(made.repo / "README") << "bench\n";
    calvorine_bench::must_git(made.repo, {"add", "README"});
    // A commit is needed: "main" has nothing for a worktree to be cut from until there is one.
    calvorine_bench::must_git(made.repo, {"commit", "-q", "-m", "first"});
    const auto bin = made.root / "agent-bin";
    std::filesystem::create_directories(bin);
    made.claude = bin / "claude";
    // The link is named claude, and its folder goes to the front of PATH below, so a look-up by
    // name finds the fake even where a real one is installed.
    std::filesystem::create_symlink(CALVORINE_FAKE_AGENT, made.claude);
    std::ofstream(made.root / "claude.scenario") << "out ready\nhang\n";
    // May be null when PATH is unset; the next line then falls back to the usual system folders.
    const char* path = ::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("FAKE_AGENT_DIR", made.root.c_str(), 1);
    ::setenv("CALVORINE_DATA_DIR", (made.root / "data").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    // Comes after the PATH change, so that a binary found under the old PATH is not used instead
    // of the fake.
    calvorine_machine::discovery::forget_binaries();
    // Read once per process at start-up in the program, so not on the measured path.
    (void)calvorine_machine::discovery::login_shell_env();
    return made;
  }();
  return w;
}

// Takes the task's worktree and branch away again, so each round cuts a fresh one.
void remove_checkout(const std::filesystem::path& checkout, const std::string& branch) {
  // The worktree goes first, because git refuses to delete a branch that is still checked out in
  // one. --force removes it even with changed or untracked files inside, and -D deletes the branch
  // without asking whether it was merged.
  calvorine_bench::must_git(world().repo, {"worktree", "remove", "--force", checkout.string()});
  calvorine_bench::must_git(world().repo, {"branch", "-D", "-q", branch});
}

void BM_StartTaskToFirstOutput(benchmark::State& state) {
  const auto& w = world();
  // The same folder that world() put into CALVORINE_DATA_DIR, and the one the workspace path is
  // built from below.
  auto conn = must(events::open_in(paths::DataDir(w.root / "data"), "start"), "open");
  auto replica = std::make_shared<StartReplica>(std::move(conn), w.repo.string());
  const auto circuit = start_road();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    auto created = must(events::create_task(replica->conn(), domain::Actor::user(), "Add a greeting " + std::to_string(n),
                                            std::nullopt, std::nullopt, n),
                        "create");
    replica->expect_output();
    state.ResumeTiming();
    // The clock covers this call and the wait after it, and stops again as soon as the first
    // output is seen.
    must(runner::begin(replica, "p", created.task.id, false, circuit, std::nullopt), "begin");
    if (!replica->wait_output()) calvorine_bench::die("the agent printed nothing within 30 s");
    state.PauseTiming();
    (void)replica->sessions()->kill(created.task.id);
    domain::Task task;
    // Read through the ledger's lock and not through conn(), because the runner's pool may still
    // be writing to the same connection.
    must(calvorine_machine::replica::with_ledger<void>(*replica, "p",
                         [&](Connection& c) -> Result<void> {
                           auto read = events::get_task(c, created.task.id);
                           if (!read) return std::unexpected(std::move(read).error());
                           task = std::move(*read);
                           return {};
                         }),
         "task");
    // Makes sure the output came from a run that reached the session step. The branch is checked
    // as well, since the clean-up dereferences it.
    if (!task.run || task.run->current("implement") == nullptr || !task.branch) {
      calvorine_bench::die("the session step never started");
    }
    remove_checkout(calvorine_machine::circuit::steps::workspace_path(w.root / "data", task.id) / "repo", *task.branch);
    state.ResumeTiming();
  }
}
// Real time, because the work happens in pool threads and child processes, which the CPU time of
// the benchmark's own thread would miss.
BENCHMARK(BM_StartTaskToFirstOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// `git worktree add` of a new branch, then the same fake agent in a pseudo-terminal of the same
// size until its first byte.
void BM_WorktreeAddAndSpawn(benchmark::State& state) {
  const auto& w = world();
  const auto direct = w.root / "direct";
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    // A numbered folder and branch per round, so that no two checkouts share a path or a name.
    const auto checkout = direct / std::to_string(n) / "repo";
    const std::string branch = "bench/direct-" + std::to_string(n);
    state.ResumeTiming();
    calvorine_bench::must_git(w.repo, {"worktree", "add", "-q", "-b", branch, checkout.string(), "main"});
    auto opened = session::Pty::open(40, 120);
    if (!opened) calvorine_bench::die("openpty: " + opened.error());
    auto [pty, subordinate] = std::move(*opened);
    session::PtyCommand command;
    command.program = w.claude.string();
    command.cwd = checkout.string();
    command.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
    // Takes the subordinate end over by move; this function keeps only `pty`, the side it reads
    // from.
    auto pid = session::Pty::spawn(command, std::move(subordinate));
    if (!pid) calvorine_bench::die("spawn: " + pid.error());
    session::PtyChild child(*pid);
    pollfd ready{pty.fd(), POLLIN, 0};
    // The limit in milliseconds equals the 30 s of wait_output(). Both a timeout (0) and an error
    // (-1) differ from 1 and end the run. A hang-up also makes poll return 1, and the read below
    // catches that case.
    if (::poll(&ready, 1, 30'000) != 1) calvorine_bench::die("the agent printed nothing within 30 s");
    char byte = 0;
    if (::read(pty.fd(), &byte, 1) != 1) calvorine_bench::die("read from the terminal failed");
    state.PauseTiming();
    // The child is killed and waited for before its checkout is removed, since that folder is its
    // working directory.
    child.kill();
    (void)child.wait();
    remove_checkout(checkout, branch);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorktreeAddAndSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace start_bench

}  // namespace
// ---- end of start path ----
