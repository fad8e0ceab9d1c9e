// The hand-off of pulled work: which of the touched tasks' runs, requests and lost claims, which
// initiatives and which "Run now" requests reach the driver, in what order, and that one failed
// question leaves the others standing. Over a real ledger with a driver that records its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/project_level.h"
#include "circuit/run_state.h"
#include "domain/plan_records.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "sync/engine.h"
#include "sync/host.h"

namespace calvorine_core::sync {
namespace {

using domain::SessionRequestAction;
using Ids = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, SessionRequestAction>>;
namespace payload = domain::payload;

// Files the ids of each call under a short name and ignores the project argument. The tests can
// then check how many calls came as well as what they carried.
class RecordingDriver final : public host::CircuitDriver {
 public:
  std::mutex mu;  // guards calls
  // One inner list per call: {{"a", "b"}} is a single call with two ids, {{"a"}, {"b"}} is two
  // calls.
  std::map<std::string, std::vector<Ids>> calls;
  // Kept apart from calls because each entry pairs a task with the action asked for. The same
  // mutex covers it.
  std::vector<Pairs> sessions;

  void drive(const std::string&, const Ids& ids) override { note("drive", ids); }
  void honor_start_requests(const std::string&, const Ids& ids) override { note("start", ids); }
  void honor_session_requests(const std::string&, const Pairs& pairs) override {
    std::lock_guard lock(mu);
    sessions.push_back(pairs);
  }
  void honor_plan_decisions(const std::string&, const Ids& ids) override { note("plan", ids); }
  void honor_trigger_run_requests(const std::string&, const Ids& ids) override { note("trigger", ids); }
  void drive_initiatives(const std::string&, const Ids& ids) override { note("initiatives", ids); }
  void claims_lost(const std::string&, const Ids& ids) override { note("lost", ids); }

  // Returns a copy, so the caller reads it without the lock. Indexing adds an empty entry for a
  // name not yet seen, so nothing() has to be asked before of().
  std::vector<Ids> of(const std::string& what) {
    std::lock_guard lock(mu);
    return calls[what];
  }
  bool nothing() {
    std::lock_guard lock(mu);
    return calls.empty() && sessions.empty();
  }

 private:
  void note(const std::string& what, const Ids& ids) {
    std::lock_guard lock(mu);
    calls[what].push_back(ids);
  }
};

// Only the two facts about this machine matter here.
class MachineFacts final : public host::SyncHost {
 public:
  bool primary = false;
  std::map<std::string, store::Result<bool>> workspaces;  // by task id; absent: false

