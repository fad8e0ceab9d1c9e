/*
 * Walks UTF-8 by code point through one decoder, which trimming, splitting, cutting and the
 * hidden-character test share, so ill-formed bytes are stepped over the same way in each. ICU
 * supplies the character properties and the full lower-casing, while the ASCII functions work byte
 * by byte and leave everything but A–Z alone. The stream tail is cut by looking at continuation
 * bits only, without decoding. No state is kept between calls.
 */
#include "util/text.h"

#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace calvorine_core::util {
namespace {

// The code point at `i`, moving `i` past it; an ill-formed sequence gives a negative value and
// moves past that sequence.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  // U8_NEXT reads a byte before it looks at the length, so `i` must be below text.size() on entry.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, text.size(), c);
  return c;
}

// Negative values stand for ill-formed bytes; they count as text, so trim and words keep them.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::int32_t next_code_point(std::string_view text, std::size_t& i) { return next_char(text, i); }

bool is_white_space(std::int32_t c) { return is_white(c); }

bool is_alphabetic(std::int32_t c) { return c >= 0 && u_isUAlphabetic(c); }

std::string trim(std::string_view text) {
  // One forward walk: where the first non-space starts and where the last one ends.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (is_white(next_char(text, i))) continue;
    if (begin == text.size()) begin = at;
    // Moves past each non-space, so inner spaces stay: "  a b " gives begin 2 and end 5.
    end = i;
  }
  // Empty or all-white text leaves begin at text.size() and end at 0.
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    if (is_white(next_char(text, i))) {
      if (in_word) out.push_back(text.substr(word_start, at - word_start));
      in_word = false;
      continue;
    }
    if (!in_word) word_start = at;
    in_word = true;
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (in_word) out.push_back(text.substr(word_start));
  return out;
}

std::string lower_full(std::string_view text) {
  // ICU measures text in 32-bit lengths.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; the process default could be Turkish or Lithuanian.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  // The sink may hold part of the result by now, so the input is returned unchanged instead.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool equal_trimmed_ignore_case(std::string_view a, std::string_view b) {
  return lower_full(trim(a)) == lower_full(trim(b));
}

namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so different sizes settle it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Counts code points, not bytes: of "aéb" with n = 2 it steps one byte, then two, and keeps
  // three.
  for (std::size_t count = 0; count < n && i < text.size(); ++count) next_char(text, i);
  return std::string(text.substr(0, i));
}

std::size_t hidden_char_at(std::string_view text, std::size_t at) {
  std::size_t next = at;
  const std::int32_t c = next_code_point(text, next);
  const bool hidden = (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
                      (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
  return hidden ? next - at : 0;
}

bool has_hidden_char(std::string_view text) {
  // Stepping by bytes is enough: a start inside a sequence decodes as ill-formed, hence negative,
  // and falls in none of the ranges.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hidden_char_at(text, i) != 0) return true;
  }
  return false;
}

namespace {
// Past the continuation bytes at `at`, at most the three a character can have.
std::size_t character_start(std::string_view s, std::size_t at) {
  for (int k = 0; k < 3 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; ++k) ++at;
  return at;
}
}  // namespace

bool append_tail(std::string& tail, std::string_view bytes, std::size_t limit) {
  if (bytes.size() >= limit) {
    const bool dropped = !tail.empty() || bytes.size() > limit;
    // With a non-empty tail and exactly `limit` new bytes the skip still runs, because `bytes` may
    // open with the rest of a character begun in the old tail.
    tail.assign(bytes.substr(dropped ? character_start(bytes, bytes.size() - limit) : 0));
    return dropped;
  }
  tail.append(bytes);
  if (tail.size() <= limit) return false;
  // With limit 3, "aé" plus "é" makes 5 bytes; offset 2 lies inside the first "é", so the cut
  // moves to 3 and two bytes stay.
  tail.erase(0, character_start(tail, tail.size() - limit));
  return true;
}

}  // namespace calvorine_core::util
