// The trigger tools through the tool server: what `upsert_trigger` refuses before it writes, the
// triggers it saves and its words for them, `list_triggers` with the recent fires and the paused
// note, `delete_trigger` by name with its fire history, the windows told, and the gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/source.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "registry/actions.h"
#include "store/events.h"
#include "store/staged.h"
#include "registry/registry.h"
#include "registry/templates.h"
#include "registry/triggers.h"
#include "templates/fill.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/trigger_tools.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
namespace trig = calvorine_machine::trigger;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Begins with the quote that closes the trigger's name, so a test writes the opening quote and the
// name and then appends this. "Created" and "Updated" answers share it.
const std::string kSavedWords =
    "\". It is saved now \u2014 not staged on the card \u2014 and the user sees it in the Triggers editor.";

class TriggerTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project("VOQ", {"/src/web"});
    auto reg = registry::open();
    ASSERT_TRUE(reg);
    calvorine_core::templates::TaskTemplate t;
    t.id = "tpl-research";
    t.name = "Research";
    t.project_id = project_;
    // Both parameters are required, but only depth has a default; topic's is empty, which counts
    // as none. The warnings and refusals below name topic alone for that reason. Topic's empty
    // label is listed as its name.
    t.parameters = {calvorine_core::templates::template_parameter("topic", "", "", "", true),
                    calvorine_core::templates::template_parameter("depth", "Depth", "", "shallow", true)};
    ASSERT_TRUE(calvorine_lib::store::templates::save(reg->connection(), t, 1));
    calvorine_lib::store::actions::Action a;
    a.id = "act-deploy";
    a.name = "Deploy";
    a.repo = "/src/web";
    a.command = "make deploy";
    ASSERT_TRUE(calvorine_lib::store::actions::upsert(reg->connection(), project_, a, 1));
  }
  // "chat-1" is also the key under which the staged set is looked up in the ledger further down.
  TaskScope chat() const { return TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat}; }
  // Tests index into this order, which follows the name regardless of capitals: "alpha" comes
  // before "Beta" although Beta is made first. A failed read marks the test as failed and gives an
  // empty list.
  std::vector<trig::Trigger> stored() {
    auto reg = registry::open();
    EXPECT_TRUE(reg);
    if (!reg) return {};
    auto l = calvorine_lib::store::triggers::query(reg->connection(), calvorine_lib::store::triggers::Listing::OfProject,
                                                   {project_});
    EXPECT_TRUE(l) << l.error().display();
    std::vector<trig::Trigger> out;
    if (l) {
      for (const auto& s : *l) out.push_back(s.trigger);
    }
    return out;
  }
  std::string project_;
};

