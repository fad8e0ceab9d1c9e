// A task's cloud runs and a cloud project's environment against a scripted control plane on
// 127.0.0.1 that checks the bearer token: what each command sends and answers, the one renewal
// after a 401, refusals worded as the control plane gave them, local refusals that send nothing,
// a cloud start delivered, failed or overtaken by another request, and its withdrawal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/start_requests.h"
#include "domain/event.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/project_level.h"
#include "cloud_commands_fixture.h"
#include "json/source.h"
#include "session_commands/cloud_runs.h"
#include "state/common.h"

namespace {

namespace json = calvorine_core::json;
namespace sc = calvorine_lib::session_commands;
namespace secrets = calvorine_lib::secrets;
namespace payload = calvorine_core::domain::payload;
namespace fs = std::filesystem;

constexpr const char* kNotCloud = "Cloud agents work on a cloud Project \u2014 this one is only on this machine.";

// Points every test at the scripted server with "old-token" as the accepted bearer, and adds
// helpers that write the state a test needs directly into the event streams or the registry,
// without a request to the server.
class CloudRuns : public calvorine_test::CloudCommandsFixture {
 protected:
  CloudRuns() : CloudCommandsFixture("CLR") {}
  // The base set-up comes first because the steps after it build on what it prepares. The URL is
  // given with a trailing slash while the expected targets start with a single "/v1", so the
  // commands have to drop that slash when they join the two.
  void SetUp() override {
    CloudCommandsFixture::SetUp();
    set("CALVORINE_CONTROL_PLANE_URL", server_.url() + "/");
    server_.require_bearer("old-token");
  }
  // Records a request and its delivery straight on the task's stream, so a test can start from a
  // known sandbox without a provisioning call. Both events carry "req-1": the delivery names the
  // request it answers.
  void deliver_sandbox(const std::string& sandbox) {
    payload::CloudStartRequested r;
    r.request_id = "req-1";
    r.requested_at = calvorine_lib::commands::now_millis();
    // The expiry is derived from the current time rather than written as a constant, so the
    // request has not run out when the test reads it.
    r.expires_at = calvorine_core::cloud::cloud_start_expiry(r.requested_at);
    append(project_, task_, r);
    append(project_, task_, payload::CloudStartDelivered{"req-1", sandbox});
  }
  // Bindings belong to the project's stream, not the task's. A missing remote is left out of the
  // provision request and a missing branch becomes "main", as the delivery test shows with the
  // repo named "absent".
  void bind_repo(const std::string& name, std::optional<std::string> remote, std::optional<std::string> branch) {
    append(project_, std::string(calvorine_core::domain::kProjectStream),
           payload::RepoBindingSet{name, std::move(remote), std::move(branch)});
  }
  // Turns the project into a local one by clearing its cloud id in the registry row, leaving its
  // events and bindings in place. The CV_TRY macros hand a failure out of the lambda as its
  // result, and the assertion below reports it. That assertion leaves only this helper, not the
  // test that called it.
  void unbind() {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      auto stmt = CV_TRY(reg.connection().prepare("UPDATE projects SET cloud_project_id = NULL WHERE id = ?1"));
      CV_TRY_VOID(stmt.bind(1, project_));
      CV_TRY(stmt.step());
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A JSON text as the reader orders it, so answers passed through compare with what was sent.
  static std::string normal(const std::string& text) {
    // An expectation is used because ASSERT macros need a function returning void. Text that does
    // not parse comes back unchanged, so the caller's comparison still runs and prints it.
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? json::to_text(*v) : text;
  }
};

TEST_F(CloudRuns, TheEnvironmentIsReadWithThisMachinesViewOfEachRepo) {
  ok("set_repo_provisioning",
     with_project(R"("repoPath":)" + quote(repo_) +
                  R"(,"provisioning":{"setupCommand":"make","copyPaths":[".env"],"linkPaths":["node_modules"]})"));
  ok("set_repo_env", with_project(R"("repoPath":)" + quote(repo_) + R"(,"env":[{"name":"API_KEY","value":"s3cret"}])"));
  // The answer carries its own "repos", a plain string, to show that the local view replaces that
  // member while "bases" passes through untouched.
  server_.answer(200, R"({"base":null,"bases":["jammy"],"files":[],"variables":[],"repos":"the control plane's"})");
  const auto env = ok("cloud_environment", with_project(""));
  // The view lists the copy and link paths but leaves out the setup command, and gives variables
  // by name only.
  const std::string want_repos = R"([{"name":)" + quote(folder()) + R"(,"path":)" + quote(repo_) +
                                 R"(,"copyPaths":[".env"],"linkPaths":["node_modules"],"envNames":["API_KEY"]}])";
  ASSERT_NE(env.find("repos"), nullptr);
  EXPECT_EQ(json::to_text(*env.find("repos")), normal(want_repos));
  EXPECT_EQ(json::to_text(*env.find("bases")), R"(["jammy"])");
  const auto text = json::to_text(env);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "a variable's value never leaves in the view";
  const auto seen = server_.seen();
  // A count of one also shows that the two settings commands above stayed on this machine.
  ASSERT_EQ(seen.size(), 1u);
  // The cloud project's id is percent-encoded as a path segment, its hyphen included, so "cp-1"
  // appears as cp%2D1.
  EXPECT_EQ(seen[0].target, "/v1/projects/cp%2D1/environment");

  // A null answer still gets the view.
  server_.answer(200, "null");
  EXPECT_EQ(json::to_text(*ok("cloud_environment", with_project("")).find("repos")), normal(want_repos));
}

TEST_F(CloudRuns, FilesFromTheCheckoutNeverLeaveIt) {
  const fs::path repo(repo_);
  fs::create_directories(repo / "config");
  std::ofstream(repo / "config" / "app.env") << "PORT=1\n";
  std::ofstream(root_ / "outside.env") << "LEAK=1\n";
  // Three links for three outcomes: one whose target exists outside the checkout, one whose target
  // is a file inside it, and one whose target does not exist.
  fs::create_symlink(root_ / "outside.env", repo / "escape.env");
  fs::create_symlink(repo / "config" / "app.env", repo / "inside.env");
  fs::create_symlink(repo / "nowhere", repo / "dangling.env");
  const std::string r = folder();
  struct Case {
    std::string repo;
    std::string path;
    std::string want;
  };
  // The first path case is refused for its form: config/../config/app.env would resolve to a real
  // file inside the repo, yet ".." is not accepted, nor is an absolute path to that same file. A
  // directory and a dangling link both count as no file, while a link to an existing file outside
  // gets its own wording.
  const std::vector<Case> refused = {
      {"not-here", "config/app.env", "`not-here` isn't one of this Project's repos on this machine."},
      {r, "config/../config/app.env", "`config/../config/app.env` must be a path inside the repo."},
      {r, (repo / "config" / "app.env").string(), "`" + (repo / "config" / "app.env").string() + "` must be a path inside the repo."},
      {r, "config", "There's no file at `config` in your checkout of `" + r + "` to send."},
      {r, "missing.env", "There's no file at `missing.env` in your checkout of `" + r + "` to send."},
      {r, "dangling.env", "There's no file at `dangling.env` in your checkout of `" + r + "` to send."},
      {r, "escape.env", "`escape.env` leads outside your checkout of `" + r + "`, so it isn't sent."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    // Typed content is supplied in each case as well, which shows that a refused checkout file
    // does not fall back to the typed text.
    EXPECT_EQ(refusal("set_cloud_environment_file",
                      with_project(R"("repo":)" + quote(c.repo) + R"(,"path":)" + quote(c.path) +
                                   R"(,"content":"typed","fromCheckout":true)")),
              c.want);
  }
  // The repo "x" is not bound either, but the missing content is what gets reported.
  EXPECT_EQ(refusal("set_cloud_environment_file", with_project(R"("repo":"x","path":"y","fromCheckout":false)")),
            "Give the file's content, or send this machine's copy from the checkout.");
  EXPECT_TRUE(server_.seen().empty()) << "a local refusal sends nothing";

  server_.answer(200, R"({"files":[]})");
  // The checkout's bytes go, not the typed content; a link inside the checkout is followed.
  ok("set_cloud_environment_file", with_project(R"("repo":)" + quote(r) +
                                                R"(,"path":"./config/app.env","content":"typed","fromCheckout":true)"));
  ok("set_cloud_environment_file",
     with_project(R"("repo":)" + quote(r) + R"(,"path":"inside.env","fromCheckout":true)"));
  ok("set_cloud_environment_file", with_project(R"("repo":"web","path":"empty","content":"","fromCheckout":false)"));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The content travels as base64 of the file's bytes: "PORT=1\n" splits into "POR", "T=1" and the
  // newline, giving UE9S, VD0x and Cg==. The path is sent as it was typed, with its leading "./".
  EXPECT_EQ(seen[0].body, R"({"repo":)" + quote(r) + R"(,"path":"./config/app.env","content":"UE9SVD0xCg=="})");
  EXPECT_EQ(seen[1].body, R"({"repo":)" + quote(r) + R"(,"path":"inside.env","content":"UE9SVD0xCg=="})");
  // Empty content is still content: it is sent as an empty string, unlike the call above that left
  // the member out and was refused.
  EXPECT_EQ(seen[2].body, R"({"repo":"web","path":"empty","content":""})");
}

TEST_F(CloudRuns, VariablesAreTypedOrTakenFromThisMachinesRepoSettings) {
  ok("set_repo_env", with_project(R"("repoPath":)" + quote(repo_) + R"(,"env":[{"name":"TOKEN","value":"from-here"}])"));
  const std::string neither = "Give a value, or the repo to take this machine's value from.";
  // Exactly one source is required. Giving neither a value nor a repo, and giving both, end in the
  // same refusal.
  EXPECT_EQ(refusal("set_cloud_environment_variable", with_project(R"("name":"TOKEN")")), neither);
  EXPECT_EQ(refusal("set_cloud_environment_variable",
                    with_project(R"("name":"TOKEN","value":"v","fromRepo":)" + quote(repo_))),
            neither);
  // Names are matched by case, so "token" does not find the stored "TOKEN". A repo path this
  // machine does not know is refused with the same sentence, using the path's last component as
  // the repo's name.
  EXPECT_EQ(refusal("set_cloud_environment_variable", with_project(R"("name":"token","fromRepo":)" + quote(repo_))),
            "`" + folder() + "` has no variable named `token` on this machine.");
  EXPECT_EQ(refusal("set_cloud_environment_variable", with_project(R"("name":"TOKEN","fromRepo":"/elsewhere/web")")),
            "`web` has no variable named `TOKEN` on this machine.");
  EXPECT_TRUE(server_.seen().empty());

  server_.answer(200, R"({"variables":[]})");
  ok("set_cloud_environment_variable", with_project(R"("name":"TOKEN","fromRepo":)" + quote(repo_)));
  // An empty value counts as given. The name holds a space and a slash to show that it stays one
  // path segment: "A B/C" becomes A%20B%2FC, where a bare slash would address a different
  // resource.
  ok("set_cloud_environment_variable", with_project(R"("name":"A B/C","value":"")"));
  ok("remove_cloud_environment_variable", with_project(R"("name":"MY-VAR.1")"));
  ok("set_cloud_environment_base", with_project(R"("base":null)"));
  ok("remove_cloud_environment_file", with_project(R"("repo":"web","path":"../etc/passwd")"));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].target, "/v1/projects/cp%2D1/environment/variables/TOKEN");
  EXPECT_EQ(seen[0].body, R"({"value":"from-here"})");
  EXPECT_EQ(seen[1].target, "/v1/projects/cp%2D1/environment/variables/A%20B%2FC");
  EXPECT_EQ(seen[1].body, R"({"value":""})");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].target, "/v1/projects/cp%2D1/environment/variables/MY%2DVAR%2E1");
  // Clearing the base sends an explicit null, so the control plane can tell it from a body without
  // the member.
  EXPECT_EQ(seen[3].body, R"({"base":null})");
  // A removal concerns the cloud's copy, so the path is not held to the checkout rules used for
  // sending. It goes as a query value with its dots and slashes encoded.
  EXPECT_EQ(seen[4].target, "/v1/projects/cp%2D1/environment/files?repo=web&path=%2E%2E%2Fetc%2Fpasswd");
}

