// A bound project's members and the account's devices and cloud projects, through the command table
// against the fake cloud service: the directory listed, refreshed (former members last) and resolved
// without the network, a member removed, devices listed with this one marked and signed out (this
// one signing the program out here), and every refusal (401 twice, 403, 404, 409, 5xx, a stall,
// garbage) answered in the person's words with nothing changed locally.
#include <gtest/gtest.h>

#include <cstdio>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account/account.h"
#include "cloud_binding/credentials.h"
#include "cloud_binding/members.h"
#include "session/spans.h"
#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "sync/transport.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace acct = calvorine_lib::commands;
namespace transport = calvorine_core::sync::transport;
namespace reg = calvorine_lib::store::registry;

// The account's wire, passing every request on and keeping the path of each as it was sent.
class PeopleCallWire final : public transport::HttpWire {
 public:
  // The timeout goes to the wrapped wire as whole seconds. The fixture passes 1, and that is what
  // ends a stalled request long before the fake service would answer it.
  explicit PeopleCallWire(long timeout_seconds) : inner_(timeout_seconds) {}
  std::expected<transport::WireAnswer, std::string> send(const transport::WireRequest& request) const override {
    {
      // The record is made before the request goes out, so one that fails or times out is still
      // counted. The inner braces drop the lock before the network call; holding it would block
      // `paths()` for as long as a stalled request lasts.
      std::lock_guard lock(mu_);
      const auto at = request.url.find('/', request.url.find("//") + 2);
      paths_.push_back(request.method + " " + (at == std::string::npos ? "/" : request.url.substr(at)));
    }
    return inner_.send(request);
  }
  // Answers a copy taken under the lock, so a test can hold an earlier list and compare its size
  // or last entry with what is sent afterwards.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  calvorine_lib::net::CloudWire inner_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> paths_;  // guarded by mu_
};

