/*
 * Exercises task templates: what checking one reports, which starters are offered, how a stored
 * template is answered, and what task comes out of it. Most tests go through the command table,
 * saving a template first and then creating tasks from it by id. The last one calls the creating
 * function directly on an open project store, because it varies the repository list by hand.
 * Answers are compared as raw text where the order of members matters and as parsed values where
 * it does not.
 */
#include <string>
#include <vector>

#include "task_templates/task_templates.h"
#include "store/events_tasks.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

class TaskCommandsTemplatesMore : public TaskCommandsTest {
 protected:
  // Answers the stored id, or an empty string when the answer is not an object.
  std::string save(const std::string& template_json) {
    auto v = ok("save_task_template", "{\"template\":" + template_json + "}");
    return v.is_object() ? v.find("id")->as_string() : std::string();
  }
  // Gives the answer unchecked, so a test can look at the task or at the error. `rest` replaces
  // the default as a whole and must therefore bring its own `arguments`.
  Answer make(const std::string& template_id, const std::string& rest = "\"arguments\":{}") {
    return call("create_task_from_template", "{" + P() + ",\"templateId\":" + q(template_id) + "," + rest + "}");
  }
  std::vector<std::string> titles(const json::Value& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks.as_array()) out.push_back(t.find("title")->as_string());
    return out;
  }
};

TEST_F(TaskCommandsTemplatesMore, ValidationFindingsInCheckOrder) {
  struct Case {
    std::string tmpl;
    std::string issues;
  };
  // Findings come in a fixed order: the parameters themselves, then placeholders nobody fills,
  // then unused parameters, then untitled sub-tasks. `{{date}}` stands in the title and in a label
  // but is reported once, at the title. Names match by case, so `{{Topic}}` is unknown although
  // `topic` exists. A blank label falls back to the name, which is why `_x` is called by its name
  // and `focus` by its label.
  const std::vector<Case> cases = {
      {R"({"id":"t","name":"Clean","parameters":[{"name":"topic"}],"task":{"title":"About {{ topic }}"}})", "[]"},
      {R"({"id":"t","name":"  "})",
       R"([{"message":"Give the template a name — it's how you'll pick it.","blocking":true,"field":"name"},)"
       R"({"message":"This template doesn't specify anything yet, so it makes a plain task.","blocking":false}])"},
      {R"({"id":"t","name":"P","parameters":[{"name":" "},{"name":"my-topic"},{"name":"topic"},{"name":" topic "},)"
       R"({"name":"focus","label":"Focus"},{"name":"_x","label":"  "}],)"
       R"("task":{"title":"{{my-topic}} {{topic}} {{date}}","labels":["{{ two words }}","{{date}}"]},)"
       R"("subtasks":[{"title":"  ","description":"{{Topic}}"}]})",
       R"([{"message":"A parameter needs a name to be referred to by.","blocking":true,"field":"parameters. "},)"
       R"({"message":"\"my-topic\" can't be a parameter name — use letters, digits and underscores, starting with a letter.","blocking":true,"field":"parameters.my-topic"},)"
       R"({"message":"Two parameters are both called \"topic\".","blocking":true,"field":"parameters. topic "},)"
       R"({"message":"{{date}} is filled in when a Trigger makes this task; made by hand, it stays as written.","blocking":false,"field":"task.title"},)"
       R"({"message":"{{two words}} isn't a parameter of this template.","blocking":false,"field":"task.labels.0"},)"
       R"({"message":"{{Topic}} isn't a parameter of this template.","blocking":false,"field":"subtasks.0.description"},)"
       R"({"message":"\"Focus\" is never used — put {{focus}} somewhere to fill it in.","blocking":false,"field":"parameters.focus"},)"
       R"({"message":"\"_x\" is never used — put {{_x}} somewhere to fill it in.","blocking":false,"field":"parameters._x"},)"
       R"({"message":"A sub-task with no title is skipped.","blocking":false,"field":"subtasks.0.title"}])"},
      // Placeholders in the model, circuit and a code reference's repository are not uses.
      {R"({"id":"t","name":"M","parameters":[{"name":"m"}],"task":{"model":"{{m}}","circuitId":"{{m}}",)"
       R"("codeRefs":[{"repo":"{{m}}","path":"a.rs"}]}})",
       R"([{"message":"\"m\" is never used — put {{m}} somewhere to fill it in.","blocking":false,"field":"parameters.m"}])"},
  };
  for (const auto& c : cases) {
    // Even a blocking finding is a successful answer. Only a template that cannot be decoded, like
    // the one without an id below, is refused.
    Answer a = call("validate_task_template", "{\"template\":" + c.tmpl + "}");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, c.issues) << c.tmpl;
  }
  EXPECT_NE(refused("validate_task_template", R"({"template":{"name":"no id"}})").find("missing field `id`"),
            std::string::npos);
}

