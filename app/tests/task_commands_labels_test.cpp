// Labels, reading tasks and timelines, and stored templates through the command table.
#include <gtest/gtest.h>

#include "task_notes/labels.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using TaskCommandsLabels = TaskCommandsTest;
using TaskCommandsReading = TaskCommandsTest;
using TaskCommandsTemplates = TaskCommandsTest;

TEST_F(TaskCommandsLabels, CreateRenameAndMoveAcrossTasks) {
  // The name is stored trimmed, and a label made without a description has no such key in its
  // JSON, not a null.
  auto docs = ok("create_label", "{" + P() + ",\"name\":\" docs \",\"color\":\"#111111\"}");
  EXPECT_EQ(docs.find("name")->as_string(), "docs");
  EXPECT_EQ(docs.find("description"), nullptr);
  const std::string id = docs.find("id")->as_string();
  // Names are compared without regard to case, so creating "Docs" returns the existing label with
  // its id and its first colour. The single project event below shows that the second call wrote
  // nothing.
  auto again = ok("create_label", "{" + P() + ",\"name\":\"Docs\",\"color\":\"#222222\"}");
  EXPECT_EQ(again.find("id")->as_string(), id);
  EXPECT_EQ(again.find("color")->as_string(), "#111111");
  EXPECT_EQ(event_types("__project__").size(), 1u);

  const std::string a = new_task(), b = new_task(), c = new_task();
  // The task gets the stored label's spelling: "DOCS" is recorded in the event as "docs".
  ok("add_label", "{" + PT(a) + ",\"label\":\"DOCS\"}");
  EXPECT_EQ(events_of(a).back().payload.get_if<calvorine_core::domain::payload::LabelAdded>()->label, "docs");
  ok("add_label", "{" + PT(b) + ",\"label\":\"docs\"}");
  // No stored label matches here, so the text is trimmed and put on the task as it is. Doing so
  // does not create a label, and list_labels still returns one.
  ok("add_label", "{" + PT(c) + ",\"label\":\"  infra  \"}");
  EXPECT_EQ(ok("get_task", "{" + PT(c) + "}").find("labels")->as_array().at(0).as_string(), "infra");
  EXPECT_EQ(ok("list_labels", "{" + P() + "}").as_array().size(), 1u);

  // Case only: renamed, nobody moved; same name after trimming: nothing at all.
  EXPECT_EQ(ok("rename_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"name\":\"Docs\"}"), json::Value(0u));
  // Counted after the case-only rename, so that an equal count afterwards shows that " Docs ",
  // which trims to the current name, adds no event.
  const std::size_t project_events = event_types("__project__").size();
  EXPECT_EQ(ok("rename_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"name\":\" Docs \"}"), json::Value(0u));
  EXPECT_EQ(event_types("__project__").size(), project_events);
  // The result is the number of tasks moved: a and b carried the label, c carries infra, hence 2.
  EXPECT_EQ(ok("rename_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"name\":\"guides\"}"), json::Value(2u));
  EXPECT_EQ(ok("get_task", "{" + PT(a) + "}").find("labels")->as_array().at(0).as_string(), "guides");

  // Until now infra was just text on task c; a stored label of that name is needed for the rename
  // to collide. The refusal quotes the stored spelling, not the " INFRA " that was sent.
  ok("create_label", "{" + P() + ",\"name\":\"infra\",\"color\":\"#333\"}");
  EXPECT_EQ(refused("rename_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"name\":\" INFRA \"}"),
            "\"infra\" is already a label \u2014 labels ignore capitalisation");
  EXPECT_EQ(refused("rename_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"name\":\"  \"}"), "a label needs a name");
  // Both the id and the name are bad here. The answer shows that the label is looked up before the
  // name is checked.
  EXPECT_EQ(refused("rename_label", "{" + P() + ",\"labelId\":\"nope\",\"name\":\"  \"}"), "label not found: nope");
  EXPECT_EQ(refused("recolor_label", "{" + P() + ",\"labelId\":\"" + id + "\"}"),
            "invalid args `color` for command `recolor_label`: command recolor_label missing required key color");
}

