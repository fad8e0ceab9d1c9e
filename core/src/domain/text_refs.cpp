/*
 * Reads code references and task numbers out of free text. A code reference must be the entire
 * text and is cut at its separators, then checked piece by piece. Task numbers are searched for
 * anywhere, by walking the text one code point at a time so that word boundaries also hold for
 * letters outside ASCII. Neither search checks that the thing named exists.
 */
#include "domain/text_refs.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "util/text.h"

namespace calvorine_core::domain {

namespace util = calvorine_core::util;

namespace {

bool is_ascii_digit(std::int32_t c) { return c >= '0' && c <= '9'; }

bool is_word_char(std::int32_t c) { return c == '_' || is_ascii_digit(c) || util::is_alphabetic(c); }

bool has_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // next_code_point moves `i` forward itself; that is what ends the loop.
    if (util::is_white_space(util::next_code_point(text, i))) return true;
  }
  return false;
}

// Compares whole segments, so "a/../b" climbs but "a/..b" does not.
bool climbs(std::string_view path) {
  std::size_t at = 0;
  // `<=` lets a final empty segment, as in "a/", be visited; `at` then becomes size + 1 and the
  // loop ends.
  while (at <= path.size()) {
    const auto end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The digits at the front of `text` as a number; none past the 64-bit range.
std::optional<std::int64_t> number_of(std::string_view digits) {
  // Empty input would give 0, so the caller makes sure there is at least one digit.
  std::int64_t n = 0;
  for (const char c : digits) {
    const int d = c - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::optional<WrittenCodeRef> parse_code_ref(std::string_view text) {
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view repo = text.substr(0, slash);
  std::string_view rest = text.substr(slash + 1);
  std::optional<std::string> symbol;
  // The symbol is cut off before the path is checked, so a ".." inside it doesn't matter.
  // "@core/src/a.cpp#run" gives core, src/a.cpp and run; a bare trailing "#" gives no symbol.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < rest.size()) symbol = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (repo.empty() || has_white_space(repo) || rest.empty() || climbs(rest)) return std::nullopt;
  return WrittenCodeRef{std::string(repo), std::string(rest), std::move(symbol)};
}

std::vector<std::int64_t> referenced_numbers(std::string_view key, std::string_view text) {
  std::vector<std::int64_t> out;
  if (key.empty()) return out;
  std::unordered_set<std::int64_t> seen;
  std::optional<std::int32_t> before;  // the character before position `at`; none at the start
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const std::int32_t c = util::next_code_point(text, next);
    // Keeps the key from matching inside a longer word: with key VOQ, "XVOQ-42" is passed over and
    // "(VOQ-42" is found.
    const bool word_start = !before || !is_word_char(*before);
    // The strict size test leaves at least one byte after the key, so reading the dash stays in
    // range.
    if (word_start && text.size() - at > key.size() &&
        util::ascii_equal_ignore_case(text.substr(at, key.size()), key) && text[at + key.size()] == '-') {
      const std::size_t digits_at = at + key.size() + 1;
      std::size_t end = digits_at;
      while (end < text.size() && is_ascii_digit(static_cast<unsigned char>(text[end]))) ++end;
      std::size_t after = end;
      // Decodes a full code point on a copy of `end`, so `end` still bounds the digits. "VOQ-42a"
      // is refused whole, not read as 42.
      const bool ends_word = end == text.size() || !is_word_char(util::next_code_point(text, after));
      if (end > digits_at && ends_word) {
        const auto n = number_of(text.substr(digits_at, end - digits_at));
        // Duplicates are judged by value: "VOQ-7, voq-007, VOQ-3" gives 7, 3.
        if (n && seen.insert(*n).second) out.push_back(*n);
      }
    }
    before = c;
    at = next;
  }
  return out;
}

}  // namespace calvorine_core::domain
