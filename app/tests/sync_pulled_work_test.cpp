// The work that another machine's events leave for this one, carried out here after a pull: two
// machines share one project through the fake cloud service; this one runs the application with
// its sync manager and desktop driver, the scripted fake agent and a recording circuit runner, the
// other is a bare ledger with its own sync cycle and a recording hand for the work its pulls leave
// it. A start request begins one run and only on the machine that may take it, a lost claim pauses
// the agent here, a pause, a resume or a plan decision asked there is carried out here where the
// session lives, a session paused and resumed here starts nothing there, an initiative set going
// there starts its sub-task here, a "Run now" is answered by the machine that owns the Trigger
// (and, asked by a member from her own signed-in machine, fires it there once), and a batch goes
// on past an item that fails. Beside them, the live socket the manager registers
// each engine on measures the service's clock against this machine's.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/payloads/coordination.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "json/write.h"
#include "live_socket/presence.h"
#include "plan/plan_decisions.h"
#include "registry/registry_settings.h"
#include "session_commands_fixture.h"
#include "store/events.h"
#include "store/initiatives.h"
#include "trigger_board/board.h"
#include "triggers/publishing.h"
#include "sync/engine.h"
#include "sync_driver/desktop_driver.h"
#include "sync_manager/manager.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace engine = calvorine_core::sync::engine;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::store::Result;
using calvorine_core::store::sync::SyncCursor;
using calvorine_core::trigger_board::TriggerRunRequest;
using calvorine_test::FakeCloudProcess;

// The other machine's application side: cursors in memory, reports dropped, never primary.
class BareHost final : public calvorine_core::sync::host::SyncHost, public calvorine_core::sync::host::SyncObserver {
 public:
  Result<SyncCursor> push_cursor(const std::string&) override { return get(push_); }
  Result<void> set_push_cursor(const std::string&, const SyncCursor& c) override { return put(push_, c); }
  Result<SyncCursor> pull_cursor(const std::string&) override { return get(pull_); }
  Result<void> set_pull_cursor(const std::string&, const SyncCursor& c) override { return put(pull_, c); }
  Result<void> record_synced_at(const std::string&, std::int64_t) override { return {}; }
  std::optional<std::string> signed_in_account_json() override {
    std::lock_guard lock(mu_);
    return account_;
  }
  // Signs this machine in as the account whose stored JSON is given.
  void sign_in(std::string account_json) {
    std::lock_guard lock(mu_);
    account_ = std::move(account_json);
  }
  Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string&) override {
    return std::optional<std::int64_t>(engine::now_millis());
  }
  Result<std::vector<std::string>> cached_member_ids(const std::string&, const std::vector<std::string>& ids) override {
    return ids;
  }
  Result<void> cache_members(const std::string&, const std::vector<cloudtx::ProjectMember>&, std::int64_t) override {
    return {};
  }
  Result<void> project_stream_pulled(const std::string&) override { return {}; }
  Result<bool> holds_workspace_for(const std::string&, const std::string&) override { return holds_everything; }
  bool is_primary_replica() override { return holds_everything; }
  void tasks_updated(const std::string&, const std::vector<std::string>&) override {}
  // True: the primary replica, holding every task's workspace, so that any start asked of the
  // project would fall to it.
  std::atomic<bool> holds_everything{false};
  void members_updated(const std::string&) override {}
  void project_config_updated(const std::string&) override {}
  void unauthorized(const std::string&, const std::string&) override {}
  void forbidden(const std::string&, const std::string&, const std::optional<std::string>&) override {}

 private:
  Result<SyncCursor> get(const SyncCursor& c) {
    std::lock_guard lock(mu_);
    return c;
  }
  Result<void> put(SyncCursor& slot, const SyncCursor& c) {
    std::lock_guard lock(mu_);
    slot = c;
    return {};
  }
  std::mutex mu_;  // guards push_, pull_ and account_
  SyncCursor push_, pull_;
  std::optional<std::string> account_;
};

