// The change-view commands through the command table on a real repository: a task's changes with
// their progress events, one commit as the changes view shows it, the changes since a review, and
// the refusals of each with their exact texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "changes/compute.h"
#include "env_vars.h"
#include "git_commands/changes.h"
#include "link_commands_fixture.h"
#include "support.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Runs the change-view commands with JSON arguments against a real repository and checks the
// answers against what git itself reports. SetUp creates the project, the task and its branch in
// that order, since each step needs the id from the one before. It ends with one commit on
// `feat/work` that `main` does not have, and with `main` checked out. Tests that add commits build
// on that state, so the branch they check out decides where their work lands.
class ChangesCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The cache is shared within the process, so it is emptied to keep results from an earlier
    // test out of this one.
    calvorine_machine::changes::cache::clear_for_tests();
    // Put back when the test ends, so no later test commits as this one.
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) identity_.set(k, "Tester");
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) identity_.set(k, "tester@example.com");
    repo_ = git_repo("alpha");
    p_ = text_of(ok("create_project", R"({"name":"Git","key":"GIT","repoPaths":[)" + quote(repo_) + "]}"), "id");
    t_ = task(p_, "Work");
    // The branch is recorded on the task before it exists in the repository; the checkout below
    // creates it under the same name.
    ok("set_task_branch", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t_) + R"(,"branch":"feat/work"})");
    run_git(repo_, {"checkout", "--quiet", "-b", "feat/work"});
    commit(repo_, "work.txt");
    run_git(repo_, {"checkout", "--quiet", "main"});
  }
  std::string subject() const { return R"({"kind":"task","id":)" + quote(t_) + "}"; }
  // A piece of JSON without braces, so callers can add further keys after it and close the object
  // themselves.
  std::string pid() const { return R"("projectId":)" + quote(p_); }

  calvorine_machine::test_env::Env identity_;
  std::string repo_, p_, t_;
};

// Follows one request twice, through the answer it returns and through the progress events the
// shell collected meanwhile.
TEST_F(ChangesCommands, ChangesAnswerTheViewAndTellEveryProgressReport) {
  const auto v = ok("changes", "{" + pid() + R"(,"subject":)" + subject() + "}");
  ASSERT_TRUE(v.find("subject"));
  EXPECT_EQ(text_of(*v.find("subject"), "id"), t_);
  const auto& repos = v.find("repos")->as_array();
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(text_of(repos[0], "tip"), git_out(repo_, {"rev-parse", "feat/work"}));
  // `main` has not moved since the branch was cut, so the point the changes are measured from is
  // still its tip.
  EXPECT_EQ(text_of(repos[0], "point"), git_out(repo_, {"rev-parse", "main"}));
  const auto& whole = *repos[0].find("whole");
  EXPECT_EQ(text_of(whole, "branch"), "feat/work");
  EXPECT_EQ(text_of(whole, "base"), "main");
  ASSERT_EQ(whole.find("files")->as_array().size(), 1u);
  EXPECT_TRUE(repos[0].find("slices")->as_array().empty());
  ASSERT_EQ(repos[0].find("hunks")->as_array().size(), 1u);
  EXPECT_TRUE(repos[0].find("hunks")->as_array()[0].find("direct")->as_bool());

  std::vector<calvorine_core::json::Value> progress;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "changes://progress") progress.push_back(e.payload);
  }
  ASSERT_GE(progress.size(), 3u);
  // The first report goes out before any repository is known, hence the null name and the zeros.
  // The text is compared whole, so a key added to the event shows up here.
  EXPECT_EQ(calvorine_core::json::to_text(progress.front()),
            R"({"done":0,"phase":"locating","projectId":)" + quote(p_) +
                R"(,"repo":null,"repoIndex":0,"repos":0,"subject":{"id":)" + quote(t_) + R"(,"kind":"task"},"total":0})");
  EXPECT_EQ(text_of(progress[1], "phase"), "diff");
  EXPECT_EQ(text_of(progress[1], "repo"), "alpha");
  EXPECT_EQ(text_of(progress.back(), "phase"), "attributing");
}

