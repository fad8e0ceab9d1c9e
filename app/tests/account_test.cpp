// The signed-in account against the fake cloud service: registration and sign-in through the
// command table with the service's refusals worded, the token kept out of the registry, the call
// frame's one renewal and one repeat after a 401 (and what a refused, failing or stalled renewal
// does), two renewals racing, the refresh loop's prompt, adoption of an orphaned account, and
// signing out locally and on the service.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <chrono>
#include <thread>

#include "account/account.h"
#include "account/account_commands.h"
#include "account/renewal.h"
#include "fake_cloud/fake_cloud_process.h"
#include "private_keyring.h"
#include "http_client/cloud_wire.h"
#include "registry/registry_settings.h"
#include "secrets/keyring_store.h"
#include "secrets/secret_store.h"
#include "task_commands_fixture.h"
#include "util/clock.h"

namespace calvorine_test {
namespace {

namespace acct = calvorine_lib::commands;
namespace transport = calvorine_core::sync::transport;
namespace reg = calvorine_lib::store::registry;

// Runs the account commands against a service process of its own, with an in-memory secret store
// in place of the system keyring. Tests reach the account either through the command table, as the
// page does, or through the functions in acct, and both share the registry and the state of the
// base fixture.
class AccountTest : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    // The default store is shared by the whole process, so TearDown has to take it out again or
    // the next test would find this one's tokens.
    calvorine_lib::secrets::set_default_store(secrets_);
  }
  void TearDown() override {
    // Undoes the wire with the short time-out that one of the tests installs; the reset is
    // harmless for the others.
    acct::install_account_wire(nullptr);
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  acct::AppState& state() { return *state_; }

  // The server address is given with a trailing slash on purpose: the stored account is expected
  // to hold it without one.
  std::string register_args(const std::string& email, const std::string& password, const std::string& name = "Ann") {
    return "{\"serverUrl\":" + q(cloud_.url() + "/") + ",\"email\":" + q(email) + ",\"password\":" + q(password) +
           ",\"name\":" + q(name) + "}";
  }
  // Registers ann@example.com and answers the stored record.
  acct::StoredAccount signed_in() {
    ok("account_register", register_args("ann@example.com", "pw-1234"));
    auto stored = acct::read_account(state());
    EXPECT_TRUE(stored && *stored);
    // A failed expectation does not stop this function, so an empty record is returned instead of
    // dereferencing a missing one.
    return stored && *stored ? **stored : acct::StoredAccount{};
  }
  // The stored account with its expiry moved to `ms_from_now`.
  void expire_in(std::int64_t ms_from_now) {
    // Rewrites only the local record; the service is not told, so the token itself goes on working
    // there.
    auto a = acct::require_account(state());
    ASSERT_TRUE(a) << a.error();
    a->access_expires_at = calvorine_core::util::now_ms() + ms_from_now;
    ASSERT_TRUE(acct::write_account(state(), *a));
  }
  // Writes the binding straight into the projects table, so no join on the service is needed.
  void bind_project(const std::string& server) {
    exec("UPDATE projects SET cloud_project_id = 'cp-1', cloud_server_url = " + q(server) + " WHERE id = '" + project_ +
         "'");
  }
  // A lookup that fails and a token that is absent both come out as none.
  std::optional<std::string> project_token() {
    auto t = reg::get_cloud_auth_token(reg_->connection(), *secrets_, project_);
    return t ? *t : std::nullopt;
  }
  // GET /auth/me through the frame.
  acct::FrameResult<transport::MeResponse, transport::TransportError> me() {
    // authenticated supplies a client that carries the account's token, and calls the function
    // again with a new client if it renews after a 401. The function must therefore be fit to run
    // twice.
    return acct::authenticated<transport::MeResponse>(state(), [](const transport::SyncTransport& c) { return c.me(); });
  }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
};

TEST_F(AccountTest, RegistrationStoresTheAccountWithItsTokensOutsideTheRegistry) {
  const auto view = ok("account_register", register_args("  Ann@Example.COM ", "pw-1234", "  Ann  "));
  ASSERT_TRUE(view.is_object());
  // The email is trimmed and put in lower case, and the name is only trimmed.
  EXPECT_EQ(view.find("email")->as_string(), "ann@example.com");
  EXPECT_EQ(view.find("name")->as_string(), "Ann");
  EXPECT_EQ(view.find("serverUrl")->as_string(), cloud_.url());
  EXPECT_TRUE(view.find("canRenew")->as_bool());
  // The view goes to the page, so it says whether renewal is possible but holds no token.
  EXPECT_EQ(view.find("token"), nullptr);
  const std::string sent = cloud_.last().find("body")->as_string();
  EXPECT_NE(sent.find("\"platform\":\"desktop\""), std::string::npos) << sent;

  auto stored = acct::require_account(state());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->token.starts_with("at-"));
  ASSERT_TRUE(stored->refresh_token);
  ASSERT_TRUE(stored->access_expires_at);
  ASSERT_TRUE(stored->device_id);
  // Reads the raw stored text, not the decoded account, to show that neither token was written
  // into the registry row.
  auto row = reg::get_app_setting(reg_->connection(), "cloud_account");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->find(stored->token), std::string::npos);
  EXPECT_EQ((*row)->find(*stored->refresh_token), std::string::npos);
  // Reading the account back gives the same view that registering returned.
  EXPECT_EQ(ok("get_account", "{}"), view);

  // A blank name is sent as null and nothing is stored for it.
  ok("account_register", register_args("bob@example.com", "pw-1234", "   "));
  EXPECT_NE(cloud_.last().find("body")->as_string().find("\"name\":null"), std::string::npos);
  // This registration replaced the account of Ann, so the view read here is Bob's.
  EXPECT_TRUE(ok("get_account", "{}").find("name")->is_null());
}