TEST_F(TaskCommandsLabels, DescribeDeleteRemoveResolve) {
  const std::string id = ok("create_label", "{" + P() + ",\"name\":\"docs\",\"color\":\"#1\"}").find("id")->as_string();
  // Text, null and blank are all accepted, and each call answers null.
  for (const char* d : {"\"Guides\"", "null", "\"   \""}) {
    EXPECT_EQ(ok("describe_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"description\":" + d + "}"), json::Value());
  }
  ok("describe_label", "{" + P() + ",\"labelId\":\"" + id + "\",\"description\":\"x\"}");
  // Leaving the key out clears the description just set to "x"; the list then shows no description
  // key.
  ok("describe_label", "{" + P() + ",\"labelId\":\"" + id + "\"}");
  EXPECT_EQ(ok("list_labels", "{" + P() + "}").as_array().at(0).find("description"), nullptr);

  const std::string t = new_task();
  ok("add_label", "{" + PT(t) + ",\"label\":\"docs\"}");
  // Appended straight to the event store, past add_label, so the task carries a label for which no
  // stored label exists.
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  calvorine_core::domain::payload::LabelAdded upper;
  upper.label = "Other";
  ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, t, calvorine_core::domain::Actor::user(), upper, 3));

  // The answer has one entry per requested name, in the same order. "Docs" finds the stored docs
  // whatever its case; infra has no stored label, so it keeps its name with an empty id and
  // colour.
  auto resolved = calvorine_lib::commands::resolve_labels(*state_, project_, {"Docs", "infra"});
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0].id, id);
  EXPECT_EQ(resolved[1].id, "");
  EXPECT_EQ(resolved[1].name, "infra");
  EXPECT_EQ(resolved[1].color, "");
  EXPECT_TRUE(calvorine_lib::commands::resolve_labels(*state_, project_, {}).empty());

  // Deleting removes the label from the project's list but leaves the tasks alone: t still holds
  // docs and Other, two labels.
  EXPECT_EQ(ok("delete_label", "{" + P() + ",\"labelId\":\"" + id + "\"}"), json::Value());
  EXPECT_EQ(refused("delete_label", "{" + P() + ",\"labelId\":\"nope\"}"), "label not found: nope");
  EXPECT_TRUE(ok("list_labels", "{" + P() + "}").as_array().empty());
  EXPECT_EQ(ok("get_task", "{" + PT(t) + "}").find("labels")->as_array().size(), 2u);  // the task keeps docs
  // Removal from a task ignores case and works even though the stored label is already deleted, so
  // just Other remains.
  auto removed = ok("remove_label", "{" + PT(t) + ",\"label\":\"DOCS\"}");
  ASSERT_EQ(removed.find("labels")->as_array().size(), 1u);
  EXPECT_EQ(removed.find("labels")->as_array()[0].as_string(), "Other");
}

TEST_F(TaskCommandsLabels, PendingPushCountsThisMachinesEvents) {
  const std::string t = new_task();
  ok("set_description", "{" + PT(t) + ",\"description\":\"x\"}");
  auto count = ok("pending_push_count", "{" + P() + "}");
  // Two events were made here: the creation of the task and its description.
  EXPECT_EQ(count.as_u64(), 2u);
}