// Commands reach the fake service through `wire_`, which records them, while `as()` talks to it
// over a separate wire. Set-up done through `as()`, `joins()` or `user_id_of()` therefore never
// shows in `wire_->paths()`, and a test can count what the commands alone sent.
class CloudPeopleTest : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // The fixture keeps its own pointer to the store it installs, so `project_token()` can look up
    // the very secrets the commands wrote.
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    // No engines: their own member listings and pulls would take the faults meant for the commands.
    previous_hooks_ = acct::install_sync_hooks({});
    // A one second limit keeps the stall cases short; they would otherwise wait on an answer held
    // for thirty.
    wire_ = std::make_shared<PeopleCallWire>(1);
    acct::install_account_wire(wire_);
  }
  // The installs are made through free functions rather than on this object, so they have to be
  // undone here or the next test would run with this one's store, wire and hooks. They are undone
  // before the base class takes down the state the commands use.
  void TearDown() override {
    acct::install_sync_hooks(previous_hooks_);
    acct::install_account_wire(nullptr);
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  // Signs `email` in on this machine (the service's user made first, password "secret").
  acct::StoredAccount sign_in(const std::string& email) {
    cloud_.token(email);
    ok("account_login", "{\"serverUrl\":" + q(cloud_.url()) + ",\"email\":" + q(email) + ",\"password\":\"secret\"}");
    // The account is read back from where the command stored it, because the tests need its token,
    // user id, device id and refresh token.
    auto a = acct::require_account(*state_);
    EXPECT_TRUE(a) << a.error();
    // A fatal assertion cannot be used in a function that returns a value, so a failed sign-in is
    // recorded above and an empty account lets the caller run on.
    return a ? *a : acct::StoredAccount{};
  }
  // A client of the service for any user, by token, that bypasses the command table and this
  // machine's stored account. Tests use it to act as somebody else, or to ask the service directly
  // what really changed there.
  transport::SyncTransport as(const std::string& token) const {
    return transport::SyncTransport(cloud_.url(), token, std::make_shared<calvorine_lib::net::CloudWire>());
  }
  // `email` (a user of the service, with a token of its own) joins the cloud project by an invite of
  // the owner `owner_token`; the new member's token.
  std::string joins(const std::string& owner_token, const std::string& cloud, const std::string& email) {
    const std::string token = cloud_.token(email);
    auto invite = as(owner_token).create_invite(cloud, email);
    EXPECT_TRUE(invite) << invite.error().display();
    // Reading the token of a failed invite would be undefined, so acceptance is tried only when
    // there is one. The failure has been recorded by the line above.
    if (invite) {
      EXPECT_TRUE(as(token).accept_invite(invite->token));
    }
    return token;
  }
  // Asks the service who the token belongs to, since the tests need the id and a token from
  // `joins()` comes without it. An empty string is answered on failure.
  std::string user_id_of(const std::string& token) const {
    auto me = as(token).me();
    EXPECT_TRUE(me) << me.error().display();
    return me ? me->id : std::string();
  }
  // The cloud project the signed-in account made from this project (it owns it); its id.
  std::string bound_as_owner() {
    auto out = ok("enable_cloud_sync", "{" + P() + "}");
    return out.is_object() ? out.find("cloudProjectId")->as_string() : std::string();
  }
  // "email:former" of each display, in order.
  static std::string people(const json::Value& list) {
    std::string out;
    if (!list.is_array()) return "<not a list>";
    for (const auto& m : list.as_array()) {
      const json::Value* email = m.find("email");
      out += (email != nullptr && email->is_string() ? email->as_string() : std::string("-")) +
             (m.find("former")->as_bool() ? ":former " : " ");
    }
    return out;
  }
  // Reads through the listing command, which answers from the local directory, so comparing two
  // results shows whether a call in between changed what is stored here.
  std::string members_now() { return people(ok("list_project_members", "{" + P() + "}")); }
  // The lookup has two layers: an error, which fails the test, and a successful answer that may
  // hold no token. Both come back as nullopt, so a test expecting nullopt still fails if the read
  // itself went wrong.
  std::optional<std::string> project_token() {
    auto t = reg::get_cloud_auth_token(reg_->connection(), *secrets_, project_);
    EXPECT_TRUE(t) << t.error().display();
    return t && *t ? **t : std::optional<std::string>{};
  }
  // `rest` is the inside of a JSON object without its braces, placed after the path. With path
  // "/auth/devices" and rest `"mode":"status","status":500` the service is sent
  // `{"path":"/auth/devices","mode":"status","status":500}`.
  void fault(const std::string& path, const std::string& rest) {
    cloud_.fault(R"({"path":)" + q(path) + "," + rest + "}");
  }
  // `get_account` answers null when no account is stored, so this tells whether the program is
  // signed in on this machine, not whether the service still accepts the token.
  bool signed_in() { return !ok("get_account", "{}").is_null(); }

  // googletest builds a new fixture for each test, so each has its own service process. The checks
  // that `hits("/auth/refresh")` is exactly 1 depend on that count not carrying over from another
  // test.
  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  std::shared_ptr<PeopleCallWire> wire_;
  acct::SyncHooks previous_hooks_;
};

// The refusals every call of the account's server can meet, with how the start of each answer reads;
// `four04` is the command's own wording of a 404.
// A stalled answer is held far longer than the client waits (a second): a call that ends well before
// the stall would have ended has given up on its own.
constexpr auto kStall = std::chrono::seconds(30);
// Half of 30 seconds is 15, against a client limit of 1. The wide gap lets a slow machine pass
// while still catching a call that waited for the answer.
constexpr auto kWellBeforeTheStall = kStall / 2;

// Each pair is the `rest` for `fault()` and the text the refusal must start with. The 401 is
// served twice because a call is repeated once after a renewal; a single 401 would be absorbed and
// the command would succeed. The stall becomes `"ms":30000`, and only the prefix "network error: "
// is fixed for it.
std::vector<std::pair<std::string, std::string>> people_call_refusals(const std::string& four04) {
  return {
      {R"("mode":"status","status":401,"body":"expired","count":2)", "Your session has expired — sign in again."},
      {R"("mode":"status","status":404,"body":"gone")", four04},
      {R"("mode":"status","status":500,"body":"boom")", "server returned 500: boom"},
      {R"("mode":"stall","ms":)" + std::to_string(std::chrono::milliseconds(kStall).count()), "network error: "},
  };
}

