// Run events and the orderly exit: an accepted exit request saves the layout as it was and marks
// the application as exiting, the final exit saves only when no request came first, an exit ends
// every child the shell started and answers the calls still waiting, and a failed context ends
// the process with status 101.
#include <gtest/gtest.h>

#include <atomic>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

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
    return c.Post("/ipc/wait_long_time", {{"X-Calvorine-Token", sh.token()}}, "{}", "application/json");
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
