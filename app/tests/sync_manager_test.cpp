// The sync engines as the application runs them: the registry-backed host's cursors, members and
// machine facts, the observer's window events with the one "sync://unauthorized" after a refused
// token that cannot be renewed, and the manager against the fake cloud service (start, replace and
// stop order, a forced sync waking a sleeping loop, offline and catching up, resuming at start-up,
// the status and sync-now commands).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "json/source.h"
#include "json/write.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "registry/members.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "shell/invocation.h"
#include "shell/recording_shell.h"
#include "state/state.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/settings.h"
#include "sync/engine.h"
#include "sync_host/desktop_observer.h"
#include "sync_host/registry_host.h"
#include "sync_manager/manager.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace events = calvorine_core::store::events;
namespace registry = calvorine_lib::store::registry;
namespace json = calvorine_core::json;
using calvorine_core::domain::Actor;
using calvorine_core::store::sync::SyncCursor;
using calvorine_core::sync::state::SyncStatus;
using calvorine_lib::sync_host::Renewal;
using calvorine_test::FakeCloudProcess;
using Kind = SyncStatus::Kind;

// Calls the predicate every 20 ms until it holds or the time is up, then once more, so a condition
// that came true during the last sleep still counts. The predicate runs many times on the test's
// thread and must bear repetition; some tests force a sync inside it on purpose. An expected
// failure costs the full wait, eight seconds unless the caller says otherwise.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(8)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A temporary data directory with its registry and one project, and the application around it.
class SyncAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-syncmgr-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    // The call takes no path, so CALVORINE_DATA_DIR has to name the temporary folder before it.
    // ledger() builds the same "data" path by hand; the two must agree, or the tests would write
    // events to one folder while the engines read another.
    auto reg = registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    reg_.emplace(std::move(*reg));
    auto p = registry::create_project(reg_->connection(), "Voyager", "VOQ", {}, 1);
    ASSERT_TRUE(p) << p.error().display();
    project_ = p->id;
    state_ = std::make_unique<calvorine_lib::commands::AppState>();
    app_ = std::make_unique<calvorine_lib::App>(shell_, jobs_);
    // The application is given the state by reference while the fixture keeps owning it, so state_
    // has to outlive app_.
    app_->manage(*state_);
  }
  // The order matters. The job pool stops first, because its jobs use the application; then the
  // shared renewer is emptied, so no later test calls a lambda that captured this test's locals.
  // The application goes before the state it refers to, and the registry is closed before its
  // folder is removed. Removal reports through an error code, so a failed clean-up does not throw.
  void TearDown() override {
    jobs_.shutdown();
    calvorine_lib::sync_host::install_renewer({});
    app_.reset();
    state_.reset();
    reg_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Gives copies of the recorded events with exactly this name, in the order they were emitted.
  // The record grows over the whole test, so a test that looks several times takes the count
  // beforehand and compares the difference.
  std::vector<calvorine_lib::shell::RecordingShell::Emitted> emitted(const std::string& event) const {
    std::vector<calvorine_lib::shell::RecordingShell::Emitted> out;
    for (auto& e : shell_.emitted())
      if (e.event == event) out.push_back(e);
    return out;
  }
  // Payloads are compared as written JSON, so an extra key, a missing key or a null in place of an
  // omitted key shows up as a difference.
  static std::string text(const json::Value& v) {
    std::string out;
    json::write_json(out, v);
    return out;
  }
  // ASSERT_TRUE leaves only the function it stands in, and it needs a void return. A failed
  // statement is therefore recorded as a failure, but the calling test carries on.
  void exec(const std::string& sql) {
    auto r = reg_->connection().exec(sql);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Each call opens a connection of its own, so a test writes beside a running engine instead of
  // sharing the engine's connection. The open is checked with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  events::Connection ledger() const {
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
    EXPECT_TRUE(conn.has_value());
    return std::move(conn).value();
  }
  // Writes the task to the local ledger and tells the manager nothing; the test decides whether a
  // forced sync, a change notice or a nudge wakes the engine. The returned id is what cloud_has()
  // looks for, and it is empty when the creation failed.
  std::string create_task(const std::string& title) const {
    auto conn = ledger();
    auto made = events::create_cloud_task(conn, Actor::user(), title, std::nullopt, std::nullopt,
                                          calvorine_core::sync::engine::now_millis());
    EXPECT_TRUE(made.has_value()) << made.error().display();
    return made ? made->task.id : std::string();
  }
  // One call through the command table: (ok, the answer's JSON text).
  std::pair<bool, std::string> call(const std::string& command, const std::string& args_json) {
    // The slot is shared between the invocation, which is moved into the dispatcher, and this
    // function, which waits on it for the answer. The argument text has to be valid JSON, since
    // the parse result is used without a check.
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs args;
    args.value = *json::parse(args_json);
    calvorine_lib::shell::Invocation inv(command, std::move(args), "main", slot);
    const bool handled = calvorine_lib::dispatch::dispatch(*app_, calvorine_lib::command_table(), std::move(inv));
    // The slot learns what dispatch returned before it is waited on. A call that ends without an
    // answer comes back as a failed pair with a readable marker, so a comparison in a test prints
    // something useful.
    slot->dispatched(handled);
    auto out = slot->wait();
    if (!out.answer) return {false, "<no answer>"};
    return {out.answer->ok, out.answer->json};
  }

  std::filesystem::path dir_;
  std::optional<calvorine_lib::store::Registry> reg_;
  std::string project_;
  // The shell and the job pool are declared before the application built on them. Members are
  // destroyed in reverse order, so both still exist when app_ goes, even if TearDown did not get
  // that far.
  calvorine_lib::shell::RecordingShell shell_;
  calvorine_lib::JobPool jobs_;
  std::unique_ptr<calvorine_lib::commands::AppState> state_;
  std::unique_ptr<calvorine_lib::App> app_;
};

// ---- The registry host -------------------------------------------------------------------------

using RegistryHostTest = SyncAppTest;

