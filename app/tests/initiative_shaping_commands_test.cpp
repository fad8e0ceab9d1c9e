// The shaping commands' refusals through the command table, and a shaping agent's `submit_shape`
// call through the tool server reaching the run that waits for it.
#include <gtest/gtest.h>

#include "initiative_shaping/pending.h"
#include "link_commands_fixture.h"
#include "mcp_fixture.h"
#include "mcp/handler.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_test {
namespace {

namespace shaping = calvorine_lib::initiative_shaping;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

class ShapingCommands : public LinkFixture {};

// The refusals are expected from the command itself, with no agent program set up here. The cases
// pin which check speaks first as well as the wording, so reordering the checks in the commands
// can fail this test even if each message stays the same.
TEST_F(ShapingCommands, RefusalsComeBeforeAnyAgentStarts) {
  const std::string pid = project("Voqa", "VOQ");
  // `p` is the id already quoted as JSON, so it is spliced into the argument texts without quotes
  // around it.
  const std::string p = quote(pid);
  struct Case {
    const char* command;
    std::string args;
    std::string refusal;
  };
  // The two "nope" cases differ only in `parts`. With a goal wanted, the unknown initiative is
  // reported; with all three parts false, the empty request is reported instead, so that check
  // comes before the lookup.
  const Case cases[] = {
      {"shape_initiative_draft",
       R"({"projectId":)" + p + R"(,"runId":"r1","name":"","criteria":[],"parts":{"goal":false,"criteria":false,"tasks":false}})",
       "ask for a Goal, criteria or tasks"},
      {"shape_initiative",
       R"({"projectId":)" + p + R"(,"initiativeId":"nope","runId":"r1","parts":{"goal":true,"criteria":false,"tasks":false}})",
       "no initiative has the id nope"},
      {"shape_initiative",
       R"({"projectId":)" + p + R"(,"initiativeId":"nope","runId":"r1","parts":{"goal":false,"criteria":false,"tasks":false}})",
       "ask for a Goal, criteria or tasks"},
      {"shape_initiative_draft",
       R"({"projectId":)" + p + R"(,"runId":"r 1","name":"N","criteria":[],"parts":{"goal":true,"criteria":true,"tasks":true}})",
       "a shaping run id is letters, digits, '-' and '_'"},
      {"shape_initiative_draft",
       R"({"projectId":)" + p + R"(,"runId":"r1","name":"N","criteria":[],"parts":{"goal":true,"criteria":true,"tasks":true},"fromTaskId":"missing"})",
       "task not found: missing"},
      {"stop_initiative_shaping", R"({"runId":"has.dot"})", "a shaping run id is letters, digits, '-' and '_'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(refusal(c.command, c.args), c.refusal);
  }
  // What to draft must name all three parts.
  const std::string missing = refusal(
      "shape_initiative_draft",
      R"({"projectId":)" + p + R"(,"runId":"r1","name":"","criteria":[],"parts":{"goal":true,"criteria":false}})");
  // A search rather than an equality, so the parser may add its own words around the field name.
  EXPECT_NE(missing.find("missing field `tasks`"), std::string::npos) << missing;
  // A well-formed id that no run has used is not a refusal: the command succeeds and answers
  // false. Only a malformed id such as "has.dot" is refused.
  EXPECT_EQ(call("stop_initiative_shaping", R"({"runId":"never-ran"})").json, "false");
}

class ShapingTool : public McpFixture {};

// The token's task and the waiting entry share one key, which is how a tool call finds its run.
// The steps depend on each other: a refused draft, an accepted one, the take, then a late call.
TEST_F(ShapingTool, TheAgentsDraftReachesTheRunWaitingUnderItsTokensTask) {
  calvorine_lib::mcp::install_agent_tools();
  const std::string key = shaping::subject("run-7").value();
  const TaskScope scope{"p", key, std::nullopt, SessionKind::Shape};
  // Goal and criteria are wanted and tasks are not, which is why the refusal below lists just
  // those two. "lint" is the one declared Check.
  shaping::begin(key, shaping::Pending{{{"api", "lint", "npm run lint"}}, std::nullopt, std::nullopt, {true, true, false}, false});
  // "deploy" is not declared, so the sole criterion drops out and nothing usable is left. The
  // refusal keeps the entry waiting, and the next call under the same key is accepted.
  EXPECT_EQ(call(scope, "submit_shape", R"({"criteria":[{"kind":"check","check":"deploy"}]})"),
            "ERR: Refused: the draft had nothing usable in it. You were asked for \"goal\", \"criteria\"; send at least "
            "one of them, non-empty. A \"check\" criterion has to name one of the project's declared Checks verbatim.");
  // "LINT" matches the declared "lint" whatever the case. The stored criterion carries the
  // declared spelling, as checked after the take.
  EXPECT_EQ(call(scope, "submit_shape", R"({"goal":"Lint clean","criteria":[{"kind":"check","check":"LINT"}]})"),
            "Accepted: the Goal, 1 criteria. The person sees it as soon as you finish. You are done — end your turn now.");
  // Another session kind is not offered the tool.
  EXPECT_TRUE(call(TaskScope{"p", key, std::nullopt, SessionKind::Coding}, "submit_shape", R"({"goal":"x"})").starts_with("ERR: "));
  // Taking hands over the entry with its draft and ends the wait, so the same token is turned away
  // afterwards.
  auto taken = shaping::take(key);
  ASSERT_TRUE(taken && taken->slot);
  EXPECT_EQ(taken->slot->criteria.at(0).text(), "lint");
  EXPECT_EQ(call(scope, "submit_shape", R"({"goal":"again"})"),
            "ERR: nobody is waiting for this draft any more — the person stopped it or it finished. Stop now.");
}

}  // namespace
}  // namespace calvorine_test
