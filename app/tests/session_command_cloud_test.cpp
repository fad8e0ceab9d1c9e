// The session commands that reach the control plane, against a scripted one on 127.0.0.1: a cloud
// session's transcript fetched once (renewing an expired token once), a local session never
// fetched, the sandbox stop after a take-over with its one renewal, and the refusals of a project
// or account that cannot reach cloud agents.
#include <gtest/gtest.h>

#include "account/account.h"
#include "account/renewal.h"
#include "domain/payloads/notes.h"
#include "fake_control_plane.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "session_commands_fixture.h"
#include "session_store/transcript_archive.h"

namespace {

namespace json = calvorine_core::json;
namespace sc = calvorine_lib::session_commands;
namespace secrets = calvorine_lib::secrets;

// Each test starts with a cloud-bound project, one task, the stored token "old-token" and a
// scripted control plane that records the requests it gets. The secret store and the token renewer
// are installed through free functions, not on the state, so the fixture has to put them back
// itself. A renewal is visible in two ways: renewals_ goes up, and the next request carries
// "new-token".
class SessionCloud : public calvorine_test::SessionFixture {
 protected:
  // The base fixture comes first because the project and task are made through the state it
  // builds. The project must exist before bind_to_cloud can update its row.
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nhang\n");
    project_ = project_with_repo("CLD");
    task_ = task(project_, "Cloud work");
    secrets_ = std::make_shared<secrets::MemorySecretStore>();
    secrets::set_default_store(secrets_);
    ASSERT_TRUE(secrets_->set(secrets::kService, sc::kAccessTokenAccount, "old-token"));
    set("CALVORINE_CONTROL_PLANE_URL", server_.url());
    bind_to_cloud("cloud/P 1");
    // The renewer writes into the same store the commands read their token from, so a retry picks
    // up the new one with no further hand-over. It reports whether the write succeeded. The
    // renewer it replaces is kept for TearDown.
    previous_renewer_ = sc::install_token_renewer([this] {
      ++renewals_;
      return static_cast<bool>(secrets_->set(secrets::kService, sc::kAccessTokenAccount, "new-token"));
    });
  }
  // The renewer captures this fixture, so it has to be uninstalled before the object goes away.
  // The default store is reset as well, so that a later test does not find this one's tokens.
  void TearDown() override {
    sc::install_token_renewer(previous_renewer_);
    secrets::set_default_store(nullptr);
    SessionFixture::TearDown();
  }
  // Passing nullopt writes NULL to cloud_project_id but still sets the server URL, so a project
  // made local this way differs from a bound one by its cloud id alone.
  void bind_to_cloud(const std::optional<std::string>& cloud_id) {
    auto bound = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_core::store::Result<void> {
      auto stmt = r.connection().prepare("UPDATE projects SET cloud_project_id = ?1, cloud_server_url = ?2 WHERE id = ?3");
      if (!stmt) return std::unexpected(stmt.error());
      if (cloud_id) (void)stmt->bind(1, *cloud_id);
      else (void)stmt->bind(1, nullptr);
      (void)stmt->bind(2, std::string("https://cloud.example"));
      (void)stmt->bind(3, project_);
      // An UPDATE that matches no row also steps without an error, so project_ must already name a
      // real project.
      auto done = stmt->step();
      if (!done) return std::unexpected(done.error());
      return {};
    });
    ASSERT_TRUE(bound) << bound.error().display();
  }
  // No "from" or "to" is given, so the whole transcript is asked for. The ids go through quote
  // because some of them hold characters worth escaping.
  std::string slice_args(const std::string& session) const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"sessionId":)" + quote(session) +
           "}";
  }
  // Builds the gzipped body the control plane would send: one assistant message on a line of its
  // own. The text is spliced in without escaping, so it must not contain quotes or backslashes.
  static std::string archive_of(const std::string& text) {
    const std::string line =
        R"({"uuid":"u1","type":"assistant","timestamp":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":[{"type":"text","text":")" +
        text + R"("}]}})";
    return calvorine_machine::session_store::transcripts::gzip(line + "\n");
  }

  calvorine_test::FakeControlPlane server_;
  // Held here as well as by the default store, so tests can change or erase the token during a
  // run.
  std::shared_ptr<secrets::MemorySecretStore> secrets_;
  sc::TokenRenewer previous_renewer_;
  // Counts calls to the renewer, whether or not a request follows.
  int renewals_ = 0;
  std::string project_;
  std::string task_;
};

