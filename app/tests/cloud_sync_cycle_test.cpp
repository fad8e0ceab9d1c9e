// Two machines, each with its own data folder and ledger, sharing one project through the fake
// cloud service on loopback: what one does reaches the other after a cycle with its permanent
// number, edits to one field settle on the same value by clock order, an event is never stored
// twice, and the fake's refusals and faults leave both ledgers whole for the next cycle to catch up.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "store/blobs.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "sync/engine.h"
#include "sync/engine_loop.h"
#include "util/sha256.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace engine = calvorine_core::sync::engine;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::store::Result;
using calvorine_core::store::sync::SyncCursor;
using calvorine_test::FakeCloudProcess;
using engine::SyncError;

// The application's side of one machine, kept in memory: cursors, the members directory, and
// what the engine reported.
class MemoryHost final : public calvorine_core::sync::host::SyncHost, public calvorine_core::sync::host::SyncObserver {
 public:
  std::mutex mu;  // guards every field below
  std::map<std::string, SyncCursor> push, pull;
  std::map<std::string, std::int64_t> synced_at;
  std::map<std::string, cloudtx::ProjectMember> members;
  std::optional<std::int64_t> members_at;
  std::optional<std::string> account;
  int members_reports = 0;
  int unauthorized_reports = 0;
  std::vector<std::chrono::steady_clock::time_point> unauthorized_at;
  std::vector<std::chrono::steady_clock::time_point> renewal_due_at;
  // What the application's renewal would do on each report, outside the lock (true: a refusal).
  std::function<void(bool)> on_refused;
  std::vector<std::vector<std::string>> task_reports;
  std::vector<std::tuple<std::uint64_t, bool, bool>> progress;

  Result<SyncCursor> push_cursor(const std::string& p) override { return locked(push[p]); }
  Result<void> set_push_cursor(const std::string& p, const SyncCursor& c) override {
    std::lock_guard lock(mu);
    push[p] = c;
    return {};
  }
  Result<SyncCursor> pull_cursor(const std::string& p) override { return locked(pull[p]); }
  Result<void> set_pull_cursor(const std::string& p, const SyncCursor& c) override {
    std::lock_guard lock(mu);
    pull[p] = c;
    return {};
  }
  Result<void> record_synced_at(const std::string& p, std::int64_t at) override {
    std::lock_guard lock(mu);
    synced_at[p] = at;
    return {};
  }
  std::optional<std::string> signed_in_account_json() override {
    std::lock_guard lock(mu);
    return account;
  }
  Result<std::optional<std::int64_t>> members_last_refreshed_at(const std::string&) override {
    std::lock_guard lock(mu);
    return members_at;
  }
  Result<std::vector<std::string>> cached_member_ids(const std::string&, const std::vector<std::string>& ids) override {
    std::lock_guard lock(mu);
    std::vector<std::string> known;
    for (const auto& id : ids)
      if (members.contains(id)) known.push_back(id);
    return known;
  }
  Result<void> cache_members(const std::string&, const std::vector<cloudtx::ProjectMember>& list,
                             std::int64_t at) override {
    std::lock_guard lock(mu);
    for (const auto& m : list) members[m.user_id] = m;
    members_at = at;
    return {};
  }
  Result<void> project_stream_pulled(const std::string&) override { return {}; }
  Result<bool> holds_workspace_for(const std::string&, const std::string&) override { return false; }
  bool is_primary_replica() override { return false; }

  void tasks_updated(const std::string&, const std::vector<std::string>& ids) override {
    std::lock_guard lock(mu);
    task_reports.push_back(ids);
  }
  void members_updated(const std::string&) override {
    std::lock_guard lock(mu);
    ++members_reports;
  }
  void project_config_updated(const std::string&) override {}
  void pull_progress(const std::string&, std::uint64_t pulled, bool first, bool more) override {
    std::lock_guard lock(mu);
    progress.emplace_back(pulled, first, more);
  }
  void unauthorized(const std::string&, const std::string&) override {
    std::function<void(bool)> hook;
    {
      std::lock_guard lock(mu);
      ++unauthorized_reports;
      unauthorized_at.push_back(std::chrono::steady_clock::now());
      hook = on_refused;
    }
    if (hook) hook(true);
  }
  void renewal_due(const std::string&, const std::string&) override {
    std::function<void(bool)> hook;
    {
      std::lock_guard lock(mu);
      renewal_due_at.push_back(std::chrono::steady_clock::now());
      hook = on_refused;
    }
    if (hook) hook(false);
  }
  void forbidden(const std::string&, const std::string&, const std::optional<std::string>&) override {}

 private:
  Result<SyncCursor> locked(const SyncCursor& c) {
    std::lock_guard lock(mu);
    return c;
  }
};

// The HTTP wire with a count of the requests by method and path.
class CountingWire final : public cloudtx::HttpWire {
 public:
  explicit CountingWire(std::shared_ptr<const cloudtx::HttpWire> inner) : inner_(std::move(inner)) {}
  std::expected<cloudtx::WireAnswer, std::string> send(const cloudtx::WireRequest& r) const override {
    {
      std::lock_guard lock(mu_);
      const std::string path = r.url.substr(0, r.url.find('?'));
      ++counts_[r.method + " " + path.substr(path.find('/', path.find("//") + 2))];
    }
    return inner_->send(r);
  }
  int count(const std::string& method_and_path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(method_and_path);
    return it == counts_.end() ? 0 : it->second;
  }
  void reset() const {
    std::lock_guard lock(mu_);
    counts_.clear();
  }
  // The requests whose method and path hold `part`.
  int count_containing(const std::string& part) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [key, c] : counts_)
      if (key.find(part) != std::string::npos) n += c;
    return n;
  }

 private:
  std::shared_ptr<const cloudtx::HttpWire> inner_;
  mutable std::mutex mu_;  // guards counts_
  mutable std::map<std::string, int> counts_;
};

// One machine: its own data folder with the project's ledger, its host and its client.
struct Machine {
  std::filesystem::path root;
  std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
  std::shared_ptr<CountingWire> wire;
  std::unique_ptr<engine::Ctx> ctx;
  std::unique_ptr<cloudtx::SyncTransport> client;
  std::shared_ptr<calvorine_core::store::blobs::FsBlobs> blobs;
  mutable engine::BlobCache blob_cache;  // the engine's; a restart starts it empty

