// The task template tools through the tool server: the listing of the project's and the global
// templates, what `upsert_task_template` refuses, what it saves, the windows told, and the gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/source.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "registry/registry.h"
#include "registry/templates.h"
#include "templates/fill.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
namespace stored = calvorine_lib::store::templates;
using calvorine_core::templates::TaskTemplate;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Starts with the full stop that ends the sentence, so it can be appended both after the quoted
// title and after a bare "(id ...)" when the template names no title.
const std::string kSavedTail =
    ". It is saved now \u2014 not staged on the card \u2014 and the user can open it in the template editor.";

// Each test starts with one project and the application attached. Templates are set up and checked
// straight in the registry, so a tool's answer is compared with what is really stored and not with
// another tool's answer.
class TemplateTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project("VOQ");
  }
  TaskScope chat() const { return TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat}; }
  void save(const TaskTemplate& t) {
    auto reg = registry::open();
    ASSERT_TRUE(reg);
    auto done = stored::save(reg->connection(), t, 5);
    ASSERT_TRUE(done) << done.error().display();
  }
  // Reads the registry afresh on each call. ASSERT needs a void function, so a failed read is
  // marked with EXPECT and gives an empty list: the test has failed by then even if the caller
  // expects nothing.
  std::vector<TaskTemplate> listed() {
    auto reg = registry::open();
    EXPECT_TRUE(reg);
    if (!reg) return {};
    auto l = stored::list(reg->connection(), project_);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : std::vector<TaskTemplate>{};
  }
  // The id in a "Saved the Task Template" answer.
  static std::string saved_id(const std::string& reply) {
    // "(id " is four characters long. In "(id abc)" the closing bracket is 7 past the start, and 7
    // - 4 leaves the three characters of "abc". An answer without an id gives an empty string,
    // which the caller asserts against.
    const auto at = reply.find("(id ");
    if (at == std::string::npos) return {};
    return reply.substr(at + 4, reply.find(')', at) - at - 4);
  }
  std::string project_;
};

TEST_F(TemplateTools, AProjectWithoutTemplatesIsToldHowToMakeOne) {
  // With nothing to list the answer is a sentence and not an empty JSON array, so only a listing
  // with rows can be parsed.
  EXPECT_EQ(call(chat(), "list_task_templates", "{}"),
            "This project has no Task Templates yet. Make one with `upsert_task_template`.");
}

TEST_F(TemplateTools, UpsertRefusesBadArgumentsAndSavesNothing) {
  // Two templates this chat may not edit, for different reasons: without a project_id the first is
  // global, while the second belongs to another project. Each has its own wording in the refusals.
  TaskTemplate global;
  global.id = "tpl-global";
  global.name = "Weekly digest";
  save(global);
  const std::string other_project = add_project("OTH");
  TaskTemplate theirs;
  theirs.id = "tpl-theirs";
  theirs.name = "Their brief";
  theirs.project_id = other_project;
  save(theirs);

  struct Case {
    std::string arguments;
    std::string want;
  };
  // The refusals quote the stored name ("Weekly digest"), not the "x" that was passed, and an id
  // is trimmed before it is looked up, so "  nope " is reported as nope. Priorities are matched
  // exactly: "High" is refused although high is allowed.
  const std::vector<Case> cases{
      {R"({})", "ERR: Give the template a name \u2014 it's how you'll pick it."},
      {R"({"id":"  nope "})",
       "ERR: no Task Template with id nope \u2014 call list_task_templates and pass an id from it, or omit id to create a "
       "new one"},
      {R"({"id":"tpl-global","name":"x"})",
       "ERR: \"Weekly digest\" is not this project's template (it is global, shared by every project) \u2014 it can't be "
       "edited from here. Make a project template instead (omit id)."},
      {R"({"id":"tpl-theirs","name":"x"})",
       "ERR: \"Their brief\" is not this project's template \u2014 it can't be edited from here. Make a project template "
       "instead (omit id)."},
      {R"({"name":"Brief","labels":"docs"})", "ERR: labels must be an array of names"},
      {R"({"name":"Brief","priority":"High"})", "ERR: priority must be none, low, medium, high or urgent, not \"High\""},
      {R"({"name":"Brief","parameters":"x"})", "ERR: parameters must be an array"},
      {R"({"name":"Brief","parameters":[{"label":"Topic"}]})", "ERR: missing required argument: name"},
      {R"({"name":"Brief","parameters":[{"name":"topic"},{"name":"topic"}]})",
       "ERR: Two parameters are both called \"topic\"."},
      {R"({"name":"Brief","parameters":[{"name":"9lives"}]})",
       "ERR: \"9lives\" can't be a parameter name \u2014 use letters, digits and underscores, starting with a letter."},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "upsert_task_template", c.arguments), c.want) << c.arguments;
  // Only the global one is this project's to read.
  ASSERT_EQ(listed().size(), 1u);
  // Neither the refusals nor the direct saves above tell the windows anything.
  EXPECT_TRUE(sent("triggers://updated").empty());
}