TEST_F(TaskCommandsReading, ListsAndTheirShapes) {
  // An id of the right form that the registry does not have is no project with nothing in it.
  const std::string unknown_project = "22222222-2222-4222-8222-222222222222";
  EXPECT_EQ(refused("list_tasks", "{\"projectId\":\"" + unknown_project + "\"}"),
            "project not found: " + unknown_project);
  const std::string top = new_task("top");
  const std::string child = ok("create_task", "{" + P() + ",\"title\":\"child\",\"parentId\":\"" + top + "\"}")
                                .find("id")->as_string();
  auto tasks = ok("list_tasks", "{" + P() + "}");
  // Just the top-level task is listed; its child shows up as a childCount of 1 and in the two
  // subtask lists.
  ASSERT_EQ(tasks.as_array().size(), 1u);
  EXPECT_EQ(tasks.as_array()[0].find("childCount")->as_u64(), 1u);
  EXPECT_EQ(ok("list_all_subtasks", "{" + P() + "}").as_array().at(0).find("id")->as_string(), child);
  EXPECT_EQ(ok("list_subtasks", "{" + P() + ",\"parentId\":\"" + top + "\"}").as_array().size(), 1u);
  // An unknown parent gives an empty list, unlike an unknown project, which is refused.
  EXPECT_TRUE(ok("list_subtasks", "{" + P() + ",\"parentId\":\"nobody\"}").as_array().empty());
  EXPECT_EQ(refused("list_subtasks", "{" + P() + "}"),
            "invalid args `parentId` for command `list_subtasks`: command list_subtasks missing required key parentId");
  EXPECT_TRUE(ok("get_task", "{" + PT(top) + "}").is_object());
  EXPECT_EQ(refused("get_task", "{" + PT("missing") + "}"), "task not found: missing");
  // An id shaped like a path gets the same refusal as an id that is merely unknown.
  EXPECT_EQ(refused("list_tasks", "{\"projectId\":\"../../etc\"}"), "project not found: ../../etc");
}

TEST_F(TaskCommandsReading, RecordedSessionsOfThisAndOtherMachines) {
  const std::string t = new_task();
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  // Written directly to the store, so there is a record of a session while no process was ever
  // started for it.
  calvorine_core::domain::payload::SessionStarted started;
  started.session_id = "s1";
  started.workspace = "/w";
  ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, t, calvorine_core::domain::Actor::user(), started, 5));
  // Recorded here as running, but no session runs here: not running.
  auto here = ok("get_task", "{" + PT(t) + "}");
  ASSERT_NE(here.find("session"), nullptr);
  EXPECT_FALSE(here.find("session")->find("running")->as_bool());
  // The same recorded by another machine keeps its running flag.
  calvorine_core::domain::Event remote;
  remote.id = calvorine_core::domain::Event::new_id();
  remote.task_id = t;
  remote.seq = 3;
  // One second ahead of the local clock, so that this event ranks after the ones just written here
  // and its session is the one shown for the task.
  remote.hlc = calvorine_core::domain::Hlc{calvorine_lib::commands::now_millis() + 1000, 0};
  remote.replica_id = "another-machine";
  remote.actor = calvorine_core::domain::Actor::user();
  remote.timestamp = remote.hlc.wall;
  remote.payload = started;
  // The outer result covers the whole insert, while single events can be turned down in the
  // refused list, so both are checked before the task is read.
  auto inserted = calvorine_core::store::events::insert_remote_events(*conn, {remote});
  ASSERT_TRUE(inserted) << inserted.error().display();
  ASSERT_TRUE(inserted->refused.empty()) << inserted->refused[0].reason;
  // auto copies the element, which must outlive the temporary array it comes from.
  auto there = ok("list_tasks", "{" + P() + "}").as_array().at(0);
  EXPECT_EQ(there.find("session")->find("replicaId")->as_string(), "another-machine");
  EXPECT_TRUE(there.find("session")->find("running")->as_bool());
}

