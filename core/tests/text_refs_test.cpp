// Reading code references and task numbers out of a person's free text.
#include <gtest/gtest.h>

#include "domain/text_refs.h"

namespace {

using calvorine_core::domain::parse_code_ref;
using calvorine_core::domain::referenced_numbers;
using calvorine_core::domain::WrittenCodeRef;

// The repository is what stands before the first slash and may be neither empty nor hold white
// space, a no-break space included. The path after it must not be empty or have a segment that is
// exactly "..", so "a..b/c" reads while "src/.." is refused.
TEST(ParseCodeRef, ReadsRepositoryPathAndSymbol) {
  struct Case {
    std::string text;
    std::optional<WrittenCodeRef> want;
  };
  // The first "#" ends the path: "@api/a#b#c" gives path "a" and symbol "b#c", and an empty symbol
  // reads as none.
  const std::vector<Case> cases = {
      {"@api/src/lib.rs#step", WrittenCodeRef{"api", "src/lib.rs", "step"}},
      {"api/src/lib.rs", WrittenCodeRef{"api", "src/lib.rs", std::nullopt}},
      {"@api/src/", WrittenCodeRef{"api", "src/", std::nullopt}},
      {"@api/a#", WrittenCodeRef{"api", "a", std::nullopt}},
      {"@api/a#b#c", WrittenCodeRef{"api", "a", "b#c"}},
      {"@@api/a", WrittenCodeRef{"@api", "a", std::nullopt}},  // only one "@" is dropped
      {"@api", std::nullopt},
      {"@/src/lib.rs", std::nullopt},
      {"@api/", std::nullopt},
      {"@api/#sym", std::nullopt},
      {"@api/../secret", std::nullopt},
      {"@api/src/../../x", std::nullopt},
      {"@api/src/..", std::nullopt},
      {"@my repo/a", std::nullopt},
      {"@my\u00a0repo/a", std::nullopt},
      {"@api/a..b/c", WrittenCodeRef{"api", "a..b/c", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_code_ref(c.text), c.want);
  }
}

TEST(ReferencedNumbers, FindsTheKeyAtTheStartOfAWord) {
  struct Case {
    std::string key, text;
    std::vector<std::int64_t> want;
  };
  // Repeats are dropped by value, in order of first appearance, so "VOQ-05 VOQ-5" gives a single
  // 5. A letter, digit or underscore touching the reference spoils it, while a bracket or dash
  // does not. A number past the 64-bit range is left out, not clamped.
  const std::vector<Case> cases = {
      {"VOQ", "see VOQ-42 and voq-42, then Voq-7.", {42, 7}},
      {"VOQ", "VOQ-3", {3}},
      {"VOQ", "(VOQ-3)", {3}},
      {"VOQ", "XVOQ-3 VOQ-3a VOQ-3_ 1VOQ-3 _VOQ-3", {}},
      {"VOQ", "éVOQ-3 VOQ-3é", {}},
      {"VOQ", "VOQ- VOQ-x VOQ3", {}},
      {"VOQ", "VOQ-9223372036854775807 VOQ-9223372036854775808", {9223372036854775807}},
      {"VOQ", "VOQ-05 VOQ-5", {5}},
      {"VOQ", "—VOQ-8", {8}},
      {"", "VOQ-1 -1", {}},
      {"AB", "ABC-1 AB-2", {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(referenced_numbers(c.key, c.text), c.want);
  }
}

}  // namespace
