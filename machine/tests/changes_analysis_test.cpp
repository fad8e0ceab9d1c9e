// The changes view on real repositories: a parent task's branch with two sub-task merges and its
// own edits, its ends live and merged, the slices (by recorded id and by patch id), which lines
// survive and who replaced the rest, the provenance of the whole change, the progress reports and
// the cache, and the changes since a review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "changes/compute.h"
#include "git_fixture.h"

namespace calvorine_machine::changes {
namespace {

namespace fs = std::filesystem;
using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::Task;

// Builds one history for all the tests: feat leaves main, adds own.txt, merges sub1 (three lines
// of lib.txt), merges sub2 (line two rewritten), then rewrites line three itself. At the tip
// lib.txt holds l1 from sub1, L2 from sub2 and P3 from the parent.
class ChangesAnalysis : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    // Empties the cache so that answers kept from an earlier test cannot replace work this test
    // expects to see done.
    cache::clear_for_tests();
    repo_ = plain_repo("api");
    // The commit where feat leaves main, read before the branch gets commits of its own.
    point_ = must(repo_, {"rev-parse", "HEAD"});
    must(repo_, {"checkout", "--quiet", "-b", "feat"});
    write("own.txt", "p1\np2\n");
    commit_all("parent's own work");
    must(repo_, {"checkout", "--quiet", "-b", "sub1"});
    write("lib.txt", "l1\nl2\nl3\n");
    commit_all("sub-task one");
    must(repo_, {"checkout", "--quiet", "feat"});
    // Nothing was committed on feat after sub1 left it, so git would fast-forward. --no-ff forces
    // a merge commit, whose first parent is feat before the merge; the slice is the diff between
    // the two.
    must(repo_, {"merge", "--no-ff", "--quiet", "-m", "merge sub1", "sub1"});
    m1_ = must(repo_, {"rev-parse", "HEAD"});
    must(repo_, {"checkout", "--quiet", "-b", "sub2"});
    write("lib.txt", "l1\nL2\nl3\n");
    commit_all("sub-task two");
    must(repo_, {"checkout", "--quiet", "feat"});
    must(repo_, {"merge", "--no-ff", "--quiet", "-m", "merge sub2", "sub2"});
    m2_ = must(repo_, {"rev-parse", "HEAD"});
    write("lib.txt", "l1\nL2\nP3\n");
    commit_all("parent rewrites a line");
    tip_ = must(repo_, {"rev-parse", "HEAD"});
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before git
  // looks at it.
  void write(const std::string& name, const std::string& text) { std::ofstream(repo_ / name) << text; }
  void commit_all(const std::string& message) {
    // -A is needed because the files are new at first and a plain commit would leave them out.
    must(repo_, {"add", "-A"});
    must(repo_, {"commit", "--quiet", "-m", message});
  }
  static MergeRecord record(const std::string& sha) { return MergeRecord{"api", sha, sha.substr(0, 7), false, "feat", {}}; }
  // The task has no merge records of its own, so its ends come from the live branch; the merges
  // passed in are those of its sub-tasks.
  LedgerView parent_view(std::vector<std::pair<std::string, MergeRecord>> merges) {
    Task parent;
    parent.id = "p";
    return LedgerView{ChangesSubject{ChangesSubject::Task{"p"}}, parent, std::move(merges)};
  }
  Scope scope(const std::string& branch = "feat") {
    // Stands in for the lookup of the base branch and answers main for any repo.
    return Scope{{repo_.string()}, branch, [](const std::string&) -> Result<std::string> { return std::string("main"); }};
  }

