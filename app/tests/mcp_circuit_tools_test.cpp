// The circuit designer's `get_circuit` through the tool server: the draft the designer holds for
// the session's circuit, the refusal once the designer has closed, and the gate.
#include <gtest/gtest.h>

#include <string>

#include "circuit/builtin.h"
#include "circuit_engine/review.h"
#include "json/codec.h"
#include "json/source.h"
#include "mcp_fixture.h"
#include "tool_handlers/circuit_tools.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Calls the tool server's state directly, without HTTP, under a scope each test builds. For a
// circuit design session the scope's second field is the circuit's id, the same key under which
// drafts are set, read and forgotten, so the tools need no id in their arguments.
class CircuitTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project();
  }
  // The reply text, or "ERR: " and the refusal.
  std::string call(const TaskScope& s, const std::string& name) {
    auto r = state_->call(s, json::Value::object({{"name", json::Value(name)}, {"arguments", json::Value(json::Object{})}}));
    if (!r) return "ERR: " + r.error().display();
    // The answer is the `text` of the first item in the result's `content` list.
    return r->find("content")->as_array()[0].find("text")->as_string();
  }
  std::string project_;
};

TEST_F(CircuitTools, GetCircuitAnswersTheDesignersDraftUntilItCloses) {
  const TaskScope designer{project_, "circuit-7", std::nullopt, SessionKind::CircuitDesign};
  const auto draft = calvorine_core::circuit::builtin::default_circuit();
  state_->set_circuit_draft("circuit-7", draft);
  state_->set_circuit_draft("circuit-8", calvorine_core::circuit::builtin::unattended_circuit());

  const std::string answer = call(designer, "get_circuit");
  // Pretty-printed, and the circuit reads back as the draft: the session's own, not another's.
  EXPECT_TRUE(answer.starts_with("{\n  \"")) << answer;
  auto value = json::parse(answer);
  ASSERT_TRUE(value);
  // Compared as circuits after a round trip through JSON, so the layout and key order of the text
  // do not matter.
  auto back = json::from_value<calvorine_core::circuit::Circuit>(*value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, draft);

  // The scope itself stays as it was; dropping the draft is enough to turn the same call from an
  // answer into a refusal.
  state_->forget_circuit_draft("circuit-7");
  EXPECT_EQ(call(designer, "get_circuit"),
            "ERR: the circuit designer is no longer open on this circuit, so there is nothing to edit");

  // circuit-8 still has its draft, so a refusal here can only be about the kind of session.
  for (SessionKind kind : {SessionKind::Chat, SessionKind::Full, SessionKind::Planning}) {
    const TaskScope s{project_, "circuit-8", std::nullopt, kind};
    EXPECT_EQ(call(s, "get_circuit"),
              "ERR: tool 'get_circuit' is not available to a " + std::string(calvorine_machine::mcp::to_string(kind)) +
                  " session");
  }
}

// `update_circuit` with `arguments` (JSON text) through the tool server: the reply text, or "ERR: "
// and the refusal.
std::string edit(const std::shared_ptr<mcp::McpState>& state, const TaskScope& s, const std::string& arguments) {
  // `arguments` is spliced in unquoted and must be a complete JSON value of its own: kSmallGraph
  // becomes the object under "arguments".
  auto params = json::parse(R"({"name":"update_circuit","arguments":)" + arguments + "}");
  EXPECT_TRUE(params);
  auto r = state->call(s, *params);
  if (!r) return "ERR: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

// A start, an end and the edge between them, which is where "2 steps, 1 connections" in the reply
// comes from.
const std::string kSmallGraph = R"({"name":"Small","steps":[
    {"id":"start","kind":{"kind":"start"},"x":0,"y":0},
    {"id":"end","kind":{"kind":"end","outcome":"success"},"x":0,"y":300}],
    "edges":[{"from":"start","port":"out","to":"end"}]})";

