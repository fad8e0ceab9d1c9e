/*
 * Checks how JSON values are written as text, compared, and built up key by key. Small helpers
 * turn one writer call or one parse into a result that a test can compare directly. The parse
 * helpers come as a pair: one goes through parse, which sorts keys and drops repeats, the other
 * through parse_held, which keeps the input order, and several tests set the two side by side.
 * Writing and reading also check each other, since floats and canonical texts are sent through
 * both and must come back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_core::json {
namespace {

std::string written_string(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

std::string written_f64(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

std::string worded_f64(double v) {
  std::string out;
  // The false flag selects the wording used in messages, which differs from the written form in
  // the expected values below only by leaving out the plus sign of a positive exponent: 1e16
  // against 1e+16.
  format_f64(out, v, false);
  return out;
}

Value parsed(std::string_view text) {
  auto v = parse(text);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't
  // stand in a function that returns one. A failed parse is recorded and the caller goes on with a
  // null Value.
  EXPECT_TRUE(v) << text << ": " << v.error().display();
  return v ? *v : Value();
}

Value held(std::string_view text) {
  auto v = parse_held(text);
  EXPECT_TRUE(v) << text << ": " << v.error().display();
  return v ? *v : Value();
}

// Only the quote, the backslash and bytes below 0x20 are escaped; every other byte, valid UTF-8
// or not, is copied as it is.
TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case is built with an explicit length, since converting the literal "\0" would stop at
  // the terminator and give an empty string. The last case joins a raw literal to an ordinary one,
  // because hex escapes are not processed inside a raw literal.
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xff\xc3(\x80", "\"\xff\xc3(\x80\""},
      {"a\"b\\c\nd\x01/\xc3\xa9", R"("a\"b\\c\nd\u0001/)" "\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written_string(c.in), c.out);
}

TEST(JsonWrite, Integers) {
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(to_text(i64_min), "-9223372036854775808");
  EXPECT_EQ(to_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(to_text(u64_max), "18446744073709551615");
  // An 8-bit integer must come out as digits, not as the single character with that code.
  EXPECT_EQ(to_text(std::uint8_t{255}), "255");
  EXPECT_EQ(to_text(std::int32_t{-7}), "-7");
  EXPECT_EQ(to_text(std::uint32_t{0}), "0");
  EXPECT_EQ(to_string(Value(i64_min)), "-9223372036854775808");
  EXPECT_EQ(to_string(Value(u64_max)), "18446744073709551615");
  // A non-negative signed integer is kept as an unsigned one, as the reader reads it.
  EXPECT_EQ(to_value(std::int32_t{5}).kind(), Kind::U64);
  EXPECT_EQ(to_value(std::int32_t{-5}).kind(), Kind::I64);
}

TEST(JsonWrite, FloatsShortestWithPlainOrExponentForm) {
  struct Case {
    double v;
    std::string text;     // as written
    std::string worded;   // as worded in messages
  };
  // The plain layout covers decimal exponents -5 to 15, so the cases sit on both sides of each
  // edge: 0.00001 stays plain while 0.000001 becomes 1e-6, and 9999999999999998.0 stays plain
  // while 1e16 takes an exponent.
  const std::vector<Case> cases = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.0, "1.0", "1.0"},
      {2.0, "2.0", "2.0"},
      {-1.5, "-1.5", "-1.5"},
      {0.1, "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {0.00001, "0.00001", "0.00001"},
      {0.000015, "0.000015", "0.000015"},
      {0.000001, "1e-6", "1e-6"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {-2.5e-8, "-2.5e-8", "-2.5e-8"},
      {123456789.125, "123456789.125", "123456789.125"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {1e16, "1e+16", "1e16"},
      {1.2345e20, "1.2345e+20", "1.2345e20"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e308"},
      {5e-324, "5e-324", "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_f64(c.v), c.text);
    EXPECT_EQ(worded_f64(c.v), c.worded);
  }
  // JSON has no number for NaN or the infinities, so the direct writer, a Value and an optional
  // must all fall back to null.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(written_f64(v), "null");
    EXPECT_EQ(to_string(Value(v)), "null");
    EXPECT_EQ(to_text(std::optional<double>(v)), "null");
  }
}

// Decimal exponent of the first significant digit, read off the written text.
int written_exponent(const std::string& text) {
  std::string t = text[0] == '-' ? text.substr(1) : text;
  // std::stoi accepts a leading plus sign, so "1e+16" gives 16 and "1.5e-7" gives -7.
  if (auto e = t.find('e'); e != std::string::npos) return std::stoi(t.substr(e + 1));
  const auto dot = t.find('.');
  // With a nonzero whole part the exponent is the digits before the point less one: "123.5" gives
  // 2. This relies on the text having a point whenever it has no exponent.
  if (t.substr(0, dot) != "0") return static_cast<int>(dot) - 1;
  // For "0.00015" the point is at index 1 and the first nonzero digit at index 5, which gives -4.
  // Zero has no such digit and counts as exponent 0.
  const auto first = t.find_first_not_of('0', dot + 1);
  return first == std::string::npos ? 0 : -static_cast<int>(first - dot);
}

TEST(JsonWrite, FloatsRoundTripBitForBit) {
  // The fixed seed makes each run draw the same samples, so a failure can be repeated.
  std::mt19937_64 rng(20240601);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds keep the sign and fraction bits but replace the exponent field with 996 to 1083,
    // that is, powers of two from -27 to 60. Even rounds use the raw bits and so spread over the
    // whole range of doubles.
    std::uint64_t bits = rng();
    // Half the samples near the plain range (1e-8 .. 1e18), where the layout changes.
    if (i % 2) bits = (bits & 0x800F'FFFF'FFFF'FFFFull) | (std::uint64_t{1023 - 27 + bits % 88} << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Raw bits can form a NaN or an infinity, which are written as null and can't round-trip.
    if (!std::isfinite(v)) continue;
    const std::string text = written_f64(v);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(back->kind(), Kind::F64) << text;
    std::uint64_t back_bits;
    const double b = back->as_f64();
    std::memcpy(&back_bits, &b, sizeof b);
    // Bits are compared instead of doubles because == treats 0.0 and -0.0 as equal and would hide
    // a lost sign.
    ASSERT_EQ(back_bits, bits) << text;
    const int exp = written_exponent(text);
    const bool plain = text.find('e') == std::string::npos;
    ASSERT_EQ(plain, exp >= -5 && exp <= 15) << text;
    if (plain) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      ASSERT_NE(text.back(), '.') << text;
    } else {
      // Exponents carry no padding zeros, as in "1e+07", and the digits before the e never end in
      // a bare point.
      ASSERT_EQ(text.find("e+0"), std::string::npos) << text;
      ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
      ASSERT_EQ(text.find(".e"), std::string::npos) << text;
    }
    ++checked;
  }
  // Guards against a loop that passes by skipping its samples; only about one raw pattern in 2048
  // is not finite.
  EXPECT_GT(checked, 19000);
}

TEST(JsonWrite, PrettyIndentsByTwoAndKeepsEmptyContainersShort) {
  const Value v = parsed(R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x"})");
  EXPECT_EQ(to_string_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(to_string_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_string_pretty(Value("a\nb")), R"("a\nb")");
  EXPECT_EQ(to_string(v), R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x"})");
}

// A JSON value sorts its keys by bytes and keeps the last of equal keys; held content keeps
// the input as it came.
TEST(JsonValue, ParseSortsAndKeepsLastDuplicateHeldKeepsInput) {
  const std::string text = R"({"b":1,"a":{"d":1,"c":2},"b":3,"B":[{"z":0,"y":0,"z":1}]})";
  const Value v = parsed(text);
  EXPECT_EQ(to_string(v), R"({"B":[{"y":0,"z":1}],"a":{"c":2,"d":1},"b":3})");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b"), Value(3));
  EXPECT_EQ(v.find("c"), nullptr);

  const Value h = held(text);
  EXPECT_EQ(to_string(h), text);
  // Four entries, because held content counts both "b" keys, at positions 0 and 2.
  ASSERT_EQ(h.as_object().size(), 4u);
  EXPECT_EQ(h.as_object()[0].first, "b");
  EXPECT_EQ(h.as_object()[2].first, "b");

  // Reading held content as a JSON value sorts it the same way.
  auto sorted = from_held<Value>(h);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, v);
  // Keys compare as bytes: non-ASCII after ASCII, upper case before lower case.
  EXPECT_EQ(to_string(parsed("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"\":4}")), "{\"\":4,\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(JsonValue, CanonicalTextRoundTrips) {
  // Each text already has sorted, unique keys and numbers in the writer's own form, so both
  // readers must give it back unchanged. A spelling such as "-0" would not fit here, since it is
  // written as -0.0.
  for (std::string_view text : {
           "null", "true", "false", "0", "18446744073709551615", "-9223372036854775808", "-0.0", "1e+16",
           "1.5e-7", "0.00001", R"("a\"b\\c\u0001\n")", "[]", "{}",
           R"([1,-2,3.5,"x",[[]],{"a":{}}])", R"({"":null,"a":[{"b":false}],"c":"\u001f/"})",
       }) {
    EXPECT_EQ(to_string(parsed(text)), text);
    EXPECT_EQ(to_string(held(text)), text);
  }
}

TEST(JsonValue, EqualityIsKindSensitive) {
  struct Pair {
    Value a;
    Value b;
    bool equal;
  };
  // Parsed objects compare equal whatever order their keys came in, because parsing sorts them.
  // Held objects compare entry by entry, so a different order or a repeated key makes them
  // unequal.
  const std::vector<Pair> pairs = {
      {Value(1), Value(1.0), false},
      {parsed("1"), parsed("1.0"), false},
      {parsed("1"), Value(std::uint64_t{1}), true},
      {Value(std::int64_t{5}), Value(std::uint64_t{5}), true},
      {parsed("-1"), Value(-1), true},
      {Value(0), Value(false), false},
      {Value(), Value(false), false},
      {Value("1"), Value(1), false},
      {Value(Array{}), Value(Object{}), false},
      {Value(Array{}), Value(), false},
      {parsed("[1,2]"), parsed("[2,1]"), false},
      {parsed(R"({"a":1,"b":2})"), parsed(R"({"b":2,"a":1})"), true},
      {held(R"({"a":1,"b":2})"), held(R"({"b":2,"a":1})"), false},
      {held(R"({"a":1,"a":1})"), parsed(R"({"a":1})"), false},
  };
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(pairs[i].a == pairs[i].b, pairs[i].equal) << "pair " << i << ": " << to_string(pairs[i].a)
                                                        << " vs " << to_string(pairs[i].b);
}

TEST(JsonValue, ObjectBuildingKeepsKeysSortedAndUnique) {
  // Of equal keys the later one wins, so "b" ends as 3 and "a" as 5.
  Value v = Value::object({{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}});
  EXPECT_EQ(to_string(v), R"({"a":5,"b":3,"c":4})");
  // A new key goes into its sorted place, here between "a" and "b", while setting an existing key
  // replaces its value without adding an entry.
  v.set("aa", "x");
  v.set("b", nullptr);
  EXPECT_EQ(to_string(v), R"({"a":5,"aa":"x","b":null,"c":4})");
  // A default Value is null, and set turns it into an object holding the new key.
  Value empty;
  empty.set("k", true);
  EXPECT_EQ(to_string(empty), R"({"k":true})");
  // Looking up a key in something other than an object yields a null pointer rather than a
  // failure.
  EXPECT_EQ(Value(Array{1}).find("k"), nullptr);
}

}  // namespace
}  // namespace calvorine_core::json
