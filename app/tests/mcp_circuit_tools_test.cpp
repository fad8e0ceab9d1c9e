// The circuit designer's `get_circuit` through the tool server: the draft the designer holds for
// the session's circuit, the refusal once the designer has closed, and the gate.
#include <gtest/gtest.h>

#include <string>

#include "circuit/builtin.h"
#include "json/codec.h"
#include "json/source.h"
#include "mcp_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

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
  auto back = json::from_value<calvorine_core::circuit::Circuit>(*value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, draft);

  state_->forget_circuit_draft("circuit-7");
  EXPECT_EQ(call(designer, "get_circuit"),
            "ERR: the circuit designer is no longer open on this circuit, so there is nothing to edit");

  for (SessionKind kind : {SessionKind::Chat, SessionKind::Full, SessionKind::Planning}) {
    const TaskScope s{project_, "circuit-8", std::nullopt, kind};
    EXPECT_EQ(call(s, "get_circuit"),
              "ERR: tool 'get_circuit' is not available to a " + std::string(calvorine_machine::mcp::to_string(kind)) +
                  " session");
  }
}

}  // namespace
}  // namespace calvorine_test