TEST_F(AccountTest, TheServicesRefusalsAreWordedForThePerson) {
  ok("account_register", register_args("ann@example.com", "pw-1234"));
  const std::pair<std::string, std::string> cases[] = {
      {register_args("ann@example.com", "pw-1234"), "That email already has an account — sign in instead."},
      {register_args("carl@example.com", "pw"), "Enter an email address and a password of at least 4 characters."},
  };
  // Registering the same email twice and using a two-character password each have a sentence of
  // their own.
  for (const auto& [args, want] : cases) EXPECT_EQ(refused("account_register", args), want) << args;
  EXPECT_EQ(refused("account_login", "{\"serverUrl\":" + q(cloud_.url()) +
                                         ",\"email\":\"ann@example.com\",\"password\":\"wrong\"}"),
            "Incorrect email or password.");
  // A status without wording of its own is passed on with its code and body.
  cloud_.fault(R"({"mode":"status","status":502,"body":"bad gateway","path":"/auth/login"})");
  EXPECT_EQ(refused("account_login", "{\"serverUrl\":" + q(cloud_.url()) +
                                         ",\"email\":\"ann@example.com\",\"password\":\"pw-1234\"}"),
            "server returned 502: bad gateway");
  // Expects a refused connection on a port where no service is listening, which reaches the person
  // as a network error and not as a server answer.
  EXPECT_TRUE(refused("account_login", R"({"serverUrl":"http://127.0.0.1:1","email":"a@b.c","password":"pw-1234"})")
                  .starts_with("network error: "));
}

TEST_F(AccountTest, SignInReadsTheProfileAndHandsTheTokenToProjectsOnItsServer) {
  bind_project("http://localhost:1/");  // another server
  ok("account_register", register_args("ann@example.com", "pw-1234"));
  // The account's token is given only to projects bound to the account's own server, and this
  // project is bound to another one.
  EXPECT_FALSE(project_token());
  // Bound with a trailing slash while the sign-in below uses the address without it; the two must
  // still count as the same server.
  bind_project(cloud_.url() + "/");
  const auto view = ok("account_login", "{\"serverUrl\":" + q(cloud_.url()) +
                                            ",\"email\":\" ANN@example.com\",\"password\":\"pw-1234\"}");
  EXPECT_TRUE(view.find("memberSince")->is_number());
  // The sign-in request holds no name, so this one can only come from the service.
  EXPECT_EQ(view.find("name")->as_string(), "Ann");  // from the profile
  auto stored = acct::require_account(state());
  ASSERT_TRUE(stored);
  EXPECT_EQ(project_token(), stored->token);
}

TEST_F(AccountTest, AFrameCallRefusedOnceRenewsOnceAndRepeatsOnce) {
  const auto before = signed_in();
  // With a count of 1 the first call is refused and the repeated one is answered.
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  auto answer = me();
  ASSERT_TRUE(answer) << acct::frame_failure_text(answer.error());
  EXPECT_EQ(answer->email, "ann@example.com");
  // Two calls and one renewal: refused, renewed, repeated.
  EXPECT_EQ(cloud_.hits("/auth/me"), 2);
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  auto after = acct::require_account(state());
  ASSERT_TRUE(after);
  EXPECT_NE(after->token, before.token);
  // The refresh token is replaced along with the access token, so the new pair has to be stored
  // together.
  EXPECT_NE(after->refresh_token, before.refresh_token);
  // The last request the service saw is the repeated call, and it must carry the new token, not
  // the one that was refused.
  EXPECT_EQ(cloud_.last().find("Authorization")->as_string(), "Bearer " + after->token);
}

TEST_F(AccountTest, ASecondRefusalIsFinalAndWordedAsAnExpiredSession) {
  signed_in();
  // Refuses the repeated call as well, while the renewal between the two succeeds.
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":2})");
  auto answer = me();
  ASSERT_FALSE(answer);
  EXPECT_EQ(acct::frame_failure_text(answer.error()), "Your session has expired — sign in again.");
  EXPECT_EQ(cloud_.hits("/auth/me"), 2);
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  // The renewal itself worked, so nothing is left for the refresh loop to make up.
  EXPECT_FALSE(state().token_refresh.renewal_wanted.load());
}

