// A task sent to a cloud machine and its work brought back, every step through the command table
// against the fake cloud service and its control plane: an account signed in, the project bound and
// its repositories published, the cloud start delivered with the mirror seeded for real (pushed into
// the fake's bare repository, which the checkout reaches by its own url.insteadOf), the sandbox
// recorded and followed, its terminal ticket, then the cloud agent's commit fetched into the
// checkout, where the review guard holds every run until the work is acknowledged. Beside it, the
// run the sandbox's agent starts reaches this machine through a sync cycle as the cloud machine
// wrote it, and takes the request.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "account/account.h"
#include "agent/cloud_review.h"
#include "account/renewal.h"
#include "cloud/start_requests.h"
#include "data_dir/data_paths.h"
#include "fake_cloud/fake_cloud_process.h"
#include "git/runner.h"
#include "http_client/cloud_wire.h"
#include "json/source.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "session_commands_fixture.h"
#include "sync/engine.h"
#include "sync_host/desktop_observer.h"
#include "sync_host/registry_host.h"

namespace {

namespace json = calvorine_core::json;
namespace sc = calvorine_lib::session_commands;
namespace acct = calvorine_lib::commands;
namespace fs = std::filesystem;

// Joins a cloud terminal's socket at `url` ("ws://127.0.0.1:PORT/...") with `ticket`, as the page
// does; what it wrote first, then its answer to typing "ls" and Enter. The upgrade's refusal is
// thrown.
std::pair<std::string, std::string> join_terminal(const std::string& url, const std::string& ticket) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  const std::string rest = url.substr(std::string("ws://").size());
  const std::string authority = rest.substr(0, rest.find('/'));
  const std::string target = rest.substr(authority.size()) + "?ticket=" + ticket;
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::ip::tcp::resolver resolver(io);
  const auto colon = authority.rfind(':');
  asio::connect(ws.next_layer(), resolver.resolve(authority.substr(0, colon), authority.substr(colon + 1)));
  ws.handshake(authority, target);
  beast::flat_buffer buf;
  ws.read(buf);
  std::string first = beast::buffers_to_string(buf.data());
  buf.consume(buf.size());
  ws.text(true);
  ws.write(asio::buffer(std::string(R"({"type":"input","data":"ls\r"})")));
  ws.read(buf);
  std::string echo = beast::buffers_to_string(buf.data());
  ws.close(beast::websocket::close_code::normal);
  return {first, echo};
}

class CloudStartThroughTheTable : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    mirrors_ = root_ / "mirrors";
    fs::create_directories(mirrors_);
    cloud_.emplace(std::vector<std::string>{"--mirror-root", mirrors_.string()});
    set("CALVORINE_CONTROL_PLANE_URL", cloud_->url());
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    // No sync engine runs here: binding only records the project and the token its engine would take.
    previous_hooks_ = acct::install_sync_hooks(
        {.update_token = [](const std::string&, const std::string&) { return false; },
         .start_sync = [this](const acct::BoundProject&, const std::string& token) { sync_token_ = token; },
         .stop_sync = [](const std::string&) {}});
    // The signed-in account's renewal and credential choice, as the program installs them.
    previous_renewer_ = sc::install_token_renewer([this] {
      auto renewed = acct::refresh_access_token(*state_);
      return renewed && (*renewed == acct::RefreshOutcome::Refreshed || *renewed == acct::RefreshOutcome::RecentlyRefreshed);
    });
    previous_source_ = sc::install_credential_source(
        [](acct::AppState& state, const std::string& project_id) { return acct::project_bearer_token(state, project_id); });
  }
  void TearDown() override {
    sc::install_credential_source(previous_source_);
    sc::install_token_renewer(previous_renewer_);
    acct::install_sync_hooks(previous_hooks_);
    calvorine_lib::secrets::set_default_store(nullptr);
    cloud_.reset();
    SessionFixture::TearDown();
  }
  std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    auto out = calvorine_machine::git::git_with(dir.string(), args, {});
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::string();
  }
  std::string pt(const std::string& rest = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + (rest.empty() ? "" : "," + rest) + "}";
  }
  // Ann, who may use cloud agents, signed in; the project bound to a new cloud project and its
  // repository published, its mirror reached by the checkout's url.insteadOf. The cloud project.
  std::string bind_and_publish() {
    const std::string folder = fs::path(repo_).filename().string();
    cloud_->token("ann@example.com");
    cloud_->control("features", R"({"email":"ann@example.com","features":["cloud_agents"]})");
    ok("account_login", R"({"serverUrl":)" + quote(cloud_->url()) + R"(,"email":"ann@example.com","password":"secret"})");
    const std::string cloud_project =
        text_of(ok("enable_cloud_sync", R"({"projectId":)" + quote(project_) + "}"), "cloudProjectId");
    ok("reconcile_project", R"({"projectId":)" + quote(project_) + "}");  // publishes the project's repositories
    const fs::path bare = mirrors_ / cloud_project / (folder + ".git");
    git(repo_, {"config", "url." + bare.string() + ".insteadOf", cloud_->url() + "/git/" + cloud_project + "/" + folder + ".git"});
    return cloud_project;
  }
  // One cycle of the project's sync engine, built as the program builds it, with the token binding gave it.
  void sync_cycle(const std::string& cloud_project) {
    namespace engine = calvorine_core::sync::engine;
    auto dir = calvorine_machine::store::paths::core_data_dir();
    ASSERT_TRUE(dir) << dir.error().display();
    ASSERT_FALSE(sync_token_.empty()) << "binding started no engine";
    engine::Ctx ctx{project_, cloud_project, cloud_->url(), *dir, std::make_shared<calvorine_lib::sync_host::RegistryHost>(),
                    std::make_shared<calvorine_lib::sync_host::DesktopObserver>(nullptr, [] {})};
    calvorine_core::sync::transport::SyncTransport client(cloud_->url(), sync_token_,
                                                          std::make_shared<calvorine_lib::net::CloudWire>(10L));
    auto cycled = engine::run_sync_cycle(client, ctx);
    ASSERT_TRUE(cycled) << cycled.error().message;
  }

  fs::path mirrors_;
  std::optional<calvorine_test::FakeCloudProcess> cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  acct::SyncHooks previous_hooks_;
  sc::TokenRenewer previous_renewer_;
  sc::CredentialSource previous_source_;
  std::string project_, task_;
  std::string sync_token_;
};