// The other machine's hand for pulled work: what its engine handed on, as "operation task-or-id".
class RecordingHandoff final : public calvorine_core::sync::host::CircuitDriver {
 public:
  void drive(const std::string&, const std::vector<std::string>& ids) override { note("drive", ids); }
  void honor_start_requests(const std::string&, const std::vector<std::string>& ids) override { note("start", ids); }
  void honor_session_requests(
      const std::string&,
      const std::vector<std::pair<std::string, calvorine_core::domain::SessionRequestAction>>& requests) override {
    std::vector<std::string> ids;
    for (const auto& [task, action] : requests) ids.push_back(task);
    note("session", ids);
  }
  void honor_plan_decisions(const std::string&, const std::vector<std::string>& ids) override { note("plan", ids); }
  void honor_trigger_run_requests(const std::string&, const std::vector<std::string>& ids) override {
    note("run-now", ids);
  }
  void drive_initiatives(const std::string&, const std::vector<std::string>& ids) override { note("initiative", ids); }
  void claims_lost(const std::string&, const std::vector<std::string>& ids) override { note("lost", ids); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void note(const std::string& op, const std::vector<std::string>& ids) {
    std::lock_guard lock(mu_);
    for (const auto& id : ids) calls_.push_back(op + " " + id);
  }
  std::mutex mu_;  // guards calls_
  std::vector<std::string> calls_;
};

// The other machine: its own data folder and ledger, synced one cycle at a time by the test.
struct OtherMachine {
  std::filesystem::path root;
  std::shared_ptr<BareHost> host = std::make_shared<BareHost>();
  std::unique_ptr<engine::Ctx> ctx;
  std::unique_ptr<cloudtx::SyncTransport> client;
  std::shared_ptr<RecordingHandoff> handoff = std::make_shared<RecordingHandoff>();

