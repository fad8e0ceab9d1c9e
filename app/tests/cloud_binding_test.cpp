// Binding local projects to the cloud against the fake cloud service: switching sync on into a new
// or an existing cloud project (task numbers seeded, the engine started and its first cycle pushing),
// switching it off and on, leaving (local data kept, the token gone from the credential store), the
// refusals that leave a binding as it was (401, 403, 409, 5xx, a stall), a project's credentials,
// the cloud key, the free key of a project made for a cloud project and the binding lookups.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "account/account.h"
#include "account/renewal.h"
#include "cloud_binding/binding.h"
#include "cloud_binding/credentials.h"
#include "cloud_binding/lookups.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "registry/members.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "sync_manager/manager.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace acct = calvorine_lib::commands;
namespace transport = calvorine_core::sync::transport;
namespace reg = calvorine_lib::store::registry;
using calvorine_core::sync::state::SyncStatus;

// Runs pred about every 20 ms until it holds or the time is up. The call after the loop counts a
// condition that came true during the last sleep, and it means pred runs at least once even with a
// zero limit. Because pred is called repeatedly, it should do nothing but look.
template <class Pred>
bool bound_eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The account's wire, passing every request on and keeping (method, path, body) of each.
class RecordingWire final : public transport::HttpWire {
 public:
  // The path is everything after the host, so a query string would be part of it. A request
  // without a body is kept with an empty one.
  struct Sent {
    std::string method, path, body;
  };
  // The request is recorded before it is passed on, so one that then fails or times out is still
  // counted. The lock covers just the recording. Holding it through inner_.send would make a slow
  // answer block to().
  std::expected<transport::WireAnswer, std::string> send(const transport::WireRequest& request) const override {
    {
      std::lock_guard lock(mu_);
      const auto at = request.url.find('/', request.url.find("//") + 2);
      sent_.push_back({request.method, at == std::string::npos ? "/" : request.url.substr(at), request.body.value_or("")});
    }
    return inner_.send(request);
  }
  // Matches method and path exactly and returns copies in the order sent, so a caller can index
  // the result while later requests are still being recorded.
  std::vector<Sent> to(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<Sent> out;
    for (const auto& s : sent_)
      if (s.method == method && s.path == path) out.push_back(s);
    return out;
  }

 private:
  calvorine_lib::net::CloudWire inner_;
  // Mutable, like sent_, because the wire's send is const and still has to record.
  mutable std::mutex mu_;
  mutable std::vector<Sent> sent_;  // guarded by mu_
};