  Machine(const std::string& server, const std::string& cloud_project, const std::string& token,
          std::shared_ptr<const cloudtx::HttpWire> http) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "calvorine-sync-XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The project's ledger is made with it; the sync engine opens only one that is there.
    EXPECT_TRUE(events::open_in(calvorine_core::store::paths::DataDir(root), "local-project").has_value());
    wire = std::make_shared<CountingWire>(std::move(http));
    ctx = std::make_unique<engine::Ctx>(engine::Ctx{"local-project", cloud_project, server,
                                                    calvorine_core::store::paths::DataDir(root), host, host});
    client = std::make_unique<cloudtx::SyncTransport>(server, token, wire);
    blobs = std::make_shared<calvorine_core::store::blobs::FsBlobs>(root);
    ctx->blobs = blobs;
  }
  ~Machine() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  events::Connection ledger() const {
    auto conn = ctx->ledger();
    EXPECT_TRUE(conn.has_value()) << conn.error().display();
    return std::move(conn).value();
  }
  engine::CycleResult<std::int64_t> cycle() const { return engine::run_sync_cycle(*client, *ctx, &blob_cache); }
  // As after the program was killed and started again on the same data folder.
  void restart() const { blob_cache.clear(); }
  // The file kept first, then its record on the task, as attaching does.
  calvorine_core::domain::Attachment attach(const std::string& task, const std::string& name,
                                            const std::string& bytes) const {
    auto kept = blobs->write(ctx->project_id, task, name, bytes);
    EXPECT_TRUE(kept.has_value()) << kept.error().display();
    payload::FileAttached p;
    p.attachment.id = calvorine_core::domain::Event::new_id();
    p.attachment.filename = name;
    p.attachment.content_type = "application/octet-stream";
    p.attachment.size = bytes.size();
    p.attachment.attached_at = 2'000;
    auto conn = ledger();
    auto done = events::append_event(conn, task, Actor::user(), p, 2'000);
    EXPECT_TRUE(done.has_value()) << done.error().display();
    return p.attachment;
  }
  std::optional<std::string> file(const std::string& task, const std::string& name) const {
    auto bytes = blobs->read(ctx->project_id, task, name);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  void synced() const {
    auto done = cycle();
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // A cycle that also pulls again from a week before its cursor.
  void caught_up() const {
    engine::CatchUpAsk ask;
    ask.due = true;
    auto done = engine::run_sync_cycle(*client, *ctx, &blob_cache, &ask);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_TRUE(ask.ran);
  }
  // An event of this machine's own stamped at `wall`, whatever its clock says now: one written while
  // it was offline, or with its clock behind. Answers the event's id.
  std::string stamped(const std::string& task, calvorine_core::domain::EventPayload p, std::int64_t wall) const {
    auto conn = ledger();
    auto replica = events::ensure_replica_id(conn);
    EXPECT_TRUE(replica.has_value());
    auto stream = events::load_task_events(conn, task);
    EXPECT_TRUE(stream.has_value());
    calvorine_core::domain::Event e;
    e.id = calvorine_core::domain::Event::new_id();
    e.task_id = task;
    e.seq = static_cast<std::int64_t>(stream.value_or(std::vector<calvorine_core::domain::Event>{}).size()) + 1;
    e.hlc = calvorine_core::domain::Hlc{wall, 0};
    e.replica_id = replica.value_or("");
    e.actor = Actor::user();
    e.timestamp = wall;
    e.payload = std::move(p);
    auto stored = events::insert_remote_events(conn, {e});
    EXPECT_TRUE(stored.has_value() && stored->refused.empty());
    return e.id;
  }
  bool holds(const std::string& event_id) const {
    auto conn = ledger();
    return events::event_exists(conn, event_id).value_or(false);
  }
  std::string create_task(const std::string& title, std::int64_t at) const {
    auto conn = ledger();
    auto made = events::create_cloud_task(conn, Actor::user(), title, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(made.has_value()) << made.error().display();
    return made ? made->task.id : std::string();
  }
  void retitle(const std::string& task, const std::string& title, std::int64_t at) const {
    auto conn = ledger();
    auto done = events::append_event(conn, task, Actor::user(), payload::TitleChanged{title}, at);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  calvorine_core::domain::Task task(const std::string& id) const {
    auto conn = ledger();
    auto t = events::get_task(conn, id);
    EXPECT_TRUE(t.has_value()) << id;
    return t.value_or(calvorine_core::domain::Task{});
  }
  // Every event of the ledger, in replay order.
  std::vector<calvorine_core::domain::Event> all_events() const {
    auto conn = ledger();
    auto all = events::events_after_cursor(conn, SyncCursor{}, 1'000'000);
    EXPECT_TRUE(all.has_value());
    return all.value_or(std::vector<calvorine_core::domain::Event>{});
  }
};

class CloudSyncTwoMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.url().empty());
    owner_token_ = cloud_.token("owner@example.com");
    guest_token_ = cloud_.token("guest@example.com");
    cloudtx::SyncTransport owner(cloud_.url(), owner_token_, http_);
    auto project = owner.create_project("Voq", "VOQ", std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().display();
    project_id_ = project->id;
    auto invite = owner.create_invite(project_id_, "guest@example.com");
    ASSERT_TRUE(invite.has_value()) << invite.error().display();
    cloudtx::SyncTransport guest(cloud_.url(), guest_token_, http_);
    ASSERT_TRUE(guest.accept_invite(invite->token).has_value());
    a_ = std::make_unique<Machine>(cloud_.url(), project_id_, owner_token_, http_);
    b_ = std::make_unique<Machine>(cloud_.url(), project_id_, guest_token_, http_);
  }

  // A fault of the fake on the project's endpoints under `area` (e.g. "events/pull").
  void fault(const std::string& area, const std::string& rest) const {
    cloud_.fault(R"({"path":"/projects/)" + project_id_ + "/" + area + R"(",)" + rest + "}");
  }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(2);
  std::string owner_token_, guest_token_, project_id_;
  std::unique_ptr<Machine> a_, b_;
};

TEST_F(CloudSyncTwoMachines, ATaskMadeOnOneShowsOnTheOtherWithTheSamePermanentNumber) {
  const std::string id = a_->create_task("Fix the login", 1'000);
  a_->synced();  // pushes the task, then records its permanent number
  a_->synced();  // pushes the number
  b_->synced();
  EXPECT_EQ(b_->task(id).title, "Fix the login");
  EXPECT_EQ(b_->task(id).number, a_->task(id).number);
  {
    auto conn = a_->ledger();
    auto pending = events::list_pending_numbers(conn);
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->empty());
  }

  // And back: an edit on the second machine reaches the first.
  b_->retitle(id, "Fix the login page", 5'000);
  b_->synced();
  a_->synced();
  EXPECT_EQ(a_->task(id).title, "Fix the login page");
  EXPECT_EQ(a_->all_events(), b_->all_events());
  {
    std::lock_guard lock(a_->host->mu);
    EXPECT_FALSE(a_->host->task_reports.empty());
    EXPECT_EQ(a_->host->task_reports.back(), std::vector<std::string>{id});
  }
}

TEST_F(CloudSyncTwoMachines, TheSameFieldEditedOnBothSettlesOnTheLaterStampEverywhere) {
  const std::int64_t now = engine::now_millis();
  const std::string id = a_->create_task("Draft", now);
  a_->synced();
  b_->synced();
  // Both edit before either has heard of the other's edit; the second machine's is stamped later.
  a_->retitle(id, "Title from A", now + 60'000);
  b_->retitle(id, "Title from B", now + 61'000);
  a_->synced();
  b_->synced();
  a_->synced();
  EXPECT_EQ(a_->task(id).title, "Title from B");
  EXPECT_EQ(b_->task(id).title, "Title from B");
  EXPECT_EQ(a_->all_events(), b_->all_events());
}

TEST_F(CloudSyncTwoMachines, APushWhoseAnswerIsLostIsSentAgainAndStoredOnce) {
  const std::string id = a_->create_task("Once", 1'000);
  // The service stores the batch, then the connection drops before the answer.
  fault("events/push", R"("mode":"stall_body","ms":0,"after":true)");
  auto lost = a_->cycle();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, SyncError::Kind::Transient) << lost.error().message;
  {
    std::lock_guard lock(a_->host->mu);
    EXPECT_TRUE(a_->host->push["local-project"].is_zero());
  }
  a_->synced();  // sends the same batch again
  a_->synced();
  b_->synced();
  EXPECT_EQ(b_->all_events(), a_->all_events());

  // A pull cursor that goes back (a lost registry row) brings nothing in twice.
  const auto before = b_->all_events();
  {
    std::lock_guard lock(b_->host->mu);
    b_->host->pull["local-project"] = SyncCursor{};
  }
  b_->synced();
  EXPECT_EQ(b_->all_events(), before);
  EXPECT_EQ(b_->task(id).title, "Once");
}

TEST_F(CloudSyncTwoMachines, FaultsLeaveBothLedgersWholeAndTheNextCycleCatchesUp) {
  struct Case {
    const char* what;
    const char* area;
    const char* fault;
    SyncError::Kind kind;
  };
  const Case cases[] = {
      {"a 503 to the pull", "events/pull", R"("mode":"status","status":503,"body":"busy")", SyncError::Kind::Transient},
      {"a 500 to the pull", "events/pull", R"("mode":"status","status":500,"body":"boom")", SyncError::Kind::Failed},
      {"a 429 to the push", "events/push", R"("mode":"status","status":429)", SyncError::Kind::Transient},
      {"a 403 to the pull", "events/pull", R"("mode":"status","status":403)", SyncError::Kind::Forbidden},
      {"the pull's answer cut off", "events/pull", R"("mode":"stall_body","ms":0)", SyncError::Kind::Transient},
      {"a page cut inside an event", "events/pull", R"("mode":"truncated")", SyncError::Kind::Transient},
      {"garbage for a page", "events/pull", R"("mode":"garbage")", SyncError::Kind::Transient},
      {"a stalled pull", "events/pull", R"("mode":"stall","ms":4000)", SyncError::Kind::Transient},
  };
  const std::string id = a_->create_task("Start", 1'000);
  a_->synced();
  a_->synced();
  b_->synced();
  std::int64_t at = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = std::string("after ") + c.what;
    a_->retitle(id, title, at += 1'000);
    // A push fault falls on the machine that pushes, a pull fault on the one that pulls.
    const bool on_push = std::string(c.area) == "events/push";
    if (!on_push) a_->synced();
    const Machine& hit = on_push ? *a_ : *b_;
    const auto before = hit.all_events();
    fault(c.area, c.fault);
    auto failed = hit.cycle();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().message;
    EXPECT_EQ(hit.all_events(), before);
    if (on_push) a_->synced();
    b_->synced();
    EXPECT_EQ(b_->task(id).title, title);
    EXPECT_EQ(b_->all_events(), a_->all_events());
  }
}

TEST_F(CloudSyncTwoMachines, ARefusedTokenStopsTheCycleAndANewOneCatchesUp) {
  const std::string id = a_->create_task("Before", 1'000);
  a_->synced();
  b_->client->update_token("at-not-a-token");
  auto refused = b_->cycle();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SyncError::Kind::Unauthorized);
  EXPECT_EQ(refused.error().message.rfind("pull: server returned 401", 0), 0u) << refused.error().message;
  EXPECT_TRUE(b_->all_events().empty());

  const std::string expired = cloud_.token("guest@example.com", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  b_->client->update_token(expired);
  auto lapsed = b_->cycle();
  ASSERT_FALSE(lapsed.has_value());
  EXPECT_EQ(lapsed.error().kind, SyncError::Kind::Unauthorized);

  b_->client->update_token(guest_token_);
  b_->synced();
  EXPECT_EQ(b_->task(id).title, "Before");
}

TEST_F(CloudSyncTwoMachines, LongLedgersGoInBatchesOf500AndComeBackInPagesOf1000) {
  // A task numbered locally, so that no number event joins the batches.
  std::string id;
  {
    auto conn = a_->ledger();
    auto made = events::create_task(conn, Actor::user(), "t", std::nullopt, std::nullopt, 1'000);
    ASSERT_TRUE(made.has_value());
    id = made->task.id;
  }
  {
    auto conn = a_->ledger();
    auto group = events::AppendGroup::begin(conn);
    ASSERT_TRUE(group.has_value());
    for (int i = 1; i < 1'200; ++i)
      ASSERT_TRUE(events::append_event(conn, id, Actor::user(), payload::TitleChanged{"v" + std::to_string(i)}, 1'000 + i));
    ASSERT_TRUE(group->commit().has_value());
  }
  a_->wire->reset();
  a_->synced();
  const std::string push = "POST /projects/" + project_id_ + "/events/push";
  EXPECT_EQ(a_->wire->count(push), 3);
  b_->synced();
  EXPECT_EQ(b_->wire->count("GET /projects/" + project_id_ + "/events/pull"), 2);
  EXPECT_EQ(b_->all_events().size(), 1'200u);
  EXPECT_EQ(b_->task(id).title, "v1199");
  {
    std::lock_guard lock(b_->host->mu);
    using P = std::tuple<std::uint64_t, bool, bool>;
    EXPECT_EQ(b_->host->progress, (std::vector<P>{{1000, true, true}, {1200, true, false}}));
  }
  // Exactly 1,000 after the cursor: two batches and a read that finds nothing.
  {
    auto conn = a_->ledger();
    auto group = events::AppendGroup::begin(conn);
    ASSERT_TRUE(group.has_value());
    for (int i = 0; i < 1'000; ++i)
      ASSERT_TRUE(events::append_event(conn, id, Actor::user(), payload::TitleChanged{"w" + std::to_string(i)}, 9'000 + i));
    ASSERT_TRUE(group->commit().has_value());
  }
  a_->wire->reset();
  a_->synced();
  EXPECT_EQ(a_->wire->count(push), 2);
}

TEST_F(CloudSyncTwoMachines, TheMembersDirectoryIsRefreshedWhenDueAndWhenAnAuthorIsNew) {
  const std::string members = "GET /projects/" + project_id_ + "/members";
  a_->synced();
  EXPECT_EQ(a_->wire->count(members), 1);  // never fetched before
  {
    std::lock_guard lock(a_->host->mu);
    EXPECT_EQ(a_->host->members.size(), 2u);
    EXPECT_EQ(a_->host->members_reports, 1);
  }
  a_->synced();
  EXPECT_EQ(a_->wire->count(members), 1);  // fresh, and no author pulled

  // An event by an author the directory lacks makes the same cycle fetch it again.
  {
    std::lock_guard lock(a_->host->mu);
    a_->host->members.clear();
  }
  {
    auto conn = b_->ledger();
    ASSERT_TRUE(events::meta_set(conn, "author_user_id", "user-of-b"));
  }
  b_->create_task("By b", 2'000);
  b_->synced();
  a_->synced();
  EXPECT_EQ(a_->wire->count(members), 2);
}

TEST_F(CloudSyncTwoMachines, PermanentNumbersFollowTheSeedAndARefusalLeavesTheRestPending) {
  // The first machine's ledger has used numbers up to 17 before it was bound.
  {
    auto conn = a_->ledger();
    for (int i = 0; i < 17; ++i)
      ASSERT_TRUE(events::create_task(conn, Actor::user(), "old", std::nullopt, std::nullopt, 100 + i).has_value());
  }
  engine::seed_project_number(*a_->ctx, *a_->client);
  const std::string first = a_->create_task("first", 1'000);
  const std::string second = a_->create_task("second", 1'001);
  fault("numbers/allocate", R"("mode":"status","status":403,"skip":1)");
  auto refused = a_->cycle();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SyncError::Kind::Forbidden);
  EXPECT_EQ(a_->task(first).number, 18);
  {
    auto conn = a_->ledger();
    auto pending = events::list_pending_numbers(conn);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().first, second);
  }
  a_->synced();
  EXPECT_EQ(a_->task(second).number, 19);
  a_->synced();
  b_->synced();
  EXPECT_EQ(b_->task(first).number, 18);
  EXPECT_EQ(b_->task(second).number, 19);

  // No pending task, no allocation asked.
  a_->wire->reset();
  a_->synced();
  EXPECT_EQ(a_->wire->count("POST /projects/" + project_id_ + "/numbers/allocate"), 0);
}

// An event as another machine of the project would push it.
cloudtx::PushEvent foreign_event(const std::string& task, const calvorine_core::domain::EventPayload& p, std::int64_t wall) {
  calvorine_core::domain::Event e;
  e.id = calvorine_core::domain::Event::new_id();
  e.task_id = task;
  e.seq = 50;
  e.hlc = calvorine_core::domain::Hlc{wall, 0};
  e.replica_id = "replica-elsewhere";
  e.timestamp = wall;
  e.payload = p;
  return engine::event_to_push_event(e);
}

TEST_F(CloudSyncTwoMachines, EventsOutOfOrderOrOfAnUnknownKindDoNotStopTheRest) {
  const std::int64_t now = engine::now_millis();
  const std::string id = a_->create_task("Start", now);
  a_->synced();
  a_->synced();
  cloudtx::PushEvent unknown = foreign_event(id, payload::TitleChanged{"never"}, now + 15'000);
  unknown.event_type = "task_teleported";
  unknown.payload = calvorine_core::json::Value::object({{"type", calvorine_core::json::Value("task_teleported")}});
  // Pushed newest first: the ledger still replays them by their stamps.
  auto pushed = a_->client->push_events(project_id_, {foreign_event(id, payload::TitleChanged{"late"}, now + 20'000),
                                                      unknown,
                                                      foreign_event(id, payload::TitleChanged{"early"}, now + 10'000)});
  ASSERT_TRUE(pushed.has_value()) << pushed.error().display();
  EXPECT_EQ(pushed->inserted, 3);

  b_->synced();
  EXPECT_EQ(b_->task(id).title, "late");
  a_->synced();
  EXPECT_EQ(a_->task(id).title, "late");
  const auto on_b = b_->all_events();
  EXPECT_EQ(on_b, a_->all_events());
  EXPECT_TRUE(std::none_of(on_b.begin(), on_b.end(), [&](const auto& e) { return e.id == unknown.id; }));
  {
    // The pull went past the event of the unknown kind: it is not asked for again at every cycle.
    std::lock_guard lock(b_->host->mu);
    EXPECT_EQ(b_->host->pull["local-project"].event_id, on_b.back().id);
  }
  // Nor is it lost: it waits, whole, for a build that knows its kind.
  auto conn = b_->ledger();
  auto held = conn.prepare("SELECT type, payload FROM held_events WHERE id = ?1");
  ASSERT_TRUE(held.has_value()) << held.error().display();
  ASSERT_TRUE(held->bind(1, unknown.id).has_value());
  ASSERT_TRUE(held->step().value_or(false));
  EXPECT_EQ(held->column_text(0).value_or(""), "task_teleported");
  EXPECT_EQ(held->column_text(1).value_or(""), R"({"type":"task_teleported"})");
}

TEST_F(CloudSyncTwoMachines, AnAssignmentOnOneMachineReachesTheAssigneesInboxOnce) {
  auto minted = cloud_.control("token", R"({"email":"guest@example.com"})");
  const std::string guest_id = minted.find("userId")->as_string();
  auto owner_minted = cloud_.control("token", R"({"email":"owner@example.com"})");
  {
    auto conn = a_->ledger();
    ASSERT_TRUE(events::meta_set(conn, "author_user_id", owner_minted.find("userId")->as_string()));
  }
  const std::string id = a_->create_task("Review the plan", engine::now_millis());
  a_->synced();  // the first composition skips what was there before
  {
    auto conn = a_->ledger();
    ASSERT_TRUE(events::append_event(conn, id, Actor::user(), payload::AssigneeChanged{guest_id}, engine::now_millis()));
  }
  // A post the service cannot take now is composed again, with the same id, at the next cycle.
  fault("notifications", R"("mode":"status","status":503)");
  a_->synced();
  a_->synced();
  a_->synced();
  cloudtx::SyncTransport guest(cloud_.url(), guest_token_, http_);
  auto inbox = guest.pull_notifications(std::nullopt, 50);
  ASSERT_TRUE(inbox.has_value()) << inbox.error().display();
  ASSERT_EQ(inbox->notifications.size(), 1u);
  EXPECT_EQ(inbox->notifications[0].kind, "assigned");
  EXPECT_EQ(inbox->notifications[0].title, "Review the plan");
}

// Waits up to ten seconds for `done`.
template <class F>
bool within_ten_seconds(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST_F(CloudSyncTwoMachines, TheLoopPausesOnARefusedTokenAndSyncsAtOnceWhenWokenWithANewOne) {
  const std::string first = a_->create_task("First", engine::now_millis());
  a_->synced();
  {
    std::lock_guard lock(b_->host->mu);
    // The account's server written another way is still this server.
    std::string server = cloud_.url();
    for (char& c : server) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    b_->host->account = R"({"userId":"user-of-b","email":"guest@example.com","serverUrl":")" + server + R"(/"})";
  }
  auto [handle, loop] = engine::SyncEngine::make(engine::SyncEngineConfig{
      "local-project", project_id_, cloud_.url(), "at-not-a-token", calvorine_core::store::paths::DataDir(b_->root),
      b_->host, b_->host, b_->wire});
  EXPECT_EQ(handle.status(), calvorine_core::sync::state::SyncStatus::syncing());
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });

  using Kind = calvorine_core::sync::state::SyncStatus::Kind;
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Unauthorized; }));
  {
    auto conn = b_->ledger();
    EXPECT_EQ(events::author_user_id(conn).value_or(std::nullopt), std::optional<std::string>("user-of-b"));
  }
  const std::string pull = "GET /projects/" + project_id_ + "/events/pull";
  const int pulls = b_->wire->count(pull);
  handle.notify_remote_change();  // a wake-up alone does not end the pause
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(b_->wire->count(pull), pulls);
  {
    std::lock_guard lock(b_->host->mu);
    EXPECT_EQ(b_->host->unauthorized_reports, 1);
  }

  handle.update_token(guest_token_);
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Synced; }));
  EXPECT_EQ(b_->task(first).title, "First");

  // A change on the other machine arrives with the wake-up, well before the ten-second poll.
  const std::string second = a_->create_task("Second", engine::now_millis());
  a_->synced();
  handle.notify_remote_change();
  EXPECT_TRUE(within_ten_seconds([&] {
    auto conn = b_->ledger();
    return events::get_task(conn, second).has_value();
  }));

  handle.stop();
  runner.join();
  handle.stop();  // the loop has ended: nothing happens
  {
    std::lock_guard lock(b_->host->mu);
    EXPECT_EQ(b_->host->unauthorized_reports, 1);
  }
}

// ---- Attachments ------------------------------------------------------------------------------

// Bytes of every value, so that nothing on the way may treat the file as text.
std::string binary_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return out;
}

TEST_F(CloudSyncTwoMachines, ATokenRefusedAgainAfterItsRenewalIsReportedAgainAfterAGrowingWait) {
  // As after a renewal moments ago: the renewal the first report asks for is skipped, and the
  // token the engine holds stays refused.
  constexpr auto kBackoff = std::chrono::milliseconds(200);
  engine::SyncEngineConfig config{"local-project", project_id_, cloud_.url(), "at-not-a-token",
                                  calvorine_core::store::paths::DataDir(b_->root), b_->host, b_->host, b_->wire};
  config.renewal_backoff = kBackoff;
  const std::int64_t started = engine::now_millis();
  auto [handle, loop] = engine::SyncEngine::make(std::move(config));
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });
  using Kind = calvorine_core::sync::state::SyncStatus::Kind;
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Unauthorized; }));
  const auto paused = handle.status();
  EXPECT_EQ(paused.message.rfind("pull: server returned 401", 0), 0u) << paused.message;
  ASSERT_TRUE(paused.retry_at.has_value());
  EXPECT_GE(*paused.retry_at, started + kBackoff.count());
  const std::string pull = "GET /projects/" + project_id_ + "/events/pull";
  const int pulls = b_->wire->count(pull);

  ASSERT_TRUE(within_ten_seconds([&] {
    std::lock_guard lock(b_->host->mu);
    return b_->host->renewal_due_at.size() >= 2;
  }));
  {
    std::lock_guard lock(b_->host->mu);
    // The engine sets each wait before it reports, so the host hears a report a moment after the
    // wait began: a gap may fall short of the wait by that moment, never by a quarter of it (no
    // wait at all, or one that does not double, falls short by far more).
    const auto& due = b_->host->renewal_due_at;
    EXPECT_GE(due[0] - b_->host->unauthorized_at.at(0), kBackoff - kBackoff / 4);
    EXPECT_GE(due[1] - due[0], 2 * kBackoff - kBackoff / 4);
    // One refusal, told once: the renewals asked again after it are not refusals.
    EXPECT_EQ(b_->host->unauthorized_reports, 1);
  }
  // Reporting again asks for a renewal; it sends nothing to the service with the refused token.
  EXPECT_EQ(b_->wire->count(pull), pulls);
  EXPECT_EQ(handle.status().kind, Kind::Unauthorized);
  EXPECT_GT(handle.status().retry_at.value_or(0), *paused.retry_at);

  // The renewed token ends the pause.
  handle.update_token(guest_token_);
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Synced; }));
  handle.stop();
  runner.join();
}

TEST(RenewalWait, ThirtyFiveSecondsThenTwiceAsLongEachRoundUpToFifteenMinutes) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::vector<std::pair<int, milliseconds>> waits{
      {1, seconds(35)},  {2, seconds(70)},  {3, seconds(140)}, {4, seconds(280)},
      {5, seconds(560)}, {6, seconds(900)}, {7, seconds(900)}, {1000, seconds(900)}};
  for (const auto& [round, wait] : waits) EXPECT_EQ(engine::renewal_wait(round), wait) << round;
  EXPECT_EQ(engine::renewal_wait(3, milliseconds(200)), milliseconds(800));
  EXPECT_EQ(engine::renewal_wait(1, std::chrono::hours(1)), std::chrono::minutes(15));
}

TEST_F(CloudSyncTwoMachines, ARoundOfRenewalAndRefusalCountsOnceInTheWait) {
  // The application's renewal as it runs: the one after a refusal hands over a new token (refused
  // too, here), and the one the refused new token asks for at once is skipped as too recent.
  constexpr auto kBackoff = std::chrono::milliseconds(1000);
  engine::SyncEngineConfig config{"local-project", project_id_, cloud_.url(), "at-not-a-token",
                                  calvorine_core::store::paths::DataDir(b_->root), b_->host, b_->host, b_->wire};
  config.renewal_backoff = kBackoff;
  auto [handle, loop] = engine::SyncEngine::make(std::move(config));
  struct Report {
    bool refusal;
    std::int64_t wait_ms;  // retryAt as the report finds it, from the moment of the report
  };
  std::mutex reports_mu;  // guards reports
  std::vector<Report> reports;
  bool just_renewed = false;  // the loop's thread only
  int tokens = 0;
  b_->host->on_refused = [&, h = handle](bool refusal) {
    const auto status = h.status();
    {
      std::lock_guard lock(reports_mu);
      reports.push_back({refusal, status.retry_at.value_or(0) - engine::now_millis()});
    }
    if (refusal && just_renewed) {
      just_renewed = false;
      return;
    }
    just_renewed = true;
    h.update_token("at-refused-" + std::to_string(++tokens));
  };
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });
  ASSERT_TRUE(within_ten_seconds([&] {
    std::lock_guard lock(reports_mu);
    return reports.size() >= 5;
  }));
  handle.stop();
  runner.join();
  b_->host->on_refused = nullptr;

  // Refusal, its renewal refused at once, then each renewal asked again after the round's wait
  // and refused at once: 35 s, 35 s, 70 s, 70 s, 140 s at the real scale.
  const std::vector<std::pair<bool, std::chrono::milliseconds>> expected{
      {true, kBackoff}, {true, kBackoff}, {false, 2 * kBackoff}, {true, 2 * kBackoff}, {false, 4 * kBackoff}};
  std::lock_guard lock(reports_mu);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].refusal, expected[i].first);
    // The wait is set a moment before the report: never longer than the round's, and short of it
    // by far less than half a wait.
    EXPECT_LE(reports[i].wait_ms, expected[i].second.count());
    EXPECT_GT(reports[i].wait_ms, expected[i].second.count() - kBackoff.count() / 2);
  }
}

