// Opening a pull request for a task: the worktree checks after the early refusals, the push to
// origin, the gh call (its body on standard input) and the recorded pull request, on real repositories
// with a scripted gh; and every flag the program gives gh checked against the installed gh's help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fake_gh.h"
#include "lib/process.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

class GithubPullRequest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    gh_.emplace(root_ / "bin");
    write_gh(0);
  }
  void TearDown() override {
    gh_.reset();
    LinkFixture::TearDown();
  }
  // A gh that answers `pr create` with a URL, or fails with `exit_code` when that is not 0.
  void write_gh(int exit_code) {
    gh_->script("cat > \"$D/stdin.txt\"\n"
                "if [ " + std::to_string(exit_code) + " -ne 0 ]; then echo 'pull request create failed' >&2; exit " +
                std::to_string(exit_code) + "; fi\n" +
                "echo 'Creating pull request'\n"
                "echo 'https://github.com/owner/name/pull/17'\n");
  }
  std::vector<std::vector<std::string>> gh_calls() { return gh_->calls(); }
  std::string ids() { return R"("projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_); }

  // A project whose one repository is a clone of a bare origin, and a task in review on a
  // pinned branch.
  void prepare() {
    const auto seed = fs::path(git_repo("seed"));
    origin_ = root_ / "repos" / "origin.git";
    clone_ = root_ / "repos" / "web";
    run_git(root_ / "repos", {"clone", "--quiet", "--bare", seed.string(), origin_.string()});
    run_git(root_ / "repos", {"clone", "--quiet", origin_.string(), clone_.string()});
    project_ = text_of(ok("create_project", R"({"name":"Pulls","key":"PUL","repoPaths":[)" +
                                                quote(clone_.string()) + "]}"),
                       "id");
    ok("set_github_repo", R"({"projectId":)" + quote(project_) + R"(,"repo":"owner/name"})");
    task_ = task(project_, "Ship the login page");
    ok("set_description", "{" + ids() + R"(,"description":"  Adds the form.  "})");
    ok("set_task_branch", "{" + ids() + R"(,"branch":"pul-ship"})");
    ok("change_state", "{" + ids() + R"(,"newState":"in_review"})");
    worktree_ = root_ / "data" / "workspaces" / task_ / "web";
  }
  void add_worktree() {
    fs::create_directories(worktree_.parent_path());
    run_git(clone_, {"worktree", "add", "--quiet", "-b", "pul-ship", worktree_.string(), "main"});
  }

  std::optional<FakeGh> gh_;
  fs::path origin_, clone_, worktree_;
  std::string project_, task_;
};

TEST_F(GithubPullRequest, WorktreeChecksComeInOrderAndRecordNothing) {
  prepare();
  EXPECT_EQ(refusal("create_github_pr", "{" + ids() + "}"),
            "this task has no worktree yet \u2014 start it and let the agent commit first");
  add_worktree();
  EXPECT_EQ(refusal("create_github_pr", "{" + ids() + "}"),
            "the task branch has no commits beyond the base branch \u2014 nothing to open a PR for");
  commit(worktree_, "login.html");
  std::ofstream(worktree_ / "login.html") << "edited, not committed\n";
  EXPECT_EQ(refusal("create_github_pr", "{" + ids() + "}"),
            "the worktree has uncommitted changes \u2014 commit them before creating a PR");
  EXPECT_TRUE(gh_calls().empty());
  EXPECT_EQ(git_out(origin_, {"branch", "--list", "pul-ship"}), "");
  EXPECT_TRUE(read_task(project_, task_).pull_requests.empty());
}

