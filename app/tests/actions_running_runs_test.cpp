// The table of running action runs: stopping one run, stopping the runs under a folder (whole path
// components, waiting for them to end), and the workspace clean-up stopping them before git removes it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "actions/running_runs.h"
#include "desktop_replica/workspace_cleanup.h"

namespace calvorine_lib::actions {
namespace {

// A run whose runner ends it when its flag is raised, as the shell-command runner does.
class FakeRun {
 public:
  // The handle's stop flag is kept in flag_, so the table and this object share one atomic. The
  // run is listed before its thread starts, so the thread's own remove cannot come ahead of the
  // add. With obeys false no thread starts: the flag can be raised, but the run stays listed until
  // destruction.
  FakeRun(std::string id, std::filesystem::path ground, bool obeys = true) : id_(std::move(id)) {
    RunHandle handle;
    handle.ground = std::move(ground);
    flag_ = handle.stop;
    running_runs::add(id_, handle);
    if (!obeys) return;
    thread_ = std::thread([this, ground = handle.ground] {
      while (!flag_->load() && !quit_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // What the run's folder looked like when the stop reached it.
      folder_was_there_ = std::filesystem::exists(ground);
      // Taken off the table only after the folder check is stored, so whoever waits for the entry
      // to vanish cannot delete the folder before it was looked at.
      running_runs::remove(id_);
    });
  }
  // quit_ ends the thread of a run that was never stopped; without it join would block forever.
  // The remove here is for a run without a thread, which nothing else unlists.
  ~FakeRun() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    running_runs::remove(id_);
  }
  bool stopped() const { return flag_->load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool folder_was_there() const { return folder_was_there_; }

 private:
  std::string id_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> folder_was_there_{false};
  std::thread thread_;
};

TEST(ActionRuns, StoppingOneRunByItsId) {
  EXPECT_FALSE(stop_run("no-such-run"));
  FakeRun run("run-1", "/work/x");
  EXPECT_TRUE(stop_run("run-1"));
  EXPECT_TRUE(run.stopped());
  // The flag is up at once, but the entry goes only when the thread wakes from its 5 ms sleep, so
  // the table is checked after the join.
  run.join();
  EXPECT_FALSE(running_runs::contains("run-1"));
  EXPECT_FALSE(stop_run("run-1")) << "an ended run is not stopped again";
}

TEST(ActionRuns, RunsUnderAFolderAreStoppedAndWaitedFor) {
  struct Case {
    const char* ground;
    bool under;
  };
  // Three grounds count as under: /ws/task-1/./api/../web resolves to /ws/task-1/web. /ws/task-10
  // shares the text but not the component, and /ws is a parent.
  const Case cases[] = {{"/ws/task-1", true},      {"/ws/task-1/api", true}, {"/ws/task-1/./api/../web", true},
                        {"/ws/task-10", false},    {"/ws/task", false},      {"/ws", false},
                        {"/repo/checkout", false}};
  for (const char* folder : {"/ws/task-1", "/ws/task-1/"}) {
    SCOPED_TRACE(folder);
    // Declared inside the loop so the runs are destroyed and unlisted before the second spelling
    // of the folder reuses the same ids.
    std::vector<std::unique_ptr<FakeRun>> runs;
    std::size_t want = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      runs.push_back(std::make_unique<FakeRun>("run-" + std::to_string(i), cases[i].ground));
      if (cases[i].under) ++want;
    }
    EXPECT_EQ(stop_runs_under(folder), want);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].ground);
      EXPECT_EQ(runs[i]->stopped(), cases[i].under);
      // The call came back only once the stopped runs had ended.
      EXPECT_EQ(running_runs::contains("run-" + std::to_string(i)), !cases[i].under);
    }
  }
  EXPECT_EQ(stop_runs_under("/nothing/here"), 0u);
}

TEST(ActionRuns, ARunThatDoesNotEndIsCountedAndLeftListed) {
  FakeRun stubborn("run-stubborn", "/ws/task-2", false);
  // The wait gives up after 100 ms, and the count still includes the run that was told to stop but
  // did not end.
  EXPECT_EQ(stop_runs_under("/ws/task-2", std::chrono::milliseconds(100)), 1u);
  EXPECT_TRUE(stubborn.stopped());
  EXPECT_TRUE(running_runs::contains("run-stubborn"));
}

TEST(ActionRuns, WorkspaceCleanUpStopsTheRunsInItBeforeRemovingIt) {
  // mkdtemp writes the generated name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/calvorine-runs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path workspace = std::filesystem::path(tmpl) / "task-ws";
  std::filesystem::create_directories(workspace / "api");
  FakeRun inside("run-in-ws", workspace / "api");
  // A sibling of the workspace under the same temporary folder, so it must be neither stopped nor
  // counted in the message below.
  FakeRun beside("run-beside", std::filesystem::path(tmpl) / "other");

  ::testing::internal::CaptureStderr();
  const auto cleaned = calvorine_lib::replica::workspace_cleanup::cleanup_workspace_reporting({}, workspace, "b", false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cleanup: stopped 1 action run(s) in " + workspace.string() + "\n"), std::string::npos) << said;
  inside.join();
  EXPECT_TRUE(inside.folder_was_there()) << "the folder went before its run was stopped";
  EXPECT_FALSE(beside.stopped());
  EXPECT_FALSE(std::filesystem::exists(workspace));
  EXPECT_TRUE(cleaned.warnings.empty());

  // Nothing left to stop: nothing is said.
  std::filesystem::create_directories(workspace);
  ::testing::internal::CaptureStderr();
  (void)calvorine_lib::replica::workspace_cleanup::cleanup_workspace_reporting({}, workspace, "b", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("action run"), std::string::npos);
  // The error_code overload keeps a failed removal from throwing out of the test.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace calvorine_lib::actions