// ---- An edit that reaches the service late ---------------------------------------------------

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// A task both machines hold since two days ago, and the second machine's edit to it made a day
// ago while it was offline, written there but not yet pushed, while the first machine works on and
// pulls past the edit's stamp. The service pages in `order` ("clock" or "arrival").
class LateEditWorld : public CloudSyncTwoMachines {
 protected:
  void page_by(const std::string& order) {
    order_ = order;
    cloud_.control("paging", R"({"order":")" + order + R"("})");
  }
  bool by_arrival() const { return order_ == "arrival"; }

  // Answers the late edit's id; `b_->synced()` then pushes it.
  std::string write_a_day_old_edit() {
    const std::int64_t now = engine::now_millis();
    task_ = calvorine_core::domain::Event::new_id();
    a_->stamped(task_, payload::TaskCreated{1, "Two days old", std::nullopt, std::nullopt}, now - 2 * kDayMs);
    a_->synced();
    b_->synced();
    EXPECT_EQ(b_->task(task_).title, "Two days old");
    const std::string late =
        b_->stamped(task_, payload::CommentAdded{"c-late", "written offline", std::nullopt}, now - kDayMs);
    a_->retitle(task_, "Worked on today", now);
    a_->synced();
    return late;
  }

  std::string order_;
  std::string task_;
};