TEST_F(CloudPeopleTest, MembersAreRefreshedListedAndResolvedWithFormerOnesLast) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  ASSERT_FALSE(cloud.empty());
  // Binding filled the directory already.
  EXPECT_EQ(members_now(), "ann@example.com ");

  // Bob and carol join at the service alone, which leaves the local directory behind until a
  // refresh. The next two checks rely on that gap.
  const std::string bob = user_id_of(joins(ann.token, cloud, "bob@example.com"));
  joins(ann.token, cloud, "carol@example.com");
  // Listing is the directory's: nothing is asked of the service.
  EXPECT_EQ(members_now(), "ann@example.com ");
  EXPECT_EQ(people(ok("refresh_project_members", "{" + P() + "}")),
            "ann@example.com bob@example.com carol@example.com ");

  ASSERT_TRUE(as(ann.token).remove_member(cloud, bob));
  // Bob sorts before carol by email yet comes after her here, so being former outranks the
  // alphabetical order.
  EXPECT_EQ(people(ok("refresh_project_members", "{" + P() + "}")),
            "ann@example.com carol@example.com bob@example.com:former ");
  // An empty listing cannot tell who left: it changes nothing.
  fault("/projects/" + cloud + "/members", R"("mode":"garbage","body":"[]")");
  // The body "[]" is a well-formed list, so it is not refused as unreadable. Taken at its word it
  // would turn ann and carol into former members as well.
  EXPECT_EQ(people(ok("refresh_project_members", "{" + P() + "}")),
            "ann@example.com carol@example.com bob@example.com:former ");
  // Listed again after leaving: a member once more.
  joins(ann.token, cloud, "bob@example.com");
  // Rejoining clears the former mark on bob's existing entry and moves him back between ann and
  // carol, with no second entry for him.
  EXPECT_EQ(people(ok("refresh_project_members", "{" + P() + "}")),
            "ann@example.com bob@example.com carol@example.com ");

  // Bob's id is asked for twice on purpose: the answer has one entry per requested id, in the
  // order asked, so duplicates are kept and a caller can match results by position.
  const auto resolved = ok("resolve_project_members",
                           "{" + P() + ",\"userIds\":[" + q(bob) + "," + q(bob) + ",\"nobody-known-here\"]}");
  ASSERT_TRUE(resolved.is_array());
  ASSERT_EQ(resolved.as_array().size(), 3u);
  for (int i : {0, 1}) {
    const auto& m = resolved.as_array()[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.find("userId")->as_string(), bob);
    EXPECT_EQ(m.find("name")->as_string(), "bob");
    EXPECT_EQ(m.find("initials")->as_string(), "B");
    EXPECT_EQ(m.find("role")->as_string(), "member");
    EXPECT_TRUE(m.find("known")->as_bool());
  }
  const auto& unknown = resolved.as_array()[2];
  // An unknown id is still answered, under a made-up name holding an ellipsis and its last eight
  // characters: "nobody-known-here" ends in "own-here". Its role and email are present as null
  // rather than left out.
  EXPECT_EQ(unknown.find("name")->as_string(), "Unknown member (\u2026own-here)");
  EXPECT_FALSE(unknown.find("known")->as_bool());
  EXPECT_TRUE(unknown.find("role")->is_null());
  EXPECT_TRUE(unknown.find("email")->is_null());
}