TEST_F(CloudStartThroughTheTable, AStartIsDeliveredWithTheMirrorSeededAndItsFetchedWorkHeldUntilRead) {
  project_ = project_with_repo("CST");
  task_ = task(project_, "Ship the thing");
  const std::string folder = fs::path(repo_).filename().string();
  const std::string local_head = git(repo_, {"rev-parse", "main"});
  const std::string cloud_project = bind_and_publish();
  const fs::path bare = mirrors_ / cloud_project / (folder + ".git");

  // Before any start there is no sandbox to follow, and nothing is asked.
  EXPECT_TRUE(ok("cloud_session_status", pt()).is_null());

  const auto started = ok("request_cloud_start", pt(R"("machine":null,"plan":null)"));
  const json::Value* request = started.find("cloudStartRequest");
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(request->is_object()) << json::to_text(started);
  EXPECT_EQ(request->find("failure"), nullptr) << json::to_text(*request);
  const std::string sandbox = text_of(*request, "sandboxId");
  ASSERT_FALSE(sandbox.empty()) << json::to_text(*request);
  EXPECT_EQ(git(bare, {"rev-parse", "refs/heads/main"}), local_head) << "the seeding pushed this machine's main";
  EXPECT_EQ(read_task(project_, task_).cloud_start_request->sandbox_id, std::optional<std::string>(sandbox));

  EXPECT_EQ(json::to_text(ok("cloud_session_status", pt())),
            json::to_text(json::parse(R"({"sandboxId":")" + sandbox + R"(","state":"running","reason":null,"selfHosted":false})").value()));
  const auto ticket = ok("cloud_terminal_ticket", pt());
  EXPECT_EQ(text_of(ticket, "url"), "ws" + cloud_->url().substr(4) + "/terminal/" + sandbox);
  EXPECT_FALSE(text_of(ticket, "ticket").empty());
  // The page's socket: the sandbox's prompt, then what is typed echoed; the ticket is good once.
  const auto [first, echo] = join_terminal(text_of(ticket, "url"), text_of(ticket, "ticket"));
  EXPECT_EQ(first, "Connected to sandbox:" + sandbox + "$ \r\nsandbox:" + sandbox + "$ ");
  EXPECT_EQ(echo, "ls\r\nsandbox:" + sandbox + "$ ");
  EXPECT_THROW(join_terminal(text_of(ticket, "url"), text_of(ticket, "ticket")), boost::system::system_error);

  // The cloud agent commits on the task's branch in the mirror and its sandbox finishes.
  const auto pushed = cloud_->control("cloud-commit", R"({"sandboxId":")" + sandbox +
                                                          R"(","path":"Makefile","content":"all:\n\ttrue\n","state":"finished"})");
  const std::string cloud_head = text_of(pushed, "head");
  const std::string branch = text_of(pushed, "branch");
  ASSERT_FALSE(cloud_head.empty());
  EXPECT_EQ(text_of(ok("cloud_session_status", pt()), "state"), "finished");

  const auto fetched = ok("fetch_cloud_branch", pt());
  ASSERT_EQ(fetched.as_array().size(), 1u) << json::to_text(fetched);
  EXPECT_EQ(text_of(fetched.as_array()[0], "outcome"), "created");
  EXPECT_EQ(text_of(fetched.as_array()[0], "head"), cloud_head);
  EXPECT_EQ(git(repo_, {"rev-parse", "refs/heads/" + branch}), cloud_head);

  const auto unread = ok("cloud_review_status", pt());
  ASSERT_EQ(unread.as_array().size(), 1u) << json::to_text(unread);
  EXPECT_EQ(text_of(unread.as_array()[0], "head"), cloud_head);
  EXPECT_EQ(json::to_text(*unread.as_array()[0].find("runsOnItsOwn")), R"(["Makefile"])");
  git(repo_, {"checkout", "--quiet", branch});
  EXPECT_TRUE(calvorine_machine::agent::cloud_review::refusal_in(repo_)) << "nothing runs on unread cloud work";

  ok("acknowledge_cloud_review", pt(R"("heads":[{"repo":")" + folder + R"(","head":")" + cloud_head + R"("}])"));
  EXPECT_FALSE(calvorine_machine::agent::cloud_review::refusal_in(repo_));
  EXPECT_TRUE(ok("cloud_review_status", pt()).as_array().empty());
}

