// Making folders into repositories: the refusals word for word, the first commit of whatever the
// folder holds, the branch it lands on, and finishing the job after a first commit that failed.
#include <set>

#include "git/init.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace g = calvorine_machine::git;

// Each test prepares a folder in a particular state, passes it to init_repo or refuse_to_init, and
// compares the exact refusal or the report, then asks git what is really there. The user's git
// configuration is part of that state: write_config swaps it to choose the identity and the
// default branch, and so decides whether the first commit can succeed. Refusals are also checked
// for leaving nothing behind, since init_repo may have to create folders. The last test fixes the
// sequence of git runs as the shim logs it.
class GitInit : public GitFixture {
 protected:
  // Truncates the file, so everything SetUp wrote there is gone unless the new text repeats it: a
  // test that still needs commits to work must give the identity again.
  void write_config(const std::string& text) { std::ofstream(root_ / "home" / ".gitconfig", std::ios::trunc) << text; }
  // The fallback text keeps a call that wrongly succeeded from being asked for its error; the
  // comparison in the caller then fails showing "<made>".
  std::string error_of(const fs::path& p) {
    auto r = g::init_repo(p.string());
    EXPECT_FALSE(r) << p;
    return r ? std::string("<made>") : r.error().display();
  }
};

TEST_F(GitInit, RefusesRootsHomeAndFoldersOfRepositories) {
  const std::string home = (root_ / "home").string();
  const fs::path plain = root_ / "plain";
  fs::create_directories(plain / "notes");
  std::ofstream(plain / "a.txt") << "a";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  // The home directory is recognised with or without a trailing slash, but the message repeats the
  // path as it was given. A folder below home, a folder with ordinary contents and a path that
  // does not exist yet are all allowed.
  const Case cases[] = {
      {"/", "/ is a filesystem root \u2014 pick a folder for the project instead."},
      {home, home + " is your home directory. A repository there would take in every file in it \u2014 pick a folder "
                    "for the project instead."},
      {home + "/", home + "/ is your home directory. A repository there would take in every file in it \u2014 pick a "
                          "folder for the project instead."},
      {home + "/sub", std::nullopt},
      {plain.string(), std::nullopt},
      {(root_ / "missing" / "deeper").string(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(g::refuse_to_init(c.path), c.refusal) << c.path;
}

TEST_F(GitInit, AFolderOfRepositoriesIsRefusedNamingThreeSorted) {
  const fs::path projects = root_ / "projects";
  const std::set<std::string> all = {"api", "app", "docs", "infra", "web"};
  // Empty .git directories are enough: the check goes by the entry's presence, not by whether git
  // could open the repository.
  for (const auto& name : all) fs::create_directories(projects / name / ".git");
  fs::create_directories(projects / "plain");
  const std::string head = projects.string() + " already holds git repositories (";
  const std::string tail =
      ") \u2014 it looks like the folder your projects live in rather than a project. Bind one of them, or pick a new "
      "folder inside it.";
  auto refusal = g::refuse_to_init(projects.string());
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(refusal->starts_with(head) && refusal->ends_with(tail)) << *refusal;
  // Which three of the five are named is left open, since a directory is not read in any promised
  // order. The text between head and tail is cut out and only required to hold three different
  // known names, sorted.
  const std::string listed = refusal->substr(head.size(), refusal->size() - head.size() - tail.size());
  std::vector<std::string> names;
  // Splits on ", ": for "api, app, docs" the commas are found at 3 and 8, the next names start at
  // 5 and 10, and the piece with no comma after it ends the loop.
  for (std::size_t at = 0;;) {
    const auto comma = listed.find(", ", at);
    names.push_back(listed.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  ASSERT_EQ(names.size(), 3u) << listed;
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listed;
  // A set drops repeats, so a size of 3 means no name was listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u) << listed;
  for (const auto& n : names) EXPECT_TRUE(all.contains(n)) << n;
  // init_repo refuses with the same text and makes nothing.
  EXPECT_EQ(error_of(projects), *refusal);
  EXPECT_FALSE(fs::exists(projects / ".git"));
  // A file inside counts as a repository's ".git" too (a checkout of a worktree).
  const fs::path one = root_ / "one";
  fs::create_directories(one / "linked");
  std::ofstream(one / "linked" / ".git") << "gitdir: elsewhere\n";
  // With a single repository inside, the list is just its name; `tail` begins with the closing
  // bracket, so it fits here too.
  EXPECT_EQ(g::refuse_to_init(one.string()), one.string() + " already holds git repositories (linked" + tail);
}

TEST_F(GitInit, ANewFolderGetsMainAndAnEmptyFirstCommit) {
  // No defaultBranch is configured, so the "main" in the report cannot have come from the user's
  // settings.
  write_config("[user]\n\tname = T\n\temail = t@example.com\n");
  const fs::path folder = root_ / "parent" / "new" / "repo";
  // Only the parent is made here, leaving init_repo to create both `new` and `repo`.
  fs::create_directories(root_ / "parent");
  auto made = g::init_repo(folder.string());
  ASSERT_TRUE(made) << made.error().display();
  // In order: path, branch, number of files committed, whether the folder was created, and whether
  // a repository was already there.
  EXPECT_EQ(*made, (g::InitReport{folder.string(), "main", 0, true, false}));
  EXPECT_EQ(calvorine_core::json::to_text(*made),
            "{\"path\":" + calvorine_core::json::to_text(folder.string()) +
                ",\"branch\":\"main\",\"files\":0,\"createdFolder\":true,\"existingRepo\":false}");
  EXPECT_EQ(must(folder, {"log", "--format=%s"}), "Initial commit");
  // No file is tracked, yet the commit above exists: an empty folder still gets a commit to start
  // from.
  EXPECT_EQ(must(folder, {"ls-files"}), "");
}

TEST_F(GitInit, FilesAreCommittedOnTheConfiguredBranchAtTheCanonicalPath) {
  write_config("[user]\n\tname = T\n\temail = t@example.com\n[init]\n\tdefaultBranch = trunk\n");
  const fs::path real = root_ / "real";
  fs::create_directories(real / "src");
  std::ofstream(real / "a.txt") << "a";
  std::ofstream(real / "src" / "b.txt") << "b";
  // The call goes through the link, but the report must name the real folder. The comparison holds
  // because root_ was made canonical in SetUp.
  fs::create_directory_symlink(real, root_ / "link");
  auto made = g::init_repo((root_ / "link").string());
  ASSERT_TRUE(made) << made.error().display();
  // Two is the count of files, a.txt and src/b.txt; the folder src is not counted.
  EXPECT_EQ(*made, (g::InitReport{real.string(), "trunk", 2, false, false}));
  EXPECT_EQ(must(real, {"ls-files"}), "a.txt\nsrc/b.txt");
  EXPECT_EQ(must(real, {"status", "--porcelain"}), "");
}

TEST_F(GitInit, RefusesFilesNestedFoldersAndRepositoriesWithCommits) {
  const fs::path repo = plain_repo("outer");
  const fs::path file = root_ / "file.txt";
  std::ofstream(file) << "x";
  EXPECT_EQ(error_of(file), file.string() + " is a file, not a folder");
  const std::string nested_tail =
      " \u2014 initializing here would nest one repo inside another. Bind that repository instead, or pick a folder "
      "outside it.";
  fs::create_directories(repo / "present");
  // One inner folder exists and the other does not, not even its parent. The repository around the
  // second has to be found from the nearest folder that does exist.
  for (const fs::path& inner : {repo / "present", repo / "absent" / "deeper"}) {
    EXPECT_EQ(error_of(inner), inner.string() + " is inside the git repository at " + repo.string() + nested_tail);
  }
  // The refusal has to come before any folder is created, or the missing path would be left half
  // made.
  EXPECT_FALSE(fs::exists(repo / "absent"));
  EXPECT_FALSE(fs::exists(repo / "present" / ".git"));
  const std::string before = must(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(error_of(repo), repo.string() + " is already a git repository with commits");
  EXPECT_EQ(must(repo, {"rev-parse", "HEAD"}), before);
}

TEST_F(GitInit, ARepositoryWithoutCommitsIsCommittedInPlace) {
  const fs::path dir = root_ / "fresh";
  fs::create_directories(dir);
  // HEAD names `work` although it has no commit yet, while the configuration says main. The report
  // must follow the repository and not the setting.
  must(dir, {"init", "--quiet", "--initial-branch=work"});
  std::ofstream(dir / "keep.txt") << "k";
  auto made = g::init_repo(dir.string());
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, (g::InitReport{dir.string(), "work", 1, false, true}));
  EXPECT_EQ(must(dir, {"log", "--format=%s"}), "Initial commit");
}

TEST_F(GitInit, AFailedFirstCommitIsReportedAndFinishedOnTheNextCall) {
  // No identity and no guessing one: git refuses the commit.
  write_config("[user]\n\tuseConfigOnly = true\n[init]\n\tdefaultBranch = main\n");
  const fs::path dir = root_ / "project";
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "a";
  // Only this fixed beginning is compared, because the rest is git's own message and may differ
  // between git versions.
  const std::string prefix = "the repository at " + dir.string() +
                             " was created, but its initial commit failed \u2014 a Task cannot start in a repo with "
                             "no commits. git commit --allow-empty -m Initial commit failed: ";
  const std::string failure = error_of(dir);
  EXPECT_TRUE(failure.starts_with(prefix)) << failure;
  EXPECT_GT(failure.size(), prefix.size()) << "git's own words follow";
  // The repository and what it staged stay.
  EXPECT_EQ(must(dir, {"diff", "--cached", "--name-only"}), "a.txt");
  // The identity is the one thing missing, so supplying it is enough for the next call to finish.
  write_config("[user]\n\tname = T\n\temail = t@example.com\n");
  auto again = g::init_repo(dir.string());
  ASSERT_TRUE(again) << again.error().display();
  // The file was staged by the failed call and still counts as 1. existingRepo is true because the
  // repository from that call is found in place, without commits.
  EXPECT_EQ(*again, (g::InitReport{dir.string(), "main", 1, false, true}));
  EXPECT_EQ(must(dir, {"log", "--format=%s"}), "Initial commit");
}

TEST_F(GitInit, RunsGitOnlyInTheChosenFolderWithTheseWords) {
  // Installed before init_repo, so the log holds each of its runs. The configuration is the one
  // from SetUp, with an identity and main as the default branch.
  install_shim();
  const fs::path dir = root_ / "counted";
  auto made = g::init_repo(dir.string());
  ASSERT_TRUE(made) << made.error().display();
  // The order carries the result: the staged names are counted after `add` and before `commit`,
  // since once committed they would no longer show as a difference. The branch is read last, from
  // the repository itself. Plain `init` needs no branch name here because init.defaultBranch is
  // set.
  const std::vector<std::vector<std::string>> expected = {
      {"rev-parse", "--show-toplevel"},  // is any repository around the new folder
      {"config", "--get", "init.defaultBranch"},
      {"init"},
      {"add", "-A"},
      {"diff", "--cached", "--name-only"},
      {"commit", "--allow-empty", "-m", "Initial commit"},
      {"symbolic-ref", "--short", "HEAD"},
  };
  EXPECT_EQ(git_calls(), expected);
}

}  // namespace
}  // namespace calvorine_test