TEST_F(AccountTest, ARefusedRenewalForgetsTheRefreshTokenAndKeepsTheAccessToken) {
  const auto before = signed_in();
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/refresh","count":1})");
  auto answer = me();
  ASSERT_FALSE(answer);
  EXPECT_EQ(acct::frame_failure_text(answer.error()), "Your session has expired — sign in again.");
  // Without a new token there is no point in repeating the call, so the service sees it once.
  EXPECT_EQ(cloud_.hits("/auth/me"), 1);
  auto after = acct::require_account(state());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->token, before.token);
  // A refused refresh token will not work later either, so it is dropped together with the expiry.
  // The access token stays, and the person still appears as signed in.
  EXPECT_FALSE(after->refresh_token);
  EXPECT_FALSE(after->access_expires_at);
  EXPECT_FALSE(ok("get_account", "{}").find("canRenew")->as_bool());
  // Nothing left to renew: the next refusal answers at once, sending no renewal.
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  EXPECT_FALSE(me());
  // The count is still the one attempt from before.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
}

TEST_F(AccountTest, AFailingRenewalAfterARefusalIsLoggedAndOwedToTheLoop) {
  signed_in();
  // A bound project is needed for the event at the end, whose payload names it.
  bind_project(cloud_.url());
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  // A 503 says nothing about the refresh token itself, so the token is kept and the renewal can be
  // tried again, unlike after a 401.
  cloud_.fault(R"({"mode":"status","status":503,"body":"down","path":"/auth/refresh","count":1})");
  testing::internal::CaptureStderr();
  auto answer = me();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(acct::frame_failure_text(answer.error()), "Your session has expired — sign in again.");
  EXPECT_NE(err.find("renewing after a 401 on a triggered command failed: server returned 503: down\n"),
            std::string::npos)
      << err;
  // The flag hands the failed renewal over to the refresh loop.
  EXPECT_TRUE(state().token_refresh.renewal_wanted.load());

  // The loop's pass renews regardless of the expiry; a refused renewal then prompts a sign-in.
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/refresh","count":1})");
  testing::internal::CaptureStderr();
  acct::run_token_refresh_pass(*app_);
  const std::string loop_err = testing::internal::GetCapturedStderr();
  EXPECT_NE(loop_err.find("the session could not be renewed — asking the user to sign in"), std::string::npos);
  // Cleared even though the renewal was refused: with the refresh token gone, another attempt
  // could not succeed.
  EXPECT_FALSE(state().token_refresh.renewal_wanted.load());
  std::vector<std::string> events;
  for (const auto& e : shell_.emitted()) {
    // Other events of the shell are left out, so the comparison covers just these two families and
    // their order.
    if (e.event.starts_with("account://") || e.event.starts_with("sync://")) events.push_back(e.event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"account://updated", "sync://unauthorized"}));
  EXPECT_EQ(shell_.emitted().back().payload.find("projectId")->as_string(), project_);
}