  fs::path repo_;
  // In order: where feat starts, the merges of sub1 and sub2, and the last commit on feat.
  std::string point_, m1_, m2_, tip_;
};

TEST_F(ChangesAnalysis, SlicesSurvivalAndProvenanceOfAParentWithTwoSubTaskMerges) {
  const auto view = parent_view({{"s1", record(m1_)}, {"s2", record(m2_)}});
  auto changes = changes_of(view, scope());
  ASSERT_TRUE(changes) << changes.error().display();
  ASSERT_EQ(changes->repos.size(), 1u);
  const RepoChanges& r = changes->repos[0];
  EXPECT_EQ(r.point, point_);
  EXPECT_EQ(r.tip, tip_);
  EXPECT_FALSE(r.has_uncommitted);
  // A live branch has no merge of its own, so this stays empty.
  EXPECT_EQ(r.whole.merged, std::nullopt);
  ASSERT_EQ(r.whole.files.size(), 2u);
  // The fingerprint of the whole change is taken over the files with no hunks, while that of a
  // slice further down includes its hunks.
  EXPECT_EQ(r.fingerprint, content_fingerprint(r.whole.files, {}));

  ASSERT_EQ(r.slices.size(), 2u);
  const Slice& one = r.slices[0];
  EXPECT_EQ(one.task_id, "s1");
  EXPECT_EQ(one.merge, m1_);
  EXPECT_EQ(one.matched, SliceMatch::Recorded);
  EXPECT_EQ(one.first_parent, must(repo_, {"rev-parse", m1_ + "^1"}));
  EXPECT_EQ(one.short_merge, must(repo_, {"rev-parse", "--short", m1_}));
  ASSERT_EQ(one.hunks.size(), 1u);
  // l1 survives, l2 was rewritten by the second sub-task, l3 by the parent itself (no slice).
  EXPECT_EQ(one.hunks[0].added, 3u);
  EXPECT_EQ(one.hunks[0].surviving, 1u);
  // One surviving line and two replaced ones add up to the three added. The entry without a task
  // id stands for the parent's own edit.
  EXPECT_EQ(one.hunks[0].superseded_by, (std::vector<Supersession>{{"s2", 1}, {std::nullopt, 1}}));
  EXPECT_EQ(one.fingerprint, content_fingerprint(one.files, one.hunks));
  ASSERT_EQ(r.slices[1].hunks.size(), 1u);
  EXPECT_EQ(r.slices[1].hunks[0].added, 1u);
  // L2 is still there at the tip, so nothing of the second slice was replaced.
  EXPECT_EQ(r.slices[1].hunks[0].surviving, 1u);

  ASSERT_EQ(r.hunks.size(), 2u);
  EXPECT_EQ(r.hunks[0].path, "lib.txt");
  // The hunk names a single slice, s2, although s1 also has a line left in it; the full list is in
  // slices. P3 makes it direct as well.
  EXPECT_EQ(r.hunks[0].slice, "s2");
  EXPECT_EQ(r.hunks[0].slices, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(r.hunks[0].direct);
  EXPECT_EQ(r.hunks[1].path, "own.txt");
  // own.txt was committed on feat itself, so it belongs to no slice.
  EXPECT_EQ(r.hunks[1].slice, std::nullopt);
  EXPECT_TRUE(r.hunks[1].slices.empty());
  EXPECT_TRUE(r.hunks[1].direct);

  EXPECT_EQ(*slice_tasks_of(view, scope()), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(ChangesAnalysis, ARecordedMergeReCreatedUnderAnotherIdIsFoundByPatchId) {
  // The same merge made again on another branch: another id, the same change.
  must(repo_, {"checkout", "--quiet", "-b", "elsewhere", m1_ + "^1"});
  // The parents and the content are those of the first merge, but the message differs, and that
  // alone gives another commit id.
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "the same merge elsewhere", "sub1"});
  const std::string copy = must(repo_, {"rev-parse", "HEAD"});
  // With equal ids the record would match directly and the patch id step would go untested.
  ASSERT_NE(copy, m1_);
  must(repo_, {"checkout", "--quiet", "feat"});
  auto changes = changes_of(parent_view({{"s1", record(copy)}}), scope());
  ASSERT_TRUE(changes) << changes.error().display();
  ASSERT_EQ(changes->repos[0].slices.size(), 1u);
  EXPECT_EQ(changes->repos[0].slices[0].task_id, "s1");
  // The slice points at the merge found on feat, not at the recorded copy, which lies on another
  // branch.
  EXPECT_EQ(changes->repos[0].slices[0].merge, m1_);
  EXPECT_EQ(changes->repos[0].slices[0].matched, SliceMatch::PatchId);
  // Without slices every changed hunk is the subject's own.
  auto bare = changes_of(parent_view({}), scope());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->repos[0].slices.empty());
  for (const auto& h : bare->repos[0].hunks) {
    EXPECT_TRUE(h.direct);
    EXPECT_EQ(h.slice, std::nullopt);
  }
}

TEST_F(ChangesAnalysis, ProgressReportsThenTheCacheAnswersUntilTheCheckoutGetsDirty) {
  const auto view = parent_view({{"s1", record(m1_)}, {"s2", record(m2_)}});
  std::vector<Progress> seen;
  const auto collect = [&](const Progress& p) { seen.push_back(p); };
  auto first = changes_reporting(view, scope(), collect);
  ASSERT_TRUE(first);
  // Fatal, because the checks below index up to seen[5].
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen.front(), (Progress{Phase::Locating, std::nullopt, 0, 0, 0, 0}));
  EXPECT_EQ(seen[1], (Progress{Phase::Diff, "api", 1, 1, 0, 0}));
  EXPECT_EQ(seen[2].phase, Phase::Slices);
  // The slice diffs report 0 of 2 and 1 of 2, and the next report is already Blame, so no 2 of 2
  // arrives.
  EXPECT_EQ(seen[3], (Progress{Phase::SliceDiffs, "api", 1, 1, 0, 2}));
  EXPECT_EQ(seen[4], (Progress{Phase::SliceDiffs, "api", 1, 1, 1, 2}));
  EXPECT_EQ(seen[5].phase, Phase::Blame);
  EXPECT_EQ(seen[5].done, 0u);
  EXPECT_EQ(seen.back().phase, Phase::Attributing);
  // The report before Attributing has its done count equal to its total.
  EXPECT_EQ(seen[seen.size() - 2].done, seen[seen.size() - 2].total);
  std::string text;
  write_json(text, seen.front());
  EXPECT_EQ(text, R"({"phase":"locating","repo":null,"repoIndex":0,"repos":0,"done":0,"total":0})");

