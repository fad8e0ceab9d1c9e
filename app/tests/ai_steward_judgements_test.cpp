// The Steward's judgement questions: the requests sent to the judgement service (a scripted one
// on loopback), how its answers are read, and the word scoring that picks the open tasks to ask about.
#include <gtest/gtest.h>

#include "ai/steward_vaz.h"
#include "fake_judge.h"
#include "json/value.h"

namespace calvorine_test {
namespace {

namespace vaz = calvorine_lib::ai::steward_vaz;
namespace revadore = calvorine_lib::ai::revadore;
namespace json = calvorine_core::json;

// Builds a reply in memory, so the readers can be tested with no service running. An id paired
// with nullopt is present but carries no number, which is a different case from an id left out;
// the tests below use both.
revadore::Response reply_with(std::initializer_list<std::pair<std::string, std::optional<float>>> answers) {
  revadore::Response r;
  for (const auto& [id, p] : answers) r.answers[id].noul = p;
  return r;
}

// Scripts a reply body whose ids count up from 0: prefix "clash_" with n = 2 gives the answers
// clash_0 and clash_1, both with the same p. The comma goes before each entry but the first, so
// the JSON stays valid for any n.
std::string answers_json(const std::string& prefix, std::size_t n, float p) {
  std::string out = "{\"answers\":{";
  for (std::size_t i = 0; i < n; ++i) {
    // The std::string in the middle is needed: without it the first + would add two character
    // pointers, which does not compile.
    out += (i ? "," : "") + std::string("\"") + prefix + std::to_string(i) + "\":{\"noul\":" + std::to_string(p) + "}";
  }
  return out + "}}";
}

// The number 7 is the same for each candidate, so only the texts and the update time can change a
// ranking here.
vaz::OverlapCandidate candidate(std::string id, std::string title, std::string description, std::int64_t updated) {
  return vaz::OverlapCandidate{std::move(id), std::move(title), std::move(description), 7, updated};
}

TEST(StewardJudgements, ACheckInAnswerIsReadAsYesFromOneHalfWithAWholePercentage) {
  struct Case {
    std::optional<float> noul;
    bool needs;
    int percent;
  };
  // One half is the first value read as yes. The percentage is held between 0 and 100, so 1.3
  // gives 100 and -0.2 gives 0, and it is rounded rather than cut off: 0.005 is half a percent and
  // gives 1.
  const Case cases[] = {{0.5f, true, 50}, {0.49f, false, 49}, {1.3f, true, 100}, {-0.2f, false, 0}, {0.005f, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.noul);
    auto j = vaz::read_check_in(reply_with({{"needs_steward", c.noul}}));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->needs, c.needs);
    EXPECT_EQ(j->percent, c.percent);
  }
  // An empty reply, an answer without a number and an answer under another id all end in the same
  // error, so a missing judgement cannot pass for a no at 0 percent.
  for (const auto& reply : {reply_with({}), reply_with({{"needs_steward", std::nullopt}}), reply_with({{"other", 0.9f}})}) {
    EXPECT_EQ(vaz::read_check_in(reply).error(), "Vaz returned no judgement for the Check-in");
  }
}

TEST(StewardJudgements, TheCheckInStateNamesMembersByTheFixedPrefixAndSendsAbsentReportsAsNull) {
  FakeJudge judge;
  judge.answer(200, R"({"answers":{"needs_steward":{"noul":0.8}}})");
  vaz::CheckInView view;
  view.name = "Faster search";
  view.goal = "Search answers in 50 ms";
  view.driver_summary = "2 of 3 landed";
  // The 12 comes out as the task label VOQ-12 and the 9 as the minutes since the member moved. The
  // report has a stage and an age but no percentage, so only its percent becomes null.
  view.members.push_back({"Cache", "in_progress", {"VOQ-2"}, vaz::ProgressView{"tests", std::nullopt, 4}, "working", 12, 9});
  // Here the whole report is absent and is sent as a single null, while an empty waiting list
  // stays an empty array.
  view.members.push_back({"Index", "todo", {}, std::nullopt, "ready", 13, 0});
  auto j = vaz::needs_steward("k", view, judge.base());
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(*j, (vaz::Judgement{true, 80}));
  const auto body = json::parse(judge.last().first);
  ASSERT_TRUE(body);
  const json::Value& state = *body->find("state");
  // The whole text is compared, so key order counts: keys come out in alphabetical order at each
  // level. The view was given no time of last waking, which is why the final key is null.
  EXPECT_EQ(json::to_text(state),
            R"({"driver_summary":"2 of 3 landed","initiative":{"goal":"Search answers in 50 ms","name":"Faster search"},)"
            R"("members":[{"minutes_since_it_moved":9,"progress_report":{"minutes_ago":4,"percent":null,"stage":"tests"},)"
            R"("standing":"working","state":"in_progress","task":"VOQ-12","title":"Cache","waiting_on":["VOQ-2"]},)"
            R"({"minutes_since_it_moved":0,"progress_report":null,"standing":"ready","state":"todo","task":"VOQ-13",)"
            R"("title":"Index","waiting_on":[]}],"minutes_since_the_steward_was_last_woken":null})");
  const json::Value& q = *body->find("questions")->find("needs_steward");
  EXPECT_EQ(q.find("type")->as_string(), "noul");
  // Only the opening sentence of each criterion is fixed here; the wording after it can change
  // without failing the test.
  EXPECT_TRUE(q.find("criteria")->find("true")->as_string().starts_with("Something here needs a decision now."));
  EXPECT_TRUE(q.find("criteria")->find("false")->as_string().starts_with("The work is moving on its own."));
  // A failing service answers the client's own error, unchanged.
  judge.answer(500, "{}");
  EXPECT_FALSE(vaz::needs_steward("k", view, judge.base()));
}

TEST(StewardJudgements, ClashPairsGoInBatchesOf24AndAMissingAnswerFailsTheWholeCall) {
  FakeJudge judge;
  std::vector<vaz::ClashPair> pairs;
  // 25 pairs is one more than a batch holds, so the call has to send 24 and then 1. The
  // 500-character description is there to be cut.
  for (int i = 0; i < 25; ++i) {
    pairs.push_back({{"GRT-" + std::to_string(i), "Start " + std::to_string(i), std::string(500, 'x')},
                     {"GRT-99", "Running", "short"}});
  }
  // One scripted reply per batch. The different values show that the results are joined in the
  // order of the pairs: 24 times 25 percent, then 75.
  judge.answers(200, {answers_json("clash_", 24, 0.25f), answers_json("clash_", 1, 0.75f)});
  auto percents = vaz::clash_percents("k", "Init", "Goal", pairs, judge.base());
  ASSERT_TRUE(percents) << percents.error();
  // The round brackets make 24 elements of value 25; curly braces would make a list of just 24 and
  // 25.
  std::vector<std::uint8_t> expected(24, 25);
  expected.push_back(75);
  EXPECT_EQ(*percents, expected);
  const auto bodies = judge.bodies();
  ASSERT_EQ(bodies.size(), 2U);
  const auto second = json::parse(bodies[1]);
  ASSERT_TRUE(second);
  // Numbering starts again in each batch: pair 24 of the input is the only question of the second
  // request and is asked as clash_0.
  EXPECT_EQ(second->find("questions")->as_object().size(), 1U);
  const json::Value& pair = second->find("state")->find("pairs")->as_array().at(0);
  EXPECT_EQ(pair.find("starting")->find("task")->as_string(), "GRT-24");  // the label as given, with its own key
  EXPECT_EQ(pair.find("starting")->find("description")->as_string(), std::string(400, 'x') + "\u2026");
  EXPECT_NE(second->find("questions")->find("clash_0")->find("instructions")->as_string().find(
                "Pair 0 of `pairs` is GRT-24 (\"Start 24\"), about to start, and GRT-99 (\"Running\"), running."),
            std::string::npos);

  // The first batch is answered in full, yet its percentages are not returned once the second
  // lacks an answer. The 0 in the error is the place within that batch, so it stands for pair 24
  // of the input.
  judge.answers(200, {answers_json("clash_", 24, 0.25f), R"({"answers":{}})"});
  EXPECT_EQ(vaz::clash_percents("k", "Init", "Goal", pairs, judge.base()).error(),
            "Vaz returned no judgement for clash pair 0");
  // Nothing to judge: nothing is sent.
  judge.answers(200, {"{}"});
  // Counted after the new script is set and before the two calls, so the later comparison covers
  // just those calls.
  const std::size_t before = judge.bodies().size();
  EXPECT_TRUE(vaz::clash_percents("k", "Init", "Goal", {}, judge.base())->empty());
  // The star unwraps the result, so the check is on the optional inside it: the call succeeds and
  // finds no overlap.
  EXPECT_FALSE(*vaz::likely_overlap("k", {"t", "d", "n", "g"}, {}, judge.base()));
  EXPECT_EQ(judge.bodies().size(), before);
}

TEST(StewardJudgements, TheLikeliestOverlapFromSeventyPercentWinsAndTheLaterOfEqualOnes) {
  // Answers are matched by position: overlap_0 belongs to "a", overlap_1 to "b" and overlap_2 to
  // "c".
  const std::vector<vaz::OverlapCandidate> candidates{candidate("a", "A", "", 1), candidate("b", "B", "", 2),
                                                      candidate("c", "C", "", 3)};
  struct Case {
    revadore::Response reply;
    std::optional<std::string> winner;
    int percent;
  };
  // The first row ties a and b at 85, so the later one wins, and c misses the limit by one
  // percent. In the second row the earlier one wins because 90 beats 85. Unlike the clash
  // questions, a missing answer is no error here; that candidate just cannot win.
  const Case cases[] = {
      {reply_with({{"overlap_0", 0.85f}, {"overlap_1", 0.85f}, {"overlap_2", 0.69f}}), "b", 85},
      {reply_with({{"overlap_0", 0.9f}, {"overlap_1", 0.85f}}), "a", 90},
      {reply_with({{"overlap_0", 0.69f}, {"overlap_1", std::nullopt}}), std::nullopt, 0},
      {reply_with({}), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto got = vaz::read_overlap(c.reply, candidates);
    ASSERT_EQ(got.has_value(), c.winner.has_value());
    // Rows without a winner stop here, so their percent of 0 is not compared.
    if (!got) continue;
    EXPECT_EQ(got->id, *c.winner);
    EXPECT_EQ(got->percent, c.percent);
  }
}

TEST(StewardJudgements, WordsExcerptsAndTheShortlist) {
  // Text is lowercased and split at punctuation. "the" is dropped although "fix" and "api" are
  // just as long, so length alone does not decide; the lone "s" and "2" go as well.
  EXPECT_EQ(vaz::words("Fix the API's login-flow, version 2"),
            (std::set<std::string>{"api", "fix", "flow", "login", "version"}));
  EXPECT_EQ(vaz::words("ÄRGER über Straße; ok"), (std::set<std::string>{"straße", "über", "ärger"}));
  EXPECT_EQ(vaz::excerpt(std::string(401, 'a') + "\n"), std::string(400, 'a') + "\u2026");
  // Outer spaces are trimmed before counting: 403 characters go in, 400 remain and no ellipsis is
  // added.
  EXPECT_EQ(vaz::excerpt("  " + std::string(400, 'a') + " "), std::string(400, 'a'));
  // size() counts bytes, and the ellipsis takes three of them in UTF-8.
  EXPECT_EQ(vaz::excerpt(std::string(401, 'a')).size(), 400U + 3U);
  std::string umlauts;
  for (int i = 0; i < 401; ++i) umlauts += "ü";
  // Each ü is two bytes, so the 400 characters kept are the first 800 bytes. Cutting at 400 bytes
  // would keep only half the text.
  EXPECT_EQ(vaz::excerpt(umlauts), umlauts.substr(0, 800) + "\u2026");  // counted in characters

  const vaz::ProposedFiling filing{"Speed up search", "the search index", "Init", "Goal"};
  // A word in a candidate's title and description scores 2, not 3.
  // Counted twice, "title" would tie with "desc" at 3 and stay first by its place in the list.
  const auto ranked = vaz::shortlist(filing, {candidate("title", "Search", "search", 1),
                                              candidate("desc", "Other", "search index speed", 1)});
  ASSERT_EQ(ranked.size(), 2U);
  EXPECT_EQ(ranked[0].id, "desc");
  std::vector<vaz::OverlapCandidate> unrelated;
  // No candidate shares a word with the filing, so the update time alone ranks them. Newest first
  // gives 29 to 21, 19 to 11, then 9 to 6, which fills places 0 to 21. Four candidates tie at 5
  // for the last two places.
  for (int i = 0; i < 30; ++i) unrelated.push_back(candidate(std::to_string(i), "Zebra", "", i % 10 == 0 ? 5 : i));
  const auto kept = vaz::shortlist(filing, unrelated);
  ASSERT_EQ(kept.size(), 24U);
  EXPECT_EQ(kept.front().id, "29");
  EXPECT_EQ(kept[21].id, "6");
  // Equal times keep the given order: 0, 5, 10 and 20 were all updated at 5.
  EXPECT_EQ(kept[22].id, "0");
  EXPECT_EQ(kept[23].id, "5");
  // A candidate with no word in common is still kept; a score of zero ranks it low but does not
  // remove it.
  const auto one = vaz::shortlist(filing, {candidate("x", "Zebra", "", 0)});
  EXPECT_EQ(one.size(), 1U);
}

}  // namespace
}  // namespace calvorine_test