TEST_F(AccountTest, OtherFailuresAreNeitherRenewedNorRepeated) {
  signed_in();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mode":"status","status":403,"body":"not yours","path":"/auth/me"})", "server returned 403: not yours"},
      {R"({"mode":"status","status":500,"body":"boom","path":"/auth/me"})", "server returned 500: boom"},
  };
  for (const auto& [fault, want] : cases) {
    // The counter runs on across the cases, so each one is measured from its own starting value.
    const long long before = cloud_.hits("/auth/me");
    cloud_.fault(fault);
    auto answer = me();
    ASSERT_FALSE(answer);
    EXPECT_EQ(acct::frame_failure_text(answer.error()), want);
    EXPECT_EQ(cloud_.hits("/auth/me"), before + 1);
  }
  // Only a 401 leads to a renewal; a 403 and a 500 go straight back to the caller.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 0);
}

TEST_F(AccountTest, AStalledServiceEndsAtTheTimeOutWithoutARepeat) {
  signed_in();
  // Installed after signing in, so the short time-out of one second applies only to the call under
  // test.
  acct::install_account_wire(std::make_shared<calvorine_lib::net::CloudWire>(1));
  cloud_.fault(R"({"mode":"stall","ms":8000,"path":"/auth/me"})");
  const auto start = std::chrono::steady_clock::now();
  auto answer = me();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_TRUE(acct::frame_failure_text(answer.error()).starts_with("network error: ")) << acct::frame_failure_text(answer.error());
  // Six seconds lies between the time-out of one second and the stall of eight, so passing shows
  // that the call gave up without waiting for the answer, with room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_EQ(cloud_.hits("/auth/me"), 1);
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 0);
}