TEST_F(CloudRuns, DiffAndSpendComeFromTheControlPlaneUnderTheCloudProjectsId) {
  // An id with a slash, a space and an uppercase letter replaces the fixture's: the first two must
  // be encoded and the case kept, giving cloud%2FP%201.
  bind_to_cloud(project_, "cloud/P 1");
  // Scripted answers are served in the order they were queued, so the diff has to be asked for
  // before the spend.
  server_.answer(200, R"([{"repo":"web","base":"main","files":[]}])");
  server_.answer(200, R"({"sessions":[],"spentMicros":12})");
  EXPECT_EQ(json::to_text(ok("cloud_task_diff", pt())), normal(R"([{"repo":"web","base":"main","files":[]}])"));
  EXPECT_EQ(json::to_text(ok("cloud_task_spend", pt())), normal(R"({"sessions":[],"spentMicros":12})"));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The expected segment comes from the client's own encoder, which would hide a mistake in that
  // encoder. The separate check for "%2D" below guards against this.
  const std::string task = calvorine_lib::net::mirror::Client::segment(task_);
  EXPECT_EQ(seen[0].target, "/v1/projects/cloud%2FP%201/tasks/" + task + "/diff");
  EXPECT_EQ(seen[1].target, "/v1/projects/cloud%2FP%201/tasks/" + task + "/spend");
  EXPECT_NE(task.find("%2D"), std::string::npos) << "a task id's hyphens are encoded";

  struct Case {
    std::string usage;
    std::string want;
  };
  // Only the "spend" member of the usage answer is passed on. An explicit null, a missing member
  // and an answer that is not an object all end as null rather than as a refusal.
  for (const auto& c : std::vector<Case>{{R"({"plan":"pro","spend":{"spentMicros":5,"ceilingMicros":null}})",
                                          R"({"spentMicros":5,"ceilingMicros":null})"},
                                         {R"({"spend":null})", "null"},
                                         {R"({"plan":"pro"})", "null"},
                                         {R"([1,2])", "null"}}) {
    server_.answer(200, c.usage);
    EXPECT_EQ(json::to_text(ok("cloud_account_spend", with_project(""))), normal(c.want)) << c.usage;
  }
  EXPECT_EQ(server_.seen().back().target, "/v1/usage");

  unbind();
  // The server's list keeps growing through a test, so sending nothing is shown by an unchanged
  // count, not by an empty list.
  const auto before = server_.seen().size();
  for (const char* command : {"cloud_task_diff", "cloud_task_spend"}) EXPECT_EQ(refusal(command, pt()), kNotCloud);
  EXPECT_EQ(refusal("cloud_account_spend", with_project("")), kNotCloud);
  EXPECT_EQ(server_.seen().size(), before);
}

