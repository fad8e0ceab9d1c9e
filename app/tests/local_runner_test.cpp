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
#include "local_runner/service.h"
#include "local_runner/snapshot.h"
#include "local_runner/tools.h"
#include "self_hosted/files.h"
#include "self_hosted/status.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::local_runner {
namespace {

namespace fs = std::filesystem;
namespace sh = calvorine_machine::self_hosted;
namespace json = calvorine_core::json;

// systemctl --user as the tests need it: each call logged; "start" and "restart" run the unit's
// ExecStart in the background, "stop" ends it, "show" reports it. $SANDBOX/systemctl-mode makes
// it fail with a message, fail silently or hang.
constexpr const char* kSystemctl = R"SH(#!/bin/sh
echo "$*" >> "$SANDBOX/systemctl.log"
mode=$(cat "$SANDBOX/systemctl-mode" 2>/dev/null)
case "$mode" in
  fail) echo "Failed to connect to bus: No medium found" >&2; exit 1 ;;
  silent) exit 3 ;;
  hang) sleep 60 ;;
esac
shift
unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/$2"
case "$1" in
  start|restart)
    [ "$1" = restart ] && [ -f "$SANDBOX/runner.pid" ] && kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    line=$(sed -n 's/^ExecStart=//p' "$unit")
    eval "set -- $line"
    rm -f "$SANDBOX/runner.exit"
    "$@" >> "$SANDBOX/runner.out" 2>&1 &
    echo $! > "$SANDBOX/runner.pid"
    echo active > "$SANDBOX/unit-state" ;;
  stop)
    kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    rm -f "$SANDBOX/runner.pid"
    echo inactive > "$SANDBOX/unit-state" ;;
  show)
    state=$(cat "$SANDBOX/unit-state" 2>/dev/null || echo inactive)
    pid=0
    # A runner that wrote its exit status has ended, whoever reaps it.
    if [ -f "$SANDBOX/runner.pid" ] && [ ! -f "$SANDBOX/runner.exit" ] && kill -0 "$(cat "$SANDBOX/runner.pid")" 2>/dev/null; then
      pid=$(cat "$SANDBOX/runner.pid")
    elif [ "$state" = active ]; then state=activating; fi
    echo "LoadState=loaded"
    echo "ActiveState=$state"
    echo "MainPID=$pid"
    if [ -f "$SANDBOX/runner.exit" ]; then echo "ExecMainCode=1"; echo "ExecMainStatus=$(cat "$SANDBOX/runner.exit")";
    else echo "ExecMainCode=0"; echo "ExecMainStatus=0"; fi ;;
esac
exit 0
)SH";

// The stand-in runner: "run" "--config" path, a status file beside the configuration kept
// current every 0.2 s; $SANDBOX/runner-crash makes it exit 1 after its first write.
constexpr const char* kRunner = R"SH(#!/bin/sh
[ "$1" = run ] && [ "$2" = --config ] || { echo "usage: run --config PATH" >&2; exit 64; }
config="$3"
status="${config%.json}.status.json"
echo "runner: started with $config"
started=$(date +%s%3N)
while :; do
  now=$(date +%s%3N)
  conn=$(cat "$SANDBOX/runner-connection" 2>/dev/null || echo connected)
  sessions=$(cat "$SANDBOX/runner-sessions" 2>/dev/null || echo '[]')
  printf '{"pid":%s,"version":"test","machineId":"m-1","name":"desk","controlPlaneUrl":"https://cp.example","mode":"process","concurrency":2,"connection":"%s","connectionSince":%s,"lastError":null,"startedAt":%s,"updatedAt":%s,"sessions":%s,"activity":[]}' \
    $$ "$conn" "$started" "$started" "$now" "$sessions" > "$status.part"
  mv "$status.part" "$status"
  if [ -f "$SANDBOX/runner-crash" ]; then echo 1 > "$SANDBOX/runner.exit"; echo "runner: crashed"; exit 1; fi
  sleep 0.2
done
)SH";

// docker or podman: "info" answers by $SANDBOX/<name>-mode (up, down, hang); "image inspect"
// answers for the images listed in $SANDBOX/images.
constexpr const char* kRuntime = R"SH(#!/bin/sh
name=$(basename "$0")
echo "$*" >> "$SANDBOX/$name.log"
mode=$(cat "$SANDBOX/$name-mode" 2>/dev/null || echo up)
[ "$mode" = hang ] && sleep 30
[ "$mode" = down ] && { echo "Cannot connect to the daemon" >&2; exit 1; }
if [ "$1" = image ]; then
  for last; do :; done
  grep -qxF "$last" "$SANDBOX/images" 2>/dev/null && exit 0
  exit 1
fi
exit 0
)SH";

