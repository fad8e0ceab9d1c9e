// A host for the circuit runner's tests: a real project ledger and real git repositories in a
// private folder, a fresh manual runner (queued jobs, a manual clock), and a replica that records
// what the runner tells its host. Test threads only, except the recorders, which lock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/session/headless.h"
#include "agent/session/session_manager.h"
#include "circuit/circuit.h"
#include "git/runner.h"
#include "git_fixture.h"
#include "json/codec.h"
#include "json/value.h"
#include "replica/replica.h"
#include "runner/runner.h"
#include "runner/texts.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace runner_test {

namespace json = calvorine_core::json;
namespace registry = calvorine_machine::project;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Task;
using calvorine_machine::replica::Result;
using calvorine_machine::replica::StoreError;
using Connection = calvorine_core::store::sqlite::Connection;

struct Notice {
  std::string title;
  std::string body;
};

// Answers the runner from the public members the tests fill in and records what it is told in the
// lists. The ledger, the workspace cleanup and the opening of a span do real work. There are two
// locks: mutex for the records and lanes_, ledger_mutex_ for the connection. It serves one
// project, and ledger() and project() refuse another id.
class RecordingReplica : public calvorine_machine::replica::Replica {
 public:
  RecordingReplica(std::filesystem::path data_dir, std::string project_id, std::vector<std::string> repos)
      : data_(std::move(data_dir)), project_id_(std::move(project_id)), repos_(std::move(repos)),
        runner_(calvorine_machine::circuit::runner::Runner::manual(1'000'000)) {
    // Reads the members, not the parameters of nearly the same name, which have been moved from by
    // now.
    auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(data_), project_id_);
    EXPECT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }

  // ---- what the tests set ----
  std::map<std::string, Circuit> circuits;
  // Given for whichever project asks; nullopt means that there is no default.
  std::optional<std::string> default_circuit;
  std::vector<std::string> read_only;
  // Null until install_agent() fills it. sessions() lends out the bare pointer, so the runner sees
  // null as long as no agent was installed.
  std::unique_ptr<calvorine_machine::agent::session::SessionManager> session_manager;
  // Keyed by repository path. A repository not listed gets default provisioning, not an error.
  std::map<std::string, registry::RepoProvisioning> provisioning;
  std::map<std::string, std::vector<registry::EnvVar>> env;  // by repository path
  // The same answer for whichever task asks; nullopt means the agent left none.
  std::optional<std::string> words;  // the agent's closing words
  bool consent_needed = false;
  // Null unless a test sets it, and headless() then answers null too.
  std::shared_ptr<calvorine_machine::agent::session::HeadlessRegistry> headless_registry;
  std::map<std::string, calvorine_core::templates::TaskTemplate> templates;

  // ---- what the runner did ----
  mutable std::mutex mutex;  // guards the members below
  // Event name and payload, in the order the runner sent them.
  std::vector<std::pair<std::string, json::Value>> emitted;
  std::vector<Notice> notices;
  std::vector<std::string> updated;  // task ids told to the host
  std::vector<std::string> ended;    // task ids whose run ended
  // revoked holds two kinds of entry: a bare token from revoke_token() and "task:<id>" from
  // revoke_task(), so a test can tell which way access was withdrawn.
  std::vector<std::string> registered, revoked;
  // One entry for each record_merge() call, holding all the merge records of that call.
  std::vector<std::vector<calvorine_core::domain::MergeRecord>> landings;
  std::vector<std::string> cleanups;  // "<branch> delete=<flag>"

  calvorine_machine::circuit::runner::Runner& runner() override { return *runner_; }
  // The pointer may be followed without a check because the constructor makes a manual runner, the
  // kind that has such an executor. The same holds for clock().
  calvorine_machine::circuit::runner::ManualExecutor& jobs() { return *runner_->manual_executor(); }
  calvorine_machine::circuit::runner::ManualClock& clock() { return *runner_->manual_clock(); }

  std::shared_ptr<calvorine_machine::host::Host> host() override { return host_; }
  void task_updated(const std::string&, const std::string& task_id) override {
    std::lock_guard lock(mutex);
    updated.push_back(task_id);
  }
  // The lock is held for as long as the callback runs. It is not recursive, so a callback that
  // calls ledger(), events_of() or task() on this replica again would block forever.
  Result<void> ledger(const std::string& project_id, calvorine_machine::replica::LedgerCallback& work) override {
    // Checked before locking and before work runs, so with a foreign project id the callback is
    // not called at all.
    if (project_id != project_id_) return std::unexpected(StoreError::project_not_found(project_id));
    std::lock_guard lock(ledger_mutex_);
    return work(*conn_);
  }
  void local_change(const std::string&) override {}
  // Hands out one mutex per lane, made on first request. Since entries stay for the replica's
  // life, two callers with the same key share the same mutex, and the shared_ptr keeps it valid
  // for a caller that holds it longer.
  std::shared_ptr<std::mutex> circuit_lock(const std::string& lane_key) override {
    std::lock_guard lock(mutex);
    // A new key puts a null pointer in the map, and the next line turns it into a real mutex. Both
    // happen under the lock, so two threads can't each make one.
    auto& m = lanes_[lane_key];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }
  Result<registry::Project> project(const std::string& project_id) override {
    if (project_id != project_id_) return std::unexpected(StoreError::project_not_found(project_id));
    return registry::Project{project_id_, "Test", "TST", repos_, false, false, std::nullopt};
  }
  Result<calvorine_machine::replica::AgentDefaults> agent_defaults(const std::string&) override { return {}; }
  Result<std::optional<std::string>> rebase_model(const std::string&, calvorine_machine::harness::HarnessId) override {
    return std::optional<std::string>();
  }
  Result<calvorine_machine::harness::RunConfig> run_config(const std::string&, const calvorine_machine::harness::Harness&,
                                                           const Task*) override {
    return calvorine_machine::harness::RunConfig{};
  }
  // The lookup is by the exact path text, so a test must use the same spelling as in the replica's
  // list of repositories.
  Result<registry::RepoProvisioning> repo_provisioning(const std::string&, const std::string& repo) override {
    auto it = provisioning.find(repo);
    return it == provisioning.end() ? registry::RepoProvisioning{} : it->second;
  }
  std::vector<registry::EnvVar> repo_env(const std::string&, const std::string& repo) override {
    auto it = env.find(repo);
    return it == env.end() ? std::vector<registry::EnvVar>{} : it->second;
  }
  std::vector<std::string> read_only_repos(const std::string&) override { return read_only; }
  // A base branch set on the task wins unchecked. Only without one is git asked for the
  // repository's default branch, and that call's error is passed on.
  Result<std::string> resolve_base_branch(const Task& task, const std::string&, const std::string& repo) override {
    if (task.base_branch) return *task.base_branch;
    return calvorine_machine::git::default_branch(repo);
  }
  Result<std::optional<std::string>> materialize_inherited_base(
      const registry::Project&, const std::string&, const Task&,
      const std::function<void(const std::string&, const std::string&)>&) override {
    return std::optional<std::string>();
  }
  // An unknown id is a success that holds nothing, not an error, so the runner can tell a missing
  // circuit from a failed read. task_template() answers in the same way.
  Result<std::optional<Circuit>> stored_circuit(const std::string& id) override {
    auto it = circuits.find(id);
    if (it == circuits.end()) return std::optional<Circuit>();
    return std::optional(it->second);
  }
  Result<std::optional<std::string>> default_circuit_id(const std::string&) override { return default_circuit; }
  std::optional<std::string> closing_words(const std::string&, const std::string&) override { return words; }
  std::optional<std::string> mcp_url() override { return "http://127.0.0.1:9/mcp"; }
  void register_token(const std::string& token, const calvorine_machine::mcp::TaskScope&) override {
    std::lock_guard lock(mutex);
    registered.push_back(token);
  }
  void session_harness(const std::string&, calvorine_machine::harness::HarnessId) override {}
  // The prefix keeps a task's id from being mistaken for a token in the shared list.
  void revoke_task(const std::string& task_id) override {
    std::lock_guard lock(mutex);
    revoked.push_back("task:" + task_id);
  }
  void revoke_token(const std::string& token) override {
    std::lock_guard lock(mutex);
    revoked.push_back(token);
  }
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::nullopt; }
  std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos, const std::filesystem::path& ws,
                                             const std::string& branch, bool delete_branch) override;
  Result<bool> action_step_needs_consent(const std::string&, const std::vector<std::string>&) override {
    return consent_needed;
  }
  Result<std::optional<calvorine_core::templates::TaskTemplate>> task_template(const std::string&,
                                                                               const std::string& id) override {
    auto it = templates.find(id);
    if (it == templates.end()) return std::optional<calvorine_core::templates::TaskTemplate>();
    return std::optional(it->second);
  }
  std::optional<std::string> replica_label() override { return "test machine"; }

  // What the host was told, through the recording host that host() answers.
  void emit(std::string_view event, const json::Value& payload) {
    // The recorders lock because the runner may call them from threads other than the test's own.
    std::lock_guard lock(mutex);
    // Copies the name, since a string_view is only good as long as the caller's text.
    emitted.emplace_back(std::string(event), payload);
  }
  void notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex);
    notices.push_back({title, body});
  }
  void run_ended(const std::string&, const std::string& task_id) override {
    std::lock_guard lock(mutex);
    ended.push_back(task_id);
  }
  void cancel_subgraph(const std::string&, const std::string&) override {}
  Result<void> advance_subgraph(const std::string&, const std::string&) override { return {}; }
  calvorine_machine::agent::session::SessionManager* sessions() override { return session_manager.get(); }
  calvorine_machine::agent::session::HeadlessRegistry* headless() override { return headless_registry.get(); }
  std::optional<std::string> finalize_span(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  Result<void> open_working_span(calvorine_machine::harness::HarnessId, const std::string& project_id,
                                 const std::string& task_id, const std::string& session_id, const std::string& folder,
                                 std::int64_t at) override;
  // The text depends on the title alone: the task that make_replica() creates gives "Work on Add a
  // greeting".
  Result<std::string> session_prompt(const std::string&, calvorine_machine::harness::HarnessId, const registry::Project&,
                                     const Task& task, bool, bool) override {
    return "Work on " + task.title;
  }
  // Writes nothing to the ledger. It keeps the records for the test and returns the summary text
  // the runner's own texts make of them.
  Result<std::string> record_merge(const std::string&, const registry::Project&, const Task&,
                                   const std::vector<calvorine_core::domain::MergeRecord>& merges, std::int64_t) override {
    std::lock_guard lock(mutex);
    landings.push_back(merges);
    return calvorine_machine::circuit::runner::texts::merge_summary(merges);
  }
  // Runs no command. Whatever is asked, the step answers with the port "passed" and the output
  // {"passed": 1}.
  Result<calvorine_machine::replica::ActionStepResult> run_action_step(const std::string&, const std::string&,
                                                                       const std::vector<std::string>&) override {
    json::Object o;
    o.emplace_back("passed", json::Value(1));
    return calvorine_machine::replica::ActionStepResult{"passed", json::Value::object(std::move(o))};
  }
  Result<void> session_ended_without_a_run(const std::string&, const std::string&,
                                           const std::optional<std::string>&) override {
    return {};
  }

  // ---- helpers of the tests ----
  Connection& conn() { return *conn_; }
  const std::string& project_id() const { return project_id_; }
  // Reads under the ledger's lock, as the runner does, so it must not be called from inside a
  // ledger callback. The result is a copy that later events don't change.
  std::vector<calvorine_core::domain::Event> events_of(const std::string& task_id) {
    std::lock_guard lock(ledger_mutex_);
    auto all = calvorine_core::store::events::list_events(*conn_, task_id);
    EXPECT_TRUE(all) << all.error().display();
    return all ? *all : std::vector<calvorine_core::domain::Event>{};
  }
  // A fresh copy from the ledger on each call. If the read fails, the test is marked failed and an
  // empty Task comes back.
  Task task(const std::string& task_id) {
    std::lock_guard lock(ledger_mutex_);
    auto t = calvorine_core::store::events::get_task(*conn_, task_id);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Task{};
  }

 private:
  std::filesystem::path data_;
  std::string project_id_;
  std::vector<std::string> repos_;
  std::shared_ptr<calvorine_machine::circuit::runner::Runner> runner_;
  std::mutex ledger_mutex_;  // guards conn_ (the host's database lock)
  // Optional because opening can fail and therefore happens in the constructor's body, after the
  // members exist.
  std::optional<Connection> conn_;
  std::map<std::string, std::shared_ptr<std::mutex>> lanes_;  // never erased
  // Records into this replica; the replica outlives every use the runner makes of it in a test.
  class RecordingHost : public calvorine_machine::host::Host {
   public:
    // Takes a bare pointer on purpose: the replica owns this host, and a shared one back to the
    // replica would keep both alive forever.
    explicit RecordingHost(RecordingReplica* replica) : replica_(replica) {}
    void emit(std::string_view event, const json::Value& payload) override { replica_->emit(event, payload); }
    void notify(const std::string& title, const std::string& body) override { replica_->notify(title, body); }

   private:
    RecordingReplica* replica_;
  };
  // Stores this without using it, so it is fine to make the host while the replica is still being
  // constructed.
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>(this);
};

}  // namespace runner_test

