/*
 * Checks that a JSON codec reads and writes small sample types with exact results and exact error
 * messages. The types are declared first, described in the json namespace by record and tag
 * definitions, and then given their codec bodies, so the descriptions come before the code that
 * uses them. Wherever both helpers are used, one text takes three routes: read directly, read from
 * a parsed value, and read from held content. expect_reads demands the same value from the three
 * routes, while expect_all compares messages, which may differ by route. Text errors usually carry
 * a line and column; the other two routes carry none.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/record.h"

// Small records, enums and a union declared the way domain types declare theirs.
namespace calvorine_core::json_codec_test {

struct Pair {
  std::string name;
  std::uint32_t count = 0;
  // Lets expect_reads compare whole records; without it a wrongly read member would need its own
  // check.
  bool operator==(const Pair&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Pair)

struct Sample {
  std::string id;
  std::optional<std::string> note;
  // Unlike note, this optional is left out of the output when empty. A value of 0 still counts as
  // present and is written.
  std::optional<std::uint32_t> end_line;
  std::vector<std::string> tags;
  bool pinned = false;
  // Must agree with the default given in the record definition: a Sample holding "auto" is written
  // without mode, and reading it back has to yield "auto" again.
  std::string mode = "auto";
  bool operator==(const Sample&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Sample)

enum class Color : std::uint8_t { Red, Green, Blue };
// Names pair with enumerators by position, so "blue" must stay third to mean Color::Blue. The
// unknown-variant message also lists them in this order.
CALVORINE_JSON_ENUM(Color, "red", "green", "blue")
enum class Side : std::uint8_t { Left, Right };
CALVORINE_JSON_ENUM(Side, "left", "right")

struct Shape {
  struct Dot {
    bool operator==(const Dot&) const = default;
  };
  struct Circle {
    std::uint32_t radius = 0;
    std::string label;
    bool operator==(const Circle&) const = default;
  };
  // The order of alternatives has to match kShapeTags: index 0 is Dot and "dot", index 1 is Circle
  // and "circle". Swapping one without the other would pair a tag with the wrong struct.
  std::variant<Dot, Circle> v;
  bool operator==(const Shape&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Shape::Dot)
CALVORINE_JSON_RECORD_CODEC(Shape::Circle)
CALVORINE_JSON_CODEC(Shape)

}  // namespace calvorine_core::json_codec_test

namespace calvorine_core::json {
using json_codec_test::Pair;
using json_codec_test::Sample;
using json_codec_test::Shape;
// An explicit specialization must be declared before anything instantiates the template, which is
// why these precede the IMPL macros. The field order is also the order of the array form, so
// ["n",3] fills name and then count.
template <>
constexpr auto record<Pair> = record_def("Pair", field("name", &Pair::name), field("count", &Pair::count));
// The omit rules act on writing and or_default acts on reading. Fields with both can vanish from
// the output and still be restored. note has neither: it is written as null when empty, and the
// array form must supply it. The unary plus turns the captureless lambda into a plain function
// pointer.
template <>
constexpr auto record<Sample> = record_def(
    "Sample", field("id", &Sample::id), field("note", &Sample::note),
    field("endLine", &Sample::end_line).omit_none().or_default(),
    field("tags", &Sample::tags).omit_empty().or_default(), field("pinned", &Sample::pinned).omit_false().or_default(),
    field("mode", &Sample::mode).omit_default().or_default(+[] { return std::string("auto"); }));
// With no fields listed, whatever accompanies the tag is ignored, in the object form as well as
// the array form.
template <>
constexpr auto record<Shape::Dot> = record_def("variant Shape::Dot");
// The text given here follows "struct " in messages, so errors read "expected struct variant
// Shape::Circle with 2 elements". radius is required, while label may be absent and is dropped
// when empty.
template <>
constexpr auto record<Shape::Circle> = record_def("variant Shape::Circle", field("radius", &Shape::Circle::radius),
                                                  field("label", &Shape::Circle::label).omit_empty().or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::json_codec_test {
CALVORINE_JSON_RECORD_IMPL(Pair)
CALVORINE_JSON_RECORD_IMPL(Sample)
CALVORINE_JSON_RECORD_IMPL(Shape::Dot)
CALVORINE_JSON_RECORD_IMPL(Shape::Circle)
namespace {
constexpr std::string_view kShapeTags[] = {"dot", "circle"};
// "kind" is the key that selects the alternative, and "Shape" is the name quoted when the input is
// neither an object nor an array.
constexpr json::TaggedDef kShapeDef{"kind", "Shape", kShapeTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(Shape, kShapeDef)
}  // namespace calvorine_core::json_codec_test

namespace calvorine_core::json_codec_test {
namespace {

using json::Value;

// The outcome of reading T from a text in the three settings: from the text itself, from the
// JSON value parsed from it, and from the held content parsed from it.
struct Outcomes {
  std::string text, value, held;
};

// Reduces a result to one string, with "ok" for success. A table row can therefore expect success
// in one setting and a message in another, but the value that was read is not compared.
template <class T>
std::string outcome(const json::Result<T>& r) {
  return r ? std::string("ok") : r.error().display();
}

template <class T>
Outcomes read_all(std::string_view text) {
  Outcomes o;
  // Done before the parses below, so the direct reader's own message is kept even when the text is
  // malformed.
  o.text = outcome(json::from_text<T>(text));
  auto v = json::parse(text);
  auto h = json::parse_held(text);
  if (!v || !h) {
    // A fixed marker stands in for both tree outcomes, because neither typed reader can run
    // without both parses having succeeded.
    o.value = o.held = "does not parse";
    return o;
  }
  o.value = outcome(json::from_value<T>(*v));
  // The held content is handed over as an rvalue and must not be used after this call.
  o.held = outcome(json::from_held<T>(std::move(*h)));
  return o;
}

// `tree` is the message of both tree settings unless `held` differs.
struct Case {
  std::string text;
  std::string in_text;
  std::string tree;
  std::optional<std::string> held = std::nullopt;
};

// Uses non-fatal checks so that one failing row does not hide the rest. The input is added to each
// failure because the reported line is the same for every row.
template <class T>
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcomes o = read_all<T>(c.text);
    EXPECT_EQ(o.text, c.in_text) << "text setting, input: " << c.text;
    EXPECT_EQ(o.value, c.tree) << "value setting, input: " << c.text;
    EXPECT_EQ(o.held, c.held.value_or(c.tree)) << "held setting, input: " << c.text;
  }
}

// Requires success and the same value from the three settings. The fatal checks guard the
// dereferences after them; they leave this helper only, so the calling test goes on with its next
// input.
template <class T>
void expect_reads(std::string_view text, const T& expected) {
  // Failures are reported at lines inside this helper, so the trace is what tells which input was
  // being read.
  SCOPED_TRACE(std::string(text));
  auto t = json::from_text<T>(text);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t, expected);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  auto fv = json::from_value<T>(*v);
  ASSERT_TRUE(fv) << fv.error().display();
  EXPECT_EQ(*fv, expected);
  auto h = json::parse_held(text);
  ASSERT_TRUE(h);
  auto fh = json::from_held<T>(std::move(*h));
  ASSERT_TRUE(fh) << fh.error().display();
  EXPECT_EQ(*fh, expected);
}

TEST(JsonCodecIntegers, RangeChecksAndBoundaries) {
  expect_reads<std::uint8_t>("255", 255);
  expect_reads<std::int8_t>("-128", -128);
  expect_reads<std::int32_t>("-2147483648", std::numeric_limits<std::int32_t>::min());
  expect_reads<std::uint64_t>("18446744073709551615", std::numeric_limits<std::uint64_t>::max());
  expect_reads<std::int64_t>("-9223372036854775808", std::numeric_limits<std::int64_t>::min());
  // Whole numbers are accepted where a double is wanted. The reverse does not hold: 2.0 is refused
  // for an integer type below.
  expect_reads<double>("-3", -3.0);
  // 2^64-1 has no exact double, so the text and the literal both round to 2^64 and compare equal.
  expect_reads<double>("18446744073709551615", 18446744073709551615.0);

  // The column is the count of characters consumed. Scalars are reported after they are read, so
  // "256" gives column 3. Arrays and objects are reported before their opening bracket is
  // consumed, so "{}" gives column 0 and " [1]" gives column 1 for the leading space.
  expect_all<std::uint8_t>({
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2", "invalid value: integer `-1`, expected u8"},
      {R"("7")", R"(invalid type: string "7", expected u8 at line 1 column 3)", R"(invalid type: string "7", expected u8)"},
      {"null", "invalid type: null, expected u8 at line 1 column 4", "invalid type: null, expected u8"},
      {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4", "invalid type: boolean `true`, expected u8"},
      {" [1]", "invalid type: sequence, expected u8 at line 1 column 1", "invalid type: sequence, expected u8"},
      {"{}", "invalid type: map, expected u8 at line 1 column 0", "invalid type: map, expected u8"},
  });
  // 4294967296 is 2^32, one more than the largest u32.
  expect_all<std::uint32_t>({
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
       "invalid value: integer `4294967296`, expected u32"},
  });
  expect_all<std::int8_t>({
      {"128", "invalid value: integer `128`, expected i8 at line 1 column 3", "invalid value: integer `128`, expected i8"},
      {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4", "invalid value: integer `-129`, expected i8"},
  });
  // 9223372036854775808 is 2^63, one past the i64 maximum, yet still an integer because it fits in
  // 64 unsigned bits. A fraction or an exponent makes a number floating point even when its value
  // is whole, and so does "-0", which keeps its sign as -0.0.
  expect_all<std::int64_t>({
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3",
       "invalid type: floating point `1.5`, expected i64"},
      {"2.0", "invalid type: floating point `2.0`, expected i64 at line 1 column 3",
       "invalid type: floating point `2.0`, expected i64"},
      {"1e16", "invalid type: floating point `1e16`, expected i64 at line 1 column 4",
       "invalid type: floating point `1e16`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2",
       "invalid type: floating point `-0.0`, expected i64"},
  });
  // 2^64 no longer fits any 64-bit integer, so it is read as a double. The complaint changes from
  // a value out of range to a wrong type, and the number is shown in its rounded form.
  expect_all<std::uint64_t>({
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
  });
  // Faults of the text itself come first, wherever the typed reader stands.
  EXPECT_EQ(outcome(json::from_text<std::uint8_t>("x")), "expected value at line 1 column 1");
  // Nothing was consumed, hence column 0.
  EXPECT_EQ(outcome(json::from_text<std::uint8_t>("")), "EOF while parsing a value at line 1 column 0");
  // 1e400 is beyond the range of a double, and that is reported ahead of the mismatch between a
  // number and a string.
  EXPECT_EQ(outcome(json::from_text<std::string>("1e400")), "number out of range at line 1 column 5");
  // The first value is complete and valid; column 3 is the stray 8.
  EXPECT_EQ(outcome(json::from_text<std::uint8_t>("7 8")), "trailing characters at line 1 column 3");
}

TEST(JsonCodecPlain, WrongTypesAreWordedByWhatWasFound) {
  expect_all<std::string>({
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1", "invalid type: integer `5`, expected a string"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a string at line 1 column 4",
       "invalid type: floating point `-1.5`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string at line 1 column 5",
       "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected a string at line 1 column 4", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected a string at line 1 column 0", "invalid type: sequence, expected a string"},
  });
  // No conversion takes place between lookalikes: neither the string "true" nor the number 1
  // becomes a boolean.
  expect_all<bool>({
      {R"("true")", R"(invalid type: string "true", expected a boolean at line 1 column 6)",
       R"(invalid type: string "true", expected a boolean)"},
      {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1", "invalid type: integer `1`, expected a boolean"},
  });
  expect_all<double>({
      {R"("1")", R"(invalid type: string "1", expected f64 at line 1 column 3)", R"(invalid type: string "1", expected f64)"},
  });
  // A bad element is reported at its own position, not at the start of the list: "[1,300" is six
  // characters long.
  expect_all<std::vector<std::uint8_t>>({
      {"{}", "invalid type: map, expected a sequence at line 1 column 0", "invalid type: map, expected a sequence"},
      {R"("ab")", R"(invalid type: string "ab", expected a sequence at line 1 column 4)",
       R"(invalid type: string "ab", expected a sequence)"},
      {"[1,300]", "invalid value: integer `300`, expected u8 at line 1 column 6", "invalid value: integer `300`, expected u8"},
  });
  expect_all<json::StringMap>({
      {"[]", "invalid type: sequence, expected a map at line 1 column 0", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map at line 1 column 4", "invalid type: null, expected a map"},
      {R"({"a":1})", "invalid type: integer `1`, expected a string at line 1 column 6",
       "invalid type: integer `1`, expected a string"},
  });
  // A value that is present is judged by the inner type, so the message asks for u8 and does not
  // mention that null is allowed.
  expect_all<std::optional<std::uint8_t>>({
      {R"("7")", R"(invalid type: string "7", expected u8 at line 1 column 3)", R"(invalid type: string "7", expected u8)"},
  });

  expect_reads<std::optional<std::uint8_t>>("null", std::nullopt);
  expect_reads<std::optional<std::uint8_t>>("7", 7);
  expect_reads<std::vector<std::uint8_t>>("[]", {});
  expect_reads<std::vector<std::vector<std::uint8_t>>>("[[1],[],[2,3]]", {{1}, {}, {2, 3}});
  // For a map, the last of two equal keys wins in the three settings. A record treats the same
  // repetition as an error when read from text or held content.
  expect_reads<json::StringMap>(R"({"b":"1","a":"2","b":"3"})", {{"a", "2"}, {"b", "3"}});
  // The escape decodes to the two UTF-8 bytes of U+00E9.
  expect_reads<std::string>(R"("a\u00e9\n")", "a\xc3\xa9\n");
  // Key order does not affect equality of values, at the top level or in the nested object.
  expect_reads<Value>(R"({"b":[1,{"d":0,"c":0}],"a":null})", *json::parse(R"({"a":null,"b":[1,{"c":0,"d":0}]})"));
}

// Strings found where they do not belong are quoted with backslash escapes in messages.
TEST(JsonCodecPlain, StringWording) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"(string "plain")"},
      {"a\"b\n", R"(string "a\"b\n")"},
      {"\t\r\\", R"(string "\t\r\\")"},
      {std::string("x\0y", 3), R"(string "x\0y")"},
      {"\x01\x1f\x7f", R"(string "\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"(string "\u{85}")"},
      {"\xc3\xa9/'", "string \"\xc3\xa9/'\""},
  };
  for (const auto& [in, worded] : cases) EXPECT_EQ(json::word_string(in), worded);
  // The message escapes the decoded string again, while column 8 counts the characters of the
  // source text, both quotes and both backslashes included.
  expect_all<std::uint8_t>({
      {R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected u8 at line 1 column 8)",
       R"(invalid type: string "a\"b\n", expected u8)"},
  });
}

TEST(JsonCodecRecord, ObjectAndArrayFormsInEverySetting) {
  expect_reads<Pair>(R"({"name":"n","count":3})", Pair{"n", 3});
  expect_reads<Pair>(R"({"count":3,"name":"n"})", Pair{"n", 3});
  expect_reads<Pair>(R"(["n",3])", Pair{"n", 3});
  // Unknown keys are skipped whatever they hold.
  expect_reads<Pair>(R"({"x":[1,{"y":2}],"count":3,"name":"n","z":null,"x":"again"})", Pair{"n", 3});

  // A missing field can be known only once the object has ended, so its column is that of the
  // closing brace, 12 for {"name":"a"}. A duplicate is reported right after the second key, at
  // column 28, before its value is read.
  expect_all<Pair>({
      // Too many elements: each setting has its own wording.
      {R"(["a",1,2])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5",
       "invalid length 1, expected struct Pair with 2 elements"},
      {"[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Pair with 2 elements"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12", "missing field `count`"},
      {R"({"count":1})", "missing field `name` at line 1 column 11", "missing field `name`"},
      // A JSON value keeps only the last of repeated keys; text and held content see both.
      {R"({"name":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 28", "ok",
       "duplicate field `name`"},
      {"5", "invalid type: integer `5`, expected struct Pair at line 1 column 1", "invalid type: integer `5`, expected struct Pair"},
      {R"("x")", R"(invalid type: string "x", expected struct Pair at line 1 column 3)",
       R"(invalid type: string "x", expected struct Pair)"},
      {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"(["a",-1])", "invalid value: integer `-1`, expected u32 at line 1 column 7", "invalid value: integer `-1`, expected u32"},
  });
  // The table above shows only that this input is accepted from a value; this line shows that the
  // later "b" was kept.
  EXPECT_EQ(json::from_value<Pair>(*json::parse(R"({"name":"a","count":1,"name":"b"})"))->name, "b");

  // Faults of the text around the array form are the reader's own.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"(["a",1 2])", "trailing characters at line 1 column 8"},
           {R"(["a",1,])", "trailing comma at line 1 column 8"},
           {R"(["a",1)", "EOF while parsing a list at line 1 column 6"},
           {R"(["a" 1])", "expected `,` or `]` at line 1 column 6"},
           {R"({"name":"a","count":1,})", "trailing comma at line 1 column 23"},
       })
    EXPECT_EQ(outcome(json::from_text<Pair>(text)), expected) << text;
}

// Unknown keys are skipped by form only: what the reader would refuse to read as a value (too
// deep, out of range, a lone surrogate) is passed over, malformed text is not.
TEST(JsonCodecRecord, TextSkipsUnknownValuesByFormOnly) {
  // Nested 200 levels deep, which is more than the reader accepts when it builds a value.
  const std::string deep(200, '[');
  const std::string text = R"({"name":"n","deep":)" + deep + std::string(200, ']') +
                           R"(,"big":1e400,"s":"\ud800","count":1})";
  auto r = json::from_text<Pair>(text);
  ASSERT_TRUE(r) << r.error().display();
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(*r, (Pair{"n", 1}));
  // Column 9 is the bracket after the dangling comma. Skipping words this as an expected value,
  // whereas the array form of a record reports a trailing comma.
  EXPECT_EQ(outcome(json::from_text<Pair>(R"({"x":[1,],"name":"n","count":1})")), "expected value at line 1 column 9");
  // Column 30 is the brace found where the last letter of true was due.
  EXPECT_EQ(outcome(json::from_text<Pair>(R"({"name":"n","count":1,"x":tru})")), "expected ident at line 1 column 30");
}

TEST(JsonCodecRecord, OmissionRulesAndDefaults) {
  Sample bare;
  bare.id = "s";
  // note appears as null because it has no omit rule; the other four fields hold their defaults
  // and are left out.
  EXPECT_EQ(json::to_text(bare), R"({"id":"s","note":null})");
  EXPECT_EQ(json::to_string(to_value(bare)), R"({"id":"s","note":null})");

  const Sample full{"s", "n", 0, {"t"}, true, "manual"};
  EXPECT_EQ(json::to_text(full), R"({"id":"s","note":"n","endLine":0,"tags":["t"],"pinned":true,"mode":"manual"})");
  // Going through a value sorts the keys alphabetically, while to_text keeps the order of the
  // record definition.
  EXPECT_EQ(json::to_string(to_value(full)),
            R"({"endLine":0,"id":"s","mode":"manual","note":"n","pinned":true,"tags":["t"]})");

  expect_reads<Sample>(json::to_text(full), full);
  expect_reads<Sample>(json::to_text(bare), bare);
  // An optional field reads as none when its key is absent, but the array form needs it.
  expect_reads<Sample>(R"({"id":"s"})", bare);
  // Two elements are enough because the four fields after note can take defaults.
  expect_reads<Sample>(R"(["s",null])", bare);
  expect_reads<Sample>(R"(["s","n",0,["t"],true,"manual"])", full);
  // The message names the full count of 6 although two elements would do. A default covers an
  // absent key, not a null one, so "mode":null is a type error.
  expect_all<Sample>({
      {R"(["s"])", "invalid length 1, expected struct Sample with 6 elements at line 1 column 5",
       "invalid length 1, expected struct Sample with 6 elements"},
      {R"({"id":"s","mode":null})", "invalid type: null, expected a string at line 1 column 21",
       "invalid type: null, expected a string"},
  });
}

TEST(JsonCodecEnum, UnitVariantsInEverySetting) {
  // A variant can be read as a bare string or as an object with one key whose value is null.
  // Writing produces the bare string.
  expect_reads<Color>(R"("green")", Color::Green);
  expect_reads<Color>(R"({"green":null})", Color::Green);
  expect_reads<Color>(R"( { "blue" : null } )", Color::Blue);
  expect_reads<std::vector<Color>>(R"(["red",{"blue":null}])", {Color::Red, Color::Blue});
  EXPECT_EQ(json::to_text(Color::Blue), R"("blue")");
  EXPECT_EQ(to_value(Side::Right), Value("right"));

  // The direct reader stops at the first character that cannot continue a variant, so 5 and null
  // give a syntax-style "expected value". The tree readers already hold a whole value and can name
  // its type. With two keys, text stops at column 11, where the closing brace was due; the tree
  // readers reject the map for its key count.
  expect_all<Color>({
      // Held content also takes an empty object as the unit.
      {R"({"green":{}})", "invalid type: map, expected unit at line 1 column 9", "invalid type: map, expected unit", "ok"},
      {R"({"green":{"a":1}})", "invalid type: map, expected unit at line 1 column 9", "invalid type: map, expected unit"},
      {R"({"green":1})", "invalid type: integer `1`, expected unit at line 1 column 10", "invalid type: integer `1`, expected unit"},
      {R"("purple")", "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 8",
       "unknown variant `purple`, expected one of `red`, `green`, `blue`"},
      {R"({"purple":null})", "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 9",
       "unknown variant `purple`, expected one of `red`, `green`, `blue`"},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {R"(["red"])", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"blue":null})", "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
  });
  // Two names are joined with "or"; three or more would not fit that form, and Color's three are
  // introduced by "one of".
  expect_all<Side>({
      {R"("up")", "unknown variant `up`, expected `left` or `right` at line 1 column 4",
       "unknown variant `up`, expected `left` or `right`"},
  });
  // Text faults inside the object form, positioned where the reader stopped.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"{} ", "expected value at line 1 column 2"},
           {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
           {R"({"red" null})", "expected `:` at line 1 column 8"},
           {R"({"red":null)", "EOF while parsing an object at line 1 column 11"},
           {R"({"red":null 1})", "expected value at line 1 column 12"},
           {"{", "EOF while parsing a value at line 1 column 1"},
       })
    EXPECT_EQ(outcome(json::from_text<Color>(text)), expected) << text;
  EXPECT_EQ(outcome(json::from_text<std::vector<Color>>("[{}]")), "expected value at line 1 column 3");
  // Columns run from the start of the whole text, so the fault in the second element is placed at
  // 25, just after its null.
  EXPECT_EQ(outcome(json::from_text<std::vector<Color>>(R"([{"red":null},{"red":null,"x":null}])")),
            "expected value at line 1 column 25");
}

TEST(JsonCodecTagged, TagAnywhereAndTheRestHeld) {
  const Shape circle{Shape::Circle{3, "c"}};
  const Shape dot{Shape::Dot{}};
  // The tag is written ahead of the variant's own fields.
  EXPECT_EQ(json::to_text(circle), R"({"kind":"circle","radius":3,"label":"c"})");
  EXPECT_EQ(json::to_string(to_value(circle)), R"({"kind":"circle","label":"c","radius":3})");
  EXPECT_EQ(json::to_text(dot), R"({"kind":"dot"})");

  expect_reads<Shape>(R"({"kind":"circle","radius":3,"label":"c"})", circle);
  // With the tag last, the fields before it have to be kept until the variant is known.
  expect_reads<Shape>(R"({"label":"c","radius":3,"kind":"circle"})", circle);
  // In the array form the first element is the tag and the remaining ones are the variant's fields
  // in order.
  expect_reads<Shape>(R"(["circle",3,"c"])", circle);
  expect_reads<Shape>(R"({"kind":"dot","radius":[1,2]})", dot);
  // Dot ignores surplus elements, whereas Circle refuses a surplus one below.
  expect_reads<Shape>(R"(["dot",1,2])", dot);

  // Lengths are counted without the tag, so ["circle"] has length 0 and ["circle",1,"a",2] has
  // length 3. Since the variant is read from held content, the text and value settings also use
  // the held wording for too many elements. A missing label would not be reported, as it has a
  // default.
  expect_all<Shape>({
      {R"({"radius":2})", "missing field `kind` at line 1 column 12", "missing field `kind`"},
      {"[]", "missing field `kind` at line 1 column 2", "missing field `kind`"},
      {R"({"kind":"dot","kind":"dot"})", "duplicate field `kind` at line 1 column 20", "ok", "duplicate field `kind`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 1",
       "invalid type: integer `5`, expected internally tagged enum Shape"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9",
       "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":[]})", "invalid type: sequence, expected variant identifier at line 1 column 8",
       "invalid type: sequence, expected variant identifier"},
      {R"({"kind":"Dot"})", "unknown variant `Dot`, expected `dot` or `circle` at line 1 column 13",
       "unknown variant `Dot`, expected `dot` or `circle`"},
      // The variant reads the held rest: its faults carry no position, even from text.
      {R"({"kind":"circle"})", "missing field `radius`", "missing field `radius`"},
      {R"({"kind":"circle","radius":"x"})", R"(invalid type: string "x", expected u32)",
       R"(invalid type: string "x", expected u32)"},
      {R"(["circle"])", "invalid length 0, expected struct variant Shape::Circle with 2 elements",
       "invalid length 0, expected struct variant Shape::Circle with 2 elements"},
      {R"(["circle",1,"a",2])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence"},
  });
}

}  // namespace
}  // namespace calvorine_core::json_codec_test