TEST_F(CloudPeopleTest, ASessionHeldElsewhereIsNamedByItsMemberElseAnotherMachine) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  ASSERT_FALSE(cloud.empty());
  const std::string bob = user_id_of(joins(ann.token, cloud, "bob@example.com"));
  const auto phrase = [&](std::optional<std::string> user) { return acct::owner_phrase(*state_, project_, user); };
  // Bob is not in the directory until it is refreshed; no phrase asks the service.
  EXPECT_EQ(phrase(bob), "another machine");
  ok("refresh_project_members", "{" + P() + "}");
  // The count is taken after the refresh, which does send a request, so that only the phrases
  // below are measured.
  const auto sent_before = wire_->paths().size();
  EXPECT_EQ(phrase(bob), "bob\u2019s machine");
  EXPECT_EQ(phrase(ann.user_id), "ann\u2019s machine");
  EXPECT_EQ(phrase(std::nullopt), "another machine");
  EXPECT_EQ(phrase("nobody-known-here"), "another machine");
  // A project that does not exist gives the same general phrase rather than an error, so callers
  // can put the result straight into a sentence.
  EXPECT_EQ(acct::owner_phrase(*state_, "no-such-project", bob), "another machine");
  EXPECT_EQ(wire_->paths().size(), sent_before);

  // The check that a session runs here names the same machine.
  calvorine_core::domain::Task task;
  // This task is never stored; it is handed directly to the check. It claims a running session on
  // a replica that is not this machine's, with bob as its user, which is what makes the check
  // refuse and name him.
  task.id = "t-elsewhere";
  task.session = calvorine_core::domain::SessionInfo{};
  task.session->session_id = "s-1";
  task.session->running = true;
  task.session->replica_id = "replica-of-bob";
  task.session->user_id = bob;
  auto local = calvorine_machine::session::ensure_session_local(*state_, project_, task);
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().display().starts_with("this task's agent session is on bob\u2019s machine, so this machine"))
      << local.error().display();

  // Unbound, the directory is not consulted.
  ok("disable_cloud_sync", "{" + P() + "}");
  // Bob's name was found a moment ago, so this shows that the binding is what opens the directory
  // to the phrase.
  EXPECT_EQ(phrase(bob), "another machine");
}

// Needs no fixture: the function under test works only on the title and tasks it is given. A
// nullopt means nothing stands in the way of landing the initiative.
TEST(OpenMembersRefusal, NamesTheOpenTasksInOrderAndLetsFinishedOnesLand) {
  using calvorine_core::domain::TaskState;
  // Only the number and state are filled in, as the message is built from those two; the rest of
  // each task keeps its defaults.
  const auto tasks = [](std::vector<std::pair<std::int64_t, TaskState>> numbered) {
    std::vector<calvorine_core::domain::Task> out;
    for (const auto& [n, state] : numbered) {
      calvorine_core::domain::Task t;
      t.number = n;
      t.state = state;
      out.push_back(std::move(t));
    }
    return out;
  };
  // Done and Canceled count as finished, while InReview, Backlog and OnHold count as open. In the
  // last case #5 is canceled and drops out, leaving "2 open tasks (#9, #3)" in the order given,
  // not sorted by number. The wording also switches between "it" and "them" with the count.
  const std::pair<std::vector<std::pair<std::int64_t, TaskState>>, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{{4, TaskState::Done}, {5, TaskState::Canceled}}, std::nullopt},
      {{{4, TaskState::Done}, {7, TaskState::InReview}},
       "\"Ship v2\" still has 1 open task (#7) \u2014 finish or cancel it, or abandon the initiative and land what's there"},
      {{{9, TaskState::Backlog}, {5, TaskState::Canceled}, {3, TaskState::OnHold}},
       "\"Ship v2\" still has 2 open tasks (#9, #3) \u2014 finish or cancel them, or abandon the initiative and land "
       "what's there"},
  };
  for (const auto& [numbered, want] : cases) {
    EXPECT_EQ(acct::refuse_open_members("Ship v2", tasks(numbered)), want) << numbered.size();
  }
}

TEST_F(CloudPeopleTest, AnUnboundProjectHasNoMembersAndAsksTheServiceNothing) {
  sign_in("ann@example.com");
  const auto sent_before = wire_->paths().size();
  // Listing and refreshing treat an unbound project as one with an empty directory and succeed.
  // Only the removal below is an error, since it has nothing to act on.
  EXPECT_EQ(ok("list_project_members", "{" + P() + "}").as_array().size(), 0u);
  EXPECT_EQ(ok("refresh_project_members", "{" + P() + "}").as_array().size(), 0u);
  const auto resolved = ok("resolve_project_members", "{" + P() + ",\"userIds\":[\"u1\",\"u1\"]}");
  ASSERT_EQ(resolved.as_array().size(), 2u);
  // An id this short is shown whole, without the ellipsis that longer ones get.
  EXPECT_EQ(resolved.as_array()[1].find("name")->as_string(), "Unknown member (u1)");
  EXPECT_FALSE(resolved.as_array()[1].find("former")->as_bool());
  EXPECT_EQ(refused("project_member_remove", "{" + P() + ",\"userId\":\"u1\"}"), "This project isn't synced to the cloud.");
  EXPECT_EQ(wire_->paths().size(), sent_before);
  // A project that does not exist is refused, unlike one that merely has no binding.
  EXPECT_TRUE(refused("list_project_members", "{\"projectId\":\"no-such-project\"}").starts_with("project not found"));
}