// Follows one fetch from the refused token to the stored copy. The session id holds a space and a
// plus so that the request path also shows how ids are escaped.
TEST_F(SessionCloud, ACloudSessionsTranscriptIsFetchedOnceRenewingAnExpiredToken) {
  // The last argument is the replica that recorded the event. A "cloud:" replica is what makes
  // this a cloud session, and so one worth fetching.
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s cloud+1","workspace":"/sandbox","harness":"claude"})", "cloud:m1");
  // Answers are given in the order they are queued: the first request meets the 401 and the
  // repeated one gets the archive.
  server_.answer(401, R"({"reason":"token expired"})");
  server_.answer(200, archive_of("done in the cloud"));
  const auto first = ok("transcript_slice", slice_args("s cloud+1"));
  ASSERT_EQ(first.as_array().size(), 1u) << json::to_text(first);
  EXPECT_EQ(first.as_array()[0].find("text")->as_string(), "done in the cloud");
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    // Ids are escaped as single path segments. The slash in "cloud/P 1" becomes %2F, since a raw
    // one would split the segment; a space becomes %20 and a plus %2B, so the two cannot be
    // confused.
    EXPECT_EQ(s.target, "/v1/projects/cloud%2FP%201/transcripts/s%20cloud%2B1");
  }
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer old-token");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new-token");
  EXPECT_EQ(renewals_, 1);

  // Now kept here: read again without asking.
  const auto again = ok("transcript_slice", slice_args("s cloud+1"));
  // The count stays at two, so the second reading came from the copy kept by the first and not
  // from a new request that happened to answer alike.
  EXPECT_EQ(again, first);
  EXPECT_EQ(server_.seen().size(), 2u);
}

// Two ways to end with an empty window: a session that is not a cloud one causes no request at
// all, and a cloud session whose fetch fails causes exactly one.
TEST_F(SessionCloud, SessionsOfThisOrAnotherDesktopAreNeverFetchedAndAFailedFetchStillAnswers) {
  // "other-replica" is not this machine, yet it is no cloud machine either. Being recorded
  // elsewhere is not enough to cause a fetch.
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-desk","workspace":"/w","harness":"claude"})", "other-replica");
  EXPECT_TRUE(ok("transcript_slice", slice_args("s-desk")).as_array().empty());
  EXPECT_TRUE(server_.seen().empty());

  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-gone","workspace":"/w","harness":"claude"})", "cloud:m1");
  // A 404 says nothing about the token, so there is neither a renewal nor a second request, and
  // the command still succeeds with an empty list.
  server_.answer(404, R"({"reason":"no such transcript"})");
  EXPECT_TRUE(ok("transcript_slice", slice_args("s-gone")).as_array().empty());
  EXPECT_EQ(server_.seen().size(), 1u) << "only a 401 is asked again";
  EXPECT_EQ(renewals_, 0);
}

// Sets two kinds of failure apart: a fetch that is refused leaves an empty window, while a fetch
// that succeeds with an unreadable body makes the whole command fail.
TEST_F(SessionCloud, ATokenRefusedTwiceIsRenewedOnceAndAnArchiveThatIsNotGzipIsRefused) {
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-twice","workspace":"/sandbox","harness":"claude"})", "cloud:m1");
  // Two refusals in a row check that the retry is bounded. If each 401 led to another renewal,
  // both counts below would be higher.
  server_.answer(401, R"({"reason":"token expired"})");
  server_.answer(401, R"({"reason":"still expired"})");
  // What is at hand here answers: nothing.
  EXPECT_TRUE(ok("transcript_slice", slice_args("s-twice")).as_array().empty());
  EXPECT_EQ(server_.seen().size(), 2u);
  EXPECT_EQ(renewals_, 1);

  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-plain","workspace":"/sandbox","harness":"claude"})", "cloud:m1");
  // The status is 200 but the body is bare JSON, so the fault lies in the content and no retry
  // applies.
  server_.answer(200, R"({"uuid":"u1"})");
  // Comparing rfind with 0 tests for a prefix; the detail after the colon is left open. The
  // request count below runs on from the two made above.
  EXPECT_EQ(refusal("transcript_slice", slice_args("s-plain")).rfind("not a gzipped transcript: ", 0), 0u);
  EXPECT_EQ(server_.seen().size(), 3u);
}

