/*
 * Turns loosely written review words into enum values and gives the fixed texts for them. The
 * three parsers trim their input first, then compare it whole against the accepted spellings, so
 * extra words around a known one give no value. The aspect texts come from one table that is
 * indexed by the enum value, and all_aspects walks the same table, which makes its row order the
 * canonical order. Nothing here keeps state between calls.
 */
#include "domain/review_words.h"

#include <string>
#include <utility>

#include "util/text.h"

namespace calvorine_core::domain {

namespace {

struct AspectTexts {
  ReviewAspect aspect;
  std::string_view word, title, phrase;
};
constexpr AspectTexts kAspects[] = {
    {ReviewAspect::Correctness, "correctness", "Correctness", "correctness"},
    {ReviewAspect::Intent, "intent", "Matches the Case", "matches the Case"},
    {ReviewAspect::Security, "security", "Security", "security"},
    {ReviewAspect::Performance, "performance", "Performance", "performance"},
    {ReviewAspect::Tests, "tests", "Tests", "tests"},
    {ReviewAspect::Design, "design", "Design and simplicity", "design and simplicity"},
    {ReviewAspect::Compat, "compat", "API and compatibility", "API and compatibility"},
};

// The enum value is the row number: Tests is 4 and picks the fifth row. The rows must therefore
// stay in the order of the ReviewAspect declaration, and a new aspect needs its row at the same
// position, or texts would be read from the wrong row or past the end.
const AspectTexts& texts_of(ReviewAspect a) { return kAspects[static_cast<std::size_t>(a)]; }

}  // namespace

std::optional<ReviewSeverity> parse_severity(std::string_view text) {
  const std::string s = util::trim(text);
  if (s == "blocker") return ReviewSeverity::Blocker;
  if (s == "should_fix" || s == "should-fix" || s == "should fix") return ReviewSeverity::ShouldFix;
  if (s == "nit") return ReviewSeverity::Nit;
  return std::nullopt;
}

std::optional<ReviewCommentKind> parse_comment_kind(std::string_view text) {
  const std::string s = util::ascii_lower(util::trim(text));
  if (s == "change") return ReviewCommentKind::Change;
  if (s == "question") return ReviewCommentKind::Question;
  return std::nullopt;
}

std::optional<ReviewAspect> parse_aspect(std::string_view text) {
  std::string s = util::ascii_lower(util::trim(text));
  // One underscore for each blank or hyphen; a tab inside the word still makes it no aspect.
  for (char& c : s) {
    // "Matches the Case" has become "matches the case" by now and ends as "matches_the_case",
    // which the list maps to Intent. Two blanks in a row give two underscores and match nothing.
    if (c == ' ' || c == '-') c = '_';
  }
  // Holds each aspect's own word and its title in underscore form, beside shorter synonyms, so
  // what as_str and title return can be read back.
  static constexpr std::pair<std::string_view, ReviewAspect> kWords[] = {
      {"correctness", ReviewAspect::Correctness},
      {"intent", ReviewAspect::Intent},
      {"case", ReviewAspect::Intent},
      {"matches_the_case", ReviewAspect::Intent},
      {"security", ReviewAspect::Security},
      {"performance", ReviewAspect::Performance},
      {"perf", ReviewAspect::Performance},
      {"tests", ReviewAspect::Tests},
      {"test", ReviewAspect::Tests},
      {"testing", ReviewAspect::Tests},
      {"design", ReviewAspect::Design},
      {"simplicity", ReviewAspect::Design},
      {"design_and_simplicity", ReviewAspect::Design},
      {"compat", ReviewAspect::Compat},
      {"compatibility", ReviewAspect::Compat},
      {"api", ReviewAspect::Compat},
      {"api_compat", ReviewAspect::Compat},
      {"api_and_compatibility", ReviewAspect::Compat},
  };
  for (const auto& [word, aspect] : kWords) {
    if (s == word) return aspect;
  }
  return std::nullopt;
}

std::string_view label(ReviewSeverity severity) {
  switch (severity) {
    case ReviewSeverity::Blocker: return "blocker";
    case ReviewSeverity::ShouldFix: return "should fix";
    case ReviewSeverity::Nit: return "nit";
  }
  // Reached only by a value outside the three enumerators, which the underlying integer type
  // allows.
  return "nit";
}

std::string_view as_str(ReviewAspect aspect) { return texts_of(aspect).word; }
std::string_view title(ReviewAspect aspect) { return texts_of(aspect).title; }
std::string_view phrase(ReviewAspect aspect) { return texts_of(aspect).phrase; }

std::vector<ReviewAspect> all_aspects() {
  std::vector<ReviewAspect> out;
  for (const auto& t : kAspects) out.push_back(t.aspect);
  return out;
}

std::optional<ReviewRange> normalized(const ReviewRange& range) {
  std::string file = util::trim(range.file);
  if (file.empty()) return std::nullopt;
  ReviewRange out{std::move(file), range.line, std::nullopt};
  if (range.end_line && *range.end_line > range.line) out.end_line = range.end_line;
  return out;
}

}  // namespace calvorine_core::domain
