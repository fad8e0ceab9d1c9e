// Commit history on real repositories: the graph with its truncation, parents and decorations,
// task and branch listings, observed session commits, commit details and messages, and the base
// commits a branch lacks; and the commit-line parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "git/history.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The tests make a known shape of commits, read it back through the history functions and compare
// subjects, parents, files and order. Some go further and install the fixture's git shim, which
// turns the words of each git run into something to assert on. The shim goes in only after the
// commits are made, so that the setup's own runs stay out of the log, and reading the log empties
// it. Two tests need no repository: one feeds text straight to the parser, the other pins the JSON
// of a record left mostly unset.
class GitHistory : public calvorine_test::GitFixture {};

TEST(GitCommitLines, ParsingKeepsFieldsUntrimmed) {
  // Kept as a separate string because a hex escape takes in all hex digits after it: written in
  // one literal, the d of "dropped" would become part of the escape.
  const std::string u = "\x1f";
  // Five lines go in and three commits come out: the line whose first field is empty and the blank
  // line are dropped. The carriage return after "ago" goes too, but the spaces before "spaced"
  // stay.
  const auto commits = parse_commits("abc\n" + u + "dropped\nsha1" + u + "s1" + u + "  spaced, subject" + u + "Ann" + u +
                                     "2020" + u + "ago\r\n\nx" + u + "y" + u + "z" + u + "a" + u + "d" + u + "r" + u + "extra\n");
  ASSERT_EQ(commits.size(), 3u);
  // A line with no separator is still a commit, with the fields after the sha empty.
  EXPECT_EQ(commits[0], (Commit{"abc", "", "", "", "", ""}));
  EXPECT_EQ(commits[1], (Commit{"sha1", "s1", "  spaced, subject", "Ann", "2020", "ago"}));
  // A seventh field is ignored rather than joined to the sixth.
  EXPECT_EQ(commits[2].relative_date, "r");
}

TEST_F(GitHistory, TheGraphIsCappedWithOneCommitMoreAndCarriesParentsAndRefs) {
  const auto repo = repo_with_origin("api");
  commit(repo, "two");
  // Exactly as many commits as the limit is not a truncation; the third commit below is what sets
  // the flag for the same limit.
  auto two = read_history(repo.string(), {"main"}, 2);
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_FALSE(two->truncated);
  ASSERT_EQ(two->commits.size(), 2u);
  EXPECT_TRUE(two->commits[1].parents.empty());  // the root
  // The fixture pushed only the first commit, so origin/main still decorates the root while the
  // local main has moved to "two".
  EXPECT_TRUE(two->commits[1].refs.size() == 1 && two->commits[1].refs[0] == "refs/remotes/origin/main");
  EXPECT_EQ(two->commits[0].refs, Words{"HEAD -> refs/heads/main"});
  commit(repo, "three");
  auto capped = read_history(repo.string(), {"main"}, 2);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->truncated);
  EXPECT_EQ(capped->commits.size(), 2u);
  EXPECT_EQ(capped->commits[0].subject, "three");

  // HEAD~1 is "two", so side and main each have a commit the other lacks and the merge gets two
  // parents, main's "three" first.
  must(repo, {"checkout", "--quiet", "-b", "side", "HEAD~1"});
  commit(repo, "side");
  must(repo, {"checkout", "--quiet", "main"});
  must(repo, {"merge", "--quiet", "--no-ff", "-m", "merge side", "side"});
  install_shim();
  // Asking for one commit more than the limit is how truncation shows, but one more than the
  // largest 64-bit value would wrap to 0. The logged --max-count below shows the value staying at
  // the maximum instead.
  auto merged = read_history(repo.string(), {"main"}, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->commits[0].parents, (Words{must(repo, {"rev-parse", "HEAD^1"}), must(repo, {"rev-parse", "HEAD^2"})}));
  const auto calls = git_calls();
  ASSERT_FALSE(calls.empty());
  // Only the first run is looked at, since the rev-parse calls in the check above went through the
  // shim as well.
  EXPECT_EQ(calls[0].at(4), "--max-count=18446744073709551615");
  EXPECT_FALSE(read_history(repo.string(), {"nope"}, 5));
}

TEST_F(GitHistory, TaskAndBranchListingsFromTheForkPoint) {
  const auto repo = plain_repo("api");
  must(repo, {"checkout", "--quiet", "-b", "task"});
  commit(repo, "t1");
  commit(repo, "t2");
  // An untracked file alone is enough to set has_uncommitted.
  std::ofstream(repo / "loose.txt") << "x";
  auto listed = list_commits(repo.string(), "api", "task", "main");
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->commits.size(), 2u);
  EXPECT_EQ(listed->commits[0].subject, "t2");
  EXPECT_TRUE(listed->has_uncommitted);
  auto branch = list_branch_commits(repo.string(), "api", "task", "main");
  ASSERT_TRUE(branch);
  // The same commits; "relativeDate" says how long ago at the moment of each reading, so two
  // readings a second apart may word it differently.
  auto without_age = [](std::vector<calvorine_machine::git::Commit> commits) {
    for (auto& c : commits) c.relative_date.clear();
    return commits;
  };
  EXPECT_EQ(without_age(branch->commits), without_age(listed->commits));
  EXPECT_FALSE(branch->has_uncommitted);  // the checkout is not looked at
  auto missing = list_branch_commits(repo.string(), "api", "nope", "main");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "branch `nope` does not exist in this repo");
  EXPECT_FALSE(list_commits(repo.string(), "api", "task", "nowhere"));

  // No branch is passed: the commits are those of HEAD, which is still task.
  auto observed = observe_commits(repo.string(), "main");
  ASSERT_TRUE(observed);
  ASSERT_EQ(observed->size(), 2u);
  EXPECT_EQ((*observed)[0].subject, "t1");  // oldest first
  EXPECT_EQ((*observed)[0].files, Words{"t1.txt"});
  // %ct is the committer time in whole seconds, and HEAD~1 is t1, the oldest of the two.
  EXPECT_EQ((*observed)[0].time_ms, std::stoll(must(repo, {"log", "-1", "--format=%ct", "HEAD~1"})) * 1000);
  // With main checked out HEAD equals the base, which is an empty list and not an error.
  must(repo, {"checkout", "--quiet", "main"});
  auto none = observe_commits(repo.string(), "main");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A session's commits are listed from the base in two git runs when nothing else could move the
