// The local runner against scripted systemctl, docker, podman and claude programs and a stand-in
// runner program, on real files in a scratch home: the service installed, started, crashed and
// stopped, the container check, the token and mode, the snapshot with its local tasks, and the
// commands as the interface calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state_fixture.h"
#include "bindings/commands_table.h"
#include "domain/payloads/notes.h"
#include "json/value.h"
#include "json/write.h"
#include "lib/jobs.h"
#include "local_runner/commands.h"
#include "local_runner/snapshot.h"
#include "self_hosted/files.h"
#include "self_hosted/service.h"
#include "self_hosted/status.h"
#include "self_hosted/tools.h"
#include "self_hosted_sandbox.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::local_runner {
namespace {

namespace fs = std::filesystem;
namespace sh = calvorine_machine::self_hosted;
namespace json = calvorine_core::json;
using calvorine_test::runner_sandbox::kConfig;
using calvorine_test::runner_sandbox::kRuntime;
using sh::control;
using sh::install_service;
using sh::service;
using sh::ServiceView;

class LocalRunner : public calvorine_test::AppStateFixture, protected calvorine_test::runner_sandbox::RunnerSandbox {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    open_sandbox();
    forget_matches_for_tests();
  }
  void TearDown() override {
    close_sandbox();
    AppStateFixture::TearDown();
  }
};

TEST_F(LocalRunner, InstalledTheRunnerRunsIsCurrentAndAStoppedOneIsNot) {
  with_service_programs();
  paired();
  put("runner-sessions", R"([{"sandboxId":"sb-1","taskId":"t-1","projectKey":"APP","startedAt":5,"step":"tests"}])");
  ASSERT_TRUE(install_service(config_path()));
  EXPECT_EQ(slurp(root_ / "systemctl.log"),
            "--user daemon-reload\n--user enable app.calvorine.self-hosted.service\n"
            "--user restart app.calvorine.self-hosted.service\n");
  ASSERT_TRUE(status_says("\"connection\":\"connected\""));
  EXPECT_NE(slurp(root_ / "runner.out").find("runner: started with " + config_path().string()), std::string::npos);

  Snapshot snap = read(config_path(), sh::now_ms());
  EXPECT_TRUE(snap.paired);
  EXPECT_TRUE(snap.live);
  EXPECT_FALSE(snap.outdated);
  EXPECT_EQ(snap.binary, (bin_ / "calvorine-self-hosted").string());
  EXPECT_EQ(snap.service.manager, "systemd");
  EXPECT_TRUE(snap.service.installed);
  EXPECT_TRUE(snap.service.loaded);
  ASSERT_TRUE(snap.service.pid);
  ASSERT_EQ(snap.sessions.size(), 1u);
  EXPECT_EQ(snap.sessions[0].label(), "APP task t-1");
  EXPECT_EQ(snap.sessions[0].doing(), "tests");

  // A status not rewritten for 20 s describes a runner that is not running.
  ASSERT_TRUE(snap.status);
  Snapshot later = read(config_path(), snap.status->updatedAt + sh::kCurrentWithinMs);
  EXPECT_FALSE(later.live);
  EXPECT_TRUE(later.sessions.empty());
  EXPECT_EQ(later.status->sessions.size(), 1u);

  // Stopping leaves the status file behind, no longer current once the runner stops writing it.
  ASSERT_TRUE(control("stop"));
  const ServiceView stopped = service();
  EXPECT_FALSE(stopped.loaded);
  EXPECT_FALSE(stopped.pid);
  // Already stopped: nothing is asked of the service manager.
  const std::string calls = slurp(root_ / "systemctl.log");
  ASSERT_TRUE(control("stop"));
  EXPECT_EQ(slurp(root_ / "systemctl.log").substr(calls.size()), "--user show app.calvorine.self-hosted.service "
                                                                   "--property=LoadState,ActiveState,SubState,"
                                                                   "MainPID,ExecMainCode,ExecMainStatus\n");
}

