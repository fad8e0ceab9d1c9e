// The process's memo of revisions' graphs on a real repository: askers at once wait for one
// build, a kept graph answers again without one, the memo keeps only its newest few, a failure
// keeps nothing, and a worktree whose own packs differ gets a graph of its own.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "facade/shared_graphs.h"
#include "support.h"

namespace calvorine_index {
namespace {

using testing::ScratchRepo;

// The definitions named `name` in the graph.
std::size_t named(const RepoGraph& g, const std::string& name) { return g.graph.definitions_named(name).size(); }

TEST(IndexSharedGraphs, AskersAtOnceWaitForOneBuildAndShareItsGraph) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn first() {}\npub fn second() { first(); }\n");
  const std::string commit = repo.commit();
  GraphMemo memo(kSharedGraphs);
  constexpr std::size_t kAskers = 8;
  std::vector<SharedGraph> got(kAskers);
  {
    std::vector<std::jthread> askers;
    for (std::size_t i = 0; i < kAskers; ++i) {
      askers.emplace_back([&, i] {
        auto index = Index::open(repo.path());
        ASSERT_TRUE(index) << index.error().display();
        auto graph = memo.get(*index, commit);
        ASSERT_TRUE(graph) << graph.error().display();
        got[i] = std::move(*graph);
      });
    }
  }
  EXPECT_EQ(memo.builds(), 1u);
  EXPECT_EQ(memo.size(), 1u);
  const std::set<const RepoGraph*> distinct = [&] {
    std::set<const RepoGraph*> s;
    for (const auto& g : got) s.insert(g.get());
    return s;
  }();
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(named(*got[0], "first"), 1u);
  EXPECT_EQ(named(*got[0], "second"), 1u);
}

TEST(IndexSharedGraphs, TheNewestAreKeptAndAFailureKeepsNothing) {
  ScratchRepo repo;
  std::vector<std::string> commits;
  for (std::size_t i = 0; i <= kSharedGraphs; ++i) {
    repo.write("src/lib.rs", "pub fn at_" + std::to_string(i) + "() {}\n");
    commits.push_back(repo.commit());
  }
  GraphMemo memo(kSharedGraphs);
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  for (std::size_t i = 0; i < commits.size(); ++i) {
    auto graph = memo.get(*index, commits[i]);
    ASSERT_TRUE(graph) << graph.error().display();
    // Each revision's own graph, never a neighbour's.
    EXPECT_EQ(named(**graph, "at_" + std::to_string(i)), 1u) << i;
    if (i > 0) {
      EXPECT_EQ(named(**graph, "at_" + std::to_string(i - 1)), 0u) << i;
    }
  }
  EXPECT_EQ(memo.builds(), commits.size());
  EXPECT_EQ(memo.size(), kSharedGraphs);
  // The newest answers from the memo; the oldest was let go and is built again.
  ASSERT_TRUE(memo.get(*index, commits.back()));
  EXPECT_EQ(memo.builds(), commits.size());
  ASSERT_TRUE(memo.get(*index, commits.front()));
  EXPECT_EQ(memo.builds(), commits.size() + 1);
  EXPECT_EQ(memo.size(), kSharedGraphs);

  // A commit git does not have fails and keeps nothing; the next asker tries again.
  const std::string missing(40, 'e');
  EXPECT_FALSE(memo.get(*index, missing));
  EXPECT_FALSE(memo.get(*index, missing));
  EXPECT_EQ(memo.builds(), commits.size() + 3);
  EXPECT_EQ(memo.size(), kSharedGraphs);
  // shared_graph names the revision; an unknown one is refused before any build.
  EXPECT_FALSE(shared_graph(*index, "no-such-branch"));
}

TEST(IndexSharedGraphs, AWorktreesOwnPacksGetAGraphOfTheirOwn) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn only() {}\n");
  const std::string commit = repo.commit();
  GraphMemo memo(kSharedGraphs);
  {
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index);
    ASSERT_TRUE(memo.get(*index, commit));
  }
  // An uncommitted pack of the working tree changes what the index runs with: its problem is
  // part of the graph's, so the kept graph without it must not answer.
  const std::string pack = ".calvorine/analyzers/mine/";
  repo.write(pack + "analyzer.yaml", "name: mine\n");
  repo.write(pack + "fixture/expected.yaml", "{}\n");
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  ASSERT_FALSE(index->packs().problems.empty());
  auto graph = memo.get(*index, commit);
  ASSERT_TRUE(graph) << graph.error().display();
  EXPECT_EQ(memo.builds(), 2u);
  EXPECT_EQ((*graph)->problems.front(), index->packs().problems.front());
}

}  // namespace
}  // namespace calvorine_index
