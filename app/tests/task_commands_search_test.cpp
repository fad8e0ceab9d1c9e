#include <memory>
#include <set>
#include <string>
#include <vector>

#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

// Every text points the same way, so every task with a vector is a candidate of the vector leg.
class SameEmbedder : public calvorine_core::store::search::Embedder {
 public:
  std::string fingerprint() const override { return "same:2"; }
  std::size_t dim() const override { return 2; }
  // Gives one vector per text, each as long as `dim()` says. All vectors are equal and of length
  // one, so their cosine similarity is 1.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override {
    return std::vector<std::vector<float>>(texts.size(), std::vector<float>{1, 0});
  }
};

class TaskCommandsSearch : public TaskCommandsTest {
 protected:
  // The members are pasted in after a comma, so `extra` must hold at least one, or the request is
  // not valid JSON.
  json::Value search(const std::string& extra) { return ok("search_tasks", "{" + P() + "," + extra + "}"); }
  static std::vector<std::string> ids(const json::Value& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits.as_array()) out.push_back(h.find("taskId")->as_string());
    return out;
  }
  void finish(const std::string& id) {
    ok("change_state", "{" + PT(id) + ",\"newState\":\"done\"}");
  }
};

TEST_F(TaskCommandsSearch, BlankQueryListsOnlyWhatAStateFilterNames) {
  std::vector<std::string> made;
  for (int i = 0; i < 32; ++i) made.push_back(new_task("Task " + std::to_string(i)));
  finish(made[4]);
  // No text and no states: nothing, however it is left out.
  for (const std::string blank : {"\"query\":\"  \"", "\"query\":\"\",\"limit\":0", "\"query\":\"\",\"states\":null",
                                  "\"query\":\"\",\"states\":[]"}) {
    EXPECT_EQ(json::to_text(search(blank)), "[]") << blank;
  }
  const std::string every = "\"states\":[\"backlog\",\"done\"]";
  auto all = search("\"query\":\"  \"," + every);
  // All 32 tasks match the filter but only 30 come back, which is the limit when the request names
  // none.
  ASSERT_EQ(all.as_array().size(), 30u);
  EXPECT_EQ(ids(all).front(), made[4]);  // updated last
  EXPECT_EQ(all.as_array().front().find("field")->as_string(), "title");
  EXPECT_EQ(search("\"query\":\"\",\"limit\":5," + every).as_array().size(), 5u);
  EXPECT_EQ(ids(search("\"query\":\"\",\"states\":[\"done\"]")), std::vector<std::string>{made[4]});
  // A text query obeys the filter too: the word is in all 32 titles, but only the finished task is
  // listed.
  EXPECT_EQ(ids(search("\"query\":\"task\",\"states\":[\"done\"]")), std::vector<std::string>{made[4]});
}

TEST_F(TaskCommandsSearch, TextFindsTitlesCommentsAndNamedNumbers) {
  const std::string first = new_task("Parser chokes on tabs");
  const std::string second = new_task("Unrelated");
  ok("add_comment", "{" + PT(second) + ",\"body\":\"the zeppelin lands at noon\"}");

  auto parser = search("\"query\":\"parser\"");
  EXPECT_EQ(ids(parser), std::vector<std::string>{first});
  const json::Value& hit = parser.as_array().at(0);
  EXPECT_EQ(json::to_text(*hit.find("number")), "1");
  EXPECT_EQ(hit.find("state")->as_string(), "backlog");
  EXPECT_EQ(json::to_text(*hit.find("terms")), R"([{"found":true,"term":"parser"}])");
  EXPECT_EQ(ids(search("\"query\":\"zeppelin\"")), std::vector<std::string>{second});

  auto named = search("\"query\":\"voq-2\"");
  // The second task made has number 2. Its identifier is found in either case and heads the list,
  // but the state filter can still exclude it, as the next search shows.
  ASSERT_FALSE(named.as_array().empty());
  EXPECT_EQ(ids(named).front(), second);
  EXPECT_TRUE(named.as_array()[0].find("identifier")->as_bool());
  EXPECT_TRUE(ids(search("\"query\":\"VOQ-2\",\"states\":[\"done\"]")).empty());

  // Query syntax of the full-text engine is plain text here.
  for (const std::string q : {R"(NEAR(\"parser)", "parser*", "-tabs", "(chokes OR", "title:parser", "\\\"\\\""}) {
    // These strings are pasted into JSON, so quotes inside them are already escaped. Only success
    // matters here, whatever is found.
    Answer a = call("search_tasks", "{" + P() + ",\"query\":\"" + q + "\"}");
    EXPECT_TRUE(a.ok) << q << " -> " << a.json;
  }
  EXPECT_EQ(ids(search(R"("query":"\"chokes on\"")")), std::vector<std::string>{first});
}

TEST_F(TaskCommandsSearch, QuotedQueryIgnoresTheEmbedder) {
  const std::string a = new_task("Billing totals are wrong");
  new_task("Dark mode");
  // Taken before the embedder is set, as the baseline for the same quoted query afterwards.
  const auto plain = ids(search(R"("query":"\"totals are\"")"));
  state_->set_embedder(std::make_shared<SameEmbedder>());
  // Created after the embedder was set, so that a task with a vector exists for the unquoted
  // search.
  new_task("Indexed with a vector");
  EXPECT_EQ(ids(search(R"("query":"\"totals are\"")")), plain);
  EXPECT_EQ(plain, std::vector<std::string>{a});
  // Unquoted, the model also brings tasks that share no word with the query.
  auto meaning = search("\"query\":\"invoices\"");
  ASSERT_FALSE(meaning.as_array().empty());
  EXPECT_TRUE(meaning.as_array()[0].find("semantic")->as_bool());
}

TEST_F(TaskCommandsSearch, RefusalsAnswerTheirTexts) {
  const std::string ghost = "00000000-0000-4000-8000-000000000000";
  // The query is blank and would list nothing anyway, yet an unknown project is still refused.
  EXPECT_EQ(refused("search_tasks", "{\"projectId\":\"" + ghost + "\",\"query\":\"\"}"), "project not found: " + ghost);
  EXPECT_EQ(refused("search_tasks", "{" + P() + ",\"query\":\"x\",\"states\":5}"),
            "invalid args `states` for command `search_tasks`: invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(refused("search_tasks", "{" + P() + ",\"query\":\"x\",\"states\":[\"todo\",\"nope\"]}"),
            "invalid args `states` for command `search_tasks`: unknown variant `nope`, expected one of `backlog`, "
            "`todo`, `planning`, `in_progress`, `in_review`, `changes_requested`, `needs_attention`, `on_hold`, "
            "`done`, `canceled`");
  EXPECT_EQ(refused("search_tasks", "{" + P() + "}"),
            "invalid args `query` for command `search_tasks`: command search_tasks missing required key query");
}

}  // namespace
}  // namespace calvorine_test