  // The cursor, sync time, account and member calls below answer with empty values or plain
  // success and store nothing; the hand-off is steered only by primary and workspaces.
  store::Result<store::sync::SyncCursor> push_cursor(const std::string&) override { return store::sync::SyncCursor{}; }
  store::Result<void> set_push_cursor(const std::string&, const store::sync::SyncCursor&) override { return {}; }
  store::Result<store::sync::SyncCursor> pull_cursor(const std::string&) override { return store::sync::SyncCursor{}; }
  store::Result<void> set_pull_cursor(const std::string&, const store::sync::SyncCursor&) override { return {}; }
  store::Result<void> record_synced_at(const std::string&, std::int64_t) override { return {}; }
  std::optional<std::string> signed_in_account_json() override { return std::nullopt; }
  store::Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string&) override {
    return std::nullopt;
  }
  store::Result<Ids> cached_member_ids(const std::string&, const Ids&) override { return Ids{}; }
  store::Result<void> cache_members(const std::string&, const std::vector<transport::ProjectMember>&,
                                    std::int64_t) override {
    return {};
  }
  store::Result<void> project_stream_pulled(const std::string&) override { return {}; }
  store::Result<bool> holds_workspace_for(const std::string&, const std::string& task) override {
    // A task that was not set up counts as having no workspace here, which is an answer and not an
    // error. A stored error is passed on as it is.
    auto it = workspaces.find(task);
    return it == workspaces.end() ? store::Result<bool>(false) : it->second;
  }
  bool is_primary_replica() override { return primary; }
};

// Holds an open ledger, the machine's facts and the recording driver. A test writes rows or
// project events through conn_, calls the engine with ctx() and then reads what the driver
// recorded.
class SyncHandoff : public store::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before a ledger is opened on a directory that may not exist.
    if (HasFatalFailure()) return;
    conn_.emplace(open());
    me_ = store::events::ensure_replica_id(*conn_).value_or("");
    // The id is put into rows in place of "ME"; with an empty id, "started here" would mean
    // nothing.
    ASSERT_FALSE(me_.empty());
  }
  void TearDown() override {
    // The connection is closed before the base class takes its turn at tearing down the data
    // directory.
    conn_.reset();
    TempDataDir::TearDown();
  }
  // The driver is copied at the time of the call, so a test that replaces driver_ needs a new
  // ctx() afterwards.
  engine::Ctx ctx(const std::string& project = kProject) const {
    engine::Ctx c{project, "cloud-p", "http://127.0.0.1:1", data(), facts_, nullptr};
    c.driver = driver_;
    return c;
  }
  // A task row whose cached JSON is `data`, "ME" standing for this machine's replica id.
  void put(const std::string& id, std::int64_t number, std::string data) {
    // Each "ME" in the text is replaced, even inside a longer word, so test data must not contain
    // it by chance. The search resumes at the start of the inserted id, so the loop ends only
    // because the id itself has no "ME" in it.
    for (auto at = data.find("ME"); at != std::string::npos; at = data.find("ME", at)) data.replace(at, 2, me_);
    auto stmt = conn_->prepare(
        "INSERT OR REPLACE INTO task_state (id, number, title, description, state, priority, created_at, updated_at, "
        "data) VALUES (?1, ?2, 't', '', 'todo', 'none', 0, 0, ?3)");
    ASSERT_TRUE(stmt) << stmt.error().display();
    ASSERT_TRUE(stmt->bind_all(id, number, data));
    ASSERT_TRUE(stmt->step());
  }
  void on_project(const domain::EventPayload& p, std::int64_t at = 1'000) {
    auto done = store::events::append_event(*conn_, std::string(domain::kProjectStream), domain::Actor::user(), p, at);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }

  // These three are members without outer braces; a test joins them with commas into one object.
  // The claim names a replica other than this one, and the request's expiry lies far beyond any
  // present clock.
  static constexpr const char* kRunHere = R"("run":{"status":"running","startedBy":"ME"})";
  static constexpr const char* kClaimFar = R"("claim":{"replicaId":"replica-far","claimedAt":5})";
  static constexpr const char* kStartRequest =
      R"("startRequest":{"id":"r","requestedAt":0,"expiresAt":9000000000000000,"canceled":false})";

  std::optional<store::sqlite::Connection> conn_;
  std::string me_;
  std::shared_ptr<MachineFacts> facts_ = std::make_shared<MachineFacts>();
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
};