  OtherMachine(const std::filesystem::path& folder, const std::string& server, const std::string& cloud_project,
               const std::string& token, std::shared_ptr<const cloudtx::HttpWire> wire)
      : root(folder) {
    std::filesystem::create_directories(root);
    // The project's ledger is made with it; the sync engine opens only one that is there.
    EXPECT_TRUE(events::open_in(calvorine_core::store::paths::DataDir(root), "elsewhere").has_value());
    ctx = std::make_unique<engine::Ctx>(engine::Ctx{"elsewhere", cloud_project, server,
                                                    calvorine_core::store::paths::DataDir(root), host, host});
    ctx->driver = handoff;
    client = std::make_unique<cloudtx::SyncTransport>(server, token, std::move(wire));
  }
  void synced() const {
    auto done = engine::run_sync_cycle(*client, *ctx);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  void append(const std::string& task, calvorine_core::domain::EventPayload p) const {
    auto conn = ctx->ledger();
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto done = events::append_event(*conn, task, Actor::user(), std::move(p), engine::now_millis());
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  std::optional<calvorine_core::domain::Task> task(const std::string& id) const {
    auto conn = ctx->ledger();
    if (!conn) return std::nullopt;
    auto t = events::get_task(*conn, id);
    if (!t) return std::nullopt;
    return *t;
  }
  std::string replica_id() const {
    auto conn = ctx->ledger();
    if (!conn) return {};
    return events::ensure_replica_id(*conn).value_or("");
  }
  void request_start(const std::string& task_id) const {
    const auto now = engine::now_millis();
    append(task_id, payload::StartRequested{"req-" + task_id, now, now + 3'600'000, false});
  }
  void append_project(calvorine_core::domain::EventPayload p) const {
    auto conn = ctx->ledger();
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto done = events::append_project_event(*conn, Actor::user(), std::move(p), engine::now_millis());
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  std::optional<calvorine_core::domain::Initiative> initiative(const std::string& id) const {
    auto conn = ctx->ledger();
    if (!conn) return std::nullopt;
    auto i = calvorine_core::store::initiatives::get_initiative_by_id(*conn, id);
    if (!i) return std::nullopt;
    return *i;
  }
  // What a person here asks of the machine where the task's session lives.
  void request_session(const std::string& task_id, calvorine_core::domain::SessionRequestAction action) const {
    const auto now = engine::now_millis();
    append(task_id, payload::SessionRequested{calvorine_core::domain::Event::new_id(), action, now, now + 3'600'000});
  }
  void request_plan_decision(const std::string& task_id, const calvorine_core::domain::RequestedPlanDecision& d) const {
    auto conn = ctx->ledger();
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto t = events::get_task(*conn, task_id);
    ASSERT_TRUE(t.has_value()) << t.error().display();
    const auto* plan = t->current_plan();
    ASSERT_NE(plan, nullptr) << "the other machine has not seen the plan";
    auto asked = calvorine_core::plan::request_decision(*conn, task_id, plan->id, d, engine::now_millis());
    ASSERT_TRUE(asked.has_value()) << asked.error().display();
  }
};

class PulledWork : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    ASSERT_FALSE(cloud_.url().empty());
    install("claude", "out READY\nread_line\nread_line\nread_line\nhang\n");
    project_ = project_with_repo("PWK");
    run_waits_at_an_agent_step();
    token_ = cloud_.token("owner@example.com");
    cloudtx::SyncTransport owner(cloud_.url(), token_, http_);
    auto made = owner.create_project("Pulled", "PWK", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().display();
    cloud_project_ = made->id;
    other_ = std::make_unique<OtherMachine>(root_ / "elsewhere", cloud_.url(), cloud_project_, token_, http_);

    calvorine_lib::sync_manager::SyncManager::Options options;
    options.wire = [](std::shared_ptr<const std::atomic<bool>> abort) {
      return std::make_shared<calvorine_lib::net::CloudWire>(std::move(abort), 30);
    };
    options.tokens = [](const std::string&) { return std::optional<std::string>(); };
    manager_ = std::make_unique<calvorine_lib::sync_manager::SyncManager>(std::move(options));
    manager_->set_app_handle(app_.get());
    manager_->set_driver_factory(&calvorine_lib::sync_driver::make_driver);
  }
  void TearDown() override {
    manager_.reset();
    EXPECT_TRUE(calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(10)));
    SessionFixture::TearDown();
  }

  // What two machines hand each other takes a cycle on each, or several, and each cycle is many
  // requests: on a busy machine that outlasts the fixture's usual wait.
  static bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return SessionFixture::eventually(pred, bound);
  }
  void start_sync() { manager_->start_sync(project_, cloud_project_, cloud_.url(), token_); }
  void set_primary(bool on) {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::set_primary_replica(reg.connection(), on);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Cycles here and there until the other machine holds every task given.
  void other_sees(const std::vector<std::string>& tasks) {
    ASSERT_TRUE(eventually([&] {
      manager_->force_sync(project_);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      other_->synced();
      for (const auto& t : tasks)
        if (!other_->task(t)) return false;
      return true;
    })) << "the other machine never pulled the tasks";
  }
  // Pushes what the other machine wrote and waits until this machine has pulled it and handed
  // on the work it found there: a cycle that ends after the events came in has run its hand-off.
  void here_pulls(const std::function<bool()>& pulled) {
    other_->synced();
    ASSERT_TRUE(eventually([&] {
      manager_->force_sync(project_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return pulled();
    })) << "this machine never pulled the other's events";
    ASSERT_TRUE(synced_after(engine::now_millis()));
    ASSERT_TRUE(calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(10)));
  }
  // Waits until a cycle that ended after `since` left this machine synced. A cycle is asked for
  // only while none runs: one asked for during each cycle had the loop start the next at once, and
  // on a busy machine it was never seen synced between two of them.
  bool synced_after(std::int64_t since) {
    using Kind = calvorine_core::sync::state::SyncStatus::Kind;
    return eventually(
        [&] {
          const auto s = manager_->status(project_);
          if (s.kind == Kind::Synced && s.last_synced_at > since) return true;
          if (s.kind != Kind::Syncing) manager_->force_sync(project_);
          return false;
        },
        std::chrono::seconds(60));
  }
  // Cycles here and there until what the other machine holds of the task passes `shown`.
  bool other_shows(const std::string& task_id, const std::function<bool(const calvorine_core::domain::Task&)>& shown) {
    return eventually([&] {
      manager_->force_sync(project_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      other_->synced();
      const auto t = other_->task(task_id);
      return t && shown(*t);
    });
  }
  bool running_here(const std::string& task_id) { return state_->task_sessions().is_running(task_id); }
  std::string args_for(const std::string& task_id) const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + "}";
  }
  // A planning task whose agent, on this machine, proposed plan "r1" and ended its turn.
  std::string planning_here(const std::string& title) {
    const std::string t = task(project_, title);
    append(project_, t, payload::SessionStarted{"s-1", "/nonexistent/workspace", std::nullopt, "claude"});
    append(project_, t, payload::SessionStopped{"s-1", "turn ended", std::nullopt});
    append(project_, t, payload::StateChanged{calvorine_core::domain::TaskState::Planning, std::nullopt});
    append(project_, t, payload::PlanProposed{"r1", "Plan: two steps", std::nullopt, std::nullopt, false});
    return t;
  }
  bool has_start_request(const std::string& task_id) { return read_task(project_, task_id).start_request.has_value(); }
  std::size_t begins_of(const std::string& task_id) const {
    std::size_t n = 0;
    for (const auto& c : runner_->calls()) n += c.op == "begin" && c.task_id == task_id;
    return n;
  }

  // The Run now request `id` as the trigger board of a ledger folds it.
  static std::optional<TriggerRunRequest> request_in(calvorine_core::store::sqlite::Connection& c,
                                                     const std::string& id) {
    auto board = calvorine_core::trigger_board::load_requests(c);
    if (!board) return std::nullopt;
    for (const auto& r : board->requests)
      if (r.request_id == id) return r;
    return std::nullopt;
  }
  std::optional<TriggerRunRequest> here_request(const std::string& id) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                               -> Result<std::optional<TriggerRunRequest>> { return request_in(c, id); });
    return r ? *r : std::nullopt;
  }
  std::string replica_here() {
    auto mine = state_->with_ledger(project_, [](calvorine_core::store::sqlite::Connection& c) {
      return events::ensure_replica_id(c);
    });
    EXPECT_TRUE(mine) << mine.error().display();
    return mine.value_or("");
  }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::string project_, cloud_project_, token_;
  std::unique_ptr<OtherMachine> other_;
  std::unique_ptr<calvorine_lib::sync_manager::SyncManager> manager_;
};