class LateEdit : public LateEditWorld, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LateEditWorld::SetUp();
    page_by(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(PagingOrders, LateEdit, ::testing::Values("clock", "arrival"));

TEST_P(LateEdit, ADayOldEditPushedAfterThePullCursorPassedItArrivesWithTheCatchUp) {
  const std::string late = write_a_day_old_edit();
  b_->synced();  // online again: the day-old edit goes out
  a_->synced();
  // By clock order the edit lies behind the cursor, where a plain pull never looks again; by
  // arrival the pull itself brings it.
  EXPECT_EQ(a_->holds(late), by_arrival());
  a_->caught_up();
  EXPECT_TRUE(a_->holds(late));
  EXPECT_EQ(a_->all_events(), b_->all_events());
  const auto task = a_->task(task_);
  ASSERT_EQ(task.comments.size(), 1u);
  EXPECT_EQ(task.comments[0].body, "written offline");
  EXPECT_EQ(task.title, "Worked on today");

  // Once everything is held, a catch-up reads its pages and commits nothing to the ledger.
  auto watcher = a_->ledger();
  const auto version = [&] {
    auto stmt = watcher.prepare("PRAGMA data_version");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->column_i64(0).value_or(-1) : -1;
  };
  const std::int64_t before = version();
  {
    std::lock_guard lock(a_->host->mu);
    a_->host->task_reports.clear();
  }
  a_->wire->reset();
  engine::PullOutcome outcome;
  auto again = engine::catch_up_pages(*a_->client, *a_->ctx, outcome);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_GE(a_->wire->count("GET /projects/" + project_id_ + "/events/pull"), 1);
  EXPECT_EQ(version(), before);
  EXPECT_TRUE(outcome.touched.empty());
  EXPECT_FALSE(outcome.brought_any);
  std::lock_guard lock(a_->host->mu);
  EXPECT_TRUE(a_->host->task_reports.empty());
}

// The engine's loop catches up by itself: at start-up, after a nudge whose pull brought nothing,
// and on its schedule; by either paging order.
class LateEditLoop : public LateEditWorld, public ::testing::WithParamInterface<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    LateEditWorld::SetUp();
    page_by(std::get<0>(GetParam()));
  }
};