TEST_F(LocalRunner, ACrashedRunnerShowsItsExitAndNoLiveSessions) {
  with_service_programs();
  paired();
  put("runner-crash", "");
  ASSERT_TRUE(install_service(config_path()));
  ASSERT_TRUE(runner_gone());
  const ServiceView v = service();
  EXPECT_TRUE(v.loaded);  // the manager will start it again
  EXPECT_FALSE(v.pid);
  EXPECT_EQ(v.lastExit, 1);
  auto status = sh::read_status(sh::status_path(config_path()));
  ASSERT_TRUE(status);
  const Snapshot stale = read(config_path(), status->updatedAt + 20'000);
  EXPECT_FALSE(stale.live);
  EXPECT_FALSE(stale.outdated);  // there is a status file
  EXPECT_TRUE(stale.sessions.empty());
}

TEST_F(LocalRunner, ARefusedRunnerIsNotLiveHoweverRecent) {
  with_service_programs();
  paired();
  put("runner-connection", "refused");
  ASSERT_TRUE(install_service(config_path()));
  ASSERT_TRUE(status_says("\"connection\":\"refused\""));
  EXPECT_FALSE(read(config_path(), sh::now_ms()).live);
}

TEST_F(LocalRunner, AServiceWithAPidButNoStatusIsOutdated) {
  with_service_programs();
  paired();
  fs::create_directories(sh::unit_path().parent_path());
  std::ofstream(sh::unit_path()) << "ExecStart=\"/bin/sleep\" 30\n";
  ASSERT_TRUE(control("start"));
  const Snapshot snap = read(config_path(), sh::now_ms());
  EXPECT_TRUE(snap.service.pid);
  EXPECT_FALSE(snap.status);
  EXPECT_TRUE(snap.outdated);
  // The unit's program is the runner the page shows, while it exists.
  EXPECT_EQ(snap.binary, "/bin/sleep");
}





TEST_F(LocalRunner, TheSnapshotNamesTheTokenFileNeverTheToken) {
  paired(std::string(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","claudeTokenFile":")") +
         (root_ / "own/token").string() + "\"}");
  ASSERT_TRUE(sh::set_claude_token(config_path(), "sk-ant-two"));
  const Snapshot snap = read(config_path(), sh::now_ms());
  EXPECT_TRUE(snap.claudeSignedIn);
  EXPECT_EQ(snap.claudeTokenPath, (root_ / "own/token").string());
  EXPECT_EQ(json::to_text(snap).find("sk-ant-two"), std::string::npos);
}

TEST_F(LocalRunner, TheSnapshotShowsTheContainerSettingsOfTheChosenMode) {
  paired(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","concurrency":3,"bases":{"a":"b"}})");
  ASSERT_TRUE(sh::set_mode(config_path(), "container"));
  const Snapshot snap = read(config_path(), sh::now_ms());
  ASSERT_TRUE(snap.machine);
  EXPECT_EQ(snap.machine->image, "calvorine-sandbox:latest");
  EXPECT_EQ(snap.machine->runtime, "docker");
  EXPECT_EQ(snap.machine->concurrency, 3u);
}

TEST_F(LocalRunner, BadFilesReadAsTheirEmptyValues) {
  const fs::path status = sh::status_path(config_path());
  fs::create_directories(status.parent_path());
  for (const char* text : {"", "not json", "{\"pid\":1"}) {
    std::ofstream(config_path()) << text;
    std::ofstream(status) << text;
    const Snapshot snap = read(config_path(), sh::now_ms());
    EXPECT_FALSE(snap.paired) << text;
    EXPECT_FALSE(snap.machine);
    EXPECT_FALSE(snap.status);
    EXPECT_FALSE(snap.live);
    EXPECT_EQ(snap.claudeTokenPath, sh::default_token_path().string());
  }
  // Symbolic links are followed to what they name; one that names nothing reads as no file.
  fs::remove(config_path());
  fs::create_symlink(root_ / "absent.json", config_path());
  EXPECT_FALSE(read(config_path(), sh::now_ms()).paired);
  put("elsewhere.json", kConfig);
  fs::remove(config_path());
  fs::create_symlink(root_ / "elsewhere.json", config_path());
  EXPECT_TRUE(read(config_path(), sh::now_ms()).paired);
  // Without a configuration the token variable does not make it signed in.
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-env", 1);
  fs::remove(config_path());
  EXPECT_FALSE(read(config_path(), sh::now_ms()).claudeSignedIn);
}



TEST_F(LocalRunner, LabelsAndWhatASessionIsDoing) {
  SessionView v;
  v.projectKey = "APP";
  v.taskId = "0123456789abcdef";
  EXPECT_EQ(v.label(), "APP task 01234567");
  v.taskRef = "APP-42";
  v.taskTitle = "Fix the login";
  EXPECT_EQ(v.label(), "APP-42  Fix the login");
  EXPECT_FALSE(v.doing());
  v.step = "runner step";
  EXPECT_EQ(v.doing(), "runner step");
  v.runStep = "review";
  EXPECT_EQ(v.doing(), "review");
  v.progress = calvorine_core::domain::TaskProgress{};
  EXPECT_EQ(v.doing(), "review");  // progress without percent or text falls through
  v.progress->percent = 40;
  EXPECT_EQ(v.doing(), "40%");
  v.progress->current = "writing tests";
  EXPECT_EQ(v.doing(), "40% · writing tests");
  v.taskState = calvorine_core::domain::TaskState::NeedsAttention;
  EXPECT_EQ(v.doing(), "Needs attention");
}

TEST_F(LocalRunner, TheSnapshotFindsTheLocalTaskOfASession) {
  namespace events = calvorine_core::store::events;
  using calvorine_core::domain::Actor;
  const std::string project = add_project("Voyager", "VOQ", {});
  auto t = state_->with_ledger(project, [&](calvorine_core::store::sqlite::Connection& c) {
    return events::create_task(c, Actor::user(), "Ship it", std::nullopt, std::nullopt, 5);
  });
  ASSERT_TRUE(t);
  const std::string id = t->task.id;
  for (const auto& [actor, body, at] :
       {std::tuple{Actor::agent("a"), "first", 10}, std::tuple{Actor::agent("a"), "tie, first in the list", 20},
        std::tuple{Actor::agent("b"), "tie, last in the list", 20}, std::tuple{Actor::user(), "newest by a person", 30}}) {
    ASSERT_TRUE(state_->with_ledger(project, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_event(c, id, actor, calvorine_core::domain::payload::CommentAdded{std::string("c-") + body, body, std::nullopt}, at);
    }));
  }
  with_service_programs();
  paired();
  put("runner-sessions", std::string(R"([{"sandboxId":"sb","taskId":")") + id +
                             R"(","projectKey":"ZZZ","startedAt":1},{"sandboxId":"sb2","taskId":"unknown-task","projectKey":"VOQ","startedAt":2}])");
  ASSERT_TRUE(install_service(config_path()));
  ASSERT_TRUE(status_says("unknown-task"));
  const Snapshot snap = snapshot(*state_);
  ASSERT_TRUE(snap.live);
  ASSERT_EQ(snap.sessions.size(), 2u);
  const SessionView& found = snap.sessions[0];
  EXPECT_EQ(found.localProjectId, project);
  EXPECT_EQ(found.taskRef, "VOQ-1");
  EXPECT_EQ(found.taskTitle, "Ship it");
  EXPECT_EQ(found.label(), "VOQ-1  Ship it");
  ASSERT_TRUE(found.lastComment);
  // Of equal times the later in the list; a person's newer comment does not count.
  EXPECT_EQ(found.lastComment->body, "tie, last in the list");
  EXPECT_FALSE(snap.sessions[1].localProjectId);
  EXPECT_EQ(snap.sessions[1].label(), "VOQ task unknown-");
}