TEST_F(PulledWork, AStartRequestBeginsOneRunOnlyOnTheMachineThatMayTakeIt) {
  // Off the primary replica: only a task whose workspace is kept here is started here.
  const std::string plain = task(project_, "Nobody's workspace here");
  const std::string kept = task(project_, "Worked here before");
  std::filesystem::create_directories(root_ / "data" / "workspaces" / kept);
  // On the primary replica any task is, unless another machine holds its claim.
  const std::string any = task(project_, "Any task on the primary");
  const std::string claimed = task(project_, "Claimed elsewhere");
  set_primary(false);
  start_sync();
  other_sees({plain, kept, any, claimed});

  other_->request_start(plain);
  other_->request_start(kept);
  here_pulls([&] { return has_start_request(plain) && has_start_request(kept); });
  EXPECT_EQ(begins_of(plain), 0u);
  EXPECT_EQ(begins_of(kept), 1u);

  set_primary(true);
  other_->append(claimed, payload::TaskClaimed{});
  other_->request_start(claimed);
  other_->request_start(any);
  here_pulls([&] { return has_start_request(any) && has_start_request(claimed); });
  EXPECT_EQ(begins_of(any), 1u);
  EXPECT_EQ(begins_of(claimed), 0u);
  EXPECT_EQ(read_task(project_, any).state, calvorine_core::domain::TaskState::InProgress);

  // More pulls touching the started tasks start nothing again, and the other machine sees its
  // request carried out by the run begun here.
  other_->append(any, payload::TitleChanged{"Any task, renamed"});
  other_->append(kept, payload::TitleChanged{"Worked here, renamed"});
  here_pulls([&] { return read_task(project_, any).title == "Any task, renamed"; });
  here_pulls([&] { return true; });
  EXPECT_EQ(begins_of(any), 1u);
  EXPECT_EQ(begins_of(kept), 1u);
  EXPECT_EQ(begins_of(plain), 0u);
  std::string what;
  ASSERT_TRUE(eventually([&] {
    manager_->force_sync(project_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other_->synced();
    auto seen = other_->task(any);
    what = !seen                  ? "no task"
           : !seen->run             ? "no run"
           : !seen->start_request   ? "no request"
           : seen->start_request->honored_run_id != seen->run->run_id ? "not honoured by that run"
                                    : "";
    return what.empty();
  })) << "the run begun here never reached the other machine: " << what;
}

TEST_F(PulledWork, AClaimTakenElsewherePausesTheAgentHere) {
  const std::string t = task(project_, "Taken over");
  const std::string args = R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(t) + "}";
  ok("continue_task", args);
  ASSERT_TRUE(state_->task_sessions().is_running(t));
  start_sync();
  other_sees({t});

  // A change that leaves the claim here does not stop the agent.
  other_->append(t, payload::TitleChanged{"Still ours"});
  here_pulls([&] { return read_task(project_, t).title == "Still ours"; });
  EXPECT_TRUE(state_->task_sessions().is_running(t));

  other_->append(t, payload::TaskClaimed{});
  const std::string elsewhere = other_->replica_id();
  ASSERT_FALSE(elsewhere.empty());
  here_pulls([&] {
    const auto claim = read_task(project_, t).claim;
    return claim && claim->replica_id == elsewhere;
  });
  EXPECT_TRUE(eventually([&] { return !state_->task_sessions().is_running(t); }));
  EXPECT_EQ(read_task(project_, t).state, calvorine_core::domain::TaskState::NeedsAttention);
}

// A pause, a resume or a plan decision asked on the other machine is carried out here, where the
// task's session lives, and the other machine sees it done through its own pull.
TEST_F(PulledWork, RequestsFromTheOtherMachineAreCarriedOutWhereTheSessionLives) {
  using calvorine_core::domain::PlanRevisionStatus;
  using calvorine_core::domain::RequestedPlanDecision;
  using calvorine_core::domain::SessionRequestAction;
  using calvorine_core::domain::Task;
  start_sync();
  struct Case {
    std::string name;
    std::function<std::string()> prepare_here;           // the task, as this machine has it
    std::function<void(const std::string&)> ask_there;   // the other machine's request
    std::function<bool(const std::string&)> done_here;   // what this machine did
    std::function<bool(const Task&)> shown_there;        // what the other machine sees after pulling
  };
  const auto honoured_session = [](const Task& t) { return t.session_request && t.session_request->honored_at; };
  const auto honoured_plan = [](const Task& t, PlanRevisionStatus s) {
    return t.plan_decision_request && t.plan_decision_request->honored_at && !t.plan_revisions.empty() &&
           t.plan_revisions.front().status == s;
  };
  const Case cases[] = {
      {"pause",
       [&] {
         const std::string t = task(project_, "Paused from elsewhere");
         ok("continue_task", args_for(t));
         return t;
       },
       [&](const std::string& t) { other_->request_session(t, SessionRequestAction::Pause); },
       [&](const std::string& t) { return !running_here(t); },
       [&](const Task& t) { return honoured_session(t) && t.session && !t.session->running; }},
      {"resume",
       [&] {
         const std::string t = task(project_, "Resumed from elsewhere");
         ok("continue_task", args_for(t));
         ok("stop_session", args_for(t));
         return t;
       },
       [&](const std::string& t) { other_->request_session(t, SessionRequestAction::Resume); },
       [&](const std::string& t) { return running_here(t); },
       [&](const Task& t) { return honoured_session(t) && t.session && t.session->running; }},
      {"plan approved", [&] { return planning_here("Approved from elsewhere"); },
       [&](const std::string& t) { other_->request_plan_decision(t, {RequestedPlanDecision::Implement{}}); },
       [&](const std::string& t) {
         return running_here(t) && read_task(project_, t).plan_revisions.front().status == PlanRevisionStatus::Approved;
       },
       [&](const Task& t) { return honoured_plan(t, PlanRevisionStatus::Approved); }},
      {"plan sent back", [&] { return planning_here("Sent back from elsewhere"); },
       [&](const std::string& t) {
         other_->request_plan_decision(t, {RequestedPlanDecision::Refine{"fewer steps"}});
       },
       [&](const std::string& t) {
         return running_here(t) &&
                read_task(project_, t).plan_revisions.front().status == PlanRevisionStatus::Superseded;
       },
       [&](const Task& t) { return honoured_plan(t, PlanRevisionStatus::Superseded); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = c.prepare_here();
    ASSERT_TRUE(other_shows(t, [](const Task& seen) { return seen.session.has_value(); }));
    c.ask_there(t);
    here_pulls([&] { return read_task(project_, t).session_request || read_task(project_, t).plan_decision_request; });
    EXPECT_TRUE(eventually([&] { return c.done_here(t); })) << "this machine did not carry the request out";
    EXPECT_TRUE(other_shows(t, c.shown_there)) << "the other machine never saw the request carried out";
    // The machine that asked hands nothing on for it: the session is not its own.
    EXPECT_EQ(other_->handoff->calls(), std::vector<std::string>{});
  }
}

// A session paused and resumed here shows so on the other machine, which starts nothing of its
// own for it even as the primary replica holding every workspace.
TEST_F(PulledWork, ASessionPausedAndResumedHereShowsThereAndStartsNothingThere) {
  other_->host->holds_everything = true;
  const std::string t = task(project_, "Worked here");
  start_sync();
  ok("continue_task", args_for(t));
  ASSERT_TRUE(other_shows(t, [](const calvorine_core::domain::Task& seen) { return seen.session && seen.session->running; }));
  ok("stop_session", args_for(t));
  ASSERT_TRUE(other_shows(t, [](const calvorine_core::domain::Task& seen) { return seen.session && !seen.session->running; }));
  ok("resume_task", args_for(t));
  ASSERT_TRUE(running_here(t));
  ASSERT_TRUE(other_shows(t, [](const calvorine_core::domain::Task& seen) { return seen.session && seen.session->running; }));
  EXPECT_EQ(other_->handoff->calls(), std::vector<std::string>{});
  EXPECT_TRUE(running_here(t));
}

// An initiative driven here and set going on the other machine: the pull hands it to its Steward
// here, which starts its sub-task; the other machine sees the sub-task's run and drives nothing.
TEST_F(PulledWork, AnInitiativeSetGoingElsewhereStartsItsSubTaskHereAndTheOtherSeesTheRun) {
  using calvorine_core::domain::InitiativeState;
  const auto here_project_event = [&](calvorine_core::domain::EventPayload p) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_project_event(c, Actor::user(), p, engine::now_millis());
    });
    ASSERT_TRUE(r) << r.error().display();
  };
  here_project_event(payload::InitiativeCreated{"i1", "Login", InitiativeState::Paused, false});
  calvorine_core::domain::StewardSettings steward;
  steward.width = 1;
  steward.max_open_filed = 5;
  here_project_event(payload::InitiativeStewardSet{"i1", steward});
  ASSERT_TRUE(state_->with_ledger(project_, [](calvorine_core::store::sqlite::Connection& c) {
    return events::ensure_replica_id(c);
  }));
  here_project_event(payload::InitiativeDriverClaimed{"i1", std::nullopt});
  const std::string member = task(project_, "Sign-in form");
  append(project_, member, payload::InitiativeChanged{"Login"});
  start_sync();
  other_sees({member});
  ASSERT_TRUE(eventually([&] {
    other_->synced();
    return other_->initiative("i1").has_value();
  }));
  EXPECT_EQ(begins_of(member), 0u) << "a paused initiative starts nothing";

  other_->append_project(payload::InitiativeStateChanged{"i1", InitiativeState::Active});
  const auto active_here = [&] {
    auto i = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::initiatives::get_initiative_by_id(c, "i1");
    });
    return i && i->state == InitiativeState::Active;
  };
  here_pulls(active_here);
  EXPECT_TRUE(eventually([&] { return begins_of(member) == 1; })) << "the Steward here did not start the sub-task";
  EXPECT_TRUE(other_shows(member, [](const calvorine_core::domain::Task& seen) { return seen.run.has_value(); }))
      << "the sub-task's run never reached the other machine";
  // The initiative and the run are this machine's to drive, not the other's.
  EXPECT_EQ(other_->handoff->calls(), std::vector<std::string>{});
  EXPECT_EQ(begins_of(member), 1u);
}

