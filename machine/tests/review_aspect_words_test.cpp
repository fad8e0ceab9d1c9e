// The loose words an agent or a definition may use for a review aspect: every word, title and
// phrase of an aspect reads back as it, in any letter case, with blanks, hyphens or underscores
// between its words; anything else is no aspect.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/review_brief.h"

namespace calvorine_machine::circuit::review_lane::brief {
namespace {

TEST(ReviewAspectWords, ReadEachAspectsWordsTitlesAndPhrases) {
  struct Case {
    std::string text;
    std::optional<Aspect> aspect;
  };
  const Case cases[] = {
      {"Matches the Case", Aspect::Intent},
      {"matches-the-case", Aspect::Intent},
      {"  case ", Aspect::Intent},
      {"Design and simplicity", Aspect::Design},
      {"SIMPLICITY", Aspect::Design},
      {"API", Aspect::Compat},
      {"API and compatibility", Aspect::Compat},
      {"api compat", Aspect::Compat},
      {"api-compat", Aspect::Compat},
      {"Testing", Aspect::Tests},
      {"perf", Aspect::Performance},
      {"matches  the Case", std::nullopt},
      {"matches\tthe\tcase", std::nullopt},
      {"correct", std::nullopt},
      {"sec", std::nullopt},
      {"api and compat", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_aspect(c.text), c.aspect) << "'" << c.text << "'";
  // Every aspect's own word and title read back as it.
  for (Aspect a : all_aspects()) {
    EXPECT_EQ(parse_aspect(tag(a)), a) << tag(a);
    EXPECT_EQ(parse_aspect(title(a)), a) << title(a);
  }
}

}  // namespace
}  // namespace calvorine_machine::circuit::review_lane::brief