TEST_F(CircuitTools, UpdateCircuitReplacesTheDraftAndShowsItInTheDesigner) {
  const TaskScope designer{project_, "circuit-7", std::nullopt, SessionKind::CircuitDesign};
  state_->set_circuit_draft("circuit-7", calvorine_core::circuit::builtin::default_circuit());

  const std::string answer = edit(state_, designer, kSmallGraph);
  // Only the beginning is compared, as more lines may follow: the review test below looks for its
  // issues further down in the same kind of reply.
  EXPECT_TRUE(answer.starts_with("Updated \"Small\": 2 steps, 1 connections. The user can see it on the canvas now "
                                 "\u2014 it is unsaved until they press Save."))
      << answer;
  auto draft = state_->circuit_draft("circuit-7");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->name, "Small");
  // Exactly the two steps of kSmallGraph, so the edit takes the place of the built-in circuit and
  // is not merged into it.
  ASSERT_EQ(draft->steps.size(), 2u);
  const auto shown = sent("circuit://draft");
  // One message for one accepted edit. It carries the circuit's id and the whole circuit, equal to
  // the draft the state now holds.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].find("circuitId")->as_string(), "circuit-7");
  auto back = json::from_value<calvorine_core::circuit::Circuit>(*shown[0].find("circuit"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *draft);

  // A refused edit leaves the draft and tells no window.
  EXPECT_EQ(edit(state_, designer, R"({"steps":[{"id":"a","kind":{"kind":"merge"}},{"id":"a","kind":{"kind":"merge"}}]})"),
            "ERR: two steps share the id \"a\"; ids must be unique within a circuit");
  EXPECT_EQ(*state_->circuit_draft("circuit-7"), *draft);
  // sent() keeps collecting through the test, so a count of one means that only the first edit was
  // announced.
  EXPECT_EQ(sent("circuit://draft").size(), 1u);

  state_->forget_circuit_draft("circuit-7");
  EXPECT_EQ(edit(state_, designer, kSmallGraph),
            "ERR: the circuit designer is no longer open on this circuit, so there is nothing to edit");
  EXPECT_EQ(sent("circuit://draft").size(), 1u);
  // A late edit does not bring the draft back: after the refusal there is still none.
  EXPECT_FALSE(state_->circuit_draft("circuit-7"));

  // Here circuit-8 has no draft at all, yet the refusal speaks of the session's kind and not of a
  // closed designer: the gate comes before the draft is looked up.
  for (SessionKind kind : {SessionKind::Chat, SessionKind::Full, SessionKind::Planning}) {
    const TaskScope s{project_, "circuit-8", std::nullopt, kind};
    EXPECT_EQ(edit(state_, s, kSmallGraph),
              "ERR: tool 'update_circuit' is not available to a " +
                  std::string(calvorine_machine::mcp::to_string(kind)) + " session");
  }
}

TEST_F(CircuitTools, AReviewDraftIsToldWhyItCannotReviewButKeepsTheEdit) {
  const TaskScope designer{project_, "review-1", std::nullopt, SessionKind::CircuitDesign};
  state_->set_circuit_draft("review-1", calvorine_core::circuit::builtin::default_circuit());
  // The mark is set by id, apart from the draft's content. plain-1 below gets the same starting
  // circuit and the same edit without the mark, so the extra lines in the answer can be put down
  // to it.
  state_->mark_review_draft("review-1");
  // A merge step is no work for a review.
  const std::string with_merge = R"({"steps":[
      {"id":"start","kind":{"kind":"start"},"x":0,"y":0},
      {"id":"merge","kind":{"kind":"merge"},"x":0,"y":150},
      {"id":"end","kind":{"kind":"end","outcome":"success"},"x":0,"y":300}],
      "edges":[{"from":"start","port":"out","to":"merge"},{"from":"merge","port":"merged","to":"end"}]})";
  const std::string answer = edit(state_, designer, with_merge);
  auto draft = state_->circuit_draft("review-1");
  ASSERT_TRUE(draft);
  // All three steps are in the held draft: the issues are reported in the reply and do not make
  // the edit a refusal.
  ASSERT_EQ(draft->steps.size(), 3u);
  // The expected issues are computed from the held draft by the review rules themselves, so the
  // test follows their wording. The list must not be empty, or the loops over it, here and for the
  // ordinary draft, would pass without checking anything.
  const auto review_issues = calvorine_core::circuit_engine::review::issues(*draft);
  ASSERT_FALSE(review_issues.empty());
  for (const auto& issue : review_issues) EXPECT_NE(answer.find("\n- " + issue.message), std::string::npos) << answer;

  // The same edit of an ordinary draft does not carry them.
  const TaskScope plain{project_, "plain-1", std::nullopt, SessionKind::CircuitDesign};
  state_->set_circuit_draft("plain-1", calvorine_core::circuit::builtin::default_circuit());
  const std::string ordinary = edit(state_, plain, with_merge);
  for (const auto& issue : review_issues) EXPECT_EQ(ordinary.find(issue.message), std::string::npos) << ordinary;
}

TEST_F(CircuitTools, WithoutTheApplicationHandleTheDraftIsStillKept) {
  mcp::McpState bare;
  bare.set_circuit_draft("circuit-9", calvorine_core::circuit::builtin::default_circuit());
  auto args = json::parse(kSmallGraph);
  ASSERT_TRUE(args);
  // Called directly, past call() and its gate, so the circuit's id is passed by hand and the
  // arguments are the bare graph without a tool name.
  auto answer = calvorine_lib::mcp::tools::update_circuit(bare, "circuit-9", *args);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_TRUE(answer->starts_with("Updated \"Small\"")) << *answer;
  auto draft = bare.circuit_draft("circuit-9");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->name, "Small");
  // Keeping the draft and showing it are separate steps: without the application the second falls
  // away and the edit still succeeds.
  EXPECT_TRUE(sent("circuit://draft").empty());
}

}  // namespace
}  // namespace calvorine_test