// Joins the task command fixture to a fake cloud, an in-memory credential store and a sync manager
// of its own. The store, the sync hooks and the account's wire are installed through process-wide
// setters, so whatever a test puts there has to be undone in TearDown.
class CloudBindingTest : public TaskCommandsTest {
 protected:
  // The base comes first because it prepares the state and project that the rest builds on. The
  // hooks capture this and reach sync_ at the time they are called, so the manager is created
  // before they are installed.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    sync_ = std::make_unique<calvorine_lib::sync_manager::SyncManager>();
    // Installing hooks hands back the ones in force before, which TearDown restores. A test that
    // installs empty hooks later drops that return value, so previous_hooks_ still holds the set
    // from before the fixture.
    previous_hooks_ = acct::install_sync_hooks({
        .update_token = [this](const std::string& p, const std::string& t) { return sync_->update_token(p, t); },
        .start_sync = [this](const acct::BoundProject& p,
                             const std::string& t) { sync_->start_sync(p.project_id, p.cloud_project_id, p.server_url, t); },
        .stop_sync = [this](const std::string& p) { sync_->stop_sync(p); },
    });
  }
  // Engines stop first, while the hooks, wire, credential store and base state they may rely on
  // still exist. The hooks go next because they point into this object, and the base is taken down
  // last.
  void TearDown() override {
    sync_->stop_all();
    acct::install_sync_hooks(previous_hooks_);
    acct::install_account_wire(nullptr);
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  acct::AppState& state() { return *state_; }

  // Signs `email` in on this machine; the service's user is made first, with the password "secret".
  acct::StoredAccount sign_in(const std::string& email) {
    cloud_.token(email);
    ok("account_login", "{\"serverUrl\":" + q(cloud_.url()) + ",\"email\":" + q(email) + ",\"password\":\"secret\"}");
    // Reads the account back from where the login command stored it, so the caller gets the same
    // token that later commands will use.
    auto a = acct::require_account(state());
    // The error text is evaluated only when the check fails, so a successful result is never asked
    // for its error. The empty account returned after a failure lets the test run on to its own
    // checks.
    EXPECT_TRUE(a) << a.error();
    return a ? *a : acct::StoredAccount{};
  }
  // A direct client of the service for the given user. It goes round the command table and the
  // installed account wire, so a RecordingWire does not see its requests, though the fake service
  // does.
  std::unique_ptr<transport::SyncTransport> as(const std::string& token) const {
    return std::make_unique<transport::SyncTransport>(cloud_.url(), token,
                                                      std::make_shared<calvorine_lib::net::CloudWire>());
  }
  // A cloud project "Shared" (key SHR) that ann owns and the signed-in bob has joined; its id.
  std::string shared_with_bob() {
    // Ann acts through her token alone and is never signed in on this machine, so bob is the
    // account the commands find afterwards. The steps depend on each other: the project's id is
    // needed for the invite, and the invite's token for joining.
    ann_token_ = cloud_.token("ann@example.com");
    const auto bob = sign_in("bob@example.com");
    auto made = as(ann_token_)->create_project("Shared", "SHR", std::nullopt);
    EXPECT_TRUE(made) << made.error().display();
    auto invite = as(ann_token_)->create_invite(made->id, "bob@example.com");
    EXPECT_TRUE(invite) << invite.error().display();
    auto joined = as(bob.token)->accept_invite(invite->token);
    EXPECT_TRUE(joined) << joined.error().display();
    return made->id;
  }
  // Flattens two layers: a failed read and a project with no token both come back as nullopt, but
  // the failed read also fails the test. A stored empty string comes back as a value, not as
  // nullopt.
  std::optional<std::string> stored_token(const std::string& project) {
    auto t = reg::get_cloud_auth_token(reg_->connection(), *secrets_, project);
    EXPECT_TRUE(t) << t.error().display();
    return t && *t ? **t : std::optional<std::string>{};
  }
  // The command answers JSON null for a project that is not bound, which is what the tests check
  // with is_null().
  json::Value binding() { return ok("get_cloud_binding", "{" + P() + "}"); }
  SyncStatus::Kind engine() const { return sync_->status(project_).kind; }
  // Counts this project's sync cursors straight from the registry. The fallback of -1 keeps an
  // unreadable count from passing for the 0 expected after unbinding.
  long long cursor_rows() {
    auto st = reg_->connection().prepare("SELECT COUNT(*) FROM sync_cursors WHERE project_id = ?1");
    EXPECT_TRUE(st && st->bind(1, project_) && st->step().value_or(false));
    return st ? st->column_i64(0).value_or(-1) : -1;
  }
  // Without an id the cloudProjectId key is left out altogether, which asks for a new cloud
  // project. With an id the command binds to that existing one.
  std::string enable(const std::string& cloud_project_id = "") {
    return "{" + P() + (cloud_project_id.empty() ? "" : ",\"cloudProjectId\":" + q(cloud_project_id)) + "}";
  }
  // Gives emails rather than ids, each followed by a space and in the order the service lists
  // them, hence the trailing space in the expected strings. It asks as ann, so shared_with_bob
  // must have run. A failed listing gives an empty string, which matches none of them.
  std::string member_ids(const std::string& cloud_project_id) {
    auto listed = as(ann_token_)->list_members(cloud_project_id);
    std::string out;
    for (const auto& m : listed.value_or(std::vector<transport::ProjectMember>{})) out += m.email + " ";
    return out;
  }

  // Declared first and so destroyed last: members are destroyed in reverse order, so the sync
  // manager is gone before the service its engines talk to. gtest builds a new fixture object for
  // each test, so each has its own cloud_.
  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  std::unique_ptr<calvorine_lib::sync_manager::SyncManager> sync_;
  acct::SyncHooks previous_hooks_;
  // Set by shared_with_bob and empty until then. The member listings need it.
  std::string ann_token_;
};

TEST_F(CloudBindingTest, SwitchingSyncOnMakesTheCloudProjectBindsAndTheFirstCyclePushes) {
  const auto account = sign_in("ann@example.com");
  const std::string task = new_task("Ship it");
  new_task("Second");

  const auto out = ok("enable_cloud_sync", enable());
  ASSERT_TRUE(out.is_object());
  const std::string cloud = out.find("cloudProjectId")->as_string();
  EXPECT_EQ(out.find("projectId")->as_string(), project_);
  EXPECT_EQ(out.find("projectName")->as_string(), "Voyager");
  EXPECT_EQ(out.find("key")->as_string(), "VOQ");
  // A new cloud project is created with the local key, so both keys are VOQ and there is neither a
  // replaced key nor a conflict to report.
  EXPECT_EQ(out.find("sharedKey")->as_string(), "VOQ");
  EXPECT_TRUE(out.find("previousKey")->is_null());
  EXPECT_TRUE(out.find("keyConflict")->is_null());
  // This flag is about the local project. A cloud project was made here, but the local one existed
  // already, so it is false.
  EXPECT_FALSE(out.find("createdProject")->as_bool());

  auto listed = as(account.token)->list_projects();
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0].id, cloud);
  EXPECT_EQ((*listed)[0].key, "VOQ");
  EXPECT_EQ(binding(), *json::parse("{\"cloudProjectId\":" + q(cloud) + ",\"serverUrl\":" + q(cloud_.url()) + "}"));
  EXPECT_EQ(stored_token(project_), account.token);

  // The engine runs and its first cycle brings the local tasks to the service.
  ASSERT_TRUE(bound_eventually([&] { return engine() == SyncStatus::Kind::Synced; })) << static_cast<int>(engine());
  // Reads the events back from the service with a separate client, so the check does not rest on
  // the engine's own report. The second task's events may be in the answer too, hence the search
  // by task id.
  auto pulled = as(account.token)->pull_events(cloud, {}, std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error().display();
  bool found = false;
  for (const auto& e : pulled->events) found = found || e.task_id == task;
  EXPECT_TRUE(found) << pulled->events.size();

  // The token is in the credential store only, never in the registry's files.
  for (const char* name : {"registry.db", "registry.db-wal"}) {
    // In SQLite's write-ahead mode recent commits can sit in the -wal file until a checkpoint, so
    // looking in registry.db alone could miss a token just written. A file that does not exist
    // reads as empty.
    std::ifstream in(dir_ / "data" / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(account.token), std::string::npos) << name;
  }
}