TEST_F(CloudRuns, A401IsRenewedOnceAndOtherRefusalsAreAnsweredAsTheyCame) {
  // The token expired: one renewal, the same GET again with the new token.
  server_.require_bearer("new-token");
  // A request refused for its bearer does not use up this answer: the first GET gets a 401 and the
  // repeated one still receives it.
  server_.answer(200, R"({"spentMicros":1})");
  EXPECT_EQ(json::to_text(ok("cloud_task_spend", pt())), R"({"spentMicros":1})");
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer old-token");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new-token");
  EXPECT_EQ(seen[0].target, seen[1].target);
  EXPECT_EQ(renewals_, 1);

  // Refused again after the renewal: that answer's text, and no third request.
  server_.require_bearer("never-issued");
  EXPECT_EQ(refusal("cloud_task_spend", pt()), "The access token has expired.");
  // Two requests from the first command and two from this one: the original and its single repeat.
  // The next command, whose renewal fails, adds just one and brings the count to five.
  EXPECT_EQ(server_.seen().size(), 4u);
  EXPECT_EQ(renewals_, 2);

  // Nothing to renew: the first 401's text, no second request.
  renewal_works_ = false;
  server_.require_bearer("other");
  EXPECT_EQ(refusal("cloud_task_diff", pt()), "The access token has expired.");
  EXPECT_EQ(server_.seen().size(), 5u);

  server_.require_bearer("");
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // The text comes from the body's "reason" when there is one. An empty or HTML body falls back to
  // the status number, and a 200 whose body is not JSON is a refusal too.
  for (const auto& c : std::vector<Case>{{403, R"({"reason":"This account can't use cloud agents."})",
                                          "This account can't use cloud agents."},
                                         {404, R"({"reason":"No such task on the cloud."})", "No such task on the cloud."},
                                         {409, "", "the control plane answered 409"},
                                         {502, "<html>bad gateway</html>", "the control plane answered 502"},
                                         {200, "", ""}}) {
    SCOPED_TRACE(c.status);
    const int renewed = renewals_;
    const auto before = server_.seen().size();
    server_.answer(c.status, c.body);
    const auto text = refusal("cloud_task_diff", pt());
    // Only the prefix is compared, since what follows it depends on the parser's own message. The
    // case's empty wanted text is not used here.
    if (c.status == 200) {
      EXPECT_TRUE(text.starts_with("an unreadable answer: ")) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
    // One request and no renewal for each status in the table: the renewal belongs to a 401 alone.
    EXPECT_EQ(server_.seen().size(), before + 1);
    EXPECT_EQ(renewals_, renewed);
  }
}