// fork point, and from the later fork point when the branch was cut from origin's newer copy.
TEST_F(GitHistory, ObservedCommitsStartAtTheForkPointTheWalkWouldChoose) {
  const auto subjects = [](const std::vector<ObservedCommit>& commits) {
    Words out;
    for (const auto& c : commits) out.push_back(c.subject);
    return out;
  };
  const auto repo = plain_repo("api");
  must(repo, {"checkout", "--quiet", "-b", "task"});
  commit(repo, "t1");
  commit(repo, "t2");
  install_shim();
  auto plain = observe_commits(repo.string(), "main");
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(subjects(*plain), (Words{"t1", "t2"}));
  const auto calls = git_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].at(0), "cat-file");
  EXPECT_EQ(calls[1].at(0), "log");

  // Origin's main moved on and the task was cut from it: main's own commit there is not the session's.
  must(repo, {"checkout", "--quiet", "-b", "ahead", "main"});
  commit(repo, "o1");
  // Sets the remote-tracking ref by hand, with no remote configured: local main stays at the first
  // commit while origin/main sits on o1.
  must(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  must(repo, {"checkout", "--quiet", "-b", "cut", "ahead"});
  commit(repo, "c1");
  // Counted from local main the list would be o1 and c1. The fork point with origin/main is o1
  // itself, which leaves c1.
  auto cut = observe_commits(repo.string(), "main");
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(subjects(*cut), (Words{"c1"}));

  struct Refused {
    const char* base;
  };
  for (const Refused r : {Refused{"nowhere"}, Refused{"-x"}, Refused{"main two"}}) {
    SCOPED_TRACE(r.base);
    EXPECT_FALSE(observe_commits(repo.string(), r.base));
  }
}

TEST_F(GitHistory, DetailsMessagesAndMissingBaseCommits) {
  const auto repo = plain_repo("api");
  commit(repo, "second");
  auto detail = commit_detail(repo.string(), "HEAD");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->sha, must(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(detail->author, "T <t@example.com>");
  // The commit's message is the single line "second", which is the subject, so nothing is left for
  // the body.
  EXPECT_EQ(detail->body, "");
  EXPECT_EQ(detail->files, Words{"second.txt"});
  EXPECT_FALSE(commit_detail(repo.string(), "nope"));

  const std::string first = must(repo, {"rev-parse", "--short=6", "HEAD~1"});
  const std::string second = must(repo, {"rev-parse", "--short=6", "HEAD"});
  install_shim();
  // Two filters meet here. "HEAD" is not a hex id and never reaches git, as the logged words show;
  // of the two ids that do, only `second` touched the file, so one message comes back.
  auto messages = commit_messages_touching(repo.string(), {"HEAD", first, second}, "second.txt");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, "second");
  EXPECT_EQ(git_calls(), (std::vector<Words>{{"log", "--no-walk=unsorted", "--pretty=format:%h%x1f%B%x1e", first, second, "--", "second.txt"}}));
  // With no usable id, or with an empty path, the answer is empty without starting git; the log
  // was emptied by the check above, so it covers just these two calls.
  EXPECT_TRUE(commit_messages_touching(repo.string(), {"HEAD", "main"}, "x").empty());
  EXPECT_TRUE(commit_messages_touching(repo.string(), {first}, "").empty());
  EXPECT_TRUE(git_calls().empty());

  must(repo, {"branch", "old", "HEAD~1"});
  must(repo, {"tag", "v1"});
  for (int i = 0; i < 7; ++i) commit(repo, "m" + std::to_string(i));
  // commits_missing_from_head takes no branch name, so `old` has to be checked out for its answer
  // to be about `old`.
  must(repo, {"checkout", "--quiet", "old"});
  auto five = commits_missing_from_head(repo.string(), "main", 5);
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 5u);
  EXPECT_EQ((*five)[0].second, "m6");
  // `old` stops at the first commit and so lacks "second" and m0 to m6, eight in all. The limit of
  // 5 above cut that to the newest five.
  auto branch = commits_missing_from_branch(repo.string(), "old", "main", 100);
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->size(), 8u);
  // v1 names a real commit, yet a tag is refused: the name must be that of a local branch.
  auto tag = commits_missing_from_branch(repo.string(), "v1", "main", 5);
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().display(), "`v1` is not a local branch in this repo");
}

TEST(GitHistoryRecords, RepoHistoryWritesNullsForWhatIsAbsent) {
  // Absent single values are written as null and empty lists as [], so no key goes missing.
  RepoHistory h;
  h.repo = "api";
  h.path = "/r/api";
  h.branch = "main";
  EXPECT_EQ(calvorine_core::json::to_text(h),
            R"({"repo":"api","path":"/r/api","branch":"main","subject":"default_branch","base":null,"commits":[],)"
            R"("ahead":0,"behind":0,"hasUncommitted":false,"truncated":false,"gap":null,"taskBranches":[],)"
            R"("initiativeBranches":[],"repoBase":null})");
}

}  // namespace
}  // namespace calvorine_machine::git
