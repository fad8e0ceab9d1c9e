/*
 * Checks how a person's review is read, applied to a proposed parent task with sub-tasks, and
 * recorded in the answer. JSON text becomes a Review, the proposal's reviewed() gives back a
 * changed copy or a refusal, and answer_output() writes the outcome, which can be read as a
 * proposal again. The refusals are compared word for word, so a change of wording in the proposal
 * code must be made here too. Most tests start from the same small proposal built by three().
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "proposal/proposal.h"

namespace {

namespace json = calvorine_core::json;
using calvorine_core::proposal::answer_output;
using calvorine_core::proposal::ItemReview;
using calvorine_core::proposal::Proposal;
using calvorine_core::proposal::Review;

// Writes the value out so that a whole answer can be compared as one string, including which keys
// it lacks.
std::string text_of(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

// Text that does not parse fails the test here and yields a default value, so the caller carries
// on instead of reading an empty result.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A parent and three sub-tasks, the third waiting on the first; every item labelled "plan".
Proposal three() {
  // The submission gives a dependency as a number counted from 1; the proposal keeps it as the
  // text key "1". The step's label comes after an item's own, so the first sub-task has "core",
  // then "plan".
  auto p = Proposal::from_submission(parse(R"({"parent":{"title":"Search","description":"find things"},
      "subtasks":[{"title":"Parse","labels":["core"]},{"title":"Index"},{"title":"Serve","dependsOn":[1]}]})"),
                                     "plan");
  EXPECT_TRUE(p) << p.error();
  return p ? *p : Proposal{};
}

Review review(const std::string& text) {
  auto r = Review::from_value(parse(text));
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Review{};
}

TEST(ProposalReview, ReadsItemsLeniently) {
  const Review r = review(R"({"items":{"2":{"discard":true,"title":null,"extra":1},
                                       "parent":[false,"New title",null,["a"]]},"other":0})");
  ASSERT_EQ(r.items.size(), 2u);
  // A null title reads as no change, and the unknown keys "extra" and "other" are passed over.
  EXPECT_EQ(r.items.at("2"), (ItemReview{true, std::nullopt, std::nullopt, std::nullopt}));
  // The array form goes by position: discard, title, description, labels.
  EXPECT_EQ(r.items.at("parent"), (ItemReview{false, "New title", std::nullopt, std::vector<std::string>{"a"}}));
  EXPECT_TRUE(review("{}").items.empty());
  EXPECT_TRUE(review(R"({"items":null})").items.empty());

  // Leniency ends at wrong types: a known field of another type refuses the whole review, and so
  // does an array with a fifth value.
  for (const char* bad : {R"("items")", R"({"items":{"1":{"title":7}}})", R"({"items":{"1":{"discard":"yes"}}})",
                          R"({"items":{"1":{"labels":"a"}}})", R"({"items":{"1":[true,null,null,null,9]}})"}) {
    EXPECT_FALSE(Review::from_value(parse(bad))) << bad;
  }
}

TEST(ProposalReview, EveryKeyIsCheckedBeforeAnythingIsApplied) {
  struct Case {
    const char* review;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {R"({"items":{"7":{}}})", "the proposal has no item \"7\""},
      // Keys are taken in text order: "10" before "7".
      {R"({"items":{"7":{},"10":{},"1":{"discard":true}}})", "the proposal has no item \"10\""},
      {R"({"items":{"1":{"title":"  "}}})", "sub-task 1 needs a title"},
      {R"({"items":{"parent":{"title":""}}})", "the parent task needs a title"},
  };
  const Proposal p = three();
  // The proposal is const and reviewed() returns a copy, so no case sees what an earlier one
  // tried.
  for (const auto& c : cases) {
    auto r = p.reviewed(review(c.review));
    ASSERT_FALSE(r) << c.review;
    EXPECT_EQ(r.error(), c.refusal) << c.review;
  }
}

TEST(ProposalReview, OnlyRealChangesMarkAnItemEdited) {
  const Proposal p = three();
  auto r = p.reviewed(review(R"({"items":{
      "parent":{"title":"  Search  "},
      "1":{"labels":["plan"," core "]},
      "2":{"discard":true,"title":""},
      "3":{"description":" serve it ","labels":["", "api"]}}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->parent.edited) << "the same title once trimmed";
  EXPECT_EQ(r->subtasks[0].labels, (std::vector<std::string>{"plan", "core"}));
  EXPECT_TRUE(r->subtasks[0].edited) << "the same labels in another order are a change";
  EXPECT_TRUE(r->subtasks[1].discarded);
  EXPECT_EQ(r->subtasks[1].title, "") << "a discarded item may lose its title";
  EXPECT_EQ(r->subtasks[2].description, "serve it");
  EXPECT_EQ(r->subtasks[2].labels, std::vector<std::string>{"api"}) << "the step's label goes with a new list";
  EXPECT_EQ(r->subtasks[2].depends_on, std::vector<std::string>{"1"});
  EXPECT_TRUE(r->subtasks[2].edited);

  // Taking a discard back keeps the edit mark the first review set.
  auto back = r->reviewed(review(R"({"items":{"2":{"discard":false,"title":"Index"}}})"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->subtasks[1].discarded);
  EXPECT_TRUE(back->subtasks[1].edited);
  // The second review does not name sub-task 1, so its mark from the first is carried over.
  EXPECT_TRUE(back->subtasks[0].edited);
}

TEST(ProposalReview, AnOversizedOrCyclicProposalReadFromAnOutputIsRefusedOnReview) {
  // From an output a proposal is read as it is; a review checks it again, the count before the
  // dependencies, so a long chain is never walked.
  std::string subs;
  // Each sub-task waits on the next and the last on the first: 1 on 2, 4999 on 5000, and 5000 %
  // 5000 + 1 gives 1. The proposal is thus both too long and a ring, and the refusal shows which
  // check runs first.
  for (int i = 1; i <= 5000; ++i) {
    subs += std::string(i > 1 ? "," : "") + R"({"key":")" + std::to_string(i) + R"(","title":"t","labels":[],"dependsOn":[")" +
            std::to_string(i % 5000 + 1) + R"("]})";
  }
  const auto big = Proposal::from_output(
      parse(R"({"proposal":{"summary":"","parent":{"key":"parent","title":"p","labels":[]},"subtasks":[)" + subs + "]}}"));
  ASSERT_TRUE(big);
  // An empty review changes nothing but still runs the checks.
  auto r = big->reviewed(Review{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "5000 sub-tasks is more than one proposal should hold \u2014 keep the best 20 at most");

  // Twenty in a ring: the first on the ring is named.
  Proposal ring = *big;
  ring.subtasks.resize(20);
  // After the cut to twenty, the last sub-task still names "21", which is gone. Pointing it at "1"
  // closes the ring again at the largest size allowed.
  ring.subtasks.back().depends_on = {"1"};
  auto cyclic = ring.reviewed(Review{});
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error(), "sub-task 1 ends up waiting on itself through its dependencies \u2014 a chain needs a first step");
  // Sub-task 20 now waits on nothing, so the others can follow it back to 1.
  ring.subtasks.back().depends_on.clear();
  EXPECT_TRUE(ring.reviewed(Review{})) << "a chain of twenty has a first step";
}

TEST(ProposalAnswer, RecordsTheReviewedProposalOnlyWhenApproved) {
  const Proposal p = three();
  // The blank title would be refused if the review were applied; with approval false it must not
  // matter.
  auto no = answer_output(false, p, review(R"({"items":{"1":{"title":""}}})"));
  ASSERT_TRUE(no);
  EXPECT_EQ(text_of(*no), R"({"approved":false})") << "a refusal does not look at the review";
  auto nothing_shown = answer_output(true, std::nullopt, std::nullopt);
  ASSERT_TRUE(nothing_shown);
  EXPECT_EQ(text_of(*nothing_shown), R"({"approved":true})");

  auto blanked = answer_output(true, p, review(R"({"items":{"3":{"title":" "}}})"));
  ASSERT_FALSE(blanked);
  EXPECT_EQ(blanked.error(), "sub-task 3 needs a title");

  auto yes = answer_output(true, p, review(R"({"items":{"parent":{"discard":true},"2":{"discard":true}}})"));
  ASSERT_TRUE(yes) << yes.error();
  const auto& o = yes->as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].first, "approved");
  // The parent counts as an item: of four, the parent and sub-task 2 are discarded, and sub-tasks
  // 1 and 3 are kept.
  EXPECT_EQ(o[1], (std::pair<std::string, json::Value>{"discarded", json::Value(std::uint64_t{2})}));
  EXPECT_EQ(o[2], (std::pair<std::string, json::Value>{"kept", json::Value(std::uint64_t{2})}));
  EXPECT_EQ(o[3].first, "proposal");
  // The answer can be read back as a proposal, with the discarded items still in it and marked,
  // not removed.
  const auto back = Proposal::from_output(*yes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->parent.discarded);
  EXPECT_TRUE(back->subtasks[1].discarded);
  EXPECT_EQ(*back, *p.reviewed(review(R"({"items":{"parent":{"discard":true},"2":{"discard":true}}})")));

  // Without a review the proposal is still checked again.
  Proposal broken = p;
  // Sub-task 3 already waits on 1, so this edge closes the ring.
  broken.subtasks[0].depends_on = {"3"};
  broken.subtasks[2].depends_on = {"1"};
  auto cyclic = answer_output(true, broken, std::nullopt);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error(), "sub-task 1 ends up waiting on itself through its dependencies \u2014 a chain needs a first step");
}

}  // namespace
