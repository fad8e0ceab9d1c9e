/*
 * Pins down how a task claim is worded for people and how it is stored as JSON. Tables of ids and
 * labels go through the cloud check and the holder phrase, then claims are written, read back,
 * read from looser shapes and finally refused. The table tests name the current row in a scoped
 * trace, so a failure shows which input caused it. The tests share no state; the small builder
 * below supplies claims where just the id and label matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "domain/task_claim.h"

namespace calvorine_core::domain {
namespace {

// Leaves the user unset and fixes the time, so a caller varies only the two values that decide the
// phrase.
TaskClaim claim(std::string id, std::optional<std::string> label) {
  return TaskClaim{std::move(id), std::move(label), std::nullopt, 1700000000000};
}

TEST(TaskClaim, CloudIdsAndHolderPhrases) {
  struct Row {
    std::string id;
    std::optional<std::string> label;
    bool cloud;
    std::string phrase;
  };
  // An id counts as cloud when it starts with the exact lower-case prefix "cloud:", even with
  // nothing after it; "cloud" and "Cloud:abc" do not. A cloud label is trimmed first, and a blank
  // one or exactly "Cloud Machine" gives the generic phrase, while "cloud machine" is kept as a
  // name. Other ids show their label untouched, spaces and emptiness included.
  const Row rows[] = {
      {"cloud:abc", "  Cloud Machine  ", true, "the cloud machine"},
      {"cloud:abc", "cloud machine", true, "the cloud session on cloud machine"},
      {"cloud:abc", "  Build box 3 ", true, "the cloud session on Build box 3"},
      {"cloud:abc", "\u00a0Build box\u2003", true, "the cloud session on Build box"},  // Unicode white space
      {"cloud:abc", "   ", true, "the cloud machine"},
      {"cloud:abc", "", true, "the cloud machine"},
      {"cloud:abc", std::nullopt, true, "the cloud machine"},
      {"cloud:", std::nullopt, true, "the cloud machine"},
      {"Cloud:abc", "Build box", false, "Build box"},
      {"Cloud:abc", std::nullopt, false, "another machine"},
      {"cloud", "Build box", false, "Build box"},
      {"cloudabc", std::nullopt, false, "another machine"},
      {"", std::nullopt, false, "another machine"},
      {"mac-1", "  Ana\u2019s laptop ", false, "  Ana\u2019s laptop "},
      {"mac-1", "", false, ""},
      {"mac-1", "Cloud Machine", false, "Cloud Machine"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id + " / " + row.label.value_or("(none)"));
    const TaskClaim c = claim(row.id, row.label);
    EXPECT_EQ(c.is_cloud(), row.cloud);
    EXPECT_EQ(c.holder_phrase(), row.phrase);
  }
}

TEST(TaskClaim, WritesAndReadsBack) {
  const TaskClaim bare = claim("mac-1", std::nullopt);
  const std::string bare_text = json::to_text(bare);
  // The text is compared byte for byte, so key order matters, and an unset label or user must be
  // left out, not written as null.
  EXPECT_EQ(bare_text, R"({"replicaId":"mac-1","claimedAt":1700000000000})");
  EXPECT_EQ(*json::from_text<TaskClaim>(bare_text), bare);

  const TaskClaim full{"cloud:x", "Box", "u-1", -5};
  const std::string full_text = json::to_text(full);
  EXPECT_EQ(full_text, R"({"replicaId":"cloud:x","replicaLabel":"Box","userId":"u-1","claimedAt":-5})");
  EXPECT_EQ(*json::from_text<TaskClaim>(full_text), full);
  // The same claim must also survive the route through a JSON value, which skips text.
  EXPECT_EQ(*json::from_value<TaskClaim>(to_value(full)), full);
}

TEST(TaskClaim, ReadsLeniently) {
  struct Row {
    std::string_view text;
    TaskClaim expected;
  };
  // Key order is free, null equals absent for label and user, and unknown keys are skipped at any
  // depth. An array is read by position: id, label, user, time.
  const Row rows[] = {
      {R"({"claimedAt":7,"replicaId":"r"})", {"r", std::nullopt, std::nullopt, 7}},
      {R"({"replicaId":"r","replicaLabel":null,"userId":null,"claimedAt":7})", {"r", std::nullopt, std::nullopt, 7}},
      {R"({"replicaId":"r","extra":{"deep":[1,{"x":null}]},"claimedAt":7,"more":"y"})",
       {"r", std::nullopt, std::nullopt, 7}},
      {R"(["r","L",null,7])", {"r", "L", std::nullopt, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = json::from_text<TaskClaim>(row.text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, row.expected);
  }
  EXPECT_EQ(*json::from_text<std::optional<TaskClaim>>("null"), std::nullopt);
}

TEST(TaskClaim, Refusals) {
  struct Row {
    std::string_view text;
    std::string_view message;  // without the position
  };
  // Id and time are required. In the last row 7 lands in the label's place, so the type error
  // comes before the short length is noticed.
  const Row rows[] = {
      {R"({"claimedAt":7})", "missing field `replicaId`"},
      {R"({"replicaId":"r"})", "missing field `claimedAt`"},
      {R"({"replicaId":"r","replicaId":"s","claimedAt":7})", "duplicate field `replicaId`"},
      {R"({"replicaId":"r","claimedAt":"7"})", "invalid type: string \"7\", expected i64"},
      {R"({"replicaId":null,"claimedAt":7})", "invalid type: null, expected a string"},
      {R"(["r",null,null])", "invalid length 3, expected struct TaskClaim with 4 elements"},
      {R"(["r",7])", "invalid type: integer `7`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = json::from_text<TaskClaim>(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.message);
  }
  auto five = json::from_text<TaskClaim>(R"(["r",null,null,7,8])");
  EXPECT_FALSE(five);
  auto five_value = json::from_value<TaskClaim>(*json::parse(R"(["r",null,null,7,8])"));
  // Stops before error() is asked of a result that holds a claim.
  ASSERT_FALSE(five_value);
  EXPECT_EQ(five_value.error().message(), "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace calvorine_core::domain