TEST_F(TaskCommandsReading, TimelineCarriesExactMentions) {
  const std::string t1 = new_task("one");  // VOQ-1
  // Numbers are handed out in order: the first task is 1, the ten fillers take 2 to 11, and the
  // next one becomes 12.
  for (int i = 0; i < 10; ++i) new_task("filler");
  const std::string t12 = new_task("twelve");  // VOQ-12
  // Lower case still counts as a mention.
  ok("add_comment", "{" + PT(t12) + ",\"body\":\"see voq-1 please\"}");
  // VOQ-11 and VOQ-10 both begin with VOQ-1. A plain text search would count them as mentions of
  // t1 and make the timeline longer than three.
  ok("set_description", "{" + PT(t12) + ",\"description\":\"not VOQ-11 nor VOQ-10\"}");
  // A task naming itself gets the ordinary description event and no reference entry.
  ok("set_description", "{" + PT(t1) + ",\"description\":\"I am VOQ-1\"}");
  auto timeline = ok("list_events", "{" + PT(t1) + "}").as_array();
  ASSERT_EQ(timeline.size(), 3u);  // created, the mention, the own description
  const json::Value& ref = timeline[1];
  // rfind with position 0 tests for a prefix: it returns 0 just when the id starts with "ref:".
  EXPECT_EQ(ref.find("id")->as_string().rfind("ref:", 0), 0u);
  EXPECT_EQ(ref.find("taskId")->as_string(), t1);
  EXPECT_EQ(ref.find("payload")->find("type")->as_string(), "referenced_by");
  // The entry belongs to the mentioned task through taskId, while the payload number names the
  // task that wrote the mention, 12. commentId is present because the mention stood in a comment.
  EXPECT_EQ(ref.find("payload")->find("number")->as_u64(), 12u);
  EXPECT_NE(ref.find("payload")->find("commentId"), nullptr);
  // An unknown task in a known project has an empty timeline; the unknown project below is
  // refused.
  EXPECT_TRUE(ok("list_events", "{" + PT("no-such-task") + "}").as_array().empty());
  const std::string unknown = "33333333-3333-4333-8333-333333333333";
  EXPECT_EQ(refused("list_events", "{\"projectId\":\"" + unknown + "\",\"taskId\":\"x\"}"), "project not found: " + unknown);
}

TEST_F(TaskCommandsTemplates, StoreListDeleteAndPreview) {
  // A missing template is not an error: reading it answers null, and deleting it succeeds.
  EXPECT_EQ(ok("get_task_template", "{\"templateId\":\"nope\"}"), json::Value());
  EXPECT_EQ(ok("delete_task_template", "{\"templateId\":\"nope\"}"), json::Value());
  // topic has a label and no default; focus has a default with spaces around it and no label. The
  // title uses placeholders with and without inner spaces, so both spellings are exercised by the
  // previews.
  const std::string tmpl =
      R"({"id":"t1","name":"beta","projectId":")" + project_ +
      R"(","parameters":[{"name":"topic","label":"Topic"},{"name":"focus","default":" depth "}],"task":{"title":"Read {{ topic }} for {{focus}}"},"subtasks":[{"title":"{{topic}}","description":""}]})";
  auto saved = ok("save_task_template", "{\"template\":" + tmpl + "}");
  const auto created = saved.find("createdAt")->as_u64();
  // Saving under an existing id replaces the template but keeps its creation time.
  auto resaved = ok("save_task_template", "{\"template\":" + tmpl + "}");
  EXPECT_EQ(resaved.find("createdAt")->as_u64(), created);
  ok("save_task_template", "{\"template\":{\"id\":\"t2\",\"name\":\"Alpha\",\"projectId\":\"" + project_ + "\"}}");
  // Without a projectId the template is offered to every project.
  ok("save_task_template", "{\"template\":{\"id\":\"t0\",\"name\":\"aardvark\"}}");
  auto listed = ok("list_task_templates", "{" + P() + "}").as_array();
  ASSERT_EQ(listed.size(), 3u);
  // The project's own templates come first, by name, and the general ones follow. That is why
  // aardvark is last although it would lead a purely alphabetical list.
  EXPECT_EQ(listed[0].find("name")->as_string(), "Alpha");
  EXPECT_EQ(listed[1].find("name")->as_string(), "beta");
  EXPECT_EQ(listed[2].find("name")->as_string(), "aardvark");
  // An unknown project is not refused here; it sees just the general template, hence 1.
  EXPECT_EQ(ok("list_task_templates", "{\"projectId\":\"unknown\"}").as_array().size(), 1u);

  // Without arguments the preview fills in samples: the trimmed default where there is one,
  // "depth", and otherwise the label in angle brackets, "<Topic>".
  auto sample = ok("preview_task_template", "{\"template\":" + tmpl + "}");
  EXPECT_EQ(sample.find("task")->find("title")->as_string(), "Read <Topic> for depth");
  // An empty arguments object is different from none: nothing is filled in, defaults are not
  // applied, and the placeholders stay exactly as written, inner spaces included.
  auto none = ok("preview_task_template", "{\"template\":" + tmpl + ",\"arguments\":{}}");
  EXPECT_EQ(none.find("task")->find("title")->as_string(), "Read {{ topic }} for {{focus}}");
  // Given arguments are filled in for the task and its subtasks. focus was not given, so its
  // placeholder remains in spite of the default.
  auto filled = ok("preview_task_template", "{\"template\":" + tmpl + ",\"arguments\":{\"topic\":\"AI\"}}");
  EXPECT_EQ(filled.find("task")->find("title")->as_string(), "Read AI for {{focus}}");
  EXPECT_EQ(filled.find("subtasks")->as_array().at(0).find("title")->as_string(), "AI");
  // The id is required even for a preview, which is otherwise given the whole template and needs
  // no saved one.
  EXPECT_NE(refused("preview_task_template", "{\"template\":{\"name\":\"x\"}}").find("missing field `id`"),
            std::string::npos);

  ok("delete_task_template", "{\"templateId\":\"t1\"}");
  EXPECT_EQ(ok("get_task_template", "{\"templateId\":\"t1\"}"), json::Value());
}