TEST_F(CloudRuns, ACredentialSourceChoosesTheBearerAndItsRefusalIsTheText) {
  // Installing returns the source that was in place, and the last line puts it back so that later
  // tests in the same process don't inherit this one. The second installation's result is dropped
  // on purpose, as it is only the refusing source from here.
  auto previous = sc::install_credential_source(
      [](calvorine_lib::commands::AppState&, const std::string&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("Sign in to the account that joined that project."));
      });
  EXPECT_EQ(refusal("cloud_task_diff", pt()), "Sign in to the account that joined that project.");
  EXPECT_TRUE(server_.seen().empty());
  sc::install_credential_source(
      [](calvorine_lib::commands::AppState&, const std::string&) -> std::expected<std::string, std::string> {
        return std::string("project-token");
      });
  server_.require_bearer("project-token");
  server_.answer(200, "[]");
  ok("cloud_task_diff", pt());
  EXPECT_EQ(server_.seen().back().header("Authorization"), "Bearer project-token");
  sc::install_credential_source(previous);
}

TEST_F(CloudRuns, TheSandboxIsFollowedOnlyOnceACloudStartWasDelivered) {
  // No request, then one not yet delivered: null, without a request even with cloud agents off.
  set("CALVORINE_CONTROL_PLANE_URL", "");
  // With no delivered sandbox the answer is null before the control plane's address matters, so a
  // blank address causes no refusal.
  EXPECT_TRUE(ok("cloud_session_status", pt()).is_null());
  EXPECT_TRUE(ok("cloud_terminal_ticket", pt()).is_null());
  set("CALVORINE_CONTROL_PLANE_URL", server_.url());
  EXPECT_TRUE(server_.seen().empty());

  deliver_sandbox("sb/1");
  // Withdrawn after delivery: the sandbox is still asked about.
  ok("cancel_cloud_start_request", pt());
  // Queued for two status calls and one ticket call. Status is rebuilt from known members: "extra"
  // is dropped, the absent "reason" becomes null and the sandbox id comes from the recorded
  // delivery. An array therefore still yields an object, with the other members null. The ticket's
  // answer is passed on whole, "ttl" included.
  server_.answer(200, R"({"state":"running","extra":"dropped","selfHosted":false})");
  server_.answer(200, R"(["not","an","object"])");
  server_.answer(200, R"({"url":"wss://t.example/s","ticket":"tk","ttl":30})");
  EXPECT_EQ(json::to_text(ok("cloud_session_status", pt())),
            normal(R"({"sandboxId":"sb/1","state":"running","reason":null,"selfHosted":false})"));
  EXPECT_EQ(json::to_text(ok("cloud_session_status", pt())),
            normal(R"({"sandboxId":"sb/1","state":null,"reason":null,"selfHosted":null})"));
  EXPECT_EQ(json::to_text(ok("cloud_terminal_ticket", pt())), normal(R"({"url":"wss://t.example/s","ticket":"tk","ttl":30})"));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/sandboxes/sb%2F1");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, "/v1/sandboxes/sb%2F1/terminal-tickets");

  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("cloud_session_status", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(unknown) + "}"),
            "task not found: " + unknown);
}

TEST_F(CloudRuns, CloudStartsAreAvailableOnlyWithAControlPlane) {
  // A value that is blank, or nothing but a slash, switches cloud starts off. Removing the
  // variable altogether is different: starts are then available.
  for (const char* off : {"", " ", "/"}) {
    set("CALVORINE_CONTROL_PLANE_URL", off);
    EXPECT_EQ(json::to_text(ok("cloud_start_available")), "false") << off;
  }
  ::unsetenv("CALVORINE_CONTROL_PLANE_URL");
  EXPECT_EQ(json::to_text(ok("cloud_start_available")), "true");
  set("CALVORINE_CONTROL_PLANE_URL", server_.url());
}

TEST_F(CloudRuns, ARequestedCloudStartIsDeliveredWithTheProvisionRequest) {
  // Two bindings show both shapes in the body: one with a remote, a branch and local settings, and
  // one with neither remote nor branch and no settings set here.
  bind_repo(folder(), std::string("https://git.example/web.git"), std::string("trunk"));
  bind_repo("absent", std::nullopt, std::nullopt);
  ok("set_repo_provisioning",
     with_project(R"("repoPath":)" + quote(repo_) +
                  R"(,"provisioning":{"setupCommand":"  ","copyPaths":[".env"],"checks":[{"name":"unit","command":"make test","timeoutSecs":60}]})"));
  ok("set_repo_env", with_project(R"("repoPath":)" + quote(repo_) + R"(,"env":[{"name":"API_KEY","value":"s3cret"}])"));
  server_.answer(200, R"({"id":"sb-42"})");
  int seeded = 0;
  // The machine's id and name are both kept on the task's request, but only the id, "m-1", is
  // sent. Leaving the plan out reads back as false.
  auto task = sc::request_cloud_start(*app_, project_, task_, calvorine_core::domain::StartMachine{"m-1", "Attic box"},
                                      std::nullopt, [&](const std::string&) -> std::optional<std::string> {
                                        ++seeded;
                                        return std::nullopt;
                                      });
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(seeded, 1);
  ASSERT_TRUE(task->cloud_start_request);
  const auto& req = *task->cloud_start_request;
  EXPECT_EQ(req.sandbox_id, std::optional<std::string>("sb-42"));
  EXPECT_FALSE(req.failure);
  EXPECT_FALSE(req.plan);
  // In milliseconds, so a request lasts one hour.
  EXPECT_EQ(req.expires_at, req.requested_at + 3'600'000);
  ASSERT_TRUE(req.machine);
  EXPECT_EQ(req.machine->name, "Attic box");

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/projects/cp%2D1/sandboxes");
  // The branch is built from the project key in lower case, the first eight characters of the task
  // id and a slug of the title.
  const std::string branch = "calvorine/clr-" + task_.substr(0, 8) + "-ship-the-thing";
  // Compared as exact text, so the order of members and of repos matters: "absent" comes first
  // although it was bound second. The setup command of two spaces counts as none and is left out,
  // and the variable goes by name only.
  EXPECT_EQ(seen[0].body,
            R"({"taskId":)" + quote(task_) + R"(,"requestId":)" + quote(req.id) + R"(,"branch":)" + quote(branch) +
                R"(,"repos":[{"name":"absent","baseBranch":"main"},{"name":)" + quote(folder()) +
                R"(,"baseBranch":"trunk","remote":"https://git.example/web.git","copyPaths":[".env"],"checks":[{"name":"unit","command":"make test","timeoutSecs":60}],"envNames":["API_KEY"]}],"projectKey":"CLR","projectName":"P CLR","machine":"m-1"})");
  EXPECT_EQ(seen[0].body.find("s3cret"), std::string::npos);
  int updates = 0;
  for (const auto& e : shell_.emitted()) {
    const auto* id = e.payload.find("taskId");
    if (e.event == "task://updated" && id != nullptr && id->is_string() && id->as_string() == task_) ++updates;
  }
  EXPECT_GE(updates, 2) << "once for the request, once for its outcome";
}

TEST_F(CloudRuns, AFailedDeliveryIsRecordedOnTheTaskAndTheTaskAnswered) {
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    sc::MirrorSeeder seed;
    std::string want_prefix;
  };
  // The cases run in order on one task and build on each other: the binding added by the second is
  // what lets the third and fourth get as far as sending. Each run makes a new request, so a
  // failed one does not stand in the way of the next.
  const std::vector<Case> cases = {
      {"no repo bindings", [] {}, none, std::string(calvorine_core::cloud::kNoRepoBindings)},
      {"seeding failed", [&] { bind_repo("web", std::nullopt, std::nullopt); },
       [](const std::string&) -> std::optional<std::string> { return "the mirror could not be seeded"; },
       "the mirror could not be seeded"},
      {"refused", [&] { server_.answer(422, R"({"reason":"No machine is free."})"); }, none, "No machine is free."},
      {"refused after a renewal",
       [&] {
         server_.require_bearer("expired-again");
         renewal_works_ = true;
       },
       none, "The access token has expired."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto task = sc::request_cloud_start(*app_, project_, task_, std::nullopt, true, c.seed);
    // A failed delivery is not an error of the call: the task comes back, with the failure written
    // on its request.
    ASSERT_TRUE(task) << task.error();
    ASSERT_TRUE(task->cloud_start_request);
    ASSERT_TRUE(task->cloud_start_request->failure);
    EXPECT_TRUE(task->cloud_start_request->failure->starts_with(c.want_prefix)) << *task->cloud_start_request->failure;
    EXPECT_TRUE(task->cloud_start_request->plan);
    EXPECT_FALSE(task->cloud_start_request->sandbox_id);
  }

  // An unreachable control plane: nothing listens on port 1, where a port just closed can be
  // taken by another program's server before the request goes.
  set("CALVORINE_CONTROL_PLANE_URL", "http://127.0.0.1:1");
  // Only the prefix of this failure is checked, as the rest describes the network error itself.
  auto task = sc::request_cloud_start(*app_, project_, task_, std::nullopt, std::nullopt, none);
  ASSERT_TRUE(task) << task.error();
  ASSERT_TRUE(task->cloud_start_request->failure);
  EXPECT_TRUE(task->cloud_start_request->failure->starts_with("the control plane could not be reached: "))
      << *task->cloud_start_request->failure;

  // Through the table, a project only here is refused before anything is recorded.
  unbind();
  const auto before = events_of(project_, task_).size();
  EXPECT_EQ(refusal("request_cloud_start", pt()), kNotCloud);
  EXPECT_EQ(events_of(project_, task_).size(), before);
}

TEST_F(CloudRuns, ARequestOvertakenByAnotherMachinesIsNotSentAndLeavesTheOtherWaiting) {
  bind_repo("web", std::nullopt, std::nullopt);
  std::string theirs;
  // The seeder runs after this machine's request is recorded and before anything is sent, so an
  // event written inside it lands in exactly the gap where another request can overtake.
  auto task = sc::request_cloud_start(*app_, project_, task_, std::nullopt, std::nullopt,
                                      [&](const std::string&) -> std::optional<std::string> {
                                        // Another machine's request folds in while this one seeds.
                                        theirs = "7d2f1c0e-1111-4222-8333-944445555666";
                                        // The largest 64-bit expiry keeps their request from
                                        // running out. Its requestedAt of 1 is far older than
                                        // ours, yet it takes over, so that time is not what
                                        // decides between the two.
                                        remote(project_, task_, "cloud_start_requested",
                                               R"({"type":"cloud_start_requested","requestId":")" + theirs +
                                                   R"(","requestedAt":1,"expiresAt":9223372036854775807})",
                                               "desk-other");
                                        return std::nullopt;
                                      });
  ASSERT_TRUE(task) << task.error();
  ASSERT_TRUE(task->cloud_start_request);
  EXPECT_EQ(task->cloud_start_request->id, theirs);
  EXPECT_FALSE(task->cloud_start_request->failure) << "the outcome of ours does not touch theirs";
  EXPECT_TRUE(server_.seen().empty());
  bool failed_ours = false;
  for (const auto& e : events_of(project_, task_)) {
    if (const auto* f = e.payload.get_if<payload::CloudStartFailed>()) {
      // Our request still gets an outcome of its own, recorded under its own id, so it is not left
      // open in the history.
      failed_ours = f->request_id != theirs && f->reason == calvorine_core::cloud::kAnotherCloudStart;
    }
  }
  EXPECT_TRUE(failed_ours);

  // A second request while one waits replaces it; the task can then be withdrawn once.
  ok("cancel_cloud_start_request", pt());
  EXPECT_EQ(refusal("cancel_cloud_start_request", pt()), "There is no cloud Start waiting on this Task.");
}