TEST_F(TaskCommandsTemplatesMore, StartersHoldTheWeeklyResearchTemplate) {
  const Answer raw = call("task_template_starters", "{}");
  ASSERT_TRUE(raw.ok);
  // Searched in the raw text, because a parsed value would not show the order in which the members
  // are written.
  EXPECT_NE(raw.json.find(R"({"name":"focus","default":"new competitors, pricing moves, and what customers ask for",)"
                          R"("description":"What matters most this time, or who it is for.","label":"Focus","required":false})"),
            std::string::npos)
      << raw.json;
  auto starters = raw.value();
  ASSERT_EQ(starters.as_array().size(), 1u);
  const json::Value& t = starters.as_array()[0];
  EXPECT_EQ(t.find("id")->as_string(), "starter:weekly-research");
  EXPECT_EQ(t.find("name")->as_string(), "Weekly research");
  // A starter belongs to no project, and the member is present with null rather than missing.
  EXPECT_TRUE(t.find("projectId")->is_null());
  ASSERT_EQ(t.find("parameters")->as_array().size(), 2u);
  const json::Value& task = *t.find("task");
  EXPECT_EQ(task.find("title")->as_string(), "Weekly research: {{topic}} ({{week}})");
  EXPECT_EQ(task.find("circuitId")->as_string(), "builtin:tree:weekly-research");
  EXPECT_EQ(json::to_text(*task.find("labels")), R"(["research"])");
  // The starter is clean but for the {{week}} a Trigger fills in.
  EXPECT_EQ(call("validate_task_template", "{\"template\":" + json::to_text(t) + "}").json,
            R"([{"message":"{{week}} is filled in when a Trigger makes this task; made by hand, it stays as written.",)"
            R"("blocking":false,"field":"task.title"}])");
  // Asking again gives the same text, so the starters do not change between calls.
  EXPECT_EQ(json::to_text(ok("task_template_starters", "{}")), json::to_text(starters));
}