INSTANTIATE_TEST_SUITE_P(PagingOrdersAndTriggers, LateEditLoop,
                         ::testing::Combine(::testing::Values("clock", "arrival"), ::testing::Values(0, 1, 2)));

TEST_P(LateEditLoop, TheLoopCatchesUpAtStartAfterANudgeThatBroughtNothingAndOnItsSchedule) {
  using Kind = calvorine_core::sync::state::SyncStatus::Kind;
  enum Trigger { StartUp, Nudge, Schedule };
  const auto trigger = static_cast<Trigger>(std::get<1>(GetParam()));
  const std::string late = write_a_day_old_edit();
  engine::SyncEngineConfig config{"local-project", project_id_, cloud_.url(), owner_token_,
                                  calvorine_core::store::paths::DataDir(a_->root), a_->host, a_->host, a_->wire};
  if (trigger == Schedule) config.catch_up_every = std::chrono::milliseconds(300);
  if (trigger == StartUp) b_->synced();  // the edit is at the service before the engine starts
  auto [handle, loop] = engine::SyncEngine::make(std::move(config));
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });
  // Its first cycle, with the start-up catch-up, is over.
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Synced; }));
  if (trigger != StartUp) b_->synced();
  if (trigger == Nudge) {
    // A plain wake-up runs a cycle whose pull finds nothing past the cursor by clock order.
    const std::int64_t synced_at = handle.status().last_synced_at;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later cycle ends at a later millisecond
    handle.notify_remote_change();
    ASSERT_TRUE(within_ten_seconds([&] {
      const auto s = handle.status();
      return s.kind == Kind::Synced && s.last_synced_at > synced_at;
    }));
    EXPECT_EQ(a_->holds(late), by_arrival());
    handle.events_nudged();
  }
  EXPECT_TRUE(within_ten_seconds([&] { return a_->holds(late); }));
  handle.stop();
  runner.join();
  EXPECT_EQ(a_->all_events(), b_->all_events());
}

