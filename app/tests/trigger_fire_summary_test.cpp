// What a trigger would do if fired now, in one sentence, or why it cannot: read from the registry,
// changing nothing.
#include <gtest/gtest.h>

#include "task_templates/task_templates.h"
#include "json/source.h"
#include "registry_fixture.h"
#include "registry/circuits.h"
#include "registry/templates.h"
#include "triggers/fire_summary.h"

namespace calvorine_lib::triggers {
namespace {

namespace trig = calvorine_machine::trigger;
namespace json = calvorine_core::json;

// Stores one circuit and two templates before each test. The triggers themselves are never stored:
// they are built in memory and handed to fire_summary, which looks up what they refer to.
class TriggerFireSummary : public calvorine_test::RegistryTest {
 protected:
  void SetUp() override {
    calvorine_test::RegistryTest::SetUp();
    calvorine_core::circuit::Circuit c;
    c.id = "c1";
    c.name = "Nightly";
    ASSERT_TRUE(store::circuits::save(db(), c, 1));
    commands::TaskTemplate t;
    t.id = "tpl";
    t.name = "Weekly notes";
    // Both parameters need a value. The title uses topic but not owner, and a fire without owner
    // is refused all the same.
    t.parameters = {commands::template_parameter("topic", "Topic", "", "", true),
                    commands::template_parameter("owner", "Owner", "", "", true)};
    t.task = *json::parse(R"({"title":"Notes on {{topic}} for {{weekday}}"})");
    ASSERT_TRUE(store::templates::save(db(), t, 1));
    // A copy of the first template under its own id. It has no parameters, so it can be used
    // without arguments, and its title of spaces forces the fallback to the template's name.
    commands::TaskTemplate blank = t;
    blank.id = "blank";
    blank.name = "Untitled kind";
    blank.parameters.clear();
    blank.task = *json::parse(R"({"title":"   "})");
    ASSERT_TRUE(store::templates::save(db(), blank, 1));
  }
  // The registry holds nothing about task-1. The task's name can reach the sentence through the
  // label given to said(), and without one the wording stays general.
  trig::Trigger start_task(std::optional<std::string> circuit = std::nullopt) {
    trig::Trigger t;
    t.name = "Daily";
    t.target.v = trig::TriggerTarget::StartTask{"task-1"};
    t.circuit_id = std::move(circuit);
    return t;
  }
  // arguments are the trigger's own, stored values; the ones passed to said() belong to a single
  // fire and take precedence.
  trig::Trigger make_task(std::string tmpl, json::StringMap arguments = {}) {
    trig::Trigger t;
    t.name = "Weekly";
    t.target.v = trig::TriggerTarget::MakeTask{std::move(tmpl)};
    t.source.v = trig::TriggerSource::Schedule{"every monday at 9am", "UTC"};
    t.arguments = std::move(arguments);
    return t;
  }
  // Folds both outcomes into one string. The "refused: " prefix keeps an error from passing for a
  // summary, so one comparison checks the outcome and its wording.
  std::string said(const trig::Trigger& t, json::StringMap args = {}, std::optional<std::string> label = std::nullopt) {
    auto r = fire_summary(db(), t, args, label, kMonday);
    return r ? *r : "refused: " + r.error().display();
  }
  // 2025-03-10 09:00 UTC, a Monday.
  static constexpr std::int64_t kMonday = 1'741'597'200'000;
};

TEST_F(TriggerFireSummary, StandingTasks) {
  EXPECT_EQ(said(start_task()), "Starts its standing Task again on its usual Circuit.");
  EXPECT_EQ(said(start_task("c1"), {}, "DEM-4 \u201cShip it\u201d"),
            "Starts DEM-4 \u201cShip it\u201d again on the Circuit \u201cNightly\u201d.");
  // A circuit that was chosen but is gone refuses the fire; it does not fall back to the usual
  // circuit as a trigger without a choice does.
  EXPECT_EQ(said(start_task("gone")),
            "refused: the Circuit the Trigger \"Daily\" starts on isn't on this machine any more, so it would make a "
            "Task it can't start");
}

TEST_F(TriggerFireSummary, TasksFromTemplates) {
  // The title is rendered as a fire now would: the clock's weekday filled in.
  EXPECT_EQ(said(make_task("tpl", {{"topic", "caching"}, {"owner", "ann"}})),
            "Makes a Task from the template \u201cWeekly notes\u201d \u2014 \u201cNotes on caching for Monday\u201d "
            "\u2014 and starts it on its usual Circuit.");
  // A given argument wins over the trigger's own; a blank one hides it and the parameter is missing.
  EXPECT_EQ(said(make_task("tpl", {{"topic", "caching"}, {"owner", "ann"}}), {{"topic", "queues"}}),
            "Makes a Task from the template \u201cWeekly notes\u201d \u2014 \u201cNotes on queues for Monday\u201d "
            "\u2014 and starts it on its usual Circuit.");
  // topic is hidden by the blank argument and owner is given on neither side, so both are named,
  // in the order the template declares them.
  EXPECT_EQ(said(make_task("tpl", {{"topic", "caching"}}), {{"topic", "  "}}),
            "refused: the template \"Weekly notes\" needs topic, owner \u2014 pass it in `arguments`");
  // A blank rendered title gives the template's name.
  EXPECT_EQ(said(make_task("blank")),
            "Makes a Task from the template \u201cUntitled kind\u201d \u2014 \u201cUntitled kind\u201d \u2014 and "
            "starts it on its usual Circuit.");
  EXPECT_EQ(said(make_task("nope")), "refused: the template the Trigger \"Weekly\" makes Tasks from has been deleted");
  // The circuit is looked at first.
  auto t = make_task("nope");
  t.circuit_id = "gone";
  // Template and circuit are both missing, so the one named in the refusal shows which check ran
  // first.
  EXPECT_TRUE(said(t).starts_with("refused: the Circuit the Trigger \"Weekly\""));
}

}  // namespace
}  // namespace calvorine_lib::triggers
