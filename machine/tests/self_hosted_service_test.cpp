// The runner's service, program search, container check, token, mode and log against scripted
// systemctl, docker and podman and a stand-in runner program, on real files in a scratch home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "self_hosted/files.h"
#include "self_hosted/service.h"
#include "self_hosted/status.h"
#include "self_hosted/tools.h"
#include "self_hosted_sandbox.h"

namespace calvorine_machine::self_hosted {
namespace {

namespace fs = std::filesystem;
using calvorine_test::runner_sandbox::kRuntime;

class SelfHostedService : public ::testing::Test, protected calvorine_test::runner_sandbox::RunnerSandbox {
 protected:
  void SetUp() override { open_sandbox(); }
  void TearDown() override { close_sandbox(); }
};

TEST_F(SelfHostedService, TheUnitRunsTheRunnerAsItExpectsAndRestartsItAfterTenSeconds) {
  auto text = unit_text("/opt/run ner/calvorine-self-hosted", "/home/a&b/100%/\"q\"/self-hosted.json",
                        "/x:/usr/bin", "/home/a/.local/state/calvorine-self-hosted.log");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("ExecStart=\"/opt/run ner/calvorine-self-hosted\" run --config "
                       "\"/home/a&b/100%%/\\\"q\\\"/self-hosted.json\"\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("Environment=\"PATH=/x:/usr/bin\"\n"), std::string::npos);
  EXPECT_NE(text->find("Restart=always\nRestartSec=10\n"), std::string::npos);
  EXPECT_NE(text->find("StartLimitIntervalSec=0\n"), std::string::npos);
  EXPECT_NE(text->find("StandardOutput=append:/home/a/.local/state/calvorine-self-hosted.log\n"), std::string::npos);
  EXPECT_NE(text->find("StandardError=append:/home/a/.local/state/calvorine-self-hosted.log\n"), std::string::npos);
  EXPECT_NE(text->find("WantedBy=default.target"), std::string::npos);
  auto broken = unit_text("/opt/r", "/home/a\nExecStartPre=/bin/evil", "/x", "/l");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("a service cannot run with this path"), std::string::npos);
}

TEST_F(SelfHostedService, FilesFollowTheBaseFolders) {
  EXPECT_EQ(unit_path(), home_ / ".config/systemd/user/app.calvorine.self-hosted.service");
  EXPECT_EQ(log_path(), home_ / ".local/state/calvorine-self-hosted.log");
  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  EXPECT_EQ(unit_path(), root_ / "cfg/systemd/user/app.calvorine.self-hosted.service");
  EXPECT_EQ(log_path(), root_ / "state/calvorine-self-hosted.log");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(log_path(), home_ / ".local/state/calvorine-self-hosted.log");
}

TEST_F(SelfHostedService, InstallNeedsTheRunnerAndAPairing) {
  auto no_runner = install_service(config_path());
  ASSERT_FALSE(no_runner);
  EXPECT_EQ(no_runner.error().message(), "Install the runner first: calvorine-self-hosted isn't on this computer.");
  with_service_programs();
  auto unpaired = install_service(config_path());
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().message(), "Pair this computer first.");
  EXPECT_FALSE(fs::exists(root_ / "systemctl.log"));
  EXPECT_FALSE(fs::exists(unit_path()));
}

TEST_F(SelfHostedService, ControlRefusesWhatTheServiceCannotDo) {
  auto none = control("start");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "The runner is not set up as a service on this computer. Set it up with \"Install the service\" on "
            "Calvorine's Agents page, under This computer as a runner (" +
                unit_path().string() + ").");
  with_service_programs();
  fs::create_directories(unit_path().parent_path());
  std::ofstream(unit_path()) << "ExecStart=\"/bin/true\"\n";
  for (const char* action : {"pause", "Start", ""}) {
    auto r = control(action);
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error().message(), std::string("not something the runner does: ") + action);
  }
  EXPECT_FALSE(fs::exists(root_ / "systemctl.log"));
  // Not loaded: restart starts it.
  ASSERT_TRUE(control("restart"));
  EXPECT_NE(slurp(root_ / "systemctl.log").find("--user start app.calvorine.self-hosted.service"), std::string::npos);
}

TEST_F(SelfHostedService, TheServiceManagersFailuresAreSentences) {
  // No systemctl at all.
  auto absent = run({"daemon-reload"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message().rfind("could not run systemctl: ", 0), 0u) << absent.error().message();
  const ServiceView nothing = service();
  EXPECT_FALSE(nothing.loaded);
  EXPECT_FALSE(nothing.pid);

  with_service_programs();
  put("systemctl-mode", "fail");
  auto loud = run({"start", "x.service"});
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().message(), "Failed to connect to bus: No medium found");
  put("systemctl-mode", "silent");
  auto quiet = run({"start", "x.service"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message(), "systemctl --user start x.service failed (exit status: 3)");
  paired();
  auto install = install_service(config_path());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message(), "systemctl --user daemon-reload failed (exit status: 3)");
  EXPECT_TRUE(fs::exists(unit_path()));  // the unit written stays for the next try
}

TEST_F(SelfHostedService, FindToolPrefersTheHomeFoldersAndTakesOnlyFiles) {
  script(home_ / ".local/bin/claude", "#!/bin/sh\n");
  script(bin_ / "claude", "#!/bin/sh\n");
  EXPECT_EQ(find_tool("claude"), home_ / ".local/bin/claude");
  script(bin_ / "only-here", "#!/bin/sh\n");
  EXPECT_EQ(find_tool("only-here"), bin_ / "only-here");
  fs::create_directories(home_ / ".cargo/bin/folderish");
  EXPECT_FALSE(find_tool("folderish"));
  EXPECT_FALSE(find_tool("../bin/claude"));
  EXPECT_FALSE(find_tool("nowhere-at-all"));
}

