/*
 * Compiles regular expressions with ICU and lists where they match in UTF-8 text, as byte ranges.
 * ICU reports through a status code that is passed from call to call, so each step checks it
 * before using what it got. A failed compile comes back as readable words, while a failed search
 * yields just the matches found until then. The compiled pattern is kept and shared; the matcher,
 * which holds the position of a search, lives for one call.
 */
#include "static_model/pattern.h"

#include <unicode/regex.h>
#include <unicode/utext.h>
#include <unicode/utypes.h>

namespace calvorine_core::static_model {

namespace {

// The engine's fault in words a person reads; its own code name for the rare rest.
std::string fault_words(UErrorCode code) {
  switch (code) {
    case U_REGEX_RULE_SYNTAX: return "syntax error";
    case U_REGEX_BAD_ESCAPE_SEQUENCE: return "unknown escape sequence";
    case U_REGEX_PROPERTY_SYNTAX: return "bad property name";
    case U_REGEX_UNIMPLEMENTED: return "construct not supported";
    case U_REGEX_MISMATCHED_PAREN: return "unmatched parenthesis";
    case U_REGEX_NUMBER_TOO_BIG: return "number too big";
    case U_REGEX_BAD_INTERVAL: return "bad repeat count";
    case U_REGEX_MAX_LT_MIN: return "repeat maximum below its minimum";
    case U_REGEX_INVALID_BACK_REF: return "back reference to a missing group";
    case U_REGEX_INVALID_FLAG: return "unknown flag";
    case U_REGEX_LOOK_BEHIND_LIMIT: return "look-behind of unbounded length";
    case U_REGEX_MISSING_CLOSE_BRACKET: return "unmatched bracket";
    case U_REGEX_INVALID_RANGE: return "bad character range";
    case U_REGEX_PATTERN_TOO_BIG: return "pattern too big";
    default: return u_errorName(code);
  }
}

// `where` is null when the failure came before the pattern was parsed, so there is no position to
// name.
std::string icu_message(UErrorCode code, const UParseError* where) {
  std::string text = fault_words(code);
  if (where != nullptr && where->offset >= 0) text += " at character " + std::to_string(where->offset);
  return text;
}

// A UTF-8 view for ICU, closed when the scope ends.
struct Utf8Text {
  UText* text = nullptr;
  // The UText refers to the caller's bytes without copying them, so they must outlive this object.
  Utf8Text(std::string_view bytes, UErrorCode& status)
      : text(utext_openUTF8(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), &status)) {}
  ~Utf8Text() {
    if (text != nullptr) utext_close(text);
  }
  // A copy would close the same UText a second time.
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
};

}  // namespace

struct Pattern::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  Utf8Text source(pattern, status);
  if (U_FAILURE(status)) return std::unexpected(icu_message(status, nullptr));
  UParseError where{};
  // The 0 sets no match flags; case folding and the like can come only from the pattern's own
  // text.
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source.text, 0, where, status));
  if (U_FAILURE(status) || !compiled) return std::unexpected(icu_message(status, &where));
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(compiled);
  return Pattern(std::move(impl));
}

// Offsets count bytes, not characters: `\d+` over "é12" gives [2, 4), as "é" takes two bytes. A
// caller cannot tell a failed search from one without matches, since both may return an empty
// list.
std::vector<std::pair<std::size_t, std::size_t>> Pattern::matches(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  UErrorCode status = U_ZERO_ERROR;
  Utf8Text input(text, status);
  if (U_FAILURE(status)) return out;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
  if (U_FAILURE(status) || !matcher) return out;
  // `input` is declared before the matcher and so destroyed after it, which keeps the text open
  // for the whole search.
  matcher->reset(input.text);
  // Over UTF-8 text, ICU's positions are byte offsets; after an empty match it moves on by itself.
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int64_t b = matcher->start64(status);
    const int64_t e = matcher->end64(status);
    if (U_FAILURE(status)) break;
    // Empty matches are dropped: `a*` over "baa" also matches emptily at 0 and at 3, but only [1,
    // 3) is returned.
    if (e > b) out.emplace_back(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
  }
  return out;
}

}  // namespace calvorine_core::static_model