// ---- the replica's operations that do real work ----
#include "checks/provision.h"
#include "domain/payloads/sessions_runs.h"
#include "git/cleanup.h"

namespace runner_test {

// Notes the call and then really removes the workspace through git. The note is made first, so a
// test sees that cleanup was asked for even when git reports problems.
inline std::vector<std::string> RecordingReplica::cleanup_workspace(const std::vector<std::string>& repos,
                                                                    const std::filesystem::path& ws,
                                                                    const std::string& branch, bool delete_branch) {
  {
    // The inner block frees the lock before git starts, so that slow work on the disk doesn't hold
    // up the other recorders.
    std::lock_guard lock(mutex);
    cleanups.push_back(branch + " delete=" + (delete_branch ? "true" : "false"));
  }
  return calvorine_machine::git::cleanup_workspace(repos, ws, branch, delete_branch);
}

// Appends a SessionStarted event to the task in the ledger, at the time the caller gives and with
// the system as its actor. It goes through ledger(), so the project check and the lock apply here
// too, and a failed append comes back as this call's error.
inline Result<void> RecordingReplica::open_working_span(calvorine_machine::harness::HarnessId harness,
                                                        const std::string& project_id, const std::string& task_id,
                                                        const std::string& session_id, const std::string& folder,
                                                        std::int64_t at) {
  return calvorine_machine::replica::with_ledger<void>(*this, project_id, [&](Connection& c) -> Result<void> {
    calvorine_core::domain::payload::SessionStarted started{
        session_id, folder, std::nullopt, std::string(calvorine_machine::harness::to_string(harness))};
    auto stored =
        calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::system(), started, at);
    if (!stored) return std::unexpected(std::move(stored).error());
    return {};
  });
}

}  // namespace runner_test