TEST_F(AccountTest, RenewalIsDueWithinTenMinutesOfTheExpiry) {
  signed_in();
  // Each row holds the milliseconds left and the number of renewals expected. Ten minutes are
  // 600000, so 620000 is outside and 590000 inside; the margins allow for the time the test itself
  // takes.
  const std::pair<std::int64_t, long long> cases[] = {
      {30 * 60'000, 0},   // half an hour left: not due
      {620'000, 0},       // just over ten minutes
      {590'000, 1},       // within ten minutes
      {-1'000, 1},        // expired
  };
  long long renewals = 0;
  for (const auto& [left, more] : cases) {
    state().token_refresh.last_success.reset();  // the 30-second guard is not what this measures
    // Set again in every round, because a renewal in an earlier round stores a new expiry.
    expire_in(left);
    ASSERT_TRUE(acct::require_fresh_account(state()));
    // The service counts all renewals so far, so the expected totals run 0, 0, 1, 2.
    renewals += more;
    EXPECT_EQ(cloud_.hits("/auth/refresh"), renewals) << left;
  }
}

TEST_F(AccountTest, TwoCallersOfAnExpiringTokenCauseOneRenewal) {
  signed_in();
  // Five minutes is inside the ten-minute limit, so each caller on its own would renew.
  expire_in(5 * 60'000);
  std::string tokens[2];
  std::atomic<int> ready{0};
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop changes it; the other variables outlive the threads,
    // which are joined below.
    callers[i] = std::thread([&, i] {
      // Each thread waits until both have started, so that the two calls overlap as closely as
      // possible.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      auto t = acct::current_access_token(state());
      // The brackets keep an error text from passing for a token in the comparison with the stored
      // one.
      tokens[i] = t ? *t : "<" + t.error() + ">";
    });
  }
  for (auto& t : callers) t.join();
  // The caller that comes second uses the result of the first and sends no renewal of its own.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  EXPECT_EQ(tokens[0], tokens[1]);
  auto now = acct::require_account(state());
  ASSERT_TRUE(now);
  EXPECT_EQ(tokens[0], now->token);
  // A further request straight afterwards is held back by the guard on recent renewals.
  EXPECT_EQ(acct::refresh_access_token(state()), acct::RefreshOutcome::RecentlyRefreshed);
}

TEST_F(AccountTest, SignedOutTheFrameAndTheRefreshAnswerWithoutARequest) {
  auto answer = me();
  ASSERT_FALSE(answer);
  EXPECT_EQ(acct::frame_failure_text(answer.error()), "Sign in to your Calvorine account first.");
  // Without an account there is nothing to renew with, which is an outcome of its own and not a
  // failure.
  EXPECT_EQ(acct::refresh_access_token(state()), acct::RefreshOutcome::Unavailable);
  EXPECT_TRUE(ok("account_refresh", "{}").is_null());
  EXPECT_TRUE(ok("get_account", "{}").is_null());
  // A damaged record reads as signed out.
  exec("INSERT INTO app_settings (key, value) VALUES ('cloud_account', '{\"email\":1}')");
  EXPECT_TRUE(ok("get_account", "{}").is_null());
  // The sum is zero only if neither path was called, so all the answers above came from local
  // state.
  EXPECT_EQ(cloud_.hits("/auth/refresh") + cloud_.hits("/auth/me"), 0);
}

TEST_F(AccountTest, SigningOutRevokesThisDeviceAndClearsEveryProjectsToken) {
  bind_project(cloud_.url());
  const auto account = signed_in();
  ASSERT_TRUE(project_token());
  EXPECT_TRUE(ok("account_logout", "{}").is_null());
  // The last request names the device id stored at registration, so only this device's session is
  // ended.
  EXPECT_EQ(cloud_.last().find("path")->as_string(), "/auth/devices/" + *account.device_id);
  EXPECT_TRUE(ok("get_account", "{}").is_null());
  EXPECT_FALSE(project_token());
  // The secret store is checked directly, since the view would also be null if only the registry
  // row had gone.
  EXPECT_FALSE(*secrets_->get(calvorine_lib::secrets::kService, "cloud_account:token"));

  // An unreachable service does not keep anyone signed in.
  ok("account_login", "{\"serverUrl\":" + q(cloud_.url()) + ",\"email\":\"ann@example.com\",\"password\":\"pw-1234\"}");
  // The request goes to this path followed by the device id, so the fault matches by the start of
  // the path.
  cloud_.fault(R"({"mode":"status","status":500,"path":"/auth/devices"})");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ok("account_logout", "{}").is_null());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("signing this device out on the server failed (best-effort): "),
            std::string::npos);
  // The local account is cleared whatever the service answered; the failure shows only in the log.
  EXPECT_TRUE(ok("get_account", "{}").is_null());
}

TEST_F(AccountTest, AnOrphanedAccountIsRebuiltFromABoundProjectsToken) {
  bind_project(cloud_.url() + "/");
  const std::string token = cloud_.token("dora@example.com");
  // Puts a token on the project alone, with no account record, which is the state that adoption
  // repairs.
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, token));
  acct::adopt_orphan_account(*app_);
  auto adopted = acct::require_account(state());
  ASSERT_TRUE(adopted) << adopted.error();
  // The project holds only the token, so the email has to be asked from the service.
  EXPECT_EQ(adopted->email, "dora@example.com");
  EXPECT_EQ(adopted->token, token);
  EXPECT_EQ(adopted->server_url, cloud_.url());
  // A project's token comes without a refresh token, so the adopted account works until that token
  // expires and cannot renew it.
  EXPECT_FALSE(adopted->refresh_token);
  ASSERT_FALSE(shell_.emitted().empty());
  EXPECT_EQ(shell_.emitted().back().event, "account://updated");
  EXPECT_EQ(shell_.emitted().back().payload.find("token"), nullptr);
  // The view's members in their own order, as the page reads them.
  const std::string sent = shell_.emitted().back().text;
  // Compares the text that was sent, because looking members up by name would not show their
  // order.
  EXPECT_TRUE(sent.starts_with(R"({"serverUrl":)" + q(cloud_.url()) + R"(,"userId":)")) << sent;
  EXPECT_NE(sent.find(R"(,"email":"dora@example.com","name":)"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"(,"signedInAt":)"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with(R"(,"canRenew":false})")) << sent;
}

TEST_F(AccountTest, AProjectsCallsUseItsOwnTokenElseTheAccountsOnItsServer) {
  // The binding is checked before the account, so an unbound project is reported as such even when
  // nobody is signed in.
  EXPECT_EQ(acct::project_bearer_token(state(), project_).error(), "project " + project_ + " is not bound to the cloud");
  bind_project(cloud_.url());
  EXPECT_EQ(acct::project_bearer_token(state(), project_).error(), "Sign in to your Calvorine account first.");
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, "own-token"));
  // The project's own token is enough, even with nobody signed in.
  EXPECT_EQ(acct::project_bearer_token(state(), project_), "own-token");
  const auto account = signed_in();  // hands its token to the project
  EXPECT_EQ(acct::project_bearer_token(state(), project_), account.token);
  ASSERT_TRUE(reg::set_cloud_auth_token(reg_->connection(), *secrets_, project_, ""));
  EXPECT_EQ(acct::project_bearer_token(state(), project_), account.token);
  // The account now belongs to a different server than the project, so its token is not offered
  // there.
  bind_project("https://elsewhere.example");
  EXPECT_EQ(acct::project_bearer_token(state(), project_).error(), "Sign in to the account that joined that project.");
}