// "Run now" pressed on the other machine for a Trigger of this one: the pull hands the request on
// here, which answers it (a refusal here, since the asker is no member the directory knows), and
// the other machine reads the answer; the request the other machine owns is its own to answer.
TEST_F(PulledWork, ARunNowRequestIsAnsweredOnlyByTheMachineThatOwnsTheTrigger) {
  ok("save_trigger", R"({"trigger":{"id":"nightly","projectId":)" + quote(project_) +
                         R"(,"name":"Nightly","enabled":true,"source":{"kind":"schedule","rule":"every day at 9am",)"
                         R"("timeZone":"UTC"},"target":{"kind":"make_task","templateId":"none"}}})");
  start_sync();
  auto mine = state_->with_ledger(project_, [](calvorine_core::store::sqlite::Connection& c) {
    return events::ensure_replica_id(c);
  });
  ASSERT_TRUE(mine) << mine.error().display();
  const std::string theirs = other_->replica_id();
  ASSERT_FALSE(theirs.empty());
  const auto now = engine::now_millis();
  other_->append_project(payload::TriggerRunRequested{"run-here", "nightly", "Nightly", *mine, now, now + 3'600'000});
  other_->append_project(payload::TriggerRunRequested{"run-there", "own", "Own", theirs, now, now + 3'600'000});
  here_pulls([&] { return here_request("run-here") && here_request("run-there"); });
  ASSERT_TRUE(eventually([&] {
    const auto r = here_request("run-here");
    return r && r->answer;
  })) << "this machine never answered the request for its Trigger";

  std::optional<TriggerRunRequest> seen;
  ASSERT_TRUE(eventually([&] {
    manager_->force_sync(project_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other_->synced();
    auto conn = other_->ctx->ledger();
    seen = conn ? request_in(*conn, "run-here") : std::nullopt;
    return seen && seen->answer;
  })) << "the answer never reached the other machine";
  EXPECT_EQ(seen->answer->status, "failed");
  const std::string refusal = " runs Triggers only for current members of this Project";
  const std::string reason = seen->answer->reason.value_or("");
  EXPECT_TRUE(reason.size() > refusal.size() && reason.ends_with(refusal)) << reason;
  // The other machine's own request stays open here and is handed to the other machine's hand.
  const auto left = here_request("run-there");
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->answer);
  // (each pull there that touches the project stream offers it again until it is answered)
  const auto handed = other_->handoff->calls();
  EXPECT_FALSE(handed.empty());
  for (const auto& call : handed) EXPECT_EQ(call, "run-now run-there");
}