TEST_F(CloudBindingTest, TheHighestTaskNumberSeedsTheNewCloudProjectAndNoTaskSendsNone) {
  acct::install_sync_hooks({});  // no engines: the refused seed below must meet the binding's own request
  sign_in("ann@example.com");
  // Installed after signing in, so the login is not among the recorded requests, and before the
  // first enable, so that one's creation request is.
  auto wire = std::make_shared<RecordingWire>();
  acct::install_account_wire(wire);
  ok("enable_cloud_sync", enable());
  ASSERT_EQ(wire->to("POST", "/projects").size(), 1u);
  // Bodies are compared as parsed JSON, so spacing does not matter, while a seedMaxNumber sent for
  // a project without tasks would make the two differ.
  EXPECT_EQ(*json::parse(wire->to("POST", "/projects")[0].body), *json::parse(R"({"name":"Voyager","key":"VOQ"})"));
  const std::string empty_cloud = binding().find("cloudProjectId")->as_string();
  EXPECT_TRUE(wire->to("POST", "/projects/" + empty_cloud + "/seed-number").empty());

  new_task("One");
  new_task("Two");
  new_task("Three");
  const std::string cloud = ok("enable_cloud_sync", enable()).find("cloudProjectId")->as_string();
  EXPECT_NE(cloud, empty_cloud);  // enabling without an id always makes a new cloud project
  // The same wire has recorded both enables, so the second creation is at index 1.
  ASSERT_EQ(wire->to("POST", "/projects").size(), 2u);
  EXPECT_EQ(*json::parse(wire->to("POST", "/projects")[1].body),
            *json::parse(R"({"name":"Voyager","key":"VOQ","seedMaxNumber":3})"));
  // Three tasks give a highest number of 3, which is sent twice: within the creation body and
  // again to the new project's seed-number path.
  const auto seeds = wire->to("POST", "/projects/" + cloud + "/seed-number");
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(*json::parse(seeds[0].body), *json::parse(R"({"seedMaxNumber":3})"));

  // A refused seed is only a line on standard error.
  cloud_.fault(R"({"mode":"status","status":500,"body":"no seed","path":"/projects/","count":1})");
  // The fault's path ends in a slash to aim at a request below /projects, which is the seed, and
  // not at the creation itself. The command must still return its object when that request gets a
  // 500.
  EXPECT_TRUE(ok("enable_cloud_sync", enable()).is_object());
}

TEST_F(CloudBindingTest, EnablingIntoAnExistingCloudProjectTakesItsKeyUnlessAnotherProjectHoldsIt) {
  acct::install_sync_hooks({});  // no engines: the member listings below are the binding's own
  const std::string cloud = shared_with_bob();
  auto out = ok("enable_cloud_sync", enable(cloud));
  EXPECT_EQ(out.find("key")->as_string(), "SHR");
  EXPECT_EQ(out.find("sharedKey")->as_string(), "SHR");
  // The project gave up its own key VOQ for the cloud's SHR, and the replaced key is reported so
  // that the change can be shown.
  EXPECT_EQ(out.find("previousKey")->as_string(), "VOQ");
  EXPECT_TRUE(out.find("keyConflict")->is_null());
  EXPECT_EQ(binding().find("cloudProjectId")->as_string(), cloud);
  // The binding refreshed the member directory.
  auto directory = calvorine_lib::store::members::list(reg_->connection(), cloud);
  ASSERT_TRUE(directory);
  // The two members are ann, the owner, and bob, who joined by invite.
  EXPECT_EQ(directory->size(), 2u);
  // A refused member listing does not fail the binding.
  cloud_.fault(R"({"mode":"status","status":403,"body":"no","path":)" + q("/projects/" + cloud + "/members") + "}");
  const auto again = ok("enable_cloud_sync", enable(cloud));
  EXPECT_EQ(again.find("key")->as_string(), "SHR");
  // The project already holds SHR from the first enable, so nothing is replaced this time and
  // there is no previous key.
  EXPECT_TRUE(again.find("previousKey")->is_null());
  // One listing for each of the two enables, the refused one included. Setting the project up
  // through shared_with_bob lists no members, so it adds nothing to the count.
  EXPECT_EQ(cloud_.hits("/projects/" + cloud + "/members"), 2);

  // Another local project takes the key back meanwhile: the cloud key is then left alone.
  auto other = reg::create_project(reg_->connection(), "Other", "ZZZ", {}, 2);
  ASSERT_TRUE(other);
  // The order matters: this project gives SHR up before the other one takes it, so the two never
  // hold the same key.
  ASSERT_TRUE(reg::set_project_key(reg_->connection(), project_, "VOQ"));
  ASSERT_TRUE(reg::set_project_key(reg_->connection(), other->id, "SHR"));
  out = ok("enable_cloud_sync", enable(cloud));
  EXPECT_EQ(out.find("key")->as_string(), "VOQ");
  EXPECT_TRUE(out.find("previousKey")->is_null());
  // The conflict names the project that holds the key, not its id or the key. The binding succeeds
  // all the same, and the local key stays VOQ.
  EXPECT_EQ(out.find("keyConflict")->as_string(), "Other");
}

