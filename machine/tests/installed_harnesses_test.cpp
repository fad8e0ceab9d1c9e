// The catalogue of this machine's coding agents and circuit validation through it.
#include <gtest/gtest.h>

#include "circuit/builtin.h"
#include "circuit_catalogue/installed_harnesses.h"
#include "harness/harness.h"

namespace calvorine_machine::circuit {
namespace {

namespace core = calvorine_core::circuit;

TEST(InstalledHarnesses, Catalogue) {
  const InstalledHarnesses& c = InstalledHarnesses::instance();
  EXPECT_TRUE(c.knows_which_exist());
  struct Case {
    std::string_view name;
    harness::HarnessId id;
  };
  // The expected values come from the drivers themselves, so the catalogue is held to agree with
  // them and a changed display name needs no edit here.
  for (const Case& k : {Case{"claude", harness::HarnessId::Claude}, Case{"codex", harness::HarnessId::Codex},
                        Case{"pi", harness::HarnessId::Pi}}) {
    const auto found = c.lookup(k.name);
    ASSERT_TRUE(found) << k.name;
    EXPECT_EQ(found->name, harness::driver(k.id).display_name());
    EXPECT_EQ(found->plan_mode, harness::driver(k.id).capabilities().plan_mode);
  }
  // Names match exactly: a capital letter or a leading space is enough to miss.
  for (std::string_view unknown : {"Claude", " pi", "", "gemini"}) EXPECT_FALSE(c.lookup(unknown)) << unknown;
  EXPECT_EQ(c.opposite("claude"), "codex");
  EXPECT_EQ(c.opposite("codex"), "claude");
  // Only claude and codex are each other's opposite; pi is in the catalogue but has none.
  EXPECT_EQ(c.opposite("pi"), std::nullopt);
  EXPECT_EQ(c.opposite(""), std::nullopt);
}

TEST(InstalledHarnesses, Validation) {
  // The lookup lets validation resolve a built-in circuit that uses another one by id.
  for (const core::Circuit& b : core::builtin::all())
    EXPECT_TRUE(validate_with(b, [](const std::string& id) { return core::builtin::by_id(id); }).empty()) << b.id;
  // An unknown agent in a model map is known to be unknown here.
  core::Circuit c = core::builtin::default_circuit();
  // Relies on the third step of the default circuit being an agent session; for another kind
  // get_if would give null, which is dereferenced here.
  c.steps_mut()[2]->kind.get_if<core::StepKind::AgentSession>()->model =
      core::ModelChoice{std::map<std::string, std::string>{{"gemini", "g"}}};
  const auto issues = validate(c);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message,
            "\"Coding agent\" gives a model for a coding agent this version doesn't know (gemini), which no run will use");
  // A tree that uses a circuit the lookup lacks.
  core::tree::Control use(core::tree::Control::Kind::UseCircuit);
  use.circuit = "nowhere";
  core::Circuit t;
  t.id = "t";
  t.tree = core::tree::TreeNode::make_control("u", "U", use);
  // Without a lookup, validate has no way to tell that "nowhere" is missing and reports nothing.
  // With one that finds no circuit, the same tree gets a single blocking issue.
  EXPECT_TRUE(validate(t).empty());
  const auto with = validate_with(t, [](const std::string&) { return std::optional<core::Circuit>{}; });
  ASSERT_EQ(with.size(), 1u);
  EXPECT_TRUE(with[0].blocking);
}

}  // namespace
}  // namespace calvorine_machine::circuit
