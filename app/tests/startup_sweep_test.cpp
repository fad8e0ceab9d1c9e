// The start-up sweeps of action and review-session checkouts: which folders go, which stay, and
// the one line each writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "actions/running_runs.h"
#include "actions/sweep.h"
#include "review_session/sweep.h"

namespace {

namespace fs = std::filesystem;

// Both sweeps find their folders through CALVORINE_DATA_DIR, so each test points it at a fresh
// temporary directory and drops the variable and the directory afterwards.
class StartupSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", root_.c_str(), 1);
    // The start time the sweeps are given. Folders from old_folder are stamped five minutes
    // earlier, so they count as left over from before it.
    cutoff_ = fs::file_time_type::clock::now();
  }
  void TearDown() override {
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void old_folder(const fs::path& p) {
    // The folder comes first and its time second, since creating it stamps the current time.
    // Adding an entry inside it later would renew that time as well.
    fs::create_directories(p);
    fs::last_write_time(p, cutoff_ - std::chrono::minutes(5));
  }
  fs::path root_;
  fs::file_time_type cutoff_;
};

TEST_F(StartupSweep, ReviewFoldersOfRunsAndLiveSessionsStay) {
  const fs::path dir = root_ / "review-worktrees";
  old_folder(dir / "run-42");
  old_folder(dir / "sess-live");
  old_folder(dir / "sess-gone");
  ::testing::internal::CaptureStderr();
  // All three folders are equally old. The list of live sessions keeps sess-live, run-42 stays
  // without being listed, and only sess-gone is counted.
  calvorine_lib::review_session::sweep_orphaned_worktrees(cutoff_, {"sess-live"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[review-session] removed 1 orphaned session worktree(s)\n");
  EXPECT_TRUE(fs::exists(dir / "run-42"));
  EXPECT_TRUE(fs::exists(dir / "sess-live"));
  EXPECT_FALSE(fs::exists(dir / "sess-gone"));
}

TEST_F(StartupSweep, ActionFoldersOlderThanTheStartGoAndNothingIsSaidWhenNoneDo) {
  const fs::path dir = root_ / "action-worktrees";
  old_folder(dir / "run-a");
  old_folder(dir / "run-b");
  ::testing::internal::CaptureStderr();
  calvorine_lib::actions::sweep_orphaned_worktrees(cutoff_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "actions: removed 2 orphaned action worktree(s)\n");
  EXPECT_TRUE(fs::is_empty(dir));

  ::testing::internal::CaptureStderr();
  // The second sweep finds action-worktrees present but empty, so a count of zero writes no line.
  calvorine_lib::actions::sweep_orphaned_worktrees(cutoff_);
  calvorine_lib::review_session::sweep_orphaned_worktrees(cutoff_, {});  // no folder at all
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A run still going keeps its folder however old the folder looks.
TEST_F(StartupSweep, TheFolderOfARunningRunStays) {
  const fs::path dir = root_ / "action-worktrees";
  old_folder(dir / "run-live");
  old_folder(dir / "run-gone");
  // The handle's path lies one level below the folder that must stay. The id is the folder's own
  // name.
  calvorine_lib::actions::running_runs::add("run-live", calvorine_lib::actions::RunHandle{dir / "run-live" / "app"});
  ::testing::internal::CaptureStderr();
  calvorine_lib::actions::sweep_orphaned_worktrees(cutoff_);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The entry is held outside the fixture, so TearDown would not drop it.
  calvorine_lib::actions::running_runs::remove("run-live");
  EXPECT_EQ(said, "actions: removed 1 orphaned action worktree(s)\n");
  EXPECT_TRUE(fs::exists(dir / "run-live"));
  EXPECT_FALSE(fs::exists(dir / "run-gone"));
}

}  // namespace