TEST_F(CloudBindingTest, ACloudProjectNoLongerListedBindsOnlyAProjectAlreadyBoundToIt) {
  // No engines: a started one's own requests under "/projects" would take the faults meant for the
  // listings below.
  acct::install_sync_hooks({});
  sign_in("ann@example.com");
  const std::string gone = "cp-gone";
  EXPECT_EQ(refused("enable_cloud_sync", enable(gone)), "That cloud project isn't one this account can see any more.");
  EXPECT_TRUE(binding().is_null());

  // Writes the binding straight into the registry, because the command has just refused this id
  // and could not bring the project into this state.
  exec("UPDATE projects SET cloud_project_id = 'cp-gone', cloud_server_url = " + q(cloud_.url()) + " WHERE id = '" +
       project_ + "'");
  auto out = ok("enable_cloud_sync", enable(gone));
  EXPECT_EQ(out.find("cloudProjectId")->as_string(), gone);
  // No listed cloud project supplies a key here, so the shared key falls back to the local one.
  EXPECT_EQ(out.find("sharedKey")->as_string(), "VOQ");
  EXPECT_TRUE(out.find("previousKey")->is_null());

  // The service unreachable for the listing: the project's own binding decides the same way.
  cloud_.fault(R"({"mode":"status","status":503,"body":"down","path":"/projects","count":1})");
  EXPECT_TRUE(ok("enable_cloud_sync", enable(gone)).is_object());
  cloud_.fault(R"({"mode":"status","status":503,"body":"down","path":"/projects","count":1})");
  // The project is bound to cp-gone, so its binding does not vouch for cp-other. With no listing
  // to consult either, the listing's own error is returned and the old binding stays.
  EXPECT_EQ(refused("enable_cloud_sync", enable("cp-other")), "server returned 503: down");
  EXPECT_EQ(binding().find("cloudProjectId")->as_string(), gone);
}

TEST_F(CloudBindingTest, ARefusedOrStalledCreationLeavesTheProjectUnbound) {
  sign_in("ann@example.com");
  // Installed after signing in, so the login does not use this wire. The stalled answer takes 8000
  // ms while the loop allows 6 seconds, so the command has to give up by itself instead of waiting
  // for the service.
  acct::install_account_wire(std::make_shared<calvorine_lib::net::CloudWire>(1));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mode":"status","status":401,"body":"expired","path":"/projects"})", "server returned 401: expired"},
      {R"({"mode":"status","status":403,"body":"no","path":"/projects"})", "server returned 403: no"},
      {R"({"mode":"status","status":409,"body":"clash","path":"/projects"})", "server returned 409: clash"},
      {R"({"mode":"status","status":502,"body":"bad gateway","path":"/projects"})", "server returned 502: bad gateway"},
      {R"({"mode":"stall","ms":8000,"path":"/projects"})", "network error: "},
  };
  for (const auto& [fault, want] : cases) {
    cloud_.fault(fault);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = refused("enable_cloud_sync", enable());
    // Compared by prefix, because the text after "network error: " depends on how the connection
    // failed.
    EXPECT_TRUE(text.starts_with(want)) << fault << " -> " << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << fault;
    // A refusal must leave no half-made state: no binding, no stored token and no engine started
    // for it.
    EXPECT_TRUE(binding().is_null()) << fault;
    EXPECT_EQ(stored_token(project_), std::nullopt) << fault;
    EXPECT_EQ(engine(), SyncStatus::Kind::Disabled) << fault;
  }
  // A 401 is sent once: no renewal, no repeat.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 0);
  // One request for each of the five cases, the stalled one included. Had the 401 been repeated
  // there would be six.
  EXPECT_EQ(cloud_.hits("/projects"), 5);
  // Signed out nothing is sent.
  ok("account_logout", "{}");
  EXPECT_EQ(refused("enable_cloud_sync", enable()), "Sign in to your Calvorine account first.");
  // The count is unchanged because the missing account is noticed before a request is made.
  EXPECT_EQ(cloud_.hits("/projects"), 5);
}