TEST_F(CloudRuns, AFailedRequestCannotBeWithdrawnAndATaskElsewhereCannotBeSent) {
  bind_repo("web", std::nullopt, std::nullopt);
  server_.answer(500, "");
  auto task = sc::request_cloud_start(*app_, project_, task_, std::nullopt, std::nullopt,
                                      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->cloud_start_request->failure, std::optional<std::string>("the control plane answered 500"));
  EXPECT_EQ(refusal("cancel_cloud_start_request", pt()), "There is no cloud Start waiting on this Task.");

  remote(project_, task_, "task_claimed", R"({"type":"task_claimed","replicaLabel":"Cloud Machine"})", "cloud:m9");
  const auto before = server_.seen().size();
  // An empty seeder is enough because the refusal comes before seeding. Unlike a failed delivery,
  // this is an error of the call itself, and no request reaches the server.
  auto refused = sc::request_cloud_start(*app_, project_, task_, std::nullopt, std::nullopt, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The cloud machine is working this Task. Take it over from there, or wait for it to finish.");
  EXPECT_EQ(server_.seen().size(), before);
}

TEST_F(CloudRuns, CloudWorkWaitsOnlyForAFinishedCloudRun) {
  // This task has no run at all, which answers false; an unknown task is refused instead.
  EXPECT_EQ(json::to_text(ok("cloud_work_waiting", pt())), "false");
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("cloud_work_waiting", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(unknown) + "}"),
            "task not found: " + unknown);
}