// A machine offline for a day edits a task, edits it again just before it is back, and pushes
// both: the nudged pull brings the fresh edit, and the day-old one, behind the cursor by clock
// order, follows within the minute of the look back (a few seconds here) rather than at the next
// hourly catch-up.
class LateEditWithAFreshOne : public LateEditWorld {
 protected:
  void SetUp() override {
    LateEditWorld::SetUp();
    page_by("clock");
  }
};

TEST_F(LateEditWithAFreshOne, TheDayOldEditArrivesSoonAfterTheNudgeThatBroughtTheFreshOne) {
  using Kind = calvorine_core::sync::state::SyncStatus::Kind;
  const std::string yesterday = write_a_day_old_edit();
  engine::SyncEngineConfig config{"local-project", project_id_, cloud_.url(), owner_token_,
                                  calvorine_core::store::paths::DataDir(a_->root), a_->host, a_->host, a_->wire};
  config.look_back_every = std::chrono::seconds(2);
  auto [handle, loop] = engine::SyncEngine::make(std::move(config));
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });
  // The first cycle, with its start-up catch-up, is over before the edits go out.
  ASSERT_TRUE(within_ten_seconds([&] { return handle.status().kind == Kind::Synced; }));
  b_->retitle(task_, "Back online today", engine::now_millis());
  const std::string today = b_->all_events().back().id;
  b_->synced();
  handle.events_nudged();
  EXPECT_TRUE(within_ten_seconds([&] { return a_->holds(today); }));
  EXPECT_TRUE(within_ten_seconds([&] { return a_->holds(yesterday); }));
  handle.stop();
  runner.join();
  EXPECT_EQ(a_->all_events(), b_->all_events());
  EXPECT_EQ(a_->task(task_).title, "Back online today");
}

