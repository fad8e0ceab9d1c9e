// What a shaping agent's draft keeps: the asked parts only, declared checks by their own spelling,
// at most 8 criteria and 12 tasks with dependencies renumbered, agent choices that can run here,
// and the draft's JSON both ways.
#include <gtest/gtest.h>

#include "initiative_shaping/shape.h"
#include "json/value.h"

namespace calvorine_test {
namespace {

namespace shaping = calvorine_lib::initiative_shaping;
namespace json = calvorine_core::json;
using calvorine_machine::harness::HarnessId;
using Criterion = calvorine_core::domain::SuccessCriterion;

// A text that fails to parse marks the test failed and yields a JSON null, so the caller carries
// on. EXPECT is used because gtest's ASSERT macros return without a value and would not compile in
// a function that returns one.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value(nullptr);
}

// The flags stand for goal, criteria and tasks, in that order.
const shaping::ShapeParts kAll{true, true, true};
// The second field is what a criterion's "check" is matched against. "Unit Tests" has capitals so
// that a match ignoring case can be told apart from a copy of the submitted text.
const std::vector<shaping::DeclaredCheck> kChecks{{"api", "Unit Tests", "cargo test"}, {"web", "lint", "npm run lint"}};

TEST(InitiativeShape, OnlyWhatWasAskedForAndUsableIsKept) {
  struct Case {
    const char* why;
    std::string submitted;
    shaping::ShapeParts parts;
    bool wants_name;
    // Whether shape_from returns a shape at all, not what is in it.
    bool usable;
  };
  // A name or notes alone do not make a draft, even when a name is wanted. At least one part must
  // be both asked for and non-blank, so a lone goal gives nothing when the goal flag is false.
  const Case cases[] = {
      {"not an object", R"(["goal"])", kAll, true, false},
      {"empty", "{}", kAll, true, false},
      {"only a name and notes", R"({"name":"Fast","notes":"n"})", kAll, true, false},
      {"a goal not asked for", R"({"goal":"Be fast"})", {false, true, true}, false, false},
      {"blank goal", R"({"goal":"  \n "})", kAll, false, false},
      {"criteria not asked for", R"({"criteria":[{"kind":"judged","sentence":"Fast"}]})", {true, false, true}, false, false},
      {"tasks not asked for", R"({"tasks":[{"title":"Do"}]})", {true, true, false}, false, false},
      {"a goal", R"({"goal":" Be fast "})", kAll, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(shaping::shape_from(parse(c.submitted), c.parts, kChecks, c.wants_name, std::nullopt).has_value(), c.usable);
  }
  // A name is read only when one is wanted.
  const auto named = shaping::shape_from(parse(R"({"goal":"g","name":"  \"Faster   search\"  "})"), kAll, kChecks, true, std::nullopt);
  ASSERT_TRUE(named);
  // Outer spaces and the quotes around the name go, and the run of three spaces inside becomes
  // one.
  EXPECT_EQ(named->name, "Faster search");
  EXPECT_EQ(named->goal, "g");
  EXPECT_FALSE(shaping::shape_from(parse(R"({"goal":"g","name":"N"})"), kAll, kChecks, false, std::nullopt)->name);
  // 80 is the longest name kept whole. At 81 the first 80 letters stay and the ellipsis is added
  // beyond the limit, giving 81 characters. The second number of each pair only labels a failure.
  for (const auto& [length, expected] : {std::pair{80, 80}, std::pair{81, 81}}) {
    const auto cut = shaping::shape_from(parse(R"({"goal":"g","name":")" + std::string(length, 'n') + "\"}"), kAll,
                                         kChecks, true, std::nullopt);
    const std::string want = length == 80 ? std::string(80, 'n') : std::string(80, 'n') + "\u2026";
    EXPECT_EQ(cut->name, want) << expected;
  }
}

TEST(InitiativeShape, CriteriaNameDeclaredChecksInTheirOwnSpellingAndRepeatsAndExtrasGo) {
  // Fourteen criteria go in. The repeated check, the undeclared "deploy", the blank command and
  // the repeated sentence go first and do not use up the limit of 8, so "Eight", twelfth in the
  // list, is the last one kept. "Nine" and "Ten" fall past it.
  const auto shape = shaping::shape_from(parse(R"({"criteria":[
      {"kind":"check","check":"unit tests"},
      {"kind":"check","check":"UNIT TESTS"},
      {"kind":"check","check":"deploy"},
      {"kind":"Check","sentence":"Reads as judged"},
      {"kind":"command","command":"  make test  "},
      {"kind":"command","command":"  "},
      {"sentence":"No kind at all"},
      {"kind":"judged","sentence":"No kind at all"},
      {"kind":"judged","sentence":"Five"},{"kind":"judged","sentence":"Six"},{"kind":"judged","sentence":"Seven"},
      {"kind":"judged","sentence":"Eight"},{"kind":"judged","sentence":"Nine"},{"kind":"judged","sentence":"Ten"}]})"),
                                         kAll, kChecks, false, std::nullopt);
  ASSERT_TRUE(shape);
  // The check appears as declared, not as submitted. "Check" with a capital is not taken as a
  // check, so that entry becomes a judged sentence, as does the one with no kind.
  const std::vector<Criterion> expected{
      {Criterion::Check{"Unit Tests"}},     {Criterion::Judged{"Reads as judged"}}, {Criterion::Command{"make test", std::nullopt}},
      {Criterion::Judged{"No kind at all"}}, {Criterion::Judged{"Five"}},           {Criterion::Judged{"Six"}},
      {Criterion::Judged{"Seven"}},          {Criterion::Judged{"Eight"}}};
  EXPECT_EQ(shape->criteria, expected);
  // With no checks declared a check criterion is never kept.
  EXPECT_FALSE(shaping::shape_from(parse(R"({"criteria":[{"kind":"check","check":"lint"}]})"), kAll, {}, false, std::nullopt));
}

