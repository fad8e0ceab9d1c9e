// Run events and the orderly exit: an accepted exit request saves the layout as it was and marks
// the application as exiting, the final exit saves only when no request came first, an exit ends
// every child the shell started and answers the calls still waiting, no agent process the program
// started outlives it, and a failed context ends the process with status 101.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "agent/session/conversation.h"
#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "ai/cli_models.h"
#include "desktop_host/host.h"
#include "free_agent/free_agent.h"
#include "harness/harness.h"
#include "helper_session/helper_session.h"
#include "process/spawn.h"
#include "process_groups/process_group.h"
#include "session_commands_fixture.h"

#include "state/state.h"
#include "lib/app.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "startup/run.h"
#include "startup/run_events.h"
#include "shell/http_shell.h"
#include "shell/recording_shell.h"
#include "windows/windows.h"

namespace calvorine_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("calvorine-exit-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExitRunEvents, AnAcceptedExitSavesTheLayoutOfThatMoment) {
  windows::reset_for_tests();
  const fs::path dir = temp_dir("accepted");
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs, Context{}, [dir] { return std::optional<fs::path>(dir); });
  commands::AppState state;
  app.manage(state);
  auto& main = sh.add_window("main");
  main.position = {10, 10};
  sh.add_window("main-2");

  shell::RunEvent ready{shell::RunEvent::Kind::Ready};
  handle_run_event(app, ready);
  EXPECT_FALSE(fs::exists(dir / "windows.json"));  // other run events pass through

  shell::RunEvent request{shell::RunEvent::Kind::ExitRequested, std::nullopt};
  handle_run_event(app, request);
  EXPECT_FALSE(request.cancelled);
  const std::string saved = read(dir / "windows.json");
  EXPECT_NE(saved.find("\"main-2\""), std::string::npos);

  // Windows closing during the exit and the final exit change nothing.
  sh.drop_window("main-2");
  windows::track_window_event(app, shell::WindowEvent{"main-2", shell::WindowEventKind::Destroyed});
  main.position = {99, 99};
  windows::track_window_event(app, shell::WindowEvent{"main", shell::WindowEventKind::Moved});
  shell::RunEvent done{shell::RunEvent::Kind::Exit};
  handle_run_event(app, done);
  EXPECT_EQ(read(dir / "windows.json"), saved);
  fs::remove_all(dir);
}

TEST(ExitRunEvents, TheFinalExitSavesWhenNoRequestCameFirstAndRestartIsNeverHeld) {
  windows::reset_for_tests();
  const fs::path dir = temp_dir("final");
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs, Context{}, [dir] { return std::optional<fs::path>(dir); });
  commands::AppState state;
  app.manage(state);
  sh.add_window("main");
  shell::RunEvent done{shell::RunEvent::Kind::Exit};
  handle_run_event(app, done);
  EXPECT_NE(read(dir / "windows.json").find("\"main\""), std::string::npos);

  windows::reset_for_tests();
  shell::RunEvent restart{shell::RunEvent::Kind::ExitRequested, shell::kRestartExitCode};
  handle_run_event(app, restart);
  EXPECT_FALSE(restart.cancelled);
  fs::remove_all(dir);
}

std::atomic<bool> long_call_started{false};
std::expected<std::string, std::string> wait_long(App&) {
  long_call_started = true;
  std::this_thread::sleep_for(3s);
  return std::string("late");
}
constexpr dispatch::Command kLongCallTable[] = {{"wait_long_time", dispatch::Kind::Async, &dispatch::bind<&wait_long>}};