// "Run now" pressed by a member on her own machine for a Trigger of this one that starts a standing
// task: she joined after this machine last listed the members, so the request she pushes, written
// under her account, is the first this machine hears of her. The pull here fires the Trigger once,
// starts the task's run here and answers "started"; a later pull fires nothing more, and her next
// pull reads the answer.
TEST_F(PulledWork, AMembersRunNowFiresTheTriggerHereOnceAndTheAskerReadsItStarted) {
  const std::string standing = task(project_, "Standing task");
  ok("save_trigger", R"({"trigger":{"id":"again","projectId":)" + quote(project_) +
                         R"(,"name":"Again","enabled":true,"source":{"kind":"manual"},)"
                         R"("target":{"kind":"start_task","taskId":)" + quote(standing) + "}}}");
  auto bound = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> Result<void> {
    auto stmt = CV_TRY(
        reg.connection().prepare("UPDATE projects SET cloud_project_id = ?2, cloud_server_url = ?3 WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind_all(project_, cloud_project_, cloud_.url()));
    CV_TRY_VOID(stmt.step());
    return {};
  });
  ASSERT_TRUE(bound) << bound.error().display();
  start_sync();
  // A first cycle here lists the members while the owner is the only one.
  ASSERT_TRUE(synced_after(engine::now_millis()));

  // She joins through an invitation and signs in on her machine, whose ledger then writes as her.
  const std::string email = "asker@example.com";
  const auto account = cloud_.control("token", R"({"email":")" + email + R"(","ttlMs":3600000})");
  ASSERT_NE(account.find("token"), nullptr);
  ASSERT_NE(account.find("userId"), nullptr);
  const std::string her_token = account.find("token")->as_string();
  const std::string her_id = account.find("userId")->as_string();
  auto invite = cloudtx::SyncTransport(cloud_.url(), token_, http_).create_invite(cloud_project_, email);
  ASSERT_TRUE(invite) << invite.error().display();
  auto joined = cloudtx::SyncTransport(cloud_.url(), her_token, http_).accept_invite(invite->token);
  ASSERT_TRUE(joined) << joined.error().display();
  OtherMachine hers(root_ / "hers", cloud_.url(), cloud_project_, her_token, http_);
  hers.host->sign_in(R"({"userId":)" + quote(her_id) + R"(,"email":)" + quote(email) + R"(,"serverUrl":)" +
                     quote(cloud_.url()) + "}");
  engine::record_ledger_author(*hers.ctx);
  const std::string mine = replica_here();
  const auto now = engine::now_millis();
  hers.append_project(payload::TriggerRunRequested{"run-again", "again", "Again", mine, now, now + 3'600'000});
  hers.synced();
  const std::string directory = "/projects/" + cloud_project_ + "/members";
  const auto listed = cloud_.hits(directory);

  here_pulls([&] { return here_request("run-again").has_value(); });
  ASSERT_TRUE(eventually([&] {
    const auto r = here_request("run-again");
    return r && r->answer;
  })) << "this machine never answered the request for its Trigger";
  const auto answered = here_request("run-again");
  EXPECT_EQ(answered->requested_by, std::optional<std::string>(her_id));
  EXPECT_EQ(answered->answer->status, "started") << answered->answer->reason.value_or("");
  EXPECT_EQ(answered->answer->task_id, std::optional<std::string>(standing));
  EXPECT_TRUE(eventually([&] { return begins_of(standing) == 1; })) << "the standing task's run never began here";
  const auto fires_here = [&] {
    return ok("list_trigger_fires", R"({"projectId":)" + quote(project_) + R"(,"triggerId":"again"})").as_array();
  };
  const auto fires = fires_here();
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(text_of(fires[0], "cause"), "companion");
  EXPECT_EQ(text_of(fires[0], "status"), "started");
  EXPECT_EQ(text_of(fires[0], "taskId"), standing);
  // The directory was fetched once for her, before the request went out, and not again at the cycle's end.
  EXPECT_EQ(cloud_.hits(directory), listed + 1);

  // A later pull that touches the project stream again (her request for a Trigger this machine
  // does not have) hands on only the new request: the answered one fires nothing more.
  hers.append_project(payload::TriggerRunRequested{"run-gone", "gone", "Gone", mine, now, now + 3'600'000});
  hers.synced();
  here_pulls([&] { return here_request("run-gone").has_value(); });
  ASSERT_TRUE(eventually([&] {
    const auto r = here_request("run-gone");
    return r && r->answer;
  })) << "this machine never answered the second request";
  EXPECT_EQ(here_request("run-gone")->answer->reason,
            std::optional<std::string>(calvorine_lib::triggers::machine_name() + " no longer has the Trigger \u201cGone\u201d"));
  EXPECT_EQ(begins_of(standing), 1u);
  EXPECT_EQ(fires_here().size(), 1u);

  std::optional<TriggerRunRequest> seen;
  ASSERT_TRUE(eventually([&] {
    manager_->force_sync(project_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hers.synced();
    auto conn = hers.ctx->ledger();
    seen = conn ? request_in(*conn, "run-again") : std::nullopt;
    return seen && seen->answer;
  })) << "the answer never reached the asking machine";
  EXPECT_EQ(seen->answer->status, "started");
  EXPECT_EQ(seen->answer->task_id, std::optional<std::string>(standing));
  EXPECT_EQ(seen->answer->reason, std::nullopt);
  EXPECT_EQ(hers.handoff->calls(), std::vector<std::string>{});
  EXPECT_EQ(begins_of(standing), 1u);
}

using PulledWorkDriver = calvorine_test::SessionFixture;

TEST_F(PulledWorkDriver, ABatchGoesOnPastAFailedItemAndWithoutTheApplicationDoesNothing) {
  install("claude", "out READY\nhang\n");
  const std::string project = project_with_repo("DRV");
  run_waits_at_an_agent_step();
  const std::string t = task(project, "Asked for elsewhere");
  const auto now = engine::now_millis();
  remote(project, t, "start_requested",
         R"({"type":"start_requested","requestId":"q1","requestedAt":)" + std::to_string(now) +
             R"(,"expiresAt":)" + std::to_string(now + 3'600'000) + "}",
         "other-replica");

  calvorine_lib::sync_driver::DesktopDriver idle(nullptr);
  idle.honor_start_requests(project, {t});
  idle.claims_lost(project, {t});
  ASSERT_TRUE(calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(0)));
  EXPECT_TRUE(runner_->calls().empty());

  testing::internal::CaptureStderr();
  calvorine_lib::sync_driver::DesktopDriver driver(app_.get());
  driver.honor_start_requests(project, {"no-such-task", t});
  const bool ended = calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(10));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(err.find("could not honour the start request on no-such-task: "), std::string::npos) << err;
  EXPECT_EQ(runner_->ops(), (std::vector<std::string>{"resolve_circuit", "ensure_runnable", "begin"}));
  EXPECT_EQ(read_task(project, t).state, calvorine_core::domain::TaskState::InProgress);

  // A run that cannot be advanced is its line and tells the windows nothing; the next is advanced
  // and told. A Steward step that fails is its line too.
  const auto told = [&](const std::string& task_id) {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) {
      const auto* id = e.event == "task://updated" ? e.payload.find("taskId") : nullptr;
      n += id != nullptr && id->is_string() && id->as_string() == task_id;
    }
    return n;
  };
  const auto told_before = told(t);
  testing::internal::CaptureStderr();
  driver.drive(project, {"no-such-task", t});
  driver.drive_initiatives(project, {"no-such-initiative"});
  const bool driven = calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(10));
  const std::string drive_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(driven);
  EXPECT_NE(drive_err.find("circuit: could not drive no-such-task after a sync pull: "), std::string::npos)
      << drive_err;
  EXPECT_NE(drive_err.find("steward: could not advance no-such-initiative after a sync pull: "), std::string::npos)
      << drive_err;
  EXPECT_EQ(told("no-such-task"), 0u);
  EXPECT_GT(told(t), told_before);
}