TEST_F(TriggerTools, UpsertRefusesBeforeItWritesAnything) {
  // Gives the duplicate name and the lookup by id something to meet. It also accounts for the one
  // trigger and the one event that are still expected after all the refusals.
  call(chat(), "upsert_trigger", R"({"name":"Weekly","manual":true,"template":"Research"})");
  ASSERT_EQ(stored().size(), 1u);
  struct Case {
    std::string arguments;
    std::string want;
  };
  // Several cases have more than one thing wrong, so they fix which answer wins. The first lacks
  // both a name and something to start, and hears about the latter. `manual: false` counts as no
  // source at all. "deploy" finds the Action "Deploy", which is how that case gets as far as the
  // check of `on`. " WEEKLY " is trimmed and clashes with "Weekly" whatever the capitals, and
  // "weekly" works as an id, reaching a manual trigger that has no schedule for a time zone to
  // apply to.
  const std::vector<Case> cases{
      {R"({"schedule":"every day at 9"})",
       "ERR: say what it starts: template (a Task Template's id or name \u2014 make one with upsert_task_template if none "
       "fits) or task_id (a standing Task)"},
      {R"({"manual":false})",
       "ERR: say what fires it: schedule (\"every Monday at 09:00\"), action (an Action's name), or manual: true"},
      {R"({"schedule":"every day at 9","manual":true,"template":"Research"})",
       "ERR: pass one of schedule, action or manual: a Trigger has one thing that fires it"},
      {R"({"schedule":"every day at 9","template":"Research"})",
       "ERR: Give the Trigger a name \u2014 it's how you'll fire it from the palette and the chat."},
      {R"({"name":"X","action":"Ship","template":"Research"})",
       "ERR: no Action \"Ship\" in this project; call list_actions for their names"},
      {R"({"name":"X","action":"deploy","on":"Success","template":"Research"})",
       "ERR: on must be success, failure or either, not \"Success\""},
      {R"({"name":"X","manual":true,"template":"Nope"})",
       "ERR: no Task Template \"Nope\" in this project; call list_task_templates, or make one with upsert_task_template "
       "first"},
      {R"({"name":"X","manual":true,"template":"Research","task_id":"VOQ-1"})",
       "ERR: pass template or task_id, not both: a Trigger makes a new Task or starts a standing one"},
      {R"({"name":"X","manual":true,"template":"Research","arguments":["topic"]})",
       "ERR: arguments must be an object of name to value"},
      {R"({"name":" WEEKLY ","manual":true,"template":"Research"})",
       "ERR: this project already has a Trigger named \"WEEKLY\" \u2014 pass its id to edit it, or pick another name"},
      {R"({"id":"weekly","time_zone":"Europe/Paris"})",
       "ERR: time_zone only applies to a schedule; pass schedule with it"},
      {R"({"id":"Monthly"})", "ERR: no Trigger \"Monthly\" in this project; its Triggers are: Weekly"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "upsert_trigger", c.arguments), c.want) << c.arguments;
  // Both counts are those of the first upsert: no refusal left a trigger behind or told the
  // windows.
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(sent("triggers://updated").size(), 1u);
}

TEST_F(TriggerTools, UpsertSavesATriggerAndSaysWhatItWillDo) {
  // A required parameter without a default that the trigger leaves blank is warned of; one with a
  // default is not.
  EXPECT_EQ(call(chat(), "upsert_trigger",
                 R"({"name":" Weekly research ","manual":true,"template":"research","arguments":{"topic":"  ","count":3}})"),
            "Created the Trigger \"Weekly research" + kSavedWords +
                " Each fire makes a new Task from the template \"Research\" and starts it. WARNING: it fills in nothing "
                "for the required parameter(s) topic \u2014 a fire on its own will fail until arguments give them a "
                "value. It fires only when somebody asks \u2014 Run now, the palette, or `fire_trigger`.");
  // The number given for count is dropped, as only text values are kept. The blank topic is stored
  // exactly as sent, even though the warning treats it as not filled in.
  auto triggers = stored();
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].arguments, (json::StringMap{{"topic", "  "}}));
  // The edits below go by this id, apart from the next one, which shows that a name works in its
  // place.
  const std::string id = triggers[0].id;

  // Found by its name in other capitals; the action named in other capitals too.
  EXPECT_EQ(call(chat(), "upsert_trigger", R"({"id":" WEEKLY RESEARCH ","action":" DEPLOY ","arguments":{"topic":"AI"}})"),
            "Updated the Trigger \"Weekly research" + kSavedWords +
                " Each fire makes a new Task from the template \"Research\" and starts it. It fires when a run of the "
                "Action \"Deploy\" ends.");
  triggers = stored();
  // Passing an action replaced the manual source, and a trigger holds one source at a time. get_if
  // gives null for any other kind, hence the assertion before it is read.
  const auto* action = std::get_if<trig::TriggerSource::Action>(&triggers[0].source.v);
  ASSERT_NE(action, nullptr);
  // The Action's id is stored, not the name that was typed. As `on` was left out, it became
  // Success.
  EXPECT_EQ(action->action_id, "act-deploy");
  EXPECT_EQ(action->on, trig::ActionOutcome::Success);

  // The time of the first fire depends on the clock, so only the words before it are checked.
  const std::string scheduled =
      call(chat(), "upsert_trigger", R"({"id":")" + id + R"(","schedule":"every 5 minutes","time_zone":"UTC"})");
  EXPECT_NE(scheduled.find(" It fires every 5 minutes (UTC); the first fire is "), std::string::npos) << scheduled;
  // The offset comes from the previous answer. It fits this one because both open with the same
  // words: same trigger name, same template, and no warning now that topic has a value.
  EXPECT_EQ(call(chat(), "upsert_trigger", R"({"id":")" + id + R"(","time_zone":"Europe/Paris","enabled":false})")
                .substr(scheduled.find(" It fires")),
            " It fires every 5 minutes (Europe/Paris), but it is switched off, so it fires nothing on its own yet.");
  // A time zone alone is accepted here, though it was refused for a manual trigger, because this
  // one already has a schedule. The rule stays as it was and only the zone changes.
  triggers = stored();
  const auto* schedule = std::get_if<trig::TriggerSource::Schedule>(&triggers[0].source.v);
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(schedule->rule, "every 5 minutes");
  EXPECT_EQ(schedule->time_zone, "Europe/Paris");
  EXPECT_FALSE(triggers[0].enabled);

  // A standing task empties the arguments; the paused switch is told of.
  const std::string own = add_task(project_, "Standing");
  // Written directly to the settings table; the very next answer must already mention it.
  sql("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('triggers_paused', 'true')");
  // The trigger is still a switched-off schedule; only what it starts changes. The note about the
  // pause has to be the last thing said.
  const std::string standing = call(chat(), "upsert_trigger", R"({"id":")" + id + R"(","task_id":")" + own + R"("})");
  EXPECT_NE(standing.find(" Each fire starts the standing Task " + own + " again."), std::string::npos) << standing;
  EXPECT_TRUE(standing.ends_with(" All Triggers on this machine are PAUSED, so nothing fires until the user resumes them."))
      << standing;
  // The topic "AI" saved earlier belonged to the template's parameters and goes with the template.
  EXPECT_TRUE(stored()[0].arguments.empty());
  // One for each of the five upserts: manual, action, schedule, time zone and standing task.
  EXPECT_EQ(sent("triggers://updated").size(), 5u);
}