TEST_F(RegistryHostTest, CursorsStartAtZeroAndEachIsWrittenWithoutTouchingTheOther) {
  calvorine_lib::sync_host::RegistryHost host;
  // Nothing has been written for this project yet, so both reads must turn a missing row into the
  // zero cursor instead of an error. A first sync starts from there.
  EXPECT_TRUE(host.push_cursor(project_)->is_zero());
  EXPECT_TRUE(host.pull_cursor(project_)->is_zero());

  ASSERT_TRUE(host.record_synced_at(project_, 42));  // makes the row with both cursors at zero
  EXPECT_TRUE(host.push_cursor(project_)->is_zero());

  const SyncCursor push{10, 1, "replica-a", "event-1"};
  const SyncCursor pull{20, 2, "replica-b", "event-2"};
  ASSERT_TRUE(host.set_push_cursor(project_, push));
  ASSERT_TRUE(host.set_pull_cursor(project_, pull));
  EXPECT_EQ(*host.push_cursor(project_), push);
  EXPECT_EQ(*host.pull_cursor(project_), pull);
  // Only the push cursor moves here, from 10 to 30. The pull cursor must still read 20 afterwards,
  // and the new sync time must leave the push cursor at 30: three values of one row, each written
  // alone.
  const SyncCursor later{30, 0, "replica-a", "event-3"};
  ASSERT_TRUE(host.set_push_cursor(project_, later));
  EXPECT_EQ(*host.pull_cursor(project_), pull);
  ASSERT_TRUE(host.record_synced_at(project_, 99));
  EXPECT_EQ(*host.push_cursor(project_), later);
  // The time is read straight from the table, past the host. It must be 99, which shows that the
  // second record replaced the 42 written when the row was made.
  auto st = reg_->connection().prepare("SELECT last_synced_at FROM sync_cursors WHERE project_id = ?1");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, project_));
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_i64(0).value_or(0), 99);
}

