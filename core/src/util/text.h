// Unicode text helpers over UTF-8: trimming, full lower-casing, caseless comparison, cutting.
// Pure functions; any thread. Bytes that are not valid UTF-8 pass through unchanged.
//
// The room `core/src/util` as a whole owns the clock (pinnable, and the unpinned wall clock), log
// lines, file replacement, text helpers, the zero-keyed SipHash-1-3 fingerprints
// (`util/siphash.h`), the one UTF-8 sequence check (`util/utf8.h`), UUIDs, title slugs and the set
// of ids taken by one piece of work at a time (`util/busy_ids.h`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::util {

// `text` without leading and trailing white space (the Unicode White_Space property).
std::string trim(std::string_view text);

// `text` trimmed, or none when it is absent or nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// The code point at byte `i` of `text`, moving `i` past it; an ill-formed sequence gives a negative
// value and moves past that sequence. For readers that walk text one character at a time.
std::int32_t next_code_point(std::string_view text, std::size_t& i);

// Whether a code point has the Unicode White_Space property (false for negative values).
bool is_white_space(std::int32_t c);

// Whether a code point has the Unicode Alphabetic property (false for negative values).
bool is_alphabetic(std::int32_t c);

// Characters that change how a name shows without showing themselves, so that two names can look
// alike or one reads in another order than stored: C1 controls (U+0080..U+009F), the bidirectional
// marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), the zero-width characters (U+200B..U+200D, U+2060, U+FEFF) and the line and
// paragraph separators (U+2028, U+2029). The byte length of one at byte `at`, else 0.
std::size_t hidden_char_at(std::string_view text, std::size_t at);
bool has_hidden_char(std::string_view text);

// The runs of `text` between Unicode white space, in order; views into `text`.
std::vector<std::string_view> words(std::string_view text);

// Full Unicode lower-casing, locale-independent: "İ" gives "i̇" (two code points), a final
// "Σ" gives "ς".
std::string lower_full(std::string_view text);

// lower_full(trim(a)) == lower_full(trim(b)): how label and initiative names are compared.
bool equal_trimmed_ignore_case(std::string_view a, std::string_view b);

// `text` with only A–Z lowered; every other byte is kept. For protocol words and keys that only
// fold in ASCII.
std::string ascii_lower(std::string_view text);

// ascii_lower(a) == ascii_lower(b), without copying.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

// The first `n` characters of `text` (all of it when shorter); never splits a UTF-8 sequence.
// An ill-formed byte sequence counts as one character.
std::string cut_chars(std::string_view text, std::size_t n);

// Appends `bytes` to `tail`, which keeps only the newest `limit` bytes of a stream; true when any
// were dropped. The cut falls where a character starts (at most three bytes past it), so what is
// kept never opens with the rest of a cut character. Of a chunk longer than `limit` only what
// stays is copied, so a program printing fast moves each byte once.
bool append_tail(std::string& tail, std::string_view bytes, std::size_t limit);

}  // namespace calvorine_core::util
