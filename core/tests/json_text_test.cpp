#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_core::json {
namespace {

std::string parse_outcome(std::string_view text) {
  auto r = parse(text);
  return r ? "ok " + to_string(*r) : r.error().display();
}

std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

struct TextCase {
  std::string text;
  std::string expected;
};

// Every fault stops the reader with its message and the place it stopped: the line, and the
// bytes read on that line (a fault found at the next character counts that character as read).
const std::vector<TextCase>& fault_cases() {
  static const std::vector<TextCase> cases = {
      // end of input
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      // structure
      {"nxll", "expected ident at line 1 column 2"},
      {"}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      // numbers
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      // strings and escapes
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u00g0")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0z\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nz\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      // Invalid UTF-8 is judged once the string has ended; a fault met before the end wins.
      {"\"a\xffz\" ", "invalid unicode code point at line 1 column 5"},
      {"[\"\xc3\"]", "invalid unicode code point at line 1 column 4"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xff\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff", "EOF while parsing a string at line 1 column 2"},
      // lines are counted; the column restarts after each line feed
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"{\n\"a\": tru\n}", "expected ident at line 3 column 0"},
      {"[1,\r\n2]\n\n x", "trailing characters at line 4 column 2"},
      {"\n\n\"abc", "EOF while parsing a string at line 3 column 4"},
  };
  return cases;
}

TEST(JsonTextErrors, FaultsCarryMessageAndPosition) {
  for (const auto& c : fault_cases()) EXPECT_EQ(parse_outcome(c.text), c.expected) << "input: " << c.text;
}

// 127 levels of arrays and objects are read; the 128th opening bracket fails where it stands.
TEST(JsonTextErrors, NestingLimit) {
  EXPECT_EQ(parse_outcome(nested(127)), "ok " + nested(127));
  EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The limit counts open containers, not all seen: siblings at depth 127 are fine.
  const std::string siblings = "[" + nested(126) + "," + nested(126) + "]";
  EXPECT_EQ(parse_outcome(siblings), "ok " + siblings);

  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  const std::string closing(127, '}');
  EXPECT_EQ(parse_outcome(objects + "1" + closing), "ok " + objects + "1" + closing);
  EXPECT_EQ(parse_outcome(objects + "[1]" + closing), "recursion limit exceeded at line 1 column 636");

  auto held = parse_held(nested(128));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().display(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonTextNumbers, KindsAndValues) {
  struct NumberCase {
    std::string text;
    Kind kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  const std::vector<NumberCase> cases = {
      {"0", Kind::U64, 0},
      {"18446744073709551615", Kind::U64, u64_max},
      {"18446744073709551616", Kind::F64, 0, 0, 18446744073709551616.0},
      {"-1", Kind::I64, 0, -1},
      {"-9223372036854775808", Kind::I64, 0, i64_min},
      {"-9223372036854775809", Kind::F64, 0, 0, -9223372036854775809.0},
      {"-18446744073709551616", Kind::F64, 0, 0, -18446744073709551616.0},
      {"1.0", Kind::F64, 0, 0, 1.0},
      {"1E2", Kind::F64, 0, 0, 100.0},
      {"2.5e-3", Kind::F64, 0, 0, 0.0025},
      {"1e-400", Kind::F64, 0, 0, 0.0},
      {"5e-324", Kind::F64, 0, 0, 5e-324},
      {"1.7976931348623157e308", Kind::F64, 0, 0, 1.7976931348623157e308},
      {"123456789012345678901234567890", Kind::F64, 0, 0, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v) << v.error().display();
    ASSERT_EQ(v->kind(), c.kind);
    if (c.kind == Kind::U64) {
      EXPECT_EQ(v->as_u64(), c.u);
    }
    if (c.kind == Kind::I64) {
      EXPECT_EQ(v->as_i64(), c.i);
    }
    if (c.kind == Kind::F64) {
      EXPECT_EQ(v->as_f64(), c.f);
      EXPECT_EQ(std::signbit(v->as_f64()), std::signbit(c.f));
    }
  }
  // Negative zero is no integer: both spellings read as the float -0.0.
  for (std::string_view text : {"-0", "-0.0", "-1e-400"}) {
    auto v = parse(text);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->kind(), Kind::F64) << text;
    EXPECT_EQ(v->as_f64(), 0.0);
    EXPECT_TRUE(std::signbit(v->as_f64())) << text;
  }
}

TEST(JsonTextStrings, EscapesAndUtf8Decode) {
  const std::vector<TextCase> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().display();
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(v->as_string(), c.expected) << c.text;
  }
  // Keys are unescaped the same way.
  auto v = parse(R"({"\u0074ype":1})");
  ASSERT_TRUE(v);
  EXPECT_NE(v->find("type"), nullptr);
}

// Plain runs are scanned many bytes at a time: a byte that ends the run must be found wherever it
// stands in a long string, in a value and in a key, and bytes that merely look close (DEL, the
// space) must not stop it.
TEST(JsonTextStrings, EveryStopFoundAtEveryPlaceOfALongString) {
  struct Insert {
    std::string raw;       // as written in the text
    std::string decoded;   // what it reads as, when the string reads
    bool invalid_control;  // a control character: fails where it stands
    bool invalid_utf8;     // fails once the string has ended
  };
  const std::vector<Insert> inserts = {
      {"\\n", "\n", false, false},          {"\\u00e9", "\xc3\xa9", false, false},
      {"\\\"", "\"", false, false},         {"\xc3\xa9", "\xc3\xa9", false, false},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false, false},
      {"\x7f", "\x7f", false, false},       {" ", " ", false, false},
      {"\x01", "", true, false},            {"\x1f", "", true, false},
      {"\xff", "", false, true},
  };
  constexpr std::size_t kLength = 40;
  for (const auto& ins : inserts) {
    for (std::size_t at = 0; at <= kLength; ++at) {
      const std::string before(at, 'a');
      const std::string after(kLength - at, 'b');
      const std::string body = before + ins.raw + after;
      for (const bool as_key : {false, true}) {
        const std::string text = as_key ? "{\"" + body + "\":1}" : "\"" + body + "\"";
        const std::string where = ins.raw + " at " + std::to_string(at) + (as_key ? " in a key" : "");
        auto r = parse(text);
        const std::size_t open = as_key ? 2 : 1;
        if (ins.invalid_control) {
          ASSERT_FALSE(r) << where;
          EXPECT_EQ(r.error().display(), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                                             std::to_string(open + at + 1))
              << where;
          continue;
        }
        if (ins.invalid_utf8) {
          ASSERT_FALSE(r) << where;
          EXPECT_EQ(r.error().display(),
                    "invalid unicode code point at line 1 column " + std::to_string(open + body.size() + 1))
              << where;
          continue;
        }
        ASSERT_TRUE(r) << where << ": " << r.error().display();
        const std::string want = before + ins.decoded + after;
        if (as_key) {
          EXPECT_NE(r->find(want), nullptr) << where;
        } else {
          ASSERT_TRUE(r->is_string()) << where;
          EXPECT_EQ(r->as_string(), want) << where;
        }
      }
    }
  }
}

// Both whole-text readers accept surrounding whitespace and nothing else after the value.
TEST(JsonTextWhole, SurroundingWhitespaceOnly) {
  EXPECT_EQ(parse_outcome(" \r\n\t[1 , {\"a\" : null} ] \n"), R"(ok [1,{"a":null}])");
  EXPECT_EQ(parse_outcome("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(parse_outcome("\xef\xbb\xbf{}"), "expected value at line 1 column 1");
  auto held = parse_held("{} {}");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().display(), "trailing characters at line 1 column 4");
}

// A typed reader that skips a value checks only its form, as the reader skips: no nesting limit,
// no number range, escapes not decoded. Read values are checked in full.
TEST(JsonTextSkip, SkippedValuesAreCheckedForFormOnly) {
  auto skip_outcome = [](std::string_view text) {
    auto src = text_source(text);
    auto r = src->skip();
    if (r) r = finish(*src);
    return r ? std::string("ok") : r.error().display();
  };
  const std::vector<TextCase> cases = {
      {nested(300), "ok"},
      {"[1e400,-1e999,123456789012345678901234567890]", "ok"},
      {R"(["\ud800","\udc00x"])", "ok"},
      {"[\"\xff\xfe\"]", "ok"},
      {R"({"a":{"b":[true,false,null,-0.5e+3]}} )", "ok"},
      // the form is still checked, with the skipper's own wording
      {nested(300, "x"), "expected value at line 1 column 301"},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing an object at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"[}", "expected value at line 1 column 2"},
      {"[[]", "EOF while parsing a list at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[1] 2", "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_outcome(c.text), c.expected) << "input: " << c.text;
}

// A strict source skips a value checking all that holding it checks, without building it: the
// same texts pass, and the same faults stop it at the same place with the same words.
TEST(JsonTextSkip, StrictSkipAcceptsExactlyWhatHoldingAccepts) {
  auto outcome = [](std::string_view text) {
    auto src = strict_text_source(text);
    auto r = src->skip();
    if (r) r = finish(*src);
    return r ? std::string("ok") : r.error().display();
  };
  std::vector<std::string> texts = {nested(127), nested(128), "[" + nested(126) + "," + nested(126) + "]",
                                    R"({"a":{"b":[true,false,null,-0.5e+3,"\ud83d\ude00"]},"a":1})",
                                    "[1e400]", R"(["\ud800"])", "[\"\xff\xfe\"]", "{\"\xc3\":1}",
                                    "[123456789012345678901234567890, -0, 1e-400]"};
  for (const auto& c : fault_cases()) texts.push_back(c.text);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(CALVORINE_TEST_DATA) + "/corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  for (const auto& text : texts) {
    auto held = parse_held(text);
    const std::string expected = held ? std::string("ok") : held.error().display();
    EXPECT_EQ(outcome(text), expected) << "input: " << text;
  }
  // Checked, not merely scanned: these pass a plain skip.
  EXPECT_EQ(outcome(R"(["\ud800"])"), "unexpected end of hex escape at line 1 column 9");
  EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome("[1e400]"), "number out of range at line 1 column 6");
}

// The fuzzers start from this corpus; its file names say which texts are well-formed JSON.
TEST(JsonTextCorpus, NamesSayWhetherTheTextParses) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(CALVORINE_TEST_DATA) + "/corpus")) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name.starts_with("valid_")) {
      auto v = parse(text);
      EXPECT_TRUE(v) << name << ": " << v.error().display();
      EXPECT_TRUE(parse_held(text)) << name;
      ++seen;
    } else if (name.starts_with("invalid_")) {
      EXPECT_FALSE(parse(text)) << name;
      EXPECT_FALSE(parse_held(text)) << name;
      ++seen;
    }
  }
  EXPECT_GE(seen, 30);
}

}  // namespace
}  // namespace calvorine_core::json