TEST_F(GithubPullRequest, PushesTheBranchOpensThePullRequestAndRecordsIt) {
  prepare();
  add_worktree();
  commit(worktree_, "login.html");
  const json::Value answered = ok("create_github_pr", "{" + ids() + "}");
  // The branch reached origin before gh was asked.
  EXPECT_EQ(git_out(origin_, {"rev-parse", "refs/heads/pul-ship"}), git_out(worktree_, {"rev-parse", "HEAD"}));
  const auto calls = gh_calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string> want{"pr",
                                      "create",
                                      "--repo=owner/name",
                                      "--base=main",
                                      "--head=pul-ship",
                                      "--title=Ship the login page",
                                      "--body-file=-"};
  EXPECT_EQ(calls[0], want);
  // The body goes to gh on its standard input, not as a word of its argument list.
  std::ifstream body_in(root_ / "bin" / "stdin.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body_in), {}), "Adds the form.\n\nCalvorine task PUL-1.");
  const json::Value* prs = answered.find("pullRequests");
  ASSERT_NE(prs, nullptr);
  ASSERT_EQ(prs->as_array().size(), 1u);
  EXPECT_EQ(text_of(prs->as_array()[0], "url"), "https://github.com/owner/name/pull/17");
  const auto stored = read_task(project_, task_);
  ASSERT_EQ(stored.pull_requests.size(), 1u);
  EXPECT_EQ(stored.pull_requests[0].number, 17);
  EXPECT_EQ(stored.pull_requests[0].repo, "owner/name");
}

TEST_F(GithubPullRequest, AFailingGhLeavesTheBranchPushedAndRecordsNothing) {
  prepare();
  add_worktree();
  commit(worktree_, "login.html");
  write_gh(1);
  const std::string why = refusal("create_github_pr", "{" + ids() + "}");
  EXPECT_NE(why.find("pull request create failed"), std::string::npos) << why;
  EXPECT_NE(git_out(origin_, {"rev-parse", "refs/heads/pul-ship"}), "");
  EXPECT_TRUE(read_task(project_, task_).pull_requests.empty());
}

// The command lines the program gives gh, checked offline against the gh Debian ships (its
// `--help` for each subcommand), so that the scripted gh above cannot accept a flag the real one
// would refuse. Skipped where no gh is installed.
TEST(GhFlags, EveryFlagTheProgramPassesIsOneGhKnows) {
  const char* path = std::getenv("PATH");
  bool found = false;
  for (std::string dirs = path ? path : ""; !dirs.empty();) {
    const auto colon = dirs.find(':');
    const std::string dir = dirs.substr(0, colon);
    dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
    found = found || std::filesystem::exists(std::filesystem::path(dir) / "gh");
  }
  if (!found) GTEST_SKIP() << "gh is not installed (scripts/install-deps installs it)";
  const auto home = std::filesystem::temp_directory_path() / "calvorine-gh-flags";
  std::filesystem::create_directories(home);
  const std::pair<std::vector<std::string>, std::vector<std::string>> lines[] = {
      {{"issue", "create"}, {"--repo", "--title", "--body-file", "--label", "--assignee"}},
      {{"issue", "view"}, {"--repo", "--json"}},
      {{"issue", "list"}, {"--repo", "--state", "--limit", "--json", "--search"}},
      {{"pr", "create"}, {"--repo", "--base", "--head", "--title", "--body-file"}},
      {{"pr", "view"}, {"--repo", "--json"}},
      {{"label", "list"}, {"--repo", "--limit", "--json"}},
      {{"label", "create"}, {"--repo", "--color", "--force"}},
  };
  for (const auto& [sub, flags] : lines) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"gh"};
    cmd.argv.insert(cmd.argv.end(), sub.begin(), sub.end());
    cmd.argv.push_back("--help");
    // No account and no network: help is read from the program alone.
    cmd.env = {{"HOME", home.string()}, {"GH_CONFIG_DIR", (home / "config").string()}, {"GH_NO_UPDATE_NOTIFIER", "1"}};
    auto out = calvorine_lib::process::run(cmd);
    ASSERT_TRUE(out) << sub[0] << " " << sub[1];
    const std::string help = out->out + out->err;
    for (const auto& flag : flags) EXPECT_NE(help.find(flag + " "), std::string::npos) << "gh " << sub[0] << " " << sub[1] << " has no " << flag;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace calvorine_test