// The branch has one commit, so asking for that commit and asking for what came after `main` both
// lead to the same single file.
TEST_F(ChangesCommands, OneCommitAndTheChangesSinceAReview) {
  const std::string tip = git_out(repo_, {"rev-parse", "feat/work"});
  const auto c = ok("changes_commit", "{" + pid() + R"(,"repo":"alpha","sha":)" + quote(tip) + "}");
  EXPECT_EQ(text_of(c, "sha"), tip);
  EXPECT_EQ(text_of(c, "repo"), "alpha");
  EXPECT_EQ(text_of(c, "subject"), "work.txt");
  EXPECT_EQ(c.find("files")->as_array().size(), 1u);

  // Taking the tip of `main` as the reviewed commit leaves the whole branch as new since the
  // review.
  const std::string base = git_out(repo_, {"rev-parse", "main"});
  const auto since =
      ok("changes_since_review", "{" + pid() + R"(,"reviewed":[["alpha",)" + quote(base) + R"(]],"subject":)" + subject() + "}");
  ASSERT_EQ(since.as_array().size(), 1u);
  EXPECT_EQ(text_of(since.as_array()[0], "reviewed"), base);
  EXPECT_EQ(since.as_array()[0].find("files")->as_array().size(), 1u);
}

using calvorine_index::testing::PeakGrowth;

// Three text files of 400 MB on the task's branch: the changes answer with each file listed, its
// text left out and its size said, while the memory grows by far less than one of them (whole,
// one took the program to 1.4 GB and three past a 5 GB cap).
TEST_F(ChangesCommands, ThreeFilesOfFourHundredMegabytesAnswerWithTheirSizes) {
  run_git(repo_, {"checkout", "--quiet", "feat/work"});
  std::string block;
  for (int i = 0; i < 1024; ++i) block += "a line of a very large generated text file, number " + std::to_string(i) + "\n";
  constexpr std::size_t kFile = 400'000'000;
  for (const char* name : {"huge-1.txt", "huge-2.txt", "huge-3.txt"}) {
    std::ofstream out(fs::path(repo_) / name, std::ios::binary);
    // Writing the name before each block makes the three files differ, so git stores three
    // separate objects. The name is not counted in `written`, and the last block may run over, so
    // a file has at least 400 MB.
    for (std::size_t written = 0; written < kFile; written += block.size()) out << name << block;
  }
  // The lowest compression level above none keeps adding this much text from taking too long.
  run_git(repo_, {"-c", "core.compression=1", "add", "huge-1.txt", "huge-2.txt", "huge-3.txt"});
  run_git(repo_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "huge"});
  run_git(repo_, {"checkout", "--quiet", "main"});
  for (const char* name : {"huge-1.txt", "huge-2.txt", "huge-3.txt"}) fs::remove(fs::path(repo_) / name);

  // Created after the files are written and committed, so the growth looked at is that of the
  // command and not of the preparation.
  const PeakGrowth peak;
  const auto v = ok("changes", "{" + pid() + R"(,"subject":)" + subject() + "}");
  // The three texts together are at least 1200 MB, about 1144 MiB, so holding all of them would go
  // far past this limit.
  EXPECT_LT(peak.mib(), 400);
  const auto& repos = v.find("repos")->as_array();
  ASSERT_EQ(repos.size(), 1u);
  const auto& files = repos[0].find("whole")->find("files")->as_array();
  // The three large files and the work.txt that SetUp committed. They come sorted by path, which
  // puts work.txt last.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(text_of(files[3], "path"), "work.txt");
  for (int i = 0; i < 3; ++i) {
    const std::string diff = text_of(files[i], "diff");
    EXPECT_EQ(text_of(files[i], "path"), "huge-" + std::to_string(i + 1) + ".txt");
    EXPECT_TRUE(diff.starts_with("diff --git a/huge-" + std::to_string(i + 1) + ".txt")) << diff.substr(0, 200);
    // The usual diff header stays, and a sentence stands where the text would be, so a reader can
    // still tell which file is meant.
    EXPECT_NE(diff.find("\nThis file's diff is "), std::string::npos) << diff.substr(0, 400);
    EXPECT_LT(diff.size(), 4096u);
  }
}

