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

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

class ChangesCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    calvorine_machine::changes::cache::clear_for_tests();
    // Put back when the test ends, so no later test commits as this one.
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) identity_.set(k, "Tester");
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) identity_.set(k, "tester@example.com");
    repo_ = git_repo("alpha");
    p_ = text_of(ok("create_project", R"({"name":"Git","key":"GIT","repoPaths":[)" + quote(repo_) + "]}"), "id");
    t_ = task(p_, "Work");
    ok("set_task_branch", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t_) + R"(,"branch":"feat/work"})");
    run_git(repo_, {"checkout", "--quiet", "-b", "feat/work"});
    commit(repo_, "work.txt");
    run_git(repo_, {"checkout", "--quiet", "main"});
  }
  std::string subject() const { return R"({"kind":"task","id":)" + quote(t_) + "}"; }
  std::string pid() const { return R"("projectId":)" + quote(p_); }

  calvorine_machine::test_env::Env identity_;
  std::string repo_, p_, t_;
};

TEST_F(ChangesCommands, ChangesAnswerTheViewAndTellEveryProgressReport) {
  const auto v = ok("changes", "{" + pid() + R"(,"subject":)" + subject() + "}");
  ASSERT_TRUE(v.find("subject"));
  EXPECT_EQ(text_of(*v.find("subject"), "id"), t_);
  const auto& repos = v.find("repos")->as_array();
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(text_of(repos[0], "tip"), git_out(repo_, {"rev-parse", "feat/work"}));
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
  EXPECT_EQ(calvorine_core::json::to_text(progress.front()),
            R"({"done":0,"phase":"locating","projectId":)" + quote(p_) +
                R"(,"repo":null,"repoIndex":0,"repos":0,"subject":{"id":)" + quote(t_) + R"(,"kind":"task"},"total":0})");
  EXPECT_EQ(text_of(progress[1], "phase"), "diff");
  EXPECT_EQ(text_of(progress[1], "repo"), "alpha");
  EXPECT_EQ(text_of(progress.back(), "phase"), "attributing");
}

TEST_F(ChangesCommands, OneCommitAndTheChangesSinceAReview) {
  const std::string tip = git_out(repo_, {"rev-parse", "feat/work"});
  const auto c = ok("changes_commit", "{" + pid() + R"(,"repo":"alpha","sha":)" + quote(tip) + "}");
  EXPECT_EQ(text_of(c, "sha"), tip);
  EXPECT_EQ(text_of(c, "repo"), "alpha");
  EXPECT_EQ(text_of(c, "subject"), "work.txt");
  EXPECT_EQ(c.find("files")->as_array().size(), 1u);

  const std::string base = git_out(repo_, {"rev-parse", "main"});
  const auto since =
      ok("changes_since_review", "{" + pid() + R"(,"reviewed":[["alpha",)" + quote(base) + R"(]],"subject":)" + subject() + "}");
  ASSERT_EQ(since.as_array().size(), 1u);
  EXPECT_EQ(text_of(since.as_array()[0], "reviewed"), base);
  EXPECT_EQ(since.as_array()[0].find("files")->as_array().size(), 1u);
}

TEST_F(ChangesCommands, RefusalsSayWhatIsWrongInTheSystemsWords) {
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
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "x"));
}

TEST_F(ChangesCommands, TipsOfAHandOffAreTheBranchTipsOrNothing) {
  calvorine_core::domain::ChangesSubject s{calvorine_core::domain::ChangesSubject::Task{t_}};
  const auto tips = calvorine_lib::git_commands::changes_tips(*state_, p_, s);
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].repo, "alpha");
  EXPECT_EQ(tips[0].commit, git_out(repo_, {"rev-parse", "feat/work"}));
  s.v = calvorine_core::domain::ChangesSubject::Task{"0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11"};
  EXPECT_TRUE(calvorine_lib::git_commands::changes_tips(*state_, p_, s).empty());
}

}  // namespace
}  // namespace calvorine_test