// The manager's engines on the live socket: who this machine is and how far its clock runs from
// the service's reach the snapshot and the windows; stopping the project's sync leaves its socket
// and roster but keeps what was learnt of the server.
TEST_F(PulledWork, TheLiveSocketMeasuresTheServicesClockAndStoppingSyncKeepsIt) {
  namespace ls = calvorine_lib::live_socket;
  auto presence = std::make_shared<ls::LivePresence>();
  presence->board().set_emitter([this](std::string_view event, const calvorine_core::json::Value& payload) {
    shell_.emit_all(event, payload);
  });
  manager_->set_live_channel(presence);
  start_sync();
  const std::string server = cloud_.url() + "/";  // the binding as a person may have typed it
  ASSERT_TRUE(eventually([&] {
    const auto s = presence->snapshot(project_, server);
    return s.channel.state == ls::PresenceChannel::State::Live && s.self_user_id && s.clock_skew_ms;
  }));
  // On loopback the two clocks are one; the time in transit counts in, but not seconds of it.
  EXPECT_LT(std::abs(*presence->snapshot(project_, server).clock_skew_ms), 2'000);

  // A service whose clock runs a minute behind this machine's: the skew is this clock minus its.
  const auto behind = engine::now_millis() - 60'000;
  cloud_.control("live", R"({"mode":"send","text":"{\"type\":\"ready\",\"serverTime\":)" +
                             std::to_string(behind) + R"(}"})");
  ASSERT_TRUE(eventually([&] { return presence->snapshot(project_, server).clock_skew_ms.value_or(0) >= 60'000; }));
  const auto skew = *presence->snapshot(project_, server).clock_skew_ms;
  EXPECT_LT(skew, 62'000);
  std::string told;
  for (const auto& e : shell_.emitted()) {
    if (e.event != "clock://skew") continue;
    told.clear();
    calvorine_core::json::write_value(told, e.payload);
  }
  EXPECT_EQ(told, R"({"serverUrl":")" + cloud_.url() + R"(","skewMs":)" + std::to_string(skew) + "}");

  manager_->stop_sync(project_);
  const auto after = presence->snapshot(project_, server);
  EXPECT_EQ(after.channel, ls::PresenceChannel::off());
  EXPECT_TRUE(after.members.empty());
  EXPECT_EQ(after.clock_skew_ms, std::optional<std::int64_t>(skew));
  EXPECT_TRUE(after.self_user_id.has_value());
  // Without the binding's server there is nothing to find them by.
  EXPECT_EQ(presence->snapshot(project_, std::nullopt).clock_skew_ms, std::nullopt);
  manager_->set_live_channel(nullptr);
  presence->stop_all();
}

}  // namespace