TEST_F(SelfHostedService, TheContainerCheckAsksTheConfiguredRuntimeWithinItsBound) {
  // No configuration: docker and the default image.
  script(home_ / ".local/bin/docker", kRuntime);
  put("images", "calvorine-sandbox:latest\n");
  EXPECT_EQ(check_container(config_path()), (ContainerCheck{"docker", true, true, "calvorine-sandbox:latest", true}));
  EXPECT_EQ(slurp(root_ / "docker.log"), "info --format {{.ServerVersion}}\nimage inspect -- calvorine-sandbox:latest\n");

  put("docker-mode", "down");
  fs::remove(root_ / "docker.log");
  EXPECT_EQ(check_container(config_path()), (ContainerCheck{"docker", true, false, "calvorine-sandbox:latest", false}));
  EXPECT_EQ(slurp(root_ / "docker.log"), "info --format {{.ServerVersion}}\n");  // the image is not asked about

  paired(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","containerRuntime":"podman","image":"mine:1"})");
  EXPECT_EQ(check_container(config_path()), (ContainerCheck{"podman", false, false, "mine:1", false}));
  script(home_ / ".local/bin/podman", kRuntime);
  EXPECT_EQ(check_container(config_path()), (ContainerCheck{"podman", true, true, "mine:1", false}));

  put("podman-mode", "hang");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_container(config_path(), std::chrono::milliseconds(300)),
            (ContainerCheck{"podman", true, false, "mine:1", false}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SelfHostedService, AStatusBeingRewrittenIsReadWholeOrNotAtAll) {
  with_service_programs();
  paired();
  ASSERT_TRUE(install_service(config_path()));
  ASSERT_TRUE(status_says("connected"));
  // The stand-in rewrites its file five times a second; every read sees a whole status.
  for (int i = 0; i < 200; ++i) {
    auto s = read_status(status_path(config_path()));
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->machineId, "m-1");
  }
}

TEST_F(SelfHostedService, TheLogTailKeepsTheLastLines) {
  EXPECT_EQ(log_tail(200), "");
  fs::create_directories(log_path()->parent_path());
  std::ofstream(*log_path()) << "one\r\ntwo\n\nfour\n";
  EXPECT_EQ(log_tail(200), "one\ntwo\n\nfour");
  EXPECT_EQ(log_tail(2), "\nfour");
  EXPECT_EQ(log_tail(0), "");
  {
    std::ofstream big(*log_path(), std::ios::trunc);
    for (int i = 0; i < 40'000; ++i) big << "line " << i << " of the runner's log\n";
  }
  const std::string tail = log_tail(100'000);
  EXPECT_LE(tail.size(), 262'144u);
  EXPECT_TRUE(tail.ends_with("line 39999 of the runner's log"));
}

TEST_F(SelfHostedService, TheTokenIsStoredTrimmedOwnerOnly) {
  const std::string refusal =
      "That doesn't look like a Claude token. `claude setup-token` prints one starting sk-ant-.";
  for (const char* bad : {"sk-ant", "", "   ", "sk-xyz-abcdef", "SK-ANT-abc"}) {
    auto r = set_claude_token(config_path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), refusal);
  }
  // What is inside the token is one line: a break there would add a line wherever it goes.
  for (const char* split : {"sk-ant-oat01-one\nEXTRA=1", "sk-ant-oat01-one\rtwo", "sk-ant-oat01 two",
                            "sk-ant-oat01-\tx", "sk-ant-oat01-\x7f"}) {
    auto r = set_claude_token(config_path(), split);
    ASSERT_FALSE(r) << split;
    EXPECT_EQ(r.error().message(),
              "That doesn't look like a Claude token: it has a line break, a blank or a control character inside. "
              "`claude setup-token` prints it on one line.");
  }
  EXPECT_FALSE(fs::exists(default_token_path()));
  // A token file left readable by others is replaced by an owner-only one.
  fs::create_directories(default_token_path().parent_path());
  std::ofstream(default_token_path()) << "old";
  ::chmod(default_token_path().c_str(), 0644);
  ASSERT_TRUE(set_claude_token(config_path(), "  sk-ant-oat01-secret\n"));
  EXPECT_EQ(slurp(default_token_path()), "sk-ant-oat01-secret");
  struct stat st {};
  ASSERT_EQ(::stat(default_token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Paired, with a token file of its own: that file is written.
  paired(std::string(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","claudeTokenFile":")") +
         (root_ / "own/token").string() + "\"}");
  ASSERT_TRUE(set_claude_token(config_path(), "sk-ant-two"));
  EXPECT_EQ(slurp(root_ / "own/token"), "sk-ant-two");
}

TEST_F(SelfHostedService, TheModeIsWrittenIntoThePairedConfiguration) {
  auto unpaired = set_mode(config_path(), "process");
  ASSERT_FALSE(unpaired);
  EXPECT_NE(unpaired.error().message().find(" does not exist. Pair this machine first"), std::string::npos);
  paired(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","concurrency":3,"bases":{"a":"b"}})");
  auto wrong = set_mode(config_path(), "Container");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "not a mode the runner has: Container");
  ASSERT_TRUE(set_mode(config_path(), "container"));
  auto c = load_config(config_path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mode, Mode::Container);
  EXPECT_EQ(c->concurrency, 3u);
  EXPECT_EQ(c->bases.at("a"), "b");
}

}  // namespace
}  // namespace calvorine_machine::self_hosted
