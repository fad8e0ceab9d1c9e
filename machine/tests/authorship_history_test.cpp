// Which task wrote a commit, on real repositories: the history walk with a merge of a merge, the
// history cache, the files' last changes and their pathspec, the subject rule, and attribution by
// merge record, by a stranded merge's patch id and by the subject, in that order.
#include <gtest/gtest.h>

#include <fstream>

#include "authorship/authors.h"
#include "authorship/history.h"
#include "git_fixture.h"

namespace calvorine_machine::authorship {
namespace {

namespace fs = std::filesystem;
using calvorine_core::domain::MergeRecord;

// The key is matched by case and must open the subject or follow "WIP " with its space; digits and
// a colon must come next. Leading zeros are dropped, so 0012 gives 12, and a number too large for
// 64 bits gives no task instead of a wrapped value.
TEST(AuthorshipSubject, NamesATaskOnlyInTheExactForm) {
  const struct {
    const char* subject;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"VOQ-7: fix", 7},          {"WIP VOQ-7: fix", 7}, {"VOQ-0012: x", 12},     {"VOQ-7 fix", std::nullopt},
      {"VOQ-: fix", std::nullopt}, {"voq-7: fix", std::nullopt}, {"WIPVOQ-7: fix", std::nullopt},
      {"VOQ-99999999999999999999: big", std::nullopt}, {"VOQ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(subject_task_number(c.subject, "VOQ"), c.number) << c.subject;
}

// One file is its own pathspec, while several are narrowed to the deepest folder they share. With
// nothing in common the result is ".", the whole repository.
TEST(AuthorshipPathspec, TheCommonLeadingDirectory) {
  EXPECT_EQ(common_pathspec({"src/a/x.rs"}), "src/a/x.rs");
  EXPECT_EQ(common_pathspec({"src/a/x.rs", "src/b/y.rs"}), "src");
  EXPECT_EQ(common_pathspec({"a/x.rs", "b/y.rs"}), ".");
  EXPECT_EQ(common_pathspec({"src/a/x.rs", "src/a/y.rs"}), "src/a");
}

// Starts each test with an empty history cache and a repository named "api", the name the merge
// records below use. Its main branch already holds one commit, with the subject "first" and a
// one-line README.md, which the counts further down include.
class AuthorshipHistory : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    clear_histories_for_tests();
    repo_ = plain_repo("api");
  }
  // Replaces the file's whole text and commits everything in the work tree to the branch checked
  // out at that moment, so the order of checkouts and calls shapes the graph.
  void commit_file(const std::string& name, const std::string& text, const std::string& message) {
    std::ofstream(repo_ / name) << text;
    must(repo_, {"add", "-A"});
    must(repo_, {"commit", "--quiet", "-m", message});
  }
  std::string head() { return must(repo_, {"rev-parse", "HEAD"}); }
  fs::path repo_;
};

// The inner branch is merged into outer, and outer into main after a direct commit there. Main's
// first-parent line is thus the first commit, the direct commit and the outer merge; the inner
// work is reachable only through two merges.
TEST_F(AuthorshipHistory, AMergeOfAMergeIsWalkedInnerFirstAndAttributedInOrder) {
  must(repo_, {"checkout", "--quiet", "-b", "outer"});
  must(repo_, {"checkout", "--quiet", "-b", "inner"});
  commit_file("inner.txt", "i\n", "inner work");
  const std::string inner_commit = head();
  must(repo_, {"checkout", "--quiet", "outer"});
  commit_file("outer.txt", "o\n", "outer work");
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "merge inner", "inner"});
  const std::string inner_merge = head();
  must(repo_, {"checkout", "--quiet", "main"});
  commit_file("main.txt", "m\n", "VOQ-3: direct work");
  const std::string direct = head();
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "merge outer", "outer"});
  const std::string outer_merge = head();

  auto h = history(repo_.string(), outer_merge);
  ASSERT_TRUE(h) << h.error().display();
  // Each entry pairs a merge with the index of the merge that brought it in. The outer merge is
  // entry 0 with none around it, and the inner merge is entry 1 pointing back to 0.
  ASSERT_EQ((*h)->merges.size(), 2u);
  EXPECT_EQ((*h)->merges[0], (std::pair<std::string, std::optional<std::uint64_t>>{outer_merge, std::nullopt}));
  EXPECT_EQ((*h)->merges[1], (std::pair<std::string, std::optional<std::uint64_t>>{inner_merge, 0}));
  // A commit maps to the innermost merge that brought it in, here entry 1. The direct commit lies
  // on the first-parent line, so it has no entry.
  EXPECT_EQ((*h)->via.at(inner_commit), 1u);
  EXPECT_FALSE((*h)->via.contains(direct));
  // A second ask is the same shared history.
  EXPECT_EQ(history(repo_.string(), outer_merge)->get(), h->get());
  EXPECT_EQ(history(repo_.string(), "--output=x").error().display(), "could not read the history of --output=x");
  // HEAD is the same commit as the outer merge, yet asking by that name succeeds with no merges. A
  // caller who needs them has to pass the resolved hash.
  EXPECT_TRUE((*history(repo_.string(), "HEAD"))->merges.empty());

  // A merge lists what it changed against each parent, so it is the newest change of both files.
  EXPECT_EQ(changed_in(repo_.string(), outer_merge, {"inner.txt", "main.txt", "absent.txt"}),
            (std::map<std::string, std::string>{{"inner.txt", outer_merge}, {"main.txt", outer_merge}}));
  EXPECT_EQ(changed_in(repo_.string(), direct, {"main.txt"}), (std::map<std::string, std::string>{{"main.txt", direct}}));
  EXPECT_EQ(changed_in(repo_.string(), inner_merge, {"inner.txt"}),
            (std::map<std::string, std::string>{{"inner.txt", inner_merge}}));
  // An empty list of files asks for nothing; it does not widen to the whole repository.
  EXPECT_TRUE(changed_in(repo_.string(), outer_merge, {}).empty());

  int asked = 0;
  Ledger ledger;
  ledger.key = "VOQ";
  // Counts each lookup so that caching can be seen below. The id "deleted" answers with success
  // but no note, as for a task that no longer exists.
  ledger.note = [&](const TaskRef& ref) -> Result<std::optional<TaskNote>> {
    ++asked;
    if (const auto* id = ref.as_id()) {
      if (*id == "deleted") return std::optional<TaskNote>();
      return std::optional<TaskNote>(TaskNote{*id, "T " + *id, 0, std::nullopt, {}});
    }
    return std::optional<TaskNote>(TaskNote{"by-number", "N", *ref.as_number(), std::nullopt, {}});
  };
  // For the inner commit the path is entry 1, whose recorded task has no note, then its enclosing
  // entry 0, whose record names outer-task.
  ledger.records = {{"outer-task", MergeRecord{"api", outer_merge, "", false, {}, {}}},
                    {"deleted", MergeRecord{"api", inner_merge, "", false, {}, {}}}};
  Attributor a(repo_.string(), ledger, *h);
  // The inner merge's task is gone: the outer merge attributes the inner commit.
  auto inner = a.attribute(inner_commit);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->first, Source::Recorded);
  EXPECT_EQ(inner->second->task_id, "outer-task");
  // No merge brought this commit in, so the records do not apply and the number 3 comes from its
  // subject.
  auto by_subject = a.attribute(direct);
  ASSERT_TRUE(by_subject);
  EXPECT_EQ(by_subject->first, Source::CommitMessage);
  EXPECT_EQ(by_subject->second->number, 3);
  const int before = asked;
  EXPECT_EQ(a.attribute(inner_commit)->second->task_id, "outer-task");
  EXPECT_EQ(asked, before);  // answered from the results cache
  // Two first-parent steps back from main pass the direct commit and reach the repository's first
  // commit. Finding no author is a successful result with an empty note, not an error.
  auto root = a.attribute(must(repo_, {"rev-parse", "main~2"}));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->first, Source::None);
  EXPECT_EQ(root->second, std::nullopt);
}