TEST_F(TaskCommandsTemplates, FromTask) {
  const std::string t = new_task("  Weekly report  ");
  ok("set_priority", "{" + PT(t) + ",\"priority\":\"high\"}");
  // The symbol has spaces and a line hint so the template can show that the first are trimmed and
  // the second is dropped.
  ok("add_code_ref", "{" + PT(t) + R"(,"codeRef":{"repo":"app","path":"a.rs","symbol":" f ","lineHint":4}})");
  const std::string first = ok("create_task", "{" + P() + ",\"title\":\"first\",\"parentId\":\"" + t + "\"}").find("id")->as_string();
  const std::string dropped = ok("create_task", "{" + P() + ",\"title\":\"dropped\",\"parentId\":\"" + t + "\"}").find("id")->as_string();
  ok("create_task", "{" + P() + ",\"title\":\" last \",\"parentId\":\"" + t + "\"}");
  // A canceled subtask is left out of the template, so two of the three remain, in their order of
  // creation.
  ok("change_state", "{" + PT(dropped) + ",\"newState\":\"canceled\"}");
  // Taken after all the setup, so the equal count at the end shows that making a template adds no
  // event to the source task.
  const std::size_t before = events_of(t).size();
  auto tmpl = ok("create_template_from_task", "{" + PT(t) + "}");
  EXPECT_EQ(tmpl.find("name")->as_string(), "Weekly report");
  EXPECT_EQ(tmpl.find("task")->find("title")->as_string(), "Weekly report");
  EXPECT_EQ(tmpl.find("task")->find("priority")->as_string(), "high");
  EXPECT_TRUE(tmpl.find("task")->find("state")->is_null());  // backlog is not carried
  const auto& ref = tmpl.find("task")->find("codeRefs")->as_array().at(0);
  EXPECT_EQ(ref.find("symbol")->as_string(), "f");
  EXPECT_EQ(ref.find("lineHint"), nullptr);
  const auto& subs = tmpl.find("subtasks")->as_array();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].find("title")->as_string(), "first");
  // Subtask titles are carried over unchanged, spaces included, whereas the task's own title is
  // trimmed.
  EXPECT_EQ(subs[1].find("title")->as_string(), " last ");
  EXPECT_EQ(events_of(t).size(), before);
  // Trimming leaves nothing of this title, so the template gets the fallback name instead of an
  // empty one.
  const std::string blank = new_task("   ");
  EXPECT_EQ(ok("create_template_from_task", "{" + PT(blank) + "}").find("name")->as_string(), "New template");
  EXPECT_EQ(refused("create_template_from_task", "{" + PT("gone") + "}"), "task not found: gone");
  (void)first;
}

}  // namespace
}  // namespace calvorine_test
