/*
 * Checks how steps are folded into one record per repository and path, holding the earliest time
 * of each kind of touch for the file and for its definitions. The tests build steps with step(),
 * hand them to kept() and compare the records by position, so the order of the result is checked
 * too. The limits on files and definitions are overrun with new entries, while entries already
 * held must still take earlier times.
 */
#include "agent/trail.h"

#include <gtest/gtest.h>

namespace tr = calvorine_machine::agent::trail;
using calvorine_core::domain::TrailDef;
using calvorine_core::domain::TrailFile;

namespace {

tr::Step step(std::int64_t at, tr::Kind kind, std::string repo, std::string path, std::vector<std::string> defs = {},
              bool ranged = false) {
  tr::Step s;
  s.at = at;
  s.kind = kind;
  s.repo = std::move(repo);
  s.path = std::move(path);
  s.defs = std::move(defs);
  if (ranged) s.lines = std::pair<std::uint32_t, std::uint32_t>(1, 5);
  return s;
}

TEST(TrailKept, EarliestMarksPerFileAndDefinition) {
  auto files = tr::kept({
      step(5, tr::Kind::Read, "r", "a.rs"),
      step(3, tr::Kind::Read, "r", "a.rs"),
      step(7, tr::Kind::Read, "r", "b.rs", {"A", "B"}, true),
      step(9, tr::Kind::Read, "r", "b.rs"),
      step(2, tr::Kind::Named, "r", "c.rs", {"X"}),
      step(4, tr::Kind::Named, "r", "d.rs"),
      step(6, tr::Kind::Edited, "r", "a.rs", {"f"}),
      step(1, tr::Kind::Edited, "r", "a.rs", {"f"}),
  });
  ASSERT_EQ(files.size(), 4u);
  // The times are positional and their order differs: read, named, edited in TrailFile, but named,
  // read, edited in TrailDef. An edit marks both the file and its definition, here at 1 rather
  // than 6.
  EXPECT_EQ(files[0], (TrailFile{"r", "a.rs", 3, std::nullopt, 1, {TrailDef{"f", std::nullopt, std::nullopt, 1}}}));
  // The ranged read at 7 marks only A and B, so the file's own read time is the later 9.
  EXPECT_EQ(files[1], (TrailFile{"r", "b.rs", 9, std::nullopt, std::nullopt,
                                 {TrailDef{"A", std::nullopt, 7, std::nullopt}, TrailDef{"B", std::nullopt, 7, std::nullopt}}}));
  // A naming step with definitions marks only them.
  EXPECT_EQ(files[2], (TrailFile{"r", "c.rs", std::nullopt, std::nullopt, std::nullopt, {TrailDef{"X", 2, std::nullopt, std::nullopt}}}));
  EXPECT_EQ(files[3], (TrailFile{"r", "d.rs", std::nullopt, 4, std::nullopt, {}}));
}

TEST(TrailKept, FilesComeInByteOrderAndStopAtTwoThousand) {
  // Bytes compare as unsigned: "Alpha" sorts before "alpha", and 0xc3 after "z".
  auto ordered = tr::kept({step(1, tr::Kind::Read, "zeta", "a"), step(1, tr::Kind::Read, "Alpha", "b"),
                           step(1, tr::Kind::Read, "alpha", "\xc3\xa9"), step(1, tr::Kind::Read, "alpha", "z")});
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0].repo, "Alpha");
  EXPECT_EQ(ordered[1].path, "z");
  EXPECT_EQ(ordered[2].path, "\xc3\xa9");
  EXPECT_EQ(ordered[3].repo, "zeta");

  std::vector<tr::Step> many;
  // Starting at 10000 keeps all names five digits long, so byte order equals number order and
  // f12000 is the one left out.
  for (int i = 0; i < 2001; ++i) many.push_back(step(10, tr::Kind::Read, "r", "f" + std::to_string(10000 + i)));
  many.push_back(step(2, tr::Kind::Read, "r", "f10000"));  // known files still count
  auto files = tr::kept(many);
  ASSERT_EQ(files.size(), tr::kMaxFiles);
  EXPECT_EQ(files[0].read, std::optional<std::int64_t>(2));
  EXPECT_EQ(files.back().path, "f11999");
  EXPECT_TRUE(tr::kept({}).empty());
}

TEST(TrailKept, DefinitionsStopAtTwentyThousandButKnownOnesStillMark) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("d" + std::to_string(i));
  // The limit is shared by all files: the names of "a" use it up, so "b" keeps its record but no
  // definitions, not even "d1", which counts separately there.
  auto files = tr::kept({step(5, tr::Kind::Read, "r", "a", names, true), step(6, tr::Kind::Edited, "r", "b", {"new", "d1"}),
                         step(1, tr::Kind::Edited, "r", "a", {"d1", "extra"})});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].defs.size(), 20000u);
  EXPECT_EQ(files[0].defs[1].edited, std::optional<std::int64_t>(1));
  EXPECT_TRUE(files[1].defs.empty());
}

}  // namespace