class CloudAttachments : public CloudSyncTwoMachines {
 protected:
  // The fake's blobs of the project.
  std::vector<calvorine_core::json::Value> fake_blobs() const {
    auto v = cloud_.control("blobs", R"({"projectId":")" + project_id_ + R"("})");
    const calvorine_core::json::Value* list = v.find("blobs");
    if (list == nullptr || !list->is_array()) return {};
    return list->as_array();
  }
  static std::int64_t uploads_of(const calvorine_core::json::Value& blob) {
    const calvorine_core::json::Value* n = blob.find("uploads");
    if (n == nullptr) return -1;
    if (n->kind() == calvorine_core::json::Kind::U64) return static_cast<std::int64_t>(n->as_u64());
    if (n->kind() == calvorine_core::json::Kind::I64) return n->as_i64();
    return -1;
  }
  int blob_requests(const Machine& m) const { return m.wire->count_containing("/projects/" + project_id_ + "/blobs"); }
};

TEST_F(CloudAttachments, AnAttachmentMadeOnOneOpensOnTheOtherWithTheSameBytes) {
  const std::string id = a_->create_task("With a screenshot", 1'000);
  const std::string bytes = binary_bytes(300'000, 1);
  a_->attach(id, "screen shot #1.png", bytes);
  a_->synced();  // the event goes, then the file
  b_->synced();  // the event comes, then the file
  EXPECT_EQ(b_->file(id, "screen shot #1.png"), std::optional<std::string>(bytes));
  ASSERT_EQ(b_->task(id).attachments.size(), 1u);
  EXPECT_EQ(b_->task(id).attachments[0].size, bytes.size());

  // Once both have seen the file safely at the service, later passes ask nothing about it.
  b_->synced();  // the downloaded file is looked up once and recorded
  a_->wire->reset();
  b_->wire->reset();
  a_->synced();
  b_->synced();
  EXPECT_EQ(blob_requests(*a_), 0);
  EXPECT_EQ(blob_requests(*b_), 0);
  const auto held = fake_blobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(uploads_of(held[0]), 1);
}

TEST_F(CloudAttachments, ADownloadDamagedOnTheWayIsRefusedAndFetchedAgain) {
  struct Case {
    const char* what;
    const char* mode;
    const char* said;
  };
  const Case cases[] = {
      {"a byte flipped", "corrupt", "does not match its digest"},
      {"cut to half", "cut", "its record says 4096"},
  };
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = a_->create_task(c.what, 1'000);
    const std::string bytes = binary_bytes(4096, ++seed);
    a_->attach(id, "log.bin", bytes);
    a_->synced();
    // The lookup passes; the content comes damaged, once.
    fault("blobs", std::string(R"("mode":")") + c.mode + R"(","skip":1)");
    testing::internal::CaptureStderr();
    b_->synced();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused downloaded attachment log.bin: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Nothing of it was kept, not even a part.
    EXPECT_EQ(b_->file(id, "log.bin"), std::nullopt);
    auto dir = calvorine_core::store::paths::DataDir(b_->root).attachments_dir("local-project", id);
    ASSERT_TRUE(dir.has_value());
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(*dir, ec) || std::filesystem::is_empty(*dir, ec));

    b_->synced();
    EXPECT_EQ(b_->file(id, "log.bin"), std::optional<std::string>(bytes));
    b_->synced();  // recorded, so that the next case's fault meets only its own file
  }
}

TEST_F(CloudAttachments, AFileWhoseCopyHereIsNotWhatItsTaskRecordedIsNotSpread) {
  const std::string id = a_->create_task("Cut short", 1'000);
  a_->attach(id, "notes.txt", "the whole text");
  // The file on disk no longer matches its record (a damaged disk, a hand edit).
  ASSERT_TRUE(a_->blobs->write("local-project", id, "notes.txt", "the who").has_value());
  testing::internal::CaptureStderr();
  a_->synced();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("not uploading attachment notes.txt: "), std::string::npos) << said;
  EXPECT_TRUE(fake_blobs().empty());
}

TEST_F(CloudAttachments, AStopBetweenTheEventAndItsFileLosesNothingAndSendsNothingTwice) {
  const std::string id = a_->create_task("Report", 1'000);
  const std::string bytes = binary_bytes(70'000, 3);
  a_->attach(id, "report.pdf", bytes);
  // The event goes out; every blob request fails, as if the program stopped right after the push.
  fault("blobs", R"("mode":"status","status":503,"count":2)");  // the lookup and the registration
  a_->synced();
  EXPECT_TRUE(fake_blobs().empty());

  // The other machine has the task and its record, and no file yet: it waits, pass after pass.
  b_->synced();
  b_->synced();
  ASSERT_EQ(b_->task(id).attachments.size(), 1u);
  EXPECT_EQ(b_->file(id, "report.pdf"), std::nullopt);

  // Started again: the file is registered and stored, but the answer to its upload is lost.
  a_->restart();
  fault("blobs", R"("mode":"status","status":503,"skip":2,"after":true)");
  a_->synced();
  // The next pass finds the content at the service and sends nothing again.
  a_->synced();
  auto held = fake_blobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(uploads_of(held[0]), 1);

  b_->synced();
  EXPECT_EQ(b_->file(id, "report.pdf"), std::optional<std::string>(bytes));
  EXPECT_EQ(a_->all_events(), b_->all_events());
  held = fake_blobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(uploads_of(held[0]), 1);
}

TEST_F(CloudAttachments, ANameThatWouldLeaveTheTasksFolderIsNeverFetched) {
  const std::string id = a_->create_task("Hostile", 1'000);
  // Another machine's event names a file outside the task's folder.
  payload::FileAttached p;
  p.attachment.id = calvorine_core::domain::Event::new_id();
  p.attachment.filename = "../../../escape.txt";
  p.attachment.size = 3;
  {
    auto conn = a_->ledger();
    ASSERT_TRUE(events::append_event(conn, id, Actor::user(), p, 2'000).has_value());
  }
  a_->synced();
  b_->wire->reset();
  b_->synced();
  EXPECT_EQ(blob_requests(*b_), 0);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(b_->root / "projects" / "escape.txt", ec));
  EXPECT_FALSE(std::filesystem::exists(b_->root / "projects" / "local-project" / "escape.txt", ec));
}

TEST_F(CloudAttachments, ABlobOfAnotherSizeThanItsRecordIsNotDownloaded) {
  const std::string id = a_->create_task("Sizes", 1'000);
  // The record says four bytes; no machine holds the file yet.
  payload::FileAttached p;
  p.attachment.id = calvorine_core::domain::Event::new_id();
  p.attachment.filename = "r.bin";
  p.attachment.size = 4;
  {
    auto conn = a_->ledger();
    ASSERT_TRUE(events::append_event(conn, id, Actor::user(), p, 2'000).has_value());
  }
  a_->synced();
  // The service holds a blob of that task and name that claims to be far larger.
  cloudtx::SyncTransport owner(cloud_.url(), owner_token_, http_);
  cloudtx::BlobRegistration reg;
  reg.content_type = "application/octet-stream";
  reg.filename = "r.bin";
  reg.sha256 = calvorine_core::util::sha256_hex("huge");
  reg.size_bytes = 5'000'000'000;
  reg.task_id = id;
  auto created = owner.create_blob(project_id_, reg);
  ASSERT_TRUE(created.has_value()) << created.error().display();
  ASSERT_TRUE(owner.upload_blob_content(project_id_, created->id, "huge").has_value());

  b_->wire->reset();
  testing::internal::CaptureStderr();
  b_->synced();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused attachment r.bin: the service holds 5000000000 bytes, its record says 4"),
            std::string::npos)
      << said;
  EXPECT_EQ(b_->wire->count_containing("/content"), 0);
  EXPECT_EQ(b_->file(id, "r.bin"), std::nullopt);
}

TEST_F(CloudAttachments, AnEngineGivenTheBlobStoreFetchesTheFileOnItsOwnLoop) {
  const std::string id = a_->create_task("From the loop", engine::now_millis());
  const std::string bytes = binary_bytes(10'000, 7);
  a_->attach(id, "trace.log", bytes);
  a_->synced();
  engine::SyncEngineConfig config{"local-project", project_id_, cloud_.url(), guest_token_,
                                  calvorine_core::store::paths::DataDir(b_->root), b_->host, b_->host, b_->wire};
  config.blobs = b_->blobs;
  auto [handle, loop] = engine::SyncEngine::make(std::move(config));
  std::thread runner([l = std::move(loop)]() mutable { l.run(); });
  EXPECT_TRUE(within_ten_seconds([&] { return b_->file(id, "trace.log") == std::optional<std::string>(bytes); }));
  handle.stop();
  runner.join();
}

}  // namespace