// The same task branch is merged twice from the same base: once on a side branch that main never
// contains, and once on main.
TEST_F(AuthorshipHistory, AStrandedMergeIsFoundAgainByItsPatchId) {
  must(repo_, {"checkout", "--quiet", "-b", "task"});
  commit_file("t.txt", "t\n", "task work");
  const std::string work = head();
  must(repo_, {"checkout", "--quiet", "-b", "old", "main"});
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "first landing", "task"});
  const std::string stranded = head();
  must(repo_, {"checkout", "--quiet", "main"});
  // Main has not moved since the task branched off, so without --no-ff this would fast-forward and
  // leave no merge commit. The message differs from the first landing's because two merges with
  // equal parents, tree, message and second would get the same hash.
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "landing again", "task"});
  const std::string landed = head();
  ASSERT_NE(stranded, landed);

  auto h = history(repo_.string(), landed);
  ASSERT_TRUE(h);
  Ledger ledger;
  ledger.key = "VOQ";
  ledger.note = [](const TaskRef& ref) -> Result<std::optional<TaskNote>> {
    return std::optional<TaskNote>(TaskNote{*ref.as_id(), "", 0, std::nullopt, {}});
  };
  // The task's commit came in through the landed merge, which no record names. The stranded merge
  // recorded for t1 carries the same change, so its patch id leads to t1.
  ledger.records = {{"t1", MergeRecord{"api", stranded, "", false, {}, {}}},
                    {"ff", MergeRecord{"api", work, "", true, {}, {}}}};
  Attributor a(repo_.string(), ledger, *h);
  auto got = a.attribute(work);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, Source::PatchId);  // a fast-forward record never attributes through the map
  EXPECT_EQ(got->second->task_id, "t1");
  EXPECT_EQ(patch_id_of(repo_.string(), stranded), patch_id_of(repo_.string(), landed));
}