TEST_F(CloudPeopleTest, ARefusedRefreshLeavesTheDirectoryAsItWas) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  joins(ann.token, cloud, "bob@example.com");
  ok("refresh_project_members", "{" + P() + "}");
  const std::string before = members_now();
  const std::string path = "/projects/" + cloud + "/members";
  // Refreshing has no wording of its own for a 404, so the general form with status and body is
  // expected.
  auto cases = people_call_refusals("server returned 404: gone");
  cases.push_back({R"("mode":"status","status":403,"body":"no")", "This account is not a member of that project."});
  cases.push_back({R"("mode":"status","status":409,"body":"odd")", "server returned 409: odd"});
  cases.push_back({R"("mode":"garbage")", "network error: "});
  // The faults run against one directory in turn, and it is compared with `before` after each. The
  // two 401s are used up by one command and its repeat, so the next case starts with its own
  // fault.
  for (const auto& [rest, want] : cases) {
    fault(path, rest);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = refused("refresh_project_members", "{" + P() + "}");
    EXPECT_TRUE(text.starts_with(want)) << rest << " -> " << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheStall) << rest;
    EXPECT_EQ(members_now(), before) << rest;
  }
  // The two 401s above: one renewal between the call and its one repeat.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
}

TEST_F(CloudPeopleTest, RemovingAMemberAnswersTheRefreshedDirectory) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  const std::string bob = user_id_of(joins(ann.token, cloud, "bob@example.com"));
  ok("refresh_project_members", "{" + P() + "}");

  const auto out = ok("project_member_remove", "{" + P() + ",\"userId\":" + q(bob) + "}");
  // The command answers the directory as it stands after the removal, and the listing that follows
  // shows the same state was stored. Bob stays in it as a former member, so his id can still be
  // given a name.
  EXPECT_EQ(people(out), "ann@example.com bob@example.com:former ");
  EXPECT_EQ(members_now(), "ann@example.com bob@example.com:former ");
  // The service is asked directly, because the local mark alone would not prove that the member
  // was removed there.
  auto listed = as(ann.token).list_members(cloud);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(CloudPeopleTest, ARefusedRemovalIsWordedByStatusAndChangesNothing) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  const std::string bob = user_id_of(joins(ann.token, cloud, "bob@example.com"));
  ok("refresh_project_members", "{" + P() + "}");
  const std::string before = members_now();
  // The fault sits on bob's own member path, the one the removal is sent to, rather than on the
  // project's member listing.
  const std::string path = "/projects/" + cloud + "/members/" + bob;
  auto cases = people_call_refusals("They're not a member of this project.");
  cases.push_back({R"("mode":"status","status":403,"body":"no")", "Only an owner of this project can remove members."});
  cases.push_back({R"("mode":"status","status":409,"body":"last")", "That's the project's last owner — hand ownership over first."});
  cases.push_back({R"("mode":"status","status":400,"body":"bad")", "That doesn't look like an email address."});
  for (const auto& [rest, want] : cases) {
    fault(path, rest);
    const std::string text = refused("project_member_remove", "{" + P() + ",\"userId\":" + q(bob) + "}");
    EXPECT_TRUE(text.starts_with(want)) << rest << " -> " << text;
    EXPECT_EQ(members_now(), before) << rest;
  }
  // Both members are still there, so none of the refused attempts took effect at the service
  // either.
  auto listed = as(ann.token).list_members(cloud);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);

  // The service's own refusals: the last owner, and someone who is no member.
  EXPECT_EQ(refused("project_member_remove", "{" + P() + ",\"userId\":" + q(ann.user_id) + "}"),
            "That's the project's last owner — hand ownership over first.");
  EXPECT_EQ(refused("project_member_remove", "{" + P() + ",\"userId\":\"someone-else\"}"),
            "They're not a member of this project.");
  // One 401, then the service agrees after one renewal.
  fault(path, R"("mode":"status","status":401,"body":"expired")");
  // This fault is served once, so the repeat after the renewal reaches the real handler. It has to
  // come last, as it does remove bob.
  EXPECT_EQ(people(ok("project_member_remove", "{" + P() + ",\"userId\":" + q(bob) + "}")),
            "ann@example.com bob@example.com:former ");
}