TEST_F(SyncHandoff, TheTouchedTasksWorkReachesTheDriverOnceInTaskOrder) {
  // Real task records, each with the members the questions read set by hand.
  const auto real = [&](std::int64_t number, const std::vector<std::pair<const char*, std::string>>& members) {
    auto made = store::events::create_task(*conn_, domain::Actor::user(), "t", std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(made.has_value());
    auto stmt = conn_->prepare("SELECT data FROM task_state WHERE id = ?1");
    // EXPECT is used because the lambda returns a value, which rules out ASSERT.
    EXPECT_TRUE(stmt && stmt->bind(1, made->task.id) && *stmt->step());
    json::Value v = *json::parse(*stmt->column_text(0));
    for (const auto& [key, text] : members) {
      std::string t = text;
      for (auto at = t.find("ME"); at != std::string::npos; at = t.find("ME", at)) t.replace(at, 2, me_);
      v.set(key, *json::parse(t));
    }
    put(made->task.id, number, json::to_text(v));
    return made->task.id;
  };
  circuit::RunState run;
  run.run_id = "run-1";
  // The placeholder goes through the run's own JSON writer and is swapped for the replica id in
  // the lambda above.
  run.started_by = "ME";
  const std::string run_here = json::to_text(run);
  const std::string far_claim = R"({"replicaId":"replica-far","claimedAt":5})";
  const std::string driven = real(1, {{"run", run_here}});
  // The run was started here but another replica now holds the claim, so this task must reach both
  // drive and claims_lost.
  const std::string lost = real(2, {{"run", run_here}, {"claim", far_claim}});
  domain::PlanDecisionRequest decision;
  decision.id = "d";
  // The decision names revision r2, the same id as the proposed revision below, so the request has
  // a plan still open to decide on.
  decision.revision_id = "r2";
  decision.expires_at = 9'000'000'000'000'000;
  domain::PlanRevision proposed;
  proposed.id = "r2";
  proposed.text = "p";
  proposed.status = domain::PlanRevisionStatus::Proposed;
  // One task with two open requests, a session to resume on this replica and a plan decision, each
  // of which must reach its own driver call.
  const std::string asked = real(
      3, {{"state", R"("planning")"},
          {"session", R"({"sessionId":"s","workspace":"/w","running":false,"replicaId":"ME"})"},
          {"sessionRequest", R"({"id":"q","action":"resume","requestedAt":0,"expiresAt":9000000000000000,"canceled":false})"},
          {"planDecisionRequest", json::to_text(decision)},
          {"planRevisions", json::to_text(std::vector<domain::PlanRevision>{proposed})}});
  real(4, {{"run", run_here}});  // driven here, but no pull touched it

  // A task pulled in two pages comes twice.
  testing::internal::CaptureStderr();
  engine::drive_pulled_runs(ctx(), {asked, driven, asked, lost});
  const std::string said = testing::internal::GetCapturedStderr();
  // A question that fails is reported on stderr, so silence shows that every one of them could be
  // read.
  EXPECT_EQ(said, "");
  // Ids come from the store, so creation order says nothing about their order; the expected list
  // is sorted to match the id order of the hand-off. The lost task is still in it, since its run
  // was started here.
  Ids runs{driven, lost};
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(driver_->of("drive"), (std::vector<Ids>{runs}));
  EXPECT_EQ(driver_->of("lost"), (std::vector<Ids>{{lost}}));
  // The task was passed in twice, yet its request is handed on once.
  EXPECT_EQ(driver_->sessions, (std::vector<Pairs>{{{asked, SessionRequestAction::Resume}}}));
  EXPECT_EQ(driver_->of("plan"), (std::vector<Ids>{{asked}}));
  // An empty answer calls nothing.
  EXPECT_TRUE(driver_->of("start").empty());
}

TEST_F(SyncHandoff, APullThatTouchedNoTaskOpensNoLedgerAndCallsNothing) {
  engine::drive_pulled_runs(ctx("never-opened"), {});
  EXPECT_TRUE(driver_->nothing());
  std::error_code ec;
  // The missing project directory is the evidence that no ledger was opened for it.
  EXPECT_FALSE(std::filesystem::exists(data().project_dir("never-opened"), ec));
}

TEST_F(SyncHandoff, AStartRequestIsHonouredWhereItsWorkspaceIsOrOnThePrimaryReplica) {
  struct Case {
    const char* what;
    bool primary;
    store::Result<bool> holds;
    bool honoured;
  };
  // Either a workspace here or being the primary replica is enough. A failed check is not taken as
  // "no workspace": the request is refused even on the primary, where a plain no would have been
  // honoured.
  const Case cases[] = {
      {"elsewhere, workspace here", false, true, true},
      {"elsewhere, no workspace", false, false, false},
      {"primary, no workspace", true, false, true},
      {"primary, workspace here", true, true, true},
      {"primary, the check failed", true, std::unexpected(store::StoreError::other("disk gone")), false},
  };
  put("s", 1, std::string(R"({"state":"todo",)") + kStartRequest + "}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new driver for each case keeps earlier calls out of the count; it must be set before ctx()
    // copies it.
    driver_ = std::make_shared<RecordingDriver>();
    facts_->primary = c.primary;
    // emplace does not overwrite an existing key, so without the clear each case would keep the
    // first answer.
    facts_->workspaces.clear();
    facts_->workspaces.emplace("s", c.holds);
    testing::internal::CaptureStderr();
    engine::drive_pulled_runs(ctx(), {"s"});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(driver_->of("start"), c.honoured ? std::vector<Ids>{{"s"}} : std::vector<Ids>{});
    // The message must appear exactly when the check failed; an ordinary refusal does not give
    // this reason.
    EXPECT_EQ(said.find("not honouring the start request on s: disk gone") != std::string::npos, !c.holds.has_value())
        << said;
  }
}

TEST_F(SyncHandoff, AQuestionThatCannotBeReadEndsOnlyItself) {
  // As primary this machine would honour the request without a workspace, so an empty "start" can
  // only come from the failed read.
  facts_->primary = true;
  // The start request does not read; the run and the lost claim do.
  put("x", 1, std::string("{") + kRunHere + "," + kClaimFar + R"(,"startRequest":{"id":5}})");
  testing::internal::CaptureStderr();
  engine::drive_pulled_runs(ctx(), {"x"});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("not honouring pulled start requests, they could not be read: "), std::string::npos) << said;
  EXPECT_TRUE(driver_->of("start").empty());
  // The same row answers the other two questions, which shows that the unreadable member stops
  // neither of them.
  EXPECT_EQ(driver_->of("drive"), (std::vector<Ids>{{"x"}}));
  EXPECT_EQ(driver_->of("lost"), (std::vector<Ids>{{"x"}}));
}