TEST_F(CloudStartThroughTheTable, TheRunItsSandboxStartsTakesTheStartOnTheNextPull) {
  project_ = project_with_repo("CSP");
  const std::string cloud_project = bind_and_publish();
  struct Case {
    std::string plan;  // the request's "plan"
    calvorine_core::domain::TaskState state;  // the task's state once the cloud machine began
  };
  const std::vector<Case> cases{{"null", calvorine_core::domain::TaskState::InProgress},
                                {"true", calvorine_core::domain::TaskState::Planning}};
  std::vector<std::pair<std::string, std::string>> sent;  // (task, sandbox)
  for (const auto& c : cases) {
    task_ = task(project_, "Ship it, plan " + c.plan);
    const auto started = ok("request_cloud_start", pt(R"("machine":null,"plan":)" + c.plan));
    const json::Value* request = started.find("cloudStartRequest");
    ASSERT_TRUE(request != nullptr && request->is_object()) << json::to_text(started);
    sent.emplace_back(task_, text_of(*request, "sandboxId"));
    ASSERT_FALSE(sent.back().second.empty()) << json::to_text(*request);
    // The cloud machine has not seen the request yet: nothing has taken it.
    EXPECT_TRUE(calvorine_core::cloud::cloud_start_pending(read_task(project_, task_), calvorine_core::sync::engine::now_millis()));
  }

  // The cycle pushes the requests; each sandbox's agent begins once its request is there, and the
  // same cycle's pull brings its run back.
  sync_cycle(cloud_project);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [task_id, sandbox] = sent[i];
    SCOPED_TRACE(cases[i].plan);
    task_ = task_id;
    const auto t = read_task(project_, task_);
    ASSERT_TRUE(t.cloud_start_request);
    ASSERT_TRUE(t.run) << "no run was pulled";
    EXPECT_EQ(t.cloud_start_request->honored_run_id, std::optional<std::string>(t.run->run_id));
    EXPECT_FALSE(calvorine_core::cloud::cloud_start_pending(t, calvorine_core::sync::engine::now_millis()));
    EXPECT_EQ(t.run->started_by, "cloud:" + sandbox);
    EXPECT_TRUE(t.run->is_running());
    EXPECT_EQ(t.state, cases[i].state);
    ASSERT_TRUE(t.claim);
    EXPECT_EQ(t.claim->replica_id, "cloud:" + sandbox);
    EXPECT_EQ(t.claim->holder_phrase(), "the cloud machine");
    // Its work is still under way on the cloud machine: nothing waits to be fetched.
    EXPECT_EQ(json::to_text(ok("cloud_work_waiting", pt())), "false");
    // The task runs on the cloud machine now: another start is refused, and no new request is made.
    EXPECT_EQ(refusal("request_cloud_start", pt(R"("machine":null,"plan":null)")), "This Task is already running.");
    EXPECT_EQ(read_task(project_, task_).cloud_start_request->id, t.cloud_start_request->id);
  }

  // A later cycle starts no agent twice.
  sync_cycle(cloud_project);
  for (const auto& [task_id, sandbox] : sent) {
    int runs = 0;
    for (const auto& e : events_of(project_, task_id))
      if (e.payload.type_name() == "run_started") ++runs;
    EXPECT_EQ(runs, 1) << task_id;
  }
}

}  // namespace