TEST_F(CloudBindingTest, SwitchingSyncOffStopsTheEngineAndUnbindsKeepingTokenAndSharedSettings) {
  // Stored while the project is unbound, so the later reads show the value following the project
  // into the cloud project's scope and back again.
  ASSERT_TRUE(reg::set_rebase_model(reg_->connection(), project_, std::string("model-a")));
  const auto account = sign_in("ann@example.com");
  new_task("Kept");
  const std::string cloud = ok("enable_cloud_sync", enable()).find("cloudProjectId")->as_string();
  // The shared rows moved with the binding: they read the same under the cloud project's id.
  EXPECT_EQ(*reg::shared_scope_key(reg_->connection(), project_), cloud);
  EXPECT_EQ(*reg::get_rebase_model(reg_->connection(), project_), std::optional<std::string>("model-a"));
  // Waits for the cursor row as well as the status. Otherwise the count of 0 after switching off
  // could mean that no row had ever been written.
  ASSERT_TRUE(bound_eventually([&] { return engine() == SyncStatus::Kind::Synced && cursor_rows() == 1; }));

  EXPECT_TRUE(ok("disable_cloud_sync", "{" + P() + "}").is_null());
  EXPECT_EQ(engine(), SyncStatus::Kind::Disabled);
  EXPECT_TRUE(binding().is_null());
  EXPECT_EQ(cursor_rows(), 0);
  // Switching off keeps the token, unlike leaving, which removes it.
  EXPECT_EQ(stored_token(project_), account.token);
  EXPECT_EQ(*reg::shared_scope_key(reg_->connection(), project_), project_);
  EXPECT_EQ(*reg::get_rebase_model(reg_->connection(), project_), std::optional<std::string>("model-a"));
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 1u);
  // Still a member on the service.
  auto listed = as(account.token)->list_projects();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // On again with the id: the same cloud project, the engine back, the token the account's.
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, "stale-token"));
  // A different token was stored just before, so finding the account's token afterwards shows that
  // binding overwrites an earlier one instead of keeping it.
  ok("enable_cloud_sync", enable(cloud));
  EXPECT_EQ(binding().find("cloudProjectId")->as_string(), cloud);
  EXPECT_EQ(stored_token(project_), account.token);
  EXPECT_TRUE(bound_eventually([&] { return engine() == SyncStatus::Kind::Synced; }));

  // Off for a project never bound, and for an id the registry does not have.
  auto other = reg::create_project(reg_->connection(), "Alone", "ALN", {}, 3);
  ASSERT_TRUE(other);
  // Switching off what was never on succeeds and does nothing, whereas an unknown project id is an
  // error.
  EXPECT_TRUE(ok("disable_cloud_sync", "{\"projectId\":" + q(other->id) + "}").is_null());
  EXPECT_EQ(refused("disable_cloud_sync", R"({"projectId":"nope"})"), "project not found: nope");
}

TEST_F(CloudBindingTest, LeavingGivesUpTheMembershipUnbindsAndForgetsTheTokenKeepingTheLedger) {
  const std::string cloud = shared_with_bob();
  const std::string task = new_task("Mine");
  ok("enable_cloud_sync", enable(cloud));
  ASSERT_TRUE(bound_eventually([&] { return engine() == SyncStatus::Kind::Synced; }));
  EXPECT_EQ(member_ids(cloud), "ann@example.com bob@example.com ");

  EXPECT_TRUE(ok("leave_cloud_project", "{" + P() + "}").is_null());
  // Asked of the service as ann, so it shows that the membership ended there and not merely in the
  // local registry.
  EXPECT_EQ(member_ids(cloud), "ann@example.com ");
  EXPECT_EQ(engine(), SyncStatus::Kind::Disabled);
  EXPECT_TRUE(binding().is_null());
  EXPECT_EQ(cursor_rows(), 0);
  EXPECT_EQ(stored_token(project_), std::nullopt);
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 1u);
  // The ledger still begins with the task's creation, so leaving removed the binding and the token
  // but none of the task's history.
  EXPECT_EQ(event_types(task).front(), "task_created");

  // Unbound now: nothing more to leave.
  EXPECT_EQ(refused("leave_cloud_project", "{" + P() + "}"), "This project isn't synced to the cloud.");
}

TEST_F(CloudBindingTest, LeavingAMembershipAlreadyGoneStillUnbindsHere) {
  const std::string cloud = shared_with_bob();
  ok("enable_cloud_sync", enable(cloud));
  const auto bob = acct::require_account(state());
  // The fault answers the request for bob's own membership with a 404, as if he had been removed
  // already. What the person wanted is then already true, so the local half of leaving goes ahead.
  cloud_.fault(R"({"mode":"status","status":404,"body":"not a member","path":)" +
               q("/projects/" + cloud + "/members/" + bob->user_id) + "}");
  EXPECT_TRUE(ok("leave_cloud_project", "{" + P() + "}").is_null());
  EXPECT_TRUE(binding().is_null());
  EXPECT_EQ(stored_token(project_), std::nullopt);
  EXPECT_EQ(engine(), SyncStatus::Kind::Disabled);
}