TEST_F(SyncHandoff, InitiativesThisMachineDrivesAndMayMoveAreHandedOn) {
  using domain::InitiativeState;
  using domain::ParkCause;
  const domain::StewardSettings steward{};
  struct Case {
    const char* id;
    InitiativeState state;
    bool stewarded;
    bool driven_here;
    std::optional<ParkCause> parked;
    bool handed;
  };
  // An initiative is handed on when it is Draft or Active, has a steward, is driven here and is
  // not held by its parking. Parked for Budget it stays back, parked for Member it still goes, so
  // the expected ids are i1, i2 and i4.
  const Case cases[] = {
      {"i1", InitiativeState::Active, true, true, std::nullopt, true},
      {"i2", InitiativeState::Draft, true, true, std::nullopt, true},
      {"i3", InitiativeState::Active, true, true, ParkCause::Budget, false},
      {"i4", InitiativeState::Active, true, true, ParkCause::Member, true},
      {"i5", InitiativeState::Active, false, true, std::nullopt, false},
      {"i6", InitiativeState::Active, true, false, std::nullopt, false},
      {"i7", InitiativeState::Reached, true, true, std::nullopt, false},
  };
  Ids expected;
  for (const auto& c : cases) {
    // Creation comes first because the later events refer to the initiative by its id.
    on_project(payload::InitiativeCreated{c.id, std::string("Goal ") + c.id, c.state, false});
    if (c.stewarded) on_project(payload::InitiativeStewardSet{c.id, steward});
    if (c.driven_here) on_project(payload::InitiativeDriverClaimed{c.id, "Laptop"});
    if (c.parked) on_project(payload::InitiativeParked{c.id, *c.parked, "held", std::nullopt});
    if (c.handed) expected.push_back(c.id);
  }
  engine::drive_pulled_initiatives(ctx());
  // All ids arrive in a single call, in the order the initiatives were created.
  EXPECT_EQ(driver_->of("initiatives"), (std::vector<Ids>{expected}));
}

TEST_F(SyncHandoff, OnlyOpenRunNowRequestsForThisMachineAreHandedOn) {
  // The engine is given no time and has to use the real clock, so an open request needs an expiry
  // relative to now: 3,600,000 ms is one hour ahead.
  const std::int64_t later = engine::now_millis() + 3'600'000;
  on_project(payload::TriggerRunRequested{"mine", "t", "Nightly", me_, 100, later});
  on_project(payload::TriggerRunRequested{"far", "t", "Nightly", "replica-far", 100, later});
  // Expires at 200 ms after the epoch, long past on any real clock.
  on_project(payload::TriggerRunRequested{"expired", "t", "Nightly", me_, 100, 200});
  on_project(payload::TriggerRunRequested{"answered", "t", "Nightly", me_, 100, later});
  on_project(payload::TriggerRunRequestAnswered{"answered", "started", std::nullopt, std::nullopt});
  on_project(payload::TriggerRunRequested{"canceled", "t", "Nightly", me_, 100, later});
  on_project(payload::TriggerRunRequestCanceled{"canceled"});
  // A second open request, placed after the closed ones, shows that they do not end the scan and
  // that both ids share one call in request order.
  on_project(payload::TriggerRunRequested{"mine-too", "t", "Nightly", me_, 100, later});
  engine::honor_pulled_trigger_requests(ctx());
  EXPECT_EQ(driver_->of("trigger"), (std::vector<Ids>{{"mine", "mine-too"}}));
}

TEST_F(SyncHandoff, WithoutADriverNothingIsRead) {
  engine::Ctx c = ctx("never-opened");
  // With no driver there is nobody to hand work to, so all three functions must return before they
  // open the ledger.
  c.driver = nullptr;
  engine::drive_pulled_runs(c, {"t1"});
  engine::drive_pulled_initiatives(c);
  engine::honor_pulled_trigger_requests(c);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(data().project_dir("never-opened"), ec));
}

}  // namespace
}  // namespace calvorine_core::sync
