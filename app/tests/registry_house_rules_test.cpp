/*
 * House rules are written, restored, normalised and listed here, and their JSON form is checked.
 * Tests that need stored rows use a fixture with one project; the normalisation and JSON tests
 * work on plain values without a database. Writing changes the rule passed in, filling in its
 * position and times, so many checks look at the returned copy instead of reading the row again.
 * Raw SQL sets up states such as gaps in positions, deleted rows and columns that disagree with
 * the stored body.
 */
#include <gtest/gtest.h>

#include "json/codec.h"
#include "registry_fixture.h"
#include "registry/house_rules.h"
#include "registry/projects.h"

namespace {

namespace rules = calvorine_lib::store::house_rules;
namespace reg = calvorine_lib::store::registry;
namespace json = calvorine_core::json;
using rules::HouseRule;
using calvorine_test::RegistryTest;

HouseRule rule(const std::string& id, const std::string& text) {
  HouseRule r;
  r.id = id;
  r.text = text;
  return r;
}

class RegistryHouseRules : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    project_ = reg::create_project(db(), "P", "PP", {}, 1)->id;
  }
  // The rule is taken by value and handed to write, which fills in position and times on that
  // copy. Returning it shows what was stored, while the caller's own rule stays as it was.
  HouseRule written(HouseRule r, std::int64_t now = 10, bool restoring = false) {
    auto done = rules::write(db(), project_, r, now, restoring);
    EXPECT_TRUE(done) << done.error().display();
    return r;
  }
  std::string project_;
};

TEST_F(RegistryHouseRules, PositionsAndTimes) {
  HouseRule first = rule("r1", "Keep functions small");
  // A dismissed rule still takes up a position: r1 gets 0 and r2 gets 1.
  first.status = rules::HouseRuleStatus::Dismissed;
  EXPECT_EQ(written(first).position, 0);
  EXPECT_EQ(written(rule("r2", "Name things well")).position, 1);
  // The gap tells two ways of numbering apart. The next rule gets 8, the highest position plus
  // one, where a count of rows would have given 2.
  exec("UPDATE house_rules SET position = 7 WHERE id = 'r2'");
  EXPECT_EQ(written(rule("r3", "Test edge cases")).position, 8);

  HouseRule again = rule("r2", "Name things very well");
  // On a row that exists, the position and creation time carried by the rule are ignored: 0 and 1
  // give way to the row's 7 and 10, and only the updated time moves, to 50.
  again.position = 0;
  again.created_at = 1;
  again.status = rules::HouseRuleStatus::Accepted;
  again = written(again, 50);
  EXPECT_EQ(again.position, 7);
  EXPECT_EQ(again.created_at, 10);
  EXPECT_EQ(again.updated_at, 50);
  const auto listed = *rules::list(db(), project_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1], again);

  // Restoring a deleted rule keeps what it carries; restoring one whose row exists keeps the row's.
  exec("DELETE FROM house_rules WHERE id = 'r3'");
  HouseRule back = rule("r3", "Test edge cases");
  back.position = 3;
  back.created_at = 4;
  back = written(back, 60, true);
  EXPECT_EQ(back.position, 3);
  EXPECT_EQ(back.created_at, 4);
  HouseRule dismissed_back = rule("r1", "Keep functions small");
  dismissed_back.position = 42;
  EXPECT_EQ(written(dismissed_back, 70, true).position, 0);

  // Equal positions list by creation time.
  exec("UPDATE house_rules SET position = 1");
  // r3 was restored with creation time 4 and leads. r1 and r2 were both created at 10, so they tie
  // on position and time, and r1 is expected before r2.
  const auto by_time = *rules::list(db(), project_);
  EXPECT_EQ(by_time[0].id, "r3");
  EXPECT_EQ(by_time[1].id, "r1");
}