  seen.clear();
  auto again = changes_reporting(view, scope(), collect);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // On a cache hit the Locating step still reports, while the diff, slice and blame steps stay
  // silent.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, Phase::Locating);

  // The file is untracked and the tip has not moved, so only the state of the checkout differs
  // from the cached request; more than one report shows that work was done again.
  write("scratch.txt", "not committed\n");
  seen.clear();
  auto dirty = changes_reporting(view, scope(), collect);
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(dirty->repos[0].has_uncommitted);
  EXPECT_GT(seen.size(), 1u);
}

// Relies on the cache being empty after SetUp, as the size is compared exactly.
TEST_F(ChangesAnalysis, TheCacheKeepsThirtyTwoEntriesAndEvictsTheLeastRecentlyUsed) {
  RepoChanges value;
  for (int i = 0; i < 32; ++i) {
    // The number in point tells later which stored value a lookup returned.
    value.point = std::to_string(i);
    cache::store("k" + std::to_string(i), value);
  }
  ASSERT_TRUE(cache::lookup("k0"));  // k0 is now the most recently used; k1 the least
  value.point = "32";
  // The 33rd key pushes out k1, not k0, since the lookup above counted as a use of k0.
  cache::store("k32", value);
  EXPECT_EQ(cache::size(), 32u);
  EXPECT_EQ(cache::lookup("k1"), std::nullopt);
  ASSERT_TRUE(cache::lookup("k0"));
  EXPECT_EQ(cache::lookup("k0")->point, "0");
  value.point = "again";
  // Storing under a key already held replaces the value and evicts nothing, so the size stays at
  // 32.
  cache::store("k0", value);
  EXPECT_EQ(cache::size(), 32u);
  EXPECT_EQ(cache::lookup("k0")->point, "again");
}

