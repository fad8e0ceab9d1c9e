// What a task leaves in a repository, the scratch checkout's removal, and disk usage measured by
// allocated blocks with hard links counted once and links never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/disk_usage.h"
#include "git/cleanup.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

class GitLeftovers : public calvorine_test::GitFixture {};

TEST_F(GitLeftovers, CheckoutDirtyFilesAndUnmergedCommits) {
  const std::string repo = plain_repo("api").string();
  const fs::path ws = root_ / "ws";
  auto nothing = repo_leftovers(repo, ws, "task/one", "main");
  EXPECT_EQ(json::to_text(nothing),
            R"({"repo":"api","worktree":false,"dirtyFiles":[],"branch":false,"base":"main","unmergedCommits":0})");
  fs::create_directories(ws);
  must(repo, {"worktree", "add", "--quiet", "-b", "task/one", (ws / "api").string(), "main"});
  commit(ws / "api", "one");
  commit(ws / "api", "two");
  std::ofstream(ws / "api" / "loose.txt") << "x";
  auto left = repo_leftovers(repo, ws, "task/one", "main");
  EXPECT_TRUE(left.worktree);
  EXPECT_EQ(left.dirty_files, std::vector<std::string>{"loose.txt"});
  EXPECT_TRUE(left.branch);
  EXPECT_EQ(left.unmerged_commits, 2u);
  // A base that names nothing: the count cannot be read, which is never reported as 0.
  EXPECT_EQ(repo_leftovers(repo, ws, "task/one", "nowhere").unmerged_commits, 1u);
}

TEST_F(GitLeftovers, ScratchCheckoutsGoAndOnlyThePruneCanFail) {
  const std::string repo = plain_repo("api").string();
  const fs::path scratch = root_ / "scratch" / "s1";
  must(repo, {"worktree", "add", "--quiet", "--detach", scratch.string(), "main"});
  std::ofstream(scratch / "junk.txt") << "x";
  ASSERT_TRUE(remove_scratch_worktree(repo, scratch));
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(must(repo, {"worktree", "list", "--porcelain"}).find(scratch.string()), std::string::npos);
  auto failed = remove_scratch_worktree((root_ / "not-a-repo").string(), scratch);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("git worktree prune failed: "));
}

TEST_F(GitLeftovers, DiskUsageCountsBlocksOnceAndNeverFollowsLinks) {
  namespace du = calvorine_machine::agent::disk_usage;
  const fs::path top = root_ / "du";
  fs::create_directories(top / "src");
  fs::create_directories(top / "node_modules" / "pkg");
  fs::create_directories(top / "cache" / "deep");
  const std::string block(8192, 'x');
  std::ofstream(top / "src" / "a.bin") << block;
  fs::create_hard_link(top / "src" / "a.bin", top / "src" / "a-link.bin");
  std::ofstream(top / "node_modules" / "pkg" / "b.bin") << block;
  std::ofstream(top / "cache" / "CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55";
  std::ofstream(top / "cache" / "deep" / "c.bin") << block;
  fs::create_directories(root_ / "big");
  std::ofstream(root_ / "big" / "huge.bin") << std::string(1 << 20, 'y');
  fs::create_directory_symlink(root_ / "big", top / "link-to-big");

  auto blocks = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  // Folders take blocks of their own: each counts where the folder holding it counts (the
  // measured folder itself not at all), so node_modules and cache are not build output, their
  // sub-folders are.
  const std::uint64_t reclaimable = blocks(top / "node_modules" / "pkg") + blocks(top / "node_modules" / "pkg" / "b.bin") +
                                    blocks(top / "cache" / "CACHEDIR.TAG") + blocks(top / "cache" / "deep") +
                                    blocks(top / "cache" / "deep" / "c.bin");
  const std::uint64_t folders = blocks(top / "src") + blocks(top / "node_modules") + blocks(top / "cache");
  ASSERT_GT(folders, 0u);
  const std::uint64_t total = blocks(top / "src" / "a.bin") + blocks(top / "link-to-big") + folders + reclaimable;
  EXPECT_EQ(du::disk_usage(top), (du::DiskUsage{total, reclaimable}));
  EXPECT_EQ(du::dir_size(top), total);
  EXPECT_LT(total, 1u << 20);  // the linked directory's megabyte is not in it
  EXPECT_EQ(du::disk_usage(root_ / "missing"), du::DiskUsage{});
}

}  // namespace
}  // namespace calvorine_machine::git