TEST_F(TaskCommandsTemplatesMore, MakesTheTaskWithItsFieldsAndSubtasks) {
  // Made beforehand so that ` backend ` in the template, trimmed and compared without regard to
  // case, finds it and takes over its spelling.
  ok("create_label", "{" + P() + ",\"name\":\"Backend\",\"color\":\"#111111\"}");
  const std::string id = save(
      R"({"id":"tpl","name":"Release","parameters":[{"name":"version","required":true},{"name":"owner","default":" ann "}],)"
      R"("task":{"title":" Ship {{version}} ","description":"Owner: {{owner}}","state":"todo","priority":"high",)"
      R"("assignee":" {{owner}} ","model":"{{version}}","labels":[" backend ","release",""],)"
      R"("codeRefs":[{"repo":"core","path":"{{version}}.md"}]},)"
      R"("subtasks":[{"title":"Tag {{version}}","description":" notes "},{"title":" "},{"title":"Announce"}]})");
  // Arguments and defaults are trimmed before they are filled in: ` 2.1 ` gives `Ship 2.1`, and
  // the missing owner falls back to ` ann ` and becomes `ann`. An argument that matches no
  // parameter is ignored.
  Answer a = make(id, R"("arguments":{"version":" 2.1 ","stray":"x"})");
  ASSERT_TRUE(a.ok) << a.json;
  const json::Value task = a.value();
  const std::string task_id = task.find("id")->as_string();
  EXPECT_EQ(task.find("title")->as_string(), "Ship 2.1");
  EXPECT_EQ(task.find("description")->as_string(), "Owner: ann");
  EXPECT_EQ(task.find("state")->as_string(), "todo");
  EXPECT_EQ(task.find("priority")->as_string(), "high");
  EXPECT_EQ(task.find("assignee")->as_string(), "ann");
  EXPECT_EQ(task.find("model")->as_string(), "{{version}}");  // a model name is never filled in
  // The existing label keeps its capital, `release` is new, and the empty entry is dropped.
  EXPECT_EQ(json::to_text(*task.find("labels")), R"(["Backend","release"])");
  EXPECT_EQ(task.find("codeRefs")->as_array().size(), 0u);  // the project has no repository "core"
  // The title is part of the creation, and each further field that was set adds its own event. The
  // code reference that was dropped adds none.
  EXPECT_EQ(event_types(task_id),
            (std::vector<std::string>{"task_created", "description_changed", "state_changed", "priority_changed",
                                      "assignee_changed", "model_changed", "label_added", "label_added"}));
  auto subs = ok("list_subtasks", "{" + P() + ",\"parentId\":" + q(task_id) + "}");
  // Three sub-tasks are in the template, but the one with a blank title is not made.
  EXPECT_EQ(titles(subs), (std::vector<std::string>{"Tag 2.1", "Announce"}));
  const auto tag = events_of(subs.as_array()[0].find("id")->as_string());
  ASSERT_EQ(tag.size(), 2u);
  EXPECT_EQ(tag[1].payload.type_name(), "description_changed");
  EXPECT_EQ(tag[0].timestamp + 0, tag[1].timestamp);
  // Unlike the title, a description keeps its outer spaces.
  EXPECT_EQ(subs.as_array()[0].find("description")->as_string(), " notes ");
  // `Announce` is stamped 2 later than `Tag 2.1`, which equals the distance between their
  // positions, 0 and 2, in the template. The skipped sub-task between them does not close the gap,
  // and the times keep the template's order.
  EXPECT_EQ(events_of(subs.as_array()[1].find("id")->as_string())[0].timestamp, tag[0].timestamp + 2);
  // Creating the task, its fields and its sub-tasks wakes the sync once for the project, not once
  // per event.
  EXPECT_EQ(sync_wakes, std::vector<std::string>{project_});
  // One project label was made for "release"; "backend" matched the existing one.
  EXPECT_EQ(ok("list_labels", "{" + P() + "}").as_array().size(), 2u);
}

TEST_F(TaskCommandsTemplatesMore, TitleOverrideNameAndRefusals) {
  // The template has no task title, so its trimmed name serves as one. A null or blank override
  // changes nothing about that; only an override with text replaces it, trimmed as well.
  const std::string plain = save(R"({"id":"plain","name":"  Weekly sync  "})");
  EXPECT_EQ(make(plain).value().find("title")->as_string(), "Weekly sync");
  EXPECT_EQ(make(plain, R"("arguments":{},"titleOverride":null)").value().find("title")->as_string(), "Weekly sync");
  EXPECT_EQ(make(plain, R"("arguments":{},"titleOverride":"   ")").value().find("title")->as_string(), "Weekly sync");
  EXPECT_EQ(make(plain, R"("arguments":{},"titleOverride":" Mine ")").value().find("title")->as_string(), "Mine");

  const std::string needs = save(
      R"({"id":"needs","name":"N","parameters":[{"name":"topic","label":"Topic","required":true},)"
      R"({"name":"focus","required":true},{"name":"tone","required":true,"default":"calm"}],)"
      R"("task":{"title":"{{topic}} {{focus}} {{tone}}"}})");
  // A title override does not excuse missing arguments. A blank value counts as missing, and
  // `tone` is not listed because its default fills it. The message names a parameter by its label,
  // or by its name when it has none.
  EXPECT_EQ(make(needs, R"("arguments":{"topic":"  "},"titleOverride":"Given")").error(),
            "fill in Topic, focus to create this task");
  // Saving accepts a template with a blocking finding. The finding stops it only when a task is to
  // be made, and its message becomes the error.
  const std::string broken = save(R"({"id":"broken","name":" ","task":{"title":"x"}})");
  EXPECT_EQ(make(broken).error(), "Give the template a name \u2014 it's how you'll pick it.");
  ok("delete_task_template", R"({"templateId":"plain"})");
  EXPECT_EQ(make(plain).error(), "that template no longer exists");
  const std::string ghost = "00000000-0000-4000-8000-000000000000";
  // The arguments also lack the required `focus`, so this shows that the project is checked before
  // the parameters.
  EXPECT_EQ(refused("create_task_from_template",
                    "{\"projectId\":\"" + ghost + "\",\"templateId\":\"needs\",\"arguments\":{\"topic\":\"a\"}}"),
            "project not found: " + ghost);
  // The key itself is required, even if only to hold an empty object.
  EXPECT_EQ(make(needs, R"("titleOverride":"x")").error(),
            "invalid args `arguments` for command `create_task_from_template`: command create_task_from_template "
            "missing required key arguments");
  // Refused before anything was written: only the four tasks of the plain template exist.
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 4u);
}