TEST(ExitOrderly, AnExitEndsEveryChildAndAnswersWaitingCalls) {
  const fs::path bin = temp_dir("bin");
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nexec sleep 60\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  shell::HttpShellOptions o;
  o.open_browser = false;
  o.print = [](const std::string&) {};
  shell::HttpShell sh(shell::Assets{}, o);
  ASSERT_TRUE(sh.start().has_value());
  shell::WindowSpec main_window;
  main_window.label = "main";
  ASSERT_TRUE(sh.build_window(main_window).has_value());
  JobPool jobs;
  App app(sh, jobs);
  shell::Handlers h;
  h.dispatch = [&](shell::Invocation&& inv) { return dispatch::dispatch(app, kLongCallTable, std::move(inv)); };
  std::vector<shell::RunEvent::Kind> seen;
  h.on_run_event = [&](shell::RunEvent& e) { seen.push_back(e.kind); };
  std::promise<int> code;
  auto exited = code.get_future();
  std::thread main([&] { code.set_value(sh.run(std::move(h))); });

  ASSERT_TRUE(sh.open("http://127.0.0.1/").has_value());
  ASSERT_EQ(sh.children().running().size(), 1u);
  const pid_t child = sh.children().running()[0];

  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", sh.port());
    c.set_read_timeout(30, 0);
    return c.Post("/ipc/wait_long_time", {{"X-Calvorine-Token", sh.token()}, {"X-Calvorine-Window", "main"}}, "{}",
                  "application/json");
  });
  // The exit must find the call in flight, not still on its way in.
  for (int i = 0; i < 1000 && !long_call_started; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(long_call_started);
  sh.request_exit(std::nullopt);
  ASSERT_EQ(exited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(exited.get(), 0);
  main.join();

  auto reply = waiting.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 422);
  EXPECT_EQ(reply->body, R"("the application is exiting")");
  EXPECT_TRUE(sh.children().running().empty());
  EXPECT_EQ(::kill(child, 0), -1);  // ended and reaped
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(seen, (std::vector<shell::RunEvent::Kind>{shell::RunEvent::Kind::Ready,
                                                      shell::RunEvent::Kind::ExitRequested,
                                                      shell::RunEvent::Kind::Exit}));
  // The port is free again.
  httplib::Client c("127.0.0.1", sh.port());
  EXPECT_FALSE(c.Get("/"));
  jobs.shutdown(0ms);
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(bin);
}

TEST(ExitOrderly, ACancelledExitRequestKeepsRunning) {
  shell::HttpShellOptions o;
  o.open_browser = false;
  o.print = [](const std::string&) {};
  shell::HttpShell sh(shell::Assets{}, o);
  ASSERT_TRUE(sh.start().has_value());
  int requests = 0;
  shell::Handlers h;
  h.on_run_event = [&](shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::ExitRequested && ++requests == 1) e.prevent_exit();
  };
  std::promise<int> code;
  auto exited = code.get_future();
  std::thread main([&] { code.set_value(sh.run(std::move(h))); });
  sh.request_exit(3);
  EXPECT_EQ(exited.wait_for(300ms), std::future_status::timeout);
  sh.request_exit(5);
  ASSERT_EQ(exited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(exited.get(), 5);
  main.join();
}

namespace agent_session = calvorine_machine::agent::session;

// The fake agent processes of this test process that still run (zombies count as ended): the fake
// agent's program carrying this process's fake-agent folder in its environment, whoever its parent
// is now (a grandchild whose parent ended belongs to init).
std::set<pid_t> live_fake_agents(const std::string& marker) {
  const std::filesystem::path fake = std::filesystem::canonical(CALVORINE_FAKE_AGENT);
  std::set<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + name + "/exe", ec) != fake) continue;
    const std::string env = read("/proc/" + name + "/environ");
    if (env.find(marker) == std::string::npos) continue;
    const std::string stat = read("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    out.insert(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return out;
}

class ExitEndsAgents : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Deaf to the terminate signal and to hang-up, with a grandchild that is deaf to both as well.
    install("claude", "ignore_term\ngrandchild " + (fake_dir() / "grandchild").string() + "\nout READY\nhang\n");
    project_ = project_with_repo("EXI");
    marker_ = "FAKE_AGENT_DIR=" + fake_dir().string();
  }
  void TearDown() override {
    for (const pid_t pid : live_fake_agents(marker_)) ::kill(pid, SIGKILL);
    SessionFixture::TearDown();
  }
  // Waits until `n` fake agents and their grandchildren run.
  bool running(std::size_t n) {
    return eventually([&] { return live_fake_agents(marker_).size() >= n; });
  }
  std::string project_;
  std::string marker_;
};

