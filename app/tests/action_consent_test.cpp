// Which actions an action step selects and whether it must wait for a person: `confirm` waits,
// `interactive` is never run by a step (refused when named, skipped otherwise), unknown names refuse.
#include <gtest/gtest.h>

#include "actions/consent.h"
#include "refusal_texts/texts_steps.h"
#include "registry/actions.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace acts = calvorine_lib::actions;
using calvorine_lib::store::actions::Action;

// Tests declare actions straight into the registry of the fixture's project and then ask the
// selection and consent functions about them; nothing is launched, so the commands are never
// executed.
class ActionConsent : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    repo_ = make_repo("app", {{"README.md", "x\n"}});
    add_repos({repo_});
  }
  void declare(const std::string& name, bool confirm, bool interactive) {
    Action a;
    a.id = "action-" + name;
    a.name = name;
    a.repo = repo_;
    a.command = "echo " + name;
    a.confirm = confirm;
    a.interactive = interactive;
    // The last argument grows with each call, 11, 12, 13 for `declare_three`, so no two actions of
    // a test share a value.
    auto r = calvorine_lib::store::actions::upsert(reg_->connection(), project_, a, 10 + ++declared_);
    // A failed ASSERT leaves only this helper; the calling test goes on without the action.
    ASSERT_TRUE(r) << r.error().display();
  }
  // build (plain), deploy (confirm), device (interactive), in that order.
  void declare_three() {
    declare("build", false, false);
    declare("deploy", true, false);
    declare("device", false, true);
  }
  std::vector<std::string> selected_names(const std::vector<std::string>& names) {
    auto r = acts::selected_actions(*state_, project_, names);
    EXPECT_TRUE(r) << r.error().display();
    std::vector<std::string> out;
    // A refusal is a non-fatal failure and gives an empty list, so the caller's comparison still
    // runs.
    if (r) for (const auto& a : *r) out.push_back(a.name);
    return out;
  }
  // Hands back the error text of a refused step. An answer where a refusal was expected fails here
  // and returns a marker, so the caller's comparison fails too instead of reading an absent error.
  std::string refusal(const std::vector<std::string>& names) {
    auto r = acts::step_needs_consent(*state_, project_, names);
    EXPECT_FALSE(r) << "answered " << (r && *r);
    return r ? "<answered>" : r.error().display();
  }

  std::string repo_;
  int declared_ = 0;
};

TEST_F(ActionConsent, WhetherTheStepWaits) {
  declare_three();
  struct Case {
    std::vector<std::string> names;
    bool waits;
  };
  const Case cases[] = {
      {{}, true},                  // every declared action; deploy asks
      {{"build"}, false},
      {{"BUILD"}, false},          // ASCII case is ignored
      {{"Deploy"}, true},
      {{"build", "deploy"}, true},
      {{"build", "build"}, false},
  };
  for (const auto& c : cases) {
    auto r = acts::step_needs_consent(*state_, project_, c.names);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.waits) << (c.names.empty() ? "<all>" : c.names[0]) << " +" << c.names.size();
  }
}

TEST_F(ActionConsent, AConfirmOnASkippedInteractiveActionNeverMakesTheStepWait) {
  declare("build", false, false);
  // The only action that asks for consent is also interactive. With no names given it is skipped,
  // which leaves `build`, and that does not ask.
  declare("release", true, true);
  auto r = acts::step_needs_consent(*state_, project_, {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
}

TEST_F(ActionConsent, ANamedInteractiveActionIsRefused) {
  declare_three();
  // One interactive name refuses the whole list, though `build` could run. The text shows the
  // declared spelling `device`, not the requested `Device`.
  EXPECT_EQ(refusal({"build", "Device"}),
            "\"device\" asks for input while it runs, so only someone at the keyboard can run it \u2014 press it "
            "in the Actions hub. A circuit step cannot answer it, and a run parked at a prompt would just time out.");
}

TEST_F(ActionConsent, AnUndeclaredNameIsRefusedNamingTheDeclaredOnes) {
  declare_three();
  EXPECT_EQ(refusal({"build", "lint"}),
            "no action named \"lint\" is declared; the declared actions are: build, deploy, device");
}

TEST_F(ActionConsent, AProjectWithoutActions) {
  auto none = acts::step_needs_consent(*state_, project_, {});
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);
  // An unknown name is quoted as the caller wrote it, capitals included, and the list of declared
  // names is simply empty.
  EXPECT_EQ(refusal({"Lint"}), "no action named \"Lint\" is declared; the declared actions are: ");
}

TEST_F(ActionConsent, SelectionKeepsDeclarationOrderAndTakesEachOnce) {
  declare_three();
  // The request order is dropped: deploy, BUILD, build comes back as build, deploy, and the two
  // spellings count as one action.
  EXPECT_EQ(selected_names({"deploy", "BUILD", "build"}), (std::vector<std::string>{"build", "deploy"}));
  // Selection alone keeps interactive actions; leaving them out is the work of
  // `unattended_selection`.
  EXPECT_EQ(selected_names({}), (std::vector<std::string>{"build", "deploy", "device"}));
}

TEST_F(ActionConsent, UnattendedSelectionSkipsInteractiveActionsUnlessNamed) {
  declare_three();
  auto all = acts::selected_actions(*state_, project_, {});
  ASSERT_TRUE(all) << all.error().display();
  // The flag decides what an interactive action does: false moves it to `skipped`, true refuses
  // the whole selection.
  auto split = acts::unattended_selection(*all, false);
  ASSERT_TRUE(split) << split.error().display();
  ASSERT_EQ(split->runnable.size(), 2u);
  EXPECT_EQ(split->runnable[0].name, "build");
  EXPECT_EQ(split->runnable[1].name, "deploy");
  EXPECT_EQ(split->skipped, (std::vector<std::string>{"device"}));
  auto strict = acts::unattended_selection(*all, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), calvorine_lib::commands::texts::action_asks_for_input("device"));
}

TEST_F(ActionConsent, AnUnreadableActionTableIsTheAnswer) {
  // A failed read must come back as an error. Taken for an empty list, it would answer that no
  // consent is needed.
  exec("DROP TABLE actions");
  auto r = acts::step_needs_consent(*state_, project_, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("actions"), std::string::npos) << r.error().display();
}

}  // namespace
}  // namespace calvorine_test
