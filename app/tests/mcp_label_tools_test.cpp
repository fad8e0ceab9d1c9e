// The label definition tools through the tool server: a chat session's answers and refusals, what
// reaches the project's stream (written at once, not staged), the windows told, and the gate.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "json/source.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "store/labels.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Label;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Closes every successful upsert reply in these tests, even one that changed nothing. The two
// leading newlines set it off as its own paragraph, and replies are mostly compared whole, so a
// wording change in the tool has to be repeated here.
const std::string kLabelSaved =
    "\n\nThis is SAVED \u2014 it is the project's shared vocabulary now, in every task's label picker, not staged and not "
    "awaiting anyone's approval; the user can read it back and edit it under Project settings \u2192 Labels. Tell them "
    "what you wrote.";
// Begins with a space because it is glued straight after the quoted input. The order of the
// palette matters as well: the default colour for a new label is expected to follow it.
const std::string kPaletteRefusal =
    " is not a colour \u2014 pass a hex code like #3b82f6. The palette the UI offers is #3b82f6, #8b5cf6, #ec4899, "
    "#f59e0b, #10b981, #06b6d4, #ef4444, #6366f1.";

class LabelTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project();
  }
  // The second field holds a chat id where the other scopes in these tests hold a task id; no task
  // named "chat-1" is created.
  TaskScope chat() const { return TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat}; }
  // The reply text of a tools/call, or "ERR: " and the refusal.
  std::vector<Label> labels() {
    // Reads the definitions from the project's ledger, opened anew on each call, so the checks
    // rest on what was stored and not on what the tools report.
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    // EXPECT_TRUE does not leave the function, so this return keeps the failed result from being
    // dereferenced. The failure is already recorded, so a test that expects an empty list cannot
    // pass by accident.
    if (!ledger) return {};
    auto l = calvorine_core::store::events::list_labels(*ledger);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : std::vector<Label>{};
  }
  // Compares the exact spelling, unlike the tools, which ignore capitals. That lets a lookup of
  // "BUG" prove that a rename of "Bug" was stored.
  Label only(const std::string& name) {
    for (const Label& l : labels()) {
      if (l.name == name) return l;
    }
    // Records a failure without stopping the test; the caller goes on with a default Label, so
    // further mismatches may follow from this one.
    ADD_FAILURE() << "no label " << name;
    return {};
  }
  std::string project_;
};

TEST_F(LabelTools, ColoursAreNormalisedOrRefusedWithThePalette) {
  struct Case {
    std::string color;
    std::string want;  // the colour kept, or the refusal
  };
  // Accepted input loses its surrounding spaces and leading '#' marks, is lowercased, and has
  // three digits doubled: "#ABC" becomes "#aabbcc". Four digits, two digits and non-hex letters
  // are refused, and the refusal quotes the input untouched, spaces included.
  const std::vector<Case> cases{
      {"#ABC", "#aabbcc"},
      {"abc", "#aabbcc"},
      {"##aabbcc", "#aabbcc"},
      {" 10B981 ", "#10b981"},
      {"#abcd", "ERR: \"#abcd\"" + kPaletteRefusal},
      {"red", "ERR: \"red\"" + kPaletteRefusal},
      {"#gggggg", "ERR: \"#gggggg\"" + kPaletteRefusal},
      {" #12 ", "ERR: \" #12 \"" + kPaletteRefusal},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each case, so that no case finds the label of an earlier one and turns into
    // an edit. The number advances on refusals too: L1 to L4 are stored, L5 to L8 are not.
    const std::string name = "L" + std::to_string(++n);
    // The colour goes through the JSON writer, which adds the quotes itself; that is why the
    // literal before it ends at the colon.
    const std::string reply =
        call(chat(), "upsert_label", R"({"name":")" + name + R"(","color":)" + json::to_string(json::Value(c.color)) + "}");
    // A refused case stops here, since looking up a label that was never stored would itself count
    // as a failure.
    if (c.want.starts_with("ERR: ")) {
      EXPECT_EQ(reply, c.want) << c.color;
      continue;
    }
    EXPECT_EQ(reply, "Created the label \"" + name + "\" (" + c.want + ")." + kLabelSaved) << c.color;
    EXPECT_EQ(only(name).color, c.want) << c.color;
  }
  // A refused colour wrote nothing.
  EXPECT_EQ(labels().size(), 4u);
}

