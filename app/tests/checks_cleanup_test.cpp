// The repositories' cleanup commands before review: which repositories run one, how each is run
// (trimmed, in its worktree, with its environment), and the comment that reports the outcomes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "cleanup/cleanup.h"
#include "git/names.h"

namespace calvorine_lib::checks {
namespace {

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;
using store::registry::RepoProvisioning;

// Each test works in its own temporary directory, named through CALVORINE_DATA_DIR, so run_cleanup
// finds only the worktrees that the test made with worktree(). The variable belongs to the whole
// process, so tests of this fixture must not run in parallel threads.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/calvorine-cleanup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CALVORINE_DATA_DIR");
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The task's worktree of a repository, as the workspace lays it out.
  fs::path worktree(const std::string& repo) {
    // The last path part comes from worktree_name, the same name the outcomes carry as `repo`.
    const fs::path p = root_ / "data" / "workspaces" / kTask / calvorine_machine::git::worktree_name(repo);
    fs::create_directories(p);
    return p;
  }
  static constexpr const char* kTask = "7d0c6c1e-2b7f-4c55-9d55-0a3c2f4f7a10";
  fs::path root_;
};

// Of five repositories two run: `docs` has a blank command, `gone` has no worktree, and the
// provisioning of `odd` cannot be read. None of these three turns the whole call into an error.
TEST_F(Cleanup, EachRepositoryWithACommandAndAWorktreeRunsItInThatWorktree) {
  const std::string api = (root_ / "src" / "api").string();
  const std::string web = (root_ / "src" / "web").string();
  const std::string docs = (root_ / "src" / "docs").string();
  const std::string gone = (root_ / "src" / "gone").string();
  const std::string odd = (root_ / "src" / "odd").string();
  const fs::path api_tree = worktree(api);
  worktree(web);
  worktree(docs);
  worktree(odd);
  // The command sees its worktree and its repository's environment; `gone` has no worktree here.
  std::map<std::string, std::string> commands{
      {api, "  test \"$CLEAN_MODE\" = deep && pwd > where.txt && echo tidy  "},
      {web, "echo 'lint: 3 problems'; sleep 0.2; echo 'see above' >&2; exit 2"},
      {docs, "   "},
      {gone, "true"}};
  store::registry::Project project;
  project.repo_paths = {api, web, docs, gone, odd};
  auto outcomes = run_cleanup(
      project, kTask,
      [&](const std::string& repo) -> std::expected<RepoProvisioning, StoreError> {
        // `odd` does have a worktree, so this error is what keeps it out of the outcomes.
        if (repo == odd) return std::unexpected(StoreError::other("unreadable"));
        RepoProvisioning p;
        if (auto it = commands.find(repo); it != commands.end()) p.cleanup_command = it->second;
        return p;
      },
      [&](const std::string& repo) {
        // Only `api` gets CLEAN_MODE. Without it the `test` at the head of its command fails, and
        // the && chain never writes where.txt.
        return repo == api ? EnvPairs{{"CLEAN_MODE", "deep"}} : EnvPairs{};
      });
  ASSERT_TRUE(outcomes) << outcomes.error().display();
  ASSERT_EQ(outcomes->size(), 2u);
  EXPECT_EQ((*outcomes)[0].repo, calvorine_machine::git::worktree_name(api));
  // Trimming takes the outer spaces only; the quotes and inner spacing stay as declared.
  EXPECT_EQ((*outcomes)[0].command, "test \"$CLEAN_MODE\" = deep && pwd > where.txt && echo tidy");
  EXPECT_TRUE((*outcomes)[0].outcome.succeeded()) << (*outcomes)[0].outcome.output_tail;
  // The command writes to a relative path, so finding the file here shows which directory it ran
  // in.
  EXPECT_TRUE(fs::exists(api_tree / "where.txt"));
  EXPECT_EQ((*outcomes)[1].outcome.exit_code, 2);

  const std::string a = (*outcomes)[0].repo;
  const std::string w = (*outcomes)[1].repo;
  // The output of `api` ("tidy") is left out because it succeeded, while `web` gets a block
  // joining stdout and stderr. The short sleep in its command keeps the two streams in a fixed
  // order, which this exact text relies on.
  EXPECT_EQ(summarize_cleanup(*outcomes),
            "Cleanup before review:\n- " + a + " \u00b7 `" + (*outcomes)[0].command + "` \u2014 done\n- " + w +
                " \u00b7 `" + (*outcomes)[1].command + "` \u2014 failed (exit 2)\n\n" + w +
                " output:\n```\nlint: 3 problems\nsee above\n```");
}

TEST_F(Cleanup, StatusWordsOfTheReport) {
  struct Case {
    CommandOutcome outcome;
    const char* status;
  };
  // An exit code of 0 is not enough for "done": the last case has its second flag set and reads as
  // failed. With no exit code, the first flag decides between "timed out" and "could not run".
  const Case cases[] = {{{0, false, false, 5, "quiet"}, "done"},
                        {{std::nullopt, true, false, 5, ""}, "timed out"},
                        {{std::nullopt, false, false, 5, ""}, "could not run"},
                        {{1, false, false, 5, "  "}, "failed (exit 1)"},
                        {{0, false, true, 5, ""}, "failed (exit 0)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Output blank or of a success adds no block.
    EXPECT_EQ(summarize_cleanup({CleanupOutcome{"api", "make clean", c.outcome}}),
              std::string("Cleanup before review:\n- api \u00b7 `make clean` \u2014 ") + c.status);
  }
}

TEST_F(Cleanup, NothingDeclaredRunsNothingAndABadTaskIdIsRefused) {
  store::registry::Project project;
  project.repo_paths = {(root_ / "src" / "api").string()};
  // The worktree exists, so the missing command is the only reason nothing runs.
  worktree(project.repo_paths[0]);
  auto none = run_cleanup(
      project, kTask, [](const std::string&) -> std::expected<RepoProvisioning, StoreError> { return RepoProvisioning{}; },
      [](const std::string&) { return EnvPairs{}; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // No command is declared here either, so the id is refused even when there is nothing to run.
  auto bad = run_cleanup(
      project, "../elsewhere",
      [](const std::string&) -> std::expected<RepoProvisioning, StoreError> { return RepoProvisioning{}; },
      [](const std::string&) { return EnvPairs{}; });
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace calvorine_lib::checks