TEST_F(RegistryHouseRules, TextChecks) {
  written(rule("r1", "Keep functions small"));
  // One duplicate differs in ASCII case, the other in surrounding blanks as well; both count as
  // the same text.
  for (const char* dup : {"keep functions small", "  Keep functions small  "}) {
    HouseRule r = rule("r2", dup);
    auto refused = rules::write(db(), project_, r, 20, false);
    ASSERT_FALSE(refused) << dup;
    EXPECT_EQ(refused.error().display(), "a house rule with exactly this text already exists in this project");
  }
  written(rule("r1", "Keep functions small"), 30);  // its own row does not count
  written(rule("r3", "Ünique"));
  written(rule("r4", "ünique"));  // non-ASCII letters compare exactly
  // A rule brought back is checked against the others as a new one is: "ÜNIQUE" differs from
  // "ünique" past ASCII and comes back; a text that another rule holds in other case is refused.
  exec("DELETE FROM house_rules WHERE id = 'r3'");
  EXPECT_EQ(written(rule("r3", "ÜNIQUE"), 35, true).text, "ÜNIQUE");
  written(rule("r5", "Restored text"));
  exec("DELETE FROM house_rules WHERE id = 'r3'");
  HouseRule clash = rule("r3", "restored TEXT");
  auto refused = rules::write(db(), project_, clash, 40, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "a house rule with exactly this text already exists in this project");

  HouseRule blank = rule("b", "   ");
  EXPECT_EQ(rules::write(db(), project_, blank, 1, false).error().display(), "a house rule needs its text");
  // Each "é" takes two bytes in UTF-8, so this is 500 characters but 1000 bytes. Passing shows
  // that the limit counts characters, and one more "x" makes the 501 of the message.
  std::string at_limit;
  for (int i = 0; i < 500; ++i) at_limit += "é";
  HouseRule ok = rule("long", at_limit);
  EXPECT_TRUE(rules::normalize_house_rule(ok));
  HouseRule too_long = rule("long", at_limit + "x");
  EXPECT_EQ(rules::normalize_house_rule(too_long).error().display(),
            "a house rule is one or two sentences (500 characters at most) — this one is 501. Shorten it: it rides "
            "in every matching prompt.");
}

TEST(RegistryHouseRuleScopes, Normalisation) {
  // A steward rule loses its repository and path scopes and goes back to the prompt as its home,
  // whatever was set before. Evidence made of blanks becomes empty.
  HouseRule steward = rule("s", "Watch the budget");
  steward.audience = rules::HouseRuleAudience::Steward;
  steward.repos = {"api"};
  steward.paths = {"src"};
  steward.home = rules::HouseRuleHome::Repo;
  steward.evidence = "   ";
  ASSERT_TRUE(rules::normalize_house_rule(steward));
  EXPECT_TRUE(steward.repos.empty());
  EXPECT_TRUE(steward.paths.empty());
  EXPECT_EQ(steward.home, rules::HouseRuleHome::Prompt);
  EXPECT_EQ(steward.evidence, "");

  HouseRule scoped = rule("x", "Scoped");
  // Blanks, leading "./" and trailing slashes are stripped, then empty and repeated entries
  // dropped: " ./src/ " and "src" merge, "/" and "./" vanish, "docs//" becomes "docs" and "././a"
  // becomes "a".
  scoped.paths = {" ./src/ ", "src", "/", "docs//", "././a", "./"};
  // Repository names are trimmed and compared with case, so " api " is a repeat of "api" while
  // "API" stays.
  scoped.repos = {"api", " api ", "", "API"};
  ASSERT_TRUE(rules::normalize_house_rule(scoped));
  EXPECT_EQ(scoped.paths, (std::vector<std::string>{"src", "docs", "a"}));
  EXPECT_EQ(scoped.repos, (std::vector<std::string>{"api", "API"}));
}

TEST(RegistryHouseRuleJson, DefaultsAndErrors) {
  const auto minimal = *json::from_text<HouseRule>(R"({"text":"T","id":"i","extra":1})");
  EXPECT_EQ(json::to_text(minimal),
            R"({"id":"i","text":"T","repos":[],"paths":[],"status":"candidate","home":"prompt","audience":"agents",)"
            R"("evidence":"","position":0,"createdAt":0,"updatedAt":0})");
  EXPECT_EQ(json::from_text<HouseRule>(R"({"text":"T"})").error().message(), "missing field `id`");
  EXPECT_EQ(json::from_text<HouseRule>(R"({"id":"i","id":"j","text":"T"})").error().message(), "duplicate field `id`");
  // Status names are matched exactly in JSON, and a capital letter makes the whole rule
  // unreadable.
  EXPECT_FALSE(json::from_text<HouseRule>(R"({"id":"i","text":"T","status":"Accepted"})"));
}

TEST_F(RegistryHouseRules, ColumnsWinAndUnreadableRowsAreSkipped) {
  written(rule("r1", "One"));
  exec("UPDATE house_rules SET status = 'accepted' WHERE id = 'r1'");
  // r2 has an unknown status in its column and a valid one in its body; r3 has no text in its
  // body.
  exec("INSERT INTO house_rules (id, project_id, status, position, definition, created_at, updated_at) VALUES "
       "('r2', '" + project_ + "', 'whatever', 5, '{\"id\":\"r2\",\"text\":\"Two\",\"status\":\"dismissed\"}', 1, 1), "
       "('r3', '" + project_ + "', 'accepted', 6, '{\"id\":\"r3\"}', 1, 1)");
  testing::internal::CaptureStderr();
  const auto listed = *rules::list(db(), project_);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].status, rules::HouseRuleStatus::Accepted);
  // The unknown column value falls back to Candidate; the body's "dismissed" is not used in its
  // place.
  EXPECT_EQ(listed[1].status, rules::HouseRuleStatus::Candidate);
  EXPECT_EQ(err.rfind("skipping unreadable house rule: missing field `text`", 0), 0u) << err;
}

}  // namespace