// A small commit's files answer as git's own patch of each, byte for byte.
TEST_F(ChangesCommands, ASmallCommitsFilesAreGitsOwnPatches) {
  // A tab, trailing blanks and, in the next file, an accented letter and a missing final newline
  // are details that are easily lost when a patch is rebuilt.
  std::ofstream(fs::path(repo_) / "README.md") << "hello\n\tand more, with a trailing blank   \nlast\n";
  std::ofstream(fs::path(repo_) / "new.txt") << "caf\xc3\xa9\nno end";
  run_git(repo_, {"add", "-A"});
  run_git(repo_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "small"});
  const std::string sha = git_out(repo_, {"rev-parse", "HEAD"});
  const auto c = ok("changes_commit", "{" + pid() + R"(,"repo":"alpha","sha":)" + quote(sha) + "}");
  const auto& files = c.find("files")->as_array();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    const std::string path = text_of(f, "path");
    // The two switches keep external diff programs and text converters set up on the machine out
    // of the expected patch. `sha^` is the commit's parent.
    EXPECT_EQ(text_of(f, "diff"), git_out(repo_, {"diff", "--no-ext-diff", "--no-textconv", sha + "^", sha, "--", path}))
        << path;
  }
}

// Each row gives a command, its arguments and the full text of the refusal. They cover a missing
// key, an unknown project, task or repository, and commits that do not exist.
TEST_F(ChangesCommands, RefusalsSayWhatIsWrongInTheSystemsWords) {
  // Has the form of a real id, so the refusal is about a thing not found and not about a malformed
  // id.
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  const std::string other_subject = R"({"kind":"task","id":)" + quote(unknown) + "}";
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"changes", "{" + pid() + "}",
       "invalid args `subject` for command `changes`: command changes missing required key subject"},
      {"changes", R"({"projectId":)" + quote(unknown) + R"(,"subject":)" + subject() + "}", "project not found: " + unknown},
      {"changes", "{" + pid() + R"(,"subject":)" + other_subject + "}", "task not found: " + unknown},
      {"changes_since_review", "{" + pid() + R"(,"reviewed":[["alpha","zzz"]],"subject":)" + subject() + "}",
       "the reviewed commit `zzz` does not exist in alpha"},
      {"changes_since_review", "{" + pid() + R"(,"reviewed":[["alpha","--output=x"]],"subject":)" + subject() + "}",
       "the reviewed commit `--output=x` does not exist in alpha"},
      {"changes_commit", "{" + pid() + R"(,"repo":"beta","sha":"HEAD"})", "this project has no repository named `beta`"},
      {"changes_commit", "{" + pid() + R"(,"repo":"alpha","sha":"nope"})", "commit `nope` does not exist in this repo"},
      {"changes_commit", "{" + pid() + R"(,"repo":"alpha"})",
       "invalid args `sha` for command `changes_commit`: command changes_commit missing required key sha"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.text) << c.command << " " << c.args;
  // Git reads `--output=x` as an option that names a file to write. The missing file shows that
  // the value from the table did not act as one.
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "x"));
}

TEST_F(ChangesCommands, TipsOfAHandOffAreTheBranchTipsOrNothing) {
  calvorine_core::domain::ChangesSubject s{calvorine_core::domain::ChangesSubject::Task{t_}};
  // Calls the function directly instead of through the command table, with a subject built as a
  // value rather than read from JSON.
  const auto tips = calvorine_lib::git_commands::changes_tips(*state_, p_, s);
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].repo, "alpha");
  EXPECT_EQ(tips[0].commit, git_out(repo_, {"rev-parse", "feat/work"}));
  // An unknown task gives an empty list here, where the `changes` command refuses the same id with
  // "task not found".
  s.v = calvorine_core::domain::ChangesSubject::Task{"0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11"};
  EXPECT_TRUE(calvorine_lib::git_commands::changes_tips(*state_, p_, s).empty());
}

}  // namespace
}  // namespace calvorine_test
