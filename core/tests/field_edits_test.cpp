/*
 * Checks the JSON form of FieldValue and FieldEdit: which texts read, which are refused and in
 * what words, and what is written back. Tables of rows drive the larger tests: each input goes
 * through held_read or json::from_text, and the outcome is compared with an expected value or
 * refusal. The buffered path of held_read gives refusals without a position, while reading
 * straight from text ends them with a line and column. Expected strings are compared exactly, so a
 * change in wording, member order or position shows up here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "domain/field_edits.h"
#include "domain/field_value.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {
namespace {

using F = FieldValue::Field;

// Reads `text` in the buffered setting an event payload uses; the refusal text, or "" on success.
template <class T>
std::string held_read(std::string_view text, T& out) {
  // Parsing and converting fail separately; the prefix `parse: ` tells broken JSON from
  // well-formed JSON of the wrong shape.
  auto held = json::parse_held(text);
  if (!held) return "parse: " + held.error().display();
  // The buffered value is moved into the reader and not used again. `out` is assigned only after
  // the read has succeeded, so a refusal leaves it as it was.
  auto r = json::from_held<T>(std::move(*held));
  if (!r) return r.error().display();
  out = std::move(*r);
  return "";
}

// Gives the refusal of the buffered path. Success, which held_read reports as an empty string, is
// turned into a sentence, so a row that reads when it should not prints something clear in the
// failed comparison.
template <class T>
std::string held_error(std::string_view text) {
  T ignored{};
  std::string e = held_read(text, ignored);
  return e.empty() ? "read without error" : e;
}

// The counterpart for reading straight from text; these refusals also carry the line and column.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "read without error" : r.error().display();
}

// Both writers must give the same document.
template <class T>
void expect_written(const T& v, std::string_view expected) {
  using json::to_value;
  const std::string text = json::to_text(v);
  // Compared as text, so member order counts, and so does the choice between writing null and
  // leaving a member out.
  EXPECT_EQ(text, expected);
  auto parsed = json::parse(text);
  // A fatal check returns from this helper only, so the caller goes on with its next step. It must
  // stand before `parsed` is dereferenced.
  ASSERT_TRUE(parsed) << text;
  // The call is unqualified so that argument-dependent lookup can find an overload beside the
  // type, in addition to the one brought in by the using-declaration.
  EXPECT_TRUE(to_value(v) == *parsed) << text;
}

// The tail of the refusal for an unknown field kind. Its order is also the numbering the array
// form uses: `title` is 0, `priority` is 3 and `base_branch` is 9.
constexpr std::string_view kKinds =
    "one of `title`, `description`, `state`, `priority`, `due_date`, `start_date`, `reminder`, `assignee`, "
    "`initiative`, `base_branch`";

// Each row is read through both paths and written back. The written form is the single normal one,
// whatever order, extra members or array form the input had.
TEST(FieldEdits, FieldValueReadsLenientlyAndWritesBack) {
  struct Row {
    std::string_view input;
    FieldValue expected;
    std::string_view written;
  };
  // `value` may come before `field`, so it has to wait until the kind is known. Members with other
  // names are skipped, even when they hold objects of their own. For a kind that may be empty, a
  // left-out `value` means null: `{"field":"due_date"}` is written back with `"value":null`. A
  // state's empty reason goes the other way and is left out on writing.
  const Row rows[] = {
      {R"({"value":"x","field":"title"})", {.field = F::Title, .text = "x"}, R"({"field":"title","value":"x"})"},
      {R"({"field":"due_date"})", {.field = F::DueDate}, R"({"field":"due_date","value":null})"},
      {R"({"value":null,"field":"start_date"})", {.field = F::StartDate}, R"({"field":"start_date","value":null})"},
      {R"({"field":"reminder","value":null})", {.field = F::Reminder}, R"({"field":"reminder","value":null})"},
      {R"({"field":"reminder","value":-3})", {.field = F::Reminder, .reminder = -3},
       R"({"field":"reminder","value":-3})"},
      {R"({"field":"state","value":{"state":"done","reason":null}})",
       {.field = F::State, .state = {.state = TaskState::Done}}, R"({"field":"state","value":{"state":"done"}})"},
      {R"({"field":"state","value":{"reason":"blocked","x":[1],"state":"needs_attention"}})",
       {.field = F::State, .state = {.state = TaskState::NeedsAttention, .reason = "blocked"}},
       R"({"field":"state","value":{"state":"needs_attention","reason":"blocked"}})"},
      {R"({"field":"priority","value":"high","note":1})", {.field = F::Priority, .priority = Priority::High},
       R"({"field":"priority","value":"high"})"},
      {R"({"note":{"field":"title"},"field":"assignee","value":"ann"})", {.field = F::Assignee, .opt = "ann"},
       R"({"field":"assignee","value":"ann"})"},
      // Dates are not checked here.
      {R"({"field":"due_date","value":"not a day"})", {.field = F::DueDate, .opt = "not a day"},
       R"({"field":"due_date","value":"not a day"})"},
      // The array form names the kind or gives its position.
      {R"(["priority","low"])", {.field = F::Priority, .priority = Priority::Low},
       R"({"field":"priority","value":"low"})"},
      {R"([3,"low"])", {.field = F::Priority, .priority = Priority::Low}, R"({"field":"priority","value":"low"})"},
      {R"([0,"t"])", {.field = F::Title, .text = "t"}, R"({"field":"title","value":"t"})"},
      {R"([9,null])", {.field = F::BaseBranch}, R"({"field":"base_branch","value":null})"},
      {R"([8,"init-1"])", {.field = F::Initiative, .opt = "init-1"}, R"({"field":"initiative","value":"init-1"})"},
      {R"([2,["todo","why"]])", {.field = F::State, .state = {.state = TaskState::Todo, .reason = "why"}},
       R"({"field":"state","value":{"state":"todo","reason":"why"}})"},
  };
  for (const Row& row : rows) {
    FieldValue got;
    EXPECT_EQ(held_read(row.input, got), "") << row.input;
    // The row's expected value sets just the members its kind uses, so the reader must leave the
    // others at their defaults.
    EXPECT_EQ(got, row.expected) << row.input;
    expect_written(got, row.written);
    // The value and text readers agree with the buffered one.
    auto from_text = json::from_text<FieldValue>(row.input);
    // Fatal, because the next line dereferences the result; a row refused here ends the whole
    // test.
    ASSERT_TRUE(from_text) << row.input << ": " << from_text.error().display();
    EXPECT_EQ(*from_text, row.expected) << row.input;
  }
}

// Refusals of the buffered path, grouped by the object form, the array form and other JSON types.
TEST(FieldEdits, FieldValueRefusals) {
  struct Row {
    std::string_view input;
    std::string expected;
  };
  // Title, description, state and priority need a `value`, unlike the kinds that may be empty. A
  // repeated member is refused whether it comes before or after `field`, and a null counts as the
  // first or second occurrence too. The array form is stricter about length: `["due_date"]` has
  // one element and is refused, though the object form may leave the value out. Index 10 is an
  // integer out of range, but -1 is not taken as an index at all, so the two messages differ.
  const Row rows[] = {
      {R"({"field":"title"})", "missing field `value`"},
      {R"({"field":"description"})", "missing field `value`"},
      {R"({"field":"state"})", "missing field `value`"},
      {R"({"field":"priority"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `field`"},
      {R"({})", "missing field `field`"},
      {R"({"field":"colour","value":1})", "unknown variant `colour`, expected " + std::string(kKinds)},
      {R"({"field":"title","value":"a","value":"b"})", "duplicate field `value`"},
      {R"({"value":"a","value":"b","field":"title"})", "duplicate field `value`"},
      {R"({"field":"title","value":"a","field":"title"})", "duplicate field `field`"},
      {R"({"field":"title","value":null})", "invalid type: null, expected a string"},
      {R"({"field":"description","value":7})", "invalid type: integer `7`, expected a string"},
      {R"({"field":"priority","value":"top"})",
       "unknown variant `top`, expected one of `none`, `low`, `medium`, `high`, `urgent`"},
      {R"({"field":"reminder","value":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"field":"assignee","value":5})", "invalid type: integer `5`, expected a string"},
      {R"({"field":"state","value":"done"})", "invalid type: string \"done\", expected struct variant FieldValue::State"},
      {R"({"field":"state","value":null})", "invalid type: null, expected struct variant FieldValue::State"},
      {R"({"field":"state","value":{"reason":"r"}})", "missing field `state`"},
      {R"({"field":"state","value":{"state":"done","state":"todo"}})", "duplicate field `state`"},
      {R"({"field":"state","value":{"state":"done","reason":"a","reason":null}})", "duplicate field `reason`"},
      {R"({"field":"state","value":{"state":"finished"}})",
       "unknown variant `finished`, expected one of `backlog`, `todo`, `planning`, `in_progress`, `in_review`, "
       "`changes_requested`, `needs_attention`, `on_hold`, `done`, `canceled`"},
      // The array form.
      {R"([10,"low"])", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"([-1,"low"])", "invalid type: integer `-1`, expected variant identifier"},
      {R"(["colour",1])", "unknown variant `colour`, expected " + std::string(kKinds)},
      {R"([])", "invalid length 0, expected adjacently tagged enum FieldValue"},
      {R"(["due_date"])", "invalid length 1, expected adjacently tagged enum FieldValue"},
      {R"([3])", "invalid length 1, expected adjacently tagged enum FieldValue"},
      {R"([3,"top"])", "unknown variant `top`, expected one of `none`, `low`, `medium`, `high`, `urgent`"},
      // Any other JSON type.
      {R"("title")", "invalid type: string \"title\", expected adjacently tagged enum FieldValue"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum FieldValue"},
      {R"(4)", "invalid type: integer `4`, expected adjacently tagged enum FieldValue"},
  };
  for (const Row& row : rows) EXPECT_EQ(held_error<FieldValue>(row.input), row.expected) << row.input;
}

// Where a refusal points depends on when the reader can notice it.
TEST(FieldEdits, FieldValueRefusalsFromTextCarryThePosition) {
  // Column 3 is the last digit of `10`: the index is refused before the second element is read.
  EXPECT_EQ(text_error<FieldValue>(R"([10,"low"])"),
            "invalid value: integer `10`, expected variant index 0 <= i < 10 at line 1 column 3");
  // Column 9 is the closing bracket, where the missing second element becomes known.
  EXPECT_EQ(text_error<FieldValue>(R"(["title"])"),
            "invalid length 1, expected adjacently tagged enum FieldValue at line 1 column 9");
  // The wrong integer stands at column 19, but `value` comes before `field` and is held until the
  // object is complete. The refusal therefore carries column 37, the closing brace.
  EXPECT_EQ(text_error<FieldValue>(R"({"value":{"state":1},"field":"state"})"),
            "invalid type: integer `1`, expected string or map at line 1 column 37");
}

// A copy must keep its own characters, because a FieldValue may outlive the one it was copied
// from.
TEST(FieldEdits, FieldValueCopiesOwnTheirTexts) {
  FieldValue original{.field = F::Title, .text = "before"};
  const FieldValue copy = original;
  // Overwritten after the copy was taken; a copy that merely pointed at the original's characters
  // would no longer write `before`.
  original.text.assign("after");
  EXPECT_EQ(json::to_text(copy), R"({"field":"title","value":"before"})");
}

// The four members are written in a fixed order, and a missing author is written as null and not
// left out.
TEST(FieldEdits, FieldEditWritesEveryMemberInOrder) {
  expect_written(FieldEdit{.hlc = {.wall = 1700000000000, .counter = 4},
                           .replica_id = "mac-1",
                           .author_user_id = "u-9",
                           .at = 1700000000123},
                 R"({"hlc":{"wall":1700000000000,"counter":4},"replicaId":"mac-1","authorUserId":"u-9","at":1700000000123})");
  // Negative times are legal in both the clock and `at`, and are written with their sign.
  expect_written(FieldEdit{.hlc = {.wall = -5, .counter = 0}, .replica_id = "cloud:x", .at = -7},
                 R"({"hlc":{"wall":-5,"counter":0},"replicaId":"cloud:x","authorUserId":null,"at":-7})");
  // An empty optional is written as a bare null, without an object around it.
  expect_written(std::optional<FieldEdit>{}, "null");
}

TEST(FieldEdits, FieldEditReading) {
  struct Row {
    std::string_view input;
    FieldEdit expected;
  };
  // Both the edit and its clock have an object form and an array form, and they may be mixed:
  // `[10,1]` is wall 10 and counter 1. In the object form the author may be null or absent with
  // the same result; in the array form its place must be filled, with null if need be.
  const Row rows[] = {
      {R"({"hlc":{"wall":10,"counter":1},"replicaId":"r","at":20})",
       {.hlc = {.wall = 10, .counter = 1}, .replica_id = "r", .at = 20}},
      {R"({"at":20,"authorUserId":null,"extra":{"a":[1]},"replicaId":"r","hlc":[10,1]})",
       {.hlc = {.wall = 10, .counter = 1}, .replica_id = "r", .at = 20}},
      {R"([{"wall":10,"counter":1},"r","u",20])",
       {.hlc = {.wall = 10, .counter = 1}, .replica_id = "r", .author_user_id = "u", .at = 20}},
      {R"([[10,1],"r",null,20])", {.hlc = {.wall = 10, .counter = 1}, .replica_id = "r", .at = 20}},
  };
  for (const Row& row : rows) {
    auto got = json::from_text<FieldEdit>(row.input);
    ASSERT_TRUE(got) << row.input << ": " << got.error().display();
    EXPECT_EQ(*got, row.expected) << row.input;
  }
  // Left out, the author is written back as null.
  EXPECT_EQ(json::to_text(*json::from_text<FieldEdit>(R"({"hlc":{"wall":10,"counter":1},"replicaId":"r","at":20})")),
            R"({"hlc":{"wall":10,"counter":1},"replicaId":"r","authorUserId":null,"at":20})");

  // There are two layers here: the outer result says whether the read succeeded, the inner
  // optional whether there was an edit.
  auto none = json::from_text<std::optional<FieldEdit>>("null");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

// Refusals of FieldEdit read from text, with the position of each.
TEST(FieldEdits, FieldEditRefusals) {
  struct Row {
    std::string_view input;
    std::string_view expected;
  };
  // Missing members are noticed at the closing brace and reported in declaration order:
  // `{"at":20}` lacks both `hlc` and `replicaId`, and names `hlc`. A duplicate is refused at the
  // end of its second key, as column 40 for `replicaId`, before its value is read. A first value
  // of null still counts, so the second `authorUserId` is a duplicate. In the array form three
  // elements are too few even when the third is the optional author.
  const Row rows[] = {
      {R"({"replicaId":"r","at":20})", "missing field `hlc` at line 1 column 25"},
      {R"({"at":20})", "missing field `hlc` at line 1 column 9"},
      {R"({"hlc":[1,2],"at":20})", "missing field `replicaId` at line 1 column 21"},
      {R"({"hlc":[1,2],"replicaId":"r","authorUserId":"u"})", "missing field `at` at line 1 column 48"},
      {R"({"hlc":[1,2],"replicaId":"r","replicaId":"s","at":1})", "duplicate field `replicaId` at line 1 column 40"},
      {R"({"hlc":[1,2],"replicaId":"r","at":1,"authorUserId":null,"authorUserId":"u"})",
       "duplicate field `authorUserId` at line 1 column 70"},
      {R"({"hlc":[1,2],"replicaId":null,"at":1})", "invalid type: null, expected a string at line 1 column 29"},
      {R"([[1,2],"r",null])", "invalid length 3, expected struct FieldEdit with 4 elements at line 1 column 16"},
      {R"([[1,2],"r"])", "invalid length 2, expected struct FieldEdit with 4 elements at line 1 column 11"},
      {R"("edit")", "invalid type: string \"edit\", expected struct FieldEdit at line 1 column 6"},
      {R"(1)", "invalid type: integer `1`, expected struct FieldEdit at line 1 column 1"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_error<FieldEdit>(row.input), row.expected) << row.input;
}

}  // namespace
}  // namespace calvorine_core::domain
