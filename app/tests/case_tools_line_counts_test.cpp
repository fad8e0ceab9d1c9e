// Counting the files evidence points at in one git run per repository gives what one run per file
// gives, and checking rows from those counts answers as checking them one by one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "case_tools/evidence.h"
#include "case_tools/evidence_counts.h"
#include "git/diff.h"
#include "git/line_counts.h"
#include "git/runner.h"
#include "json/value.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace case_ = calvorine_machine::mcp::case_;

// Compares two ways of counting lines at a commit, many paths in one call and one path per call,
// and then two ways of checking evidence, with and without counts made beforehand. SetUp commits a
// small repository whose files cover the awkward cases, and `tip_` is the commit that is counted
// at. Both tests read that commit and change nothing, so the single-path answers can serve as the
// measure for the batched ones.
class LineCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because `mkdtemp` replaces the X's in place with the name it picked.
    char pattern[] = "/tmp/calvorine-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The directory is called `api` because the second test looks for the worktree of "/src/api",
    // which goes by that last part.
    repo_ = root_ / "workspace" / "api";
    fs::create_directories(repo_ / "dir");
    write("a.txt", "one\ntwo\n");
    // A last line without a newline still counts, so this file has two lines, as a.txt does.
    write("no_end.txt", "one\ntwo");
    write("empty.txt", "");
    write("dir/b.txt", "x\n");
    write("with space.txt", "1\n2\n3\n");
    write("line\nbreak.txt", "only\n");
    run({"init", "--quiet", "--initial-branch=main"});
    run({"add", "-A"});
    run({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "files"});
    auto head = git::git_indexed(repo_.string(), {"rev-parse", "HEAD"});
    ASSERT_TRUE(head) << head.error().display();
    tip_ = *head;
  }
  void TearDown() override {
    // With an error code given, a failed removal is passed over instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(repo_ / name, std::ios::binary) << text; }
  void run(const std::vector<std::string>& args) {
    auto r = git::git_indexed(repo_.string(), args);
    ASSERT_TRUE(r) << r.error().display();
  }

  fs::path root_;
  fs::path repo_;
  std::string tip_;
};

TEST_F(LineCountsTest, OneBatchCountsAsOneRunPerFileWould) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> lines;
  };
  const std::vector<Case> cases = {
      {"a.txt", 2},          {"no_end.txt", 2},     {"empty.txt", 0},      {"dir/b.txt", 1},
      {"dir", std::nullopt},  // a tree is no file
      {"with space.txt", 3}, {"missing.txt", std::nullopt}, {"line\nbreak.txt", 1},  // counted on its own
      {"a.txt", 2},          // asked twice
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  // The answers stand in the order of the paths, with an entry for repeated and missing ones too,
  // which is why they can be compared by index.
  const auto counts = git::line_counts_at(repo_.string(), tip_, paths);
  ASSERT_EQ(counts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(counts[i], cases[i].lines) << cases[i].path;
    EXPECT_EQ(counts[i], git::line_count_at(repo_.string(), tip_, cases[i].path)) << cases[i].path;
  }
  // A revision that reads as an option runs nothing.
  EXPECT_EQ(git::line_counts_at(repo_.string(), "--all", {"a.txt"}), std::vector<std::optional<std::uint64_t>>{std::nullopt});
  // No paths give an empty result, not an error.
  EXPECT_TRUE(git::line_counts_at(repo_.string(), tip_, {}).empty());
}

TEST_F(LineCountsTest, CheckingFromTheCountsAnswersAsCheckingAlone) {
  const auto repos = case_::workspace_repos_in({"/src/api"}, root_ / "workspace");
  ASSERT_EQ(repos.size(), 1u);
  // The rows cover a range that fits, one that runs past the end, a missing file and a row that
  // names its repository. "./a.txt" and "a.txt" share one count, so four rows give three entries.
  const std::string rows[] = {
      R"({"claim":"reads","kind":"code","path":"a.txt","start_line":1,"end_line":2})",
      R"({"claim":"too far","kind":"code","path":"./a.txt","start_line":1,"end_line":5})",
      R"({"claim":"gone","kind":"test","path":"missing.txt"})",
      R"({"claim":"named","kind":"code","repo":"api","path":"dir/b.txt","start_line":1})",
  };
  std::vector<case_::Evidence> parsed;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto row = case_::read_evidence_row(*calvorine_core::json::parse(rows[i]), i + 1);
    ASSERT_TRUE(row) << rows[i];
    parsed.push_back(*row);
  }
  const auto counted = case_::count_pointed_lines(repos, parsed);
  EXPECT_EQ(counted.size(), 3u);  // a.txt once, missing.txt, dir/b.txt
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const auto alone = case_::check_evidence(repos, i + 1, parsed[i]);
    const auto batched = case_::check_evidence(repos, i + 1, parsed[i], counted);
    // Stops here on a mismatch, because the lines below read a value or an error from both
    // results.
    ASSERT_EQ(alone.has_value(), batched.has_value()) << rows[i];
    if (alone) EXPECT_EQ(*alone, *batched) << rows[i];
    else EXPECT_EQ(alone.error().display(), batched.error().display()) << rows[i];
  }
  EXPECT_FALSE(case_::check_evidence(repos, 2, parsed[1], counted));
  EXPECT_TRUE(case_::check_evidence(repos, 1, parsed[0], counted));
}

}  // namespace
}  // namespace calvorine_test