TEST_F(CloudBindingTest, ARefusedLeaveChangesNothingAndOneExpiredTokenIsRenewedOnce) {
  const std::string cloud = shared_with_bob();
  ok("enable_cloud_sync", enable(cloud));
  ASSERT_TRUE(bound_eventually([&] { return engine() == SyncStatus::Kind::Synced; }));
  const auto bob = acct::require_account(state());
  const std::string path = "/projects/" + cloud + "/members/" + bob->user_id;
  // Puts the membership path in front of the given fields, so each case spells out just the
  // fault's behaviour.
  const auto fault = [&](const std::string& rest) {
    cloud_.fault(R"({"path":)" + q(path) + "," + rest + "}");
  };
  // Replaced once the engine has synced, so the wait above runs with the ordinary wire and the
  // stalled case below ends early.
  acct::install_account_wire(std::make_shared<calvorine_lib::net::CloudWire>(1));
  const std::pair<std::string, std::string> cases[] = {
      {R"("mode":"status","status":401,"body":"expired","count":2)", "Your session has expired — sign in again."},
      {R"("mode":"status","status":403,"body":"no")", "Only an owner of this project can leave this project."},
      {R"("mode":"status","status":409,"body":"last")", "You're the last owner — hand ownership over before leaving."},
      {R"("mode":"status","status":500,"body":"boom")", "server returned 500: boom"},
      {R"("mode":"stall","ms":8000)", "network error: "},
  };
  // The first case answers both the call and its repeat with 401, which is when the person is told
  // to sign in again. The others are final at the first answer.
  for (const auto& [rest, want] : cases) {
    fault(rest);
    const std::string text = refused("leave_cloud_project", "{" + P() + "}");
    EXPECT_TRUE(text.starts_with(want)) << rest << " -> " << text;
    EXPECT_EQ(binding().find("cloudProjectId")->as_string(), cloud) << rest;
    EXPECT_TRUE(stored_token(project_).has_value()) << rest;
    // Checks for "not Disabled" rather than Synced, because a running engine may be in another
    // state at this moment. What matters is that the refusal did not stop it.
    EXPECT_NE(engine(), SyncStatus::Kind::Disabled) << rest;
  }
  EXPECT_EQ(member_ids(cloud), "ann@example.com bob@example.com ");
  // The two 401s: one renewal between the call and its one repeat.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  // The 401 case sends two requests, the call and its repeat, and the other four send one each: 2
  // + 4 = 6.
  EXPECT_EQ(cloud_.hits(path), 6);

  // One 401 then the service agrees: renewed (recently, so nothing is sent) and repeated once.
  fault(R"("mode":"status","status":401,"body":"expired")");
  EXPECT_TRUE(ok("leave_cloud_project", "{" + P() + "}").is_null());
  // Two more on top of the six: the call that met the 401 and the repeat that the service
  // accepted.
  EXPECT_EQ(cloud_.hits(path), 8);
  EXPECT_TRUE(binding().is_null());
  EXPECT_EQ(member_ids(cloud), "ann@example.com ");
}

TEST_F(CloudBindingTest, LeavingNeedsTheSignedInAccountFirst) {
  exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = " + q(cloud_.url()) + " WHERE id = '" +
       project_ + "'");
  // The project has a token of its own, yet leaving is still refused: it takes the signed-in
  // account, and the stored project token does not stand in for it.
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, "own-token"));
  EXPECT_EQ(refused("leave_cloud_project", "{" + P() + "}"), "Sign in to your Calvorine account first.");
  EXPECT_EQ(binding().find("cloudProjectId")->as_string(), "cp-1");
}

TEST_F(CloudBindingTest, TheCloudKeyIsAdoptedOnlyWhereNoOtherProjectHoldsIt) {
  const std::string cloud = shared_with_bob();
  // Takes SHR before the project is bound, so the binding meets the conflict and the project keeps
  // VOQ.
  auto holder = reg::create_project(reg_->connection(), "Holder", "SHR", {}, 2);
  ASSERT_TRUE(holder);
  auto out = ok("enable_cloud_sync", enable(cloud));
  EXPECT_EQ(out.find("keyConflict")->as_string(), "Holder");

  out = ok("adopt_cloud_key", "{" + P() + "}");
  EXPECT_EQ(out.find("key")->as_string(), "VOQ");
  EXPECT_EQ(out.find("keyConflict")->as_string(), "Holder");
  EXPECT_TRUE(out.find("previousKey")->is_null());

  // Frees SHR by renaming the holder. The same command then succeeds, so it looks for a holder
  // afresh on each call and does not rely on the conflict reported at binding.
  ASSERT_TRUE(reg::set_project_key(reg_->connection(), holder->id, "HLD"));
  out = ok("adopt_cloud_key", "{" + P() + "}");
  EXPECT_EQ(out.find("key")->as_string(), "SHR");
  EXPECT_EQ(out.find("sharedKey")->as_string(), "SHR");
  EXPECT_EQ(out.find("previousKey")->as_string(), "VOQ");
  EXPECT_TRUE(out.find("keyConflict")->is_null());
  EXPECT_FALSE(out.find("createdProject")->as_bool());

  // A key differing only in letter case is left as it is.
  ASSERT_TRUE(reg::set_project_key(reg_->connection(), project_, "shr"));
  // Written by SQL so that the stored key is exactly "Shr", in neither of the usual forms. It
  // matches SHR apart from case, so adopting must not rewrite it or report a previous key.
  exec("UPDATE projects SET key = 'Shr' WHERE id = '" + project_ + "'");
  out = ok("adopt_cloud_key", "{" + P() + "}");
  EXPECT_EQ(out.find("key")->as_string(), "Shr");
  EXPECT_TRUE(out.find("previousKey")->is_null());

  // Bound to a cloud project the account does not list, and not bound at all.
  exec("UPDATE projects SET cloud_project_id = 'cp-gone' WHERE id = '" + project_ + "'");
  EXPECT_EQ(refused("adopt_cloud_key", "{" + P() + "}"), "The cloud project this is bound to is no longer listed.");
  // Unbinding changes the answer: a bound project whose cloud project is not listed and a project
  // with no binding get different sentences.
  ok("disable_cloud_sync", "{" + P() + "}");
  EXPECT_EQ(refused("adopt_cloud_key", "{" + P() + "}"), "This project isn't synced to the cloud.");
}