TEST_F(TriggerTools, ListShowsEachTriggerInWordsAndDeleteTakesItsFires) {
  EXPECT_EQ(call(chat(), "list_triggers", "{}"),
            "This project has no Triggers. Make one with `upsert_trigger` \u2014 it needs a Task Template to make Tasks "
            "from (`list_task_templates`, `upsert_task_template`) \u2014 or the user can in the Triggers editor (command "
            "palette: Open Triggers).");
  // Beta is made first on purpose, so that a listing in order of creation would fail the checks on
  // alpha and beta.
  call(chat(), "upsert_trigger", R"({"name":"Beta","manual":true,"template":"Research","arguments":{"depth":"deep"}})");
  call(chat(), "upsert_trigger", R"({"name":"alpha","action":"Deploy","on":"either","template":"Research"})");
  const auto triggers = stored();
  ASSERT_EQ(triggers.size(), 2u);
  {
    auto reg = registry::open();
    ASSERT_TRUE(reg);
    // Four fires, at 1000 to 1003, are one more than the listing shows. The newest is the skipped
    // one, so its reason must turn up in the first row.
    for (int i = 0; i < 4; ++i) {
      trig::TriggerFire fire;
      fire.id = "fire-" + std::to_string(i);
      // Index 1 is Beta, as the list is ordered by name.
      fire.trigger_id = triggers[1].id;
      fire.project_id = project_;
      fire.trigger_name = "Beta";
      fire.cause = trig::FireCause::Manual;
      fire.fired_at = 1000 + i;
      if (i == 3) {
        fire.status = trig::FireStatus::Skipped;
        fire.reason = "already running";
      }
      ASSERT_TRUE(calvorine_lib::store::triggers::record_fire(reg->connection(), fire));
    }
  }
  // The template is gone for nobody yet; the paused note follows the list.
  sql("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('triggers_paused', 'true')");
  const std::string listed = call(chat(), "list_triggers", "{}");
  // Plain text after the JSON, so it must be cut off before the rest can be parsed.
  const std::string note =
      "\n\nAll Triggers are PAUSED on this machine: schedules and Actions fire nothing until the user resumes them. A "
      "fire you ask for and the user approves still happens.";
  // Asserted, since the cut below subtracts the note's length and makes sense only if the note is
  // there.
  ASSERT_TRUE(listed.ends_with(note)) << listed;
  auto rows = json::parse(listed.substr(0, listed.size() - note.size()));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->as_array().size(), 2u);
  const json::Value& alpha = rows->as_array()[0];
  const json::Value& beta = rows->as_array()[1];
  // The last words come from `on: either`; the trigger fires after failed runs too.
  EXPECT_EQ(alpha.find("firesOnItsOwn")->as_string(), "when a run of the Action \"Deploy\" ends, however it ends");
  EXPECT_EQ(beta.find("firesOnItsOwn")->as_string(), "only by a person (Run now, or you)");
  EXPECT_EQ(beta.find("starts")->as_string(), "a new Task from the template \"Research\"");
  // The template's default and the trigger's own value are shown side by side: "deep" does not
  // replace "shallow". For topic the trigger gives nothing, which is listed as null and not as an
  // empty string.
  const json::Value want_parameters(json::Array{
      json::Value::object({{"default", json::Value("")},
                           {"label", json::Value("topic")},
                           {"name", json::Value("topic")},
                           {"required", json::Value(true)},
                           {"triggerFillsIn", json::Value()}}),
      json::Value::object({{"default", json::Value("shallow")},
                           {"label", json::Value("Depth")},
                           {"name", json::Value("depth")},
                           {"required", json::Value(true)},
                           {"triggerFillsIn", json::Value("deep")}}),
  });
  EXPECT_EQ(json::to_string(*beta.find("parameters")), json::to_string(want_parameters));
  const json::Array& fires = beta.find("recentFires")->as_array();
  // Only the three newest are shown, latest first, so the fire at 1000 is left out. The skipped
  // fire has no task, which leaves the number and title null.
  ASSERT_EQ(fires.size(), 3u);
  EXPECT_EQ(json::to_string(fires[0]), json::to_string(json::Value::object({{"firedAt", json::Value(1003)},
                                                                            {"how", json::Value("manual")},
                                                                            {"reason", json::Value("already running")},
                                                                            {"status", json::Value("skipped")},
                                                                            {"taskNumber", json::Value()},
                                                                            {"taskTitle", json::Value()}})));
  // Fires are listed under their own trigger, not under every trigger of the project.
  EXPECT_TRUE(alpha.find("recentFires")->as_array().empty());

  // A deleted template leaves the trigger starting nothing.
  sql("DELETE FROM task_templates WHERE id = 'tpl-research'");
  // The pause is still on, so the answer ends in the same note and is cut by the same length.
  const std::string relisted = call(chat(), "list_triggers", "{}");
  auto again = json::parse(relisted.substr(0, relisted.size() - note.size()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->as_array()[1].find("starts")->as_string(), "nothing \u2014 its template has been deleted");
  // With no template there are no parameters to describe; the key stays, holding an empty array.
  EXPECT_TRUE(again->as_array()[1].find("parameters")->as_array().empty());

  EXPECT_EQ(call(chat(), "delete_trigger", "{}"), "ERR: missing required argument: id");
  // The trigger is found by name, with blanks trimmed and capitals ignored, and the answer uses
  // its stored spelling.
  EXPECT_EQ(call(chat(), "delete_trigger", R"({"id":"  BETA "})"),
            "Deleted the Trigger \"Beta\" and its fire history \u2014 gone from the editor now, not staged. The Tasks it "
            "already made stay.");
  // What remains is alpha. The id used next was read before the deletion, so it can still be asked
  // for.
  ASSERT_EQ(stored().size(), 1u);
  auto reg = registry::open();
  ASSERT_TRUE(reg);
  // The limit of 10 is above the four fires recorded, so an empty result means that all of them
  // went.
  auto left = calvorine_lib::store::triggers::fires_where(reg->connection(), calvorine_lib::store::triggers::FireFilter::Trigger,
                                                          triggers[1].id, 10);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(TriggerTools, FireTriggerStagesTheFireOnTheChatsCardAndFiresNothing) {
  // With no triggers yet the list after the colon is empty, and the answer ends in a space.
  EXPECT_EQ(call(chat(), "fire_trigger", R"({"name":"Weekly"})"),
            "ERR: no Trigger named \"Weekly\"; the project's Triggers are: ");
  // The project's first task, hence the VOQ-1 in the staged answer below.
  const std::string own = add_task(project_, "Standing");
  call(chat(), "upsert_trigger", R"({"name":"Nightly","manual":true,"task_id":")" + own + R"("})");
  call(chat(), "upsert_trigger", R"({"name":"Weekly","manual":true,"template":"Research"})");
  // Nightly sorts before Weekly, so it is the first row.
  const std::string nightly_id = stored()[0].id;
  // Counted before any fire is asked for, so that the check further down measures only the events
  // of the calls that follow.
  const std::string before_chat = std::to_string(sent("chat://changes").size());

  struct Case {
    std::string arguments;
    std::string want;
  };
  const std::string staged_nightly =
      "Staged: firing the Trigger \"Nightly\". Starts VOQ-1 \u201cStanding\u201d again on its usual Circuit. Nothing "
      "is made or started until the user approves the card in the chat panel.\n\n" +
      std::string(calvorine_machine::mcp::tools::kStagedNote);
  // The two staged cases give the same answer and stage two separate fires; asking again does not
  // merge them. An array for `arguments` is passed over here, whereas upsert_trigger refuses it.
  const std::vector<Case> cases{
      {R"({})", "ERR: missing required argument: name"},
      // Ids are not names.
      {R"({"name":")" + nightly_id + R"("})",
       "ERR: no Trigger named \"" + nightly_id + "\"; the project's Triggers are: Nightly, Weekly"},
      {R"({"name":"  NIGHTLY "})", staged_nightly},
      {R"({"name":"nightly","arguments":["x"]})", staged_nightly},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "fire_trigger", c.arguments), c.want) << c.arguments;
  // A required parameter without a value is refused by what firing would do, and nothing is staged.
  const std::string refused = call(chat(), "fire_trigger", R"({"name":"Weekly","arguments":{"depth":"deep","n":3}})");
  EXPECT_TRUE(refused.starts_with("ERR: the template \"Research\" needs topic")) << refused;
  const std::string weekly = call(chat(), "fire_trigger", R"({"name":"Weekly","arguments":{"topic":"queues","depth":"deep","n":3}})");
  EXPECT_TRUE(weekly.starts_with("Staged: firing the Trigger \"Weekly\". Makes a Task from the template \u201cResearch\u201d"))
      << weekly;

  // Staged fires live in the project's ledger, while triggers and their fire history are in the
  // registry. That is why both stores are opened in this test.
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  auto set = calvorine_core::store::staged::open_set(*ledger, "chat-1");
  // Two things are checked: that the read worked, and that the chat has an open set at all.
  ASSERT_TRUE(set && *set);
  auto fires = calvorine_core::store::staged::fires_in(*ledger, (*set)->id);
  ASSERT_TRUE(fires);
  // Two of Nightly and one of Weekly, in the order they were asked for. The refused call left
  // nothing.
  ASSERT_EQ(fires->size(), 3u);
  EXPECT_EQ((*fires)[0].trigger_name, "Nightly");
  EXPECT_EQ((*fires)[1].trigger_id, nightly_id);
  // The array sent as arguments ended up as no arguments.
  EXPECT_TRUE((*fires)[1].arguments.empty());
  // The number n is dropped and the two text values are kept.
  EXPECT_EQ((*fires)[2].arguments, (json::StringMap{{"depth", "deep"}, {"topic", "queues"}}));
  // One event for each staged fire; the refused calls sent none.
  EXPECT_EQ(sent("chat://changes").size(), std::stoul(before_chat) + 3);
  // Nothing fired: no fire is in the trigger's history and the standing task did not move.
  auto reg = registry::open();
  ASSERT_TRUE(reg);
  // Asks by project and not by trigger, so a fire of either trigger would show up.
  auto history = calvorine_lib::store::triggers::fires_where(reg->connection(), calvorine_lib::store::triggers::FireFilter::Project,
                                                             project_, 10);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());

  // A trigger named Nightly exists by now, so these refusals are about the kind of session and not
  // about an unknown name.
  for (SessionKind kind : {SessionKind::Coding, SessionKind::Planning, SessionKind::Global, SessionKind::Full}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    EXPECT_EQ(call(s, "fire_trigger", R"({"name":"Nightly"})"),
              "ERR: tool 'fire_trigger' is not available to a " + std::string(calvorine_machine::mcp::to_string(kind)) +
                  " session");
    // The handler holds the line itself, whatever a catalogue offers.
    auto direct = calvorine_lib::mcp::tools::fire_trigger(*state_, s, json::Value::object({{"name", json::Value("Nightly")}}));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().display(), "only the chat panel can ask to fire a Trigger, and only through its approval card");
  }
}