TEST_F(TemplateTools, UpsertSavesTheProjectsTemplateAndTheListingShowsIt) {
  // Untidy on purpose. Of the labels only "docs" and "ui" survive: the blank one and the number
  // are dropped and " ui " is trimmed. The blank parameter label falls back to the name, and
  // {{undeclared}} is kept as written, not refused.
  const std::string made = call(chat(), "upsert_task_template", R"({
      "name":"Research","description":"Weekly look around",
      "task_title":"Research {{topic}} and {{undeclared}}","task_description":"Look into {{topic}}",
      "labels":["docs","  ",3," ui "],"priority":"none",
      "parameters":[{"name":"topic","label":"  ","default":"AI","required":true,"description":"ignored"},
                    {"name":"depth","label":"How deep"}]})");
  // The id is made during the save, so it is read out of the answer first and then used to check
  // that same answer whole.
  const std::string id = saved_id(made);
  ASSERT_FALSE(id.empty()) << made;
  EXPECT_EQ(made, "Saved the Task Template \"Research\" (id " + id +
                      "): each Task it makes is titled \u201cResearch {{topic}} and {{undeclared}}\u201d" + kSavedTail);
  // Template changes are announced on the same event as trigger changes, once for each save.
  EXPECT_EQ(sent("triggers://updated").size(), 1u);

  // "Alpha" sorts before "Research", so a listing ordered by name alone would put this one first
  // and fail the check below.
  TaskTemplate global;
  global.id = "tpl-global";
  global.name = "Alpha digest";
  save(global);

  auto rows = json::parse(call(chat(), "list_task_templates", "{}"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->as_array().size(), 2u);
  // The project's own come first.
  const json::Value& own = rows->as_array()[0];
  // Compared as written text, so a missing or an extra key fails too. The second parameter shows
  // what is filled in when left out: an empty default and required false.
  const json::Value want = json::Value::object({
      {"description", json::Value("Weekly look around")},
      {"id", json::Value(id)},
      {"labels", json::Value(json::Array{json::Value("docs"), json::Value("ui")})},
      {"name", json::Value("Research")},
      {"parameters", json::Value(json::Array{
                         json::Value::object({{"default", json::Value("AI")},
                                              {"label", json::Value("topic")},
                                              {"name", json::Value("topic")},
                                              {"required", json::Value(true)}}),
                         json::Value::object({{"default", json::Value("")},
                                              {"label", json::Value("How deep")},
                                              {"name", json::Value("depth")},
                                              {"required", json::Value(false)}}),
                     })},
      {"priority", json::Value("none")},
      {"scope", json::Value("this project")},
      {"subtasks", json::Value(std::uint64_t{0})},
      {"taskDescription", json::Value("Look into {{topic}}")},
      {"taskTitle", json::Value("Research {{topic}} and {{undeclared}}")},
  });
  EXPECT_EQ(json::to_string(own), json::to_string(want));
  EXPECT_EQ(rows->as_array()[1].find("scope")->as_string(), "global (every project; read-only here)");
  // Null means no priority was set, unlike the "none" chosen for the project's own template above.
  EXPECT_TRUE(rows->as_array()[1].find("priority")->is_null());
  EXPECT_TRUE(rows->as_array()[1].find("taskTitle")->is_null());

  // An edit keeps what it is not given; a blank title clears it and the answer names none.
  EXPECT_EQ(call(chat(), "upsert_task_template", R"({"id":" )" + id + R"( ","task_title":"   "})"),
            "Saved the Task Template \"Research\" (id " + id + ")" + kSavedTail);
  const auto after = listed();
  ASSERT_EQ(after.size(), 2u);
  // The project's own template comes first here as well, ahead of the global one.
  const TaskTemplate& kept = after[0];
  EXPECT_EQ(kept.id, id);
  EXPECT_EQ(kept.description, "Weekly look around");
  EXPECT_EQ(kept.parameters.size(), 2u);
  // Clearing removes the key altogether; an empty title is not stored. The task's description,
  // checked next, was not part of the edit and stays.
  EXPECT_EQ(kept.task.find("title"), nullptr);
  ASSERT_NE(kept.task.find("description"), nullptr);
  // The description sent with the parameter was not taken over: it is stored empty.
  EXPECT_EQ(kept.parameters[0].rest.find("description")->as_string(), "");
}

TEST_F(TemplateTools, OnlyAChatSessionIsOfferedTheTemplateTools) {
  const std::string own = add_task(project_);
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full, SessionKind::Coding, SessionKind::Global}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    const std::string kind_name(calvorine_machine::mcp::to_string(kind));
    for (const char* name : {"list_task_templates", "upsert_task_template"}) {
      // The arguments include a name, so the refusal cannot be mistaken for the one about a
      // missing name.
      EXPECT_EQ(call(s, name, R"({"name":"x"})"),
                std::string("ERR: tool '") + name + "' is not available to a " + kind_name + " session");
    }
  }
  // Confirms that the refused upserts stored nothing, whatever their answers said.
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace calvorine_test