// Every reader of a template gets the whole of it: each member of the task fields, parameters,
// code references and sub-tasks, whether or not the stored template set it.
TEST_F(TaskCommandsTemplatesMore, TemplatesAreAnsweredWithEveryMember) {
  const std::string kTask =
      R"({"title":"Hi","description":null,"state":null,"priority":"high","labels":[],"assignee":null,)"
      R"("initiative":null,"model":null,"effort":null,"modelReason":null,"circuitId":null,"baseBranch":null,)"
      R"("codeRefs":[{"repo":"app","path":"src/a.ts","symbol":null}]})";
  const std::string kBare =
      R"({"title":null,"description":null,"state":null,"priority":null,"labels":[],"assignee":null,)"
      R"("initiative":null,"model":null,"effort":null,"modelReason":null,"circuitId":null,"baseBranch":null,)"
      R"("codeRefs":[]})";
  const std::string kParameter = R"({"name":"who","label":"","description":"","default":"","required":false})";
  // The members are given incomplete and out of order on purpose; the answers must still be
  // complete.
  save(R"({"id":"some","name":"Some","parameters":[{"name":"who"}],)"
       R"("task":{"priority":"high","title":"Hi","codeRefs":[{"path":"src/a.ts","repo":"app"}]},)"
       R"("subtasks":[{"title":"First"}]})");
  save(R"({"id":"bare","name":"Bare"})");
  struct Case {
    const char* what;
    json::Value got;
    std::string task;
  };
  // Read before the table below saves `bare` once more, so the listed entries are unaffected by
  // that call. The list does not follow the order of saving: `Bare` was saved last and comes
  // first.
  const auto listed = ok("list_task_templates", "{" + P() + "}").as_array();
  ASSERT_EQ(listed.size(), 2u);
  const Case cases[] = {
      {"read by id", ok("get_task_template", R"({"templateId":"some"})"), kTask},
      {"listed", listed[1], kTask},
      {"saved", ok("save_task_template", R"({"template":{"id":"bare","name":"Bare"}})"), kBare},
      {"bare, listed", listed[0], kBare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.got.is_object());
    // Parsed values are compared here, and the order of members is checked separately on the raw
    // text further down.
    EXPECT_EQ(*c.got.find("task"), *json::parse(c.task));
  }
  const json::Value some = ok("get_task_template", R"({"templateId":"some"})");
  // Texts and flags left out are filled in as empty strings and false, while optional task fields
  // are filled in as null.
  EXPECT_EQ(*some.find("parameters"), *json::parse("[" + kParameter + "]"));
  EXPECT_EQ(*some.find("subtasks"), *json::parse(R"([{"title":"First","description":""}])"));
  // The answer's own text keeps the members in their order.
  const Answer raw = call("get_task_template", R"({"templateId":"some"})");
  EXPECT_NE(raw.json.find(R"("task":{"title":"Hi","description":null,"state":null,"priority":"high",)"), std::string::npos)
      << raw.json;
  EXPECT_NE(raw.json.find(kParameter), std::string::npos) << raw.json;
}