// A required parameter is filled by its default when nothing is given for it, as it is when the
// task is made; only one with neither a value nor a default refuses the fire.
TEST_F(TriggerTools, ARequiredParameterWithADefaultNeedsNoValueToFire) {
  // The trigger fills in no parameters itself, so what each case passes is all the template gets
  // besides its defaults.
  call(chat(), "upsert_trigger", R"({"name":"Weekly","manual":true,"template":"Research"})");
  struct Case {
    std::string arguments;
    bool staged;
  };
  // The second case sends a blank depth: that counts as nothing given, and "shallow" steps in. The
  // last two lack topic, which has no default to fall back on, so they are refused whether or not
  // depth is given.
  const std::vector<Case> cases{
      {R"({"name":"Weekly","arguments":{"topic":"queues"}})", true},
      {R"({"name":"Weekly","arguments":{"topic":"queues","depth":"  "}})", true},
      {R"({"name":"Weekly","arguments":{"depth":"deep"}})", false},
      {R"({"name":"Weekly"})", false},
  };
  for (const Case& c : cases) {
    const std::string answer = call(chat(), "fire_trigger", c.arguments);
    if (c.staged) {
      // Only the opening is compared, as the staged answer goes on to describe the task; the
      // refusal is compared whole.
      EXPECT_TRUE(answer.starts_with("Staged: firing the Trigger \"Weekly\".")) << c.arguments << ": " << answer;
    } else {
      EXPECT_EQ(answer, "ERR: the template \"Research\" needs topic \u2014 pass it in `arguments`") << c.arguments;
    }
  }
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  auto set = calvorine_core::store::staged::open_set(*ledger, "chat-1");
  ASSERT_TRUE(set && *set);
  auto fires = calvorine_core::store::staged::fires_in(*ledger, (*set)->id);
  ASSERT_TRUE(fires);
  // Both staged cases landed in the chat's one open set, and the two refused ones added nothing.
  EXPECT_EQ(fires->size(), 2u);
}

TEST_F(TriggerTools, OnlyAChatSessionIsOfferedTheTriggerTools) {
  const std::string own = add_task(project_);
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full, SessionKind::Coding, SessionKind::Global}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    const std::string kind_name(calvorine_machine::mcp::to_string(kind));
    // One set of arguments serves all three tools: the id for the deletion, the rest for the
    // upsert. Whichever tool is called, the refusal must be the one about the session.
    for (const char* name : {"list_triggers", "upsert_trigger", "delete_trigger"}) {
      EXPECT_EQ(call(s, name, R"({"name":"x","manual":true,"template":"Research","id":"x"})"),
                std::string("ERR: tool '") + name + "' is not available to a " + kind_name + " session");
    }
  }
  // No trigger was made on the way to any of the refusals.
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace calvorine_test
