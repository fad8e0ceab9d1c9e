// Syncing one of a project's repositories with its upstream through the command table, on real
// repositories cloned from a bare one: the fast-forward, the push, each refusal with the status
// that led to it, and the paths that are not the project's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Runs `sync_repo` on clones that share one bare remote and checks both the report and what git
// then holds. `SetUp` makes the remote and two clones: `local_` is the one usually synced, while
// `other_` plays the colleague whose pushes, made through `upstream_moves`, leave the rest behind.
// `project_of` binds clones to a project, `sync` returns the report, and the static helpers read
// its counts, refusal and status. A refused sync is still a successful answer carrying a reason; a
// path or project that is not known fails the command itself.
class RepoSync : public LinkFixture {
 protected:
  // The base class goes first, as `root_` and `git_repo` come from it. The remote is bare because
  // git by default refuses a push to the branch a repository has checked out.
  void SetUp() override {
    LinkFixture::SetUp();
    const std::string seed = git_repo("seed");
    remote_ = root_ / "remote.git";
    run_git(root_, {"clone", "--quiet", "--bare", seed, remote_.string()});
    local_ = clone("local");
    other_ = clone("other");
  }
  // The clone's branch tracks `origin/main`, and its folder name is the `name` shown in the
  // status.
  fs::path clone(const std::string& name) {
    const fs::path dir = root_ / name;
    run_git(root_, {"clone", "--quiet", remote_.string(), dir.string()});
    return dir;
  }
  // A project holding the given repositories; its id.
  std::string project_of(const std::vector<std::string>& paths) {
    // The list starts as `[`, so a size above 1 means that a path is already in it and a comma is
    // due.
    std::string list = "[";
    for (const auto& p : paths) list += (list.size() > 1 ? "," : "") + quote(p);
    return text_of(ok("create_project", R"({"name":"Sync","key":"SYN","repoPaths":)" + list + "]}"), "id");
  }
  // Goes through `ok`, so it suits refused syncs but not calls that the command rejects.
  json::Value sync(const std::string& project_id, const std::string& path) {
    return ok("sync_repo", R"({"projectId":)" + quote(project_id) + R"(,"repoPath":)" + quote(path) + "}");
  }
  // Commits made in the other clone and pushed, so the local one is behind.
  void upstream_moves(int commits) {
    // Two commits add `up0.txt` and `up1.txt`. One push sends them all, and the local clones learn
    // of them at their next fetch.
    for (int i = 0; i < commits; ++i) commit(other_, "up" + std::to_string(i) + ".txt");
    run_git(other_, {"push", "--quiet", "origin", "HEAD"});
  }
  static std::uint64_t count(const json::Value& v, std::string_view key) {
    const json::Value* n = v.find(key);
    EXPECT_NE(n, nullptr) << key;
    // A missing key has already failed the expectation; 999 avoids a null dereference and matches
    // no count expected here.
    return n == nullptr ? 999 : n->as_u64();
  }
  // The reference points into `report`, so the report must outlive it: keep it in a variable, or
  // use the status within the same expression. The fallback is static for the same reason.
  static const json::Value& status_of(const json::Value& report) {
    static const json::Value none;
    const json::Value* s = report.find("status");
    EXPECT_NE(s, nullptr);
    return s == nullptr ? none : *s;
  }
  // Keeps three cases apart: a missing key, a null (nothing refused) and the reason itself.
  static std::string refusal_of(const json::Value& report) {
    const json::Value* r = report.find("refusal");
    return r == nullptr ? "<no key>" : r->is_null() ? "null" : r->as_string();
  }

  fs::path remote_, local_, other_;
};

TEST_F(RepoSync, ABranchOnlyBehindIsFastForwarded) {
  const auto p = project_of({local_.string()});
  upstream_moves(2);
  const auto report = sync(p, local_.string());
  EXPECT_EQ(count(report, "pulled"), 2u);
  EXPECT_EQ(count(report, "pushed"), 0u);
  EXPECT_EQ(refusal_of(report), "null");
  const json::Value& status = status_of(report);
  ASSERT_TRUE(status.is_object());
  // The status describes the state after the pull; before it, the branch was 2 behind.
  EXPECT_EQ(count(status, "behind"), 0u);
  EXPECT_EQ(text_of(status, "branch"), "main");
  EXPECT_EQ(text_of(status, "upstream"), "origin/main");
  EXPECT_EQ(text_of(status, "name"), "local");
  EXPECT_TRUE(status.find("gap")->is_null());
  EXPECT_FALSE(status.find("fetchedAt")->is_null());  // it fetched first
  EXPECT_TRUE(fs::exists(local_ / "up1.txt"));
  // Equal hashes show a true fast-forward, as a merge or rebase would have made a new commit.
  EXPECT_EQ(git_out(local_, {"rev-parse", "HEAD"}), git_out(other_, {"rev-parse", "HEAD"}));
}

TEST_F(RepoSync, OwnCommitsArePushedEvenFromADirtyCheckout) {
  const auto p = project_of({local_.string()});
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) commit(local_, f);
  // An uncommitted edit. A push sends commits and leaves the working tree alone, so it does not
  // stand in the way as it does for a pull.
  std::ofstream(local_ / "README.md") << "edited\n";
  const auto report = sync(p, local_.string());
  EXPECT_EQ(count(report, "pulled"), 0u);
  EXPECT_EQ(count(report, "pushed"), 3u);
  EXPECT_EQ(refusal_of(report), "null");
  EXPECT_EQ(count(status_of(report), "ahead"), 0u);
  EXPECT_TRUE(status_of(report).find("dirty") != nullptr && status_of(report).find("dirty")->as_bool());
  // Read in the bare repository itself, not from the report.
  EXPECT_EQ(git_out(remote_, {"rev-parse", "main"}), git_out(local_, {"rev-parse", "HEAD"}));
}

