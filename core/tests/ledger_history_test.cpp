/*
 * Appends chosen event sequences to a real ledger and checks what the history queries conclude
 * from them: who picked a model or harness, which merges still stand, which tasks hold attachments
 * and how a duplicate gets closed. The fixture's helpers write through the connection that
 * LedgerTest opens, and a test reads the task again after appending, because a Task value is a
 * snapshot. A separate test checks how cents are formatted.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using events::Connection;
namespace payload = domain::payload;

class LedgerHistory : public LedgerTest {
 protected:
  domain::Task create(const std::string& title) {
    auto created = events::create_task(conn(), Actor::user(), title, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(created) << created.error().display();
    return created->task;
  }
  // Returns void because ASSERT_TRUE needs it; a failed append ends this helper but not the test
  // that called it.
  void append(const std::string& id, const domain::EventPayload& p, const Actor& actor = Actor::user()) {
    auto e = events::append_event(conn(), id, actor, p, 2000);
    ASSERT_TRUE(e) << e.error().display();
  }
  // Dereferences the result unchecked, so the id must belong to a stored task.
  domain::Task get(const std::string& id) { return *events::get_task(conn(), id); }
};

TEST_F(LedgerHistory, WhoChoseTheModelAndHarness) {
  auto t = create("t");
  EXPECT_FALSE(events::model_chosen_by_person(conn(), get(t.id)));  // neither model nor effort
  append(t.id, payload::ModelChanged{"opus", std::nullopt, std::nullopt});
  EXPECT_TRUE(events::model_chosen_by_person(conn(), get(t.id)));
  // The latest change decides: the agent's event displaces the user's earlier choice of opus.
  append(t.id, payload::ModelChanged{"sonnet", "high", std::nullopt}, Actor::agent("steward:i"));
  EXPECT_FALSE(events::model_chosen_by_person(conn(), get(t.id)));
  EXPECT_EQ(events::model_chosen_by(conn(), get(t.id)), std::optional<Actor>(Actor::agent("steward:i")));
  domain::Task modelled = get(t.id);
  auto bare = create("bare");
  domain::Task no_event = get(bare.id);
  // The model is set on the copy only, so no ModelChanged event backs it and no person can be
  // named.
  no_event.model = "opus";
  EXPECT_FALSE(events::model_chosen_by_person(conn(), no_event));
  EXPECT_FALSE(events::harness_chosen_by_person(conn(), modelled));
  append(t.id, payload::HarnessChanged{"codex"});
  EXPECT_TRUE(events::harness_chosen_by_person(conn(), get(t.id)));
}

TEST_F(LedgerHistory, MergeRecordsDropWhatAnUndoTookBack) {
  auto a = create("a");
  auto b = create("b");
  domain::MergeRecord r1{"api", "s1", "s1", false, {}, {}};
  domain::MergeRecord r2{"web", "s2", "s2", true, {}, {}};
  payload::Merged first;
  first.commits = {r1, r2};
  append(a.id, first);
  payload::MergeUndone undo_elsewhere;
  undo_elsewhere.commits = {r1};
  // The same commit is undone on task b's stream, which must leave task a's record standing.
  append(b.id, undo_elsewhere);
  payload::MergeUndone undo;
  domain::MergeRecord r1_other_fields = r1;
  // An undo still matches when short_sha differs, so matching cannot rest on whole-record
  // equality.
  r1_other_fields.short_sha = "different";
  undo.commits = {r1_other_fields};
  append(a.id, undo);
  payload::Merged again;
  again.commits = {r1};
  append(a.id, again);
  auto records = events::merge_records(conn());
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 2u);
  // Task a goes from r1, r2 to r2 after its undo, then to r2, r1 once r1 is merged again, so the
  // repeated merge comes last.
  EXPECT_EQ((*records)[0], (std::pair<std::string, domain::MergeRecord>{a.id, r2}));
  EXPECT_EQ((*records)[1], (std::pair<std::string, domain::MergeRecord>{a.id, r1}));
}

TEST_F(LedgerHistory, AttachmentsOfTasksThatHaveThemInIdOrder) {
  auto a = create("a");
  auto b = create("b");
  create("none");
  for (const auto& id : {b.id, a.id}) {
    payload::FileAttached f;
    f.attachment = domain::Attachment{domain::Event::new_id(), "f.txt", "text/plain", 3, 7};
    append(id, f);
  }
  auto list = events::list_attachments(conn());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_LT((*list)[0].first, (*list)[1].first);
  EXPECT_EQ((*list)[0].second.size(), 1u);
  // The stored JSON loses its id, and that one unreadable row fails the whole listing although
  // task b's row is still good.
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = '{\"attachments\":[]}' WHERE id = '" + a.id + "'"));
  auto broken = events::list_attachments(conn());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display().rfind("serialization error: missing field `id`", 0), 0u) << broken.error().display();
}

TEST_F(LedgerHistory, DuplicateNoteAndClosing) {
  create("filler");
  auto dup = create("Fix login");
  // The number is changed in both the column and the JSON, so the two stay in agreement.
  ASSERT_TRUE(conn().exec("UPDATE task_state SET number = 42, data = json_set(data, '$.number', 42) WHERE id = '" +
                       dup.id + "'"));
  EXPECT_EQ(events::duplicate_note(conn(), "Auth", dup.id, std::string("  same fix  ")),
            "Closed as a duplicate of task 42 \"Fix login\" in \"Auth\", which already did this work. same fix");
  // With no such task the note falls back to the raw id, and a blank remark adds nothing.
  EXPECT_EQ(events::duplicate_note(conn(), "Auth", "ghost", std::string("   ")),
            "Closed as a duplicate of ghost in \"Auth\", which already did this work.");
  auto t = create("t");
  ASSERT_TRUE(events::close_as_duplicate(conn(), Actor::agent("steward:a"), "Auth", t.id, dup.id, std::nullopt, 3000));
  auto closed = get(t.id);
  EXPECT_EQ(closed.state, domain::TaskState::Canceled);
  auto stream = events::load_task_events(conn(), t.id);
  // One creation event plus two from the closing, with the comment first of those two.
  ASSERT_EQ(stream->size(), 3u);
  const auto* comment = (*stream)[1].payload.get_if<payload::CommentAdded>();
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->kind, std::nullopt);
  EXPECT_TRUE(paths::is_uuid_text(comment->comment_id));
  // Closing a task that is already canceled succeeds but appends nothing, so the stream stays at
  // three events.
  ASSERT_TRUE(events::close_as_duplicate(conn(), Actor::user(), "Auth", t.id, dup.id, std::nullopt, 4000));
  EXPECT_EQ(events::load_task_events(conn(), t.id)->size(), 3u);
  EXPECT_EQ(events::close_as_duplicate(conn(), Actor::user(), "Auth", "nope", dup.id, std::nullopt, 1).error().display(),
            "task not found: nope");
}

TEST(LedgerHistoryCents, Formats) {
  // The cents are padded to two digits, so 5 gives $0.05. The last value is the largest 64-bit
  // unsigned number, whose final two digits become the cents without any rounding.
  for (auto [cents, text] : std::vector<std::pair<std::uint64_t, const char*>>{
           {0, "$0.00"}, {5, "$0.05"}, {100, "$1.00"}, {12345, "$123.45"}, {18446744073709551615ull, "$184467440737095516.15"}}) {
    EXPECT_EQ(events::format_cents(cents), text);
  }
}

}  // namespace
}  // namespace calvorine_core::store