TEST_F(CloudPeopleTest, AUserIdTravelsAsOnePathSegment) {
  sign_in("ann@example.com");
  const std::string cloud = bound_as_owner();
  // Unescaped, the slash would split the id into two path segments and address something else, and
  // the space would not be valid in a URL.
  EXPECT_EQ(refused("project_member_remove", "{" + P() + ",\"userId\":\"a/b c\"}"), "They're not a member of this project.");
  const auto sent = wire_->paths();
  ASSERT_FALSE(sent.empty());
  // The DELETE is the last request sent, which also shows that a 404 is not followed by a new
  // listing of the members.
  EXPECT_EQ(sent.back(), "DELETE /projects/" + cloud + "/members/a%2Fb%20c");
  // Escaping cannot help with these: dots are left as they are, and "." or ".." as a segment may
  // be resolved away to a parent path, while an empty id leaves no segment at all. They are
  // refused before anything is sent.
  for (const std::string bad : {"", ".", ".."}) {
    EXPECT_TRUE(refused("project_member_remove", "{" + P() + ",\"userId\":" + q(bad) + "}").starts_with("Not a member's user id"))
        << bad;
  }
  EXPECT_EQ(wire_->paths().size(), sent.size());
}

TEST_F(CloudPeopleTest, AMemberRemovedElsewhereKeepsTheLocalProjectAndIsToldItIsNoLongerAMember) {
  // Ann exists only at the service here and acts through her token. The account signed in on this
  // machine is bob's, so the removal reaches this program from outside.
  const std::string owner = cloud_.token("ann@example.com");
  auto made = as(owner).create_project("Shared", "SHR", std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  const acct::StoredAccount bob = sign_in("bob@example.com");
  auto invite = as(owner).create_invite(made->id, "bob@example.com");
  ASSERT_TRUE(invite);
  ASSERT_TRUE(as(bob.token).accept_invite(invite->token));
  // The task is made before binding, so the project has local content whose survival can be
  // checked at the end.
  const std::string task = new_task("Bob's work");
  // Passing `cloudProjectId` joins the project to ann's existing one; without it, as in
  // `bound_as_owner()`, a new cloud project is made.
  ok("enable_cloud_sync", "{" + P() + ",\"cloudProjectId\":" + q(made->id) + "}");
  EXPECT_EQ(members_now(), "ann@example.com bob@example.com ");

  ASSERT_TRUE(as(owner).remove_member(made->id, bob.user_id));
  EXPECT_EQ(refused("refresh_project_members", "{" + P() + "}"), "This account is not a member of that project.");
  // Nothing of the project goes: its binding, token, tasks and what the directory last heard.
  EXPECT_EQ(ok("get_cloud_binding", "{" + P() + "}").find("cloudProjectId")->as_string(), made->id);
  EXPECT_TRUE(project_token().has_value());
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 1u);
  EXPECT_EQ(members_now(), "ann@example.com bob@example.com ");
  EXPECT_TRUE(signed_in());
}

