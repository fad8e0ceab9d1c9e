// Many tips against one base in two git runs: the counts and ids agree with the per-tip walk for
// tips ahead, behind, both, equal to the base, merged into it, and below every other tip.
#include <gtest/gtest.h>

#include "git/diff.h"
#include "git/divergences.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

class GitDivergences : public calvorine_test::GitFixture {};

TEST_F(GitDivergences, AgreeWithThePerTipWalk) {
  const auto repo = plain_repo("api");
  const std::string root = must(repo, {"rev-parse", "HEAD"});
  commit(repo, "m1");
  must(repo, {"checkout", "--quiet", "-b", "ahead"});
  commit(repo, "a1");
  commit(repo, "a2");
  must(repo, {"checkout", "--quiet", "-b", "merged", "main"});
  commit(repo, "g1");
  must(repo, {"checkout", "--quiet", "main"});
  commit(repo, "m2");
  must(repo, {"merge", "--no-ff", "--quiet", "-m", "take merged", "merged"});
  must(repo, {"checkout", "--quiet", "-b", "both", "main~1"});
  commit(repo, "b1");
  must(repo, {"checkout", "--quiet", "main"});
  const std::string base = must(repo, {"rev-parse", "main"});

  std::vector<std::string> tips;
  for (const char* b : {"ahead", "merged", "both", "main", "main~2"}) tips.push_back(must(repo, {"rev-parse", b}));
  tips.push_back(root);
  auto all = divergences(repo.string(), tips, base, 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), tips.size());
  for (std::size_t i = 0; i < tips.size(); ++i) {
    auto one = divergence(repo.string(), tips[i], base, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ((*all)[i].ahead, std::get<0>(*one)) << i;
    EXPECT_EQ((*all)[i].behind, std::get<1>(*one)) << i;
    EXPECT_EQ((*all)[i].ahead_ids, std::get<2>(*one)) << i;
  }
  EXPECT_EQ((*all)[0].ahead, 2u);
  EXPECT_EQ((*all)[0].ahead_ids, std::vector<std::string>{tips[0]});
  EXPECT_EQ((*all)[3], Divergence{});
  EXPECT_GT((*all)[5].behind, 3u);

  // Unrelated history shares no ancestor: the caller is told to ask per tip.
  must(repo, {"checkout", "--quiet", "--orphan", "alone"});
  commit(repo, "x");
  EXPECT_EQ(divergences(repo.string(), {must(repo, {"rev-parse", "alone"})}, base, 5), std::nullopt);
  EXPECT_EQ(divergences(repo.string(), {"--output=x"}, base, 5), std::nullopt);
  EXPECT_TRUE(divergences(repo.string(), {}, base, 5)->empty());
}

}  // namespace
}  // namespace calvorine_machine::git
