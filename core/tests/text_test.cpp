#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/decimal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace calvorine_core::util {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n x \r\v\f", "x"},
      {"\u00A0x\u3000", "x"},                      // no-break space, ideographic space
      {"\u2028\u0085y\u2003\u202F", "y"},          // line separator, NEL, em space, narrow nbsp
      {"\u3000 inner\u00A0space \t", "inner\u00A0space"},
      {"\u00A0\u3000\t ", ""},
      {"", ""},
      {"\u200Bx\u200B", "\u200Bx\u200B"},          // zero-width space is not White_Space
      {"\u2003日本\u2003", "日本"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(TextLowerFull, LowersBeyondAscii) {
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"İ", "i\u0307"},                 // one code point becomes two
      {"İSTANBUL", "i\u0307stanbul"},
      {"I", "i"},                       // not the Turkish dotless i
      {"ΣΑΣ", "σας"},                   // final sigma
      {"ΣΑΣ ΟΔΟΣ", "σας οδος"},
      {"Σ", "σ"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ПРИВЕТ", "привет"},
      {"ẞ", "ß"},
      {"ǅ", "ǆ"},
      {"Ⅻ", "ⅻ"},
      {"𐐀", "𐐨"},                      // outside the BMP
      {"日本", "日本"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_full(c.in), c.want) << c.in;
}

TEST(TextInvalidUtf8, PassesThroughUnchanged) {
  EXPECT_EQ(lower_full("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
  EXPECT_EQ(lower_full("\xE2\x82" "A\xED\xA0\x80Z"), "\xE2\x82" "a\xED\xA0\x80z");
  EXPECT_EQ(lower_full(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim("\xC2 x \xC2"), "\xC2 x \xC2");  // a cut-off lead byte is not a space
  EXPECT_EQ(trim("\xC2\xA0\xFF\xC2\xA0"), "\xFF");
  EXPECT_TRUE(equal_trimmed_ignore_case(" A\xFF ", "a\xFF"));
  EXPECT_EQ(cut_chars("\xFF\xFE" "a", 2), "\xFF\xFE");
  EXPECT_EQ(cut_chars("a\xE2\x82", 5), "a\xE2\x82");
}

TEST(TextEqualTrimmedIgnoreCase, ComparesTrimmedLowerCased) {
  struct Pair {
    std::string a, b;
    bool equal;
  };
  const Pair pairs[] = {
      {"Alpha", "alpha", true},
      {"  ALPHA\t", "alpha", true},
      {"\u3000Ünïcode\u00A0", "üNÏCODE", true},
      {"ΣΑΣ", "σας", true},
      {"İ", "i\u0307", true},
      {"İ", "i", false},
      {"Straße", "STRASSE", false},  // lower-casing, not case folding
      {"a b", "ab", false},
      {"", " \u3000", true},
  };
  for (const Pair& p : pairs) EXPECT_EQ(equal_trimmed_ignore_case(p.a, p.b), p.equal) << p.a << " / " << p.b;
}

TEST(TextAscii, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("WAL Mode-9_Z@[`"), "wal mode-9_z@[`");
  EXPECT_EQ(ascii_lower("ÀÉÎ İ"), "ÀÉÎ İ");  // bytes beyond ASCII are kept as they are
  EXPECT_EQ(ascii_lower(""), "");

  struct Pair {
    std::string a, b;
    bool equal;
  };
  const Pair pairs[] = {
      {"Review", "rEVIEW", true}, {"", "", true},          {"a", "", false},
      {"ab", "abc", false},       {"@", "`", false},       {"[", "{", false},  // neighbours of A–Z and a–z
      {"É", "é", false},          {"Straße", "STRASSE", false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(ascii_equal_ignore_case(p.a, p.b), p.equal) << p.a << " ~ " << p.b;
    EXPECT_EQ(ascii_equal_ignore_case(p.b, p.a), p.equal) << p.b << " ~ " << p.a;
    EXPECT_EQ(ascii_equal_ignore_case(p.a, p.b), ascii_lower(p.a) == ascii_lower(p.b)) << p.a << " ~ " << p.b;
  }
}

TEST(TextCutChars, CountsCharactersNotBytes) {
  const std::string text = "añ日本😀x";
  const Case cases[] = {
      {cut_chars(text, 0), ""},
      {cut_chars(text, 1), "a"},
      {cut_chars(text, 2), "añ"},
      {cut_chars(text, 4), "añ日本"},
      {cut_chars(text, 5), "añ日本😀"},
      {cut_chars(text, 6), text},
      {cut_chars(text, 100), text},
      {cut_chars("e\u0301t", 1), "e"},  // code points, not grapheme clusters
      {cut_chars("", 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in, c.want);
}

TEST(TextWords, SplitsAtRunsOfUnicodeWhiteSpace) {
  using W = std::vector<std::string_view>;
  EXPECT_EQ(words(""), W{});
  EXPECT_EQ(words(" \t\n "), W{});
  EXPECT_EQ(words("one"), W{"one"});
  // No-break space and ideographic space separate; the zero-width space is no white space.
  EXPECT_EQ(words("  a\u00a0b\u3000\u3000c\u200bd "), (W{"a", "b", "c\u200bd"}));
  // Bytes that are not UTF-8 stay inside their word.
  EXPECT_EQ(words("x\xff y"), (W{"x\xff", "y"}));
}

}  // namespace
}  // namespace calvorine_core::util

// The one UTF-8 sequence check the JSON reader and the code index share: the edges of each lead
// byte's second-byte range decide overlong forms, surrogates and code points past U+10FFFF.
TEST(TextUtf8SequenceAt, MeasuresWellFormedSequencesAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    std::size_t at;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"a", 0, 1},
      {"\x7F", 0, 1},
      {"\xC2\x80", 0, 2},
      {"\xDF\xBF", 0, 2},
      {"\xC0\x80", 0, 0},            // overlong NUL
      {"\xC1\xBF", 0, 0},            // overlong
      {"\xE0\xA0\x80", 0, 3},
      {"\xE0\x9F\xBF", 0, 0},        // overlong three-byte form
      {"\xED\x9F\xBF", 0, 3},
      {"\xED\xA0\x80", 0, 0},        // surrogate
      {"\xEF\xBF\xBD", 0, 3},
      {"\xF0\x90\x80\x80", 0, 4},
      {"\xF0\x8F\xBF\xBF", 0, 0},    // overlong four-byte form
      {"\xF4\x8F\xBF\xBF", 0, 4},
      {"\xF4\x90\x80\x80", 0, 0},    // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},                // lone continuation byte
      {"\xE2\x82", 0, 0},            // cut short at the end of the text
      {"\xE2\x82" "a", 0, 0},        // a third byte that continues nothing
      {"\xF0\x9F\x98" "\x41", 0, 0},
      {"x\xE2\x82\xAC", 1, 3},       // measured from the byte asked for
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calvorine_core::util::utf8_sequence_at(c.bytes, c.at), c.length) << "bytes at " << c.at << " of " << testing::PrintToString(c.bytes);
  }
}

namespace calvorine_core::util {
namespace {

TEST(TextAppendTail, KeepsTheNewestBytesFromWhereACharacterStarts) {
  const std::string e = "\xC3\xA9";        // é, two bytes
  const std::string euro = "\xE2\x82\xAC";  // €, three bytes
  struct Case {
    const char* what;
    std::string before, bytes;
    std::size_t limit;
    std::string kept;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"fits", "ab", "cd", 4, "abcd", false},
      {"cut in the kept part", "abc", "de", 4, "bcde", true},
      {"a cut character goes whole", "a" + e, "bc", 3, "bc", true},
      {"a cut three-byte character goes whole", euro, "xy", 3, "xy", true},
      {"a chunk as long as the limit, nothing before", "", "wxyz", 4, "wxyz", false},
      {"a chunk as long as the limit drops what was before", "ab", "wxyz", 4, "wxyz", true},
      {"a longer chunk alone", "", "abcdef", 4, "cdef", true},
      {"a longer chunk cut where a character starts", "", "ab" + e + "cd", 4, e + "cd", true},
      {"a longer chunk cut inside a character", "", "abc" + e + "d", 2, "d", true},
      {"a chunk that ends a character cut before it", "ab\xC3", "\xA9" "cde", 4, "cde", true},
      {"no room", "ab", "c", 0, "", true},
      {"continuation bytes that start no character", "", "\x80\x80\x80\x80\x80" "ab", 6, "\x80" "ab", true},
  };
  for (const auto& c : cases) {
    std::string tail = c.before;
    EXPECT_EQ(append_tail(tail, c.bytes, c.limit), c.dropped) << c.what;
    EXPECT_EQ(tail, c.kept) << c.what;
    EXPECT_LE(tail.size(), c.limit) << c.what;
  }
}

TEST(DecimalNumber, OnlyASignAndDigitsWithinRangeRead) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(parse_decimal_i64(text), want) << "\"" << text << "\"";
  }
}

}  // namespace
}  // namespace calvorine_core::util