TEST_F(CloudBindingTest, AProjectsOwnTokenComesFirstElseTheAccountsOnTheSameServer) {
  exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = 'HTTPS://Cloud.Example:443/' WHERE id = '" +
       project_ + "'");
  // Folds the three outcomes into one string to compare: the error's text, "none" for a project
  // without a binding, or the token.
  const auto token_or_text = [&] {
    auto creds = acct::project_cloud_credentials(state(), project_);
    return creds ? (*creds ? (*creds)->token : std::string("none")) : creds.error();
  };
  // Signed out and without a token of its own.
  EXPECT_EQ(token_or_text(), "Sign in to your Calvorine account first.");
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, "own-token"));
  auto own = acct::project_cloud_credentials(state(), project_);
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->cloud_project_id, "cp-1");
  // The address is returned just as it was stored, with its capitals, port and final slash.
  // Normalising is for comparing servers and does not change what is handed out.
  EXPECT_EQ((*own)->server_url, "HTTPS://Cloud.Example:443/");
  EXPECT_EQ((*own)->token, "own-token");

  // An empty stored token counts as none.
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, ""));
  // Built by hand and written directly, so the account's server can be set to addresses where no
  // service is running.
  acct::StoredAccount account;
  account.user_id = "u-1";
  account.email = "ann@example.com";
  account.token = "account-token";
  const std::pair<std::string, std::string> servers[] = {
      {"https://cloud.example", "account-token"},
      {"https://other.example", "Sign in to the account that joined that project."},
      {"http://cloud.example", "Sign in to the account that joined that project."},
  };
  for (const auto& [server, want] : servers) {
    account.server_url = server;
    ASSERT_TRUE(acct::write_account(state(), account));
    EXPECT_EQ(token_or_text(), want) << server;
  }
  // An unbound project has no credentials, which is no failure.
  exec("UPDATE projects SET cloud_server_url = '' WHERE id = '" + project_ + "'");
  // Clearing the server address alone is enough to unbind, although cloud_project_id still holds
  // cp-1.
  EXPECT_EQ(token_or_text(), "none");
}

TEST_F(CloudBindingTest, AFreeKeyIsTheWantedOneElseOneLetterChanged) {
  for (const auto& [name, key] : {std::pair{"Alpha", "ABC"}, {"Beta", "ABCA"}, {"Long", "ABCDEFGHIJ"}}) {
    ASSERT_TRUE(reg::create_project(reg_->connection(), name, key, {}, 1));
  }
  // The wanted key is trimmed and put in capitals, then tried with A, B and so on. "abc" becomes
  // ABC, held by Alpha; ABCA is Beta's, so ABCB is chosen. The ten-letter key has its last letter
  // replaced instead of gaining an eleventh. The third value names the holder of the wanted key,
  // not of the candidates passed over.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"  xyz ", "XYZ", std::nullopt},
      {"abc", "ABCB", "Alpha"},  // ABCA is taken too
      {"ABCDEFGHIJ", "ABCDEFGHIA", "Long"},
      {"voq", "VOQA", "Voyager"},
  };
  for (const auto& [wanted, key, holder] : cases) {
    auto chosen = acct::free_key_for(state(), wanted);
    ASSERT_TRUE(chosen) << wanted << ": " << chosen.error();
    EXPECT_EQ(chosen->first, key) << wanted;
    EXPECT_EQ(chosen->second, holder) << wanted;
  }
  EXPECT_EQ(acct::free_key_for(state(), "A1").error(), "invalid project key: A1");
  // Takes QQA to QQZ, and QQ itself follows the loop. That uses up the wanted key and all 26
  // one-letter variants, so the search has to end with an error.
  for (char c = 'A'; c <= 'Z'; ++c) {
    ASSERT_TRUE(reg::create_project(reg_->connection(), std::string("Q") + c, std::string("QQ") + c, {}, 1));
  }
  ASSERT_TRUE(reg::create_project(reg_->connection(), "QQ", "QQ", {}, 1));
  EXPECT_EQ(acct::free_key_for(state(), "qq").error(),
            "every key like QQ is taken on this machine — rename a project first");
}