// A start whose id the program chose itself is named afterwards; the naming stands for that start.
TEST_F(SessionCloud, ASessionRanInTheCloudWhenItsStartWasRecordedByACloudMachine) {
  // This start has an empty id, and the event that names it comes from "desk-1". The answer must
  // follow the replica of the start, cloud:m2, and not that of the naming.
  remote(project_, task_, "session_started", R"({"type":"session_started","sessionId":"","workspace":"/s","harness":"codex"})",
         "cloud:m2");
  remote(project_, task_, "session_id_assigned", R"({"type":"session_id_assigned","sessionId":"named-later"})", "desk-1");
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-here","workspace":"/w","harness":"claude"})", "desk-1");
  struct Case {
    const char* session;
    bool cloud;
  };
  // The empty id answers false even though a cloud machine did record a start with an empty id:
  // such a start can only be found by the name given later.
  for (const Case c : {Case{"named-later", true}, Case{"s-here", false}, Case{"never-mentioned", false}, Case{"", false}}) {
    EXPECT_EQ(sc::session_ran_in_the_cloud(*state_, project_, task_, c.session), c.cloud) << c.session;
  }
}

// The first half calls the stop directly and reads its failure; the second half goes through the
// take-over, where the failure can only be seen as a comment on the task.
TEST_F(SessionCloud, TheSandboxStopRenewsOnceAndAFinalFailureIsNotedOnTheTask) {
  server_.answer(401, "");
  auto failure = sc::stop_cloud_sandbox(*state_, project_, "sb/9");
  ASSERT_TRUE(failure);
  // With an empty body the message falls back to the status code. Further down, the 500 carries a
  // "reason", and that text is used instead.
  EXPECT_EQ(*failure, "the control plane answered 401");
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u) << "a second 401 is not asked again";
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/v1/sandboxes/sb%2F9");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new-token");
  EXPECT_EQ(renewals_, 1);

  // After a take-over from a cloud claim, on a job of its own; the failure ends up on the task.
  calvorine_core::domain::Task task;
  // The task is built by hand with just the fields set here, and is not read back from the ledger.
  // The sandbox id in its cloud start request says what to stop.
  task.id = task_;
  task.cloud_start_request = calvorine_core::domain::CloudStartRequest{};
  task.cloud_start_request->sandbox_id = "sb-7";
  calvorine_core::domain::TaskClaim cloud;
  cloud.replica_id = "cloud:m1";
  calvorine_core::domain::TaskClaim desk;
  desk.replica_id = "desk-2";
  // One answer is queued for three calls, because two of them must not send anything: the first is
  // given a desktop claim, the second a task without a sandbox id.
  server_.answer(500, R"({"reason":"sandbox is busy"})");
  sc::stop_cloud_session_after_take_over(*app_, project_, task, desk);
  auto no_sandbox = task;
  no_sandbox.cloud_start_request->sandbox_id.reset();
  sc::stop_cloud_session_after_take_over(*app_, project_, no_sandbox, cloud);
  sc::stop_cloud_session_after_take_over(*app_, project_, task, cloud);
  // The stop runs on a job of its own, so the comment has to be waited for. Once it is there the
  // request has been answered too, which lets the requests be counted without another wait.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : events_of(project_, task_)) {
      const auto* note = e.payload.get_if<calvorine_core::domain::payload::CommentAdded>();
      if (note != nullptr) {
        return note->body == "The cloud session this task was taken over from could not be stopped: sandbox is busy";
      }
    }
    return false;
  }));
  seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u) << "only the cloud claim with a sandbox is stopped";
  // The escaping is stricter than a URL path requires: even the hyphen in "sb-7" becomes %2D.
  EXPECT_EQ(seen[2].target, "/v1/sandboxes/sb%2D7");
}