TEST_F(CloudRuns, ASessionRanInTheCloudWhenACloudMachineRecordedItsStartOrEnd) {
  // The desk's session has both its start and its end from desk-2, and the cloud machine's only
  // event names another session. Matching on the task alone would give the wrong answer here.
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-desk","workspace":"/w","harness":"claude"})", "desk-2");
  remote(project_, task_, "session_stopped", R"({"type":"session_stopped","sessionId":"s-desk","reason":"done"})",
         "desk-2");
  remote(project_, task_, "session_stopped", R"({"type":"session_stopped","sessionId":"s-other","reason":"done"})",
         "cloud:m1");
  EXPECT_FALSE(sc::session_ran_in_the_cloud(*state_, project_, task_, "s-desk"))
      << "a cloud machine's events about another session do not count";
  remote(project_, task_, "session_stopped", R"({"type":"session_stopped","sessionId":"s-end","reason":"done"})",
         "cloud:m1");
  // The end event alone is enough: no start was ever recorded for "s-end". An unknown project
  // answers false rather than failing.
  EXPECT_TRUE(sc::session_ran_in_the_cloud(*state_, project_, task_, "s-end"));
  EXPECT_FALSE(sc::session_ran_in_the_cloud(*state_, "no-such-project", task_, "s-end"));
}

