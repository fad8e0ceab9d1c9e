/*
 * Checks how the steward holds back members that must not run beside one another, and how it fills
 * text templates. Each hold-back case hands hold_back_clashes an Initiative with a width, the
 * member standings in order, a map of briefs by task id, whether there is a key, and the time. It
 * then reads back the changed standings, what a held member waits on, and whether pairs are left
 * to ask about. Verdicts live in a cache shared by the whole process and are found by clash_key,
 * so the tests also pin that key and the hash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steward/clash.h"
#include "steward/fill.h"

namespace {

namespace steward = calvorine_machine::steward;
using calvorine_machine::replica::Initiative;
using calvorine_machine::replica::MemberBrief;
using calvorine_machine::replica::MemberStanding;
using calvorine_machine::replica::Standing;

// waiting_on is left at its default, so what a test finds there afterwards was put there by
// hold_back_clashes.
MemberStanding member(const std::string& id, Standing standing) {
  MemberStanding s;
  s.task_id = id;
  s.standing = standing;
  return s;
}

// steward starts out empty and has to be emplaced before its width can be set.
Initiative stewarded(const std::string& id, std::uint32_t width) {
  Initiative i;
  i.id = id;
  i.name = "Login";
  i.steward.emplace();
  i.steward->width = width;
  return i;
}

std::vector<Standing> standings_of(const steward::Held& held) {
  std::vector<Standing> out;
  for (const auto& s : held.standings) out.push_back(s.standing);
  return out;
}

TEST(StewardClash, SipHashMatchesTheReferenceWithZeroKeys) {
  // Reference values from another SipHash-1-3 keyed with zeros, across the 8-byte block edge.
  EXPECT_EQ(steward::siphash13("a"), 0x407448d2b89b1813ULL);
  // Exactly eight bytes: one full block and no tail bytes left over.
  EXPECT_EQ(steward::siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
  // 28 bytes make three full blocks and a tail of four. The last byte is above 0x7f, so a signed
  // char widened carelessly would change the hash.
  EXPECT_EQ(steward::siphash13("hello world, this is longer\xff"), 0x5a95166dd617e51cULL);
}

// The last check moves text across the field border: "Login" + " formAdd the form" joins to the
// same characters as "Login form" + "Add the form", so hashing the bare concatenation would give
// one key for both.
TEST(StewardClash, OneKeyForEitherOrderAndANewOneWhenATextChanges) {
  const MemberBrief a{"VOQ-1", "Login form", "Add the form"};
  const MemberBrief b{"VOQ-2", "Session store", "Keep sessions"};
  const std::string key = steward::clash_key("i1", a, b);
  EXPECT_EQ(key, steward::clash_key("i1", b, a));
  // rfind with position 0 is a prefix test. What follows the prefix depends on the texts and is
  // not spelled out here.
  EXPECT_EQ(key.rfind("i1:VOQ-1:VOQ-2:", 0), 0u) << key;
  MemberBrief edited = a;
  edited.description = "Add the form, with a captcha";
  EXPECT_NE(steward::clash_key("i1", edited, b), key);
  // Words moved from the title into the description are a change too.
  EXPECT_NE(steward::clash_key("i1", MemberBrief{"VOQ-1", "Login", " formAdd the form"}, b), key);
}

// Pairs in kept_apart hold by task id alone: there are no briefs and no key here, and nothing
// needs asking.
TEST(StewardClash, KeptApartMembersNeverStartSideBySide) {
  Initiative ini = stewarded("i-apart", 2);
  ini.kept_apart = {{"a", "b"}};
  // Two ready, nothing working: the first starts, the second would start beside it.
  auto held = steward::hold_back_clashes(ini, {member("a", Standing::Ready), member("b", Standing::Ready)}, {}, false, 0);
  EXPECT_EQ(standings_of(held), (std::vector<Standing>{Standing::Ready, Standing::Waiting}));
  EXPECT_EQ(held.standings[1].waiting_on, std::vector<std::string>{"a"});
  EXPECT_TRUE(held.ask.empty());
  // The one working holds the ready one whatever the order.
  held = steward::hold_back_clashes(ini, {member("b", Standing::Ready), member("a", Standing::Working)}, {}, false, 0);
  EXPECT_EQ(standings_of(held), (std::vector<Standing>{Standing::Waiting, Standing::Working}));
}

TEST(StewardClash, JudgedPairsHoldFromSixtyPercentAndFailuresLapse) {
  // The time is passed in, so ages are exact: a failure stamped 9,400,001 is still fresh, one
  // stamped 9,400,000 has lapsed.
  const std::int64_t now = 10'000'000;
  const MemberBrief wa{"VOQ-1", "Working", "w"};
  const MemberBrief ra{"VOQ-2", "Ready", "r"};
  const std::map<std::string, MemberBrief> briefs = {{"w", wa}, {"r", ra}};
  const std::vector<MemberStanding> members = {member("w", Standing::Working), member("r", Standing::Ready)};
  struct Case {
    const char* name;
    std::optional<steward::Verdict> verdict;
    Standing standing;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"59 percent does not hold", steward::VerdictJudged{59}, Standing::Ready, false},
      {"60 percent holds", steward::VerdictJudged{60}, Standing::Waiting, false},
      {"a fresh failure counts as no clash", steward::VerdictFailed{now - 599'999}, Standing::Ready, false},
      {"an old failure is asked again", steward::VerdictFailed{now - 600'000}, Standing::Waiting, true},
      {"a pending pair holds and asks", steward::VerdictPending{}, Standing::Waiting, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // An initiative of its own per case keeps the process's cache entries apart.
    Initiative ini = stewarded("i-judged-" + std::to_string(n++), 2);
    // Stored as ready then working; the order does not matter because clash_key gives one key for
    // both.
    if (c.verdict) steward::verdicts().put(steward::clash_key(ini.id, ra, wa), *c.verdict);
    auto held = steward::hold_back_clashes(ini, members, briefs, true, now);
    EXPECT_EQ(held.standings[1].standing, c.standing) << c.name;
    EXPECT_EQ(!held.ask.empty(), c.asks) << c.name;
    if (c.standing == Standing::Waiting) {
      EXPECT_EQ(held.standings[1].waiting_on, std::vector<std::string>{"w"}) << c.name;
    }
  }
  // Without a key nothing is looked up or asked, whatever the cache says.
  Initiative ini = stewarded("i-judged-0", 2);
  auto held = steward::hold_back_clashes(ini, members, {}, false, now);
  EXPECT_EQ(held.standings[1].standing, Standing::Ready);
  EXPECT_TRUE(held.ask.empty());
}

// Briefs and a key are both given and no verdict was stored, so only the lack of a free slot keeps
// b and c from being compared. They stay Ready, not Waiting.
TEST(StewardClash, TheScanStopsAtTheFreeSlots) {
  Initiative ini = stewarded("i-slots", 1);
  const std::map<std::string, MemberBrief> briefs = {
      {"a", {"VOQ-1", "A", ""}}, {"b", {"VOQ-2", "B", ""}}, {"c", {"VOQ-3", "C", ""}}};
  // One slot, taken by a working member: no ready member is compared or asked about.
  auto held = steward::hold_back_clashes(
      ini, {member("a", Standing::Working), member("b", Standing::Ready), member("c", Standing::Ready)}, briefs, true,
      0);
  EXPECT_TRUE(held.ask.empty());
  EXPECT_EQ(standings_of(held), (std::vector<Standing>{Standing::Working, Standing::Ready, Standing::Ready}));
}

TEST(StewardFill, TakesValuesInTurn) {
  EXPECT_EQ(steward::fill("{}-{} (\"{}\")", std::string("VOQ"), 12, std::string("Fix")), "VOQ-12 (\"Fix\")");
  // A uint8_t is a character type on common platforms; printed as one, 60 would come out as "<".
  EXPECT_EQ(steward::fill("{}% of {}", static_cast<std::uint8_t>(60), "x"), "60% of x");
  // A value with no hole to go into is dropped.
  EXPECT_EQ(steward::fill("no holes", 1), "no holes");
}

}  // namespace