TEST_F(LabelTools, UpsertCreatesFindsAndEditsWithTheWrittenList) {
  // A new label with only a name takes the first palette colour no label uses.
  call(chat(), "upsert_label", R"({"name":"Bug","color":"#3b82f6"})");
  // The padded name is stored trimmed. "Bug" already holds #3b82f6, so the second palette entry is
  // the first one free.
  EXPECT_EQ(call(chat(), "upsert_label", R"({"name":" Feature "})"), "Created the label \"Feature\" (#8b5cf6)." + kLabelSaved);
  EXPECT_EQ(only("Feature").color, "#8b5cf6");

  // Found by name in any capitals: the project's spelling, nothing written.
  const std::string existed =
      "\"Bug\" already existed \u2014 labels ignore capitalisation, so that is the label you asked for, and it keeps the "
      "spelling the project gave it. Edited it instead of creating a second one.";
  EXPECT_EQ(call(chat(), "upsert_label", R"({"name":"bug"})"),
            existed + " Nothing was changed \u2014 no colour, description or agent briefing was passed." + kLabelSaved);
  // The same colour in other capitals writes nothing for the colour.
  EXPECT_EQ(call(chat(), "upsert_label", R"({"name":"BUG","color":"#3B82F6"})"),
            existed + " Nothing was changed \u2014 no colour, description or agent briefing was passed." + kLabelSaved);
  // Four upserts, two labels: "bug" and "BUG" both resolved to "Bug".
  EXPECT_EQ(labels().size(), 2u);

  // Taken before the rename below; the same id goes on finding the label once its name is "BUG".
  const std::string id = only("Bug").id;
  struct Case {
    std::string arguments;
    std::string want;
  };
  // The cases run in order on one label and build on each other. The first sets a description,
  // null counts as not passed and leaves it alone, and blank text clears it; a number or an array
  // is refused.
  const std::vector<Case> cases{
      {R"({"id":")" + id + R"(","description":"  Something broke  ","color":"f59e0b"})",
       "Updated the label \"Bug\". Wrote: colour #f59e0b, description." + kLabelSaved},
      {R"({"id":")" + id + R"(","description":null})",
       "Updated the label \"Bug\". Nothing was changed \u2014 no colour, description or agent briefing was passed." +
           kLabelSaved},
      {R"({"id":")" + id + R"(","description":"   "})", "Updated the label \"Bug\". Wrote: description cleared." + kLabelSaved},
      {R"({"id":")" + id + R"(","description":5})", "ERR: description must be a string"},
      {R"({"id":")" + id + R"(","agent_briefing":[]})", "ERR: agent_briefing must be a string"},
      {R"({"id":"nope"})", "ERR: no label with id nope \u2014 call `list_labels` for the ones this project has"},
      {R"({"id":"  ","name":"  "})",
       "ERR: missing required argument: name (the label to create) \u2014 or pass `id` to edit one from `list_labels`"},
      // Another label's name in any capitals: the rename's refusal, nothing else written.
      {R"({"id":")" + id + R"(","name":"feature","description":"x"})",
       "ERR: \"Feature\" is already a label \u2014 labels ignore capitalisation"},
      // Only the capitals change: still a rename.
      {R"({"id":")" + id + R"(","name":"BUG"})", "Updated the label \"BUG\". Wrote: name \"BUG\"." + kLabelSaved},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "upsert_label", c.arguments), c.want) << c.arguments;
  const Label bug = only("BUG");
  // Set by the first case, without its '#', and unchanged by the refusals and the rename after it.
  EXPECT_EQ(bug.color, "#f59e0b");
  // A cleared description is stored as absent, not as empty text. This also shows that the refused
  // rename did not write its "x".
  EXPECT_EQ(bug.description, std::nullopt);

  // A label with a briefing tells of it on every later answer, touched or not.
  const std::string briefed =
      call(chat(), "upsert_label", R"({"id":")" + id + R"(","agent_briefing":"  Write a failing test first. "})");
  EXPECT_EQ(briefed, "Updated the label \"BUG\". Wrote: agent briefing.\n\nEvery coding session started on a task "
                     "carrying \"BUG\" is now told: Write a failing test first." + kLabelSaved);
  // Searches for the briefing alone, because this reply also carries the wording for a label that
  // already existed.
  EXPECT_NE(call(chat(), "upsert_label", R"({"name":"bug"})").find("is now told: Write a failing test first."),
            std::string::npos);
  EXPECT_EQ(only("BUG").agent_briefing, std::optional<std::string>("Write a failing test first."));
  // Every call that wrote told the windows the project's set-up changed.
  EXPECT_GE(sent("project-config://updated").size(), 8u);
}

TEST_F(LabelTools, ARenameMovesTheTasksCarryingTheOldName) {
  call(chat(), "upsert_label", R"({"name":"Bug"})");
  const std::string a = add_task(project_, "One");
  const std::string b = add_task(project_, "Two");
  // Tasks carry a label by name, not by id, so the two spellings here both have to count as the
  // old name when it is renamed.
  append(project_, a, payload::LabelAdded{"Bug"});
  append(project_, b, payload::LabelAdded{"bug"});
  const std::string id = only("Bug").id;
  // The message list keeps growing, so this count marks where the rename's own messages begin.
  const auto before = sent("task://updated").size();
  EXPECT_EQ(call(chat(), "upsert_label", R"({"id":")" + id + R"(","name":"Defect"})"),
            "Updated the label \"Defect\". Wrote: name \"Defect\". 2 tasks carrying the old name were moved over." + kLabelSaved);
  // Comparing the whole list shows that the new name replaced the old one instead of being added
  // beside it.
  EXPECT_EQ(task(project_, a).labels, std::vector<std::string>{"Defect"});
  EXPECT_EQ(task(project_, b).labels, std::vector<std::string>{"Defect"});
  // Both tasks are told, by their ledger commits.
  std::set<std::string> told;
  // The set collapses repeats: this checks which tasks were told, not how often.
  const auto all = sent("task://updated");
  for (std::size_t i = before; i < all.size(); ++i) told.insert(all[i].find("taskId")->as_string());
  EXPECT_EQ(told, (std::set<std::string>{a, b}));
}

// The page refetches a task on each "task://updated"; an agent's change is told once, by the
// ledger's commit, whatever tool made it.
TEST_F(LabelTools, AnAgentsChangeToATaskIsToldToThePagesOnce) {
  const std::string t = add_task(project_, "One");
  const TaskScope planner{project_, t, std::nullopt, SessionKind::Planning};
  // Counts over all messages so far, so callers compare two readings. A message without a string
  // taskId is passed over, not dereferenced.
  const auto told = [&] {
    std::size_t n = 0;
    for (const auto& v : sent("task://updated")) {
      const auto* id = v.find("taskId");
      n += id != nullptr && id->is_string() && id->as_string() == t;
    }
    return n;
  };
  const std::pair<const char*, const char*> changes[] = {
      {"add_label", R"({"label":"Bug"})"},
      {"add_comment", R"({"body":"looked at it"})"},
      {"set_title", R"({"title":"One, renamed"})"},
  };
  for (const auto& [tool, arguments] : changes) {
    const std::size_t before = told();
    const std::string reply = call(planner, tool, arguments);
    // Checked before the count, so that a refused call shows up as a refusal and not just as a
    // missing message.
    EXPECT_FALSE(reply.starts_with("ERR: ")) << tool << ": " << reply;
    // Exactly one more: no message would leave the page stale, and two would make it refetch twice
    // for one change.
    EXPECT_EQ(told(), before + 1) << tool;
  }
}

TEST_F(LabelTools, ListAndDeleteCountTheTasksCarryingEachLabel) {
  call(chat(), "upsert_label", R"({"name":"Bug","color":"#ef4444","description":"Broken"})");
  call(chat(), "upsert_label", R"({"name":"Docs"})");
  call(chat(), "upsert_label", R"({"name":"Idle"})");
  std::vector<std::string> tasks;
  for (const char* title : {"One", "Two", "Three"}) tasks.push_back(add_task(project_, title));
  // Lower case and padded on purpose: the count of 3 for "Docs" below holds only if matching
  // ignores both.
  for (const auto& t : tasks) append(project_, t, payload::LabelAdded{" docs "});
  append(project_, tasks[0], payload::LabelAdded{"BUG"});

  const auto listed = json::parse(call(chat(), "list_labels", "{}"));
  ASSERT_TRUE(listed);
  const json::Array& rows = listed->find("labels")->as_array();
  ASSERT_EQ(rows.size(), 3u);
  // Rows are expected as Bug, Docs, Idle, which is both the order of creation and the alphabetical
  // one.
  const json::Value& bug = rows[0];
  // Compares the whole row, so an added or missing field fails too. The briefing that was never
  // set must appear as null, not be left out.
  EXPECT_EQ(json::to_string(bug), json::to_string(json::Value::object({
                                      {"agentBriefing", json::Value()},
                                      {"color", json::Value("#ef4444")},
                                      {"description", json::Value("Broken")},
                                      {"id", json::Value(only("Bug").id)},
                                      {"name", json::Value("Bug")},
                                      {"taskCount", json::Value(std::int64_t{1})},
                                  })));
  EXPECT_EQ(json::to_string(*rows[1].find("taskCount")), "3");
  EXPECT_EQ(json::to_string(*rows[2].find("taskCount")), "0");

  struct Case {
    std::string id;
    std::string want;
  };
  // The ids are all read while the list is built, before the first delete. The three labels have
  // 0, 1 and 3 carriers, one for each wording of the reply: none, singular and plural.
  const std::vector<Case> cases{
      {"missing", "ERR: no label with id missing \u2014 call `list_labels` for the ones this project has"},
      {only("Idle").id, "\"Idle\" is gone from the project's vocabulary \u2014 not staged, not awaiting approval. No task "
                        "was carrying it."},
      {only("Bug").id, "\"Bug\" is gone from the project's vocabulary \u2014 not staged, not awaiting approval. 1 task "
                       "still carries the name \u2014 deleting the definition does not take the label off the board, it "
                       "stops the label being offered."},
      {only("Docs").id, "\"Docs\" is gone from the project's vocabulary \u2014 not staged, not awaiting approval. 3 tasks "
                        "still carry the name \u2014 deleting the definition does not take the label off the board, it "
                        "stops the label being offered."},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "delete_label", R"({"id":")" + c.id + R"("})"), c.want) << c.id;
  EXPECT_EQ(call(chat(), "delete_label", "{}"), "ERR: missing required argument: id");
  EXPECT_TRUE(labels().empty());
  // The tasks keep the name.
  EXPECT_EQ(task(project_, tasks[0]).labels.size(), 2u);
  // Compared as raw text, so the two-space indentation of the reply is part of what is checked.
  EXPECT_EQ(call(chat(), "list_labels", "{}"), "{\n  \"labels\": []\n}");
}

TEST_F(LabelTools, OnlyAChatSessionIsOfferedTheLabelDefinitions) {
  const std::string own = add_task(project_);
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full, SessionKind::Coding, SessionKind::Global}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    for (const char* name : {"list_labels", "upsert_label", "delete_label"}) {
      // Both a name and an id are passed, so the refusal comes from the session's kind and not
      // from a missing argument.
      EXPECT_EQ(call(s, name, R"({"name":"Bug","id":"x"})"),
                std::string("ERR: tool '") + name + "' is not available to a " +
                    std::string(calvorine_machine::mcp::to_string(kind)) + " session");
    }
  }
  EXPECT_TRUE(labels().empty());
}

}  // namespace
}  // namespace calvorine_test