constexpr const char* kConfig =
    R"({"controlPlaneUrl":"https://cp.example","machineId":"m-1","name":"desk","credential":"sec"})";

class LocalRunner : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    std::string pattern = (fs::temp_directory_path() / "local-runner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    for (const char* name : {"HOME", "PATH", "SANDBOX", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "CALVORINE_SELF_HOSTED_CONFIG", "CLAUDE_CODE_OAUTH_TOKEN"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("SANDBOX", root_.c_str(), 1);
    // Only the scripted programs and the few tools the scripts use: no real systemctl or docker.
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"cat", "sed", "date", "sleep", "mv", "grep", "basename", "rm", "hostname"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + tool)) {
          fs::create_symlink(std::string(dir) + tool, tools / tool);
          break;
        }
      }
    }
    ::setenv("PATH", (bin_.string() + ":" + tools.string()).c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("CALVORINE_SELF_HOSTED_CONFIG");
    ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
    forget_matches_for_tests();
  }
  void TearDown() override {
    if (fs::exists(root_ / "runner.pid")) {
      std::ifstream in(root_ / "runner.pid");
      pid_t pid = 0;
      in >> pid;
      if (pid > 1) ::kill(pid, SIGKILL);
    }
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
    AppStateFixture::TearDown();
  }
  void script(const fs::path& where, const char* text) {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << text;
    fs::permissions(where, fs::perms::owner_all);
  }
  void put(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path config_path() { return home_ / ".config/calvorine/self-hosted.json"; }
  void paired(const std::string& text = kConfig) {
    fs::create_directories(config_path().parent_path());
    std::ofstream(config_path()) << text;
  }
  void with_service_programs() {
    script(bin_ / "systemctl", kSystemctl);
    script(bin_ / "calvorine-self-hosted", kRunner);
  }
  // Waits, at most five seconds, for the stand-in's status file to say `what`.
  bool status_says(const std::string& what) {
    for (int i = 0; i < 100; ++i) {
      if (slurp(sh::status_path(config_path())).find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool runner_gone() {
    for (int i = 0; i < 100; ++i) {
      if (fs::exists(root_ / "runner.exit")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path root_, home_, bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalRunner, TheUnitRunsTheRunnerAsItExpectsAndRestartsItAfterTenSeconds) {
  auto text = unit_text("/opt/run ner/calvorine-self-hosted", "/home/a&b/100%/\"q\"/self-hosted.json",
                        "/x:/usr/bin", "/home/a/.local/state/calvorine-self-hosted.log");
  ASSERT_TRUE(text) << text.error();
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
  EXPECT_NE(broken.error().find("a service cannot run with this path"), std::string::npos);
}

TEST_F(LocalRunner, FilesFollowTheBaseFolders) {
  EXPECT_EQ(unit_path(), home_ / ".config/systemd/user/app.calvorine.self-hosted.service");
  EXPECT_EQ(log_path(), home_ / ".local/state/calvorine-self-hosted.log");
  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  EXPECT_EQ(unit_path(), root_ / "cfg/systemd/user/app.calvorine.self-hosted.service");
  EXPECT_EQ(log_path(), root_ / "state/calvorine-self-hosted.log");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(log_path(), home_ / ".local/state/calvorine-self-hosted.log");
}

TEST_F(LocalRunner, InstallNeedsTheRunnerAndAPairing) {
  auto no_runner = install_service(config_path());
  ASSERT_FALSE(no_runner);
  EXPECT_EQ(no_runner.error(), "Install the runner first: calvorine-self-hosted isn't on this computer.");
  with_service_programs();
  auto unpaired = install_service(config_path());
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error(), "Pair this computer first.");
  EXPECT_FALSE(fs::exists(root_ / "systemctl.log"));
  EXPECT_FALSE(fs::exists(unit_path()));
}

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
  fs::create_directories(unit_path().parent_path());
  std::ofstream(unit_path()) << "ExecStart=\"/bin/sleep\" 30\n";
  ASSERT_TRUE(control("start"));
  const Snapshot snap = read(config_path(), sh::now_ms());
  EXPECT_TRUE(snap.service.pid);
  EXPECT_FALSE(snap.status);
  EXPECT_TRUE(snap.outdated);
  // The unit's program is the runner the page shows, while it exists.
  EXPECT_EQ(snap.binary, "/bin/sleep");
}

TEST_F(LocalRunner, ControlRefusesWhatTheServiceCannotDo) {
  auto none = control("start");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The runner is not set up as a service on this computer. Set it up with "
                          "`self-hosted.sh service install` (" +
                              unit_path().string() + ").");
  with_service_programs();
  fs::create_directories(unit_path().parent_path());
  std::ofstream(unit_path()) << "ExecStart=\"/bin/true\"\n";
  for (const char* action : {"pause", "Start", ""}) {
    auto r = control(action);
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error(), std::string("not something the runner does: ") + action);
  }
  EXPECT_FALSE(fs::exists(root_ / "systemctl.log"));
  // Not loaded: restart starts it.
  ASSERT_TRUE(control("restart"));
  EXPECT_NE(slurp(root_ / "systemctl.log").find("--user start app.calvorine.self-hosted.service"), std::string::npos);
}

TEST_F(LocalRunner, TheServiceManagersFailuresAreSentences) {
  // No systemctl at all.
  auto absent = run({"daemon-reload"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().rfind("could not run systemctl: ", 0), 0u) << absent.error();
  const ServiceView nothing = service();
  EXPECT_FALSE(nothing.loaded);
  EXPECT_FALSE(nothing.pid);

  with_service_programs();
  put("systemctl-mode", "fail");
  auto loud = run({"start", "x.service"});
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error(), "Failed to connect to bus: No medium found");
  put("systemctl-mode", "silent");
  auto quiet = run({"start", "x.service"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), "systemctl --user start x.service failed (exit status: 3)");
  paired();
  auto install = install_service(config_path());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "systemctl --user daemon-reload failed (exit status: 3)");
  EXPECT_TRUE(fs::exists(unit_path()));  // the unit written stays for the next try
}

TEST_F(LocalRunner, FindToolPrefersTheHomeFoldersAndTakesOnlyFiles) {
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

TEST_F(LocalRunner, TheContainerCheckAsksTheConfiguredRuntimeWithinItsBound) {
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

TEST_F(LocalRunner, TheTokenIsStoredTrimmedOwnerOnly) {
  const std::string refusal =
      "That doesn't look like a Claude token. `claude setup-token` prints one starting sk-ant-.";
  for (const char* bad : {"sk-ant", "", "   ", "sk-xyz-abcdef", "SK-ANT-abc"}) {
    auto r = set_claude_token(config_path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), refusal);
  }
  EXPECT_FALSE(fs::exists(sh::default_token_path()));
  // A token file left readable by others is replaced by an owner-only one.
  fs::create_directories(sh::default_token_path().parent_path());
  std::ofstream(sh::default_token_path()) << "old";
  ::chmod(sh::default_token_path().c_str(), 0644);
  ASSERT_TRUE(set_claude_token(config_path(), "  sk-ant-oat01-secret\n"));
  EXPECT_EQ(slurp(sh::default_token_path()), "sk-ant-oat01-secret");
  struct stat st {};
  ASSERT_EQ(::stat(sh::default_token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Paired, with a token file of its own: that file is written, and the snapshot sees the token.
  paired(std::string(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","claudeTokenFile":")") +
         (root_ / "own/token").string() + "\"}");
  ASSERT_TRUE(set_claude_token(config_path(), "sk-ant-two"));
  EXPECT_EQ(slurp(root_ / "own/token"), "sk-ant-two");
  const Snapshot snap = read(config_path(), sh::now_ms());
  EXPECT_TRUE(snap.claudeSignedIn);
  EXPECT_EQ(snap.claudeTokenPath, (root_ / "own/token").string());
  // The snapshot names the file, never the token.
  EXPECT_EQ(json::to_text(snap).find("sk-ant-two"), std::string::npos);
}

TEST_F(LocalRunner, TheModeIsWrittenIntoThePairedConfiguration) {
  auto unpaired = set_mode(config_path(), "process");
  ASSERT_FALSE(unpaired);
  EXPECT_NE(unpaired.error().find(" does not exist. Pair this machine first"), std::string::npos);
  paired(R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","concurrency":3,"bases":{"a":"b"}})");
  auto wrong = set_mode(config_path(), "Container");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "not a mode the runner has: Container");
  ASSERT_TRUE(set_mode(config_path(), "container"));
  auto c = sh::load_config(config_path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mode, sh::Mode::Container);
  EXPECT_EQ(c->concurrency, 3u);
  EXPECT_EQ(c->bases.at("a"), "b");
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

TEST_F(LocalRunner, AStatusBeingRewrittenIsReadWholeOrNotAtAll) {
  with_service_programs();
  paired();
  ASSERT_TRUE(install_service(config_path()));
  ASSERT_TRUE(status_says("connected"));
  // The stand-in rewrites its file five times a second; every read sees a whole status.
  for (int i = 0; i < 200; ++i) {
    auto s = sh::read_status(sh::status_path(config_path()));
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->machineId, "m-1");
  }
}

TEST_F(LocalRunner, TheLogTailKeepsTheLastLines) {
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
  fs::create_directories(log_path()->parent_path());
  {
    std::ofstream log(*log_path());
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
