// The code-map memos under load from several projects: one repository's slow build holds up
// neither another repository's answer nor another revision's, and one key is still built once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "code_map_service/memo.h"
#include "process/spawn.h"

namespace {

namespace fs = std::filesystem;
using calvorine_lib::commands::CmdResult;

// Holds one memo build open on purpose and checks which other requests can still finish. The
// fixture makes bare-bones git repositories under a temporary folder. The test starts a blocked
// build on one thread, asks for other keys meanwhile, then lets a second caller of the blocked key
// join and releases the build. The builders return distinct numbers, so a result shows whose build
// was used.
class CodeMapMemoLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/calvorine-memo-locks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // An initialised repository without commits is enough: the memo takes its second argument as a
  // plain key, so "head" and "older" need not exist as revisions.
  std::string repo(const std::string& name) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    calvorine_core::process::Command c;
    c.argv = {"git", "-C", dir.string(), "init", "-q"};
    c.timeout = std::chrono::seconds(30);
    auto out = calvorine_core::process::run(c);
    EXPECT_TRUE(out && out->success());
    return dir.string();
  }
  fs::path root_;
};

TEST_F(CodeMapMemoLocks, ASlowBuildHoldsUpNoOtherKey) {
  const std::string slow_repo = repo("slow");
  const std::string other_repo = repo("other");
  calvorine_lib::code_map::Memo<int> memo(8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto slow = std::async(std::launch::async, [&] {
    return memo.get_or(slow_repo, "head", [&]() -> CmdResult<int> {
      started.set_value();
      released.wait();
      return 1;
    });
  });
  // Without this wait the other requests could finish before the slow build began, and the test
  // would pass without any overlap.
  started.get_future().wait();
  struct Ask {
    const char* what;
    std::string repo;
    std::string rev;
    int value;
  } asks[] = {{"another repository", other_repo, "head", 2}, {"another revision of the slow one", slow_repo, "older", 3}};
  for (const auto& a : asks) {
    auto other = std::async(std::launch::async, [&] { return memo.get_or(a.repo, a.rev, [&]() -> CmdResult<int> { return a.value; }); });
    // The ten seconds limit only a failing run; a ready answer ends the wait at once.
    const bool answered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << a.what << " waited for the slow build";
    if (!answered) {
      // The build must be released before returning. A future from `std::async` waits for its task
      // when destroyed, so leaving with the builder still blocked would hang the test.
      release.set_value();
      other.wait();
      slow.wait();
      return;
    }
    auto got = other.get();
    ASSERT_TRUE(got) << a.what;
    EXPECT_EQ(*got, a.value) << a.what;
  }
  // A second caller of the slow key waits for its build rather than building it again.
  auto same = std::async(std::launch::async, [&] { return memo.get_or(slow_repo, "head", []() -> CmdResult<int> { return 9; }); });
  // This builder would return 9 at once if it ran, so still waiting after 200 milliseconds means
  // the call is held by the build in progress.
  EXPECT_EQ(same.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  auto first = slow.get();
  auto second = same.get();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, 1);
  // The second caller gets 1, the first caller's result, and not its own 9.
  EXPECT_EQ(*second, 1);
  // One build each for the slow key, the other repository and the older revision.
  EXPECT_EQ(memo.builds(), 3u);
}

}  // namespace