TEST_F(RepoSync, AnUpToDateBranchDoesNothing) {
  const auto p = project_of({local_.string()});
  const auto report = sync(p, local_.string());
  EXPECT_EQ(count(report, "pulled"), 0u);
  EXPECT_EQ(count(report, "pushed"), 0u);
  EXPECT_EQ(refusal_of(report), "null");
  EXPECT_EQ(text_of(status_of(report), "head"), git_out(local_, {"rev-parse", "--short", "HEAD"}));
}

TEST_F(RepoSync, EverythingThatNeedsMoreThanAFastForwardIsRefusedWithTheStatusThatLedToIt) {
  const fs::path plain = clone("plain");  // its repository is gone by the time it is synced
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  run_git(empty, {"init", "--quiet"});
  const fs::path detached = clone("detached");
  run_git(detached, {"checkout", "--quiet", "--detach"});
  const fs::path lonely = clone("lonely");
  run_git(lonely, {"checkout", "--quiet", "-b", "mine"});
  const fs::path diverged = clone("diverged");
  // Together with the push below, this makes the clone one ahead and one behind, which no
  // fast-forward can solve.
  commit(diverged, "own.txt");
  const fs::path dirty = clone("dirty");
  std::ofstream(dirty / "README.md") << "edited\n";
  // Comes after all the clones were made, so none of them has this commit yet.
  upstream_moves(1);
  const std::string before = git_out(dirty, {"rev-parse", "HEAD"});

  // The project is created while `plain` is still a repository; its `.git` goes afterwards.
  const auto p = project_of({plain.string(), empty.string(), detached.string(), lonely.string(), diverged.string(),
                             dirty.string()});
  fs::remove_all(plain / ".git");
  const std::pair<fs::path, const char*> cases[] = {
      {plain, "not_a_repo"}, {empty, "no_commits"},  {detached, "detached"},
      {lonely, "no_upstream"}, {diverged, "diverged"}, {dirty, "uncommitted"},
  };
  for (const auto& [path, why] : cases) {
    const auto report = sync(p, path.string());
    EXPECT_EQ(refusal_of(report), why) << path;
    EXPECT_EQ(count(report, "pulled"), 0u) << path;
    EXPECT_EQ(count(report, "pushed"), 0u) << path;
    const json::Value& status = status_of(report);
    const json::Value* gap = status.find("gap");
    ASSERT_NE(gap, nullptr) << path;
    // These two reasons come from comparing with the upstream, so there is no gap and the count is
    // known: 1 behind, which also shows that the sync fetched. For the other four, the refusal
    // repeats the gap.
    if (std::string_view(why) == "diverged" || std::string_view(why) == "uncommitted") {
      EXPECT_TRUE(gap->is_null()) << path;
      EXPECT_EQ(count(status, "behind"), 1u) << path;
    } else {
      EXPECT_EQ(gap->as_string(), why) << path;
    }
  }
  EXPECT_EQ(git_out(dirty, {"rev-parse", "HEAD"}), before);  // nothing pulled over the edit
  EXPECT_EQ(git_out(remote_, {"rev-parse", "main"}), git_out(other_, {"rev-parse", "HEAD"}));  // nothing pushed
  // A folder that is no repository: every key, in order, nothing known.
  EXPECT_EQ(call("sync_repo", R"({"projectId":)" + quote(p) + R"(,"repoPath":)" + quote(plain.string()) + "}").json,
            R"({"pulled":0,"pushed":0,"refusal":"not_a_repo","status":{"path":)" + quote(plain.string()) +
                R"(,"name":"plain","branch":null,"head":null,"upstream":null,"ahead":0,"behind":0,"dirty":false,)"
                R"("gap":"not_a_repo","fetchedAt":null}})");
}

TEST_F(RepoSync, OnlyTheProjectsOwnRepositoriesAsSpelled) {
  const auto p = project_of({local_.string()});
  upstream_moves(1);
  const std::string args = R"({"projectId":)" + quote(p) + R"(,"repoPath":)";
  // The same folder with a slash added, a real clone of the same remote that is not bound, and
  // text that looks like a git option.
  for (const std::string& path : {local_.string() + "/", other_.string(), std::string("--all")}) {
    EXPECT_EQ(refusal("sync_repo", args + quote(path) + "}"), "that repo is not part of this project") << path;
  }
  // The exact spelling still works after the three rejected calls, and brings in the commit they
  // left waiting.
  EXPECT_EQ(count(status_of(ok("sync_repo", args + quote(local_.string()) + "}")), "behind"), 0u);
  EXPECT_EQ(git_out(other_, {"rev-parse", "HEAD"}), git_out(local_, {"rev-parse", "HEAD"}));
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("sync_repo", R"({"projectId":)" + quote(unknown) + R"(,"repoPath":)" + quote(local_.string()) + "}"),
            "project not found: " + unknown);
}

}  // namespace
}  // namespace calvorine_test