// A session of calls with the tokens in the keyring: afterwards no file of the data folder and no
// line written to standard error holds any access or refresh token the session saw. Run on a private
// keyring by KeyringStore.ItsTestsPassOnAPrivateKeyring.
class AccountKeyringChild : public AccountTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so outside the child process the base fixture is never
    // set up.
    if (!PrivateKeyring::in_child()) GTEST_SKIP() << "run on a private keyring by KeyringStore.ItsTestsPassOnAPrivateKeyring";
    AccountTest::SetUp();
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, so it needs the same condition or it would take
    // down what was never set up.
    if (PrivateKeyring::in_child()) AccountTest::TearDown();
  }
};

TEST_F(AccountKeyringChild, TokensReachNeitherTheDataFolderNorTheLog) {
  std::string why;
  auto keyring = calvorine_lib::secrets::KeyringSecretStore::open(nullptr, why);
  ASSERT_TRUE(keyring) << why;
  // Replaces the in-memory store that the fixture installed; the fixture's TearDown resets the
  // default in either case.
  calvorine_lib::secrets::set_default_store(keyring);
  bind_project(cloud_.url());

  std::set<std::string> seen;
  // Called after each step, since a renewal overwrites the tokens before it and they could not be
  // collected at the end.
  const auto note = [&] {
    auto a = acct::read_account(state());
    if (!a || !*a) return;
    seen.insert((*a)->token);
    if ((*a)->refresh_token) seen.insert(*(*a)->refresh_token);
  };
  // Capturing starts before the first sign-in, so the log that is searched covers the whole
  // session.
  testing::internal::CaptureStderr();
  ok("account_register", register_args("ann@example.com", "pw-1234"));
  note();
  ok("account_login", "{\"serverUrl\":" + q(cloud_.url()) + ",\"email\":\"ann@example.com\",\"password\":\"pw-1234\"}");
  note();
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  EXPECT_TRUE(me());
  note();
  expire_in(60'000);
  // The call before has just renewed, and the guard on recent renewals would turn the next one
  // away.
  state().token_refresh.last_success.reset();
  ok("account_refresh", "{}");
  note();
  cloud_.fault(R"({"mode":"status","status":401,"path":"/auth/me","count":1})");
  // Makes a renewal fail with a body, because the error path writes to the log and is where a
  // token could slip in.
  cloud_.fault(R"({"mode":"status","status":500,"body":"renewal broke","path":"/auth/refresh","count":1})");
  state().token_refresh.last_success.reset();
  EXPECT_FALSE(me());
  note();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("renewing after a 401 on a triggered command failed"), std::string::npos) << log;
  // Registering, signing in and two renewals give up to four pairs, so fewer than six tokens would
  // mean that a step did not happen and the search below proves little.
  ASSERT_GE(seen.size(), 6u) << "the session should have seen several access and refresh tokens";

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Reads every file as raw bytes, so a token inside a database file is found as well as one in
    // plain text.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& token : seen) EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path() << " holds a token";
  }
  // Without this, an empty or wrong folder would pass the search above.
  EXPECT_GT(files, 0u);
  for (const auto& token : seen) EXPECT_EQ(log.find(token), std::string::npos) << "the log holds a token";
  // The tokens are where they belong.
  auto stored = acct::require_account(state());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*keyring->get(calvorine_lib::secrets::kService, "cloud_account:token"), stored->token);
  ASSERT_TRUE(acct::account_logout(state()));
  // Signing out removes the token from the keyring too, not just the account record.
  EXPECT_FALSE(*keyring->get(calvorine_lib::secrets::kService, "cloud_account:token"));
}

}  // namespace
}  // namespace calvorine_test
