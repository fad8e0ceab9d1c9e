// The work that another machine's events leave for this one, carried out here after a pull: two
// machines share one project through the fake cloud service; this one runs the application with
// its sync manager and desktop driver, the scripted fake agent and a recording circuit runner, the
// other is a bare ledger with its own sync cycle. A start request begins one run and only on the
// machine that may take it, a lost claim pauses the agent here, and a batch goes on past an item
// that fails. Beside them, the live socket the manager registers each engine on measures the
// service's clock against this machine's.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/payloads/coordination.h"
#include "domain/payloads/task_fields.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "json/write.h"
#include "live_socket/presence.h"
#include "registry/registry_settings.h"
#include "session_commands_fixture.h"
#include "store/events.h"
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
using calvorine_test::FakeCloudProcess;

// The other machine's application side: cursors in memory, reports dropped, never primary.
class BareHost final : public calvorine_core::sync::host::SyncHost, public calvorine_core::sync::host::SyncObserver {
 public:
  Result<SyncCursor> push_cursor(const std::string&) override { return get(push_); }
  Result<void> set_push_cursor(const std::string&, const SyncCursor& c) override { return put(push_, c); }
  Result<SyncCursor> pull_cursor(const std::string&) override { return get(pull_); }
  Result<void> set_pull_cursor(const std::string&, const SyncCursor& c) override { return put(pull_, c); }
  Result<void> record_synced_at(const std::string&, std::int64_t) override { return {}; }
  std::optional<std::string> signed_in_account_json() override { return std::nullopt; }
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
  Result<bool> holds_workspace_for(const std::string&, const std::string&) override { return false; }
  bool is_primary_replica() override { return false; }
  void tasks_updated(const std::string&, const std::vector<std::string>&) override {}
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
  std::mutex mu_;  // guards push_ and pull_
  SyncCursor push_, pull_;
};

// The other machine: its own data folder and ledger, synced one cycle at a time by the test.
struct OtherMachine {
  std::filesystem::path root;
  std::shared_ptr<BareHost> host = std::make_shared<BareHost>();
  std::unique_ptr<engine::Ctx> ctx;
  std::unique_ptr<cloudtx::SyncTransport> client;

  OtherMachine(const std::filesystem::path& folder, const std::string& server, const std::string& cloud_project,
               const std::string& token, std::shared_ptr<const cloudtx::HttpWire> wire)
      : root(folder) {
    std::filesystem::create_directories(root);
    ctx = std::make_unique<engine::Ctx>(engine::Ctx{"elsewhere", cloud_project, server,
                                                    calvorine_core::store::paths::DataDir(root), host, host});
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
    const auto seen = engine::now_millis();
    ASSERT_TRUE(eventually([&] {
      manager_->force_sync(project_);
      const auto s = manager_->status(project_);
      return s.kind == calvorine_core::sync::state::SyncStatus::Kind::Synced && s.last_synced_at > seen;
    }));
    ASSERT_TRUE(calvorine_lib::sync_driver::wait_for_batches(std::chrono::seconds(10)));
  }
  bool has_start_request(const std::string& task_id) { return read_task(project_, task_id).start_request.has_value(); }
  std::size_t begins_of(const std::string& task_id) const {
    std::size_t n = 0;
    for (const auto& c : runner_->calls()) n += c.op == "begin" && c.task_id == task_id;
    return n;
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
