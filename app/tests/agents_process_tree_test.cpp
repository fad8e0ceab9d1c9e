#include "agents/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "process/spawn.h"

namespace pt = calvorine_lib::agents::process_tree;

namespace {

TEST(ProcessTree, ParsesListingLines) {
  struct Case {
    std::string line;
    std::optional<pt::Entry> entry;
  };
  const Case cases[] = {
      {"  123   1 /bin/zsh -l", pt::Entry{123, 1, "/bin/zsh -l"}},
      {"5 4 cmd with  spaces  \r", pt::Entry{5, 4, "cmd with  spaces  "}},
      {"7 8", pt::Entry{7, 8, ""}},
      {"7", std::nullopt},
      {"x 8 cmd", std::nullopt},
      {"7 -8 cmd", std::nullopt},
      {"4294967296 1 big", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::parse(c.line), c.entry) << c.line;
}

TEST(ProcessTree, SelectsOutermostMatchesWithTheirSubtreesUnderTheRoot) {
  // 10 is the agent; 11 a shell wrapper running "npm test", 12 its child also matching, 13 a
  // non-matching grandchild; 14 a second matching process; 20 matches but is not a descendant.
  const std::vector<pt::Entry> table = {
      {10, 1, "claude npm test"}, {11, 10, "sh -c npm test"}, {12, 11, "node npm test"}, {13, 12, "esbuild"},
      {14, 10, "npm test --watch"}, {20, 1, "npm test"},        {15, 10, "other"},
  };
  EXPECT_EQ(pt::select(table, 10, "npm test"), (std::vector<std::uint32_t>{11, 12, 13, 14}));
  EXPECT_TRUE(pt::select(table, 99, "npm test").empty());  // a root without descendants
  EXPECT_TRUE(pt::select(table, 10, "nothing").empty());
  // A cycle in a malformed table ends.
  const std::vector<pt::Entry> cycle = {{2, 3, "x"}, {3, 2, "x"}};
  EXPECT_EQ(pt::select(cycle, 2, "x"), std::vector<std::uint32_t>{3});
  // An entry with an empty command matches only the empty pattern.
  EXPECT_EQ(pt::select({{5, 4, ""}}, 4, ""), std::vector<std::uint32_t>{5});
}

TEST(ProcessTree, RefusesPatternsTooShortToBeSafe) {
  for (std::string_view p : {"", " ", "ab", "  x "}) {
    auto r = pt::matching(static_cast<std::uint32_t>(::getpid()), p);
    ASSERT_FALSE(r.has_value()) << p;
  }
}

TEST(ProcessTree, FindsAndEndsARealDescendant) {
  calvorine_core::process::Command command;
  command.argv = {"sleep", "37.5"};
  auto child = calvorine_core::process::Child::start(command);
  ASSERT_TRUE(child.has_value());
  auto found = pt::matching(static_cast<std::uint32_t>(::getpid()), "sleep 37.5");
  ASSERT_TRUE(found.has_value()) << found.error().display();
  ASSERT_EQ(*found, std::vector<std::uint32_t>{static_cast<std::uint32_t>(child->pid())});
  pt::end(*found);
  auto status = child->wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->signal, std::optional<int>(SIGTERM));
}

}  // namespace