TEST_F(ChangesAnalysis, EndsOfMergedLiveAndBranchlessSubjects) {
  // The parent lands on main; its branch is then checked out nowhere.
  must(repo_, {"checkout", "--quiet", "main"});
  // Where main stood before the landing; the record needs it as the start of the landed change.
  const std::string onto = must(repo_, {"rev-parse", "HEAD"});
  must(repo_, {"merge", "--no-ff", "--quiet", "-m", "land feat", "feat"});
  const std::string landed = must(repo_, {"rev-parse", "HEAD"});
  Task parent;
  parent.id = "p";
  parent.merge_commits.push_back(MergeRecord{"api", landed, landed.substr(0, 7), false, "main", onto});
  const LedgerView view{ChangesSubject{ChangesSubject::Task{"p"}}, parent, {}};
  // main is checked out now, so the ends have to come from the task's merge record although the
  // scope still names feat.
  auto merged = ends(view, scope());
  ASSERT_TRUE(merged) << merged.error().display();
  ASSERT_EQ(merged->size(), 1u);
  const Ends& e = (*merged)[0];
  EXPECT_EQ(e.tip, landed);
  // The landing merge is the tip, while the last commit of the merged branch is kept apart as
  // branch_tip.
  EXPECT_EQ(e.branch_tip, tip_);
  EXPECT_EQ(e.point, onto);
  EXPECT_EQ(e.base, "main");
  ASSERT_TRUE(e.merged);
  EXPECT_FALSE(e.merged->fast_forward);
  EXPECT_FALSE(e.has_uncommitted);
  EXPECT_EQ(*tips_of(view, scope()), (std::vector<calvorine_core::domain::CaseTip>{{"api", landed}}));

  // Checked out again, the live branch wins over the record.
  must(repo_, {"checkout", "--quiet", "feat"});
  auto live = ends(view, scope());
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].merged, std::nullopt);
  EXPECT_EQ((*live)[0].tip, tip_);

  // No branch anywhere, no record: no ends. An initiative landing as it goes: none either.
  Task other;
  other.id = "o";
  // This task has neither a merge record nor a branch, and the answer is a successful empty list.
  EXPECT_TRUE(ends(LedgerView{ChangesSubject{ChangesSubject::Task{"o"}}, other, {}}, scope("no-such"))->empty());
  Initiative ini;
  ini.id = "i";
  ini.land_as_it_goes = true;
  // feat is still checked out here, so the empty answer comes from land_as_it_goes and not from a
  // lacking branch.
  EXPECT_TRUE(ends(LedgerView{ChangesSubject{ChangesSubject::Initiative{"i"}}, ini, {}}, scope())->empty());
  // A base that does not exist fails the whole call with git's layer's words.
  const Scope bad{{repo_.string()}, "feat", [](const std::string&) -> Result<std::string> { return std::string("gone"); }};
  EXPECT_EQ(ends(view, bad).error().display(),
            "base branch `gone` does not exist in this repo, so its work cannot be compared against it");
}

TEST_F(ChangesAnalysis, ChangesSinceAReviewKeepOnlyTheTasksFiles) {
  const auto view = parent_view({});
  const std::string short_m1 = must(repo_, {"rev-parse", "--short", m1_});
  // The entry for web is ignored because the scope holds no such repo. The short commit id for api
  // comes back in full as reviewed.
  auto since = since_review_of(view, scope(), {{"web", "HEAD"}, {"api", short_m1}});
  ASSERT_TRUE(since) << since.error().display();
  ASSERT_EQ(since->size(), 1u);
  EXPECT_EQ((*since)[0].reviewed, m1_);
  EXPECT_EQ((*since)[0].tip, tip_);
  EXPECT_EQ((*since)[0].branch, "feat");
  // Between the first merge and the tip only lib.txt changed; own.txt was there before and is left
  // out.
  ASSERT_EQ((*since)[0].files.size(), 1u);
  EXPECT_EQ((*since)[0].files[0].path, "lib.txt");

  // Reviewed at the current tip, the repo still gets an entry, with no files in it.
  auto unchanged = since_review_of(view, scope(), {{"api", tip_}});
  ASSERT_TRUE(unchanged);
  ASSERT_EQ(unchanged->size(), 1u);
  EXPECT_TRUE((*unchanged)[0].files.empty());
  EXPECT_TRUE(since_review_of(view, scope(), {})->empty());

  const fs::path written = root_ / "written";
  // The second name has the shape of a git option that writes a file. It must be treated as a
  // commit name, give the same error as "zzz" and leave no file behind.
  for (const std::string& bad : {std::string("zzz"), "--output=" + written.string()}) {
    EXPECT_EQ(since_review_of(view, scope(), {{"api", bad}}).error().display(),
              "the reviewed commit `" + bad + "` does not exist in api");
  }
  EXPECT_FALSE(fs::exists(written));

  // Both forms of a reviewed tip read the same.
  namespace json = calvorine_core::json;
  // The object form ignores the unknown key x and the array form goes by position; an object
  // without sha is refused.
  auto from_object = json::from_text<ReviewedTip>(R"({"repo":"api","sha":"abc","x":1})");
  auto from_array = json::from_text<ReviewedTip>(R"(["api","abc"])");
  ASSERT_TRUE(from_object);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_object, (ReviewedTip{"api", "abc"}));
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_FALSE(json::from_text<ReviewedTip>(R"({"repo":"api"})"));
}

}  // namespace
}  // namespace calvorine_machine::changes
