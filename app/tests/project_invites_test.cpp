// Invitations into a cloud project against the fake cloud service: the join links made and read
// back from pasted text, an owner inviting, listing and revoking, a second machine (a data folder of
// its own) previewing and accepting a link and ending bound to the same cloud project, and each
// refusal (401 twice, 403, 404, 409, 410, 5xx, a stall) in its sentence with nothing changed here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "cloud_binding/invites.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "registry/projects.h"
#include "secrets/secret_store.h"
#include "sync/server_url.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace acct = calvorine_lib::commands;
namespace transport = calvorine_core::sync::transport;
namespace reg = calvorine_lib::store::registry;

// Sixty-four hexadecimal digits in small letters, the full form of a token. The cases below change
// its length, its case or one digit to find the edges of what is accepted.
const std::string kSampleInviteToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(InviteLinkText, TokensAreFoundInWhatPeoplePasteAndNowhereElse) {
  std::string upper = kSampleInviteToken;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Exactly 64 hexadecimal digits count. One digit fewer, one more, or a "g" among them gives
  // nothing, and 65 digits after "token=" are not cut down to the first 64. Capitals are accepted
  // but come back in small letters. A bare token, blanks around it, and a token as the last piece
  // of an address, with or without a closing slash, are all read.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"calvorine://join?token=" + kSampleInviteToken + "&server=https%3A%2F%2Fc.example", kSampleInviteToken},
      {"  " + kSampleInviteToken + "\n", kSampleInviteToken},
      {upper, kSampleInviteToken},
      {"https://c.example/invites/" + kSampleInviteToken, kSampleInviteToken},
      {"https://c.example/invites/" + kSampleInviteToken + "/", kSampleInviteToken},
      // Fewer digits after "token=", but the last piece is a whole token.
      {"calvorine://join?token=abc&again=" + kSampleInviteToken, kSampleInviteToken},
      {"calvorine://join?server=x&token=" + kSampleInviteToken + "&extra=1", kSampleInviteToken},
      {kSampleInviteToken.substr(1), std::nullopt},
      {kSampleInviteToken + "0", std::nullopt},
      {"calvorine://join?token=" + kSampleInviteToken + "0", std::nullopt},
      {kSampleInviteToken.substr(1) + "g", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"calvorine://join?server=https%3A%2F%2Fc.example", std::nullopt},
  };
  for (const auto& [pasted, want] : cases) EXPECT_EQ(acct::invite_token_from(pasted), want) << pasted;
}

TEST(InviteLinkText, TheServerIsDecodedAndCanonicalOrAbsent) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"calvorine://join?token=t&server=https%3A%2F%2FC.Example%3A443%2F", "https://c.example"},
      {"calvorine://join?token=t&server=https%3a%2f%2fc.example%2Fapi&extra=1", "https://c.example/api"},
      {"calvorine://join?token=t&server=", std::nullopt},
      {"calvorine://join?token=t&server=&token=x", std::nullopt},
      {"calvorine://join?token=" + kSampleInviteToken, std::nullopt},
      {"server=https://c.example/a%2", "https://c.example/a%2"},
      {"server=https://c.example/a%zz", "https://c.example/a%zz"},
      {"server=https://c.example/a+b", "https://c.example/a+b"},
      {"server=https://c.example/%FF", "https://c.example/\xEF\xBF\xBD"},
  };
  for (const auto& [pasted, want] : cases) EXPECT_EQ(acct::invite_server_from(pasted), want) << pasted;
}

TEST(InviteLinkText, ALinkEscapesTheServerAndReadsBackToTheSameServer) {
  // Has a port, slashes and a space, each of which must be escaped, or the link could not be taken
  // apart again. Port 8443 is not the default for https and so has to survive.
  const std::string server = "https://cloud.example:8443/team one/api";
  const std::string link = acct::invite_link(server, kSampleInviteToken);
  EXPECT_EQ(link, "calvorine://join?token=" + kSampleInviteToken + "&server=https%3A%2F%2Fcloud.example%3A8443%2Fteam%20one%2Fapi");
  EXPECT_EQ(acct::invite_token_from(link), kSampleInviteToken);
  // Compared with the canonical form and not with the text put in, since reading a link makes its
  // server canonical.
  EXPECT_EQ(acct::invite_server_from(link), calvorine_core::sync::canonical_server_url(server));
  // A character beyond ASCII is escaped byte by byte.
  EXPECT_EQ(acct::invite_link("https://\xC3\xA9.example", "t"), "calvorine://join?token=t&server=https%3A%2F%2F%C3%A9.example");
}