TEST_F(CloudPeopleTest, DevicesAreListedWithThisOneMarkedAndAnotherIsSignedOut) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  ASSERT_TRUE(ann.device_id);
  // A second login of the same user under another device, made straight at the service so that
  // this machine's stored account is untouched. The temporary wire lives until the end of the full
  // expression, which covers the whole call.
  auto other = transport::login(*std::make_shared<calvorine_lib::net::CloudWire>(), cloud_.url(),
                                transport::LoginRequest{"ann@example.com", "secret", transport::DeviceInfo{"laptop", "desktop"}});
  ASSERT_TRUE(other) << other.error().display();
  ASSERT_TRUE(other->device_id);

  auto devices = ok("account_devices", "{}");
  ASSERT_TRUE(devices.is_array());
  ASSERT_EQ(devices.as_array().size(), 2u);
  // Counting the marks, rather than stopping at the first, proves that exactly one device is
  // marked as this one.
  int current = 0;
  for (const auto& d : devices.as_array()) {
    EXPECT_EQ(d.find("platform")->as_string(), "desktop");
    if (d.find("current")->as_bool()) {
      ++current;
      EXPECT_EQ(d.find("id")->as_string(), *ann.device_id);
    }
  }
  EXPECT_EQ(current, 1);

  EXPECT_TRUE(ok("account_revoke_device", "{\"deviceId\":" + q(*other->device_id) + "}").is_null());
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(ok("account_devices", "{}").as_array().size(), 1u);
  EXPECT_FALSE(as(other->token).me()) << "the revoked device's token still works";
  // Signing the same device out again meets a 404, which is worded as already done instead of as a
  // missing page.
  EXPECT_EQ(refused("account_revoke_device", "{\"deviceId\":" + q(*other->device_id) + "}"),
            "That device is already signed out.");
  // This device's id in other letters is another id: the service knows none such, nothing changes here.
  std::string shouted = *ann.device_id;
  // `toupper` is undefined for negative values, hence the cast through unsigned char. Were ids
  // compared without regard to case, this call would be taken for this device and sign the program
  // out.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(refused("account_revoke_device", "{\"deviceId\":" + q(shouted) + "}"), "That device is already signed out.");
  EXPECT_TRUE(signed_in());
}

// The stored refresh token is sent with none of these calls, yet a service may echo it into any
// error: it is cut there too, raw, with "\/" and with every character a \u escape.
TEST_F(CloudPeopleTest, TheStoredRefreshTokenIsCutFromEveryLaterError) {
  acct::StoredAccount ann = sign_in("ann@example.com");
  ASSERT_TRUE(ann.refresh_token);
  // With characters a JSON writer may escape, as a service may mint one.
  ann.refresh_token = *ann.refresh_token + "/r+=";
  // The altered token is written back because the commands take the account, and so the text to
  // hide, from storage and not from this copy.
  ASSERT_TRUE(acct::write_account(*state_, ann));
  const std::string raw = *ann.refresh_token;
  std::string slashed, unicode;
  for (const char c : raw) {
    slashed += c == '/' ? std::string("\\/") : std::string(1, c);
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
    unicode += escape;
  }
  const std::string echoed = "echo " + raw + " | " + slashed + " | " + unicode + " end";
  for (const auto& [command, path] : {std::pair{"account_devices", "/auth/devices"}, std::pair{"account_cloud_projects", "/projects"}}) {
    SCOPED_TRACE(command);
    fault(path, R"("mode":"status","status":500,"body":)" + q(echoed));
    // Each of the three spellings is replaced as a whole, while the words and separators around
    // them survive, so the cut takes no more than the token.
    EXPECT_EQ(refused(command, "{}"), "server returned 500: echo (hidden) | (hidden) | (hidden) end");
  }
}

TEST_F(CloudPeopleTest, RevokingThisDeviceSignsTheProgramOutHere) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  bound_as_owner();
  // Makes sure there is a project token to lose; without it the later nullopt check would pass for
  // nothing.
  ASSERT_TRUE(project_token().has_value());
  EXPECT_TRUE(ok("account_revoke_device", "{\"deviceId\":" + q(*ann.device_id) + "}").is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(project_token(), std::nullopt);
  // The token is dead at the service as well, so this was more than forgetting the account
  // locally.
  EXPECT_FALSE(as(ann.token).me());
  // The local project stays bound; only its token is gone: its directory still reads, the service is not asked.
  EXPECT_FALSE(ok("get_cloud_binding", "{" + P() + "}").is_null());
  EXPECT_EQ(members_now(), "ann@example.com ");
  EXPECT_EQ(refused("refresh_project_members", "{" + P() + "}"), "Sign in to your Calvorine account first.");
  EXPECT_EQ(refused("project_member_remove", "{" + P() + ",\"userId\":\"u1\"}"), "Sign in to your Calvorine account first.");
}