// A parameter's flag and texts have their types; null is not "not given" for them, so a template
// holding one is refused by every command that reads it, and nothing is stored.
TEST_F(TaskCommandsTemplatesMore, AParameterMemberOfTheWrongTypeIsRefused) {
  struct Case {
    const char* member;
    const char* found;
    const char* expected;
  };
  const Case cases[] = {
      {R"("required":null)", "null", "a boolean"},
      {R"("required":"yes")", "string \"yes\"", "a boolean"},
      {R"("default":null)", "null", "a string"},
      {R"("label":5)", "number `5`", "a string"},
      {R"("description":[])", "sequence", "a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string tmpl = std::string(R"({"id":"typed","name":"Typed","parameters":[{"name":"p",)") + c.member + "}]}";
    // Each of these commands decodes the template first, so the refusal differs only in the
    // command's name.
    for (const char* command : {"save_task_template", "validate_task_template", "preview_task_template"}) {
      const std::string refusal = refused(command, "{\"template\":" + tmpl + "}");
      const std::string head = "invalid args `template` for command `" + std::string(command) + "`: invalid type: " +
                               c.found + ", expected " + c.expected;
      // Only the beginning is compared, which leaves room for further detail after the expected
      // type.
      EXPECT_EQ(refusal.rfind(head, 0), 0u) << refusal;
    }
  }
  // Asking for an id that is not stored succeeds with null, so this proves that none of the
  // refused saves got through.
  EXPECT_EQ(ok("get_task_template", R"({"templateId":"typed"})"), json::Value());
  // Given with their types, the same members are taken.
  save(R"({"id":"typed","name":"Typed","parameters":[{"name":"p","required":false,"default":"","label":"P"}]})");
  EXPECT_TRUE(ok("get_task_template", R"({"templateId":"typed"})").is_object());
}

TEST_F(TaskCommandsTemplatesMore, CodeReferencesOnlyForTheProjectsRepositories) {
  namespace cmd = calvorine_lib::commands;
  cmd::TaskTemplate t;
  t.id = "refs";
  t.name = "Refs";
  // The three references cover one with stray spaces and a blank symbol, one for another
  // repository, and one whose repository is blank.
  t.task = *json::parse(R"({"codeRefs":[{"repo":"alpha","path":" src/a.rs ","symbol":"  "},)"
                        R"({"repo":"beta","path":"b.rs"},{"repo":" ","path":"c.rs"}]})");
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  ASSERT_TRUE(conn);
  // Each call creates a new task from the same template and reads its references back from the
  // store. An empty list of repositories and no list at all are different cases.
  auto refs_of = [&](std::optional<std::vector<std::string>> repos) {
    auto id = cmd::create_task_from(*conn, t, {}, std::nullopt, repos, false, 1000);
    EXPECT_TRUE(id) << id.error().display();
    std::vector<std::string> out;
    const auto task = calvorine_core::store::events::get_task(*conn, *id);
    for (const auto& r : task->code_refs) {
      // A dash marks a reference without a symbol, which is how the blank symbol of the first
      // reference shows up.
      out.push_back(r.repo + ":" + r.path + ":" + r.symbol.value_or("-"));
    }
    return out;
  };
  // A repository is known by the last part of its path, so only `alpha` passes. The path of the
  // reference is stored trimmed.
  EXPECT_EQ(refs_of(std::vector<std::string>{"/work/alpha"}), std::vector<std::string>{"alpha:src/a.rs:-"});
  // The trailing slash leaves an empty last part, which matches no reference, not even the one
  // with the blank repository.
  EXPECT_EQ(refs_of(std::vector<std::string>{"/work/alpha/"}), std::vector<std::string>{});
  EXPECT_EQ(refs_of(std::vector<std::string>{}), std::vector<std::string>{});
  // Without a list the references are not filtered by repository, but the one with a blank
  // repository is still dropped.
  EXPECT_EQ(refs_of(std::nullopt), (std::vector<std::string>{"alpha:src/a.rs:-", "beta:b.rs:-"}));
}

}  // namespace
}  // namespace calvorine_test
