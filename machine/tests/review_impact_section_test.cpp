// The Impact section a Review session's agent reads: callers, covering tests and files changed
// together, each sorted by confidence and capped with the count left out; repositories without a
// computed impact or with nothing reached say nothing, and no impact at all gives no section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_tools/impact_section.h"

namespace calvorine_machine::mcp::review {
namespace {

using calvorine_machine::git::ImpactText;
using calvorine_machine::git::RepoImpact;

// Builds Impact JSON by hand and compares the section made from it as exact text. caller gives one
// item, with wraps items and counts into a repository's impact, and the tests pass lists of these
// to impact_section. In a caller item the first via step has a null name and the last carries the
// name the section prints after "reaches".
std::string caller(const std::string& name, int line, double confidence, const std::string& reaches) {
  return R"({"path":"src/a.rs","symbol":{"name":")" + name + R"(","kind":"function","line":)" + std::to_string(line) +
         R"(,"endLine":1},"reach":{"kind":"caller"},"confidence":)" + std::to_string(confidence) +
         R"(,"depth":1,"test":false,"via":[{"path":"src/b.rs","name":null},{"path":"src/c.rs","name":")" + reaches +
         R"("}]})";
}

// Joins the items with commas into one group. The changed entries are identical, yet the section
// still counts them one by one: changed = 2 prints "2 changed definition(s) or file(s)".
RepoImpact with(const std::string& repo, const std::vector<std::string>& items, int changed, int truncated) {
  std::string list;
  for (const auto& i : items) list += (list.empty() ? "" : ",") + i;
  std::string changes;
  for (int k = 0; k < changed; ++k) changes += std::string(k ? "," : "") + R"({"path":"src/c.rs"})";
  RepoImpact r;
  r.repo = repo;
  r.impact = ImpactText{R"({"changed":[)" + changes + R"(],"groups":[{"dir":"src","items":[)" + list +
                        R"(]}],"truncated":)" + std::to_string(truncated) + "}"};
  return r;
}

TEST(ImpactSection, ListsWhatEachRepositoryReachesMostConfidentFirst) {
  std::vector<std::string> items;
  // Confidences repeat every five items, so f4 and f9 tie at 0.45 and must keep their input order.
  // Of the ten callers eight are listed; f0 and f5, at 0.05, become "and 2 more".
  for (int k = 0; k < 10; ++k) items.push_back(caller("f" + std::to_string(k), k + 1, 0.1 * (k % 5) + 0.05, "parse"));
  // With a null symbol the row names only the path, and an empty via list reads as "reaches a
  // changed file".
  items.push_back(R"({"path":"tests/a.rs","symbol":null,"reach":{"kind":"test"},"confidence":0.5,"test":true,"via":[]})");
  items.push_back(R"({"path":"docs/a.md","symbol":null,"reach":{"kind":"coChange","support":4},"confidence":0.3,"test":false,"via":[]})");
  RepoImpact failed;
  failed.repo = "web";
  failed.error = "reading the Impact failed";
  // The failed repository comes first and the one with nothing reached last, so the exact body
  // below also proves that neither leaves a line. The 3 is the index's own cut, reported apart
  // from the "2 more".
  const auto section = impact_section({failed, with("api", items, 2, 3), with("empty", {}, 1, 0)});
  ASSERT_TRUE(section);
  const std::string expected_body =
      "`api`: 2 changed definition(s) or file(s); what they reach, most confident first:\n"
      "Callers:\n"
      "- `f4` in `src/a.rs:5` \u2014 reaches `parse` (confidence 0.45)\n"
      "- `f9` in `src/a.rs:10` \u2014 reaches `parse` (confidence 0.45)\n"
      "- `f3` in `src/a.rs:4` \u2014 reaches `parse` (confidence 0.35)\n"
      "- `f8` in `src/a.rs:9` \u2014 reaches `parse` (confidence 0.35)\n"
      "- `f2` in `src/a.rs:3` \u2014 reaches `parse` (confidence 0.25)\n"
      "- `f7` in `src/a.rs:8` \u2014 reaches `parse` (confidence 0.25)\n"
      "- `f1` in `src/a.rs:2` \u2014 reaches `parse` (confidence 0.15)\n"
      "- `f6` in `src/a.rs:7` \u2014 reaches `parse` (confidence 0.15)\n"
      "- \u2026and 2 more\n"
      "Covering tests:\n"
      "- `tests/a.rs` \u2014 reaches a changed file (confidence 0.50)\n"
      "Co-changed files the diff did not touch:\n"
      "- `docs/a.md` \u2014 changed together in 4 commits (confidence 0.30)\n"
      "- (3 lower-ranked items were cut from the index's own list)";
  // The introduction ends at the first blank line. Without the check below, npos + 2 would wrap to
  // 1 and compare the wrong text.
  const auto blank = section->find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_TRUE(section->starts_with("Impact \u2014 what the index says these Changes may reach.")) << *section;
  EXPECT_EQ(section->substr(blank + 2), expected_body);
}

TEST(ImpactSection, NothingToShowIsNoSection) {
  RepoImpact pending;
  pending.repo = "api";
  EXPECT_FALSE(impact_section({}));
  // One repository has neither impact nor error; the other has three changes that reach nothing.
  EXPECT_FALSE(impact_section({pending, with("web", {}, 3, 0)}));
}

}  // namespace
}  // namespace calvorine_machine::mcp::review
