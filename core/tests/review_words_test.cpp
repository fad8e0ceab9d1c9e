// The loose readings of the words agents and definitions give for a finding's severity, kind and
// aspect, against the strict JSON forms, which take only the exact lower-case texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/review_words.h"
#include "json/codec.h"

namespace calvorine_core::domain {
namespace {

// Blanks at both ends are dropped, Unicode ones included, and a single blank or hyphen inside
// counts as an underscore, so "  should fix \n" reads as should_fix. Two blanks in a row, no
// separator, a capital letter or nothing but blanks give no value.
TEST(ReviewWords, SeverityKeepsItsLetterCase) {
  const std::vector<std::pair<std::string, std::optional<ReviewSeverity>>> cases = {
      {"blocker", ReviewSeverity::Blocker},
      {"  should fix \n", ReviewSeverity::ShouldFix},
      {"should-fix", ReviewSeverity::ShouldFix},
      {"should_fix", ReviewSeverity::ShouldFix},
      {"\u00a0nit\u3000", ReviewSeverity::Nit},  // a no-break and an ideographic space around it
      {"should  fix", std::nullopt},
      {"shouldfix", std::nullopt},
      {"Should fix", std::nullopt},
      {"BLOCKER", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The brackets make blanks at the ends of a word, and an empty word, visible in a failure
  // message.
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_severity(word), want) << "[" << word << "]";
}

// Unlike severity, capitals are accepted here, and blanks at the ends are still dropped. The word
// must match whole: the plural "changes" gives no value.
TEST(ReviewWords, KindIgnoresLetterCase) {
  const std::vector<std::pair<std::string, std::optional<ReviewCommentKind>>> cases = {
      {" Question ", ReviewCommentKind::Question},
      {"CHANGE", ReviewCommentKind::Change},
      {"changes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_comment_kind(word), want) << "[" << word << "]";
}

// An aspect can be named by its word, its title, its phrase or a short form such as "perf" or
// "case", in any letter case. The whole text has to match, so "sec" is refused. A newline at the
// end is dropped, but a tab between words does not count as a blank.
TEST(ReviewWords, AspectReadsBlanksAndHyphensAsUnderscores) {
  const std::vector<std::pair<std::string, std::optional<ReviewAspect>>> cases = {
      {"Matches the Case", ReviewAspect::Intent},
      {"matches-the-case", ReviewAspect::Intent},
      {"case", ReviewAspect::Intent},
      {"Design and simplicity", ReviewAspect::Design},
      {"SIMPLICITY", ReviewAspect::Design},
      {"API", ReviewAspect::Compat},
      {"API and compatibility", ReviewAspect::Compat},
      {"api compat", ReviewAspect::Compat},
      {"api-compat", ReviewAspect::Compat},
      {"Testing", ReviewAspect::Tests},
      {"perf", ReviewAspect::Performance},
      {" security\n", ReviewAspect::Security},
      {"matches the  Case", std::nullopt},  // runs of blanks are not merged
      {"matches\tthe\tcase", std::nullopt},
      {"correct", std::nullopt},
      {"sec", std::nullopt},
      {"api and compat", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_aspect(word), want) << "[" << word << "]";
}

// Every word, title and phrase reads back as its own aspect; the order is the canonical one.
TEST(ReviewWords, EveryAspectTextReadsBack) {
  const auto all = all_aspects();
  ASSERT_EQ(all.size(), 7u);
  std::vector<std::string> words;
  for (ReviewAspect a : all) {
    words.emplace_back(as_str(a));
    for (std::string_view text : {as_str(a), title(a), phrase(a)}) EXPECT_EQ(parse_aspect(text), a) << text;
  }
  // Comparing the whole list pins the order as well as the words; the loop above would pass in any
  // order.
  EXPECT_EQ(words, (std::vector<std::string>{"correctness", "intent", "security", "performance", "tests", "design",
                                             "compat"}));
  EXPECT_EQ(title(ReviewAspect::Intent), "Matches the Case");
  EXPECT_EQ(phrase(ReviewAspect::Compat), "API and compatibility");
  // The label is for reading and has a blank where the JSON text has an underscore, so the JSON
  // reader refuses it while parse_severity takes it back.
  EXPECT_EQ(label(ReviewSeverity::ShouldFix), "should fix");
  EXPECT_EQ(label(ReviewSeverity::Blocker), "blocker");
}

// What the loose readings accept the JSON readers still refuse.
TEST(ReviewWords, JsonTakesOnlyTheExactTexts) {
  EXPECT_EQ(json::from_text<ReviewSeverity>("\"should_fix\""), ReviewSeverity::ShouldFix);
  // The escaped quotes belong to the input: each text is a well-formed JSON string, so it is
  // refused for its word and not for its syntax.
  for (const char* loose : {"\"should fix\"", "\"Blocker\"", "\"should-fix\""}) {
    EXPECT_FALSE(json::from_text<ReviewSeverity>(loose)) << loose;
  }
  EXPECT_FALSE(json::from_text<ReviewCommentKind>("\"Question\""));
}

// A finding read back and written again: what it keeps, and what makes the reader refuse it.
TEST(ReviewWords, FindingsReadStrictlyAndWriteOnlyWhatTheyHold) {
  struct Case {
    std::string text;
    std::optional<std::string> written;  // none: refused
  };
  // Null counts as absent for severity but is refused for kind. Unknown keys such as "extra" are
  // dropped, and a kind of "change" is left out on writing while "question" is kept. A repeated
  // key, a missing commentId or a status in the wrong letter case refuses the whole finding.
  const std::vector<Case> cases = {
      {R"({"commentId":"c","status":"open"})", R"({"commentId":"c","status":"open"})"},
      {R"({"status":"open","severity":null,"commentId":"c","extra":[1]})", R"({"commentId":"c","status":"open"})"},
      {R"({"commentId":"c","status":"open","kind":"change","severity":"nit"})",
       R"({"commentId":"c","severity":"nit","status":"open"})"},
      {R"({"kind":"question","commentId":"c","status":"dismissed"})",
       R"({"commentId":"c","status":"dismissed","kind":"question"})"},
      {R"({"commentId":"c","status":"open","kind":null})", std::nullopt},
      {R"({"commentId":"c","status":"open","status":"addressed"})", std::nullopt},
      {R"({"status":"open"})", std::nullopt},
      {R"({"commentId":"c","status":"Open"})", std::nullopt},
      {R"({"commentId":"c","status":"open","severity":"should fix"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<ReviewFinding>(c.text);
    // Stops on a mismatch, so past this line a finding that was read has an expected text to
    // compare with.
    ASSERT_EQ(read.has_value(), c.written.has_value()) << c.text;
    if (read) {
      // The comparison is on text, so the order of the written keys counts: severity comes before
      // status and kind after it, whatever the order in the input.
      EXPECT_EQ(json::to_text(*read), *c.written) << c.text;
    }
  }
}

}  // namespace
}  // namespace calvorine_core::domain