// The commands as the interface calls them, through the one table.
class LocalRunnerCommands : public LocalRunner {
 protected:
  shell::Answer call(const std::string& name, json::Object args) {
    auto slot = std::make_shared<shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = json::Value::object(std::move(args));
    const bool handled = dispatch::dispatch(app_, command_table(), shell::Invocation(name, a, "main", slot));
    slot->dispatched(handled);
    auto done = slot->wait();
    EXPECT_TRUE(done.answer.has_value()) << name;
    return done.answer ? *done.answer : shell::Answer{};
  }
  void TearDown() override {
    jobs_.shutdown();
    LocalRunner::TearDown();
  }
  shell::RecordingShell shell_;
  JobPool jobs_;
  App app_{shell_, jobs_};
};

TEST_F(LocalRunnerCommands, TheLogAnswersItsLinesWithinTheCap) {
  fs::create_directories(sh::log_path()->parent_path());
  {
    std::ofstream log(*sh::log_path());
    for (int i = 1; i <= 2500; ++i) log << i << "\n";
  }
  const auto lines_of = [](const std::string& answer) {
    auto v = json::from_text<std::string>(answer);
    EXPECT_TRUE(v);
    return v ? std::count(v->begin(), v->end(), '\n') + (v->empty() ? 0 : 1) : -1;
  };
  EXPECT_EQ(lines_of(call("local_runner_log", {}).json), 200);
  EXPECT_EQ(lines_of(call("local_runner_log", {{"lines", json::Value(5000)}}).json), 2000);
  EXPECT_EQ(lines_of(call("local_runner_log", {{"lines", json::Value(nullptr)}}).json), 200);
  EXPECT_EQ(call("local_runner_log", {{"lines", json::Value(0)}}).json, "\"\"");
  for (json::Value bad : {json::Value(-1), json::Value("ten")}) {
    const shell::Answer a = call("local_runner_log", {{"lines", bad}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("invalid args `lines` for command `local_runner_log`"), std::string::npos) << a.json;
  }
}

TEST_F(LocalRunnerCommands, KeysAreRequiredAndWorkErrorsAnswerAsText) {
  const shell::Answer no_task = call("local_runner_open_task", {{"projectId", json::Value("p")}});
  EXPECT_FALSE(no_task.ok);
  EXPECT_NE(no_task.json.find("taskId"), std::string::npos);
  EXPECT_TRUE(shell_.emitted().empty());
  const shell::Answer mode = call("local_runner_set_mode", {{"mode", json::Value("fast")}});
  EXPECT_FALSE(mode.ok);
  EXPECT_NE(mode.json.find("does not exist. Pair this machine first"), std::string::npos);
  paired();
  const shell::Answer bad_mode = call("local_runner_set_mode", {{"mode", json::Value("fast")}});
  EXPECT_EQ(bad_mode.json, "\"not a mode the runner has: fast\"");
  EXPECT_EQ(call("local_runner_set_mode", {{"mode", json::Value("process")}}).json, "null");
  const shell::Answer token = call("local_runner_set_claude_token", {{"token", json::Value("sk-ant-abc")}});
  EXPECT_EQ(token.json, "null");
  script(home_ / ".local/bin/docker", kRuntime);
  put("docker-mode", "down");
  const shell::Answer check = call("local_runner_check_container", {});
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.json, R"({"runtime":"docker","installed":true,"running":false,"image":"calvorine-sandbox:latest","imagePresent":false})");
  const shell::Answer snap = call("local_runner_snapshot", {});
  EXPECT_TRUE(snap.ok);
  EXPECT_EQ(snap.json.rfind("{\"configPath\":", 0), 0u);
  EXPECT_NE(snap.json.find("\"paired\":true"), std::string::npos);
  EXPECT_EQ(snap.json.find("sk-ant-abc"), std::string::npos);
  const shell::Answer ctl = call("local_runner_control", {{"action", json::Value("start")}});
  EXPECT_NE(ctl.json.find("The runner is not set up as a service on this computer."), std::string::npos);
}