TEST_F(RegistryHostTest, TheMembersDirectoryMarksLeaversOnceAndTakesThemBack) {
  calvorine_lib::sync_host::RegistryHost host;
  const std::string cloud = "cloud-1";
  const cloudtx::ProjectMember ann{"u-ann", "ann@example.com", "Ann", "owner", 1};
  const cloudtx::ProjectMember bob{"u-bob", "bob@example.com", std::nullopt, "member", 2};
  // Never refreshed reads as no value, not as time zero, so a caller can tell the two apart.
  EXPECT_EQ(*host.members_last_refreshed_at(cloud), std::nullopt);
  ASSERT_TRUE(host.cache_members(cloud, {ann, bob}, 1'000));
  EXPECT_EQ(*host.members_last_refreshed_at(cloud), std::optional<std::int64_t>(1'000));

  // An empty list changes nothing, nobody is marked as gone.
  ASSERT_TRUE(host.cache_members(cloud, {}, 2'000));
  // The refresh time also stays at 1,000 instead of moving to 2,000: an empty answer does not
  // count as a refresh, so the directory does not look fresher than the last real list.
  EXPECT_EQ(*host.members_last_refreshed_at(cloud), std::optional<std::int64_t>(1'000));
  auto listed = calvorine_lib::store::members::list(reg_->connection(), cloud);
  ASSERT_TRUE(listed);
  for (const auto& m : *listed) EXPECT_FALSE(m.former) << m.user_id;

  // Bob is marked as gone purely because this non-empty list leaves him out; no separate removal
  // is reported. The list at 4,000 names him again and clears the mark.
  ASSERT_TRUE(host.cache_members(cloud, {ann}, 3'000));
  auto bob_now = calvorine_lib::store::members::resolve(reg_->connection(), cloud, "u-bob");
  ASSERT_TRUE(bob_now);
  EXPECT_TRUE(bob_now->former);
  // A leaver's row stays: asked for, they come back, and an id asked twice comes back twice.
  EXPECT_EQ(*host.cached_member_ids(cloud, {"u-bob", "u-zed", "u-ann", "u-bob"}),
            (std::vector<std::string>{"u-bob", "u-ann", "u-bob"}));

  ASSERT_TRUE(host.cache_members(cloud, {ann, bob}, 4'000));
  bob_now = calvorine_lib::store::members::resolve(reg_->connection(), cloud, "u-bob");
  ASSERT_TRUE(bob_now);
  EXPECT_FALSE(bob_now->former);
  EXPECT_EQ(bob_now->name, "bob");  // no name: the e-mail's local part
}

TEST_F(RegistryHostTest, MachineFactsReadOnlyWhatIsExactlySo) {
  calvorine_lib::sync_host::RegistryHost host;
  EXPECT_FALSE(host.is_primary_replica());
  // The comparison is exact: different case, a trailing space, "1" and an empty value all read as
  // not primary, as does the setting that was never stored. A value someone mistyped therefore
  // cannot make the machine primary.
  for (const auto& [value, primary] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"True", false}, {"true ", false}, {"1", false}, {"", false}}) {
    ASSERT_TRUE(registry::set_app_setting(reg_->connection(), "primary_replica", value));
    EXPECT_EQ(host.is_primary_replica(), primary) << "'" << value << "'";
  }

  EXPECT_EQ(host.signed_in_account_json(), std::nullopt);
  calvorine_lib::secrets::MemorySecretStore secrets;
  ASSERT_TRUE(registry::set_cloud_account(reg_->connection(), secrets, R"({"userId":"u-1"})"));
  // As stored: the credentials stay in the credential store.
  EXPECT_EQ(host.signed_in_account_json(), std::optional<std::string>(R"({"userId":"u-1"})"));

  // The folder "elsewhere" really exists beside "workspaces", and ".." names the existing data
  // folder. The two false answers below must therefore come from the form of the id; a plain check
  // that the directory exists would say true. "task-file" exists as well, but is not a directory.
  const auto workspaces = dir_ / "data" / "workspaces";
  std::filesystem::create_directories(workspaces / "task-dir");
  std::ofstream(workspaces / "task-file") << "not a folder";
  std::filesystem::create_directories(dir_ / "data" / "elsewhere");
  EXPECT_TRUE(*host.holds_workspace_for(project_, "task-dir"));
  EXPECT_FALSE(*host.holds_workspace_for(project_, "task-file"));
  EXPECT_FALSE(*host.holds_workspace_for(project_, "task-missing"));
  // A pulled id that would step out of the workspaces folder names no folder at all.
  EXPECT_FALSE(*host.holds_workspace_for(project_, "../elsewhere"));
  EXPECT_FALSE(*host.holds_workspace_for(project_, ".."));
}

TEST_F(RegistryHostTest, ThePulledProjectStreamSettingsReachTheRegistry) {
  {
    // The setting goes into the project's ledger only, as a pull would leave it. The registry can
    // learn it only through project_stream_pulled(). The block closes the connection before the
    // host does its work.
    auto conn = ledger();
    ASSERT_TRUE(events::set_project_setting(conn, "agent_model", std::string("model-from-the-cloud"), 1'000));
  }
  calvorine_lib::sync_host::RegistryHost host;
  ASSERT_TRUE(host.project_stream_pulled(project_));
  // A failed read and an unset model both collapse to no value here, so either one fails the
  // comparison.
  EXPECT_EQ(registry::get_agent_model(reg_->connection(), project_).value_or(std::nullopt),
            std::optional<std::string>("model-from-the-cloud"));
}

// ---- The observer ------------------------------------------------------------------------------

using DesktopObserverTest = SyncAppTest;

TEST_F(DesktopObserverTest, ReportsBecomeOneEventEachWithExactlyTheirKeys) {
  calvorine_lib::sync_host::DesktopObserver observer(app_.get(), {});
  // Three ids give three events and the empty list gives none, so the total is three, not four.
  // The second payload is checked to show that each event carries its own task id in the order
  // given.
  observer.tasks_updated("p-1", {"t-1", "t-2", "t-3"});
  observer.tasks_updated("p-1", {});
  auto tasks = emitted("task://updated");
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(text(tasks[1].payload), R"({"projectId":"p-1","taskId":"t-2"})");

  observer.members_updated("p-1");
  observer.project_config_updated("p-1");
  ASSERT_EQ(emitted("members://updated").size(), 1u);
  EXPECT_EQ(text(emitted("project-config://updated").at(0).payload), R"({"projectId":"p-1"})");

  // An unknown account is sent as an explicit null, so the windows find the same three keys
  // whether or not the e-mail is known.
  observer.forbidden("p-1", "https://cloud.example", std::nullopt);
  observer.forbidden("p-1", "https://cloud.example", "ann@example.com");
  auto forbidden = emitted("sync://forbidden");
  ASSERT_EQ(forbidden.size(), 2u);
  EXPECT_EQ(text(forbidden[0].payload),
            R"({"accountEmail":null,"projectId":"p-1","serverUrl":"https://cloud.example"})");
  EXPECT_EQ(forbidden[1].payload.find("accountEmail")->as_string(), "ann@example.com");

  // Without an application nothing is told, and nothing fails.
  calvorine_lib::sync_host::DesktopObserver silent(nullptr, {});
  const auto before = shell_.emitted().size();
  silent.tasks_updated("p-1", {"t-1"});
  silent.unauthorized("p-1", "https://cloud.example");
  silent.forbidden("p-1", "https://cloud.example", std::nullopt);
  EXPECT_EQ(shell_.emitted().size(), before);
}

TEST_F(DesktopObserverTest, ARefusedTokenIsToldToTheWindowsOnlyWhenItCannotBeRenewed) {
  // One answer of the renewal and what must follow from it: how many events the windows get and
  // how often the observer's own callback runs. Only Impossible is told, only Renewed calls back,
  // and Failed and Skipped do neither.
  struct Case {
    Renewal::Kind outcome;
    std::size_t told;
    int renewed_calls;
  };
  for (const Case c : {Case{Renewal::Kind::Impossible, 1, 0}, Case{Renewal::Kind::Failed, 0, 0},
                       Case{Renewal::Kind::Skipped, 0, 0}, Case{Renewal::Kind::Renewed, 0, 1}}) {
    std::atomic<int> renewals{0};
    // The outcome is captured by value, so the renewer keeps the answer of its own case, while the
    // counter is captured by reference and belongs to this pass of the loop. The next pass
    // installs a new renewer in its place.
    calvorine_lib::sync_host::install_renewer([&renewals, outcome = c.outcome](calvorine_lib::App&) {
      ++renewals;
      return Renewal{outcome, "the network is down"};
    });
    std::atomic<int> renewed{0};
    calvorine_lib::sync_host::DesktopObserver observer(app_.get(), [&] { ++renewed; });
    const auto before = emitted("sync://unauthorized").size();
    observer.unauthorized(project_, "https://cloud.example");
    ASSERT_TRUE(eventually([&] { return renewals.load() == 1; }));
    // The renewal's job ends before the next case: wait on the outcome it must leave.
    EXPECT_TRUE(eventually([&] { return renewed.load() == c.renewed_calls; }));
    // The count of renewals rises inside the renewer, before the observer has acted on the answer,
    // and where no callback is expected the wait above succeeds at once. This pause gives a late
    // event, wanted or not, time to appear before the events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto told = emitted("sync://unauthorized");
    ASSERT_EQ(told.size() - before, c.told) << static_cast<int>(c.outcome);
    if (c.told == 1) {
      EXPECT_EQ(text(told.back().payload), R"({"projectId":")" + project_ + R"(","serverUrl":"https://cloud.example"})");
    }
  }
}

TEST_F(DesktopObserverTest, ARefusalIsToldOnceHoweverOftenItsRenewalIsAskedAgain) {
  // Each step: a refusal (the engine's report after a refused cycle) or a renewal asked again after
  // the back-off's wait, what the renewal answers, and how many times the windows were told so far.
  struct Step {
    bool refusal;
    Renewal::Kind outcome;
    std::size_t told;
  };
  using K = Renewal::Kind;
  // In the first script the opening refusal is told, the two renewals asked again stay silent, and
  // a new refusal is told afresh: 1, 1, 1, 2. So it is the refusal that is told once, not the
  // failed renewal.
  const std::vector<std::vector<Step>> scripts{
      {{true, K::Impossible, 1}, {false, K::Impossible, 1}, {false, K::Impossible, 1}, {true, K::Impossible, 2}},
      // The refusal's own renewal skipped or failed: the first renewal found impossible tells.
      {{true, K::Skipped, 0}, {false, K::Impossible, 1}, {false, K::Impossible, 1}},
      {{true, K::Failed, 0}, {false, K::Failed, 0}, {false, K::Impossible, 1}},
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    // The renewer runs as a job in the pool while the test changes the answer between steps, so
    // both sides take this lock.
    std::mutex mu;  // guards outcome
    K outcome = K::Impossible;
    std::atomic<int> renewals{0};
    calvorine_lib::sync_host::install_renewer([&](calvorine_lib::App&) {
      ++renewals;
      std::lock_guard lock(mu);
      return Renewal{outcome, "the network is down"};
    });
    calvorine_lib::sync_host::DesktopObserver observer(app_.get(), {});
    const auto before = emitted("sync://unauthorized").size();
    // Counts the reports made so far in this script. A step is over when the renewals have caught
    // up with it and no job is in flight. The counter alone would not do, because it rises at the
    // start of the renewer, before the windows could be told.
    int asked = 0;
    for (const Step& step : scripts[i]) {
      {
        std::lock_guard lock(mu);
        outcome = step.outcome;
      }
      if (step.refusal) observer.unauthorized(project_, "https://cloud.example");
      else observer.renewal_due(project_, "https://cloud.example");
      ++asked;
      // Every report asks for a renewal; its job ends before the next step.
      ASSERT_TRUE(eventually([&] { return renewals.load() == asked && jobs_.in_flight() == 0; }));
      EXPECT_EQ(emitted("sync://unauthorized").size() - before, step.told);
    }
  }
}

// No renewer is installed here, so the observer takes its default way: it looks for a stored
// refresh token and, if there is one, asks the session's token renewer. The memory store keeps the
// machine's real credentials out of the test.
TEST_F(DesktopObserverTest, WithoutAnInstalledRenewalOnlyAMissingRefreshTokenIsTold) {
  auto secrets = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
  calvorine_lib::secrets::set_default_store(secrets);
  std::atomic<int> session_renewals{0};
  std::atomic<bool> session_renews{false};
  // The session's renewer is shared by the whole process. The one in place before is kept and put
  // back at the end, because this lambda refers to locals that end with the test.
  auto previous = calvorine_lib::session_commands::install_token_renewer([&] {
    ++session_renewals;
    return session_renews.load();
  });
  std::atomic<int> renewed{0};
  calvorine_lib::sync_host::DesktopObserver observer(app_.get(), [&] { ++renewed; });

  // Nobody holds a refresh token: renewing is impossible, and the windows are told.
  observer.unauthorized(project_, "https://cloud.example");
  EXPECT_TRUE(eventually([&] { return emitted("sync://unauthorized").size() == 1; }));
  EXPECT_EQ(session_renewals.load(), 0);

  // With one, the account's renewal is asked; a failure stays a log line, a success is taken up.
  ASSERT_TRUE(secrets->set(calvorine_lib::secrets::kService, calvorine_lib::session_commands::kRefreshTokenAccount,
                           "refresh-1"));
  observer.unauthorized(project_, "https://cloud.example");
  EXPECT_TRUE(eventually([&] { return session_renewals.load() == 1; }));
  // The renewer now reports success, so the third refusal must reach the callback. The session has
  // then been asked twice, once failing and once succeeding, and the single event is still the one
  // from before the token was stored.
  session_renews.store(true);
  observer.unauthorized(project_, "https://cloud.example");
  EXPECT_TRUE(eventually([&] { return renewed.load() == 1; }));
  EXPECT_EQ(session_renewals.load(), 2);
  EXPECT_EQ(emitted("sync://unauthorized").size(), 1u);

  calvorine_lib::session_commands::install_token_renewer(std::move(previous));
  calvorine_lib::secrets::set_default_store(nullptr);
}

// ---- The manager against the fake cloud service ------------------------------------------------

// The application's wire with a switch that makes the service unreachable, as when it is stopped.
class SwitchedWire final : public cloudtx::HttpWire {
 public:
  // The flag is shared, not copied, so one store by the test affects every wire the manager has
  // made or will make, including those inside running engines.
  SwitchedWire(std::shared_ptr<const cloudtx::HttpWire> inner, std::shared_ptr<std::atomic<bool>> down)
      : inner_(std::move(inner)), down_(std::move(down)) {}
  // The flag is read at the start of each request. When set, the answer is a transport error with
  // no HTTP status, and nothing goes out. A request already handed to the inner wire is not
  // interrupted by the switch.
  std::expected<cloudtx::WireAnswer, std::string> send(const cloudtx::WireRequest& r) const override {
    if (down_->load()) return std::unexpected("Failed to connect to 127.0.0.1: Connection refused");
    return inner_->send(r);
  }

 private:
  std::shared_ptr<const cloudtx::HttpWire> inner_;
  std::shared_ptr<std::atomic<bool>> down_;
};

class SyncManagerTest : public SyncAppTest {
 protected:
  void SetUp() override {
    // The base comes first, because the manager below needs the application it builds. The cloud
    // project is then created through a transport of the test's own, before any engine exists, so
    // start() has something to bind the local project to.
    SyncAppTest::SetUp();
    ASSERT_FALSE(cloud_.url().empty());
    token_ = cloud_.token("owner@example.com");
    cloudtx::SyncTransport owner(cloud_.url(), token_, http_);
    auto project = owner.create_project("Voq", "VOQ", std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().display();
    cloud_project_ = project->id;
    calvorine_lib::sync_manager::SyncManager::Options options;
    // Makes a wire for the manager. The abort flag it passes in goes on to the real wire, which
    // lets a stop end a request that is waiting for its answer; the switch is wrapped around the
    // outside.
    options.wire = [down = down_](std::shared_ptr<const std::atomic<bool>> abort) {
      return std::make_shared<SwitchedWire>(std::make_shared<calvorine_lib::net::CloudWire>(std::move(abort), 30),
                                            down);
    };
    // Looks up a project's stored token. The lock is needed because an engine can ask while the
    // test fills the map. The map starts empty, so unless a test adds a token an engine has only
    // the one given to start() or update_token().
    options.tokens = [this](const std::string& project_id) -> std::optional<std::string> {
      std::lock_guard lock(tokens_mu_);
      auto it = tokens_.find(project_id);
      if (it == tokens_.end()) return std::nullopt;
      return it->second;
    };
    manager_ = std::make_unique<calvorine_lib::sync_manager::SyncManager>(std::move(options));
    manager_->set_app_handle(app_.get());
  }
  void TearDown() override {
    // The manager holds a plain pointer to the application, which the base's TearDown destroys, so
    // it has to go first, while the registry and the data folder are also still there.
    manager_.reset();
    SyncAppTest::TearDown();
  }

  void start(const std::string& token) { manager_->start_sync(project_, cloud_project_, cloud_.url(), token); }
  // Looks at the present state, not at a change of state. A Synced left by an earlier cycle
  // satisfies it at once, so a test that needs a new cycle first waits for another state or checks
  // what the cycle did.
  bool reaches(Kind kind) {
    return eventually([&] { return manager_->status(project_).kind == kind; });
  }
  // The events the service holds for the cloud project, as another machine would pull them.
  std::vector<std::string> cloud_streams() const {
    // Reads a single page from the zero cursor, which covers a test's events only while there are
    // at most 1,000 of them. The list has one task id per event, so a task with several events
    // appears several times. A failed pull is recorded and gives an empty list.
    cloudtx::SyncTransport other(cloud_.url(), token_, http_);
    auto page = other.pull_events(cloud_project_, SyncCursor{}, 1000);
    EXPECT_TRUE(page.has_value()) << page.error().display();
    std::vector<std::string> out;
    if (page) {
      for (const auto& e : page->events) out.push_back(e.task_id);
    }
    return out;
  }
  bool cloud_has(const std::string& task_id) const {
    for (const auto& s : cloud_streams())
      if (s == task_id) return true;
    return false;
  }

  FakeCloudProcess cloud_;
  // The test's own requests use this wire, which does not look at down_. The tests can therefore
  // still inspect the service while the engine believes it is unreachable.
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::shared_ptr<std::atomic<bool>> down_ = std::make_shared<std::atomic<bool>>(false);
  std::string token_, cloud_project_;
  std::mutex tokens_mu_;  // guards tokens_
  std::map<std::string, std::string> tokens_;
  std::unique_ptr<calvorine_lib::sync_manager::SyncManager> manager_;
};

TEST_F(SyncManagerTest, AProjectWithoutAnEngineIsDisabledAndIgnoresEveryRequest) {
  EXPECT_EQ(manager_->status(project_), SyncStatus::disabled());
  manager_->force_sync(project_);
  manager_->notify_local_change(project_);
  // False means that no engine was there to take the token. None of these calls may start one as a
  // side effect, which the empty list at the end confirms.
  EXPECT_FALSE(manager_->update_token(project_, token_));
  manager_->stop_sync(project_);
  EXPECT_EQ(manager_->status(project_), SyncStatus::disabled());
  EXPECT_TRUE(manager_->running_projects().empty());
}

TEST_F(SyncManagerTest, StartingTwiceKeepsOneEngineAndStoppingEndsIt) {
  const std::string id = create_task("Ship it");
  start(token_);
  start(token_);  // the first engine is stopped and replaced
  EXPECT_EQ(manager_->running_projects(), std::vector<std::string>{project_});
  ASSERT_TRUE(reaches(Kind::Synced)) << static_cast<int>(manager_->status(project_).kind);
  EXPECT_TRUE(cloud_has(id));
  EXPECT_TRUE(manager_->update_token(project_, token_));

  manager_->stop_sync(project_);
  EXPECT_EQ(manager_->status(project_), SyncStatus::disabled());
  // A stopped engine pushes nothing more.
  const std::string later = create_task("After the stop");
  manager_->force_sync(project_);
  // That nothing is sent can only be shown by waiting. The force_sync() before it would have woken
  // an engine still alive, so the pause covers a real push and not just an idle loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(cloud_has(later));
}

TEST_F(SyncManagerTest, AForcedSyncOrALocalChangeWakesASleepingLoopAtOnce) {
  start(token_);
  // Each wake-up below gets a task of its own. A push sends whatever is waiting, so one shared
  // task could not show which of the three calls had worked.
  ASSERT_TRUE(reaches(Kind::Synced));
  // The loop now sleeps for its ten-second poll; each wake-up must push well before it.
  const std::string forced = create_task("Forced");
  manager_->force_sync(project_);
  EXPECT_TRUE(eventually([&] { return cloud_has(forced); }, std::chrono::seconds(5)));
  const std::string noticed = create_task("Noticed");
  manager_->notify_local_change(project_);
  EXPECT_TRUE(eventually([&] { return cloud_has(noticed); }, std::chrono::seconds(5)));
  // The live socket's nudge is a wake-up too.
  const std::string nudged = create_task("Nudged");
  manager_->nudge(project_);
  EXPECT_TRUE(eventually([&] { return cloud_has(nudged); }, std::chrono::seconds(5)));
}

TEST_F(SyncManagerTest, ARefusedTokenPausesWithOneEventUntilANewTokenComes) {
  calvorine_lib::sync_host::install_renewer(
      [](calvorine_lib::App&) { return Renewal{Renewal::Kind::Impossible, {}}; });
  const std::string id = create_task("Waits for a token");
  const std::string expired = cloud_.token("owner@example.com", 1);
  // The short-lived token has to run out before the engine's first request. Used sooner, it could
  // still be accepted, and the engine would sync instead of pausing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start(expired);
  ASSERT_TRUE(reaches(Kind::Unauthorized));
  ASSERT_TRUE(eventually([&] { return emitted("sync://unauthorized").size() == 1; }));
  // Local changes do not end the pause; nothing is retried in a loop.
  for (int i = 0; i < 3; ++i) manager_->notify_local_change(project_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(manager_->status(project_).kind, Kind::Unauthorized);
  EXPECT_EQ(emitted("sync://unauthorized").size(), 1u);
  EXPECT_FALSE(cloud_has(id));

  // A new token is what ends the pause, with no restart of the engine. The waiting task then goes
  // out, and the event count stays at one because the recovery is not reported as another refusal.
  ASSERT_TRUE(manager_->update_token(project_, token_));
  ASSERT_TRUE(reaches(Kind::Synced));
  EXPECT_TRUE(cloud_has(id));
  EXPECT_EQ(emitted("sync://unauthorized").size(), 1u);
}

TEST_F(SyncManagerTest, ARenewedTokenIsTakenByTheRunningEngine) {
  const std::string expired = cloud_.token("owner@example.com", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // The renewer below only says that it renewed; it hands over no token. The engine has to fetch
    // it through the tokens option, so the map must be filled before the engine starts and is
    // refused.
    std::lock_guard lock(tokens_mu_);
    tokens_[project_] = token_;  // what the renewal stored
  }
  calvorine_lib::sync_host::install_renewer(
      [](calvorine_lib::App&) { return Renewal{Renewal::Kind::Renewed, {}}; });
  start(expired);
  EXPECT_TRUE(reaches(Kind::Synced));
  EXPECT_TRUE(emitted("sync://unauthorized").empty());
}

TEST_F(SyncManagerTest, WithTheServiceGoneItSaysOfflineAndCatchesUpOnItsReturn) {
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  down_->store(true);
  const std::string offline_work = create_task("Written offline");
  manager_->notify_local_change(project_);
  ASSERT_TRUE(reaches(Kind::Offline));
  down_->store(false);
  EXPECT_FALSE(cloud_has(offline_work));
  // Ends the offline wait at once, so the test does not depend on how long the engine would pause
  // before trying again.
  manager_->force_sync(project_);
  ASSERT_TRUE(reaches(Kind::Synced));
  EXPECT_TRUE(cloud_has(offline_work));
  // Every local change goes out, the permanent number the push brought back with the next cycle:
  // nothing is left waiting.
  EXPECT_TRUE(eventually([&] {
    // The predicate drives the work as well as checking it: each round forces a cycle, gives it
    // 200 ms and then asks for the count through the command table. A single cycle may leave the
    // event written by its own push.
    manager_->force_sync(project_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return call("pending_push_count", R"({"projectId":")" + project_ + R"("})") ==
           std::pair<bool, std::string>{true, "0"};
  }));
}

TEST_F(SyncManagerTest, StoppingEverythingDoesNotWaitForAStalledService) {
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  // Every request now hangs for half a minute before it is answered.
  cloud_.fault(R"({"path":"/projects/)" + cloud_project_ + R"(","mode":"stall","ms":30000,"count":100})");
  create_task("Stuck in the push");
  manager_->force_sync(project_);
  // The stop must meet an engine in the middle of a cycle. Called while the loop slept, stop_all()
  // would return quickly whatever it did with open requests, and the test would show nothing.
  ASSERT_TRUE(reaches(Kind::Syncing));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the push is on the wire
  const auto began = std::chrono::steady_clock::now();
  manager_->stop_all();
  // The stalled answer takes thirty seconds, so a stop that waited for it would be far over this
  // limit. Ten seconds leaves room for a slow machine and still tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_TRUE(manager_->running_projects().empty());
  EXPECT_EQ(manager_->status(project_), SyncStatus::disabled());
}

// A service that answers the same page again, saying more follows, ends the pull with an error the
// indicator shows instead of keeping the loop asking; the next cycle asks again and, once the
// service pages on, syncs.
TEST_F(SyncManagerTest, ARepeatedPageEndsThePullWithAnErrorAndTheNextCycleTriesAgain) {
  create_task("Pulled twice");
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  const std::string pull_path = "/projects/" + cloud_project_ + "/events/pull";
  // The request is made by hand because the test needs the service's own JSON to send back, not
  // the parsed events a SyncTransport returns.
  cloudtx::WireRequest asked;
  asked.method = "GET";
  asked.url = cloud_.url() + pull_path + "?limit=1";
  asked.headers.emplace_back("Authorization", "Bearer " + token_);
  asked.max_answer_bytes = cloudtx::kMaxAnswerBytes;
  auto page = http_->send(asked);
  ASSERT_TRUE(page.has_value()) << page.error();
  auto parsed = json::parse(page->body);
  ASSERT_TRUE(parsed && parsed->find("events") && !parsed->find("events")->as_array().empty()) << page->body;
  // Builds the page to repeat from real events, with more always said to follow, so only the
  // engine's own check can end the pull. It is turned into text twice below: once as the page, and
  // once more as a quoted string inside the fault's JSON.
  const json::Value repeated = json::Value::object({{"events", *parsed->find("events")}, {"hasMore", true}});
  // The same page four times over: two cycles' worth once the repeat is caught.
  cloud_.fault(R"({"path":)" + json::to_string(json::Value(pull_path)) + R"(,"mode":"garbage","count":4,"body":)" +
               json::to_string(json::Value(json::to_string(repeated))) + "}");
  manager_->force_sync(project_);
  ASSERT_TRUE(reaches(Kind::Error)) << static_cast<int>(manager_->status(project_).kind);
  EXPECT_EQ(manager_->status(project_).message, calvorine_core::sync::engine::kPullStuck);
  // Each forced cycle uses up some of the canned pages that are left. When they are gone the
  // service itself answers again and the status returns to Synced, so several rounds may be
  // needed.
  EXPECT_TRUE(eventually([&] {
    manager_->force_sync(project_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return manager_->status(project_).kind == Kind::Synced;
  }, std::chrono::seconds(20)));
}

// The first page the service holds, as the service wrote it.
class PagedService : public SyncManagerTest {
 protected:
  // The raw request, the faults and the hit counter all use this path. It has no query string; the
  // request adds its limit after it.
  std::string pull_path() const { return "/projects/" + cloud_project_ + "/events/pull"; }
  // Gives an event exactly as the service writes it, so that altered copies keep every field the
  // engine reads. A failure is recorded and gives a null value, which callers pass on without a
  // check of their own.
  json::Value first_event() {
    cloudtx::WireRequest asked;
    asked.method = "GET";
    asked.url = cloud_.url() + pull_path() + "?limit=1";
    asked.headers.emplace_back("Authorization", "Bearer " + token_);
    asked.max_answer_bytes = cloudtx::kMaxAnswerBytes;
    auto page = http_->send(asked);
    EXPECT_TRUE(page.has_value()) << page.error();
    if (!page) return json::Value();
    auto parsed = json::parse(page->body);
    EXPECT_TRUE(parsed && parsed->find("events") && !parsed->find("events")->as_array().empty());
    if (!parsed || !parsed->find("events") || parsed->find("events")->as_array().empty()) return json::Value();
    return parsed->find("events")->as_array().front();
  }
  // The next pull's pages, in turn: `events` each, at the given clock walls, more said to follow.
  void answer_pages(const std::vector<std::vector<json::Value>>& pages) {
    // Each page is a fault good for one request, so the first request of the pull gets the first
    // page and so on; once they are used up the service answers for itself. The page is written as
    // text and then quoted, because the fault carries its body as a JSON string.
    for (const auto& events : pages) {
      const json::Value page = json::Value::object({{"events", json::Value(events)}, {"hasMore", json::Value(true)}});
      cloud_.fault(R"({"path":)" + json::to_string(json::Value(pull_path())) + R"(,"mode":"garbage","count":1,"body":)" +
                   json::to_string(json::Value(json::to_string(page))) + "}");
    }
  }
  // A parsed number may be held as unsigned or signed, and each kind has its own accessor, so the
  // kind is checked first. A missing or non-numeric wall gives 0.
  static std::int64_t wall_of(const json::Value& event) {
    const json::Value* wall = event.find("hlcWall");
    if (wall == nullptr || !wall->is_number()) return 0;
    return wall->kind() == json::Kind::U64 ? static_cast<std::int64_t>(wall->as_u64()) : wall->as_i64();
  }
  // Works on its own copy, so the held event can be reused for many pages. Only the wall changes;
  // the id stays, which makes every such page an event the ledger already has, at a different
  // position.
  static json::Value at_wall(json::Value event, std::int64_t wall) {
    event.set("hlcWall", json::Value(wall));
    return event;
  }
};

// Pages answered in turn, or a cursor moved back, end the pull with the repeated page's sentence
// at the first page that brings nothing new and is not after the position asked, however many
// more the service would give.
TEST_F(PagedService, ACursorMovedBackEndsThePullAtOnce) {
  create_task("Paged");
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  const json::Value held = first_event();
  const std::int64_t wall = wall_of(held);
  // The first page lies ahead of the cursor, so it is accepted although its event is already held.
  // The second lies 3,600,000 behind and brings nothing new, so the pull ends there. That makes
  // two requests, with the last two pages never asked for.
  answer_pages({{at_wall(held, wall + 10)}, {at_wall(held, wall - 3'600'000)}, {at_wall(held, wall + 20)},
                {at_wall(held, wall - 3'600'000)}});
  const long long before = cloud_.hits(pull_path());
  manager_->force_sync(project_);
  ASSERT_TRUE(reaches(Kind::Error)) << static_cast<int>(manager_->status(project_).kind);
  EXPECT_EQ(manager_->status(project_).message, calvorine_core::sync::engine::kPullStuck);
  EXPECT_EQ(cloud_.hits(pull_path()) - before, 2);
}

TEST_F(PagedService, TwoPagesAnsweredInTurnEndThePullAtTheFirstRepeat) {
  create_task("Paged");
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  const json::Value held = first_event();
  const std::int64_t wall = wall_of(held);
  std::vector<std::vector<json::Value>> pages;
  // Six pages alternate between +10 and +20. The first two move forward; the third goes back to
  // +10 with nothing new and ends the pull, hence three requests. Comparing a page only with the
  // one just before it would miss this pattern.
  for (int i = 0; i < 3; ++i) {
    pages.push_back({at_wall(held, wall + 10)});
    pages.push_back({at_wall(held, wall + 20)});
  }
  answer_pages(pages);
  const long long before = cloud_.hits(pull_path());
  manager_->force_sync(project_);
  ASSERT_TRUE(reaches(Kind::Error)) << static_cast<int>(manager_->status(project_).kind);
  EXPECT_EQ(manager_->status(project_).message, calvorine_core::sync::engine::kPullStuck);
  EXPECT_EQ(cloud_.hits(pull_path()) - before, 3);
}

// A service that pages on and on: one pull takes its bound of pages, and the cursor stays at the
// last of them for the next cycle.
TEST_F(PagedService, OnePullTakesABoundedNumberOfPages) {
  create_task("Paged");
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  const json::Value held = first_event();
  const std::int64_t wall = wall_of(held);
  constexpr std::size_t bound = calvorine_core::sync::engine::kMaxPullPages;
  std::vector<std::vector<json::Value>> pages;
  // Every page is one step further than the last, so none counts as a repeat and only the bound
  // can end the pull. Counting starts at 1 because the held event's own wall would not be ahead.
  // The one page beyond the bound shows whether the engine stops in time.
  for (std::size_t i = 1; i <= bound + 1; ++i) pages.push_back({at_wall(held, wall + static_cast<std::int64_t>(i))});
  answer_pages(pages);
  const long long before = cloud_.hits(pull_path());
  manager_->force_sync(project_);
  // Synced alone would hold at once, left over from before the forced sync, so the number of
  // requests has to reach the bound too. The long limit allows for that many pages.
  ASSERT_TRUE(eventually([&] {
    return cloud_.hits(pull_path()) - before >= static_cast<long long>(bound) &&
           manager_->status(project_).kind == Kind::Synced;
  }, std::chrono::minutes(3)));
  calvorine_lib::sync_host::RegistryHost host;
  // The cursor is read back from the registry, where the engine stored it. It must be at the last
  // page taken; had the extra page been taken as well, it would be one higher.
  EXPECT_EQ(host.pull_cursor(project_)->hlc_wall, wall + static_cast<std::int64_t>(bound));
}

// A page of events that are refused, answered again and again, writes one warning line a page,
// with the count, and ends the pull at the repeat.
TEST_F(PagedService, RefusedEventsWriteOneLineAPage) {
  create_task("Paged");
  start(token_);
  ASSERT_TRUE(reaches(Kind::Synced));
  const json::Value held = first_event();
  const std::int64_t wall = wall_of(held);
  std::vector<json::Value> bad;
  // The three events share one position and differ in their ids, so they count as three. Their
  // type is a known one while the payload is of no known kind, so it is the payload that gets them
  // refused.
  for (int i = 0; i < 3; ++i) {
    json::Value e = at_wall(held, wall + 10);
    e.set("id", json::Value("bad-" + std::to_string(i)));
    // A payload no kind reads, in the form the service gives payloads.
    const json::Value unreadable = json::Value::object({{"type", json::Value("no_such_kind_at_all")}});
    // The replacement keeps the form the service used, quoted text or an object. Otherwise the
    // event could fail for its shape before its kind was looked at.
    e.set("payload", held.find("payload")->is_string() ? json::Value(json::to_string(unreadable)) : unreadable);
    e.set("eventType", json::Value("task_created"));
    bad.push_back(std::move(e));
  }
  answer_pages({bad, bad, bad, bad});
  ::testing::internal::CaptureStderr();
  manager_->force_sync(project_);
  // The result is kept instead of asserted on the spot, because a failed ASSERT would leave the
  // test with standard error still being captured.
  const bool ended = reaches(Kind::Error);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(manager_->status(project_).message, calvorine_core::sync::engine::kPullStuck);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Cuts out each whole line that mentions a pulled event. The search goes on from the end of that
  // line, so two mentions in one line count once; a last line without a line break sets the
  // position to npos, which ends the loop.
  while ((at = err.find("pulled event", at)) != std::string::npos) {
    const std::size_t begin = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    lines.push_back(err.substr(begin, err.find('\n', at) - begin));
    at = err.find('\n', at);
  }
  // The first page is ahead of the cursor and is taken, and the second stands at the same place
  // and ends the pull. Two pages of three refused events thus give two lines, not six, and the
  // other two pages are never asked for.
  ASSERT_EQ(lines.size(), 2u) << err;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("warning: refusing 3 pulled events of a page; the first, bad-0 for task ")) << line;
  }
}

TEST_F(SyncManagerTest, StartUpMakesBindingsCanonicalAndResumesOnlyProjectsWithAToken) {
  auto other = registry::create_project(reg_->connection(), "Other", "OTH", {}, 2);
  ASSERT_TRUE(other);
  auto unbound = registry::create_project(reg_->connection(), "Unbound", "UNB", {}, 3);
  ASSERT_TRUE(unbound);
  // The server written as a person may type it: an upper-case scheme, trailing slashes.
  const std::string typed = "HTTP" + cloud_.url().substr(4) + "//";
  // Both projects get the same binding, so only the token separates them: the first has one and
  // must run, the other has none and must not. The third has a token but no binding.
  for (const auto& id : {project_, other->id}) {
    exec("UPDATE projects SET cloud_project_id = '" + cloud_project_ + "', cloud_server_url = '" + typed +
         "' WHERE id = '" + id + "'");
  }
  {
    std::lock_guard lock(tokens_mu_);
    tokens_[project_] = token_;
    tokens_[unbound->id] = token_;  // a token without a binding starts nothing
  }
  calvorine_lib::sync_manager::canonicalize_cloud_bindings();
  auto binding = registry::get_cloud_binding(reg_->connection(), project_);
  ASSERT_TRUE(binding && *binding);
  // The comparison is on the exact text: the scheme must be in lower case and both trailing
  // slashes gone. The engines are resumed after this, from the cleaned addresses.
  EXPECT_EQ((*binding)->second, cloud_.url());

  calvorine_lib::sync_manager::resume_all_sync_engines(*manager_);
  EXPECT_EQ(manager_->running_projects(), std::vector<std::string>{project_});
  EXPECT_TRUE(reaches(Kind::Synced));
}

// ---- The commands ------------------------------------------------------------------------------

using SyncCommandsTest = SyncAppTest;

TEST_F(SyncCommandsTest, StatusAnswersTheRunningEngineAndSyncNowReachesIt) {
  FakeCloudProcess cloud;
  ASSERT_FALSE(cloud.url().empty());
  const std::string token = cloud.token("owner@example.com");
  auto wire = std::make_shared<calvorine_lib::net::CloudWire>(5);
  cloudtx::SyncTransport owner(cloud.url(), token, wire);
  auto made = owner.create_project("Voq", "VOQ", std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  // The commands go to the manager shared by the whole process, not to one of the fixture's, so
  // the engine has to be started there for them to see it.
  auto& sync = calvorine_lib::sync_manager::manager();
  sync.start_sync(project_, made->id, cloud.url(), token);
  const std::string args = R"({"projectId":")" + project_ + R"("})";
  std::string answer;
  // The time of the last sync differs from run to run, so only the start of the answer is
  // compared. The answer is kept outside the lambda so that a failure can print the last one seen.
  EXPECT_TRUE(eventually([&] {
    answer = call("get_sync_status", args).second;
    return answer.starts_with(R"({"status":"synced","lastSyncedAt":)");
  })) << answer;
  const std::string id = create_task("Sent by the command");
  EXPECT_EQ(call("force_sync", args), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_TRUE(eventually([&] {
    // A pull that fails counts as not there yet and is tried again at the next poll, so one failed
    // request does not end the test.
    auto page = owner.pull_events(made->id, SyncCursor{}, 1000);
    if (!page) return false;
    for (const auto& e : page->events)
      if (e.task_id == id) return true;
    return false;
  }));
  // The shared manager outlives this test, while the fake service and the data folder do not, so
  // the engine must be stopped before they go.
  sync.stop_sync(project_);
  EXPECT_EQ(call("get_sync_status", args).second, R"({"status":"disabled"})");
}

TEST_F(SyncCommandsTest, StatusAndSyncNowAnswerForAnyIdWithoutAnEngine) {
  // An id that belongs to no project gets the same answers as a real project without an engine.
  // Only a missing argument is an error, and its text names the key that was expected.
  for (const std::string& id : {project_, std::string("not-a-project")}) {
    EXPECT_EQ(call("get_sync_status", R"({"projectId":")" + id + R"("})"),
              (std::pair<bool, std::string>{true, R"({"status":"disabled"})"}));
    EXPECT_EQ(call("force_sync", R"({"projectId":")" + id + R"("})"), (std::pair<bool, std::string>{true, "null"}));
  }
  auto missing = call("get_sync_status", "{}");
  EXPECT_FALSE(missing.first);
  EXPECT_NE(missing.second.find("projectId"), std::string::npos) << missing.second;
}

}  // namespace