TEST(InitiativeShape, TasksAreCappedAndTheirDependenciesPointAtTheKeptOnes) {
  // Submitted dependencies count every element, including the blank one at 1. Once that is
  // dropped, A, C, D, E and F become 0, 1, 2, 3 and 4, and dependencies must be renumbered to
  // match.
  const auto shape = shaping::shape_from(parse(R"({"tasks":[
      {"title":"A"},
      {"title":"  "},
      {"title":"C","dependsOn":[0]},
      {"title":"D","dependsOn":[2,0,0,5,1.0,-1,"0",1]},
      {"title":"E","depends_on":[3]},
      {"title":"F","dependsOn":"3","depends_on":[3]}]})"),
                                         kAll, kChecks, false, std::nullopt);
  ASSERT_TRUE(shape);
  ASSERT_EQ(shape->tasks.size(), 5U);
  EXPECT_EQ(shape->tasks[1].depends_on, (std::vector<std::uint64_t>{0}));
  // D's 2 is C, now 1, and its two 0s merge into one. The 5 points at the later task F and goes,
  // the other entries give no dependency, and the result is in ascending order.
  EXPECT_EQ(shape->tasks[2].depends_on, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(shape->tasks[3].depends_on, (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(shape->tasks[4].depends_on.empty());  // "depends_on" is read only without "dependsOn"

  std::string many = R"({"tasks":[)";
  // The std::string wrapper is needed because two plain literals cannot be added with +.
  for (int i = 0; i < 15; ++i) many += (i ? "," : "") + std::string(R"({"title":"T)") + std::to_string(i) + R"(","dependsOn":[12]})";
  many += "]}";
  const auto capped = shaping::shape_from(parse(many), kAll, kChecks, false, std::nullopt);
  ASSERT_EQ(capped->tasks.size(), 12U);
  EXPECT_TRUE(capped->tasks[11].depends_on.empty());  // pointed at the dropped thirteenth
  const auto long_title = shaping::shape_from(parse(R"({"tasks":[{"title":")" + std::string(250, 't') + R"("}]})"), kAll,
                                              kChecks, false, std::nullopt);
  // Titles are cut like names, but at 200 characters.
  EXPECT_EQ(long_title->tasks[0].title, std::string(200, 't') + "\u2026");
}

TEST(InitiativeShape, AgentChoicesKeepOnlyWhatCanRunHere) {
  // Claude and Codex can run here, with Claude as the default that applies when a task names no
  // harness.
  const shaping::Harnesses here{{HarnessId::Claude, HarnessId::Codex}, HarnessId::Claude, "mix them"};
  struct Case {
    const char* element;
    std::optional<std::string> harness, model, effort, reason;
  };
  // Naming the default leaves harness unset but keeps the rest. An unavailable harness drops the
  // whole choice, reason included. A model or effort that does not fit the harness goes alone:
  // codex loses "opus" and "max", and claude loses "minimal". A reason with no choice beside it is
  // dropped.
  const Case cases[] = {
      {R"({"title":"t","harness":"Codex","model":"gpt-5","effort":"minimal","reason":"cheap"})", "codex", "gpt-5", "minimal", "cheap"},
      {R"({"title":"t","harness":"claude","model":"opus","effort":"max","reason":"hard"})", std::nullopt, "opus", "max", "hard"},
      {R"({"title":"t","harness":"pi","model":"m","effort":"high","reason":"r"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"title":"t","harness":"codex","model":"opus","effort":"max","reason":"r"})", "codex", std::nullopt, std::nullopt, "r"},
      {R"({"title":"t","model":"opus","effort":"minimal"})", std::nullopt, "opus", std::nullopt, std::nullopt},
      {R"({"title":"t","reason":"alone"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const auto shape = shaping::shape_from(parse(std::string(R"({"tasks":[)") + c.element + "]}"), kAll, kChecks, false, here);
    ASSERT_TRUE(shape);
    const auto& t = shape->tasks.at(0);
    EXPECT_EQ(t.harness, c.harness);
    EXPECT_EQ(t.model, c.model);
    EXPECT_EQ(t.effort, c.effort);
    EXPECT_EQ(t.reason, c.reason);
  }
  // Without the person's words about agents, no task carries a choice.
  const auto plain = shaping::shape_from(parse(R"({"tasks":[{"title":"t","harness":"codex","model":"gpt-5"}]})"), kAll,
                                         kChecks, false, std::nullopt);
  EXPECT_FALSE(plain->tasks[0].harness || plain->tasks[0].model);
}

TEST(InitiativeShape, TheDraftsJsonLeavesAbsentTextsOutAndReadsBack) {
  shaping::InitiativeShape shape;
  shape.goal = "Be fast";
  shape.criteria = {Criterion{Criterion::Check{"lint"}}};
  shape.tasks = {shaping::ShapedTask{"Cache", "", {}, std::nullopt, "opus", std::nullopt, "hard"}};
  const std::string text = json::to_text(shape);
  // Comparing the whole text also fixes the key order. Unset name, harness and effort are left
  // out, while the empty description and dependency list are still written.
  EXPECT_EQ(text, R"({"goal":"Be fast","criteria":[{"kind":"check","check":"lint"}],)"
                  R"("tasks":[{"title":"Cache","description":"","dependsOn":[],"model":"opus","reason":"hard"}]})");
  EXPECT_EQ(json::from_text<shaping::InitiativeShape>(text).value(), shape);
  // Reading is looser than shape_from: an empty object gives an empty shape here, not a refusal.
  EXPECT_EQ(json::from_text<shaping::InitiativeShape>("{}").value(), shaping::InitiativeShape{});
  EXPECT_EQ(json::from_text<shaping::InitiativeShape>(R"({"tasks":[{"description":"d"}]})").error().message(),
            "missing field `title`");
  // Unlike a shape, the parts have no defaults, so each flag must be present.
  EXPECT_EQ(json::from_text<shaping::ShapeParts>(R"({"goal":true,"criteria":false})").error().message(),
            "missing field `tasks`");
  // An array is read by position, in the order goal, criteria, tasks.
  EXPECT_EQ(json::from_text<shaping::ShapeParts>(R"([true,false,true])").value(), (shaping::ShapeParts{true, false, true}));
}

}  // namespace
}  // namespace calvorine_test