TEST_F(CloudRuns, TakingATaskFromACloudMachineStopsItsSandboxAndALaterClaimElsewhereWins) {
  deliver_sandbox("sb-9");
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed","replicaLabel":"Cloud Machine"})", "cloud:m1");
  server_.require_bearer("new-token");  // the stop meets an expired token first
  server_.answer(204, "");
  const auto taken = ok("take_over_task", pt());
  ASSERT_NE(taken.find("claim"), nullptr);
  EXPECT_NE(text_of(*taken.find("claim"), "replicaId"), "cloud:m1");
  // The stop is waited for because it may arrive after the command has answered. Two requests are
  // expected: the DELETE refused with the old token and its repeat after the renewal.
  ASSERT_TRUE(eventually([&] { return server_.seen().size() == 2; }));
  for (const auto& s : server_.seen()) {
    EXPECT_EQ(s.method, "DELETE");
    EXPECT_EQ(s.target, "/v1/sandboxes/sb%2D9");
  }
  EXPECT_EQ(renewals_, 1);

  // Another machine took it over too; its claim comes later in clock order and holds the task.
  remote(project_, task_, "task_claimed", R"({"type":"task_claimed","replicaLabel":"Desk three"})", "desk-3");
  EXPECT_EQ(read_task(project_, task_).claim->replica_id, "desk-3");
  // Taking it back from a desktop asks nothing of the control plane.
  ok("take_over_task", pt());
  EXPECT_NE(read_task(project_, task_).claim->replica_id, "desk-3");
  // Nothing can signal a request that is never made, so the test pauses to give a stray one time
  // to arrive before it checks that the count is still two.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_.seen().size(), 2u);
}

}  // namespace