TEST_F(ExitEndsAgents, NoAgentProcessOutlivesTheExit) {
  const agent_session::AgentDriver& claude = agent_session::driver_for(calvorine_machine::harness::HarnessId::Claude);
  const std::string task_id = task(project_, "Exit while it works");

  agent_session::SessionLaunch launch;
  launch.key = task_id;
  launch.harness = &claude;
  launch.session_id = calvorine_core::domain::Event::new_id();
  launch.cwd = repo_;
  ASSERT_TRUE(state_->task_sessions().spawn(calvorine_lib::host::of(*app_), launch));
  ASSERT_TRUE(running(2));

  runner_->worktrees = {repo_};
  ok("start_helper_session", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + "}");
  ASSERT_TRUE(running(4));
  ok("start_free_agent", R"({"projectId":)" + quote(project_) + R"(,"place":{"kind":"allRepos"}})");
  ASSERT_TRUE(running(6));

  // A Steward's Wake runs headless in the state's registry.
  std::shared_ptr<agent_session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), &state_->headless());
  std::promise<bool> wake_done;
  ASSERT_TRUE(agent_session::run_headless(calvorine_lib::host::of(*app_), claude, borrowed, "steward:i-1", repo_, {}, "wake",
                                    std::nullopt, std::nullopt, "steward_wake", std::nullopt, std::nullopt, {}, false,
                                    [&](agent_session::HeadlessOutcome o) { wake_done.set_value(o.stopped); }, nullptr));
  ASSERT_TRUE(running(8));
  ok("global_chat_message", R"({"projectId":)" + quote(project_) + R"(,"sessionId":null,"message":"hello"})");
  ASSERT_TRUE(running(10));
  // The model list asked of the program as the application starts, on a thread the exit does not wait for.
  const std::string program = (bin_ / "claude").string();
  auto models = std::async(std::launch::async, [program] { return calvorine_lib::ai::models::fetch_claude_cli_models(program); });
  ASSERT_TRUE(running(12));

  shell::RunEvent request{shell::RunEvent::Kind::ExitRequested, std::nullopt};
  calvorine_lib::handle_run_event(*app_, request);
  EXPECT_FALSE(request.cancelled);
  // What is left after the exit request is the run's to end as it returns.
  (void)calvorine_core::process::end_all_children(calvorine_machine::process::kGroupGrace);

  EXPECT_EQ(models.wait_for(5s), std::future_status::ready);
  auto wake = wake_done.get_future();
  ASSERT_EQ(wake.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(wake.get());  // the Wake hears it was stopped once its program is gone
  EXPECT_TRUE(eventually([&] { return live_fake_agents(marker_).empty(); }, 3s))
      << live_fake_agents(marker_).size() << " fake agent processes left";
  EXPECT_FALSE(state_->task_sessions().is_running(task_id));
  EXPECT_TRUE(calvorine_lib::free_agent::free_agents_for(project_).empty());
  EXPECT_TRUE(calvorine_lib::helper_session::helper_sessions_for(project_, task_id).empty());
  // A Wake asked for after the exit is refused rather than started with nobody to end it.
  auto late = agent_session::run_headless(calvorine_lib::host::of(*app_), claude, borrowed, "steward:i-2", repo_, {}, "wake",
                                    std::nullopt, std::nullopt, "steward_wake", std::nullopt, std::nullopt, {}, false,
                                    nullptr, nullptr);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "the application is exiting");
}

TEST(ExitOrderlyDeathTest, AFailedContextExitsWith101BeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartOptions options;
  options.open_browser = false;
  options.build_context = []() -> std::expected<Context, std::string> { return std::unexpected(std::string("no assets")); };
  EXPECT_EXIT(run(0, nullptr, options), ::testing::ExitedWithCode(101),
              "the generated application context failed during creation: no assets");
}

}  // namespace
}  // namespace calvorine_lib