// Another computer: a data folder, registry, credential store, state and program of its own. Its
// calls are made with the environment and the process's credential store pointed at it.
struct InviteeMachine {
  std::filesystem::path dir;
  // Shared ownership, because the same store is also handed to the process as its default while
  // this machine's calls run.
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets =
      std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
  calvorine_lib::shell::RecordingShell shell;
  calvorine_lib::JobPool jobs;
  std::unique_ptr<acct::AppState> state;
  // Declared last so that it is destroyed first: it is built on the shell and the job pool and is
  // given the state to manage, so it must not outlive them.
  std::unique_ptr<calvorine_lib::App> app;
};

// Runs two computers in one process. The data folder comes from an environment variable and the
// credential store from a process-wide setting, so one machine is current at a time: this one by
// default, the other only for the length of a call through there(). The fake service, the sync
// hooks and the list of starts are common to both.
class ProjectInvitesTest : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    // Replaces the store for the whole process, so sign-ins here stay in memory. TearDown has to
    // undo it, or later tests would share this one.
    calvorine_lib::secrets::set_default_store(secrets_);
    // No engine runs: the starts are only recorded, so both machines' files stay the test's own.
    previous_hooks_ = acct::install_sync_hooks({
        .update_token = [](const std::string&, const std::string&) { return false; },
        .start_sync =
            [this](const acct::BoundProject& p, const std::string&) {
              // Locked because a start need not come from the test's own thread; starts() takes
              // the same lock and returns a copy. Both machines' starts land in this one list.
              std::lock_guard lock(starts_mu_);
              starts_.push_back(p.project_id + " " + p.cloud_project_id);
            },
        .stop_sync = [](const std::string&) {},
    });
  }
  void TearDown() override {
    // The order matters: the job pool is stopped first so that no job still works with the app or
    // state, then the app goes before the state it manages, and the folder last. The error code
    // keeps a failed removal from throwing out of the teardown.
    if (other_) {
      other_->jobs.shutdown();
      other_->app.reset();
      other_->state.reset();
      std::error_code ec;
      std::filesystem::remove_all(other_->dir, ec);
    }
    // Undoes the process-wide settings before the base class clears up, so that it works with this
    // machine's folder and nothing of this test reaches the next one.
    on_this_machine();
    acct::install_sync_hooks(previous_hooks_);
    acct::install_account_wire(nullptr);
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  void on_this_machine() {
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    // Goes together with the folder set above. Switching just one of them would pair one machine's
    // registry with the other's credentials.
    calvorine_lib::secrets::set_default_store(secrets_);
  }
  InviteeMachine& other() {
    // Built on first use, so a test that never calls on the second machine has none to tear down.
    if (!other_) {
      other_ = std::make_unique<InviteeMachine>();
      other_->dir = dir_ / "other";
      ::setenv("CALVORINE_DATA_DIR", (other_->dir / "data").c_str(), 1);
      // Opened while the environment points at the second folder, so that the registry is made
      // there. The state below is created under the same setting, before the switch back.
      auto opened = reg::open();
      EXPECT_TRUE(opened) << opened.error().display();
      other_->state = std::make_unique<acct::AppState>();
      other_->app = std::make_unique<calvorine_lib::App>(other_->shell, other_->jobs);
      other_->app->manage(*other_->state);
      on_this_machine();
    }
    return *other_;
  }
  Answer there(const std::string& command, const std::string& args_json) {
    // Must come before the switch below: the first call builds the machine and ends by pointing
    // everything back at this one. In the other order, the first command would run against this
    // machine's folder.
    InviteeMachine& m = other();
    ::setenv("CALVORINE_DATA_DIR", (m.dir / "data").c_str(), 1);
    calvorine_lib::secrets::set_default_store(m.secrets);
    Answer a = call(*m.app, command, args_json);
    // Restored before returning, so the test's next direct command works on this machine without
    // any step of its own.
    on_this_machine();
    return a;
  }

  // Signs `email` in on this machine; the service's user is made first, with the password "secret".
  acct::StoredAccount sign_in(const std::string& email) {
    cloud_.token(email);
    ok("account_login", login(email));
    // Reads the account back from the state, which checks that the login was stored and not merely
    // answered.
    auto a = acct::require_account(*state_);
    EXPECT_TRUE(a) << a.error();
    // After a failed login an empty account is returned; the failure is already recorded, and
    // reading a result that holds an error is avoided.
    return a ? *a : acct::StoredAccount{};
  }
  std::string login(const std::string& email) const {
    return "{\"serverUrl\":" + q(cloud_.url()) + ",\"email\":" + q(email) + ",\"password\":\"secret\"}";
  }
  // Talks to the service directly with someone's token, past the commands and this machine's
  // state. The tests use it to act for another user, or to see what the service itself holds.
  std::unique_ptr<transport::SyncTransport> as(const std::string& token) const {
    return std::make_unique<transport::SyncTransport>(cloud_.url(), token,
                                                      std::make_shared<calvorine_lib::net::CloudWire>());
  }
  // This machine's project bound into a new cloud project of ann's; its id.
  std::string ann_shares() {
    sign_in("ann@example.com");
    const auto out = ok("enable_cloud_sync", "{" + P() + "}");
    // An answer that is no object gives an empty id, so that a null pointer is not followed.
    return out.is_object() ? out.find("cloudProjectId")->as_string() : std::string();
  }
  std::string invite(const std::string& email) {
    return "{" + P() + ",\"email\":" + q(email) + "}";
  }
  // The addresses invited, sorted: the service lists them in an order of its own.
  std::string emails_invited() {
    const auto listed = ok("project_invites", "{" + P() + "}");
    std::vector<std::string> emails;
    for (const auto& i : listed.as_array()) emails.push_back(i.find("email")->as_string());
    std::sort(emails.begin(), emails.end());
    std::string out;
    // Each address is followed by a space, the last one too, which is why the expected texts end
    // in one.
    for (const auto& e : emails) out += e + " ";
    return out;
  }
  // Takes the state as an argument so that either machine's projects can be counted. A failed read
  // is recorded as a test failure and counts as 0.
  std::size_t project_count(acct::AppState& state) {
    auto n = state.with_registry([](calvorine_lib::store::Registry& r) { return reg::list_projects(r.connection()); });
    EXPECT_TRUE(n) << n.error().display();
    return n ? n->size() : 0;
  }
  std::vector<std::string> starts() {
    std::lock_guard lock(starts_mu_);
    return starts_;
  }
  // Every byte of every file under `dir`.
  static bool any_file_holds(const std::filesystem::path& dir, const std::string& needle) {
    // Goes through subfolders and looks at raw bytes, so it searches database files just as it
    // does text files.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      // The extra parentheses around the first iterator are needed: without them the line would
      // declare a function instead of reading the file.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // Each test gets a fixture of its own and with it a new service, so users, invitations and hit
  // counts start afresh. Checks such as exactly one refresh depend on that.
  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  acct::SyncHooks previous_hooks_;
  // Null until other() is first called, and TearDown checks for that.
  std::unique_ptr<InviteeMachine> other_;
  std::mutex starts_mu_;
  std::vector<std::string> starts_;  // guarded by starts_mu_
};

TEST_F(ProjectInvitesTest, AnOwnerInvitesListsAndRevokes) {
  const std::string cloud = ann_shares();
  ASSERT_FALSE(cloud.empty());
  // The address is given with blanks and a tab around it, and the answer shows it trimmed.
  const auto made = ok("project_invite_create", invite("  bob@example.com \t"));
  ASSERT_TRUE(made.is_object());
  EXPECT_EQ(made.find("email")->as_string(), "bob@example.com");
  const std::string link = made.find("link")->as_string();
  EXPECT_TRUE(link.starts_with("calvorine://join?token=")) << link;
  EXPECT_EQ(acct::invite_server_from(link), cloud_.url());
  ASSERT_TRUE(acct::invite_token_from(link).has_value()) << link;
  EXPECT_TRUE(made.find("expiresAt") != nullptr);
  // The token is handed out only as part of the link, not as a field of its own; the listing below
  // leaves it out as well.
  EXPECT_EQ(made.find("token"), nullptr);

  const auto carol = ok("project_invite_create", invite("carol@example.com"));
  EXPECT_EQ(emails_invited(), "bob@example.com carol@example.com ");
  const auto listed = ok("project_invites", "{" + P() + "}");
  // The service's order is not fixed, but the same person sent both invitations, so whichever
  // comes first will do here.
  EXPECT_EQ(listed.as_array()[0].find("invitedByEmail")->as_string(), "ann@example.com");
  EXPECT_EQ(listed.as_array()[0].find("token"), nullptr);

  // Kept in a variable because it is sent twice: the first time revokes and answers null, the
  // second finds the invitation gone.
  const std::string revoke = "{" + P() + ",\"inviteId\":" + q(carol.find("id")->as_string()) + "}";
  EXPECT_TRUE(ok("project_invite_revoke", revoke).is_null());
  EXPECT_EQ(emails_invited(), "bob@example.com ");
  EXPECT_EQ(refused("project_invite_revoke", revoke), "That invite no longer exists — it may already have been revoked.");
  // An id that would climb out of its path segment never reaches the service.
  EXPECT_EQ(refused("project_invite_revoke", "{" + P() + ",\"inviteId\":\"..\"}"), "Not an invite id: \"..\".");

  // The service's own refusals, in the owner's sentences.
  EXPECT_EQ(refused("project_invite_create", invite("not an address")), "That doesn't look like an email address.");
  EXPECT_EQ(refused("project_invite_create", invite("ann@example.com")), "That address is already a member of this project.");
  EXPECT_EQ(emails_invited(), "bob@example.com ");
}

TEST_F(ProjectInvitesTest, AnUnboundProjectAnswersWithoutAskingTheService) {
  sign_in("ann@example.com");
  const json::Value before = cloud_.last();
  // Reading and changing differ for an unbound project: the list is simply empty, while inviting
  // and revoking are refused, each in its own words.
  EXPECT_EQ(ok("project_invites", "{" + P() + "}"), *json::parse("[]"));
  EXPECT_EQ(refused("project_invite_create", invite("bob@example.com")), "Enable cloud sync before inviting anyone.");
  EXPECT_EQ(refused("project_invite_revoke", "{" + P() + ",\"inviteId\":\"inv-1\"}"), "This project isn't synced to the cloud.");
  EXPECT_EQ(cloud_.last(), before);  // no request since the sign-in
  EXPECT_EQ(refused("project_invites", R"({"projectId":"nope"})"), "project not found: nope");
}

TEST_F(ProjectInvitesTest, FailedOwnerCallsAnswerTheirSentencesAndChangeNothing) {
  const std::string cloud = ann_shares();
  ok("project_invite_create", invite("bob@example.com"));
  const std::string path = "/projects/" + cloud + "/invites";
  // Replaces the account calls' wire for the rest of the test; TearDown clears it again.
  acct::install_account_wire(std::make_shared<calvorine_lib::net::CloudWire>(1));
  // Joins the invitations path with the given rest into one fault. Only that path is disturbed, so
  // the renewal at /auth/refresh still works in the 401 cases.
  const auto fault = [&](const std::string& rest) { cloud_.fault(R"({"path":)" + q(path) + "," + rest + "}"); };
  // A 401 is answered by renewing the session and trying once more, so "count":2 is needed to fail
  // the repeat too. The other cases need one fault each. They run on the same sign-in after the
  // expired one, which shows that the expiry did not sign the account out.
  const std::pair<std::string, std::string> creating[] = {
      {R"("mode":"status","status":401,"body":"expired","count":2)", "Your session has expired — sign in again."},
      {R"("mode":"status","status":403,"body":"no")", "Only an owner of this project can invite people."},
      {R"("mode":"status","status":409,"body":"member")", "That address is already a member of this project."},
      {R"("mode":"status","status":503,"body":"down")", "server returned 503: down"},
      {R"("mode":"stall","ms":8000)", "network error: "},
  };
  for (const auto& [rest, want] : creating) {
    fault(rest);
    const std::string text = refused("project_invite_create", invite("carol@example.com"));
    // Only the beginning is compared, because the rest of a network error's text is not fixed.
    EXPECT_TRUE(text.starts_with(want)) << rest << " -> " << text;
  }
  // Has to be read before the listing cases, whose own pair of 401s would bring another renewal.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);  // the two 401s: one renewal between the call and its repeat

  // Listing: a member who may not see the list sees none; other failures are worded.
  const std::pair<std::string, std::string> listing[] = {
      {R"("mode":"status","status":401,"body":"expired","count":2)", "Your session has expired — sign in again."},
      {R"("mode":"status","status":500,"body":"boom")", "server returned 500: boom"},
  };
  for (const auto& [rest, want] : listing) {
    fault(rest);
    EXPECT_EQ(refused("project_invites", "{" + P() + "}"), want) << rest;
  }
  // All three statuses turn into an empty list, unlike the 500 above, which is passed on as a
  // refusal.
  for (const int status : {403, 404, 405}) {
    fault(R"("mode":"status","status":)" + std::to_string(status) + R"(,"body":"no")");
    EXPECT_EQ(ok("project_invites", "{" + P() + "}"), *json::parse("[]")) << status;
  }
  // The same 403 means three things to the caller: inviting and revoking each have their own
  // sentence, and listing shows nothing.
  fault(R"("mode":"status","status":403,"body":"no")");
  EXPECT_EQ(refused("project_invite_revoke", "{" + P() + ",\"inviteId\":\"inv-x\"}"),
            "Only an owner of this project can revoke invites.");
  // Only the one invitation made before the faults stands; the binding is as it was.
  EXPECT_EQ(emails_invited(), "bob@example.com ");
  EXPECT_EQ(ok("get_cloud_binding", "{" + P() + "}").find("cloudProjectId")->as_string(), cloud);

  // One 401 and then the service agrees: renewed and repeated once.
  fault(R"("mode":"status","status":401,"body":"expired")");
  // The fault above has no count, so only the first try fails. The repeat after the renewal
  // succeeds, and the list below shows that it made one invitation and not two.
  EXPECT_TRUE(ok("project_invite_create", invite("carol@example.com")).is_object());
  EXPECT_EQ(emails_invited(), "bob@example.com carol@example.com ");
}

TEST_F(ProjectInvitesTest, ASecondMachineJoinsByTheLinkAndEndsBoundToTheSameCloudProject) {
  const std::string cloud = ann_shares();
  const std::string link = ok("project_invite_create", invite("bob@example.com")).find("link")->as_string();
  // A second invitation to the same address and project. It outlives the use of the first link and
  // later shows what happens when someone who already belongs accepts again.
  const std::string second = ok("project_invite_create", invite("bob@example.com")).find("link")->as_string();
  const std::string token = *acct::invite_token_from(link);

  cloud_.token("bob@example.com");
  ASSERT_TRUE(there("account_login", login("bob@example.com")).ok);
  // Read after the login, so that any change found later comes from previewing or accepting.
  const std::size_t projects_before = project_count(*other().state);
  const auto pending = there("account_pending_invites", "{}");
  ASSERT_TRUE(pending.ok) << pending.json;
  const json::Value waiting = pending.value();
  ASSERT_EQ(waiting.as_array().size(), 2u) << pending.json;
  const json::Value& first = waiting.as_array()[0];
  EXPECT_EQ(first.find("cloudProjectId")->as_string(), cloud);
  EXPECT_EQ(first.find("projectName")->as_string(), "Voyager");
  EXPECT_EQ(first.find("invitedByEmail")->as_string(), "ann@example.com");
  // Both fields are null while this machine has no such project. After joining, the remaining
  // invitation must name the local project in both.
  EXPECT_TRUE(first.find("alreadyJoinedAs")->is_null());
  EXPECT_TRUE(first.find("keyHeldBy")->is_null());
  EXPECT_EQ(acct::invite_server_from(first.find("link")->as_string()), cloud_.url());

  // The preview finds the invitation whatever surrounds the link, with the server written differently.
  std::string shouted = cloud_.url();
  // Turns the first four letters, "http", into capitals. The address then differs as text but is
  // the same server once made canonical.
  for (std::size_t i = 0; i < 4; ++i) shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[i])));
  const std::string pasted = "Join us: calvorine://join?token=" + token + "&server=" +
                             acct::invite_link(shouted + "/", "").substr(std::string("calvorine://join?token=&server=").size());
  const auto preview = there("preview_invite", "{\"pasted\":" + q(pasted) + "}");
  ASSERT_TRUE(preview.ok) << preview.json;
  ASSERT_TRUE(preview.value().find("invite")->is_object()) << preview.json;
  EXPECT_EQ(preview.value().find("invite")->find("token")->as_string(), token);
  EXPECT_TRUE(preview.value().find("problem")->is_null());
  EXPECT_EQ(project_count(*other().state), projects_before);  // previewing changes nothing

  // A null intoProjectId asks for a new local project, which createdProject and the count raised
  // by one confirm below.
  const auto joined = there("accept_invite", "{\"pasted\":" + q(link) + ",\"intoProjectId\":null}");
  ASSERT_TRUE(joined.ok) << joined.json;
  const json::Value outcome = joined.value();
  EXPECT_EQ(outcome.find("cloudProjectId")->as_string(), cloud);
  EXPECT_TRUE(outcome.find("createdProject")->as_bool());
  EXPECT_EQ(outcome.find("projectName")->as_string(), "Voyager");
  const std::string local = outcome.find("projectId")->as_string();
  const auto binding = there("get_cloud_binding", "{\"projectId\":" + q(local) + "}");
  ASSERT_TRUE(binding.ok) << binding.json;
  EXPECT_EQ(binding.value(), *json::parse("{\"cloudProjectId\":" + q(cloud) + ",\"serverUrl\":" + q(cloud_.url()) + "}"));
  EXPECT_EQ(project_count(*other().state), projects_before + 1);
  const auto started = starts();
  // Searched for and not compared with the whole list, since the starts of both machines are
  // recorded together.
  EXPECT_NE(std::find(started.begin(), started.end(), local + " " + cloud), started.end());
  // Asks the service itself, as the owner, so the membership is proved from outside the machine
  // that joined: the owner and the one invited make 2.
  auto members = as(cloud_.token("ann@example.com"))->list_members(cloud);
  ASSERT_TRUE(members) << members.error().display();
  EXPECT_EQ(members->size(), 2u);

  // The used link is gone; the other invitation to the same project names the local project and
  // accepting it takes that project again.
  EXPECT_EQ(there("accept_invite", "{\"pasted\":" + q(link) + "}").error(),
            "That invite has already been used or has expired — ask for a new link.");
  const auto still = there("account_pending_invites", "{}");
  ASSERT_TRUE(still.ok && still.value().as_array().size() == 1u) << still.json;
  EXPECT_EQ(still.value().as_array()[0].find("alreadyJoinedAs")->as_string(), "Voyager");
  EXPECT_EQ(still.value().as_array()[0].find("keyHeldBy")->as_string(), "Voyager");
  const auto again = there("accept_invite", "{\"pasted\":" + q(second) + "}");
  ASSERT_TRUE(again.ok) << again.json;
  // Accepting the second invitation must lead back to the project already bound to this cloud
  // project. A new one would leave two local projects syncing with the same one.
  EXPECT_EQ(again.value().find("projectId")->as_string(), local);
  EXPECT_FALSE(again.value().find("createdProject")->as_bool());
  EXPECT_EQ(project_count(*other().state), projects_before + 1);

  // No file of the second machine's data folder keeps an invitation's token.
  for (const auto& t : {token, *acct::invite_token_from(second)}) EXPECT_FALSE(any_file_holds(other().dir, t));
}

