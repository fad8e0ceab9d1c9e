/*
 * Checks labels from both sides: the events that label operations append and the state read back
 * from them. Labels are matched by a key that ignores case and surrounding blanks, while the
 * stored name keeps its capitals. Label events go on the project stream and a task's own labels on
 * the task's stream, so a rename may have to write to both. Many tests take a log() before and
 * after a call, and equal logs show that nothing was appended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/event_payload.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "store/paths.h"

namespace calvorine_core::store::events {
namespace {

using domain::Actor;
namespace payload = domain::payload;

class LedgerLabels : public LedgerTest {
 protected:
  // Adds the labels through raw events in the order given, so a test can store spellings that
  // differ from the label's own name.
  std::string new_task(const std::vector<std::string>& labels) {
    auto created = create_task(conn(), Actor::user(), "task", std::nullopt, std::nullopt, 50);
    EXPECT_TRUE(created) << created.error().display();
    const std::string id = created->task.id;
    for (const std::string& l : labels) EXPECT_TRUE(append_event(conn(), id, Actor::user(), payload::LabelAdded{l}, 60));
    return id;
  }

  // Every stored event's stream, type, actor and payload, in append order.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    // The order follows the logical clock, wall time first and then the counter, so events that
    // share a wall time still have a fixed order. The generated task id is reduced to the word
    // task or project, which lets expectations be written as plain text.
    auto stmt = conn().prepare("SELECT task_id, actor, payload FROM events ORDER BY hlc_wall, hlc_counter");
    EXPECT_TRUE(stmt);
    while (*stmt->step())
      out.push_back((*stmt->column_text(0) == "__project__" ? "project " : "task ") + *stmt->column_text(1) + " " +
                    *stmt->column_text(2));
    return out;
  }

  domain::Label make(const std::string& name, const std::string& color = "#111111") {
    auto label = create_label(conn(), name, color, 100);
    EXPECT_TRUE(label) << label.error().display();
    // A failure is reported above and a blank label returned, so the test goes on without
    // dereferencing an error.
    return label ? *label : domain::Label{};
  }
};

TEST_F(LedgerLabels, CreateFindsByKeyOrAppendsTrimmedName) {
  const domain::Label docs = make("docs", "#aaaaaa");
  EXPECT_TRUE(paths::is_uuid_text(docs.id));
  EXPECT_EQ(docs, (domain::Label{docs.id, "docs", "#aaaaaa", std::nullopt, std::nullopt}));
  const auto before = log();
  // The key of this name is already taken, so the stored label comes back with its old name and
  // colour; the new colour is dropped and no event is written.
  const domain::Label again = make("  Docs ", "#bbbbbb");
  EXPECT_EQ(again, docs);
  EXPECT_EQ(log(), before);

  const domain::Label feature = make("  Feature\t", "#cccccc");
  EXPECT_EQ(feature.name, "Feature");
  EXPECT_EQ(log().back(), R"(project {"kind":"user"} {"type":"label_created","labelId":")" + feature.id +
                              R"(","name":"Feature","color":"#cccccc"})");
  // Creating accepts a blank name and stores it empty, whereas renaming to a blank is refused.
  EXPECT_EQ(make("   ").name, "");

  auto found = get_label_by_name(conn(), " DOCS ");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, docs);
  EXPECT_EQ(*get_label_by_name(conn(), "nope"), std::nullopt);
  EXPECT_EQ(*canonical_label_name(conn(), " DOCS "), "docs");
  // A name without a label comes back trimmed, with its capitals kept.
  EXPECT_EQ(*canonical_label_name(conn(), " Topic "), "Topic");

  auto all = list_labels(conn());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // The order ignores case: comparing bytes would put Feature ahead of docs.
  EXPECT_EQ((*all)[0].name, "");
  EXPECT_EQ((*all)[1].name, "docs");
  EXPECT_EQ((*all)[2].name, "Feature");
}

TEST_F(LedgerLabels, DeletedLabelComesBackUnderItsEarlierId) {
  const domain::Label docs = make("docs", "#aaaaaa");
  ASSERT_TRUE(describe_label(conn(), docs.id, std::string("  for writing  "), 101));
  ASSERT_TRUE(delete_label(conn(), docs.id, 102));
  EXPECT_TRUE(list_labels(conn())->empty());
  EXPECT_EQ(*get_label_by_name(conn(), "docs"), std::nullopt);

  // The returned label carries a new id, but the list read back keeps the earlier one. A caller
  // that needs the lasting id has to read the label again.
  const domain::Label fresh = make("docs", "#dddddd");
  EXPECT_NE(fresh.id, docs.id);
  auto all = list_labels(conn());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, docs.id);
  // The colour comes from the second creation, while the description survives from before the
  // deletion.
  EXPECT_EQ((*all)[0].color, "#dddddd");
  EXPECT_EQ((*all)[0].description, "for writing");
}

TEST_F(LedgerLabels, EditsAppendOneEventEachAndBlankClears) {
  const domain::Label docs = make("docs");
  ASSERT_TRUE(recolor_label(conn(), docs.id, "#111111", 110));  // unchanged colour still appends
  ASSERT_TRUE(describe_label(conn(), docs.id, std::string("  words "), 111));
  ASSERT_TRUE(set_label_agent_briefing(conn(), docs.id, std::string(" brief "), 112));
  // A description of blanks only is stored as null, the same way a missing briefing is in the next
  // call.
  ASSERT_TRUE(describe_label(conn(), docs.id, std::string("   "), 113));
  ASSERT_TRUE(set_label_agent_briefing(conn(), docs.id, std::nullopt, 114));
  const std::string user = R"(project {"kind":"user"} )";
  const std::string id = docs.id;
  auto entries = log();
  // One creation plus five edits, the unchanged colour included.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1], user + R"({"type":"label_recolored","labelId":")" + id + R"(","color":"#111111"})");
  EXPECT_EQ(entries[2], user + R"({"type":"label_described","labelId":")" + id + R"(","description":"words"})");
  EXPECT_EQ(entries[3], user + R"({"type":"label_agent_briefing_set","labelId":")" + id + R"(","briefing":"brief"})");
  EXPECT_EQ(entries[4], user + R"({"type":"label_described","labelId":")" + id + R"(","description":null})");
  EXPECT_EQ(entries[5], user + R"({"type":"label_agent_briefing_set","labelId":")" + id + R"(","briefing":null})");
  auto label = get_label_by_name(conn(), "docs");
  // The outer check is for a failed query, the inner one for a label that was not found.
  ASSERT_TRUE(label && *label);
  EXPECT_EQ((*label)->description, std::nullopt);
  EXPECT_EQ((*label)->agent_briefing, std::nullopt);
}

TEST_F(LedgerLabels, UnknownIdIsRefusedBeforeAnythingIsWritten) {
  make("docs");
  const auto before = log();
  const std::string expected = "label not found: missing-id";
  EXPECT_EQ(recolor_label(conn(), "missing-id", "#000", 1).error().display(), expected);
  EXPECT_EQ(describe_label(conn(), "missing-id", std::string("d"), 1).error().display(), expected);
  EXPECT_EQ(set_label_agent_briefing(conn(), "missing-id", std::string("b"), 1).error().display(), expected);
  EXPECT_EQ(delete_label(conn(), "missing-id", 1).error().display(), expected);
  auto renamed = rename_label(conn(), "missing-id", "x", 1);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind(), StoreError::Kind::LabelNotFound);
  EXPECT_EQ(renamed.error().display(), expected);
  // All five refused calls together must leave the log as it was.
  EXPECT_EQ(log(), before);
}

TEST_F(LedgerLabels, RenameMovesTasksOnlyWhenTheKeyChanges) {
  const domain::Label docs = make("docs");
  const domain::Label feature = make("feature");
  const std::string a = new_task({"docs", "ops"});
  // The different capitals show that a rename finds its tasks by key and not by exact spelling.
  const std::string b = new_task({"DOCS"});
  const std::string c = new_task({"ops"});
  auto before = log();

  // Same name: nothing.
  EXPECT_TRUE(rename_label(conn(), docs.id, "docs", 200)->empty());
  EXPECT_EQ(log(), before);

  // Refusals leave the ledger as it was.
  auto taken = rename_label(conn(), docs.id, " Feature", 200);
  ASSERT_FALSE(taken);
  // The message quotes the stored name, not the typed one. The escaped bytes are an em dash in
  // UTF-8.
  EXPECT_EQ(taken.error().display(), "\"feature\" is already a label \xe2\x80\x94 labels ignore capitalisation");
  auto blank = rename_label(conn(), docs.id, "  ", 200);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "a label needs a name");
  EXPECT_EQ(log(), before);

  // Case only: the label event, no task events.
  auto cased = rename_label(conn(), docs.id, " Docs", 201);
  ASSERT_TRUE(cased) << cased.error().display();
  EXPECT_TRUE(cased->empty());
  auto after_case = log();
  ASSERT_EQ(after_case.size(), before.size() + 1);
  EXPECT_EQ(after_case.back(),
            R"(project {"kind":"user"} {"type":"label_renamed","labelId":")" + docs.id + R"(","name":"Docs"})");

  auto moved = rename_label(conn(), docs.id, "writing ", 202);
  ASSERT_TRUE(moved) << moved.error().display();
  // Both sides are sorted because the test does not depend on the order in which tasks are
  // returned.
  std::vector<std::string> ids = *moved;
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  auto entries = log();
  // One label event, then a removal and an addition for each of two tasks: 1 + 2 * 2 = 5.
  ASSERT_EQ(entries.size(), after_case.size() + 5);
  EXPECT_EQ(entries[after_case.size()],
            R"(project {"kind":"user"} {"type":"label_renamed","labelId":")" + docs.id + R"(","name":"writing"})");
  // Steps through the task events in pairs. The removal names the label's current spelling, Docs,
  // even for the task that was tagged DOCS.
  for (std::size_t i = after_case.size() + 1; i < entries.size(); i += 2) {
    EXPECT_EQ(entries[i], R"(task {"kind":"system"} {"type":"label_removed","label":"Docs"})");
    EXPECT_EQ(entries[i + 1], R"(task {"kind":"system"} {"type":"label_added","label":"writing"})");
  }
  // The new name goes to the end of the list rather than into the old one's place.
  EXPECT_EQ(get_task(conn(), a)->labels, (std::vector<std::string>{"ops", "writing"}));
  EXPECT_EQ(get_task(conn(), b)->labels, (std::vector<std::string>{"writing"}));
  EXPECT_EQ(get_task(conn(), c)->labels, (std::vector<std::string>{"ops"}));
  EXPECT_EQ(list_labels(conn())->front().name, "feature");
}

TEST_F(LedgerLabels, DeleteLeavesTasksAndScansCountByKey) {
  const domain::Label docs = make("docs");
  const std::string a = new_task({"Docs", "docs ", "", "ops"});
  const std::string b = new_task({"OPS"});
  new_task({});
  ASSERT_TRUE(delete_label(conn(), docs.id, 300));
  // Deleting a label writes nothing that strips it from tasks, so the counts below still include
  // docs.
  EXPECT_FALSE(get_task(conn(), a)->labels.empty());

  auto counts = label_use_counts(conn());
  ASSERT_TRUE(counts) << counts.error().display();
  // A task counts once for each key however many spellings it was given, and blanks are skipped:
  // docs is 1 from the first task, ops is 2 from both.
  EXPECT_EQ(*counts, (std::map<std::string, std::int64_t>{{"docs", 1}, {"ops", 2}}));

  auto carrying = tasks_carrying_label(conn(), " OPS");
  ASSERT_TRUE(carrying);
  std::vector<std::string> ids = *carrying;
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(tasks_carrying_label(conn(), "nothing")->empty());
}

TEST_F(LedgerLabels, ScansReadOnlyTheLabelsOfStoredTasks) {
  // Writes the projection row directly, without any event, so the stored JSON can take shapes that
  // the normal calls would not produce.
  auto insert = [&](const std::string& id, const std::string& data) {
    auto stmt = conn().prepare(
        "INSERT INTO task_state (id, number, title, description, state, priority, created_at, updated_at, data) "
        "VALUES (?1, 1, 't', '', 'todo', 'none', 0, 0, ?2)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    ASSERT_TRUE(stmt->bind(2, data));
    ASSERT_TRUE(stmt->step());
  };
  // Whatever else the stored task holds is never read into anything.
  insert("t1", R"({"id":"t1","state":{"weird":[1,2]},"labels":["A","a ","","b","B"],"more":null})");
  insert("t2", R"({"id":"t2"})");
  // A and "a " share one key, as do b and B, and the blank is dropped. The row without a labels
  // field counts as having none.
  EXPECT_EQ(*label_use_counts(conn()), (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(*tasks_carrying_label(conn(), "a"), std::vector<std::string>{"t1"});

  // A repeated labels field is an error; neither list is quietly preferred.
  insert("t3", R"({"labels":["x"],"labels":["y"]})");
  auto twice = label_use_counts(conn());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), StoreError::Kind::Json);
  EXPECT_EQ(twice.error().display().rfind("serialization error: duplicate field `labels`", 0), 0u)
      << twice.error().display();

  // The row with the repeated field has to go first, or it could cause the next errors instead of
  // the broken one.
  ASSERT_TRUE(conn().exec("DELETE FROM task_state WHERE id = 't3'"));
  insert("t4", "{broken");
  EXPECT_EQ(label_use_counts(conn()).error().kind(), StoreError::Kind::Json);
  EXPECT_EQ(tasks_carrying_label(conn(), "a").error().kind(), StoreError::Kind::Json);
  auto bad_list = json::from_text<LabelsOnly>("[1]");
  ASSERT_FALSE(bad_list);
  EXPECT_EQ(json::from_text<LabelsOnly>("3").error().message(), "invalid type: integer `3`, expected struct LabelsOnly");
}

}  // namespace
}  // namespace calvorine_core::store::events