TEST_F(CloudBindingTest, BindingWithoutALocalProjectRebindsTheOneBoundElseMakesANewOne) {
  const auto account = sign_in("ann@example.com");
  auto alpha = reg::create_project(reg_->connection(), "Alpha", "ABC", {}, 1);
  ASSERT_TRUE(alpha);
  // The id is unknown to the fake service. The binding works from the cloud project passed in, so
  // the test needs no real one there.
  const transport::CloudProject cloud{"cp-new", "Team", "abc"};
  auto made = acct::bind_local_project_to_cloud(state(), std::nullopt, cloud, account);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created_project);
  EXPECT_EQ(made->project_name, "Team");
  // The cloud key "abc" is ABC in capitals, which Alpha holds, so the new project gets the next
  // free key, ABCA, and Alpha is reported as the conflict. The shared key stays as the cloud
  // spells it.
  EXPECT_EQ(made->key, "ABCA");
  EXPECT_EQ(made->shared_key, "abc");
  EXPECT_EQ(made->key_conflict, std::optional<std::string>("Alpha"));
  // A project made just now had no earlier key to replace.
  EXPECT_FALSE(made->previous_key);
  auto project = reg::get_project(reg_->connection(), made->project_id);
  ASSERT_TRUE(project);
  EXPECT_TRUE(project->repo_paths.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "projects" / made->project_id)) << made->project_id;
  EXPECT_EQ(stored_token(made->project_id), account.token);

  // Again: the project already bound to it is bound anew, nothing is made.
  auto again = acct::bind_local_project_to_cloud(state(), std::nullopt, cloud, account);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->project_id, made->project_id);
  EXPECT_FALSE(again->created_project);
  EXPECT_EQ(acct::already_joined_locally(state(), "cp-new").value(), made->project_id);

  // A cloud key that is no key makes nothing.
  const auto before = reg::list_projects(reg_->connection())->size();
  // The key is refused for its digit, and the unchanged project count shows that this happens
  // before a local project is made, so nothing has to be cleaned up.
  auto bad = acct::bind_local_project_to_cloud(state(), std::nullopt, transport::CloudProject{"cp-bad", "Bad", "B4D"},
                                               account);
  EXPECT_EQ(bad.error(), "invalid project key: B4D");
  EXPECT_EQ(reg::list_projects(reg_->connection())->size(), before);
}

TEST_F(CloudBindingTest, TheLookupsReadOnlyWholeBindings) {
  auto beta = reg::create_project(reg_->connection(), "beta", "BET", {}, 1);
  auto alpha = reg::create_project(reg_->connection(), "Alpha", "ALP", {}, 1);
  ASSERT_TRUE(alpha && beta);
  // Two local projects are bound to one cloud project so that the lookup has to choose. Alpha is
  // returned although beta was made before it.
  for (const auto& id : {beta->id, alpha->id}) {
    exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = 'https://c' WHERE id = '" + id + "'");
  }
  // An id with an empty server address is half a binding. It must read as unbound and be passed
  // over by both lookups, even though the id matches.
  exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = '' WHERE id = '" + project_ + "'");
  EXPECT_TRUE(binding().is_null());
  EXPECT_EQ(acct::already_joined_locally(state(), "cp-1").value(), alpha->id);
  // Cloud project ids are compared exactly, unlike project keys, where letter case is set aside.
  EXPECT_EQ(acct::already_joined_locally(state(), "CP-1").value(), std::nullopt);
  EXPECT_TRUE(acct::already_bound_to(state(), alpha->id, "cp-1").value());
  EXPECT_FALSE(acct::already_bound_to(state(), alpha->id, "CP-1").value());
  EXPECT_FALSE(acct::already_bound_to(state(), project_, "cp-1").value());
  EXPECT_EQ(refused("get_cloud_binding", R"({"projectId":"nope"})"), "project not found: nope");
}

TEST(InviteErrorWording, EachStatusHasItsSentenceAndTheRestTheirOwnText) {
  // The sentences for 400 to 409 replace the service's own text, so "x" must not appear in them,
  // while 410, 500 and a network error keep theirs. The 403 sentence is completed by the action
  // passed in, here "invite people".
  const std::pair<transport::TransportError, std::string> cases[] = {
      {transport::TransportError::status(400, "x"), "That doesn't look like an email address."},
      {transport::TransportError::status(401, "x"), "Your session has expired — sign in again."},
      {transport::TransportError::status(403, "x"), "Only an owner of this project can invite people."},
      {transport::TransportError::status(404, "x"), "That invite no longer exists — it may already have been revoked."},
      {transport::TransportError::status(409, "x"), "That address is already a member of this project."},
      {transport::TransportError::status(410, "gone"), "server returned 410: gone"},
      {transport::TransportError::status(500, "boom"), "server returned 500: boom"},
      {transport::TransportError::network_error("refused"), "network error: refused"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(acct::invite_error("invite people", error), want) << want;
}

}  // namespace
}  // namespace calvorine_test