TEST_F(ProjectInvitesTest, FailedAcceptancesAnswerTheirSentencesAndBindNothing) {
  // The owner acts straight on the service here, which leaves this machine free to be the one that
  // receives the invitations.
  const std::string ann = cloud_.token("ann@example.com");
  auto made = as(ann)->create_project("Shared", "SHR", std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  auto for_bob = as(ann)->create_invite(made->id, "bob@example.com");
  auto for_carol = as(ann)->create_invite(made->id, "carol@example.com");
  auto revoked = as(ann)->create_invite(made->id, "bob@example.com");
  ASSERT_TRUE(for_bob && for_carol && revoked);
  ASSERT_TRUE(as(ann)->revoke_invite(made->id, revoked->id));
  sign_in("bob@example.com");
  const std::size_t before = project_count(*state_);
  const auto accept = [&](const std::string& token) {
    return refused("accept_invite", "{\"pasted\":" + q(acct::invite_link(cloud_.url(), token)) + "}");
  };

  // The service's own answers.
  EXPECT_EQ(accept(for_carol->token), "That invite was sent to a different address. You're signed in as bob@example.com.");
  EXPECT_EQ(accept(revoked->token), "That invite link doesn't exist. Check you copied all of it.");

  // Faults on the acceptance itself.
  acct::install_account_wire(std::make_shared<calvorine_lib::net::CloudWire>(1));
  // Names the one acceptance by its token, so the fault hits just that request and not the renewal
  // of the session.
  const std::string path = "/invites/" + for_bob->token + "/accept";
  // Here 410 has a sentence of its own but 409 does not and falls back to the general wording,
  // unlike in inviting, where 409 means the address is a member already.
  const std::pair<std::string, std::string> cases[] = {
      {R"("mode":"status","status":401,"body":"expired","count":2)", "Your session has expired — sign in again."},
      {R"("mode":"status","status":410,"body":"gone")", "That invite has already been used or has expired — ask for a new link."},
      {R"("mode":"status","status":409,"body":"busy")", "server returned 409: busy"},
      {R"("mode":"status","status":502,"body":"bad")", "server returned 502: bad"},
      {R"("mode":"stall","ms":8000)", "network error: "},
  };
  for (const auto& [rest, want] : cases) {
    cloud_.fault(R"({"path":)" + q(path) + "," + rest + "}");
    // The same token is used in every round. No fault may use it up, since the last part of the
    // test still has to accept it.
    const std::string text = accept(for_bob->token);
    EXPECT_TRUE(text.starts_with(want)) << rest << " -> " << text;
  }
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  EXPECT_EQ(project_count(*state_), before);
  EXPECT_TRUE(ok("get_cloud_binding", "{" + P() + "}").is_null());
  EXPECT_TRUE(starts().empty());

  // Not a link at all, and a link with a control character inside: refused before any request.
  const long long sent = cloud_.hits(path);
  EXPECT_EQ(refused("accept_invite", R"({"pasted":"https://c.example/invites/nothing"})"), "That doesn't look like an invite link.");
  // The control character follows a complete token directly. The link must be refused as a whole,
  // not accepted for the good token in front of it.
  EXPECT_EQ(refused("accept_invite", "{\"pasted\":" + q("calvorine://join?token=" + for_bob->token + "\x01&server=x") + "}"),
            "That doesn't look like an invite link.");
  EXPECT_EQ(cloud_.hits(path), sent);

  // A link naming another server still goes to the account's own: the service grants it there.
  const std::string foreign = acct::invite_link("https://elsewhere.example", for_bob->token);
  // Names an existing project to join into, so the answer carries that project's id and no new one
  // is made.
  const auto joined = ok("accept_invite", "{\"pasted\":" + q(foreign) + ",\"intoProjectId\":" + q(project_) + "}");
  ASSERT_TRUE(joined.is_object());
  EXPECT_EQ(joined.find("projectId")->as_string(), project_);
  EXPECT_EQ(joined.find("cloudProjectId")->as_string(), made->id);
  EXPECT_EQ(cloud_.hits(path), sent + 1);
}

TEST_F(ProjectInvitesTest, PreviewsSayWhatIsWrongWithALink) {
  // A well-formed link for the right server, so being signed out is the only reason these three
  // calls can be refused.
  const std::string preview_args = "{\"pasted\":" + q(acct::invite_link(cloud_.url(), kSampleInviteToken)) + "}";
  EXPECT_EQ(refused("preview_invite", preview_args), "Sign in to your Calvorine account first.");
  EXPECT_EQ(refused("account_pending_invites", "{}"), "Sign in to your Calvorine account first.");
  EXPECT_EQ(refused("accept_invite", preview_args), "Sign in to your Calvorine account first.");
  sign_in("bob@example.com");

  const auto problem = [&](const std::string& pasted) {
    const auto v = ok("preview_invite", "{\"pasted\":" + q(pasted) + "}");
    EXPECT_TRUE(v.find("invite")->is_null()) << pasted;
    return std::make_pair(v.find("problem")->is_null() ? std::string("<none>") : v.find("problem")->as_string(),
                          v.find("otherServer")->is_null() ? std::string("<none>") : v.find("otherServer")->as_string());
  };
  // Remembered before the texts that can be judged without the service; the count must be the same
  // after them.
  const long long asked = cloud_.hits("/invites");
  const std::string paste_whole = "That doesn't look like an invite link. Paste the whole link you were sent.";
  EXPECT_EQ(problem("hello"), std::make_pair(paste_whole, std::string("<none>")));
  EXPECT_EQ(problem("calvorine://join?token=" + kSampleInviteToken + "\x1b[2J&server=x"), std::make_pair(paste_whole, std::string("<none>")));
  // invite_link writes the control character as an escape, so the pasted text itself looks
  // harmless. The refusal therefore depends on checking the server after decoding, and the other
  // server stays null, so the text is not shown back.
  EXPECT_EQ(problem(acct::invite_link("https://elsewhere.example/\x1b[31m", kSampleInviteToken)),
            std::make_pair(paste_whole, std::string("<none>")));
  EXPECT_EQ(problem(acct::invite_link("https://Elsewhere.example:443/", kSampleInviteToken)),
            std::make_pair("That invite is for https://elsewhere.example, but you're signed in to " + cloud_.url() +
                               ". Sign in to https://elsewhere.example to accept it.",
                           std::string("https://elsewhere.example")));
  EXPECT_EQ(cloud_.hits("/invites"), asked);  // none of these asked the service

  const std::string no_match = "No live invite matches that link for bob@example.com. It may have been used, revoked, "
                               "expired, or sent to a different address — ask for a new one.";
  // A bare token names no server, so the comparison of servers has nothing to object to and the
  // service's list is asked. No invitation in it has this token.
  EXPECT_EQ(problem(kSampleInviteToken).first, no_match);
  for (const int status : {404, 405}) {
    // The count is 2 because two commands follow, each asking for the list once. Both statuses are
    // read as an empty list, so the preview ends in the same sentence as when nothing matches.
    cloud_.fault(R"({"path":"/invites","mode":"status","status":)" + std::to_string(status) + R"(,"body":"no","count":2})");
    EXPECT_EQ(ok("account_pending_invites", "{}"), *json::parse("[]")) << status;
    EXPECT_EQ(problem(kSampleInviteToken).first, no_match) << status;
  }
  cloud_.fault(R"({"path":"/invites","mode":"status","status":500,"body":"boom"})");
  // A service that fails is a refusal of the command and not a problem inside the answer, since
  // nothing was learned about the link.
  EXPECT_EQ(refused("preview_invite", "{\"pasted\":" + q(kSampleInviteToken) + "}"), "server returned 500: boom");
}

}  // namespace
}  // namespace calvorine_test