TEST_F(CloudPeopleTest, TheAccountsCloudProjectsAreTheOnesItBelongsTo) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  const std::string mine = bound_as_owner();
  // A project of another user has to exist, or a command that listed everything on the service
  // would pass too.
  ASSERT_TRUE(as(cloud_.token("zed@example.com")).create_project("Not Ann's", "ZED", std::nullopt));
  const auto listed = ok("account_cloud_projects", "{}");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  const auto& p = listed.as_array()[0];
  EXPECT_EQ(p.find("id")->as_string(), mine);
  EXPECT_EQ(p.find("name")->as_string(), "Voyager");
  EXPECT_EQ(p.find("key")->as_string(), "VOQ");
  // Only the presence of these keys is checked, because their values depend on when and how the
  // service made the project.
  for (const char* key : {"nextNumber", "createdAt", "updatedAt"}) EXPECT_NE(p.find(key), nullptr) << key;
}

TEST_F(CloudPeopleTest, RefusedAccountCallsAreWordedAndChangeNothingHere) {
  const acct::StoredAccount ann = sign_in("ann@example.com");
  // `path` is where the fault is placed and `four04` the expected start of a 404's answer.
  // "<empty>" is a marker rather than a text: for that command a 404 counts as success with an
  // empty list.
  struct Case {
    std::string command, args, path, four04;
  };
  const Case commands[] = {
      {"account_devices", "{}", "/auth/devices", "<empty>"},
      {"account_revoke_device", "{\"deviceId\":" + q(*ann.device_id) + "}", "/auth/devices/", "That device is already signed out."},
      {"account_cloud_projects", "{}", "/projects", "server returned 404: gone"},
  };
  for (const auto& c : commands) {
    auto cases = people_call_refusals(c.four04);
    cases.push_back({R"("mode":"status","status":403,"body":"no")", "server returned 403: no"});
    // Unreadable answers are tried only on the two commands that have a list to read from the
    // body.
    if (c.command != "account_revoke_device") cases.push_back({R"("mode":"garbage")", "network error: "});
    for (const auto& [rest, want] : cases) {
      fault(c.path, rest);
      const auto start = std::chrono::steady_clock::now();
      if (want == "<empty>") {
        EXPECT_EQ(ok(c.command, c.args).as_array().size(), 0u) << c.command << " " << rest;
      } else {
        const std::string text = refused(c.command, c.args);
        EXPECT_TRUE(text.starts_with(want)) << c.command << " " << rest << " -> " << text;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheStall) << c.command << " " << rest;
      EXPECT_TRUE(signed_in()) << c.command << " " << rest;
    }
  }
  // The first pair of 401s renewed; the later pairs found a renewal just made and only repeated.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);

  // One 401, then the service agrees: repeated once.
  const long long listed_before = cloud_.hits("/auth/devices");
  fault("/auth/devices", R"("mode":"status","status":401,"body":"expired")");
  EXPECT_EQ(ok("account_devices", "{}").as_array().size(), 1u);
  EXPECT_EQ(cloud_.hits("/auth/devices"), listed_before + 2);
}

TEST_F(CloudPeopleTest, TheAccountCommandsNeedAnAccountAndADeviceIdTravelsAsOneSegment) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"account_devices", "{}"}, {"account_revoke_device", "{\"deviceId\":\"d1\"}"}, {"account_cloud_projects", "{}"}}) {
    EXPECT_EQ(refused(command, args), "Sign in to your Calvorine account first.") << command;
  }
  // No account means no server to ask, so all three commands must stop before the wire is used.
  EXPECT_TRUE(wire_->paths().empty());

  sign_in("ann@example.com");
  EXPECT_EQ(refused("account_revoke_device", "{\"deviceId\":\"x/y z\"}"), "That device is already signed out.");
  EXPECT_EQ(wire_->paths().back(), "DELETE /auth/devices/x%2Fy%20z");
  const auto sent = wire_->paths().size();
  // The rules for member ids hold for device ids too: an empty or dot-only segment would change
  // which path is addressed, so it is turned down with nothing sent and the account kept.
  for (const std::string bad : {"", ".", ".."}) {
    EXPECT_TRUE(refused("account_revoke_device", "{\"deviceId\":" + q(bad) + "}").starts_with("Not a device id")) << bad;
  }
  EXPECT_EQ(wire_->paths().size(), sent);
  EXPECT_TRUE(signed_in());
}

}  // namespace
}  // namespace calvorine_test