// ---- the tests' shared road: circuits, the fixture with real repositories and the fake agent ----
#include <fstream>

#include "discovery/discovery.h"
#include "domain/payloads/task_fields.h"
#include "runner/circuit_runner.h"
#include "runner/handoff.h"
#include "runner/steps.h"

namespace runner_test {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;
namespace runner = calvorine_machine::circuit::runner;
namespace steps = calvorine_machine::circuit::steps;
namespace session = calvorine_machine::circuit::session;
namespace texts = calvorine_machine::circuit::runner::texts;
using calvorine_core::circuit::StepRun;
using calvorine_core::domain::TaskState;

// A connection written short: leaving step from by port leads to step to.
struct Link {
  std::string from, port, to;
};

// Uses the id for both leading fields, so tests have to keep only one name per step.
inline cc::Step step(std::string id, cc::StepKind kind) { return cc::Step{id, id, std::move(kind)}; }

// Builds a circuit from steps and links. Nothing is checked here: a link to a step that doesn't
// exist goes in as written.
inline Circuit graph(std::vector<cc::Step> steps_, std::vector<Link> links) {
  Circuit c;
  c.id = "test:graph";
  c.name = "Test graph";
  c.steps = std::move(steps_);
  // The edge's id is put together from its ends, so {"start", "out", "ws"} becomes
  // "start.out->ws". Two equal links would get the same id.
  for (const auto& l : links) c.edges.push_back({l.from + "." + l.port + "->" + l.to, l.from, l.port, l.to});
  c.max_step_runs = 2000;
  return c;
}

// start, workspace, agent, merge, cleanup, end; every failure port to a failing end.
inline Circuit default_road() {
  // The good road is start.out, ws.ok, agent.changes, merge.merged, clean.out and then done. An
  // agent that changes nothing also ends in fail, so a test that wants success has to leave a
  // commit before it finishes the session.
  return graph({step("start", cc::StepKind::Start{}), step("ws", cc::StepKind::PrepareWorkspace{}),
                step("agent", cc::StepKind::AgentSession{}), step("merge", cc::StepKind::Merge{}),
                step("clean", cc::StepKind::Cleanup{true}), step("done", cc::StepKind::End{cc::RunOutcome::Success}),
                step("fail", cc::StepKind::End{cc::RunOutcome::Failure})},
               {{"start", "out", "ws"},
                {"ws", "ok", "agent"},
                {"ws", "failed", "fail"},
                {"agent", "changes", "merge"},
                {"agent", "no_changes", "fail"},
                {"agent", "failed", "fail"},
                {"merge", "merged", "clean"},
                {"merge", "blocked", "fail"},
                {"clean", "out", "done"}});
}

// Picks the events that carry a payload of type K and keeps their order.
template <class K>
std::vector<K> payloads(const std::vector<calvorine_core::domain::Event>& events) {
  std::vector<K> out;
  for (const auto& e : events) {
    // Copied rather than pointed to, so the result stays valid when the events passed in were a
    // temporary, such as the answer of events_of().
    if (const auto* p = e.payload.template get_if<K>()) out.push_back(*p);
  }
  return out;
}

// Fixture that drives the runner by hand. SetUp makes the repository, the replica and one task; a
// test then installs an agent if it needs one, calls begin() and lets queued work run with pump().
// Between pumps queued jobs stand still, so port_of() and error_of() can look at the ledger at a
// chosen point.
class RunnerTest : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    // First, because root_ and plain_repo() used below come from the base fixture.
    GitFixture::SetUp();
    // Noted before the three are overwritten below. nullopt keeps a variable that was not set
    // apart from one set to an empty text.
    for (const char* name : {"CALVORINE_DATA_DIR", "FAKE_AGENT_DIR", "SHELL"}) {
      const char* value = ::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("FAKE_AGENT_DIR", root_.c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    // The repository has to exist before the replica, which is given its path.
    repo_ = plain_repo("app");
    make_replica({repo_.string()});
  }
  void TearDown() override {
    // Before the base fixture's teardown, so that no agent is still at work in the test's folders
    // and the ledger is closed by then.
    stop_program();
    // What discovery remembered may point into this test's agent-bin folder, and a later test in
    // the same process must look again.
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
    GitFixture::TearDown();
  }

  // What a stopping program drops: its agents, queued jobs and timer wakes (which hold the replica).
  void stop_program() {
    // Nothing to stop on the first call, which comes from SetUp, or on a second call in a row.
    if (!replica_) return;
    // The agents go first, so that none of them reports back while the queue and the wakes are
    // being emptied.
    if (replica_->session_manager) replica_->session_manager->kill_all();
    replica_->jobs().discard();
    replica_->runner().discard_wakes();
    // Gives up only this fixture's share. The replica, and with it the ledger connection, closes
    // when the last holder lets go, so a test must not keep a handle() across this.
    replica_.reset();
  }

  // Replaces the replica and creates a new task in it. The old one is stopped first, so it is gone
  // before the same ledger is opened again.
  void make_replica(std::vector<std::string> repos) {
    stop_program();
    // Folder and project id are the same each time, so a second call opens the ledger of the
    // first, with its tasks and events still in it.
    replica_ = std::make_shared<RecordingReplica>(root_ / "data", "proj", std::move(repos));
    auto created = calvorine_core::store::events::create_task(replica_->conn(), calvorine_core::domain::Actor::user(),
                                                              "Add a greeting", std::nullopt, std::nullopt, 1000);
    ASSERT_TRUE(created) << created.error().display();
    // Now names the new task, even where the ledger holds earlier ones.
    task_id_ = created->task.id;
  }

  // The program stopped and started again on the same ledger: the start-up sweep ends the one step
  // the stop left open in the task that ran.
  void restart_and_sweep() {
    // Saved because make_replica() points task_id_ at a new task, while the one to look at is the
    // task that was running when the program stopped.
    const std::string killed_in = task_id_;
    make_replica({repo_.string()});
    task_id_ = killed_in;
    auto swept = runner::sweep_interrupted_steps(handle(), "proj");
    ASSERT_TRUE(swept) << swept.error().display();
    // Exactly one, so call this only when a single step was left open in the whole project.
    EXPECT_EQ(*swept, 1u);
  }

  // The scripted fake agent as the claude program, and a session manager to start it.
  void install_agent(const std::string& scenario) {
    // Call it after make_replica() and again after a restart: the session manager belongs to the
    // current replica and goes with it. The scenario file is replaced each time, so a later call
    // also changes the agent's script.
    const auto bin = root_ / "agent-bin";
    std::filesystem::create_directories(bin);
    std::error_code ec;
    // create_symlink throws if the name is taken, so a link from an earlier call goes first. With
    // ec, a missing link on the first call is no error.
    std::filesystem::remove(bin / "claude", ec);
    std::filesystem::create_symlink(CALVORINE_FAKE_AGENT, bin / "claude");
    // Written to root_, the folder that SetUp put into FAKE_AGENT_DIR.
    std::ofstream(root_ / "claude.scenario") << scenario;
    // The agent's folder goes in front, so that this claude is found before one installed on the
    // machine. The rest of PATH stays, since git and the shell are still needed.
    const char* path = ::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    // Without this, a claude found before PATH changed would be used again.
    calvorine_machine::discovery::forget_binaries();
    // The agent's environment is this test's: no login environment an earlier test captured.
    calvorine_machine::discovery::forget_login_env();
    replica_->session_manager = std::make_unique<calvorine_machine::agent::session::SessionManager>();
  }

  // A share in the replica, as the runner's functions take it.
  std::shared_ptr<calvorine_machine::replica::Replica> handle() { return replica_; }
  // The last part is the name SetUp gave the repository. The folder exists only once the workspace
  // step has run.
  std::filesystem::path worktree() { return root_ / "data" / "workspaces" / task_id_ / "app"; }

  // Starts the circuit on the fixture's task. If that is refused, the test is marked failed and an
  // empty Task comes back.
  Task begin(const Circuit& circuit) {
    auto t = runner::begin(handle(), "proj", task_id_, false, circuit, std::string("ada"));
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Task{};
  }
  // Runs queued step work until none is left.
  void pump() { replica_->jobs().pump(); }
  // Reads the task anew and points into task_. The pointer is good only until the next call of
  // current(), port_of() or error_of(), each of which overwrites task_. Null means that the task
  // has no run or that the run has nothing for this step.
  const StepRun* current(const std::string& step_id) {
    task_ = replica_->task(task_id_);
    return task_.run ? task_.run->current(step_id) : nullptr;
  }
  // The step's port once it finished; "" while it runs or never ran.
  std::string port_of(const std::string& step_id) {
    const auto* s = current(step_id);
    return s != nullptr && s->port ? *s->port : std::string();
  }
  // The text under "error" in the step's output. An empty result covers a step that never ran, an
  // output that is no object, and an error that is missing or not a string.
  std::string error_of(const std::string& step_id) {
    const auto* s = current(step_id);
    if (s == nullptr || !s->output.is_object()) return {};
    const auto* e = s->output.find("error");
    return e != nullptr && e->is_string() ? e->as_string() : std::string();
  }
  // The agent leaves a commit in its worktree and is finished by the person.
  void agent_commits_and_finishes() {
    // Needs the worktree, so begin() and pump() must have brought the run as far as the agent
    // step. The commit comes before the finish, so that the session ends with something to merge.
    commit(worktree(), "greeting");
    auto finished = session::finish_session(handle(), "proj", task_id_, false);
    ASSERT_TRUE(finished) << finished.error().display();
  }

  std::filesystem::path repo_;
  std::shared_ptr<RecordingReplica> replica_;
  std::string task_id_;
  // Keeps the task alive that the pointer returned by current() points into; a local copy there
  // would leave it dangling.
  Task task_;
};


}  // namespace runner_test