// Each case takes away one precondition and leaves the others in place, so the refusal can only
// come from the missing one.
TEST_F(SessionCloud, ProjectsAndAccountsThatCannotReachCloudAgentsAreRefused) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string want;
  };
  // A control plane URL of a single space counts as none. The unbound project keeps its server URL
  // and loses just its cloud id.
  const std::vector<Case> cases = {
      {"no control plane", [&] { set("CALVORINE_CONTROL_PLANE_URL", " "); },
       "Cloud agents aren't available in this build of Calvorine."},
      {"a project only here", [&] { bind_to_cloud(std::nullopt); },
       "Cloud agents work on a cloud Project \u2014 this one is only on this machine."},
      {"nobody signed in", [&] { ASSERT_TRUE(secrets_->erase(secrets::kService, sc::kAccessTokenAccount)); },
       "Cloud agents aren't turned on for this account."},
  };
  // Every case leaves something broken behind, so the URL, the binding and the token are all set
  // again before the next one is arranged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set("CALVORINE_CONTROL_PLANE_URL", server_.url());
    bind_to_cloud("cloud-1");
    ASSERT_TRUE(secrets_->set(secrets::kService, sc::kAccessTokenAccount, "old-token"));
    c.arrange();
    // Making a client and stopping a sandbox must refuse in the same words, the first as an error
    // and the second as its returned failure text.
    auto client = sc::mirror_client(*state_, project_);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().display(), c.want);
    auto stopped = sc::stop_cloud_sandbox(*state_, project_, "sb");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, c.want);
  }
  EXPECT_TRUE(server_.seen().empty());
}

// Two separate questions are tested: whether the signed-in account has the feature, which decides
// if a request may be made, and which token that request carries.
TEST_F(SessionCloud, ASignedInAccountNeedsTheCloudAgentsFeatureEvenForAProjectWithItsOwnToken) {
  // Tokens now come from project_bearer_token, not from the source in place before, which is put
  // back at the end so that later tests are not affected.
  const auto previous = sc::install_credential_source(calvorine_lib::commands::project_bearer_token);
  auto own = state_->with_registry([&](calvorine_lib::store::Registry& r) {
    return calvorine_lib::store::registry::set_cloud_auth_token(r.connection(), *secrets_, project_, "own-token");
  });
  ASSERT_TRUE(own) << own.error().display();
  // Writes a signed-in account with the given features; calling it again changes the features for
  // the next case.
  const auto sign_in = [&](std::vector<std::string> features) {
    calvorine_lib::commands::StoredAccount account;
    account.server_url = "https://cloud.example";
    account.user_id = "u-1";
    account.email = "ann@example.com";
    account.token = "account-token";
    account.features = std::move(features);
    ASSERT_TRUE(calvorine_lib::commands::write_account(*state_, account));
  };
  // What a sandbox stop meets: none when it reached the control plane and was answered.
  const auto stop = [&]() -> std::string {
    // An answer is queued even when the case is refused before any request. Leftover answers do no
    // harm because every one queued in this test is the same 204.
    server_.answer(204, "");
    const auto failure = sc::stop_cloud_sandbox(*state_, project_, "sb");
    return failure.value_or("");
  };

  // Signed out, the project's own token is enough.
  EXPECT_EQ(stop(), "");
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].header("Authorization"), "Bearer own-token");

  struct Case {
    std::vector<std::string> features;
    bool bound;
    std::string want;
  };
  // Feature names are compared exactly, so a different case or a trailing space does not count,
  // while other features beside the right one do no harm. An unbound project without the feature
  // gets the account's refusal, and with it the project's.
  const Case cases[] = {
      {{}, true, "Cloud agents aren't turned on for this account."},
      {{"self_hosted_machines"}, true, "Cloud agents aren't turned on for this account."},
      {{"Cloud_Agents", "cloud_agents "}, true, "Cloud agents aren't turned on for this account."},
      // The account is asked before the project's binding.
      {{}, false, "Cloud agents aren't turned on for this account."},
      {{"self_hosted_machines", "cloud_agents"}, true, ""},
      {{"cloud_agents"}, false, "Cloud agents work on a cloud Project \u2014 this one is only on this machine."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.features) + (c.bound ? " bound" : " unbound"));
    sign_in(c.features);
    bind_to_cloud(c.bound ? std::optional<std::string>("cloud/P 1") : std::nullopt);
    const auto before = server_.seen().size();
    EXPECT_EQ(stop(), c.want);
    // A refusal here is made before any request.
    EXPECT_EQ(server_.seen().size(), before + (c.want.empty() ? 1u : 0u));
  }
  // The account's own token is "account-token", yet the last request still carries the project's.
  // Signing in adds a check and does not change the credential.
  EXPECT_EQ(server_.seen().back().header("Authorization"), "Bearer own-token");
  sc::install_credential_source(previous);
}

}  // namespace