TEST_F(LocalRunnerCommands, TheDashboardOpensOnceAndTasksOpenInTheAppWindow) {
  EXPECT_EQ(call("local_runner_open_dashboard", {}).json, "null");
  ASSERT_EQ(shell_.built.size(), 1u);
  EXPECT_EQ(shell_.built[0].label, "runner-dashboard");
  EXPECT_EQ(shell_.built[0].page, "index.html?view=runner-dashboard");
  EXPECT_EQ(shell_.built[0].title, "Local Runner");
  EXPECT_EQ(shell_.built[0].width, 780);
  EXPECT_EQ(shell_.built[0].height, 700);
  EXPECT_EQ(call("local_runner_open_dashboard", {}).json, "null");
  EXPECT_EQ(shell_.built.size(), 1u);  // shown again, not built twice

  // No app window: nothing is sent, and the command still answers null.
  EXPECT_EQ(call("local_runner_open_task", {{"projectId", json::Value("p")}, {"taskId", json::Value("t")}}).json, "null");
  EXPECT_TRUE(shell_.emitted().empty());
  shell_.add_window("main");
  EXPECT_EQ(call("local_runner_open_task", {{"projectId", json::Value("p")}, {"taskId", json::Value("t")}}).json, "null");
  ASSERT_EQ(shell_.emitted().size(), 1u);
  EXPECT_EQ(shell_.emitted()[0].label, "main");
  EXPECT_EQ(shell_.emitted()[0].event, "local-runner://open-task");
  EXPECT_EQ(json::to_string(shell_.emitted()[0].payload), R"({"projectId":"p","taskId":"t"})");
  open_agents(app_);
  ASSERT_EQ(shell_.emitted().size(), 2u);
  EXPECT_EQ(shell_.emitted()[1].label, "main");
  EXPECT_EQ(shell_.emitted()[1].event, "local-runner://open-agents");
  EXPECT_EQ(json::to_string(shell_.emitted()[1].payload), "{}");
}

}  // namespace
}  // namespace calvorine_lib::local_runner
