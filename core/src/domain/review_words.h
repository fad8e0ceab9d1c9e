// The lenient readings of the loose words agents and definitions use for a review finding's
// severity, kind and aspect, with the aspects' fixed texts. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/review.h"

namespace calvorine_core::domain {

// What a review looks for and a finding is about. Never written as JSON: where an aspect is
// recorded, its word goes as a plain string.
enum class ReviewAspect : std::uint8_t { Correctness, Intent, Security, Performance, Tests, Design, Compat };

// White space (in the Unicode sense) is trimmed first; an unknown word gives none. A severity
// keeps its letter case ("blocker", "should_fix", "should-fix", "should fix", "nit"); a kind
// ignores ASCII case; an aspect ignores ASCII case and reads each blank or hyphen as an underscore.
std::optional<ReviewSeverity> parse_severity(std::string_view text);
std::optional<ReviewCommentKind> parse_comment_kind(std::string_view text);
std::optional<ReviewAspect> parse_aspect(std::string_view text);

// "should fix" for should_fix, else the JSON word.
std::string_view label(ReviewSeverity severity);
// "correctness", "intent", …: the aspect's word, its identity wherever it is recorded.
std::string_view as_str(ReviewAspect aspect);
// "Matches the Case", "Design and simplicity", …: where an aspect is a heading or a role.
std::string_view title(ReviewAspect aspect);
// "matches the Case", "design and simplicity", …: inside running text.
std::string_view phrase(ReviewAspect aspect);
// Every aspect once, in the canonical order.
std::vector<ReviewAspect> all_aspects();

// A range as it is recorded: the file trimmed, the end line kept only past the line; none when
// the file is blank.
std::optional<ReviewRange> normalized(const ReviewRange& range);

}  // namespace calvorine_core::domain