TEST_F(AuthorshipHistory, LineAndModuleAuthorsClipRunsAndRankShares) {
  commit_file("a.txt", "1\n2\n3\n4\n", "VOQ-1: four lines");
  commit_file("a.txt", "1\n2\nthree\n4\n", "VOQ-2: one line");
  commit_file("b.txt", "x\n", "VOQ-2: another file");
  const std::string tip = head();
  Ledger ledger;
  ledger.key = "VOQ";
  ledger.note = [](const TaskRef& ref) -> Result<std::optional<TaskNote>> {
    if (!ref.as_number()) return std::optional<TaskNote>();
    const auto n = *ref.as_number();
    return std::optional<TaskNote>(TaskNote{"t" + std::to_string(n), "Task", n, "Why.", {}});
  };
  auto all = line_authors(repo_.string(), ledger, "HEAD", "a.txt", std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].start, 1u);
  EXPECT_EQ((*all)[0].end, 2u);
  EXPECT_EQ((*all)[0].task_id, "t1");
  EXPECT_EQ((*all)[0].source, Source::CommitMessage);
  EXPECT_EQ((*all)[1].number, 2);
  EXPECT_EQ((*all)[1].short_sha, (*all)[1].commit.substr(0, 7));
  EXPECT_EQ((*all)[1].subject, "VOQ-2: one line");
  EXPECT_GT((*all)[1].date, 0);
  auto clipped = line_authors(repo_.string(), ledger, tip, "a.txt", std::pair<std::uint32_t, std::uint32_t>{2, 3});
  ASSERT_TRUE(clipped);
  ASSERT_EQ(clipped->size(), 2u);
  EXPECT_EQ((*clipped)[0].start, 2u);
  EXPECT_EQ((*clipped)[0].end, 2u);
  EXPECT_EQ((*clipped)[1].start, 3u);
  // A range whose end lies before its start gives an empty list, not an error.
  EXPECT_TRUE(line_authors(repo_.string(), ledger, tip, "a.txt", std::pair<std::uint32_t, std::uint32_t>{3, 2})->empty());
  EXPECT_EQ(line_authors(repo_.string(), ledger, "nope", "a.txt", std::nullopt).error().display(),
            "`nope` names no commit in this repo");
  EXPECT_EQ(line_authors(repo_.string(), ledger, tip, "gone.txt", std::nullopt).error().display(),
            "`gone.txt` is not in the repo at " + tip.substr(0, 7));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  // Here an empty path list means every file in the repository, unlike the empty list given to
  // changed_in.
  auto m = module_authors(repo_.string(), ledger, tip, {}, [&](std::uint64_t d, std::uint64_t t) { told.emplace_back(d, t); });
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files, 3u);  // README.md, a.txt, b.txt
  // README.md has 1 line, a.txt 4 and b.txt 1. The shares add up to the same 6: 3 for t1, 2 for t2
  // and 1 without a task.
  EXPECT_EQ(m->lines, 6u);
  EXPECT_EQ(m->unattributed, 1u);  // README.md's line: the subject "first" names no task
  ASSERT_EQ(m->tasks.size(), 2u);
  EXPECT_EQ(m->tasks[0].task_id, "t1");  // 3 lines; t2 has 2
  EXPECT_EQ(m->tasks[0].lines, 3u);
  EXPECT_EQ(m->tasks[1].lines, 2u);
  ASSERT_FALSE(told.empty());
  // Progress is told as files done and total, starting before the first file and ending with all
  // done. Only the two ends are checked, so the steps between are free to change.
  EXPECT_EQ(told.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
  EXPECT_EQ(told.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  // A path that matches no file is a success with an empty result.
  auto none = module_authors(repo_.string(), ledger, tip, {"nowhere"}, [](std::uint64_t, std::uint64_t) {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ModuleAuthors{});
  // The repository is picked by name from the project's folders, whatever its place in the list;
  // when none matches, the error repeats the name asked for.
  EXPECT_EQ(repo_dir({"/x/web", repo_.string()}, "api"), repo_.string());
  EXPECT_EQ(repo_dir({"/x/web"}, "api").error().display(), "this project has no repository named `api`");
}

}  // namespace
}  // namespace calvorine_machine::authorship
